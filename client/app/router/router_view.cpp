/*
 * Mirrors the router's state into nested GTK stacks. Each change the router reports calls sync(),
 * which drops pages whose keys have left the state, builds the new ones and then picks the visible
 * child at each level. Pages are cached by key, so a widget keeps its own state as long as its key
 * stays on the same navigator. Dropped pages leave their stack at once but are destroyed later,
 * from an idle callback.
 */
#include "client/app/router/router_view.h"

#include <glibmm/main.h>
#include <gtkmm/eventbox.h>

#include "client/src/features/shell/desktop_shell_scaffold.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"

namespace clientcore::app {

RouterView::RouterView(RouteContext context, RoutePageBuilders builders)
    : context_(std::move(context)), builders_(std::move(builders)) {
  // Only the page on screen sizes the window: a hidden tab keeps the layout of the width it
  // last had, which may be wider than the window may now become.
  for (Gtk::Stack* stack : {static_cast<Gtk::Stack*>(this), &shell_}) {
    stack->set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    stack->set_homogeneous(false);
  }
  // The shell's page shows the current branch's navigator and nothing else.
  for (int i = 0; i < kShellBranchCount; ++i) {
    branches_[i].set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    branches_[i].set_homogeneous(false);
    shell_.add(branches_[i], "branch-" + std::to_string(i));
  }
  add(shell_, "shell");
  // A stack switches by name only to a child that is itself visible, so the shell is shown before
  // sync() selects it.
  shell_.show();
  listener_ = context_.router->addListener([this] { sync(); });
  // Draws the state the router already holds; the listener covers later changes.
  sync();
}

RouterView::~RouterView() {
  // The idle callback captures this and must not run once the view is gone.
  retire_.disconnect();
  if (!context_.router->disposed()) context_.router->removeListener(listener_);
}

Gtk::Widget& RouterView::ensurePage(Gtk::Stack& owner, std::map<std::string, Slot>& slots,
                                    const RoutePage& page) {
  auto it = slots.find(page.key);
  if (it != slots.end()) return *it->second.container;
  Slot slot;
  auto builder = builders_.find(page.name);
  // A name without a builder gets an empty box, so its key still has a child to select.
  slot.page = builder != builders_.end() ? builder->second(context_, page)
                                         : std::make_unique<Gtk::EventBox>();
  auto container = std::make_unique<Gtk::EventBox>();
  brisel::setWidgetKey(*container, page.name);
  container->add(*slot.page);
  container->show_all();
  owner.add(*container, page.key);
  slot.container = std::move(container);
  return *slots.emplace(page.key, std::move(slot)).first->second.container;
}

void RouterView::prune(Gtk::Stack& owner, std::map<std::string, Slot>& slots,
                       const std::vector<RoutePage>& keep) {
  for (auto it = slots.begin(); it != slots.end();) {
    bool kept = std::any_of(keep.begin(), keep.end(),
                            [&](const RoutePage& p) { return p.key == it->first; });
    if (kept) {
      ++it;
      continue;
    }
    owner.remove(*it->second.container);
    // A page may be in the middle of its own callback (a tab tap that navigated away): it is
    // destroyed once the loop is idle.
    retired_.push_back(std::move(it->second));
    it = slots.erase(it);
  }
  // One idle callback frees all the pages retired before it runs; returning false ends it, so a
  // later prune connects a new one.
  if (!retired_.empty() && !retire_.connected()) {
    retire_ = Glib::signal_idle().connect([this] {
      retired_.clear();
      return false;
    });
  }
}

void RouterView::sync() {
  const RouterState& s = context_.router->state();
  std::vector<RoutePage> top = s.topStack;
  // The prefix keeps an overlay's key from matching a page's key in the same map.
  for (const auto& o : s.overlays) top.push_back(RoutePage{o.name, o.location, "over:" + o.key});
  for (int i = 0; i < kShellBranchCount; ++i) {
    prune(branches_[i], branchSlots_[i], s.branches[i]);
    for (const auto& p : s.branches[i]) ensurePage(branches_[i], branchSlots_[i], p);
    if (!s.branches[i].empty()) {
      branches_[i].set_visible_child(s.branches[i].back().key);
    }
  }
  prune(*this, top_, top);
  for (const auto& p : top) ensurePage(*this, top_, p);
  if (s.inShell) shell_.set_visible_child("branch-" + std::to_string(s.branchIndex));
  // With branch 1 current and one overlay, the shell is set to "branch-1" but the overlay is
  // shown; once the overlay goes, the shell appears on that branch.
  if (!top.empty() && (!s.overlays.empty() || !s.inShell)) {
    set_visible_child(top.back().key);
  } else {
    set_visible_child("shell");
  }
}

Gtk::Widget* RouterView::pageContainer(const std::string& key) {
  if (auto it = top_.find(key); it != top_.end()) return it->second.container.get();
  for (auto& slots : branchSlots_) {
    if (auto it = slots.find(key); it != slots.end()) return it->second.container.get();
  }
  return nullptr;
}

// Returns the page's container, not the page itself; null when the current branch is empty.
Gtk::Widget* RouterView::visiblePage() {
  Gtk::Widget* child = get_visible_child();
  if (child != &shell_) return child;
  auto* branch = dynamic_cast<Gtk::Stack*>(shell_.get_visible_child());
  return branch != nullptr ? branch->get_visible_child() : nullptr;
}

}  // namespace clientcore::app
