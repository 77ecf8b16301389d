#pragma once

// The physical network under the tunnel as auto-connect sees it: one bounded read from the host,
// and a stream of reads while something listens.

#include <chrono>
#include <functional>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/core/tunnel/physical_network.h"

namespace clientcore::settings {

// One read of the current physical network; never fails: whatever goes wrong gives the unknown
// network.
using PhysicalNetworkReader = std::function<base::async::Future<tunnel::PhysicalNetworkSnapshot>()>;

// How long the host may take to describe the physical network.
inline constexpr std::chrono::seconds kPhysicalNetworkReadLimit{3};

// The host bridge's report when monitoring is allowed, the bridge can report the physical network
// and answers in time; the unknown network otherwise, and also when monitoring was withdrawn or
// the provider's state was dropped while the host was answering. Keeps the bridge it was built
// with.
extern const base::state::Provider<PhysicalNetworkReader> physicalNetworkReaderProvider;

// The unknown network once while monitoring is not allowed. Otherwise one read at once, at most
// one read in flight, and, only for the host-channel bridge, the next read one poll interval
// after each delivered snapshot. Reads stop while nobody listens; a read that started before the
// listeners left and came back is discarded and replaced by a fresh one.
extern const base::state::StreamProvider<tunnel::PhysicalNetworkSnapshot> physicalNetworkProvider;

}  // namespace clientcore::settings
