/*
 * Brings a tunnel interface up and down and reports its counters, handshake and start time.
 * StartTunnel records the runtime, writes its config, launches a quick tool or an Xray child, and
 * polls until route look-ups answer with the tunnel interface. StopTunnel works from the recorded
 * fields and from the files on disk, so it can also clear what an earlier daemon left. Methods
 * ending in Locked share the runtime's fields and count on the caller holding mu_. ObserveRuntime
 * leaves the handshake it read for the next ObserveHandshakeEpochSec, which uses it once.
 */
#include "system_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

#include "base/crypto/crypto.h"
#include "base/fs/state_file.h"
#include "base/text/text.h"
#include "leftover_process.h"
#include "managed_runtime.h"
#include "private_probe.h"
#include "runtime_bundle.h"
#include "socket_access.h"

extern char** environ;

namespace tunneld {

namespace {

using namespace std::chrono_literals;

constexpr const char* kDefaultPrivateRoot = "/run/vantorell/private";
// StopTunnel takes any of these in the state directory as a sign that the interface is the
// daemon's own, and deletes them from each runtime directory at its end. A new file written by
// startLocked belongs in this list.
constexpr const char* kRuntimeFiles[] = {"active-runtime.json", "xray-config.json", "vtn0.conf"};

// lstat does not follow links, so a dangling symbolic link counts as present.
bool existsNoFollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A whole decimal 64-bit integer after trimming.
std::optional<int64_t> counter(std::string_view text) {
  return base::text::parseDecimal(base::text::trimSpace(text));
}

}  // namespace

EngineSettings EngineSettings::fromEnvironment() {
  EngineSettings s;
  s.xrayBin = envValue("VANTORELL_LINUX_XRAY_BIN");
  s.awgBin = envValue("VANTORELL_LINUX_AWG_BIN");
  s.wgBin = envValue("VANTORELL_LINUX_WG_BIN");
  // runPeerQuick builds the environment of wg-quick from this copy, so later changes to the
  // process environment do not reach it.
  for (char** e = environ; e && *e; ++e) s.environment.emplace_back(*e);
  return s;
}

// Case is ignored for amneziawg only; findPeerQuick and peerToolLocked follow the same rule and
// have to change together with this one.
bool isPeerProtocol(const std::string& protocol) {
  return base::text::asciiLower(protocol) == "amneziawg" || protocol == "wireguard";
}

base::net::IpAddress privateRouteProbe(const base::net::IpPrefix& prefix) {
  const auto& addr = prefix.address;
  const int len = addr.bitLen();
  std::array<uint8_t, 16> bytes = addr.bytes();
  const int n = len / 8;
  for (int bit = prefix.bits; bit < len; ++bit) {
    // For an IPv4 /26 the first bit cleared is 26: byte 3, mask 0x80 >> 2 = 0x20.
    bytes[static_cast<size_t>(bit / 8)] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
  }
  if (prefix.bits < len) {
    // The lowest bit has just been cleared, so adding one cannot carry and the result stays inside
    // the prefix, even for a /31.
    for (int i = n - 1; i >= 0; --i) {
      if (++bytes[static_cast<size_t>(i)] != 0) break;
    }
  }
  if (addr.is4()) return base::net::IpAddress::v4({bytes[0], bytes[1], bytes[2], bytes[3]});
  return base::net::IpAddress::v6(bytes);
}

systemTunnelBackend::systemTunnelBackend(EngineSettings settings,
                                         base::process::ProcessRunner& runner,
                                         SystemObserver& observer, InterfaceLookup& interfaces,
                                         NftablesProtection& protection, SystemdResolvedDNS& dns,
                                         const base::time::Clock& clock)
    : settings_(std::move(settings)),
      runner_(runner),
      observer_(observer),
      interfaces_(interfaces),
      protection_(protection),
      dns_(dns),
      clock_(clock) {}

base::Status systemTunnelBackend::ApplyKillSwitch(bool allowLan, const std::string& endpointHost) {
  return protection_.applyNftablesKillSwitch(allowLan, endpointHost);
}

base::Status systemTunnelBackend::ClearKillSwitch() {
  return protection_.clearNftablesKillSwitch();
}

base::Result<ProtectionState> systemTunnelBackend::ObserveProtection() {
  return protection_.readNftablesProtection();
}

base::Status systemTunnelBackend::ConfigureDNS(const std::string& interfaceName,
                                               const std::vector<std::string>& servers) {
  return dns_.configureSystemdResolved(interfaceName, servers);
}

base::Status systemTunnelBackend::RevertDNS(const std::string& interfaceName) {
  return dns_.revertSystemdResolved(interfaceName);
}

void systemTunnelBackend::beginRuntime(ActiveRuntime runtime) {
  std::lock_guard lock(mu_);
  beginRuntimeLocked(std::move(runtime));
}

// Starts the bookkeeping of a new runtime. The interface index, the cached peer reading, the
// stashed handshake and the open statistics files are dropped, so nothing read from an earlier
// tunnel is taken for this one.
void systemTunnelBackend::beginRuntimeLocked(ActiveRuntime runtime) {
  activeProtocol_ = std::move(runtime.protocol);
  activePublicKey_ = std::move(runtime.publicKey);
  activeIfIndex_ = 0;
  runtimeStartedAt_ = runtime.startedAt;
  privateRuntime_ = runtime.privateRuntime;
  privateRoutes_ = std::move(runtime.privateRoutes);
  dualStack_ = runtime.dualStack;
  handshakeOfLastObservation_.reset();
  establishedPeerReading_.reset();
  closeStatisticsLocked();
}

void systemTunnelBackend::noteInterfaceIndex() {
  std::lock_guard lock(mu_);
  noteInterfaceIndexLocked();
}

void systemTunnelBackend::noteInterfaceIndexLocked() {
  // The index is taken once per runtime. If the interface is later replaced by another of the same
  // name, its index differs and activeInterfaceMatchesLocked refuses it. A failed look-up leaves
  // 0, so the next poll in startLocked tries again.
  if (activeIfIndex_ != 0) return;
  if (auto info = interfaces_.byName(kTunnelInterface); info.ok()) activeIfIndex_ = info->index;
}

std::string systemTunnelBackend::privateStateRoot() const {
  return settings_.privateRoot.empty() ? kDefaultPrivateRoot : settings_.privateRoot;
}

std::vector<runtimeDirectory> systemTunnelBackend::runtimeDirectories(
    const std::string& stateDir) const {
  const std::string root = privateStateRoot();
  // The places startLocked writes to, each with the protocol whose quick tool takes down a
  // vtn0.conf found there. A runtime that is not private writes to stateDir; the others match the
  // names privateStateDirectory gives out.
  return {{stateDir, "amneziawg"},
          {root + "/wireguard", "wireguard"},
          {root + "/amneziawg", "amneziawg"},
          {root + "/xray", "xray.reality"}};
}

base::Result<std::string> systemTunnelBackend::privateStateDirectory(
    const std::string& protocol) const {
  std::string name;
  if (protocol == "wireguard")
    name = "wireguard";
  else if (protocol == "amneziawg")
    name = "amneziawg";
  else if (protocol == "xray.reality")
    name = "xray";
  else
    return base::Error("private_profile_protocol_unsupported");

  const std::string root = privateStateRoot();
  // The root is made and checked before the directory below it, so the inner one is reached only
  // through a directory that has already passed.
  for (const std::string& dir : {root, root + "/" + name}) {
    int rc;
    do {
      rc = ::mkdir(dir.c_str(), 0700);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EEXIST) return base::Error("mkdir " + dir + ": " + errnoText(errno));
    // Never repaired: a directory someone else can reach is refused, not fixed up.
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link in this place fails the directory test. The
    // mask 077 refuses any right for group or others: 0700 passes, while 0750 leaves 050 and is
    // refused.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0 ||
        st.st_uid != ::geteuid()) {
      return base::Error("private_runtime_directory_unsafe");
    }
  }
  return root + "/" + name;
}

