// Fuzz target for the router config reader: the WireGuard text of a router config read into its
// values, and the scripts built from it. The reader refuses with a FormatException alone, the
// targets offered never fail to export, ".conf" is the text unchanged, and a parse is the same
// the second time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/async/errors.h"
#include "client/src/features/native_configs/data/router_config_exporter.h"

namespace {

using namespace clientcore::native_configs;

void readConfig(std::string_view text) {
  try {
    const auto config = ParsedWireGuardConfig::parse(text);
    if (ParsedWireGuardConfig::parse(text) != config) std::abort();
    (void)config.endpointHost();
    (void)config.endpointPort();
  } catch (const base::async::FormatException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  readConfig(text);
  const auto supported = RouterConfigExporter::supportedTargets(text);
  for (const RouterExportTarget target : kRouterExportTargets) {
    const bool offered = std::find(supported.begin(), supported.end(), target) != supported.end();
    try {
      const std::string out = RouterConfigExporter::exportConfig(text, target);
      if (target == RouterExportTarget::standardConf && out != text) std::abort();
    } catch (const base::async::FormatException&) {
      if (offered) std::abort();
    }
  }
  return 0;
}
