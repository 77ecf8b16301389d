#pragma once

// One screen's handlers for the recovery actions its presentations offer; every button press goes
// through dispatch.

#include <functional>
#include <map>
#include <optional>

#include "base/async/future.h"
#include "client/src/features/product_truth/customer_recovery_action.h"

namespace clientcore::product_truth {

using CustomerRecoveryCallback = std::function<base::async::Future<void>()>;

// A handler that finishes at once, as a callback whose future is already complete (or failed
// with what the handler threw).
CustomerRecoveryCallback plainRecoveryCallback(std::function<void()> handler);

// One handler per action except wait; resume is optional.
struct CustomerRecoveryCallbacks {
  CustomerRecoveryCallback changeLocation;
  CustomerRecoveryCallback connect;
  CustomerRecoveryCallback contactSupport;
  CustomerRecoveryCallback disconnect;
  CustomerRecoveryCallback manageDevices;
  CustomerRecoveryCallback openAccount;
  CustomerRecoveryCallback openCaptivePortal;
  CustomerRecoveryCallback openDiagnostics;
  CustomerRecoveryCallback openStatus;
  CustomerRecoveryCallback openSystemSettings;
  CustomerRecoveryCallback openUpdate;
  CustomerRecoveryCallback renewAccess;
  CustomerRecoveryCallback repairProfile;
  CustomerRecoveryCallback retryConnection;
  CustomerRecoveryCallback signIn;
  std::optional<CustomerRecoveryCallback> resume = std::nullopt;
};

class CustomerRecoveryDispatcher {
 public:
  // base::async::ArgumentError when a required handler is empty: a screen wired without one
  // would show a button that does nothing.
  explicit CustomerRecoveryDispatcher(const CustomerRecoveryCallbacks& callbacks);

  const std::map<CustomerRecoveryAction, CustomerRecoveryCallback>& actions() const {
    return actions_;
  }
  bool canDispatch(CustomerRecoveryAction action) const;
  // Runs the action's handler and completes when it does, with its error if it fails; an action
  // that cannot be dispatched completes at once without doing anything.
  base::async::Future<void> dispatch(CustomerRecoveryAction action) const;

 private:
  std::map<CustomerRecoveryAction, CustomerRecoveryCallback> actions_;
};

}  // namespace clientcore::product_truth