// Lets StopTunnel recognise a private tunnel as the daemon's own when the fields in memory are
// empty, as they are after a restart.
bool systemTunnelBackend::hasPrivateRuntimeMaterial() const {
  const std::string root = privateStateRoot();
  for (const char* dir : {"wireguard", "amneziawg", "xray"}) {
    for (const char* file : {"vtn0.conf", "xray-config.json"}) {
      if (existsNoFollow(root + "/" + dir + "/" + file)) return true;
    }
  }
  return false;
}

base::Result<std::string> systemTunnelBackend::findAwgQuick() const {
  // A configured path is returned unchecked, so a wrong one shows only when the tool is run.
  if (!settings_.awgBin.empty()) return settings_.awgBin;
  if (auto p = base::process::findExecutable("awg-quick")) return *p;
  return base::Error("awg_runtime_binary_missing: awg-quick not found in PATH");
}

base::Result<std::string> systemTunnelBackend::findPeerQuick(const std::string& protocol) const {
  if (base::text::asciiLower(protocol) == "amneziawg") return findAwgQuick();
  if (protocol != "wireguard") return base::Error("peer_protocol_unsupported");
  if (!settings_.wgBin.empty()) {
    // Only an absolute path is accepted, so the setting cannot turn into a search through PATH.
    if (settings_.wgBin[0] != '/') return base::Error("wireguard_runtime_binary_invalid");
    if (!base::process::findExecutable(settings_.wgBin)) {
      return base::Error("wireguard_runtime_binary_missing");
    }
    return settings_.wgBin;
  }
  if (auto p = base::process::findExecutable("wg-quick")) return *p;
  return base::Error("wireguard_runtime_binary_missing");
}

