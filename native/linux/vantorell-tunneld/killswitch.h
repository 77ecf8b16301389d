#pragma once

#include <optional>
#include <string>

#include "backend.h"
#include "base/error.h"
#include "base/process/process.h"
#include "endpoint_resolve.h"
#include "system_observer.h"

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
  // `runner` runs nft to change the table; `observer` lists it.
  NftablesProtection(base::process::ProcessRunner& runner, SystemObserver& observer,
                     HostResolver& resolver)
      : runner_(runner), observer_(observer), resolver_(resolver) {}

  base::Result<std::string> buildNftablesProtectionRulesetWithTransport(
      bool killSwitch, bool allowLan, const std::string& endpointHost, bool markAccept,
      bool blockIPv6, const std::optional<protectionTransport>& transport);
  base::Result<std::string> buildNftablesProtectionRuleset(bool killSwitch, bool allowLan,
                                                           const std::string& endpointHost,
                                                           bool markAccept, bool blockIPv6 = false);

  base::Status applyNftablesKillSwitch(bool allowLan, const std::string& endpointHost);
  base::Status clearNftablesKillSwitch();
  base::Result<ProtectionState> readNftablesProtection();
  // Replaces the table with the script in one nft transaction.
  base::Status applyScript(const std::string& script);

 private:
  base::process::ProcessRunner& runner_;
  SystemObserver& observer_;
  HostResolver& resolver_;
};

// Whether the tunnel carries IPv6: a private profile's own routing flag; a managed AmneziaWG
// bundle when one of its addresses is IPv6; every other bundle (managed Xray) always.
bool runtimeHasIPv6(const runtimeBundle& bundle);

// The protection of one connect: the kill switch or the DNS guard for the bundle, or no table at
// all for a private profile without DNS servers.
base::Status configureProtectionForBundle(NftablesProtection& protection,
                                          const runtimeBundle& bundle);

// Reads `nft -j list table` output into the protection it shows.
base::Result<ProtectionState> parseNftablesTableProtection(std::string_view json);

}  // namespace tunneld
