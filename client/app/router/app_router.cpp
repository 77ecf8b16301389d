/*
 * Turns requested locations into stacks of pages and tells listeners when the result changes. A
 * request to go or push is first resolved through redirects and the route table, then applied to a
 * copy of the state, which apply installs only if it differs. Pages live in the top stack outside
 * the shell, in one stack per shell branch, or in overlays that cover both. Popping takes its
 * location from the page it uncovers and runs no redirect.
 */
#include "client/app/router/app_router.h"

#include "client/app/router/route_gate.h"

namespace clientcore::app {

namespace {

// A branch of -1 puts the page outside the shell; 0 and up index RouterState's branches.
struct RouteRow {
  std::string_view path;
  std::string_view name;
  int branch;
  std::string_view parent;  // the name of the page under it on its navigator
};

constexpr std::array<RouteRow, 7> kRoutes{{
    {"/", "session-gate", -1, ""},
    {"/onboarding", "onboarding", -1, ""},
    {"/auth-loading", "auth-loading", -1, ""},
    {"/home", "home", 0, ""},
    {"/account", "account", 1, ""},
    {"/settings", "settings", 2, ""},
    {"/settings/diagnostics", "settings-diagnostics", 2, "settings"},
}};

// The tail keeps its delimiter, so "/home?x=1" gives "/home" and sets rest to "?x=1". Without a
// delimiter rest is emptied, which clears any earlier value.
std::string splitQuery(const std::string& location, std::string& rest) {
  auto cut = location.find_first_of("?#");
  rest = cut == std::string::npos ? "" : location.substr(cut);
  return location.substr(0, cut == std::string::npos ? location.size() : cut);
}

}  // namespace

// The chosen stack must not be empty. The navigation methods keep this by filling the stack they
// select and by never popping its last page.
const RoutePage& RouterState::topPage() const {
  if (!overlays.empty()) return overlays.back();
  if (inShell) return branches.at(branchIndex).back();
  return topStack.back();
}

// Matches the whole path exactly, without any query. Names run from bottom to top:
// "/settings/diagnostics" gives branch 2 with "settings", then "settings-diagnostics".
std::optional<RouteMatch> matchRoute(std::string_view path) {
  for (const auto& row : kRoutes) {
    if (row.path != path) continue;
    RouteMatch m{row.branch, {}};
    if (!row.parent.empty()) m.names.emplace_back(row.parent);
    m.names.emplace_back(row.name);
    return m;
  }
  return std::nullopt;
}

std::string routePathOf(std::string_view name) {
  for (const auto& row : kRoutes) {
    if (row.name == name) return std::string(row.path);
  }
  return "/";
}

AppRouter::AppRouter(Redirect redirect, Log log)
    : redirect_(std::move(redirect)), log_(std::move(log)) {
  state_.topStack.push_back(RoutePage{"session-gate", "/", "session-gate"});
}

std::string AppRouter::path() const { return std::string(locationPath(state_.location)); }

// A location is accepted once neither the redirect nor the "/diagnostics" alias has an answer, so
// a redirect that keeps returning the same location runs into the limit. Exactly kMaxRedirects
// hops are followed; one more refuses the navigation. A returned location has a matching route,
// which lets callers dereference matchRoute unchecked.
std::optional<std::string> AppRouter::resolve(const std::string& requested) {
  std::string query;
  // The concatenation reads query by reference after splitQuery has filled it.
  std::string location = canonicalRoutePath(splitQuery(requested, query)) + query;
  for (int hops = 0;; ++hops) {
    std::optional<std::string> next;
    if (redirect_) next = redirect_(location);
    // Replaces the whole location, so a query on "/diagnostics" is dropped, and the new path goes
    // through the redirect again.
    if (!next && locationPath(location) == "/diagnostics") next = "/settings/diagnostics";
    if (!next) break;
    if (hops == kMaxRedirects) {
      if (log_) log_("Router: too many redirects for " + requested + ", navigation refused");
      return std::nullopt;
    }
    location = canonicalRoutePath(splitQuery(*next, query)) + query;
  }
  if (!matchRoute(locationPath(location))) {
    if (log_) log_("Router: no route for " + location + ", navigation refused");
    return std::nullopt;
  }
  return location;
}

std::vector<RoutePage> AppRouter::pagesFor(const RouteMatch& m, const std::string& location) const {
  std::vector<RoutePage> pages;
  for (const auto& name : m.names) {
    // Compares addresses, so name must stay a reference. Only the last page carries the full
    // location with its query; a parent gets its plain path.
    bool last = &name == &m.names.back();
    pages.push_back(RoutePage{name, last ? location : routePathOf(name), name});
  }
  return pages;
}

void AppRouter::go(const std::string& requested) {
  if (disposed_) return;
  auto location = resolve(requested);
  if (!location) return;
  auto m = *matchRoute(locationPath(*location));
  RouterState next = state_;
  next.overlays.clear();
  next.location = *location;
  if (m.branch < 0) {
    next.inShell = false;
    next.topStack = pagesFor(m, *location);
    // Leaving the shell forgets every branch's pages, whereas a move between branches keeps the
    // stacks of the others.
    for (auto& b : next.branches) b.clear();
  } else {
    next.inShell = true;
    next.topStack.clear();
    next.branchIndex = m.branch;
    next.branches.at(m.branch) = pagesFor(m, *location);
  }
  apply(std::move(next));
}

void AppRouter::push(const std::string& requested) {
  if (disposed_) return;
  auto location = resolve(requested);
  if (!location) return;
  auto m = *matchRoute(locationPath(*location));
  RouterState next = state_;
  next.location = *location;
  // Only the top page is pushed; its parent is not added beneath it.
  RoutePage page = pagesFor(m, *location).back();
  // The same page pushed twice stays one page; a key names one page on a navigator.
  auto stackOf = [&]() -> std::vector<RoutePage>& {
    // A page joins the current stack only if it belongs there and no overlay is open. From
    // "/home", pushing "/settings" makes an overlay, while from "/settings", pushing
    // "/settings/diagnostics" extends branch 2.
    if (!next.overlays.empty() || (next.inShell && m.branch != next.branchIndex) ||
        (!next.inShell && m.branch >= 0)) {
      return next.overlays;
    }
    return next.inShell ? next.branches.at(next.branchIndex) : next.topStack;
  };
  auto& stack = stackOf();
  // A page already in the stack moves to the top with its new location.
  std::erase_if(stack, [&](const RoutePage& p) { return p.key == page.key; });
  stack.push_back(page);
  apply(std::move(next));
}

bool AppRouter::pop() {
  if (disposed_) return false;
  RouterState next = state_;
  auto& stack = !next.overlays.empty() ? next.overlays
                : next.inShell         ? next.branches.at(next.branchIndex)
                                       : next.topStack;
  bool fromOverlays = &stack == &next.overlays;
  // Overlays may be emptied because a page remains below them; any other stack must keep one.
  if (!fromOverlays && stack.size() < 2) return false;
  stack.pop_back();
  next.location = next.topPage().location;
  apply(std::move(next));
  return true;
}

void AppRouter::refresh() {
  if (disposed_) return;
  std::string current = state_.location;
  auto location = resolve(current);
  // An unchanged or refused location leaves pushed pages alone, while a changed one goes through
  // go and clears the overlays.
  if (location && *location != current) go(*location);
}

void AppRouter::apply(RouterState next) {
  if (next == state_) return;
  state_ = std::move(next);
  // Listeners may add or remove others while being called: the copy keeps the iteration valid, the
  // count check skips those already removed, and new ones wait for the next change. A dispose
  // during a call ends the loop.
  auto snapshot = listeners_;
  for (auto& [id, l] : snapshot) {
    if (disposed_) return;
    if (listeners_.count(id) != 0) l();
  }
}

uint64_t AppRouter::addListener(std::function<void()> listener) {
  uint64_t id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void AppRouter::removeListener(uint64_t id) { listeners_.erase(id); }

void AppRouter::dispose() {
  disposed_ = true;
  listeners_.clear();
}

}  // namespace clientcore::app
