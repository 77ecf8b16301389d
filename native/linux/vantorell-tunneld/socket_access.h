#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace tunneld {

// The system's text for an errno value, as the daemon writes it ("permission denied").
std::string errnoText(int err);

// "VANTORELL_TUNNELD_ALLOWED_UID" as the socket's owner: a decimal user id from 1000 to 65533.
std::optional<int64_t> resolveDesktopSocketOwnerUID(const std::string& allowedUID);

// Clears the socket path for a new listener: a stale socket or any other file there is removed
// (a failure is left for the listen step to report), but a path where a server still accepts
// connections is left alone and reported as "another instance is serving PATH", so a second
// daemon never takes the socket, and the tunnel behind it, from a running one.
base::Status removeStaleSocket(const std::string& path);

// Restricts the socket to the desktop users' group, or else to the one allowed user.
base::Status ensureSocketAccessibleToDesktopUser(const std::string& path,
                                                 const std::string& groupName,
                                                 const std::string& allowedUID);

}  // namespace tunneld
