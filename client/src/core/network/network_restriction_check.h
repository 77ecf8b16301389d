#pragma once

// Looks for the usual ways a network restricts traffic (throttled foreign downloads, blocked
// UDP, sinkholed DNS answers, handshakes cut by server name) and reports each one separately.
// The four checks run side by side on the loop, each bounded; none of them raises.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "base/json/tokens.h"
#include "base/time/iso8601.h"
#include "base/time/time.h"
#include "client/src/core/network/tls_sni_probe.h"

namespace clientcore::network {

enum class NetworkCheckOutcome { ok, restricted, unreachable, inconclusive };

// The member name, which is also the JSON form.
std::string_view networkCheckOutcomeName(NetworkCheckOutcome outcome);

struct NetworkCheckResult {
  NetworkCheckOutcome outcome = NetworkCheckOutcome::inconclusive;
  // Ordered entries written after "outcome"; an object, often empty.
  base::json::Value details = emptyDetails();

  static base::json::Value emptyDetails();
  base::json::Value toJson() const;
};

struct NetworkRestrictionReport {
  base::time::UtcMicros checkedAt;
  bool tunnelActive = false;
  NetworkCheckResult foreignThrottle;
  NetworkCheckResult udp;
  NetworkCheckResult dns;
  std::optional<NetworkCheckResult> sniFilter;

  base::json::Value toJson() const;
  bool allOk() const;
  bool anyRestricted() const;
};

// The STUN host has no IPv4 address.
class StunHostUnresolved : public std::runtime_error {
 public:
  explicit StunHostUnresolved(const std::string& host)
      : std::runtime_error("STUN host has no IPv4 address: " + host) {}
};

// The outside services of the check; the defaults are the build's.
struct NetworkRestrictionEndpoints {
  std::string foreignThrottleUri;
  std::string stunHost;
  uint16_t stunPort = 3478;
  std::vector<std::string> dnsControlDomains;
  std::vector<std::string> sniControlTargets;
  uint16_t sniPort = 443;
  std::vector<std::string> dohEndpoints;
  // A CA bundle trusted instead of the system roots; only tests set it.
  std::string caFile;

  static NetworkRestrictionEndpoints fromBuild();
};

using AddressList = std::vector<std::string>;

class NetworkRestrictionCheck {
 public:
  using ReadVolume = std::function<base::async::Future<int64_t>(
      const std::string& url, int64_t targetBytes, std::chrono::milliseconds timeout)>;
  using ExchangeStun = std::function<base::async::Future<ProbeBytes>(
      const std::string& host, uint16_t port, const ProbeBytes& request,
      std::chrono::milliseconds timeout)>;
  using Lookup = std::function<base::async::Future<AddressList>(const std::string& domain)>;

  static constexpr int64_t kThrottleTargetBytes = 65536;
  static constexpr std::chrono::milliseconds kThrottleTimeout{6000};
  static constexpr std::chrono::milliseconds kStunTimeout{3000};
  static constexpr std::chrono::milliseconds kLookupTimeout{4000};
  static constexpr std::chrono::milliseconds kDohTimeout{4000};
  static constexpr std::chrono::milliseconds kSniProbeTimeout{3000};

  NetworkRestrictionCheck(
      std::string serverName, std::string serverAddress,
      NetworkRestrictionEndpoints endpoints = NetworkRestrictionEndpoints::fromBuild(),
      const base::time::Clock& clock = systemClock());

  const std::string serverAddress;
  const std::string serverName;
  const NetworkRestrictionEndpoints endpoints;
  std::chrono::milliseconds checkTimeout{20000};

  // The network operations; the defaults are the underscore members below.
  ReadVolume readVolume;
  ExchangeStun exchangeStun;
  Lookup lookupSystem;
  Lookup lookupEncrypted;
  // The handshake probe (its runner is replaceable too).
  TlsSniProbe sniProbe;

  base::async::Future<NetworkRestrictionReport> run(bool tunnelActive) const;

  base::async::Future<NetworkCheckResult> checkForeignThrottle() const;
  base::async::Future<NetworkCheckResult> checkUdp() const;
  base::async::Future<NetworkCheckResult> checkDns() const;
  base::async::Future<NetworkCheckResult> checkSniFilter() const;

  // The bytes of a GET within one connect, head and idle limit; see the .cpp for the counting.
  static base::async::Future<int64_t> _readVolume(const std::string& url, int64_t targetBytes,
                                                  std::chrono::milliseconds timeout,
                                                  const std::string& caFile = "");

  static ProbeBytes buildStunBindingRequest();
  static bool isStunBindingSuccess(const ProbeBytes& response, const ProbeBytes& request);
  static base::async::Future<ProbeBytes> _exchangeStun(const std::string& host, uint16_t port,
                                                       const ProbeBytes& request,
                                                       std::chrono::milliseconds timeout);

  static bool isSinkholeIpv4(std::string_view text);
  static base::async::Future<AddressList> _lookupSystem(const std::string& domain);
  static base::async::Future<AddressList> lookupEncryptedWithFallback(
      std::string domain, std::vector<std::string> resolvers, std::string caFile = "");
  static base::async::Future<AddressList> _queryDohEndpoint(const std::string& resolverUrl,
                                                            const std::string& domain,
                                                            const std::string& caFile = "");
  static const std::vector<std::string>& defaultDohEndpoints();

  // The control targets trimmed, without blanks, duplicates or the server name itself.
  std::vector<std::string> effectiveSniControlTargets() const;

 private:
  static const base::time::Clock& systemClock();
  const base::time::Clock& clock_;
};

}  // namespace clientcore::network
