#pragma once

// The sign-in buttons of the onboarding screen without a display: the browser sign-in, the
// developer sign-in of development builds and its one automatic run, with the busy flags that
// keep one sign-in at a time. The screen draws what this holds and shows the failures it reports.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/async/timer.h"
#include "client/src/features/onboarding/presentation/activation_submission.h"

namespace clientcore::onboarding {

using SignInAction = std::function<base::async::Future<void>()>;

struct OnboardingSignInActions {
  SignInAction browserSignIn;
  SignInAction devSignIn;       // empty: none (every production build)
  SignInAction shortcutSignIn;  // empty: none (every production build)
  // The router wants the developer sign-in to run by itself once.
  bool autoDevSignIn = false;
};

class OnboardingSignInControls : public std::enable_shared_from_this<OnboardingSignInControls> {
 public:
  static constexpr std::chrono::milliseconds kAutoDevSignInDelay{500};

  struct Events {
    std::function<void()> changed;
    // A browser sign-in failed other than for the device limit: the screen shows its message.
    std::function<void(std::exception_ptr)> browserSignInFailed;
    // A developer sign-in failed: the screen shows the generic message.
    std::function<void()> devSignInFailed;
  };

  OnboardingSignInControls(OnboardingSignInActions actions, Events events);

  const OnboardingSignInActions& actions() const { return actions_; }
  bool browserBusy() const { return browserBusy_; }
  bool devBusy() const { return devBusy_; }
  bool devFailed() const { return devFailed_; }
  bool autoScheduled() const { return autoScheduled_; }
  bool autoTimerPending() const { return autoTimer_.isActive(); }
  const std::optional<ActivationDeviceLimitState>& browserDeviceLimit() const {
    return browserDeviceLimit_;
  }

  // The screen shows a developer button only with a developer action.
  bool hasDevSignIn() const { return static_cast<bool>(actions_.devSignIn); }
  std::string devButtonLabel(bool russian, const std::string& label) const;

  void handleBrowserSignIn();
  void handleQuickDevSignIn(bool isAuto = false);
  // At start and on every update of the inputs; arms the timer at most once per screen.
  void scheduleAutoQuickDevSignIn();
  // New inputs from the page; then the automatic sign-in is considered again.
  void update(OnboardingSignInActions actions);
  // The screen is gone: the timer stops and no later outcome changes anything.
  void dispose();
  bool disposed() const { return disposed_; }

 private:
  void notify();

  OnboardingSignInActions actions_;
  Events events_;
  bool disposed_ = false;
  bool browserBusy_ = false;
  bool devBusy_ = false;
  bool devFailed_ = false;
  bool autoScheduled_ = false;
  base::async::Timer autoTimer_;
  std::optional<ActivationDeviceLimitState> browserDeviceLimit_;
};

}  // namespace clientcore::onboarding
