#pragma once

// The page behind "/onboarding": the data-use disclosure until it is accepted, then the sign-in
// page until the person is signed in, then away to "/home". It reads the first-run state and the
// session and redraws whenever either changes.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "client/l10n/app_localizations.h"
#include "client/src/features/onboarding/application/client_onboarding_state.h"
#include "client/src/features/onboarding/presentation/activation_code_field.h"
#include "client/src/features/onboarding/presentation/email_trial_sheet.h"
#include "client/src/features/onboarding/presentation/onboarding_sign_in_controls.h"
#include "client/src/features/onboarding/presentation/onboarding_view_model.h"
#include "client/src/features/onboarding/presentation/tv_remote_code_dialog.h"
#include "client/src/features/session/presentation/tv_pairing_panel.h"
#include "client/src/features/shell/modal_presenter.h"
#include "client/src/features/shell/snack_bar_presenter.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/accessibility/live_region_widget.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::onboarding {

struct OnboardingRoutePageInputs {
  // The system-browser sign-in (browserSignInCallbackProvider's function).
  std::function<base::async::Future<void>()> browserSignIn;
  // Only a development build with developer sign-in values has these two; empty: none.
  std::function<base::async::Future<void>()> devSignIn;
  std::function<base::async::Future<void>()> shortcutSignIn;
  std::string devLoginLabel;
  // Run the shortcut sign-in by itself once (never without the shortcut action).
  bool autoDevSignIn = false;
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
  const OnboardingSignInControls& signInControls() const { return *controls_; }

  // Runs a sign-in; on success marks the access education seen and completes the page.
  base::async::Future<void> _signInAndAdvance(std::function<base::async::Future<void>()> action);
  // Runs the shortcut sign-in and completes the page; on a machine where nothing of the first
  // run is recorded yet it goes to "/home" at once (the route gate still judges that).
  base::async::Future<void> _legacyShortcutSignIn(
      std::function<base::async::Future<void>()> action);
  // Runs the activation; on success marks the access education seen and completes the page.
  base::async::Future<ActivationSubmissionResult> _activationAndAdvanceCallback(
      ActivationSubmissionRequest request);

  // Opens the account's device page in the browser; fails with a StateError
  // "device_management_url_unavailable" or "device_management_launch_failed".
  base::async::Future<void> _openDeviceManagement();

  ActivationCodeField& codeField() { return codeField_; }
  shell::ModalPresenter& modal() { return *modal_; }
  // The free-trial sheet while it is open.
  EmailTrialSheetPresentation* emailTrialSheet() { return emailTrial_.get(); }
  // The TV remote-code dialog while it is open.
  TvRemoteCodeDialog* tvCodeDialog() { return tvDialog_.get(); }
  session::TvPairingPanel* tvPairingPanel() { return tvPanel_.get(); }

  // Opens the free-trial sheet on this page.
  void showEmailTrialSheet();

 private:
  void scheduleRender();
  void render();
  void showLoading();
  void showFailed();
  void showDisclosure();
  void addDisclosureActions(Gtk::Box& actions);
  // Shows the sign-in error line in `content` right after `after`, or takes it away.
  void placeSignInError(Gtk::Box& content, Gtk::Widget& after,
                        const std::optional<std::string>& message);
  void showAccess(const std::exception_ptr& signInError);
  void showComplete();
  void replaceBody(std::unique_ptr<Gtk::Widget> body);
  // Takes the widgets the page keeps across redraws out of a body about to go, except those
  // inside `keepIn` (none: out of every body).
  void detachKept(Gtk::Widget* keepIn);
  void openTvRemoteCodeDialog();
  void closeTvRemoteCodeDialog();
  bool tvMode() const;
  bool freeTrialAllowed() const;
  void addDevSignInButton(Gtk::Box& into);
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
  std::shared_ptr<OnboardingSignInControls> controls_;
  bool leaving_ = false;
  bool renderPending_ = false;
  std::string shown_;
  bool showCodeEntry_ = false;
  bool openingDevices_ = false;
  std::shared_ptr<OnboardingViewModel> viewModel_;
  uint64_t viewModelListener_ = 0;
  std::unique_ptr<l10n::AppLocalizations> l10n_;
  // Kept across redraws so typing is never interrupted.
  ActivationCodeField codeField_;
  // Kept across redraws of the access step so a redraw never restarts the pairing.
  std::unique_ptr<session::TvPairingPanel> tvPanel_;
  // Kept across redraws of the access step: a live region made anew is announced anew.
  std::unique_ptr<brisel::BriselLiveRegion<std::string>> signInErrorRegion_;
  // After the region: it goes first and leaves the region empty.
  std::unique_ptr<Gtk::Label> signInErrorLabel_;
  // The body sits in the overlay, under the sheets and dialogs of the modal host.
  Gtk::Overlay host_;
  Gtk::Box main_;
  std::unique_ptr<Gtk::Widget> body_;
  std::unique_ptr<shell::ModalPresenter> modal_;
  // Brief messages at the bottom of the page.
  std::unique_ptr<shell::SnackBarPresenter> snackBar_;
  std::unique_ptr<EmailTrialSheetPresentation> emailTrial_;
  std::unique_ptr<TvRemoteCodeDialog> tvDialog_;
  std::shared_ptr<shell::ModalPresenter::Presentation> tvDialogPresentation_;
  base::state::ProviderSubscription firstRun_;
  base::state::ProviderSubscription session_;
  base::state::ProviderSubscription tvMode_;
};

}  // namespace clientcore::onboarding
