#pragma once

// The root view start-up attaches: the routed application with its themes, string table and key
// bindings over the root application state.

#include <gtkmm/box.h>

#include <memory>

#include "base/state/provider_container.h"
#include "client/app/router/router_view.h"
#include "client/app/theme_transition.h"
#include "client/app/vantorell_app_state.h"
#include "engine/binary_messenger.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::app {

// Dark or light, as the desktop prefers: a portal's "color-scheme" (1 dark, 2 light, 0 none)
// when one answered, else GTK's prefer-dark setting or a theme name ending "-dark".
bool desktopPrefersDark(std::optional<uint32_t> portalColorScheme, bool gtkPreferDark,
                        const std::string& gtkThemeName);

class VantorellApp : public Gtk::Box {
 public:
  // The state's failure to start (a conflicting release smoke selection) reaches the framework
  // error hook and leaves the view empty.
  VantorellApp(std::shared_ptr<base::state::ProviderContainer> container,
               engine::BinaryMessenger* messenger, bool russian);
  ~VantorellApp() override;

  std::shared_ptr<VantorellAppState> state() const { return state_; }
  RouterView* routerView() { return routerView_.get(); }
  bool dark() const { return dark_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previous) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void applyTheme(bool dark);
  void queryPortalColorScheme();
  bool onWindowKey(GdkEventKey* event);

  std::shared_ptr<base::state::ProviderContainer> container_;
  engine::BinaryMessenger* messenger_;
  bool russian_;
  std::shared_ptr<VantorellAppState> state_;
  brisel::BriselTheme theme_ = brisel::BriselTheme::dark();
  ThemeTransition style_{*this};
  std::unique_ptr<RouterView> routerView_;
  bool dark_ = true;
  bool firstFrameSeen_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  sigc::connection windowKey_;
};

}  // namespace clientcore::app
