#pragma once

// The page the router shows for "/settings/diagnostics": the Diagnostics screen over the
// application's diagnostics view model, drawn again for each state it publishes and each update
// verdict, with the system status refreshed whenever the app returns to the foreground.

#include <gtkmm/box.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/state/provider_container.h"
#include "client/src/features/diagnostics/presentation/diagnostics_screen.h"
#include "client/src/features/settings/application/network_trust.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::diagnostics {

struct DiagnosticsRoutePageInputs {
  // The page's frame with its tab actions.
  shell::DesktopShellScaffoldInputs frame;
  bool russian = false;
  std::string supportUrl;
  std::string statusUrl;
};

class DiagnosticsRoutePage : public Gtk::Box {
 public:
  DiagnosticsRoutePage(const brisel::BriselTheme& theme, base::state::ProviderContainer& container,
                       DiagnosticsRoutePageInputs inputs,
                       brisel::BriselAccessibilityPreferences prefs = {});
  ~DiagnosticsRoutePage() override;
  DiagnosticsScreen& screen() { return *screen_; }

 private:
  class Actions;
  void show();

  base::state::ProviderContainer& container_;
  std::shared_ptr<Actions> actions_;
  std::unique_ptr<DiagnosticsScreen> screen_;
  std::vector<base::state::ProviderSubscription> subscriptions_;
  std::shared_ptr<settings::AppLifecycleEvents> lifecycle_;
  int lifecycleListener_ = -1;
};

}  // namespace clientcore::diagnostics