base::Status systemTunnelBackend::runPeerQuick(const std::string& program,
                                               const std::string& protocol,
                                               std::vector<std::string> args) {
  base::process::Command command{.program = program, .args = std::move(args)};
  if (protocol == "wireguard") {
    // The kernel module is never assumed: wg-quick always uses the userspace implementation.
    std::vector<std::string> env;
    const std::string key = "WG_QUICK_USERSPACE_IMPLEMENTATION=";
    for (const auto& e : settings_.environment) {
      // An inherited setting is left out before the new one is added; with the name present twice,
      // it would be open which value the tool reads.
      if (e.rfind(key, 0) != 0) env.push_back(e);
    }
    env.push_back(key + "wireguard-go");
    command.env = std::move(env);
  }
  auto r = base::process::runChecked(runner_, command, base::process::deadlineIn(30s));
  if (!r.ok()) return r.error();
  return base::Status::success();
}

base::Status systemTunnelBackend::startXray(const std::string& configPath) {
  std::lock_guard lock(mu_);
  return startXrayLocked(configPath);
}

// Used for starting the engine and for finding leftover ones in StopTunnel, so both work with the
// same program path.
std::optional<std::string> systemTunnelBackend::xrayProgram() const {
  return settings_.xrayBin.empty() ? base::process::findExecutable("xray")
                                   : std::optional<std::string>(settings_.xrayBin);
}

base::Status systemTunnelBackend::startXrayLocked(const std::string& configPath) {
  auto program = xrayProgram();
  if (!program) return base::Error("xray_runtime_binary_missing");
  auto child =
      base::process::ChildProcess::start({.program = *program, .args = {"run", "-c", configPath}});
  if (!child.ok()) return base::Error("xray_start_failed");
  // Success means only that the process was launched. An engine that quits soon afterwards, for
  // instance over its config, is noticed by the polling loop in startLocked.
  xrayCmd_ = std::move(*child);
  return base::Status::success();
}

base::Status systemTunnelBackend::StartTunnel(const runtimeBundle& bundle,
                                              const std::string& stateDir) {
  // The lock is held for the whole start, including the wait for routes, so observers and
  // StopTunnel block until it ends.
  std::lock_guard lock(mu_);
  return startLocked(bundle, stateDir);
}

