#pragma once

// The providers every room reads and start-up overrides: the environment, the vault and the clock.
// They live in core/platform so that features and core read them without reaching up into
// client/bootstrap, which only overrides them.

#include <memory>

#include "base/state/providers.h"
#include "base/time/time.h"
#include "client/src/core/platform/app_environment.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::bootstrap {

// The build's environment; start-up overrides it with the loaded one. Read without that override
// it fails with an UnimplementedError "Override in bootstrap()".
extern const base::state::Provider<platform::AppEnvironment> appEnvironmentProvider;

// The client's one vault; start-up overrides it with the platform's. Read without that override
// it fails with an UnimplementedError "Override in bootstrap()".
extern const base::state::Provider<std::shared_ptr<secure_storage::SecureVault>>
    secureVaultProvider;

// The wall clock all expiry arithmetic reads.
extern const base::state::Provider<std::shared_ptr<const base::time::Clock>> clockProvider;

}  // namespace clientcore::bootstrap
