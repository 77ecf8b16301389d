#pragma once

// The page behind "/onboarding": the data-use disclosure until it is accepted, then the sign-in
// page until the person is signed in, then away to "/home". It reads the first-run state and the
// session and redraws whenever either changes.

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "client/src/features/onboarding/application/client_onboarding_state.h"
#include "client/src/features/onboarding/presentation/onboarding_view_model.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::onboarding {

struct OnboardingRoutePageInputs {
  // The system-browser sign-in (browserSignInCallbackProvider's function).
  std::function<base::async::Future<void>()> browserSignIn;
  // Goes to a location of the router.
  std::function<void(const std::string&)> go;
  bool russian = false;
  // The support bot's handle named in device-limit texts.
  std::string supportHandle;
};

class OnboardingRoutePage : public Gtk::Box {
 public:
  OnboardingRoutePage(const brisel::BriselTheme& theme, base::state::ProviderContainer& container,
                      OnboardingRoutePageInputs inputs,
                      brisel::BriselAccessibilityPreferences prefs = {});
  ~OnboardingRoutePage() override;

  // What the page shows: "loading", "failed", or the step's name.
  const std::string& shown() const { return shown_; }
  bool advanced() const { return advanced_; }

  // Runs a sign-in; on success marks the access education seen and completes the page.
  base::async::Future<void> _signInAndAdvance(std::function<base::async::Future<void>()> action);
  // Runs the activation; on success marks the access education seen and completes the page.
  base::async::Future<ActivationSubmissionResult> _activationAndAdvanceCallback(
      ActivationSubmissionRequest request);

  // Opens the account's device page in the browser; fails with a StateError
  // "device_management_url_unavailable" or "device_management_launch_failed".
  base::async::Future<void> _openDeviceManagement();

  Gtk::Entry& codeField() { return codeField_; }

 private:
  void scheduleRender();
  void render();
  void showLoading();
  void showFailed();
  void showDisclosure();
  void showAccess(const std::exception_ptr& signInError);
  void showComplete();
  void replaceBody(std::unique_ptr<Gtk::Widget> body);
  void handleBrowserSignIn();
  void addActivationCard(Gtk::Box& into);
  void addDeviceLimitList(Gtk::Box& into, const ActivationDeviceLimitState& state);
  void handleCodeEdited();
  void handleManageDevices();
  void addBrowserDeviceLimitCard(Gtk::Box& into, const ActivationDeviceLimitState& state);
  void showMessage(const std::string& text);

  const brisel::BriselTheme& theme_;
  base::state::ProviderContainer& container_;
  OnboardingRoutePageInputs inputs_;
  brisel::BriselAccessibilityPreferences prefs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool advanced_ = false;
  bool browserBusy_ = false;
  bool leaving_ = false;
  bool renderPending_ = false;
  std::string shown_;
  std::optional<std::string> message_;
  bool showCodeEntry_ = false;
  bool openingDevices_ = false;
  std::optional<ActivationDeviceLimitState> browserDeviceLimit_;
  bool filtering_ = false;
  std::shared_ptr<OnboardingViewModel> viewModel_;
  uint64_t viewModelListener_ = 0;
  // Kept across redraws so typing is never interrupted.
  Gtk::Entry codeField_;
  std::unique_ptr<Gtk::Widget> body_;
  base::state::ProviderSubscription firstRun_;
  base::state::ProviderSubscription session_;
};

}  // namespace clientcore::onboarding
