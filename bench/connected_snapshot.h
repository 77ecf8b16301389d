#pragma once

// The tunnel snapshot the home benchmarks publish while connected, with its byte counters.

#include <cstdint>

#include "client/src/features/home/route/home_route_controller_fakes.h"

namespace bench {

inline clientcore::tunnel::TunnelSnapshot connectedWith(std::int64_t bytes) {
  clientcore::tunnel::TunnelSnapshot s =
      clientcore::home::testing_support::connectedTunnelSnapshot();
  s.country = "DE";
  s.city = "Frankfurt";
  s.bytesUp = bytes;
  s.bytesDown = 2 * bytes;
  return s;
}

}  // namespace bench
