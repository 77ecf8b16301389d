#pragma once

// The route page's update actions: starting the offered update (the managed Linux installer after
// a confirmation, anything else in the browser), the plain-download fallback, hiding an available
// update, restarting into one, the flag that reconnects after the update, and the reaction to a
// new verdict.
//
// The open, fallback and restart actions complete when the update started or there was nothing
// to do, and fail with a StateError carrying a user-facing text when it did not start.

#include <memory>

#include "base/async/future.h"
#include "client/src/features/home/route/home_route_actions.h"
#include "client/src/features/home/route/home_update_reactions.h"

namespace clientcore::home {

// When the tunnel is active, stores the updater state with reconnectAfterUpdate set so the next
// start connects again. A failed write is logged and does not stop the update.
base::async::Future<void> markReconnectAfterUpdateIfTunnelActive(
    std::shared_ptr<HomeRouteActionsHost> host);

// The confirmation before a verified installer runs; false at once when the page is gone.
base::async::Future<bool> confirmTrustedDesktopUpdate(std::shared_ptr<HomeRouteActionsHost> host,
                                                      updates::UpdateCta cta);

base::async::Future<void> openHomeUpdate(std::shared_ptr<HomeRouteActionsHost> host);
// The update's address in the browser: no confirmation, no reconnect flag.
base::async::Future<void> openHomeUpdateFallback(std::shared_ptr<HomeRouteActionsHost> host);
// Records the offered version as ignored; fails only when the store fails.
base::async::Future<void> dismissHomeAvailableUpdate(std::shared_ptr<HomeRouteActionsHost> host);
// Nothing is staged on this desktop: the reconnect flag, then the normal update start.
base::async::Future<void> restartHomeToUpdate(std::shared_ptr<HomeRouteActionsHost> host);

// The verdict already there when the page starts: into the view model only.
void seedHomeUpdateRequirement(HomeRouteActionsHost& host,
                               const updates::UpdateRequirementState& state);

// A new verdict while the page lives: into the view model, then the settings menu's answer (the
// update prompt, or "No updates" for 3 s).
void reactToHomeUpdateRequirement(HomeRouteActionsHost& host, HomeShellMenuUpdateCheck& check,
                                  const updates::UpdateRequirementState& state);

}  // namespace clientcore::home
