#pragma once

namespace clientcore::home {

// What the home screen's connection block shows, in this order.
enum class HomeDisplayPhase { disconnected, connecting, degraded, connected, error };

}  // namespace clientcore::home
