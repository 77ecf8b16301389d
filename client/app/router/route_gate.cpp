/*
 * Decides which page a path may lead to. The session's and the first run's states are folded into
 * one gate status, and each status either lets a path stand or names the page to show instead. A
 * second step checks the path against the product contract, resolves aliases and falls back to a
 * start page. In both steps no value means stay. The decisions keep no state of their own, and the
 * paths given to the gate must come without query, since they are compared whole.
 */
#include "client/app/router/route_gate.h"

#include <array>

#include "client/src/features/session/application/session_controller.h"

namespace clientcore::app {

using product_truth::ClientDeepLinkId;
using product_truth::ClientRouteId;

// There is no default case, so a compiler that warns about unhandled enum values points here when
// a status is added.
std::string_view gateStatusName(ClientRouteGateStatus status) {
  switch (status) {
    case ClientRouteGateStatus::sessionRestoring:
      return "sessionRestoring";
    case ClientRouteGateStatus::signedOut:
      return "signedOut";
    case ClientRouteGateStatus::firstRunRestoring:
      return "firstRunRestoring";
    case ClientRouteGateStatus::firstRunRequired:
      return "firstRunRequired";
    case ClientRouteGateStatus::ready:
      return "ready";
  }
  return "unknown";
}

// An authenticated value wins even while a reload is running. Restoring is reported only for a
// load with no earlier value, so a reload after a signed-out state stays signedOut, and so does an
// error without a value.
SessionRouteAuthStatus sessionRouteAuthStatusOf(
    const base::state::AsyncValue<session::SessionState>& state) {
  if (const auto* v = state.valueOrNull();
      v != nullptr && v->status == session::SessionStatus::authenticated) {
    return SessionRouteAuthStatus::signedIn;
  }
  if (state.isLoading() && !state.hasValue()) return SessionRouteAuthStatus::restoring;
  return SessionRouteAuthStatus::signedOut;
}

// The first run counts only for a signed-in session; otherwise the session alone decides.
ClientRouteGateStatus routeGateStatusOf(SessionRouteAuthStatus session,
                                        ClientFirstRunRouteStatus firstRun) {
  switch (session) {
    case SessionRouteAuthStatus::restoring:
      return ClientRouteGateStatus::sessionRestoring;
    case SessionRouteAuthStatus::signedOut:
      return ClientRouteGateStatus::signedOut;
    case SessionRouteAuthStatus::signedIn:
      break;
  }
  switch (firstRun) {
    case ClientFirstRunRouteStatus::complete:
      return ClientRouteGateStatus::ready;
    case ClientFirstRunRouteStatus::required:
      return ClientRouteGateStatus::firstRunRequired;
    case ClientFirstRunRouteStatus::restoring:
      return ClientRouteGateStatus::firstRunRestoring;
  }
  // Reached only by a value outside the enum, which is treated as not known yet.
  return ClientRouteGateStatus::firstRunRestoring;
}

// An unfinished first run still counts as signed in, which makes "/home" and not "/onboarding" the
// fallback of the contract step.
bool gateStatusSignedIn(ClientRouteGateStatus status) {
  return status == ClientRouteGateStatus::ready ||
         status == ClientRouteGateStatus::firstRunRequired ||
         status == ClientRouteGateStatus::firstRunRestoring;
}

const base::state::Provider<SessionRouteAuthStatus> sessionRouteAuthStatusProvider(
    "sessionRouteAuthStatusProvider", [](base::state::Ref& ref) {
      return sessionRouteAuthStatusOf(ref.watch(session::sessionControllerProvider));
    });

std::optional<std::string> clientRouteGateDestination(std::string_view path,
                                                      ClientRouteGateStatus status) {
  switch (status) {
    case ClientRouteGateStatus::sessionRestoring:
    case ClientRouteGateStatus::firstRunRestoring:
      // An open onboarding page may stay while something is restoring, so it does not flicker to
      // the loading page and back.
      if (path == "/onboarding" || path == "/auth-loading") return std::nullopt;
      return "/auth-loading";
    case ClientRouteGateStatus::signedOut:
    case ClientRouteGateStatus::firstRunRequired:
      if (path == "/onboarding") return std::nullopt;
      return "/onboarding";
    case ClientRouteGateStatus::ready:
      // Only the start-up pages are left for "/home"; a path such as "/settings" stands.
      if (path == "/" || path == "/onboarding" || path == "/auth-loading") return "/home";
      return std::nullopt;
  }
  return std::nullopt;
}

// True when a start-up page would go to "/onboarding" although the first run's status is still
// being restored. From "/settings" the same move is not held back.
bool holdsForFirstRun(std::string_view path, std::string_view destination,
                      ClientFirstRunRouteStatus firstRun) {
  return (path == "/" || path == "/auth-loading") && destination == "/onboarding" &&
         firstRun == ClientFirstRunRouteStatus::restoring;
}

std::optional<std::string> sessionRedirect(std::string_view path, bool sessionRestoring,
                                           bool signedIn, bool firstRunRestoring,
                                           bool firstRunRequired) {
  // The flags are ranked: restoring the session comes before signedIn, and the first-run flags are
  // ignored unless signedIn is set. With firstRunRequired but not signedIn, the result is
  // signedOut.
  ClientRouteGateStatus status = ClientRouteGateStatus::signedOut;
  if (sessionRestoring) {
    status = ClientRouteGateStatus::sessionRestoring;
  } else if (signedIn) {
    status = firstRunRestoring  ? ClientRouteGateStatus::firstRunRestoring
             : firstRunRequired ? ClientRouteGateStatus::firstRunRequired
                                : ClientRouteGateStatus::ready;
  }
  return clientRouteGateDestination(path, status);
}

// Finds the target of a path by exact match. An empty link or route in a row means there is
// nothing of that kind for the contract to check.
std::optional<ClientNavigationTarget> _clientNavigationTarget(std::string_view path) {
  struct Row {
    std::string_view path;
    std::string_view target;
    std::optional<ClientDeepLinkId> link;
    std::optional<ClientRouteId> route;
  };
  // Each target needs a row of its own, because the redirect runs again on it: without the
  // "/settings/diagnostics" row, "/diagnostics" would end at the fallback. "/onboarding" needs
  // none, as the contract step returns before the lookup. The array size must be kept equal to the
  // number of rows.
  static const std::array<Row, 13> kTable{{
      {"/home", "/home", std::nullopt, ClientRouteId::home},
      {"/account", "/account", ClientDeepLinkId::accountManagement, ClientRouteId::account},
      {"/settings", "/settings", std::nullopt, ClientRouteId::settings},
      {"/diagnostics", "/settings/diagnostics", ClientDeepLinkId::diagnostics,
       ClientRouteId::diagnostics},
      {"/settings/diagnostics", "/settings/diagnostics", ClientDeepLinkId::diagnostics,
       ClientRouteId::diagnostics},
      {"/purchase", "/purchase", ClientDeepLinkId::purchase, ClientRouteId::purchase},
      {"/renew", "/purchase", ClientDeepLinkId::purchase, ClientRouteId::purchase},
      {"/buy", "/purchase", ClientDeepLinkId::purchase, ClientRouteId::purchase},
      {"/activate", "/onboarding", ClientDeepLinkId::activation, std::nullopt},
      {"/activation", "/onboarding", ClientDeepLinkId::activation, std::nullopt},
      {"/browser-sign-in", "/onboarding", ClientDeepLinkId::browserSignIn, std::nullopt},
      {"/service-status", "/settings", std::nullopt, ClientRouteId::serviceStatus},
      {"/account/deletion", "/account", ClientDeepLinkId::accountManagement,
       ClientRouteId::accountDeletion},
  }};
  for (const auto& row : kTable) {
    if (row.path == path)
      return ClientNavigationTarget{std::string(row.target), row.link, row.route};
  }
  return std::nullopt;
}

// Makes one pass: adds a missing leading slash and takes off a single trailing one, so "home/"
// becomes "/home" but "/home//" becomes "/home/".
std::string _normalizedPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string out = path.front() == '/' ? std::string(path) : "/" + std::string(path);
  // The size check keeps "/" from becoming empty.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Repeats the pass until nothing changes: "/home//" goes to "/home/", then "/home". It ends
// because after the first pass the text can only get shorter. Double slashes inside a path stay.
std::string canonicalRoutePath(std::string_view path) {
  std::string current(path);
  for (;;) {
    std::string next = _normalizedPath(current);
    if (next == current) return next;
    current = std::move(next);
  }
}

// Returns a view into the given text, which must outlive it. "/home?from=tray" gives "/home"; with
// neither mark, npos makes substr return the whole.
std::string_view locationPath(std::string_view location) {
  return location.substr(0, location.find_first_of("?#"));
}

std::optional<std::string> productContractRedirect(
    const std::optional<product_truth::CompiledClientProductContract>& contract, bool signedIn,
    std::string_view location) {
  std::string path = _normalizedPath(locationPath(location));
  // These pages belong to the session gate, so the contract has no say over them.
  if (path == "/" || path == "/onboarding" || path == "/auth-loading") return std::nullopt;
  std::string fallback = signedIn ? "/home" : "/onboarding";
  // Without a contract no target is accepted, and every other path leads to the fallback.
  if (contract) {
    if (auto target = _clientNavigationTarget(path);
        target && (!target->routeId || contract->allowsRoute(*target->routeId)) &&
        (!target->deepLinkId || contract->allowsDeepLink(*target->deepLinkId))) {
      // The path is already its own target, and returning none here is what ends the chain of
      // redirects. An alias returns the bare target, so its query is not carried over.
      if (target->path == path) return std::nullopt;
      return target->path;
    }
  }
  // Keeps a refused "/home" from being redirected to itself until the router gives up.
  if (fallback == path) return std::nullopt;
  return fallback;
}

}  // namespace clientcore::app