// An error return rolls nothing back: the files, the recorded runtime, the forwarder and a running
// engine stay for StopTunnel to clear.
base::Status systemTunnelBackend::startLocked(const runtimeBundle& bundle,
                                              const std::string& stateDir) {
  // Refused before any field changes, so the record of a tunnel that is already running stays
  // intact.
  if (interfaceExists()) return base::Error("tun_interface_already_exists");

  const bool isPrivate = bundle.PrivateRuntime.has_value();
  ActiveRuntime runtime{.protocol = bundle.Protocol,
                        .publicKey = bundle.Awg.PublicKey,
                        .privateRuntime = isPrivate,
                        .privateRoutes = {},
                        .dualStack = runtimeHasIPv6(bundle),
                        .startedAt = clock_.now()};
  if (isPrivate) {
    const auto& cfg = *bundle.PrivateRuntime;
    // A private runtime with neither peer section has no public key. Peer readings treat an empty
    // key as unavailable.
    runtime.publicKey =
        cfg.WireGuard ? cfg.WireGuard->PublicKey : (cfg.AWG ? cfg.AWG->PublicKey : std::string());
  }
  // Recorded before anything is launched, because the route check in the loop below reads these
  // fields to choose its probes.
  beginRuntimeLocked(std::move(runtime));

  std::string dir = stateDir;
  if (isPrivate) {
    auto privateDir = privateStateDirectory(bundle.Protocol);
    if (!privateDir.ok()) return privateDir.error();
    dir = *privateDir;
    // Has to come after beginRuntimeLocked, which replaces privateRoutes_ with the empty list set
    // above.
    privateRoutes_ = bundle.AllowedIPs;
  }
  if (auto s = base::fs::makeDirs(dir, 0700); !s) return s;
  if (!isPrivate) {
    if (auto s = base::fs::writePrivateStateFile(dir + "/active-runtime.json", bundle.RawJSON);
        !s) {
      return s;
    }
  }

  if (isPeerProtocol(bundle.Protocol)) {
    auto quick = findPeerQuick(bundle.Protocol);
    if (!quick.ok()) return quick.error();
    if (base::text::asciiLower(bundle.Protocol) == "amneziawg") {
      auto version = base::process::runChecked(runner_, {.program = "awg", .args = {"--version"}},
                                               base::process::deadlineIn(2s));
      // Requires the text "v3.1." in the tool's output, so v3.1.4 passes and v3.10.0 does not.
      // This runs before the config is written, so unsuitable tools leave no vtn0.conf behind.
      if (!version.ok() || version->out.find("v3.1.") == std::string::npos) {
        return base::Error("awg_tools_unsupported");
      }
    }
    auto text = isPrivate ? renderPrivateQuickConfig(bundle) : renderAwgQuickConfig(bundle);
    if (!text.ok()) return text.error();
    const std::string conf = dir + "/vtn0.conf";
    // The file has to outlive this call: StopTunnel passes the same path to the tool's "down" and
    // skips directories without it.
    if (auto s = base::fs::writePrivateStateFile(conf, *text); !s) return s;
    if (!runPeerQuick(*quick, bundle.Protocol, {"up", conf})) {
      return base::Error("peer_runtime_start_failed");
    }
  } else {
    auto cfg = desktopRuntimeConfig(bundle);
    if (!cfg.ok()) return cfg.error();
    desktopruntime::config::XrayCompileOptions options;
    // The order inside follows from who needs what: the forwarder needs the port and credentials
    // of the SOCKS inbound, and the engine's config needs the forwarder's port. Therefore the
    // session comes first, the forwarder second, and the compile step last.
    if (cfg->DNS.Filtering || !cfg->DNS.SecureServers.empty()) {
      // Encrypted DNS leaves through the engine: the forwarder reaches its resolvers through the
      // session's own SOCKS inbound.
      auto socks = newSessionSOCKS();
      if (!socks.ok()) return socks.error();
      const dnsforwarder::SocksInbound inbound{static_cast<uint16_t>(socks->port), socks->user,
                                               socks->password};
      auto forwarder = cfg->DNS.Filtering
                           ? dnsforwarder::newDNSFilteringForwarder(*cfg->DNS.Filtering, inbound)
                           : dnsforwarder::NewBaseline(inbound, *cfg);
      if (!forwarder.ok()) return forwarder.error();
      // Stored before the remaining steps that can fail, so StopTunnel can close the forwarder
      // even if the engine does not start.
      filtering_ = std::move(*forwarder);
      options.SOCKSInbound = true;
      options.SOCKSPort = socks->port;
      options.SOCKSUser = socks->user;
      options.SOCKSPassword = socks->password;
      options.DNSForwarderPort = filtering_->Port();
    }
    auto config = compileManagedXray(bundle, options);
    if (!config.ok()) return config.error();
    const std::string path = dir + "/xray-config.json";
    if (auto s = base::fs::writePrivateStateFile(path, *config); !s) return s;
    if (auto s = startXrayLocked(path); !s) return s;
  }

  // The limit is tested between attempts, so a route look-up begun just before it can carry the
  // call somewhat past 8 seconds.
  const auto deadline = std::chrono::steady_clock::now() + 8s;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::Error("route_application_unproven");
    }
    // Ends the wait early when the engine has quit. Without an engine this is false, so peer
    // protocols go on polling.
    if (xrayExitedLocked()) return base::Error("xray_exited");
    // The interface may appear only after some rounds. Until its index is recorded, the route
    // check below fails with "tun_interface_not_ready" and the loop goes on.
    noteInterfaceIndexLocked();
    if (verifyActiveTunnelRoutesLocked()) {
      // Comes after the route proof, because earlier on traffic to these addresses could leave
      // through another interface.
      if (isPrivate && isPeerProtocol(bundle.Protocol)) {
        triggerPrivatePeerHandshake(bundle.AllowedIPs, bundle.DnsServers);
      }
      return base::Status::success();
    }
    std::this_thread::sleep_for(50ms);
  }
}

