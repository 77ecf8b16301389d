#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "base/net/ip.h"
#include "base/process/process.h"
#include "base/time/time.h"
#include "killswitch.h"
#include "native/shared/desktopruntime/dnsforwarder/forwarder.h"
#include "net_interface.h"
#include "resolved_dns.h"
#include "system_observer.h"

namespace tunneld {

// The daemon's program-path settings, read once from the environment.
struct EngineSettings {
  std::string xrayBin;  // "VANTORELL_LINUX_XRAY_BIN"
  std::string awgBin;   // "VANTORELL_LINUX_AWG_BIN"
  std::string wgBin;    // "VANTORELL_LINUX_WG_BIN"
  // The daemon's own environment, handed to the quick programs.
  std::vector<std::string> environment;
  // Root of the private runtime directories; empty means "/run/vantorell/private".
  std::string privateRoot;

  static EngineSettings fromEnvironment();
};

// What a started tunnel records before anything can fail.
struct ActiveRuntime {
  std::string protocol;
  std::string publicKey;
  bool privateRuntime = false;
  std::vector<std::string> privateRoutes;
  bool dualStack = false;
  std::chrono::system_clock::time_point startedAt;
};

struct runtimeDirectory {
  std::string path;
  std::string protocol;
};

// How long a reading of an established peer's counters and handshake stands for a new one.
inline constexpr std::chrono::milliseconds kPeerReadingFor{500};

// Whether a protocol is AmneziaWG (any letter case) or exactly WireGuard.
bool isPeerProtocol(const std::string& protocol);

// The first address of a route prefix worth probing: the next after the network address, or the
// address itself for a host route.
base::net::IpAddress privateRouteProbe(const base::net::IpPrefix& prefix);

// The operating system side of the tunnel: engines on vtn0, the firewall table and DNS.
class systemTunnelBackend final : public tunnelRuntimeBackend,
                                  public ProtectionObserver,
                                  public ProtectionConfigurer,
                                  public RuntimeObserver,
                                  public RuntimeStartObserver,
                                  public PrivateVlessPrimer,
                                  public PrivateRuntimeMaterialReporter {
 public:
  // `runner` starts the programs that change the system; `observer` reads it.
  systemTunnelBackend(EngineSettings settings, base::process::ProcessRunner& runner,
                      SystemObserver& observer, InterfaceLookup& interfaces,
                      NftablesProtection& protection, SystemdResolvedDNS& dns,
                      const base::time::Clock& clock);
  ~systemTunnelBackend() override;
  systemTunnelBackend(const systemTunnelBackend&) = delete;
  systemTunnelBackend& operator=(const systemTunnelBackend&) = delete;

  base::Status ApplyKillSwitch(bool allowLan, const std::string& endpointHost) override;
  base::Status ClearKillSwitch() override;
  base::Status ConfigureDNS(const std::string& interfaceName,
                            const std::vector<std::string>& servers) override;
  base::Status RevertDNS(const std::string& interfaceName) override;
  base::Status StartTunnel(const runtimeBundle& bundle, const std::string& stateDir) override;
  base::Status StopTunnel(const std::string& stateDir) override;
  base::Status ConfigureProtection(const runtimeBundle& bundle) override;
  base::Status PrimePrivateVlessRuntime(const runtimeBundle& bundle) override;

  std::optional<int64_t> ObserveHandshakeEpochSec() override;

  base::Result<ProtectionState> ObserveProtection() override;
  base::Result<RuntimeCounters> ObserveRuntime() override;
  std::optional<int64_t> ObserveRuntimeStartedAtMs() override;

  // Records a tunnel as started; the start of an engine calls it first, before anything can
  // fail, so that a failed start is still cleaned up by StopTunnel.
  void beginRuntime(ActiveRuntime runtime);
  // Notes the kernel index of vtn0 the first time the started tunnel shows it.
  void noteInterfaceIndex();

  // Starts the Xray program on its configuration and records it; an Xray tunnel's start calls it.
  base::Status startXray(const std::string& configPath);
  // Whether the recorded Xray process has ended, looked at without waiting; forgets it if so.
  bool xrayExited();

  std::vector<runtimeDirectory> runtimeDirectories(const std::string& stateDir) const;
  std::string privateStateRoot() const;
  base::Result<std::string> privateStateDirectory(const std::string& protocol) const;
  bool hasPrivateRuntimeMaterial() const override;

  base::Result<std::string> findAwgQuick() const;
  base::Result<std::string> findPeerQuick(const std::string& protocol) const;
  base::Status runPeerQuick(const std::string& program, const std::string& protocol,
                            std::vector<std::string> args);

  base::Status verifyTunnelRoutes(bool dualStack);
  base::Status verifyPrivateTunnelRoutes(const std::vector<std::string>& routes);

 private:
  bool activeInterfaceMatchesLocked();
  base::Status verifyActiveTunnelRoutesLocked();
  // The fields of the one line `<tool> show vtn0 <field>` gives for the active peer, per field.
  std::vector<base::Result<std::vector<std::string>>> readPeerFieldsLocked(
      const std::vector<std::string>& fields);
  // The fields of each shown line that names the active peer, and nothing else.
  std::vector<base::Result<std::vector<std::string>>> peerLinesLocked(
      const std::vector<base::Result<std::string>>& shown) const;
  // The route proof and the peer's counters (and the handshake kept for the next
  // ObserveHandshakeEpochSec), for a WireGuard or AmneziaWG runtime.
  base::Result<RuntimeCounters> observePeerLocked();
  // The byte counters of the Xray TUN device from its sysfs files, which stay open for the link
  // they were opened for and are read again from their start: sysfs makes their text anew on
  // every read from offset 0, and a link that is gone fails the read.
  bool readTunnelStatisticsLocked(RuntimeCounters& counters);
  void closeStatisticsLocked();
  std::optional<int64_t> startedAtMsLocked(bool interfaceChecked = false);
  // The route probes of verifyTunnelRoutes, vtn0 known to be up.
  base::Status probeTunnelRoutes(bool dualStack);
  bool interfaceExists();
  bool xrayExitedLocked();
  void beginRuntimeLocked(ActiveRuntime runtime);
  void noteInterfaceIndexLocked();
  base::Status startXrayLocked(const std::string& configPath);
  std::optional<std::string> xrayProgram() const;
  base::Status startLocked(const runtimeBundle& bundle, const std::string& stateDir);
  std::string peerToolLocked() const;

  const EngineSettings settings_;
  base::process::ProcessRunner& runner_;
  SystemObserver& observer_;
  InterfaceLookup& interfaces_;
  NftablesProtection& protection_;
  SystemdResolvedDNS& dns_;
  const base::time::Clock& clock_;

  std::mutex mu_;
  std::unique_ptr<base::process::ChildProcess> xrayCmd_;
  dnsforwarder::Forwarder filtering_;
  bool dualStack_ = false;
  std::string activeProtocol_;
  std::string activePublicKey_;
  int activeIfIndex_ = 0;
  std::optional<std::chrono::system_clock::time_point> runtimeStartedAt_;
  bool privateRuntime_ = false;
  std::vector<std::string> privateRoutes_;
  // The handshake line read with the counters by the last ObserveRuntime. A refresh asks for the
  // counters and then the handshake; the handshake is taken from the same reading of the peer,
  // once, and every other way in reads it afresh.
  std::optional<base::Result<std::vector<std::string>>> handshakeOfLastObservation_;
  // The last reading of an established peer (a handshake seen, bytes received) and when it was
  // taken. Each reading wakes the peer's implementation twice, and a refresh that comes soon
  // after takes this one instead; the route proof beside it is made every time.
  struct PeerReading {
    RuntimeCounters counters;
    base::Result<std::vector<std::string>> handshake;
    std::chrono::system_clock::time_point at;
  };
  std::optional<PeerReading> establishedPeerReading_;
  std::array<int, 2> statisticsFds_{-1, -1};
  int statisticsIfIndex_ = 0;
};

}  // namespace tunneld
