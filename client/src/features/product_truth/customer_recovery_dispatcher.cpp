/*
 * Collects a screen's handlers into a map keyed by action, then runs the one that belongs to a
 * pressed button. Missing handlers are refused at construction, so a later dispatch needs only the
 * lookup.
 */
#include "client/src/features/product_truth/customer_recovery_dispatcher.h"

#include "base/async/call_as_future.h"
#include "base/async/errors.h"

namespace clientcore::product_truth {

using base::async::Future;
using Act = CustomerRecoveryAction;

CustomerRecoveryCallback plainRecoveryCallback(std::function<void()> handler) {
  // The closure owns the handler, and nothing runs until the callback itself is called.
  return [handler = std::move(handler)] { return base::async::callAsFuture(handler); };
}

CustomerRecoveryDispatcher::CustomerRecoveryDispatcher(const CustomerRecoveryCallbacks& c) {
  auto put = [this](Act action, const CustomerRecoveryCallback& callback) {
    // Throwing from the constructor means no partly wired dispatcher can exist; the error carries
    // the action's name.
    if (!callback) {
      throw base::async::ArgumentError(std::string(customerRecoveryActionName(action)), "null",
                                       "Must not be null");
    }
    actions_.emplace(action, callback);
  };
  put(Act::connect, c.connect);
  put(Act::disconnect, c.disconnect);
  // An absent resume is left out of the map, but one that is present and holds an empty function
  // still throws.
  if (c.resume) put(Act::resume, *c.resume);
  put(Act::signIn, c.signIn);
  put(Act::openAccount, c.openAccount);
  put(Act::renewAccess, c.renewAccess);
  put(Act::manageDevices, c.manageDevices);
  put(Act::openUpdate, c.openUpdate);
  put(Act::openSystemSettings, c.openSystemSettings);
  put(Act::repairProfile, c.repairProfile);
  put(Act::openStatus, c.openStatus);
  put(Act::openCaptivePortal, c.openCaptivePortal);
  put(Act::changeLocation, c.changeLocation);
  put(Act::retryConnection, c.retryConnection);
  put(Act::openDiagnostics, c.openDiagnostics);
  put(Act::contactSupport, c.contactSupport);
}

bool CustomerRecoveryDispatcher::canDispatch(CustomerRecoveryAction action) const {
  // The explicit test keeps wait undispatchable even if a handler were ever stored for it.
  return action != Act::wait && actions_.contains(action);
}

Future<void> CustomerRecoveryDispatcher::dispatch(CustomerRecoveryAction action) const {
  // Comes first because at throws for a key that is not in the map.
  if (!canDispatch(action)) return Future<void>::ready();
  return base::async::callAsFuture(actions_.at(action));
}

}  // namespace clientcore::product_truth