base::Status systemTunnelBackend::ConfigureProtection(const runtimeBundle& bundle) {
  return configureProtectionForBundle(protection_, bundle);
}

base::Status systemTunnelBackend::PrimePrivateVlessRuntime(const runtimeBundle& bundle) {
  std::lock_guard lock(mu_);
  const base::Error failed("private_profile_protected_probe_failed");
  // The bundle must describe the same kind of runtime as the one recorded: private, xray.reality
  // and on the recorded interface. Without DNS servers there is nothing to probe, which counts as
  // a failure too.
  if (!privateRuntime_ || !bundle.PrivateRuntime || activeProtocol_ != "xray.reality" ||
      bundle.Protocol != "xray.reality" || !activeInterfaceMatchesLocked() ||
      bundle.DnsServers.empty()) {
    return failed;
  }
  auto random = base::crypto::randomBytes(16);
  if (!random.ok()) return failed;
  std::array<uint8_t, 16> identity{};
  std::copy(random->begin(), random->end(), identity.begin());
  privateTunnelDialer dialer;
  return probePrivateDNSServers(bundle.DnsServers, dialer, identity,
                                [this] { return activeInterfaceMatchesLocked(); });
}

bool systemTunnelBackend::xrayExited() {
  std::lock_guard lock(mu_);
  return xrayExitedLocked();
}

// Reports an exit once per engine: the call that notices it drops the child, and later calls
// return false as if no engine had been started.
bool systemTunnelBackend::xrayExitedLocked() {
  if (!xrayCmd_ || !xrayCmd_->exited()) return false;
  xrayCmd_.reset();
  return true;
}

bool systemTunnelBackend::interfaceExists() { return interfaces_.byName(kTunnelInterface).ok(); }

base::Status systemTunnelBackend::StopTunnel(const std::string& stateDir) {
  std::lock_guard lock(mu_);
  // Gathers the signs of ownership before the steps below erase them: a recorded index, a running
  // engine, or files on disk. The files are what remains after a daemon restart.
  bool owned = activeIfIndex_ > 0 || xrayCmd_ != nullptr || hasPrivateRuntimeMaterial();
  for (const char* file : kRuntimeFiles) owned = owned || existsNoFollow(stateDir + "/" + file);

  if (filtering_) {
    // Closed and dropped at once, so a repeated stop after a later failure does not close it
    // again.
    filtering_->Close();
    filtering_.reset();
  }
  if (xrayCmd_) {
    xrayCmd_->signal(SIGKILL);
    // An engine that does not end stays recorded, so the next stop tries again.
    if (!xrayCmd_->waitFor(5s)) return base::Error("runtime_stop_failed");
    xrayCmd_.reset();
  }

  const auto dirs = runtimeDirectories(stateDir);
  if (const auto program = xrayProgram()) {
    // An engine left running by a daemon that ended without stopping it would keep its inbound
    // open, and what it relays carries the mark the kill switch lets out.
    for (const auto& dir : dirs) {
      const std::string config = dir.path + "/xray-config.json";
      if (!existsNoFollow(config)) continue;
      // These are the words startXrayLocked launches the engine with; a change to its arguments
      // has to be made here as well.
      if (!killProcessesRunning({*program, "run", "-c", config}, 5s)) {
        return base::Error("runtime_stop_failed");
      }
    }
  }
  for (const auto& dir : dirs) {
    const std::string conf = dir.path + "/vtn0.conf";
    if (!existsNoFollow(conf)) continue;
    auto quick = findPeerQuick(dir.protocol);
    if (quick.ok()) {
      // A failed "down" matters only while the interface exists. A config left from a tunnel that
      // is already gone would otherwise block each stop.
      if (!runPeerQuick(*quick, dir.protocol, {"down", conf}) && interfaceExists()) {
        return base::Error("runtime_stop_failed");
      }
    } else if (interfaceExists()) {
      return base::Error("runtime_stop_failed");
    }
  }

  if (interfaceExists()) {
    // An interface of this name with no sign of ownership may belong to someone else, so it is
    // left alone and reported.
    if (!owned) return base::Error("runtime_interface_owner_unknown");
    auto del = base::process::runChecked(
        runner_, {.program = "ip", .args = {"link", "del", "dev", kTunnelInterface}},
        base::process::deadlineIn(30s));
    // The interface is looked up again, so success rests on its absence and not on the exit of ip
    // alone.
    if (!del.ok() || interfaceExists()) return base::Error("runtime_stop_failed");
  }

  // Files go only after the interface is gone. The error returns above keep them, so another stop
  // still finds its proof of ownership and the configs to take down. A failed removal is ignored.
  for (const auto& dir : dirs) {
    for (const char* file : kRuntimeFiles) (void)base::fs::removeFile(dir.path + "/" + file);
  }
  activeProtocol_.clear();
  activePublicKey_.clear();
  activeIfIndex_ = 0;
  runtimeStartedAt_.reset();
  privateRuntime_ = false;
  privateRoutes_.clear();
  handshakeOfLastObservation_.reset();
  establishedPeerReading_.reset();
  closeStatisticsLocked();
  return base::Status::success();
}

