#pragma once

#include "packages/tunnel_api/tunnel_api.h"

namespace clientcore::tunnel {

// The failure of a named-channel call to the tunnel host: a code, and an optional message and
// details as the host gave them. One type for the generated host-channel calls and the daemon
// adapter alike.
using HostCallError = tunnel_api::HostCallError;

}  // namespace clientcore::tunnel
