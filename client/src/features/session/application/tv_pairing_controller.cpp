/*
 * Drives sign-in by pairing code: it requests a device authorization, publishes the user code,
 * polls on a timer until an activation code arrives, then hands that code to the session
 * controller. Each attempt carries a generation number, tested through _current after every await,
 * so replies to a cancelled, expired or disposed attempt are dropped. One-shot timers drive both
 * polling and expiry, and each poll schedules its successor.
 */
#include "client/src/features/session/application/tv_pairing_controller.h"

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/session/application/session_controller.h"

namespace clientcore::session {

using base::async::Future;

const base::state::NotifierProvider<TvPairingController> tvPairingControllerProvider(
    "tvPairingControllerProvider");

TvPairingState TvPairingController::build(base::state::Ref& ref) {
  ref_ = &ref;
  repository_ = ref.watch(sessionRepositoryProvider);
  clock_ = ref.read(bootstrap::clockProvider);
  alive_ = true;
  // A sign-in by another route (loading, or authenticated) stops the pairing; the pairing's own
  // activation runs while activating and is left alone.
  ref.listen(
      sessionControllerProvider,
      [weak = weak_from_this()](const auto&, const base::state::AsyncValue<SessionState>& next) {
        auto self = weak.lock();
        if (!self || !self->alive_) return;
        const TvPairingStatus status = self->state().status;
        if (status != TvPairingStatus::creating && status != TvPairingStatus::pending) return;
        const bool signedInElsewhere =
            next.isLoading() ||
            (next.hasValue() && next.requireValue().status == SessionStatus::authenticated);
        if (signedInElsewhere) self->cancel();
      });
  // Raising the generation makes outstanding coroutines stop at their next check, before they can
  // reach the cleared ref_.
  ref.onDispose([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    ++self->generation_;
    self->cancelTimers();
    self->alive_ = false;
    self->ref_ = nullptr;
  });
  return TvPairingState::of(TvPairingStatus::idle);
}

base::time::UtcMicros TvPairingController::now() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(clock_->now());
}

void TvPairingController::cancelTimers() {
  pollTimer_.cancel();
  expiryTimer_.cancel();
}

// Does nothing once activation has begun. Otherwise it raises the generation even from idle, which
// start() relies on to get a fresh number.
void TvPairingController::cancel() {
  if (!alive_ || state().status == TvPairingStatus::activating) return;
  ++generation_;
  cancelTimers();
  setState(TvPairingState::of(TvPairingStatus::idle));
}

void TvPairingController::start() {
  if (!alive_ || state().status == TvPairingStatus::activating) return;
  cancel();
  // Must be read after cancel(): with generation_ at 4, cancel() makes it 5 and this attempt runs
  // as 5, leaving any reply for 4 stale.
  const uint64_t g = generation_;
  setState(TvPairingState::of(TvPairingStatus::creating));
  startNow(shared_from_this(), g).onComplete([] {});
}

