/*
 * Declares the trial's published state and the controller that owns it. Callers start work through
 * the three public futures and watch the state for its outcome; the generation number, the alive
 * flag and the redeeming flag decide which pending work may still publish or start.
 */
#pragma once

// The e-mail trial: the request that mails a trial link, the pending record's expiry, and the
// redemption of a token from a link or pasted text. Every outcome is the published state.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/async/timer.h"
#include "base/state/providers.h"
#include "base/time/time.h"
#include "client/src/core/platform/uri.h"
#include "client/src/features/session/data/session_repository.h"

namespace clientcore::session {

enum class EmailTrialStatus { idle, pending, success, failure };

// The first nine come from the mapping in _reason or directly from a failed step; expired is set
// only when the pending record is found gone.
enum class EmailTrialFailure {
  invalidLink,
  cancelled,
  invalidOrExpiredToken,
  trialAlreadyUsed,
  activeSubscriptionExists,
  paidActivationRequired,
  channelRestoreOnly,
  unavailable,
  transport,
  expired,
};

struct EmailTrialState {
  EmailTrialStatus status = EmailTrialStatus::idle;
  // Set only with status failure.
  std::optional<EmailTrialFailure> failure;

  static EmailTrialState of(EmailTrialStatus status) { return {status, std::nullopt}; }
  static EmailTrialState failed(EmailTrialFailure failure) {
    return {EmailTrialStatus::failure, failure};
  }
  // Compares status and reason together, so two failures with different reasons are different
  // states.
  bool operator==(const EmailTrialState&) const = default;
};

// Must be owned by a shared pointer, because its operations call shared_from_this to stay alive
// while they wait.
class EmailTrialController : public base::state::Notifier<EmailTrialState>,
                             public std::enable_shared_from_this<EmailTrialController> {
 public:
  EmailTrialState build(base::state::Ref& ref) override;

  base::async::Future<void> request(std::string email);
  base::async::Future<void> submitToken(std::string text);
  base::async::Future<void> handleLink(platform::Uri uri);

  static EmailTrialFailure _reason(std::exception_ptr error);

  uint64_t generation() const { return generation_; }
  bool redeeming() const { return redeeming_; }
  bool expiryTimerArmed() const { return expiryTimer_.isActive(); }

 private:
  using TokenSource = std::function<std::string()>;
  static base::async::Future<void> _restorePending(std::shared_ptr<EmailTrialController> self);
  static base::async::Future<void> requestNow(std::shared_ptr<EmailTrialController> self,
                                              std::string email);
  static base::async::Future<void> _redeemPending(std::shared_ptr<EmailTrialController> self,
                                                  TokenSource source);
  static base::async::Future<void> onExpiry(std::shared_ptr<EmailTrialController> self, uint64_t g);
  void _scheduleExpiry(base::time::UtcMicros expiresAt);
  // True while the controller is not disposed and no request has been made since g was read.
  bool current(uint64_t g) const { return alive_ && generation_ == g; }
  void publish(EmailTrialState s) {
    // After disposal the state may no longer be set, so late results end here.
    if (alive_) setState(s);
  }

  // Valid between build and disposal, null otherwise.
  base::state::Ref* ref_ = nullptr;
  std::shared_ptr<SessionRepository> repository_;
  std::shared_ptr<const base::time::Clock> clock_;
  base::async::Timer expiryTimer_;
  // Admits one redemption at a time; it guards entry, while the generation guards publishing.
  bool redeeming_ = false;
  uint64_t generation_ = 0;
  bool alive_ = false;
};

extern const base::state::NotifierProvider<EmailTrialController> emailTrialControllerProvider;

}  // namespace clientcore::session
