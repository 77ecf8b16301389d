#pragma once

// Shows the router's pages: the top-level stack, or the shell whose three branch navigators sit
// in an indexed stack (hidden branches stay alive). Pages appear without any transition.

#include <gtkmm/stack.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/state/provider_container.h"
#include "client/app/router/app_router.h"
#include "client/app/router/route_pages.h"
#include "engine/binary_messenger.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::app {

// What a page builder sees.
struct RouteContext {
  std::shared_ptr<AppRouter> router;
  // The app's container; pages that read providers need it (none in views built without the app).
  base::state::ProviderContainer* container = nullptr;
  std::shared_ptr<RoutePageInputs> inputs;
  const brisel::BriselTheme* theme = nullptr;
  bool russian = false;
  // The app's side of the engine's message link, for pages that reach a plug-in (the home's
  // My servers page picks files over it); null in views built without the app.
  engine::BinaryMessenger* messenger = nullptr;
};

// Builds the screen of one route; the widget is owned by the view from then on.
using RoutePageBuilder =
    std::function<std::unique_ptr<Gtk::Widget>(const RouteContext&, const RoutePage&)>;
using RoutePageBuilders = std::map<std::string, RoutePageBuilder>;

// The placeholder screens of every route name.
RoutePageBuilders defaultRoutePageBuilders();

class RouterView : public Gtk::Stack {
 public:
  RouterView(RouteContext context, RoutePageBuilders builders);
  ~RouterView() override;

  // The container of a page on any navigator, named by its route name; null when absent.
  Gtk::Widget* pageContainer(const std::string& key);
  // The page on screen.
  Gtk::Widget* visiblePage();
  Gtk::Stack& shell() { return shell_; }
  Gtk::Stack& branch(int i) { return branches_.at(i); }

 private:
  struct Slot {
    std::unique_ptr<Gtk::Widget> container;
    std::unique_ptr<Gtk::Widget> page;
  };
  void sync();
  Gtk::Widget& ensurePage(Gtk::Stack& owner, std::map<std::string, Slot>& slots,
                          const RoutePage& page);
  void prune(Gtk::Stack& owner, std::map<std::string, Slot>& slots,
             const std::vector<RoutePage>& keep);

  RouteContext context_;
  RoutePageBuilders builders_;
  uint64_t listener_ = 0;
  Gtk::Stack shell_;
  std::array<Gtk::Stack, kShellBranchCount> branches_;
  std::map<std::string, Slot> top_;
  std::array<std::map<std::string, Slot>, kShellBranchCount> branchSlots_;
  std::vector<Slot> retired_;
  sigc::connection retire_;
};

}  // namespace clientcore::app
