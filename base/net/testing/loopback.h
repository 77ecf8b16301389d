#pragma once

#include <cstdint>

namespace base::net::testing {

// A TCP socket bound to an ephemeral port on 127.0.0.1 (listening unless told otherwise: a bound
// socket that never listens keeps the port reserved and refuses every connection). Throws
// std::runtime_error on failure.
int listenLoopback(uint16_t& port, bool listening = true);

}  // namespace base::net::testing
