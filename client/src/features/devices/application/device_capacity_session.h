#pragma once

// Binds every change of the account's device places to the sign-in that started it: an action
// records the session and the principal it began under, and each step checks them again, so
// work begun under one sign-in never completes under another.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/features/session/application/session_state.h"

namespace clientcore::devices {

// One capacity operation and the session it belongs to. `id` is a fresh version-4 UUID and also
// the idempotency key the service receives for a release or a purchase.
struct DeviceCapacityAction {
  std::string id;
  std::string sessionId;
  std::string clientDeviceId;
  uint64_t principalGeneration = 0;
  bool operator==(const DeviceCapacityAction&) const = default;
};

class DeviceCapacitySession {
 public:
  // Each is called afresh at every use: nothing is cached.
  struct Functions {
    // The controller's current value; none while the session is loading or failed.
    std::function<std::optional<session::SessionState>()> currentSession;
    // Waits for a refresh in flight.
    std::function<base::async::Future<std::optional<session::SessionState>>()>
        currentOrRefreshingSession;
    // Moves when the signed-in principal changes, not on a token refresh.
    std::function<uint64_t()> principalGeneration;
    // The controller's access refresh, so the next token carries the service's admission.
    std::function<base::async::Future<void>()> promote;
  };

  explicit DeviceCapacitySession(Functions functions) : f_(std::move(functions)) {}

  // SessionExpiredException ("No signed-in capacity session") without an authenticated session
  // that has a session id and a client device id.
  DeviceCapacityAction beginAction() const;
  // SessionOperationCancelled unless the principal and the session are still the action's.
  void checkCurrent(const DeviceCapacityAction& action) const;
  // The bearer token for the action, checked before and after waiting for the session;
  // SessionExpiredException ("No access token") when it has none.
  base::async::Future<std::string> accessToken(DeviceCapacityAction action) const;
  // A token refresh, checked before and after; its failure passes through.
  base::async::Future<void> promote(DeviceCapacityAction action) const;

 private:
  Functions f_;
};

// Whether the failure is the service's 401.
bool isUnauthorizedFailure(std::exception_ptr error);

// Sends with the action's token; after a 401 (and only then) promotes the action and sends once
// more, and whatever that second attempt throws passes through.
template <typename T>
base::async::Future<T> sendRetryingUnauthorizedOnce(
    std::shared_ptr<const DeviceCapacitySession> session, DeviceCapacityAction action,
    std::function<base::async::Future<T>(std::string token)> send) {
  std::optional<T> answer;
  std::exception_ptr failure;
  try {
    base::async::Future<std::string> token = session->accessToken(action);
    base::async::Future<T> sending = send(co_await token);
    answer = co_await sending;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!isUnauthorizedFailure(failure)) std::rethrow_exception(failure);
    base::async::Future<void> promoting = session->promote(action);
    co_await promoting;
    base::async::Future<std::string> token = session->accessToken(action);
    base::async::Future<T> sending = send(co_await token);
    answer = co_await sending;
  }
  co_return std::move(*answer);
}

// The one capacity session, over the session controller and the session repository.
extern const base::state::Provider<std::shared_ptr<DeviceCapacitySession>>
    deviceCapacitySessionProvider;

}  // namespace clientcore::devices