// The shared_ptr parameter keeps the controller alive while the coroutine is suspended.
Future<void> TvPairingController::startNow(std::shared_ptr<TvPairingController> self, uint64_t g) {
  std::exception_ptr failure;
  try {
    Future<network::DeviceAuthorization> creating = self->repository_->createDeviceAuthorization();
    network::DeviceAuthorization authorization = co_await creating;
    if (!self->_current(g)) co_return;
    // The server's deadline becomes a delay on the local clock: expiry at 12:10 seen at 12:00 arms
    // a ten-minute timer, while a reply seen at 12:10 or later expires at once and shows no code.
    const auto remaining = authorization.expiresAt - self->now();
    if (remaining <= decltype(remaining)::zero()) {
      self->_expire();
      co_return;
    }
    TvPairingState pending = TvPairingState::of(TvPairingStatus::pending);
    pending.userCode = authorization.userCode;
    pending.verificationUriComplete = authorization.verificationUriComplete;
    pending.expiresAt = authorization.expiresAt;
    self->setState(pending);
    self->expiryTimer_ = base::async::Timer::once(remaining, [weak = self->weak_from_this(), g] {
      auto controller = weak.lock();
      if (controller && controller->_current(g)) controller->_expire();
    });
    self->_schedule(authorization, std::chrono::seconds(authorization.interval), g);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  self->_fail(failure, g);
}

void TvPairingController::_schedule(network::DeviceAuthorization authorization,
                                    std::chrono::seconds interval, uint64_t g) {
  // Replaces the previous one-shot timer. The weak pointer lets a waiting timer outlive the
  // controller harmlessly, and the interval travels along so the next poll can reuse or lengthen
  // it.
  pollTimer_ =
      base::async::Timer::once(interval, [weak = weak_from_this(), authorization, interval, g] {
        if (auto self = weak.lock()) _poll(self, authorization, interval, g).onComplete([] {});
      });
}

Future<void> TvPairingController::_poll(std::shared_ptr<TvPairingController> self,
                                        network::DeviceAuthorization authorization,
                                        std::chrono::seconds interval, uint64_t g) {
  if (!self->_current(g)) co_return;
  std::exception_ptr failure;
  try {
    Future<network::DeviceAuthorizationPoll> polling =
        self->repository_->pollDeviceAuthorization(authorization.selector);
    network::DeviceAuthorizationPoll poll = co_await polling;
    if (!self->_current(g)) co_return;
    if (!poll.activationCode) {
      // No code yet. An interval sent by the server takes over; otherwise the current one stays,
      // including any rate-limit increase.
      self->_schedule(authorization, std::chrono::seconds(poll.interval.value_or(interval.count())),
                      g);
      co_return;
    }
    // _expire() doesn't look at the status, so its timer has to be stopped before activation or it
    // could end a sign-in in progress.
    self->expiryTimer_.cancel();
    // Set before activate() is called, because the session listener cancels a pairing that is
    // still pending when the session starts loading.
    self->setState(TvPairingState::of(TvPairingStatus::activating));
    auto& session = self->ref_->readNotifier(sessionControllerProvider);
    Future<SessionState> activating = session.activate(*poll.activationCode);
    SessionState signedIn = co_await activating;
    if (!self->_current(g)) co_return;
    // Thrown to reach the shared failure path below, where it ends as
    // kDeviceAuthorizationUnavailable.
    if (signedIn.status == SessionStatus::expired) {
      throw base::async::StateError("Session expired during activation");
    }
    self->setState(TvPairingState::of(TvPairingStatus::authenticated));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self->_current(g)) co_return;
  try {
    std::rethrow_exception(failure);
  } catch (const network::ControlPlaneException& e) {
    // Rate limiting only slows polling: from 5 s, two 429 replies in a row give 5 s plus two
    // steps. The same status during activation fails the pairing instead.
    if (e.statusCode() == 429 && self->state().status == TvPairingStatus::pending) {
      self->_schedule(authorization, interval + kRateLimitStep, g);
      co_return;
    }
  } catch (...) {
  }
  self->_fail(failure, g);
}

// A control-plane error keeps its own API code; anything else is reported under one fixed code.
void TvPairingController::_fail(std::exception_ptr error, uint64_t g) {
  if (!_current(g)) return;
  cancelTimers();
  TvPairingState failed = TvPairingState::of(TvPairingStatus::failed);
  try {
    std::rethrow_exception(error);
  } catch (const network::ControlPlaneException& e) {
    failed.errorCode = e.apiErrorCode();
  } catch (...) {
    failed.errorCode = kDeviceAuthorizationUnavailable;
  }
  setState(failed);
}

void TvPairingController::_expire() {
  // Invalidates a poll still in flight, so an activation code arriving after the deadline is
  // ignored.
  ++generation_;
  cancelTimers();
  setState(TvPairingState::of(TvPairingStatus::expired));
}

}  // namespace clientcore::session
