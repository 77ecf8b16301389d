#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/net/ip.h"

namespace tunneld {

// A closed range of unsigned integers.
struct quickHeader {
  uint64_t Min = 0;
  uint64_t Max = 0;
};

struct quickPeer {
  std::string PublicKey;
  std::string PresharedKey;
  std::vector<base::net::IpPrefix> AllowedIPs;
  std::string Endpoint;
  std::optional<quickHeader> PersistentKeepalive;
};

// A quick-program configuration read strictly into a closed set of keys and written again in
// one canonical form: no text reaches awg-quick or wg-quick as it arrived.
struct quickConfig {
  std::string PrivateKey;
  std::string HeaderProtectionKey;
  std::optional<bool> RandomTrailers;
  std::optional<bool> DisableCookies;
  std::optional<quickHeader> ContentPaddingAddition;
  std::optional<quickHeader> RekeyAfterTime;
  std::optional<quickHeader> RekeyTimeout;
  std::optional<quickHeader> RejectAfterTime;
  std::optional<quickHeader> KeepaliveTimeout;
  std::optional<quickHeader> MaxHandshakeAttempts;
  std::vector<base::net::IpPrefix> Addresses;
  std::optional<uint16_t> MTU;
  std::optional<uint16_t> ListenPort;
  std::optional<uint16_t> Jc, Jmin, Jmax;
  std::array<std::optional<uint16_t>, 4> S{};
  std::array<std::optional<quickHeader>, 4> H{};
  std::array<std::string, 5> I{};
  std::vector<quickPeer> Peers;

  // One directive; a section other than "Interface" means the last peer, which must exist.
  base::Status parseField(std::string_view section, std::string_view key, std::string_view value);
  base::Status validate() const;
  std::string render() const;
};

// Whether text holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool hasControlCharacter(std::string_view text);

base::Result<uint64_t> parseQuickUint(std::string_view text, int bits);
base::Result<quickHeader> parseQuickRange(std::string_view text, int bits, uint64_t minimum);
base::Result<std::string> parseQuickKey(std::string_view text);
base::Result<std::vector<base::net::IpPrefix>> parseQuickCIDRs(std::string_view text);
base::Result<std::string> parseQuickEndpoint(std::string_view text);

base::Result<quickConfig> parseQuickConfig(std::string_view text);
base::Result<std::string> validateAndRenderQuickConfig(std::string_view text);

}  // namespace tunneld
