#pragma once

#include <optional>
#include <string>

#include "backend.h"
#include "base/error.h"
#include "base/process/process.h"
#include "endpoint_resolve.h"

namespace tunneld {

inline constexpr const char* kKillSwitchTable = "vantorell_killswitch";
// Every outbound socket of the Xray engine carries this mark.
inline constexpr int kXraySocketMark = 22100;

// An exception for a private server that listens on a DNS port.
struct protectionTransport {
  std::optional<base::net::IpAddress> address;
  int port = 0;
  std::string protocol;
};

// The firewall table of the kill switch and the DNS guard. Keeps no state: the table is the state.
class NftablesProtection {
 public:
  NftablesProtection(base::process::ProcessRunner& runner, HostResolver& resolver)
      : runner_(runner), resolver_(resolver) {}

  base::Result<std::string> buildNftablesProtectionRulesetWithTransport(
      bool killSwitch, bool allowLan, const std::string& endpointHost, bool markAccept,
      bool blockIPv6, const std::optional<protectionTransport>& transport);
  base::Result<std::string> buildNftablesProtectionRuleset(bool killSwitch, bool allowLan,
                                                           const std::string& endpointHost,
                                                           bool markAccept, bool blockIPv6 = false);

  base::Status applyNftablesKillSwitch(bool allowLan, const std::string& endpointHost);
  base::Status clearNftablesKillSwitch();
  base::Result<ProtectionState> readNftablesProtection();

 private:
  base::Status runScript(const std::string& script);

  base::process::ProcessRunner& runner_;
  HostResolver& resolver_;
};

// Reads `nft -j list table` output into the protection it shows.
base::Result<ProtectionState> parseNftablesTableProtection(std::string_view json);

}  // namespace tunneld
