#pragma once

// The runtime-bundle cache in the secure vault: every usable managed bundle by target, so a
// connect can run offline. Store, read and eviction each rewrite the one vault entry, so they
// run one at a time; none of them ever fails.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "base/async/serial_queue.h"
#include "base/json/json.h"
#include "base/json/tokens.h"
#include "base/time/iso8601.h"
#include "client/src/core/runtime/runtime_config.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::vpn {

inline constexpr const char* kRuntimeBundleCacheKey = "vantorell.vpn.last_runtime_bundle";
inline constexpr const char* kRuntimeBundleCacheSchema = "vantorell.runtime-bundle-cache.v1";

// The runtime object of a bundle document: its "payload" object, else its "bundle" object (each
// taking the root's schema when it has none), else the root itself.
base::json::Json _runtimeObjectFromRoot(const base::json::Json& root);
// Between the client's JSON documents and the literal value tree the strict readers take.
base::json::Value toLiteralValue(const base::json::Json& json);
base::json::Json fromLiteralValue(const base::json::Value& value);
// The strict runtime config of one runtime object; FormatException for anything else.
runtime::RuntimeConfig runtimeConfigFromObject(const base::json::Json& runtimeObject);
// The strict runtime config of a bundle text; FormatException for anything else.
runtime::RuntimeConfig _runtimeConfigFromBundleJson(std::string_view bundleText);
// True when the root holds an object under "authenticity" (its text must travel unchanged).
bool isSignedRuntimeBundle(const base::json::Json& root);

class RuntimeBundleCache {
 public:
  using Now = std::function<base::time::UtcMicros()>;
  RuntimeBundleCache(std::shared_ptr<secure_storage::SecureVault> vault, Now now)
      : vault_(std::move(vault)), now_(std::move(now)) {}

  // Stores the bundle under "latest" and both target keys; false when it is not usable or the
  // vault failed. Also drops entries whose bundles have expired.
  base::async::Future<bool> store(std::string bundleText, std::string protocol,
                                  runtime::RoutingMode routingMode, std::string serverId);
  // A valid, unexpired bundle for the target (the mode, when given, must match), or none.
  base::async::Future<std::optional<std::string>> readValid(
      std::string protocol, std::string serverId,
      std::optional<runtime::RoutingMode> routingMode = std::nullopt);
  base::async::Future<void> evictExpired(base::time::UtcMicros now);

 private:
  std::shared_ptr<secure_storage::SecureVault> vault_;
  Now now_;
  base::async::SerialQueue queue_;
};

}  // namespace clientcore::vpn