bool systemTunnelBackend::activeInterfaceMatchesLocked() {
  auto info = interfaces_.byName(kTunnelInterface);
  // The name alone is not enough: the interface must be up and carry the index recorded for this
  // runtime. An index of 0, not yet recorded, does not match.
  return info.ok() && activeIfIndex_ > 0 && info->index == activeIfIndex_ && info->up;
}

base::Status systemTunnelBackend::verifyActiveTunnelRoutesLocked() {
  if (!activeInterfaceMatchesLocked()) return base::Error("tun_interface_not_ready");
  // Private peer runtimes are checked against their own AllowedIPs, which need not cover the whole
  // address space. The others, private Xray included, use the general probes.
  if (privateRuntime_ && isPeerProtocol(activeProtocol_)) {
    return verifyPrivateTunnelRoutes(privateRoutes_);
  }
  // The interface check above has just seen vtn0 up: its answer stands for the look-up that
  // begins verifyTunnelRoutes.
  return probeTunnelRoutes(dualStack_);
}

base::Status systemTunnelBackend::verifyTunnelRoutes(bool dualStack) {
  auto info = interfaces_.byName(kTunnelInterface);
  if (!info.ok() || !info->up) return base::Error("tun_interface_not_ready");
  return probeTunnelRoutes(dualStack);
}

base::Status systemTunnelBackend::probeTunnelRoutes(bool dualStack) {
  std::vector<base::net::IpAddress> probes{base::net::IpAddress::v4({198, 18, 0, 1})};
  if (dualStack) probes.push_back(*base::net::IpAddress::parse("2001:db8::1"));
  for (const auto& probe : probes) {
    auto devices = observer_.routeGet(probe, base::process::deadlineIn(2s));
    if (!devices.ok() || devices->empty() || devices->front() != kTunnelInterface) {
      return base::Error("route_application_unproven");
    }
  }
  return base::Status::success();
}

base::Status systemTunnelBackend::verifyPrivateTunnelRoutes(
    const std::vector<std::string>& routes) {
  const base::Error unproven("route_application_unproven");
  // An empty list would pass the loop without proving anything, so it counts as unproven.
  if (routes.empty() || routes.size() > 128) return unproven;
  // One deadline covers all the look-ups together, up to 128 of them, whereas probeTunnelRoutes
  // gives each probe its own 2 seconds.
  const auto deadline = base::process::deadlineIn(3s);
  for (const auto& route : routes) {
    auto prefix = base::net::IpPrefix::parse(route);
    if (!prefix.ok()) return unproven;
    auto devices = observer_.routeGet(privateRouteProbe(*prefix), deadline);
    // Stricter than probeTunnelRoutes, which looks at the first device only: here the tunnel must
    // be the sole device in the answer.
    if (!devices.ok() || devices->size() != 1 || devices->front() != kTunnelInterface) {
      return unproven;
    }
  }
  return base::Status::success();
}

std::string systemTunnelBackend::peerToolLocked() const {
  if (activeProtocol_ == "wireguard") return "wg";
  if (base::text::asciiLower(activeProtocol_) == "amneziawg") return "awg";
  return "";
}

std::vector<base::Result<std::vector<std::string>>> systemTunnelBackend::readPeerFieldsLocked(
    const std::vector<std::string>& fields) {
  const std::string tool = peerToolLocked();
  if (tool.empty() || activePublicKey_.empty() || !activeInterfaceMatchesLocked()) {
    // A failure still yields one result per requested field, so callers can index by field without
    // checking the size.
    return std::vector<base::Result<std::vector<std::string>>>(
        fields.size(), base::Error("peer_runtime_unavailable"));
  }
  return peerLinesLocked(
      observer_.peerShowFields(tool, kTunnelInterface, fields, base::process::deadlineIn(2s)));
}

