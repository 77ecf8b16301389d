#pragma once

// The session side of the device places played by a test: the controller's current value, the
// session a refresh in flight gives, the repository's principal generation, and the promote
// (the controller's access refresh), each of which a test sets or moves by hand.

#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "client/src/features/devices/application/device_capacity_session.h"

namespace clientcore::devices::testing {

inline session::SessionState signedInSession(std::string sessionId = "session-1",
                                             std::string clientDeviceId = "device-1",
                                             std::string token = "token-1") {
  session::SessionState s;
  s.status = session::SessionStatus::authenticated;
  s.sessionId = std::move(sessionId);
  s.clientDeviceId = std::move(clientDeviceId);
  s.accessToken = std::move(token);
  return s;
}

struct FakeCapacitySide : std::enable_shared_from_this<FakeCapacitySide> {
  std::optional<session::SessionState> current = signedInSession();
  // What a refresh in flight gives; the current value when none.
  std::optional<std::optional<session::SessionState>> refreshing;
  uint64_t generation = 7;
  int promotes = 0;
  // A failure of the next promotes; a promote otherwise gives the next token.
  std::exception_ptr promoteFailure;
  // Run when a promote is asked for, before it answers (a test moves the session here).
  std::function<void()> duringPromote;
  int tokenRotations = 0;

  std::shared_ptr<DeviceCapacitySession> session() {
    std::weak_ptr<FakeCapacitySide> weak = weak_from_this();
    DeviceCapacitySession::Functions f;
    f.currentSession = [weak] { return weak.lock()->current; };
    f.currentOrRefreshingSession = [weak] {
      auto self = weak.lock();
      return base::async::Future<std::optional<session::SessionState>>::ready(
          self->refreshing ? *self->refreshing : self->current);
    };
    f.principalGeneration = [weak] { return weak.lock()->generation; };
    f.promote = [weak] {
      auto self = weak.lock();
      ++self->promotes;
      if (self->duringPromote) self->duringPromote();
      if (self->promoteFailure) return base::async::Future<void>::failed(self->promoteFailure);
      // A refresh rotates the token and keeps the ids.
      if (self->current) {
        self->current->accessToken = "token-" + std::to_string(2 + self->tokenRotations++);
      }
      return base::async::Future<void>::ready();
    };
    return std::make_shared<DeviceCapacitySession>(std::move(f));
  }
};

}  // namespace clientcore::devices::testing
