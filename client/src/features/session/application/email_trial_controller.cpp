/*
 * Drives an e-mail trial from request to redemption and publishes each step as state. A request
 * stores a pending record through the repository, a timer re-reads that record when it should have
 * expired, and a link or pasted token is redeemed through the session controller only while the
 * record exists. New requests raise a generation number; work that waited compares the number it
 * started with and stays silent when it differs. The coroutines are static and take a shared
 * pointer to the controller, which keeps it alive while they are suspended.
 */
#include "client/src/features/session/application/email_trial_controller.h"

#include "client/src/core/network/client_trial.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/browser_auth_broker.h"

namespace clientcore::session {

using base::async::Future;

const base::state::NotifierProvider<EmailTrialController> emailTrialControllerProvider(
    "emailTrialControllerProvider");

// The repository is watched, so a change of it builds the state anew. The dispose callback holds
// the controller weakly and clears ref_ and alive_, after which publish does nothing.
EmailTrialState EmailTrialController::build(base::state::Ref& ref) {
  ref_ = &ref;
  repository_ = ref.watch(sessionRepositoryProvider);
  clock_ = ref.read(bootstrap::clockProvider);
  alive_ = true;
  ref.onDispose([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->expiryTimer_.cancel();
    self->alive_ = false;
    self->ref_ = nullptr;
  });
  // Runs on its own while build answers idle; a pending record found in storage turns the state to
  // pending afterwards.
  _restorePending(shared_from_this()).onComplete([] {});
  return EmailTrialState::of(EmailTrialStatus::idle);
}

// Maps a failure to the reason shown, by exception type first and for an unavailable trial by the
// service's text. For example, "trial_already_used" gives trialAlreadyUsed, an unlisted text gives
// unavailable, and any other exception type gives transport.
EmailTrialFailure EmailTrialController::_reason(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const browser_auth_broker::BrowserAuthInvalidCallbackException&) {
    return EmailTrialFailure::invalidLink;
  } catch (const SessionOperationCancelled&) {
    return EmailTrialFailure::cancelled;
  } catch (const plans::ClientTrialUnavailableException& e) {
    static const std::pair<const char*, EmailTrialFailure> kCodes[] = {
        {"invalid_or_expired_token", EmailTrialFailure::invalidOrExpiredToken},
        {"trial_already_used", EmailTrialFailure::trialAlreadyUsed},
        {"active_subscription_exists", EmailTrialFailure::activeSubscriptionExists},
        {"paid_activation_required", EmailTrialFailure::paidActivationRequired},
        {"channel_restore_only", EmailTrialFailure::channelRestoreOnly},
    };
    for (const auto& [code, failure] : kCodes) {
      if (e.message() == code) return failure;
    }
    return EmailTrialFailure::unavailable;
  } catch (...) {
  }
  return EmailTrialFailure::transport;
}

Future<void> EmailTrialController::_restorePending(std::shared_ptr<EmailTrialController> self) {
  const uint64_t g = self->generation_;
  std::optional<base::time::UtcMicros> expiresAt;
  try {
    Future<std::optional<base::time::UtcMicros>> reading =
        self->repository_->pendingEmailTrialExpiresAt();
    expiresAt = co_await reading;
  } catch (...) {
    // A record that cannot be read leaves the state idle; nothing is reported, since the user has
    // not asked for anything yet.
    co_return;
  }
  // The idle test is needed beside the generation: a redemption publishes its own state without
  // raising the generation, and this late read must not overwrite it.
  if (!self->current(g) || !expiresAt || self->state().status != EmailTrialStatus::idle) co_return;
  self->publish(EmailTrialState::of(EmailTrialStatus::pending));
  self->_scheduleExpiry(*expiresAt);
}

Future<void> EmailTrialController::request(std::string email) {
  return requestNow(shared_from_this(), std::move(email));
}

