/*
 * Holds the state of the free-trial sheet without any widgets: which stage is shown, what is in
 * progress, the resend countdown and the texts. Sending and submitting are coroutines that hold a
 * shared_ptr to the model, so they can finish after the sheet is gone; dispose() makes them end
 * quietly. The flow's state decides whether a link counts as sent, and onFlowState brings in
 * changes that happen between the person's own actions. Changes are announced through notify(),
 * which asks the sheet to redraw.
 */
#include "client/src/features/onboarding/presentation/email_trial_sheet_model.h"

#include <utility>

#include "base/async/call_as_future.h"
#include "client/src/core/runtime/reading_rules.h"
#include "client/src/core/text/js_regex.h"

namespace clientcore::onboarding {

using base::async::Future;
using session::EmailTrialFailure;
using session::EmailTrialStatus;

// Gives no text for a cancelled attempt, which is not worth an error line. The two expiry cases
// share their wording but not their effect: expired returns the sheet to the address stage, while
// invalidOrExpiredToken leaves the code field in place.
std::optional<std::string> emailTrialFailureText(std::optional<EmailTrialFailure> failure,
                                                 bool russian) {
  if (!failure) return std::nullopt;
  switch (*failure) {
    case EmailTrialFailure::cancelled:
      return std::nullopt;
    case EmailTrialFailure::invalidLink:
      return russian ? "Не похоже на код из письма"
                     : "That doesn't look like the code from the email";
    case EmailTrialFailure::invalidOrExpiredToken:
    case EmailTrialFailure::expired:
      return russian ? "Ссылка устарела. Запросите новую" : "The link expired. Request a new one";
    case EmailTrialFailure::trialAlreadyUsed:
      return russian ? "Пробный период уже использован" : "The trial was already used";
    case EmailTrialFailure::activeSubscriptionExists:
      return russian ? "У вас уже есть подписка — войдите"
                     : "You already have a subscription — sign in";
    case EmailTrialFailure::paidActivationRequired:
    case EmailTrialFailure::channelRestoreOnly:
    case EmailTrialFailure::unavailable:
    case EmailTrialFailure::transport:
      return russian ? "Сейчас недоступно. Попробуйте позже" : "Not available right now. Try later";
  }
  return std::nullopt;
}

bool looksLikeEmailAddress(const std::string& address) {
  static const text::JsRegex pattern{R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"};
  return pattern.search(address);
}

EmailTrialSheetModel::EmailTrialSheetModel(EmailTrialSheetFlow flow, Events events)
    : flow_(std::move(flow)), events_(std::move(events)) {
  // A request still pending from before opens the sheet in the code stage.
  linkSent_ = flow_.state && flow_.state().status == EmailTrialStatus::pending;
}

bool EmailTrialSheetModel::codeStage() const {
  if (!linkSent_) return false;
  auto state = flow_.state ? flow_.state() : session::EmailTrialState{};
  // Checks the flow itself, so an expired request leaves the code stage even while linkSent_ is
  // still true.
  return state.failure != EmailTrialFailure::expired;
}

std::optional<std::string> EmailTrialSheetModel::errorText(bool russian) const {
  // A refused address comes first, since it concerns what was just typed, while the flow's failure
  // may be left from an earlier attempt.
  if (addressRefused_) return std::string(russian ? "Проверьте адрес" : "Check the address");
  auto state = flow_.state ? flow_.state() : session::EmailTrialState{};
  if (state.status != EmailTrialStatus::failure) return std::nullopt;
  return emailTrialFailureText(state.failure, russian);
}

std::string EmailTrialSheetModel::sentMessage(bool russian) const {
  if (!sentTo_) {
    return russian ? "Ссылка отправлена. Откройте её на этом устройстве."
                   : "We sent a link. Open it on this device.";
  }
  return russian ? "Ссылка отправлена на " + *sentTo_ + ". Откройте её на этом устройстве."
                 : "We sent a link to " + *sentTo_ + ". Open it on this device.";
}

std::string EmailTrialSheetModel::resendLabel(bool russian) const {
  // With 5 seconds left the label reads "Send again in 5s"; at zero the number disappears.
  if (resendCooldown_ <= 0) return russian ? "Отправить ещё раз" : "Send again";
  std::string seconds = std::to_string(resendCooldown_);
  return russian ? "Отправить ещё раз через " + seconds + " с" : "Send again in " + seconds + "s";
}

void EmailTrialSheetModel::notify() {
  if (!disposed_ && events_.changed) events_.changed();
}

Future<void> EmailTrialSheetModel::send(const std::string& addressFieldText) {
  // A second click during a request is ignored, so there is at most one request in progress per
  // model.
  if (disposed_ || sending_) return Future<void>::ready();
  std::string address(runtime::trimUnicode(addressFieldText));
  if (!looksLikeEmailAddress(address)) {
    addressRefused_ = true;
    notify();
    return Future<void>::ready();
  }
  addressRefused_ = false;
  sentTo_ = address;
  // Set before notify() so the redraw already shows the busy state, and before the request starts
  // so that onFlowState holds back a pending state until sendFrom has finished.
  sending_ = true;
  notify();
  return sendFrom(shared_from_this(), std::move(address));
}

// Both parameters are taken by value because the coroutine outlives the call; self keeps the model
// alive across the await.
Future<void> EmailTrialSheetModel::sendFrom(std::shared_ptr<EmailTrialSheetModel> self,
                                            std::string address) {
  std::exception_ptr failure;
  try {
    Future<void> requesting = base::async::callAsFuture(self->flow_.request, std::move(address));
    co_await requesting;
  } catch (...) {
    // Kept for later, so the sending flag is cleared and the sheet redrawn before the caller sees
    // the error.
    failure = std::current_exception();
  }
  // Leaves before flow_.state(), which reads a container that may outlast the sheet but not this
  // coroutine. A failure is dropped with it.
  if (self->disposed_) co_return;
  self->sending_ = false;
  // The flow's state decides, not the absence of an exception: a request that ends normally but
  // publishes a failure starts no countdown and shows the address stage, even after a resend.
  self->linkSent_ = self->flow_.state().status == EmailTrialStatus::pending;
  if (self->linkSent_) self->startResendCooldown();
  self->notify();
  if (failure) std::rethrow_exception(failure);
}

Future<void> EmailTrialSheetModel::submitCode(const std::string& codeFieldText) {
  std::string code(runtime::trimUnicode(codeFieldText));
  // An empty or blank code is ignored without an error message, and so is a second submission
  // while one is running.
  if (disposed_ || submitting_ || code.empty()) return Future<void>::ready();
  submitting_ = true;
  notify();
  return submitFrom(shared_from_this(), std::move(code));
}

Future<void> EmailTrialSheetModel::submitFrom(std::shared_ptr<EmailTrialSheetModel> self,
                                              std::string code) {
  std::exception_ptr failure;
  try {
    Future<void> redeeming = base::async::callAsFuture(self->flow_.submitToken, std::move(code));
    co_await redeeming;
  } catch (...) {
    failure = std::current_exception();
  }
  // Success is not handled here; it arrives through onFlowState, which asks for the sheet to be
  // closed.
  if (self->disposed_) co_return;
  self->submitting_ = false;
  self->notify();
  if (failure) std::rethrow_exception(failure);
}

void EmailTrialSheetModel::changeEmail() {
  if (disposed_) return;
  // The countdown belongs to the old address, so it stops and is zeroed here; the code field is
  // emptied because its code came from that request.
  cooldownTimer_.cancel();
  linkSent_ = false;
  resendCooldown_ = 0;
  addressRefused_ = false;
  if (events_.clearCode) events_.clearCode();
  notify();
}

void EmailTrialSheetModel::startResendCooldown() {
  // Without this a resend would leave two timers counting, and the seconds would pass twice as
  // fast.
  cooldownTimer_.cancel();
  resendCooldown_ = kResendCooldownSeconds;
  // The model owns the timer, so a shared pointer in its callback would form a cycle and keep both
  // alive.
  std::weak_ptr<EmailTrialSheetModel> weak = weak_from_this();
  cooldownTimer_ = base::async::Timer::periodic(std::chrono::seconds(1), [weak] {
    auto self = weak.lock();
    if (!self || self->disposed_) return;
    self->resendCooldown_ -= 1;
    // The tick from 1 to 0 stops the timer but still notifies, which is what brings the resend
    // button back.
    if (self->resendCooldown_ <= 0) self->cooldownTimer_.cancel();
    self->notify();
  });
}

void EmailTrialSheetModel::onFlowState(const session::EmailTrialState& state) {
  if (disposed_) return;
  switch (state.status) {
    case EmailTrialStatus::success:
      if (events_.close) events_.close();
      // Returns without notify(), since a sheet being closed needs no redraw.
      return;
    case EmailTrialStatus::pending:
      // During a send the stage waits for sendFrom, which sets it together with the countdown.
      if (!sending_) linkSent_ = true;
      break;
    case EmailTrialStatus::failure:
      // Other failures stay in the code stage, so another code can be pasted.
      if (state.failure == EmailTrialFailure::expired) linkSent_ = false;
      break;
    case EmailTrialStatus::idle:
      break;
  }
  notify();
}

void EmailTrialSheetModel::dispose() {
  // From here on notify() is silent and the public actions return at once; calling it again
  // changes nothing.
  disposed_ = true;
  cooldownTimer_.cancel();
}

}  // namespace clientcore::onboarding
