#pragma once

#include <cstdint>

#include "base/error.h"

namespace tunneld {

// The user id of the process at the other end of a connected Unix-domain socket.
base::Result<int64_t> peerUIDOfConnection(int fd);

}  // namespace tunneld
