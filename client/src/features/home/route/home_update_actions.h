#pragma once

// The route page's update actions: starting the offered update (the managed Linux installer after
// a confirmation, anything else in the browser), the plain-download fallback, hiding an available
// update, restarting into one, and the flag that reconnects after the update.

#include <memory>

#include "base/async/future.h"
#include "client/src/features/home/route/home_route_actions.h"

namespace clientcore::home {

// When the tunnel is active, stores the updater state with reconnectAfterUpdate set so the next
// start connects again. A failed write is logged and does not stop the update.
base::async::Future<void> markReconnectAfterUpdateIfTunnelActive(
    std::shared_ptr<HomeRouteActionsHost> host);

}  // namespace clientcore::home
