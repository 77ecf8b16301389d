#pragma once

// The least of the quick-connect intent coordinator that start-up calls.

#include <memory>

#include "base/state/providers.h"

namespace clientcore::vpn {

class QuickConnectIntentCoordinator {
 public:
  virtual ~QuickConnectIntentCoordinator() = default;
  // Starts consuming quick-connect intents by itself.
  virtual void initAutoConsume() {}
  // After a sign-in: retries an intent that waited for one (nothing on this platform).
  virtual void retryAfterSignIn() {}
};

// Until controller intake lands it holds a coordinator that does nothing.
extern const base::state::Provider<std::shared_ptr<QuickConnectIntentCoordinator>>
    quickConnectIntentCoordinatorProvider;

}  // namespace clientcore::vpn
