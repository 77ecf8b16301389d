#pragma once

// What the free-trial sheet holds without a display: the address stage and the code stage, the
// address check, the busy flags of the two requests and the 30-second cooldown of "Send again".
// The flow itself (idle, pending, success, failure) is the e-mail trial controller's state, which
// the sheet passes in as it changes.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/async/timer.h"
#include "client/src/features/session/application/email_trial_controller.h"

namespace clientcore::onboarding {

// The controller's two requests and its current state.
struct EmailTrialSheetFlow {
  std::function<base::async::Future<void>(std::string email)> request;
  std::function<base::async::Future<void>(std::string text)> submitToken;
  std::function<session::EmailTrialState()> state;
};

// The text for a failure the controller reports; none for no failure and for `cancelled`.
std::optional<std::string> emailTrialFailureText(std::optional<session::EmailTrialFailure> failure,
                                                 bool russian);

// "^[^@\s]+@[^@\s]+\.[^@\s]+$" on the trimmed address.
bool looksLikeEmailAddress(const std::string& address);

class EmailTrialSheetModel : public std::enable_shared_from_this<EmailTrialSheetModel> {
 public:
  static constexpr int kResendCooldownSeconds = 30;

  struct Events {
    std::function<void()> changed;
    // The trial was redeemed: the sheet closes.
    std::function<void()> close;
    // "Change address" empties the code field.
    std::function<void()> clearCode;
  };

  EmailTrialSheetModel(EmailTrialSheetFlow flow, Events events);

  bool linkSent() const { return linkSent_; }
  bool codeStage() const;
  bool sending() const { return sending_; }
  bool submitting() const { return submitting_; }
  bool busy() const { return sending_ || submitting_; }
  int resendCooldown() const { return resendCooldown_; }
  const std::optional<std::string>& sentTo() const { return sentTo_; }
  std::optional<std::string> errorText(bool russian) const;
  std::string sentMessage(bool russian) const;
  std::string resendLabel(bool russian) const;
  bool resendEnabled() const { return !busy() && resendCooldown_ <= 0; }

  base::async::Future<void> send(const std::string& addressFieldText);
  base::async::Future<void> submitCode(const std::string& codeFieldText);
  void changeEmail();
  // The controller published a new state.
  void onFlowState(const session::EmailTrialState& state);
  // The sheet is gone: timers stop and late outcomes change nothing.
  void dispose();

 private:
  static base::async::Future<void> sendFrom(std::shared_ptr<EmailTrialSheetModel> self,
                                            std::string address);
  static base::async::Future<void> submitFrom(std::shared_ptr<EmailTrialSheetModel> self,
                                              std::string code);
  void startResendCooldown();
  void notify();

  EmailTrialSheetFlow flow_;
  Events events_;
  bool disposed_ = false;
  std::optional<std::string> sentTo_;
  // The sheet's own error: the address failed the check.
  bool addressRefused_ = false;
  bool linkSent_ = false;
  bool sending_ = false;
  bool submitting_ = false;
  int resendCooldown_ = 0;
  base::async::Timer cooldownTimer_;
};

}  // namespace clientcore::onboarding
