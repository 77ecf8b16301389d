#pragma once

// The daemon's finishing step for a compiled managed Xray document: every outbound socket of the
// engine carries the mark that the kill-switch table accepts, and the DNS forwarder's loopback
// outbound stays on the loopback device.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace desktopruntime::config {

// The same mark the kill-switch table lets through.
inline constexpr int64_t kEngineSocketMark = 22100;

// Sets "streamSettings"."sockopt"."mark" on every top-level outbound (creating either object
// where it is missing or not an object) and "sockopt"."interface" "lo" on "filtering-loopback",
// then writes the document again with two-space indentation and every object's members in byte
// order of their names. Fails when document is not a JSON object.
base::Result<std::string> markEngineOutbounds(std::string_view document);

}  // namespace desktopruntime::config
