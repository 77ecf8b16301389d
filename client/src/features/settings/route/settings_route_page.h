#pragma once

// The page the router shows for "/settings": the Settings screen over the application's
// providers, inside an overlay that hosts its own snack bars and modal parts (the protocol,
// routing and site sheets, the confirmation dialog, the About sheet, the location picker).

#include <gtkmm/overlay.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/state/provider_container.h"
#include "client/src/features/home/location/location_picker_sheet_presenter.h"
#include "client/src/features/settings/presentation/settings_screen.h"
#include "client/src/features/settings/route/settings_about_sheet.h"
#include "client/src/features/settings/route/settings_route_controller.h"
#include "client/src/features/shell/modal_presenter.h"
#include "client/src/features/shell/snack_bar_presenter.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::settings {

struct SettingsRoutePageInputs {
  // The tab's frame with its tab actions.
  shell::DesktopShellScaffoldInputs frame;
  // The router's replace-style navigation and its push on top.
  std::function<void(const std::string&)> go;
  std::function<void(const std::string&)> push;
  bool russian = false;
  // The devices sheet; none: the devices sheet on the page's own modal host.
  std::shared_ptr<home::HomeDevicesSheetPresenter> devices;
};

class SettingsRoutePage : public Gtk::Overlay {
 public:
  SettingsRoutePage(const brisel::BriselTheme& theme, base::state::ProviderContainer& container,
                    SettingsRoutePageInputs inputs,
                    brisel::BriselAccessibilityPreferences prefs = {});
  ~SettingsRoutePage() override;

  SettingsScreen& screen() { return *screen_; }
  SettingsRouteController& controller() { return *route_; }
  shell::SnackBarPresenter& snackBars() { return snackBars_; }
  shell::ModalPresenter& modals() { return modals_; }
  void showAboutSheet();
  // The About sheet's update action: the sheet closes and the home offers the update.
  void closeAboutAndGoHome();

 private:
  class Host;
  void refreshInputs();
  SettingsScreenInputs readInputs();

  const brisel::BriselTheme& theme_;
  base::state::ProviderContainer& container_;
  SettingsRoutePageInputs inputs_;
  brisel::BriselAccessibilityPreferences prefs_;
  std::shared_ptr<const l10n::AppLocalizations> l10n_;
  shell::SnackBarPresenter snackBars_;
  shell::ModalPresenter modals_;
  std::shared_ptr<SettingsRouteSources> sources_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<SettingsRouteController> route_;
  std::shared_ptr<SettingsScreenController> controller_;
  std::unique_ptr<SettingsScreen> screen_;
  std::unique_ptr<home::LocationPickerSheetPresenter> locationSheet_;
  std::vector<base::state::ProviderSubscription> subscriptions_;
  std::shared_ptr<product_truth::CustomerRecoveryDispatcher> dispatcher_;
  // The sheet or dialog shown now, with what it answers.
  std::unique_ptr<Gtk::Widget> modalContent_;
  std::shared_ptr<shell::ModalPresenter::Presentation> modalShown_;
  std::unique_ptr<SettingsAboutSheet> about_;
  base::state::ProviderSubscription aboutSubscription_;
  std::shared_ptr<shell::ModalPresenter::Presentation> aboutShown_;
  bool refreshQueued_ = false;
  sigc::connection refresh_;
};

}  // namespace clientcore::settings
