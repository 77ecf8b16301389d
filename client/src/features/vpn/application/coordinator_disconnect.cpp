// Disconnect until idle, the user's disconnect flight and the native user-disconnect
// reconciliation.

#include <chrono>

#include "base/async/combinators.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/vpn/application/auto_connect_hooks.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

namespace clientcore::vpn {

using base::async::Future;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

namespace {

// Upper bound for releasing a failed initial attempt, counted apart from the idle-proof timeout
// below.
constexpr auto kReleaseBound = std::chrono::seconds(5);

// Waits for the future to end and drops its failure, so a caller can wait for completion without
// handling errors.
Future<void> settledQuietly(Future<void> f) {
  try {
    co_await f;
  } catch (...) {
  }
}

// Waits for both futures whatever their outcome: a failure of the first does not keep the second
// from being awaited, and neither failure reaches the caller.
Future<void> bothSettled(Future<void> a, Future<void> b) {
  Future<void> first = settledQuietly(a);
  co_await first;
  Future<void> second = settledQuietly(b);
  co_await second;
}

// Asks the host to end the tunnel (or to prepare for the next candidate); a failure becomes the
// last error instead of escaping, a success clears it.
Future<void> requestDisconnect(std::shared_ptr<void> keepAlive, TunnelController* controller,
                               bool forFailover, std::shared_ptr<std::exception_ptr> lastError) {
  (void)keepAlive;
  try {
    // The bool from prepareForFailover is dropped here. Only an exception counts as a failure of
    // the request; whether the host really went idle is decided by the snapshots read in the
    // polling loop.
    if (forFailover) {
      Future<bool> preparing = controller->prepareForFailover();
      co_await preparing;
    } else {
      Future<void> disconnecting = controller->disconnect(true);
      co_await disconnecting;
    }
    *lastError = nullptr;
  } catch (...) {
    *lastError = std::current_exception();
  }
}

}  // namespace

// Returns true only after a host snapshot shows idle. It returns false only for a failover, when
// the host declined to prepare and the failed attempt could not be released either. If idle is not
// seen in time, it marks the disconnect unverified and throws. With a command generation it also
// stops as soon as a newer command has moved that generation.
Future<bool> VpnConnectionCoordinator::_disconnectHostUntilIdle(
    Self self, std::optional<uint64_t> commandGeneration, std::optional<Future<void>> connectFlight,
    bool forFailover, std::optional<std::string> initialAttemptId) {
  // Repeated after the waits because the generation can move during any of them. Without a
  // generation the check does nothing, so a user's disconnect is not stopped by a later command.
  auto check = [&] {
    if (commandGeneration) self->_throwIfConnectSuperseded(*commandGeneration);
  };
  const auto timeoutT = self->container_.read(disconnectHostProofTimeoutProvider);
  const auto pollP = self->container_.read(disconnectHostProofPollIntervalProvider);
  auto lastError = std::make_shared<std::exception_ptr>();
  bool releaseMode = false;
  TunnelController* controller = &self->controller();

  check();
  if (forFailover) {
    Future<bool> preparing = controller->prepareForFailover();
    bool prepared = co_await preparing;
    if (!prepared) {
      check();
      auto hostChannel = std::dynamic_pointer_cast<tunnel::HostChannelTunnelBridge>(self->bridge());
      // Releasing needs both the id of the initial attempt and a host channel bridge. Lacking
      // either, the caller learns that the host is not confirmed idle, and no polling takes place.
      if (!initialAttemptId || !hostChannel) co_return false;
      bool released = false;
      std::exception_ptr releaseFailure;
      try {
        Future<bool> releasing =
            base::async::timeout(hostChannel->releaseFailedInitialAttempt(*initialAttemptId),
                                 std::chrono::duration_cast<base::async::Duration>(kReleaseBound));
        released = co_await releasing;
      } catch (...) {
        releaseFailure = std::current_exception();
      }
      if (releaseFailure) {
        // The check precedes the mark so that a superseded routine throws its supersession and
        // leaves the controller's state to the newer command.
        check();
        controller->markDisconnectUnverified();
        std::rethrow_exception(releaseFailure);
      }
      check();
      if (!released) co_return false;
      // After a release the loop only watches for idle and does not repeat the request.
      releaseMode = true;
    }
  }

  check();
  // For a failover the host was already asked to prepare above, so a first request here would ask
  // twice.
  if (!forFailover) {
    Future<void> first = requestDisconnect(self, controller, forFailover, lastError);
    co_await first;
  }
  // The interrupted connect must end before polling starts; otherwise an idle reading could be
  // followed by that connect still acting on the host. Its failure is expected and only logged.
  if (connectFlight) {
    std::exception_ptr flightFailure;
    try {
      co_await *connectFlight;
    } catch (...) {
      flightFailure = std::current_exception();
    }
    if (flightFailure) {
      platform::consolePrint("[CONNECT] Superseded connect completed with " +
                             platform::errorClassName(flightFailure));
    }
  }

  base::async::EventLoop& loop = base::async::EventLoop::current();
  // The time limit starts here, so the first request and the wait for the old connect do not use
  // it up. With a limit of 1000 ms, a poll interval of 250 ms and instant answers, reads happen at
  // 0, 250, 500, 750 and 1000 ms.
  const auto started = loop.now();
  auto elapsed = [&] { return loop.now() - started; };
  // Kept outside the loop so that a read slower than one poll can be picked up again by the next.
  std::optional<Future<TunnelSnapshot>> outstanding;
  while (true) {
    check();
    if (!outstanding) {
      outstanding =
          controller->refreshHostSnapshot("disconnect_authoritative_idle_reconcile", true);
    }
    std::optional<TunnelPhase> phase;
    std::exception_ptr readError;
    std::optional<TunnelSnapshot> snapshot;
    try {
      Future<TunnelSnapshot> waiting = boundedHostRead(*outstanding);
      snapshot = co_await waiting;
    } catch (...) {
      readError = std::current_exception();
    }
    if (snapshot) {
      outstanding.reset();
      check();
      phase = snapshot->phase;
      if (*phase == TunnelPhase::idle) co_return true;
      *lastError = std::make_exception_ptr(base::async::StateError(
          "Native host remained " + std::string(tunnel::tunnelPhaseName(*phase)) +
          " after disconnect."));
    } else if (isConnectSuperseded(readError)) {
      std::rethrow_exception(readError);
    } else {
      *lastError = readError;
      // A slow read stays outstanding so the next poll waits for it instead of starting another.
      if (!errorIs<HostSnapshotPollTimeout>(readError)) outstanding.reset();
    }
    if (elapsed() >= timeoutT) break;
    // The request is repeated only when the last read has finished and the host is not already
    // disconnecting. After a read that failed outright, phase is empty, which also compares
    // unequal to disconnecting, so the request is repeated then too.
    if (!releaseMode && !outstanding && phase != TunnelPhase::disconnecting) {
      check();
      Future<void> again = requestDisconnect(self, controller, forFailover, lastError);
      co_await again;
    }
    // A zero interval skips the pause, and the loop is then paced only by the host's answers.
    if (pollP > std::chrono::milliseconds::zero()) {
      Future<void> pause = base::async::delayed(pollP);
      co_await pause;
    }
    // A wait that ends exactly at the limit still reads once more, so the error reported is what
    // the host showed last rather than the acceptance of the repeated request.
    if (elapsed() > timeoutT) break;
  }
  check();
  controller->markDisconnectUnverified();
  throw base::async::StateError(
      "Native host did not confirm idle after disconnect within " +
      std::to_string(timeoutT.count()) +
      "ms (last=" + (*lastError ? platform::errorClassName(*lastError) : "unknown") + ").");
}

// Changes the coordinator's state before returning, then hands out the flight, which later callers
// share until it ends.
Future<void> VpnConnectionCoordinator::disconnect(bool userInitiated) {
  // A running disconnect answers as it is: a second caller changes nothing of it.
  if (_disconnectFlight) return *_disconnectFlight;
  Self self = shared_from_this();
  _cancelAutoConnectArming();
  // Moving the generation makes a running connect fail at its next supersession check. This has to
  // come before the flight waits for that connect to end.
  ++_commandGeneration;
  _pendingConnectRequest.reset();
  std::optional<Future<void>> flight;
  if (_connectFlight) flight = _connectFlight->future();
  Future<void> running = disconnectFlight(self, userInitiated, flight);
  holdDisconnectFlight(running);
  return running;
}

// Runs the host disconnect and, for a user's request, the auto-connect suppression beside it. The
// host's failure is kept until the suppression has settled and only then rethrown; failures of the
// suppression are dropped by bothSettled.
Future<void> VpnConnectionCoordinator::disconnectFlight(Self self, bool userInitiated,
                                                        std::optional<Future<void>> flight) {
  std::optional<Future<void>> suppression;
  if (userInitiated) {
    auto hooks = self->container_.read(autoConnectSuppressionProvider);
    suppression = bothSettled(hooks->suppressForUserDisconnect(),
                              _disarmAutoConnectAfterUserDisconnect(self));
  }
  std::exception_ptr failure;
  try {
    Future<bool> idle = _disconnectHostUntilIdle(self, std::nullopt, flight, false, std::nullopt);
    co_await idle;
    // Forgotten only once idle is confirmed. After a failure the time stays, and
    // _observeNativeUserDisconnect can still compare against it.
    self->_lastConnectAdmittedAtMs.reset();
  } catch (...) {
    failure = std::current_exception();
  }
  // Awaited outside the handler because C++ does not allow co_await inside a catch block.
  if (suppression) co_await *suppression;
  if (failure) std::rethrow_exception(failure);
}

Future<void> VpnConnectionCoordinator::_disarmAutoConnectAfterUserDisconnect(Self self) {
  return clearArmed(self, [](std::exception_ptr failure) {
    return "[AUTO-CONNECT] Failed to disarm after user disconnect: " + platform::errorText(failure);
  });
}

// Handles each native disconnect time once and in rising order: after 2000, a report of 2000 or
// 1500 is ignored. A connect admitted at 2500 outlives a disconnect requested at 2000, while one
// admitted at 2000 or earlier gives way to it.
void VpnConnectionCoordinator::_observeNativeUserDisconnect(int64_t requestedAtMs) {
  if (requestedAtMs <= _lastNativeUserDisconnectMs) return;
  _lastNativeUserDisconnectMs = requestedAtMs;
  // A queued connect is dropped on its own terms, even when the active one turns out to be newer
  // and the method returns below.
  if (_pendingConnectRequest && _pendingConnectRequest->admittedAtMs() <= requestedAtMs) {
    _pendingConnectRequest.reset();
  }
  // The user connected again after disconnecting.
  if (_activeConnectRequest && _activeConnectRequest->admittedAtMs() > requestedAtMs) return;
  // With no connect running, the admission time of the last one shows whether the user has
  // connected since.
  if (!_activeConnectRequest && _lastConnectAdmittedAtMs &&
      *_lastConnectAdmittedAtMs > requestedAtMs) {
    return;
  }
  _cancelAutoConnectArming();
  _lastConnectAdmittedAtMs.reset();
  // Only a running connect has to be superseded; otherwise the generation stays as it is.
  if (_activeConnectRequest) {
    ++_commandGeneration;
    controller().invalidatePendingOperationsForExternalDisconnect();
  }
  _startNativeUserDisconnectReconciliation();
}

void VpnConnectionCoordinator::_startNativeUserDisconnectReconciliation() {
  // A flight already under way is bringing the host to idle, so no second one is started.
  if (_disconnectFlight) return;
  Self self = shared_from_this();
  holdDisconnectFlight(reconciliationFlight(self));
}

void VpnConnectionCoordinator::holdDisconnectFlight(Future<void> flight) {
  _disconnectFlight = flight;
  // The serial ties the callback to its own flight. If flight 1 reports its end after flight 2 was
  // stored, 1 differs from 2 and the newer flight stays in place.
  uint64_t serial = ++_disconnectFlightSerial;
  // The callback must not hold the flight itself: a flight that never ends would keep itself
  // alive.
  flight.onComplete([weak = weak_from_this(), serial] {
    auto c = weak.lock();
    if (c && c->_disconnectFlightSerial == serial) c->_disconnectFlight.reset();
  });
}

// Unlike disconnectFlight, it logs a host failure instead of throwing it, since its starter does
// not wait for the result. Auto-connect is suppressed in every case, because the disconnect came
// from the user.
Future<void> VpnConnectionCoordinator::reconciliationFlight(Self self) {
  auto hooks = self->container_.read(autoConnectSuppressionProvider);
  Future<void> suppressing =
      bothSettled(hooks->suppressForUserDisconnect(), _disarmAutoConnectAfterUserDisconnect(self));
  std::exception_ptr failure;
  try {
    Future<bool> idle =
        _disconnectHostUntilIdle(self, std::nullopt, std::nullopt, false, std::nullopt);
    co_await idle;
  } catch (...) {
    failure = std::current_exception();
  }
  co_await suppressing;
  if (failure) {
    platform::consolePrint("[CONNECT] Native user disconnect reconciliation failed (" +
                           platform::errorClassName(failure) + ")");
  }
}

}  // namespace clientcore::vpn
