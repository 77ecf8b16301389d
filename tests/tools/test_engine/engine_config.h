#pragma once

// What the test engine takes from the configuration file the daemon compiles for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace testengine {

// The TUN inbound: the device to make, the addresses to give it and the routes to point at it.
struct TunSettings {
  std::string name;
  int mtu = 0;  // 0 leaves the kernel's default
  std::vector<std::string> addresses;
  std::vector<std::string> routes;
};

// The SOCKS5 inbound; with an account, only that user name and password get in.
struct SocksSettings {
  std::string listen;
  uint16_t port = 0;
  std::optional<std::pair<std::string, std::string>> account;
};

struct EngineConfig {
  std::optional<TunSettings> tun;
  std::optional<SocksSettings> socks;
  // The socket mark of the "proxy" outbound, which relayed connections carry; 0 for none.
  uint32_t outboundMark = 0;
};

// Reads the inbounds and the proxy outbound's mark; anything else in the document is left alone.
base::Result<EngineConfig> readEngineConfig(std::string_view text);

}  // namespace testengine
