#pragma once

// The client's own path router: the route table, one page stack per shell branch (hidden
// branches keep theirs), replace-style `go`, `push`/`pop` on top, and the redirect run on every
// navigation and on refresh.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clientcore::app {

// One page of a navigator. The key names the page for its whole life on a stack.
struct RoutePage {
  std::string name;      // the route name ("home", "settings-diagnostics")
  std::string location;  // as navigated, with its query
  std::string key;
  friend bool operator==(const RoutePage&, const RoutePage&) = default;
};

inline constexpr int kShellBranchCount = 3;  // home, account, settings
inline constexpr int kMaxRedirects = 5;

// What the router shows: the top-level stack, or the shell with its branch stacks; pages pushed
// over either lie in `overlays`.
struct RouterState {
  bool inShell = false;
  int branchIndex = 0;
  std::vector<RoutePage> topStack;
  std::array<std::vector<RoutePage>, kShellBranchCount> branches;
  std::vector<RoutePage> overlays;
  std::string location = "/";
  // The page shown on top.
  const RoutePage& topPage() const;
  friend bool operator==(const RouterState&, const RouterState&) = default;
};

// A matched path: its pages from the navigator's root up ("/settings/diagnostics" gives the
// settings page under the diagnostics page); branch is -1 for a top-level route.
struct RouteMatch {
  int branch = -1;
  std::vector<std::string> names;
};
std::optional<RouteMatch> matchRoute(std::string_view canonicalPath);
// The path of each route name.
std::string routePathOf(std::string_view name);

class AppRouter {
 public:
  // Given the location being navigated to (canonical path, query kept), the location to go to
  // instead, or none.
  using Redirect = std::function<std::optional<std::string>(const std::string& location)>;
  // Told of refused navigations (redirect loops, unmatched locations).
  using Log = std::function<void(const std::string& line)>;

  explicit AppRouter(Redirect redirect, Log log = {});
  AppRouter(const AppRouter&) = delete;
  AppRouter& operator=(const AppRouter&) = delete;

  // Replaces the current location.
  void go(const std::string& location);
  // Opens a location on top of the current one; pop returns.
  void push(const std::string& location);
  // Removes the top page; false when there is nothing to return to.
  bool pop();
  // Runs the redirect again for the current location.
  void refresh();

  const RouterState& state() const { return state_; }
  const std::string& location() const { return state_.location; }
  std::string path() const;

  uint64_t addListener(std::function<void()> listener);
  void removeListener(uint64_t id);
  // Stops all navigation and notification.
  void dispose();
  bool disposed() const { return disposed_; }

 private:
  std::optional<std::string> resolve(const std::string& location);
  std::vector<RoutePage> pagesFor(const RouteMatch& m, const std::string& location) const;
  void apply(RouterState next);

  Redirect redirect_;
  Log log_;
  RouterState state_;
  std::map<uint64_t, std::function<void()>> listeners_;
  uint64_t nextListener_ = 1;
  bool disposed_ = false;
};

}  // namespace clientcore::app
