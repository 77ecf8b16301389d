#pragma once

// Which screen a user may see: the session and first-run gate, and the product contract's rules
// for every other location.

#include <optional>
#include <string>
#include <string_view>

#include "base/state/async_value.h"
#include "base/state/providers.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/features/session/application/session_state.h"

namespace clientcore::app {

enum class SessionRouteAuthStatus { signedIn, restoring, signedOut };
enum class ClientFirstRunRouteStatus { restoring, required, complete };
enum class ClientRouteGateStatus {
  sessionRestoring,
  signedOut,
  firstRunRestoring,
  firstRunRequired,
  ready
};

std::string_view gateStatusName(ClientRouteGateStatus status);

// A known location: where it really lives and what the product contract must allow for it.
struct ClientNavigationTarget {
  std::string path;
  std::optional<product_truth::ClientDeepLinkId> deepLinkId;
  std::optional<product_truth::ClientRouteId> routeId;
};

// The session's status for routing; a value kept while loading or after an error counts.
SessionRouteAuthStatus sessionRouteAuthStatusOf(
    const base::state::AsyncValue<session::SessionState>& state);
// The first run's status for routing, from the first-run state's disclosure flag: `accepted`
// tells, for a state holding a value, whether the data-use disclosure was accepted.
template <typename S, typename Accepted>
ClientFirstRunRouteStatus firstRunRouteStatusOf(const base::state::AsyncValue<S>& state,
                                                Accepted accepted) {
  if (const S* v = state.valueOrNull(); v != nullptr && accepted(*v)) {
    return ClientFirstRunRouteStatus::complete;
  }
  if (state.isLoading() && !state.hasValue()) return ClientFirstRunRouteStatus::restoring;
  return ClientFirstRunRouteStatus::required;
}
ClientRouteGateStatus routeGateStatusOf(SessionRouteAuthStatus session,
                                        ClientFirstRunRouteStatus firstRun);
// Whether the status means a signed-in session (ready or either first-run state).
bool gateStatusSignedIn(ClientRouteGateStatus status);

extern const base::state::Provider<SessionRouteAuthStatus> sessionRouteAuthStatusProvider;
extern const base::state::Provider<ClientFirstRunRouteStatus> clientFirstRunRouteStatusProvider;
extern const base::state::Provider<ClientRouteGateStatus> clientRouteGateStatusProvider;

// The location the router must move to for a path (compared exactly) under a status, or none.
std::optional<std::string> clientRouteGateDestination(std::string_view path,
                                                      ClientRouteGateStatus status);
// Whether the router stays on its start-up page ("/" or "/auth-loading") instead of moving to
// `destination`: on a first run the first page is the disclosure's, so the way to "/onboarding"
// waits until the first run's state is read (it is about to be; a failed read counts as read).
bool holdsForFirstRun(std::string_view path, std::string_view destination,
                      ClientFirstRunRouteStatus firstRun);
// The router's session redirect; the flags describe the gate status.
std::optional<std::string> sessionRedirect(std::string_view path, bool sessionRestoring,
                                           bool signedIn, bool firstRunRestoring,
                                           bool firstRunRequired);
// The router's product-contract redirect for a location (path, optionally with a query).
std::optional<std::string> productContractRedirect(
    const std::optional<product_truth::CompiledClientProductContract>& contract, bool signedIn,
    std::string_view location);

std::optional<ClientNavigationTarget> _clientNavigationTarget(std::string_view normalizedPath);
// One normalisation step: "" gives "/", a leading "/" is added, one final "/" is dropped.
std::string _normalizedPath(std::string_view path);
// _normalizedPath repeated until the path no longer changes ("/home//" gives "/home"), as the
// router uses it on every location before redirecting and matching.
std::string canonicalRoutePath(std::string_view path);
// The path of a location, without its query or fragment.
std::string_view locationPath(std::string_view location);

}  // namespace clientcore::app
