/*
 * Runs the browser and developer sign-ins one at a time and tells the screen when to redraw. A
 * handler checks the shared busy flags, raises its own, notifies and starts the action; the
 * completion callback stores the outcome, lowers the flag and notifies before it reports a
 * failure. The automatic start goes through a timer into the same developer handler. The object
 * must be owned by a shared_ptr, because the callbacks hold it weakly.
 */
#include "client/src/features/onboarding/presentation/onboarding_sign_in_controls.h"

#include <utility>

#include "base/async/call_as_future.h"

namespace clientcore::onboarding {

using base::async::Future;

OnboardingSignInControls::OnboardingSignInControls(OnboardingSignInActions actions, Events events)
    : actions_(std::move(actions)), events_(std::move(events)) {}

// The first match wins: running, failed, automatic, then the caller's label. A failed automatic
// run therefore reads as failed although the automatic flag is still set.
std::string OnboardingSignInControls::devButtonLabel(bool russian, const std::string& label) const {
  if (devBusy_) return russian ? "Выполняем вход…" : "Signing in…";
  if (devFailed_) return russian ? "Ошибка dev-входа" : "Developer sign-in failed";
  if (actions_.autoDevSignIn) return russian ? "Авто dev-вход" : "Automatic developer sign-in";
  return label;
}

void OnboardingSignInControls::notify() {
  if (!disposed_ && events_.changed) events_.changed();
}

void OnboardingSignInControls::handleBrowserSignIn() {
  if (disposed_ || browserBusy_ || devBusy_ || !actions_.browserSignIn) return;
  autoTimer_.cancel();
  browserBusy_ = true;
  notify();
  Future<void> signingIn = base::async::callAsFuture(actions_.browserSignIn);
  std::weak_ptr<OnboardingSignInControls> weak = weak_from_this();
  signingIn.onComplete([weak, signingIn] {
    auto self = weak.lock();
    if (!self || self->disposed_) return;
    if (!signingIn.hasError()) {
      self->browserDeviceLimit_.reset();
      self->browserBusy_ = false;
      self->notify();
      return;
    }
    // A full device list shows its card instead of a message.
    auto mapped = mapActivationError(signingIn.error());
    self->browserBusy_ = false;
    // A device limit without its details has no card to fill, so it takes the message path below.
    if (mapped.status == ActivationSubmissionStatus::deviceLimitExceeded &&
        mapped.deviceLimitState) {
      self->browserDeviceLimit_ = mapped.deviceLimitState;
      self->notify();
      return;
    }
    self->notify();
    if (self->events_.browserSignInFailed) self->events_.browserSignInFailed(signingIn.error());
  });
}

void OnboardingSignInControls::handleQuickDevSignIn(bool isAuto) {
  // The automatic run prefers the shortcut and falls back to the developer action; a press uses
  // the developer action alone.
  const SignInAction& action =
      isAuto ? (actions_.shortcutSignIn ? actions_.shortcutSignIn : actions_.devSignIn)
             : actions_.devSignIn;
  if (disposed_ || devBusy_ || browserBusy_ || !action) return;
  devBusy_ = true;
  devFailed_ = false;
  notify();
  Future<void> signingIn = base::async::callAsFuture(action);
  std::weak_ptr<OnboardingSignInControls> weak = weak_from_this();
  signingIn.onComplete([weak, signingIn] {
    auto self = weak.lock();
    if (!self || self->disposed_) return;
    bool failed = signingIn.hasError();
    if (failed) self->devFailed_ = true;
    self->devBusy_ = false;
    self->notify();
    if (failed && self->events_.devSignInFailed) self->events_.devSignInFailed();
  });
}

void OnboardingSignInControls::scheduleAutoQuickDevSignIn() {
  if (disposed_ || autoScheduled_ || !actions_.autoDevSignIn) return;
  if (!actions_.devSignIn && !actions_.shortcutSignIn) return;
  // Stays set from here on, so a cancelled timer is not armed again. The early returns above leave
  // it false, so a later update can still arm.
  autoScheduled_ = true;
  autoTimer_.cancel();
  std::weak_ptr<OnboardingSignInControls> weak = weak_from_this();
  autoTimer_ = base::async::Timer::once(kAutoDevSignInDelay, [weak] {
    if (auto self = weak.lock()) self->handleQuickDevSignIn(true);
  });
}

void OnboardingSignInControls::update(OnboardingSignInActions actions) {
  actions_ = std::move(actions);
  scheduleAutoQuickDevSignIn();
}

void OnboardingSignInControls::dispose() {
  // A running sign-in is not stopped; its callback sees this flag and returns early.
  disposed_ = true;
  autoTimer_.cancel();
}

}  // namespace clientcore::onboarding