std::vector<base::Result<std::vector<std::string>>> systemTunnelBackend::peerLinesLocked(
    const std::vector<base::Result<std::string>>& shown) const {
  std::vector<base::Result<std::vector<std::string>>> read;
  for (const auto& one : shown) {
    if (!one.ok()) {
      read.emplace_back(base::Error("peer_runtime_unavailable"));
      continue;
    }
    const std::string_view out = base::text::trimSpace(*one);
    std::vector<std::string> words;
    std::istringstream in{std::string(out)};
    for (std::string w; in >> w;) words.push_back(w);
    // Exactly one peer is expected. A line such as "KEY 1200 3400" gives three words; a second
    // line means another peer, and a different first word another key, and both are refused. The
    // text was trimmed, so a closing newline does not count as a second line.
    if (out.find('\n') != std::string_view::npos || words.size() < 2 ||
        words[0] != activePublicKey_) {
      read.emplace_back(base::Error("peer_runtime_identity_mismatch"));
      continue;
    }
    read.emplace_back(std::move(words));
  }
  return read;
}

base::Result<RuntimeCounters> systemTunnelBackend::observePeerLocked() {
  const base::Error unavailable("runtime_stats_unavailable");
  const std::string tool = peerToolLocked();
  if (tool.empty() || activePublicKey_.empty()) {
    // The route check goes first so that a missing interface or route is reported as such; the
    // general error is left for when the routes are fine.
    if (auto s = verifyActiveTunnelRoutesLocked(); !s) return s.error();
    return unavailable;
  }
  const auto now = clock_.now();
  // A recent reading from an established peer is reused without running the tool. The first
  // comparison discards it if the clock was set back, since the age would then be negative. Routes
  // are still verified on each call.
  if (establishedPeerReading_ && now >= establishedPeerReading_->at &&
      now - establishedPeerReading_->at < kPeerReadingFor) {
    if (auto s = verifyActiveTunnelRoutesLocked(); !s) return s.error();
    handshakeOfLastObservation_ = establishedPeerReading_->handshake;
    return establishedPeerReading_->counters;
  }
  // Dropped before the new read, so a failure below cannot leave the old counters in use.
  establishedPeerReading_.reset();
  // The route proof runs while the peer prepares its answer; its interface check stands for
  // the one before the peer reads.
  auto shown =
      observer_.peerShowFieldsAround(tool, kTunnelInterface, {"transfer", "latest-handshakes"}, 2s,
                                     [this] { return verifyActiveTunnelRoutesLocked(); });
  if (!shown.ok()) return shown.error();
  auto read = peerLinesLocked(*shown);
  // Results are taken in the order requested: read[0] is transfer with key, received and sent,
  // hence three words, and read[1] is latest-handshakes with key and time.
  const auto& fields = read[0];
  if (!fields.ok() || fields->size() != 3) return unavailable;
  auto rx = counter((*fields)[1]);
  auto tx = counter((*fields)[2]);
  if (!rx || !tx || *rx < 0 || *tx < 0) return unavailable;
  const RuntimeCounters counters{*rx, *tx, false};
  // Until the peer has answered, every refresh reads it: the reading that makes the tunnel
  // "connected" is a fresh one.
  const auto& handshake = read[1];
  if (*rx > 0 && handshake.ok() && handshake->size() == 2 &&
      counter((*handshake)[1]).value_or(0) > 0) {
    establishedPeerReading_ = PeerReading{counters, handshake, now};
  }
  // Moved last, because handshake refers to this element and the cached reading above takes its
  // copy from it.
  handshakeOfLastObservation_ = std::move(read[1]);
  return counters;
}

base::Result<RuntimeCounters> systemTunnelBackend::ObserveRuntime() {
  std::lock_guard lock(mu_);
  // Cleared first, so an observation that fails cannot leave an older handshake for
  // ObserveHandshakeEpochSec.
  handshakeOfLastObservation_.reset();
  // Tested before the routes, so the caller learns that the engine quit and not merely that the
  // interface is missing. Since the exit is reported once, later calls fail in the route check
  // instead.
  if (xrayExitedLocked()) return base::Error("runtime_exited");
  if (isPeerProtocol(activeProtocol_)) return observePeerLocked();
  if (auto s = verifyActiveTunnelRoutesLocked(); !s) return s.error();
  RuntimeCounters counters;
  if (!readTunnelStatisticsLocked(counters)) return base::Error("runtime_stats_unavailable");
  if (filtering_) {
    filtering_->ScheduleHealthCheck(nullptr);
    counters.filteringDegraded = filtering_->Degraded();
  }
  return counters;
}

