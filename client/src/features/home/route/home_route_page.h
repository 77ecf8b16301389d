#pragma once

// The page the router shows for "/home": the route's controller over the application's state and
// the home page it builds, inside an overlay that hosts the home's snack bars and modal parts.
// The My servers page is pushed over the home inside the same overlay.

#include <gtkmm/overlay.h>
#include <gtkmm/stack.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/state/provider_container.h"
#include "client/src/features/home/location/location_picker_sheet_presenter.h"
#include "client/src/features/home/presentation/desktop_update_notice_presenter.h"
#include "client/src/features/home/presentation/home_page.h"
#include "client/src/features/home/route/home_route_controller.h"
#include "client/src/features/plans/presentation/plan_sheets.h"
#include "client/src/features/shell/modal_presenter.h"
#include "client/src/features/shell/snack_bar_presenter.h"
#include "engine/binary_messenger.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::private_servers {
class PrivateServersPage;
}

namespace clientcore::home {

struct HomeRoutePageInputs {
  HomeRouteCallbacks callbacks;
  // The router's navigation.
  std::function<void(const std::string&)> go;
  bool russian = false;
  // Another desktop location list for the route's arguments (tests); empty: the managed list.
  std::function<std::unique_ptr<Gtk::Widget>(HomeDesktopLocationListArgs)> desktopLocationList;
  // The app's side of the engine's message link: the My servers page picks files over it. Null
  // (routes built without the app): that page is not opened.
  engine::BinaryMessenger* messenger = nullptr;
  // Other tunnel commands for the My servers page (tests); none: the connection coordinator's.
  std::optional<HomePrivateServerCommands> privateServerCommands;
};

class HomeRoutePage : public Gtk::Overlay {
 public:
  // Over the application's container.
  HomeRoutePage(const brisel::BriselTheme& theme, base::state::ProviderContainer& container,
                HomeRoutePageInputs inputs, brisel::BriselAccessibilityPreferences prefs = {});
  // Over given sources (tests).
  HomeRoutePage(const brisel::BriselTheme& theme, std::shared_ptr<HomeRouteSources> sources,
                HomeRoutePageInputs inputs, brisel::BriselAccessibilityPreferences prefs = {});
  // Over given sources, with the container the pages pushed over the home read (tests).
  HomeRoutePage(const brisel::BriselTheme& theme, std::shared_ptr<HomeRouteSources> sources,
                base::state::ProviderContainer& container, HomeRoutePageInputs inputs,
                brisel::BriselAccessibilityPreferences prefs = {});
  ~HomeRoutePage() override;

  HomeRouteController& controller() { return *controller_; }
  HomePage& page() { return *page_; }
  shell::SnackBarPresenter& snackBars() { return snackBars_; }
  shell::ModalPresenter& modals() { return modals_; }
  // What the plan sheets are drawn with.
  plans::PlanSheetLook planLook() const;
  DesktopUpdateNoticePresenter& updateNotice() { return *updateNotice_; }
  // The My servers page while it is pushed over the home; null otherwise.
  private_servers::PrivateServersPage* privateServersPage();

  // The route's window came back to the foreground, or went away.
  void didChangeAppLifecycleState(settings::AppLifecycleState state) {
    controller_->didChangeAppLifecycleState(state);
  }

 private:
  class Screen;
  class Confirmation;
  struct PushedPrivateServers;
  HomeRoutePage(const brisel::BriselTheme& theme, std::shared_ptr<HomeRouteSources> sources,
                base::state::ProviderContainer* container, HomeRoutePageInputs inputs,
                brisel::BriselAccessibilityPreferences prefs);
  void start();
  base::async::Future<void> pushPrivateServersPage();
  // Back on the home. retireLater: the page's own back button is still on the stack.
  void popPrivateServersPage(bool retireLater);
  base::async::Future<bool> showConfirmation(const HomeUpdateConfirmation& dialog);
  void finishConfirmation(bool confirmed);

  const brisel::BriselTheme& theme_;
  base::state::ProviderContainer* container_ = nullptr;
  HomeRoutePageInputs inputs_;
  brisel::BriselAccessibilityPreferences prefs_;
  std::shared_ptr<HomeRouteSources> sources_;
  std::shared_ptr<HomeRouteController> controller_;
  std::shared_ptr<Screen> screen_;
  // The home, and the page pushed over it.
  Gtk::Stack stack_;
  std::unique_ptr<HomePage> page_;
  shell::SnackBarPresenter snackBars_;
  shell::ModalPresenter modals_;
  std::shared_ptr<const l10n::AppLocalizations> l10n_;
  std::unique_ptr<LocationPickerSheetPresenter> locationSheet_;
  std::unique_ptr<DesktopUpdateNoticePresenter> updateNotice_;
  std::unique_ptr<Confirmation> confirmation_;
  std::shared_ptr<shell::ModalPresenter::Presentation> confirmationShown_;
  std::optional<base::async::Completer<bool>> confirmationAnswer_;
  sigc::connection firstFrame_;
  std::unique_ptr<PushedPrivateServers> privateServers_;
  // A popped page waits here for the next turn, or for this page to go.
  std::unique_ptr<private_servers::PrivateServersPage> retiredPrivateServers_;
  sigc::connection retire_;
};

}  // namespace clientcore::home
