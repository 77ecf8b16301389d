#pragma once

// The least of the auto-connect coordinator that start-up needs: one object that lives while its
// provider is listened to. The coordinator's own behaviour comes with controller intake.

#include <memory>

#include "base/state/providers.h"

namespace clientcore::vpn {

class AutoConnectCoordinator {
 public:
  virtual ~AutoConnectCoordinator() = default;
};

// Until controller intake lands it holds a coordinator that does nothing.
extern const base::state::Provider<std::shared_ptr<AutoConnectCoordinator>>
    autoConnectCoordinatorProvider;

}  // namespace clientcore::vpn
