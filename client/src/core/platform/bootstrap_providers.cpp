/*
 * Defines the providers start-up is expected to override. The environment and vault factories
 * throw, so a forgotten override shows up as an error on reading instead of a made-up value, while
 * the clock falls back to the system clock and works without one.
 */
#include "client/src/core/platform/bootstrap_providers.h"

#include "base/async/errors.h"

namespace clientcore::bootstrap {

const base::state::Provider<platform::AppEnvironment> appEnvironmentProvider(
    "appEnvironmentProvider", [](base::state::Ref&) -> platform::AppEnvironment {
      throw base::async::UnimplementedError("Override in bootstrap()");
    });

const base::state::Provider<std::shared_ptr<secure_storage::SecureVault>> secureVaultProvider(
    "secureVaultProvider", [](base::state::Ref&) -> std::shared_ptr<secure_storage::SecureVault> {
      throw base::async::UnimplementedError("Override in bootstrap()");
    });

const base::state::Provider<std::shared_ptr<const base::time::Clock>> clockProvider(
    "clockProvider", [](base::state::Ref&) -> std::shared_ptr<const base::time::Clock> {
      return std::make_shared<base::time::SystemClock>();
    });

}  // namespace clientcore::bootstrap
