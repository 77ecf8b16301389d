#pragma once

// The page the router shows for "/account": the route state over the application's providers and
// the account page it builds, inside an overlay that hosts the page's own snack bars and modal
// parts (the news, devices and "Router & TV" sheets, the plan sheets and the deletion dialog).
// The router builds it once for the route's life and hands it each new set of inputs, so the
// view model, its countdown and a running sign-out or refresh outlive the router's rebuilds.

#include <gtkmm/overlay.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/state/provider_container.h"
#include "client/src/features/account/presentation/account_page.h"
#include "client/src/features/account/presentation/account_route_controller.h"
#include "client/src/features/shell/modal_presenter.h"
#include "client/src/features/shell/snack_bar_presenter.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::account {

struct AccountRoutePageOptions {
  // The tab's frame with its tab actions.
  shell::DesktopShellScaffoldInputs frame;
  // The router's navigation.
  std::function<void(const std::string&)> go;
  bool russian = false;
  // Other sources (tests); none: the application's container.
  std::shared_ptr<AccountRouteSources> sources;
};

class AccountRoutePage : public Gtk::Overlay {
 public:
  AccountRoutePage(const brisel::BriselTheme& theme, base::state::ProviderContainer& container,
                   AccountRoutePageInputs inputs, AccountRoutePageOptions options,
                   brisel::BriselAccessibilityPreferences prefs = {});
  ~AccountRoutePage() override;

  // The router's next inputs: the same view model takes what changed.
  void update(AccountRoutePageInputs inputs);

  AccountRouteController& controller() { return *controller_; }
  AccountPage& page() { return *page_; }
  shell::SnackBarPresenter& snackBars() { return snackBars_; }
  shell::ModalPresenter& modals() { return modals_; }

 private:
  class Host;
  void rebuild();
  void scheduleRebuild();
  AccountPageInputs pageInputs();
  base::async::Future<bool> confirmDeletion();

  const brisel::BriselTheme& theme_;
  base::state::ProviderContainer& container_;
  AccountRoutePageOptions options_;
  brisel::BriselAccessibilityPreferences prefs_;
  std::shared_ptr<const l10n::AppLocalizations> l10n_;
  shell::SnackBarPresenter snackBars_;
  shell::ModalPresenter modals_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<AccountRouteController> controller_;
  std::unique_ptr<AccountPage> page_;
  std::vector<base::state::ProviderSubscription> subscriptions_;
  // The dialog shown now.
  std::unique_ptr<Gtk::Widget> dialog_;
  std::shared_ptr<shell::ModalPresenter::Presentation> dialogShown_;
  std::shared_ptr<void> nativeConfigs_;
  sigc::connection rebuild_;
};

}  // namespace clientcore::account