Future<void> EmailTrialController::requestNow(std::shared_ptr<EmailTrialController> self,
                                              std::string email) {
  // Makes a running restore, expiry check, redemption or earlier request stale, so their late
  // results are not published over this one.
  const uint64_t g = ++self->generation_;
  self->expiryTimer_.cancel();
  std::exception_ptr failure;
  try {
    Future<void> requesting = self->repository_->requestTrialEmail(std::move(email));
    co_await requesting;
    if (!self->current(g)) co_return;
    Future<std::optional<base::time::UtcMicros>> reading =
        self->repository_->pendingEmailTrialExpiresAt();
    std::optional<base::time::UtcMicros> expiresAt = co_await reading;
    if (!self->current(g)) co_return;
    self->publish(EmailTrialState::of(EmailTrialStatus::pending));
    // Without an expiry the state is still pending, but no timer is armed.
    if (expiresAt) self->_scheduleExpiry(*expiresAt);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure of a request that was superseded in the meantime is dropped.
  if (self->current(g)) self->publish(EmailTrialState::failed(_reason(failure)));
}

void EmailTrialController::_scheduleExpiry(base::time::UtcMicros expiresAt) {
  const uint64_t g = generation_;
  expiryTimer_.cancel();
  auto delay = expiresAt - std::chrono::time_point_cast<std::chrono::microseconds>(clock_->now());
  // An expiry already passed gives a negative delay, which is raised to zero so the check is due
  // at once. With 15 minutes left the delay is 900 seconds.
  if (delay < decltype(delay)::zero()) delay = decltype(delay)::zero();
  expiryTimer_ = base::async::Timer::once(delay, [weak = weak_from_this(), g] {
    if (auto self = weak.lock()) onExpiry(self, g).onComplete([] {});
  });
}

// The timer only prompts a look at the stored record, and the record decides. If it still has an
// expiry the timer is armed again for that time; if it is gone, a pending state becomes an expired
// failure, while success or another failure stays as it is.
Future<void> EmailTrialController::onExpiry(std::shared_ptr<EmailTrialController> self,
                                            uint64_t g) {
  std::optional<base::time::UtcMicros> expiresAt;
  bool failed = false;
  try {
    Future<std::optional<base::time::UtcMicros>> reading =
        self->repository_->pendingEmailTrialExpiresAt();
    expiresAt = co_await reading;
  } catch (...) {
    failed = true;
  }
  if (!self->current(g)) co_return;
  if (failed) {
    self->publish(EmailTrialState::failed(EmailTrialFailure::transport));
  } else if (expiresAt) {
    self->_scheduleExpiry(*expiresAt);
  } else if (self->state().status == EmailTrialStatus::pending) {
    self->publish(EmailTrialState::failed(EmailTrialFailure::expired));
  }
}

Future<void> EmailTrialController::submitToken(std::string text) {
  // Parsing is deferred into the token source, so malformed text raises nothing unless a trial is
  // pending.
  return _redeemPending(shared_from_this(),
                        [text] { return browser_auth_broker::parseEmailTrialTokenOrLink(text); });
}

Future<void> EmailTrialController::handleLink(platform::Uri uri) {
  return _redeemPending(shared_from_this(),
                        [uri] { return browser_auth_broker::parseEmailTrialLink(uri); });
}

Future<void> EmailTrialController::_redeemPending(std::shared_ptr<EmailTrialController> self,
                                                  TokenSource source) {
  // A second link or submission while one is redeemed is dropped.
  if (self->redeeming_) co_return;
  self->redeeming_ = true;
  // Read without being raised: a new request supersedes a redemption, but a redemption does not
  // supersede a request.
  const uint64_t g = self->generation_;
  std::exception_ptr failure;
  try {
    Future<std::optional<base::time::UtcMicros>> reading =
        self->repository_->pendingEmailTrialExpiresAt();
    std::optional<base::time::UtcMicros> pending = co_await reading;
    // Without a trial requested on this device, no link or text changes anything.
    if (pending && self->current(g)) {
      const std::string token = source();
      self->publish(EmailTrialState::of(EmailTrialStatus::pending));
      // Never before the start-up restore has settled, whether or not it failed.
      Future<SessionState> settling = self->ref_->readFuture(sessionControllerProvider);
      try {
        co_await settling;
      } catch (...) {
      }
      if (self->current(g)) {
        auto& session = self->ref_->readNotifier(sessionControllerProvider);
        Future<SessionState> signingIn = session.activateEmailTrial(token);
        SessionState signedIn = co_await signingIn;
        if (self->current(g)) {
          self->expiryTimer_.cancel();
          // The account summary named another device: the trial's session did not stand.
          self->publish(signedIn.status == SessionStatus::authenticated
                            ? EmailTrialState::of(EmailTrialStatus::success)
                            : EmailTrialState::failed(EmailTrialFailure::transport));
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before the failure is examined, so every way out of the work above allows the next
  // link or submission.
  self->redeeming_ = false;
  if (!failure) co_return;
  try {
    std::rethrow_exception(failure);
  } catch (const EmailTrialPendingMissingException&) {
    // The pending record vanished during the redemption; the published state is left alone and no
    // failure is shown.
    co_return;
  } catch (...) {
  }
  if (self->current(g)) self->publish(EmailTrialState::failed(_reason(failure)));
}

}  // namespace clientcore::session
