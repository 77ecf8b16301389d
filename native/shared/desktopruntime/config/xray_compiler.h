#pragma once

// Compiles one runtime into the JSON document the Xray engine is started with. The compiler
// validates before it builds and never relies on its caller having done so.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "native/shared/desktopruntime/config/xray_options.h"
#include "native/shared/desktopruntime/runtime_config.h"

namespace desktopruntime::config {

class XrayCompiler {
 public:
  explicit XrayCompiler(RuntimeConfig cfg) : cfg_(std::move(cfg)) {}

  // The document text (members of every object in byte order of their names, two-space
  // indentation), or the first failing check's error.
  base::Result<std::string> CompileWithOptions(const XrayCompileOptions& options) const;

 private:
  RuntimeConfig cfg_;
};

// The tunnel document of a runtime that passed the checks, with the signed transport block's
// outbounds (none, or as the block check returned them) spliced in. Fails only when the DNS
// forwarder options are incomplete ("DNS filtering forwarder is required"). Callers use
// CompileWithOptions; this is the build half on its own.
base::Result<base::json::Json> buildXrayDocument(
    const RuntimeConfig& cfg, const XrayCompileOptions& options,
    const std::vector<base::json::Json>& transportOutbounds = {});

// The stream settings of the VLESS outbound.
base::json::Json buildStreamSettings(const XrayConfig& xray);

// Serialises a document: object members sorted by name, except the settings of an "amneziawg"
// outbound, which keep their record's order. "marshal xray config: %w" on failure.
base::Result<std::string> marshalXrayDocument(base::json::Json document);

}  // namespace desktopruntime::config
