#pragma once

// What the connection coordinator asks of auto-connect and onboarding. The app's provider gives
// the auto-connect coordinator; the first-connect mark's provider writes through the onboarding
// repository.

#include <memory>

#include "base/async/future.h"
#include "base/state/providers.h"

namespace clientcore::vpn {

class AutoConnectSuppression {
 public:
  virtual ~AutoConnectSuppression() = default;
  // A manual connect succeeded: a suppression written by an earlier user disconnect ends.
  virtual base::async::Future<void> clearSuppressionAfterManualSuccess() {
    return base::async::Future<void>::ready();
  }
  // The user disconnected: network changes must not connect again on their own.
  virtual base::async::Future<void> suppressForUserDisconnect() {
    return base::async::Future<void>::ready();
  }
};
// The auto-connect coordinator (its provider keeps the coordinator's life).
extern const base::state::Provider<std::shared_ptr<AutoConnectSuppression>>
    autoConnectSuppressionProvider;

class OnboardingFirstConnectMark {
 public:
  virtual ~OnboardingFirstConnectMark() = default;
  virtual base::async::Future<void> markFirstRealConnectCompleted() {
    return base::async::Future<void>::ready();
  }
};
extern const base::state::Provider<std::shared_ptr<OnboardingFirstConnectMark>>
    onboardingFirstConnectMarkProvider;

}  // namespace clientcore::vpn