// Does not call StopTunnel; taking the tunnel down is a separate step for the owner.
systemTunnelBackend::~systemTunnelBackend() { closeStatisticsLocked(); }

bool systemTunnelBackend::readTunnelStatisticsLocked(RuntimeCounters& counters) {
  // The files of another link than the one the interface check has just seen are of no use.
  if (statisticsIfIndex_ != activeIfIndex_) closeStatisticsLocked();
  const std::string dir = std::string("/sys/class/net/") + kTunnelInterface + "/statistics/";
  const std::pair<const char*, int64_t*> files[] = {{"rx_bytes", &counters.received},
                                                    {"tx_bytes", &counters.sent}};
  for (size_t i = 0; i < statisticsFds_.size(); ++i) {
    int& fd = statisticsFds_[i];
    if (fd < 0) {
      fd = ::open((dir + files[i].first).c_str(), O_RDONLY | O_CLOEXEC);
      statisticsIfIndex_ = activeIfIndex_;
    }
    char text[64];
    // Reading at offset 0 leaves the file position alone, so the same descriptor gives the current
    // count on each call without reopening. 64 bytes are ample for a 64-bit decimal and its
    // newline.
    const ssize_t n = fd < 0 ? -1 : ::pread(fd, text, sizeof text, 0);
    const auto value =
        n > 0 ? counter(std::string_view(text, static_cast<size_t>(n))) : std::nullopt;
    if (!value) {
      // Closing both files makes the next call open them afresh, which is needed when the link
      // behind them has gone. The first counter may already be filled in, so the caller must
      // discard counters on false.
      closeStatisticsLocked();
      return false;
    }
    *files[i].second = *value;
  }
  return true;
}

void systemTunnelBackend::closeStatisticsLocked() {
  for (int& fd : statisticsFds_) {
    if (fd >= 0) ::close(fd);
    // The -1 makes a repeated call harmless and tells readTunnelStatisticsLocked to open the file
    // again.
    fd = -1;
  }
  statisticsIfIndex_ = 0;
}

std::optional<int64_t> systemTunnelBackend::startedAtMsLocked(bool interfaceChecked) {
  // Peer protocols only. A caller that has already seen the interface match passes true and saves
  // the second look-up.
  if (!isPeerProtocol(activeProtocol_) || !runtimeStartedAt_ ||
      (!interfaceChecked && !activeInterfaceMatchesLocked())) {
    return std::nullopt;
  }
  // Whole seconds: the handshake it is compared with has no finer resolution.
  return base::time::unixSeconds(*runtimeStartedAt_) * 1000;
}

std::optional<int64_t> systemTunnelBackend::ObserveRuntimeStartedAtMs() {
  std::lock_guard lock(mu_);
  return startedAtMsLocked();
}

std::optional<int64_t> systemTunnelBackend::ObserveHandshakeEpochSec() {
  std::lock_guard lock(mu_);
  // Taken out even if the method returns early, so one observation serves one call; the next call
  // without a new observation asks the tool itself.
  auto stashed = std::exchange(handshakeOfLastObservation_, std::nullopt);
  if (!runtimeStartedAt_) return std::nullopt;
  // A line read with the counters comes with that reading's interface check.
  const bool interfaceChecked = stashed.has_value();
  auto fields =
      stashed ? std::move(*stashed) : std::move(readPeerFieldsLocked({"latest-handshakes"})[0]);
  if (!fields.ok() || fields->size() != 2) return std::nullopt;
  auto seconds = counter((*fields)[1]);
  // WireGuard tools print 0 for a peer that has had no handshake. A time ahead of the clock is
  // refused as well.
  if (!seconds || *seconds <= 0 || *seconds > base::time::unixSeconds(clock_.now())) {
    return std::nullopt;
  }
  auto startMs = startedAtMsLocked(interfaceChecked);
  // Discards a handshake from before this runtime. A start at 100.7 s gives 100000 ms: a handshake
  // at second 100 is kept, one at second 99 gives 99000 and is dropped.
  if (startMs && *seconds * 1000 < *startMs) return std::nullopt;
  return seconds;
}

}  // namespace tunneld
