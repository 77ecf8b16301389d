#pragma once

// Route bodies for screens that other parts of the client complete: each takes exactly the
// inputs its page will take and draws the frame its tab draws, with an empty body.

#include <gtkmm/box.h>

#include <memory>

#include "client/app/account_route_container.h"
#include "client/app/router/route_pages.h"
#include "client/src/features/account/presentation/account_route_page.h"
#include "client/src/features/shell/desktop_shell_scaffold.h"
#include "packages/ui_kit/src/components/scaffold.h"

namespace clientcore::app {

class OnboardingRoutePage : public Gtk::Box {
 public:
  OnboardingRoutePage(const brisel::BriselTheme& theme, OnboardingRouteInputs inputs);
  const OnboardingRouteInputs& inputs() const { return inputs_; }

 private:
  OnboardingRouteInputs inputs_;
  Gtk::Box body_;
  brisel::BriselScaffold scaffold_;
};

// A tab screen's frame around an empty body.
class PlaceholderTabPage : public Gtk::Box {
 public:
  PlaceholderTabPage(const brisel::BriselTheme& theme, shell::DesktopShellScaffoldInputs frame);
  shell::DesktopShellScaffold& frame() { return *frame_; }

 private:
  Gtk::Box body_;
  std::unique_ptr<shell::DesktopShellScaffold> frame_;
};

class HomeRoutePage : public PlaceholderTabPage {
 public:
  HomeRoutePage(const brisel::BriselTheme& theme, bool russian, HomeRouteInputs inputs,
                shell::DesktopTabActions tabs);
  const HomeRouteInputs& inputs() const { return inputs_; }

 private:
  HomeRouteInputs inputs_;
};

class SettingsRoutePage : public PlaceholderTabPage {
 public:
  SettingsRoutePage(const brisel::BriselTheme& theme, bool russian, SettingsRouteInputs inputs,
                    shell::DesktopTabActions tabs);
  const SettingsRouteInputs& inputs() const { return inputs_; }

 private:
  SettingsRouteInputs inputs_;
};

class DiagnosticsScreen : public PlaceholderTabPage {
 public:
  DiagnosticsScreen(const brisel::BriselTheme& theme, bool russian, DiagnosticsRouteInputs inputs,
                    shell::DesktopTabActions tabs);
  const DiagnosticsRouteInputs& inputs() const { return inputs_; }

 private:
  DiagnosticsRouteInputs inputs_;
};

// The view of the "/account" branch: one account page for the route's life, handed each new set
// of inputs, so its view model, countdown and a running sign-out or refresh last across them.
class AccountRouteContainer : public Gtk::Box {
 public:
  AccountRouteContainer(const brisel::BriselTheme& theme, bool russian,
                        base::state::ProviderContainer& container, std::weak_ptr<AppRouter> router,
                        shell::DesktopTabActions tabs);
  ~AccountRouteContainer() override;
  account::AccountRoutePage* page() { return page_.get(); }

 private:
  void show();

  const brisel::BriselTheme& theme_;
  bool russian_;
  base::state::ProviderContainer& container_;
  std::weak_ptr<AppRouter> router_;
  shell::DesktopTabActions tabs_;
  std::unique_ptr<account::AccountRoutePage> page_;
  std::shared_ptr<AccountRouteContainerState> state_;
};

// The account page's inputs from the router's.
account::AccountRoutePageInputs accountRoutePageInputs(const AccountRouteInputs& inputs);

// The frame rows of the tab screens.
shell::DesktopShellScaffoldInputs homeFrame(bool russian);
shell::DesktopShellScaffoldInputs accountFrame(bool russian);
shell::DesktopShellScaffoldInputs settingsFrame(bool russian);
shell::DesktopShellScaffoldInputs diagnosticsFrame(bool russian);

}  // namespace clientcore::app
