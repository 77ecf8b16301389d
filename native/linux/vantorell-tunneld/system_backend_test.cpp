/*
 * Exercises the tunnel backend against recorded command lines, fake links and a fixed clock. The
 * fixture gives one recording runner to the backend directly and, through the observer, to its
 * readings, so a test sets answers for exact command lines, calls the backend, then checks the
 * result and often the log of what ran. Links are set by hand, because a recorded command does not
 * change them. The backend is built on first use from the settings of that moment, so settings
 * must come first or the backend be dropped and built again. The engine test differs: it starts
 * shell scripts and polls for their end in real time.
 */
#include "system_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes_test.h"

namespace tunneld {
namespace {

namespace fs = std::filesystem;
using testing::FakeInterfaces;
using testing::FixedClock;
using testing::RecordingRunner;

// Fails each lookup with an error that names the host, so a test that came to need name resolution
// would show it in its message instead of depending on the machine's DNS.
class NoResolver final : public HostResolver {
 public:
  base::Result<std::vector<base::net::IpAddress>> lookup(const std::string& h) override {
    return base::Error("lookup " + h + ": not in tests");
  }
};

// Holds the fakes and the backend built on them. Each test gets its own directory tree, with the
// state directory made beforehand and the private root only named, so that the backend has to
// create it.
class SystemBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/backend-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    state_ = root_ + "/state";
    fs::create_directories(state_);
    settings_.privateRoot = root_ + "/private";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Builds the backend on the first call and returns the same one afterwards. The backend keeps
  // its own copy of the settings, so a later change to settings_ has no effect until
  // backend_.reset(). That reset also forgets the recorded runtime, much as a restarted daemon
  // would. The protection and DNS objects are replaced only while no backend refers to them.
  systemTunnelBackend& backend() {
    if (!backend_) {
      protection_ = std::make_unique<NftablesProtection>(runner_, observer_, resolver_);
      dns_ = std::make_unique<SystemdResolvedDNS>(runner_, interfaces_);
      backend_ = std::make_unique<systemTunnelBackend>(settings_, runner_, observer_, interfaces_,
                                                       *protection_, *dns_, clock_);
    }
    return *backend_;
  }
  // Creates a file with its parent directories. The one-byte content is neither valid JSON nor a
  // configuration, so tests that use it rest on the file's presence, not on what it says.
  void touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
  }
  // Puts the backend in the state of a started peer tunnel without running a quick program. The
  // link has to be up before noteInterfaceIndex, which records index 12 as the tunnel's own; later
  // observations compare the link against that index.
  void startPeer(const std::string& protocol, bool privateRuntime = false,
                 std::vector<std::string> routes = {}) {
    interfaces_.links["vtn0"] = {12, true};
    backend().beginRuntime({.protocol = protocol,
                            .publicKey = "PEERKEY=",
                            .privateRuntime = privateRuntime,
                            .privateRoutes = std::move(routes),
                            .dualStack = false,
                            .startedAt = clock_.t});
    backend().noteInterfaceIndex();
  }

  // The order of these members matters: they are destroyed in reverse, so backend_ goes first,
  // while the runner, observer, interfaces, clock, protection and DNS objects it refers to still
  // exist.
  std::string root_, state_;
  EngineSettings settings_;
  RecordingRunner runner_;
  // Observations go through the command lines the recording runner answers.
  CommandObserver observer_{runner_};
  FakeInterfaces interfaces_;
  NoResolver resolver_;
  FixedClock clock_;
  std::unique_ptr<NftablesProtection> protection_;
  std::unique_ptr<SystemdResolvedDNS> dns_;
  std::unique_ptr<systemTunnelBackend> backend_;
};

TEST(PrivateRouteProbe, NextAddressAfterTheNetworkOrTheHostItself) {
  struct Case {
    const char* prefix;
    const char* want;
  };
  // The host bits are dropped before one is added: .77/24 becomes .0 and gives .1, and .255/31
  // becomes .254 and gives .255 again. A /32 or /128 has no next address within it and is probed
  // itself.
  const Case cases[] = {
      {"10.8.0.0/24", "10.8.0.1"},        {"10.8.0.77/24", "10.8.0.1"},
      {"192.168.5.7/32", "192.168.5.7"},  {"10.0.0.255/31", "10.0.0.255"},
      {"0.0.0.0/0", "0.0.0.1"},           {"fd00::5/64", "fd00::1"},
      {"2001:db8::7/128", "2001:db8::7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(privateRouteProbe(*base::net::IpPrefix::parse(c.prefix)).toString(), c.want);
  }
}

// The managed probe accepts an answer whose first route names vtn0, even with a second route
// through another device. The private probes below refuse an answer with two routes.
TEST_F(SystemBackendTest, ManagedRouteProbes) {
  interfaces_.links["vtn0"] = {3, true};
  runner_.answer("ip -j route get 198.18.0.1", R"([{"dev":"vtn0"},{"dev":"eth0"}])");
  runner_.answer("ip -j route get 2001:db8::1", R"([{"dev":"eth0"}])");
  EXPECT_TRUE(backend().verifyTunnelRoutes(false));
  // Without dual stack only the IPv4 probe runs. With it the IPv6 probe must pass too, and here
  // that one leaves through eth0, so the whole proof fails.
  EXPECT_EQ(runner_.ran, std::vector<std::string>{"ip -j route get 198.18.0.1"});
  EXPECT_EQ(backend().verifyTunnelRoutes(true).error().message(), "route_application_unproven");
  // The IPv4 answer would still pass, so this error shows that a link which is down fails the
  // check whatever the routes say.
  interfaces_.links["vtn0"].up = false;
  EXPECT_EQ(backend().verifyTunnelRoutes(false).error().message(), "tun_interface_not_ready");
}

TEST_F(SystemBackendTest, PrivateRouteProbes) {
  runner_.answer("ip -j route get 10.8.0.1", R"([{"dev":"vtn0"}])");
  runner_.answer("ip -j route get 192.168.5.7", R"([{"dev":"vtn0"}])");
  runner_.answer("ip -j route get 10.9.0.1", R"([{"dev":"vtn0"},{"dev":"vtn0"}])");
  EXPECT_TRUE(backend().verifyPrivateTunnelRoutes({"10.8.0.0/24", "192.168.5.7/32"}));
  // 128 routes is the largest list accepted; the 129 in the table below are refused. Repeated
  // prefixes are allowed.
  EXPECT_TRUE(backend().verifyPrivateTunnelRoutes(std::vector<std::string>(128, "10.8.0.0/24")));
  struct Case {
    const char* name;
    std::vector<std::string> routes;
    // The number of commands expected to run. Zero shows that the list was refused for its length
    // or form before any route was asked for; the two-route answer can only be judged after its
    // one probe.
    size_t runsWant;
  };
  const Case cases[] = {
      {"no routes", {}, 0},
      {"129 routes fail at once", std::vector<std::string>(129, "10.8.0.0/24"), 0},
      {"a bare address", {"10.8.0.1"}, 0},
      {"two routes in the answer", {"10.9.0.0/16"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner_.ran.clear();
    EXPECT_EQ(backend().verifyPrivateTunnelRoutes(c.routes).error().message(),
              "route_application_unproven");
    EXPECT_EQ(runner_.ran.size(), c.runsWant);
  }
}

TEST_F(SystemBackendTest, QuickProgramLookup) {
  const std::string exe = root_ + "/wg-quick";
  touch(exe);
  fs::permissions(exe, fs::perms(0755));
  struct Case {
    const char* name;
    std::string awgBin, wgBin, protocol, want;
  };
  // The want column holds either the program path or the error message, and both are compared as
  // one string. The AmneziaWG path comes back even though no such file exists, while the WireGuard
  // path must be absolute and executable. Letter case is ignored for AmneziaWG only.
  const Case cases[] = {
      {"awg variable used as given", "relative/awg-quick", "", "AmneziaWG", "relative/awg-quick"},
      {"wireguard variable must be absolute", "", "wg-quick", "wireguard",
       "wireguard_runtime_binary_invalid"},
      {"wireguard variable must be executable", "", root_ + "/missing", "wireguard",
       "wireguard_runtime_binary_missing"},
      {"wireguard variable", "", exe, "wireguard", exe},
      {"wireguard compared exactly", "", exe, "WireGuard", "peer_protocol_unsupported"},
      {"xray has no quick program", "", "", "xray.reality", "peer_protocol_unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.awgBin = c.awgBin;
    settings_.wgBin = c.wgBin;
    // Without a new backend each case would run with the settings copied for the first one.
    backend_.reset();
    auto r = backend().findPeerQuick(c.protocol);
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.want);
  }
}

TEST_F(SystemBackendTest, WireguardQuickProgramAlwaysUsesTheUserspaceImplementation) {
  settings_.environment = {"PATH=/usr/bin", "WG_QUICK_USERSPACE_IMPLEMENTATION=boringtun",
                           "HOME=/root"};
  ASSERT_TRUE(backend().runPeerQuick("/usr/bin/wg-quick", "wireguard", {"up", "/x/vtn0.conf"}));
  ASSERT_TRUE(backend().runPeerQuick("/usr/bin/awg-quick", "amneziawg", {"up", "/x/vtn0.conf"}));
  ASSERT_EQ(runner_.commands.size(), 2u);
  // The inherited boringtun entry is removed, not merely followed by a second one, and the other
  // variables keep their order. Two entries of one name would leave the choice to whichever the
  // program reads first.
  EXPECT_EQ(runner_.commands[0].env,
            (std::vector<std::string>{"PATH=/usr/bin", "HOME=/root",
                                      "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go"}));
  // The AmneziaWG command carries no environment of its own, so the WireGuard override does not
  // reach it.
  EXPECT_FALSE(runner_.commands[1].env.has_value());
}

TEST_F(SystemBackendTest, StopWithNothingRunningRemovesStaleFilesTwice) {
  touch(state_ + "/active-runtime.json");
  touch(state_ + "/awg_client_priv.key");
  touch(settings_.privateRoot + "/xray/xray-config.json");
  ASSERT_TRUE(backend().StopTunnel(state_));
  EXPECT_FALSE(fs::exists(state_ + "/active-runtime.json"));
  EXPECT_FALSE(fs::exists(settings_.privateRoot + "/xray/xray-config.json"));
  // The stop clears the runtime record and the private configuration but keeps the client key, so
  // cleanup must go by chosen names and not empty the directory.
  EXPECT_TRUE(fs::exists(state_ + "/awg_client_priv.key"));
  EXPECT_TRUE(runner_.ran.empty());
  EXPECT_TRUE(backend().StopTunnel(state_));
}

// Nothing was started here and no configuration file lies in the state directory, so nothing ties
// vtn0 to the daemon. The stop has to fail without running a command, or it could take down a link
// that another program made.
TEST_F(SystemBackendTest, StopLeavesAForeignInterfaceAlone) {
  interfaces_.links["vtn0"] = {5, true};
  EXPECT_EQ(backend().StopTunnel(state_).error().message(), "runtime_interface_owner_unknown");
  EXPECT_TRUE(runner_.ran.empty());
}

// This backend never started the tunnel, as after a daemon restart. The configuration file alone
// marks the link as the daemon's own and picks the quick program to take it down with.
TEST_F(SystemBackendTest, StopTakesDownAQuickTunnelItFindsThroughItsConfiguration) {
  settings_.awgBin = "/opt/awg-quick";
  interfaces_.links["vtn0"] = {5, true};
  touch(state_ + "/vtn0.conf");
  // The quick program fails and the link stays: the stop fails and keeps the file for a retry.
  runner_.answer("/opt/awg-quick down " + state_ + "/vtn0.conf", "", 1);
  EXPECT_EQ(backend().StopTunnel(state_).error().message(), "runtime_stop_failed");
  EXPECT_TRUE(fs::exists(state_ + "/vtn0.conf"));
  // Now it goes down, but the link is still there: the daemon made it, so it deletes it.
  runner_.answers.clear();
  runner_.ran.clear();
  // The down command now succeeds, since a command with no answer set does, and the delete
  // follows. The stop still fails because the fake link remains: success depends on the link being
  // gone, not on exit codes.
  ASSERT_TRUE(backend().StopTunnel(state_).ok() == false);
  EXPECT_EQ(runner_.ran, (std::vector<std::string>{"/opt/awg-quick down " + state_ + "/vtn0.conf",
                                                   "ip link del dev vtn0"}));
  // With the link gone the retry succeeds, and only then must the configuration file have been
  // removed.
  interfaces_.links.clear();
  EXPECT_TRUE(backend().StopTunnel(state_));
  EXPECT_FALSE(fs::exists(state_ + "/vtn0.conf"));
}

TEST_F(SystemBackendTest, StartRefusalsComeBeforeAnyTunnelFile) {
  settings_.awgBin = "/opt/awg-quick";
  struct Case {
    const char* name;
    bool linkExists;
    std::optional<std::string> awgVersion;  // none: awg --version fails
    std::string want;
    std::vector<std::string> wantRan;
  };
  const Case cases[] = {
      {"vtn0 exists already", true, "awg v3.1.2", "tun_interface_already_exists", {}},
      {"awg cannot tell its version",
       false,
       std::nullopt,
       "awg_tools_unsupported",
       {"awg --version"}},
      {"awg of another version", false, "awg v3.0.9", "awg_tools_unsupported", {"awg --version"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing: no recorded runtime, commands, answers, links or state
    // directory. A file left by the case before would otherwise spoil the checks on which files a
    // refusal leaves.
    backend_.reset();
    runner_.ran.clear();
    runner_.answers.clear();
    interfaces_.links.clear();
    fs::remove_all(state_);
    if (c.linkExists) interfaces_.links["vtn0"] = {7, true};
    if (c.awgVersion) {
      runner_.answer("awg --version", *c.awgVersion);
    } else {
      runner_.answer("awg --version", "", 1);
    }
    runtimeBundle bundle;
    bundle.Protocol = "amneziawg";
    bundle.RawJSON = "{}";
    auto s = backend().StartTunnel(bundle, state_);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.want);
    // The order of the checks shows in the log: an existing link is refused before awg is even
    // asked for its version.
    EXPECT_EQ(runner_.ran, c.wantRan);
    EXPECT_FALSE(fs::exists(state_ + "/vtn0.conf"));
    // An existing link changes nothing; a refused tool leaves only the bundle's record.
    EXPECT_EQ(fs::exists(state_ + "/active-runtime.json"), !c.linkExists);
  }
  // The version may appear anywhere in the output: the start goes on past the check, to the
  // configuration this bare bundle lacks.
  backend_.reset();
  runner_.ran.clear();
  interfaces_.links.clear();
  runner_.answer("awg --version", "amneziawg-tools v3.1.0 - https://example.invalid\n");
  runtimeBundle bundle;
  bundle.Protocol = "amneziawg";
  bundle.RawJSON = "{}";
  auto s = backend().StartTunnel(bundle, state_);
  ASSERT_FALSE(s.ok());
  // This error comes from building the quick configuration, which proves that v3.1.0 was accepted
  // in the middle of a longer line.
  EXPECT_EQ(s.error().message(), "quick config value is empty");
}

TEST_F(SystemBackendTest, XrayEngineProcess) {
  settings_.xrayBin = root_ + "/no-xray";
  EXPECT_EQ(backend().startXray(state_ + "/xray-config.json").error().message(),
            "xray_start_failed");
  settings_.xrayBin = "";
  backend_.reset();
  const char* path = std::getenv("PATH");
  ::setenv("PATH", root_.c_str(), 1);
  EXPECT_EQ(backend().startXray(state_ + "/xray-config.json").error().message(),
            "xray_runtime_binary_missing");
  ::setenv("PATH", path, 1);

  // An engine that ends by itself is noticed by the next observation, and forgotten.
  const std::string quits = root_ + "/quits";
  // The temporary stream closes the file at the end of this statement. The script is then complete
  // and no longer open for writing when it is started, which Linux would refuse with a busy error.
  std::ofstream(quits) << "#!/bin/sh\nexit 3\n";
  fs::permissions(quits, fs::perms(0755));
  settings_.xrayBin = quits;
  backend_.reset();
  ASSERT_TRUE(backend().startXray(state_ + "/xray-config.json"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool seen = false;
  // xrayExited looks without waiting, so the end is polled for every 10 ms. The steady clock
  // bounds the wait, because the fixture's fixed clock would never reach a deadline.
  while (!(seen = backend().xrayExited()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(seen) << "the engine's end was never noticed";
  EXPECT_FALSE(backend().xrayExited());  // forgotten once seen
  // Observed until the engine's end shows, to a deadline: until then the observation fails on
  // the route proof instead, which has no effect here.
  ASSERT_TRUE(backend().startXray(state_ + "/xray-config.json"));
  std::string observed;
  // Reading error() on each round is valid only because each observation fails: no link or route
  // answer is set, so the route proof cannot pass while the engine still runs.
  while ((observed = backend().ObserveRuntime().error().message()) != "runtime_exited" &&
         std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(observed, "runtime_exited");
  // ObserveRuntime has already noticed the end and forgotten the process, so there is nothing left
  // for this call to report.
  EXPECT_FALSE(backend().xrayExited());

  // A running engine is killed by the stop, which also treats vtn0 as its own.
  const std::string runs = root_ + "/runs";
  // exec lets sleep take over the shell's process, so killing the recorded process ends the sleep
  // itself and leaves no child running for 30 seconds.
  std::ofstream(runs) << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(runs, fs::perms(0755));
  settings_.xrayBin = runs;
  backend_.reset();
  ASSERT_TRUE(backend().startXray(state_ + "/xray-config.json"));
  // No configuration file exists here; the running engine is what makes vtn0 the daemon's own,
  // where the same link without it would be refused as foreign.
  interfaces_.links["vtn0"] = {4, true};
  runner_.answer("ip link del dev vtn0", "");
  EXPECT_FALSE(backend().StopTunnel(state_).ok());  // the fake link does not go away
  EXPECT_EQ(runner_.ran.back(), "ip link del dev vtn0");
  interfaces_.links.clear();
  EXPECT_TRUE(backend().StopTunnel(state_));
}

TEST_F(SystemBackendTest, PrivateStateDirectoryIsCreatedPrivateAndNeverRepaired) {
  auto dir = backend().privateStateDirectory("wireguard");
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  // The mask drops the file type bits that stat also returns, leaving the permission bits alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(backend().privateStateDirectory("WireGuard").error().message(),
            "private_profile_protocol_unsupported");

  ::chmod(settings_.privateRoot.c_str(), 0755);
  EXPECT_EQ(backend().privateStateDirectory("wireguard").error().message(),
            "private_runtime_directory_unsafe");
  ::chmod(settings_.privateRoot.c_str(), 0700);
  // The xray.reality protocol uses the directory named xray. The link points to a real directory
  // and is still refused, so the check must look at the entry itself and not at its target.
  fs::create_symlink("/tmp", settings_.privateRoot + "/xray");
  EXPECT_EQ(backend().privateStateDirectory("xray.reality").error().message(),
            "private_runtime_directory_unsafe");

  settings_.privateRoot = root_ + "/no/such/parent";
  backend_.reset();
  auto missing = backend().privateStateDirectory("amneziawg");
  ASSERT_FALSE(missing.ok());
  // Only the last directory of the private root is created, so a missing parent fails. rfind from
  // position 0 can match only at the start, which makes this a prefix test that leaves the rest of
  // the message open.
  EXPECT_EQ(missing.error().message().rfind("mkdir " + root_ + "/no/such/parent", 0), 0u);
}

TEST_F(SystemBackendTest, PeerCountersAndHandshake) {
  startPeer("amneziawg");
  runner_.answer("awg show vtn0 transfer", "PEERKEY= 1200 3400\n");
  auto counters = backend().ObserveRuntime();
  // The route proof runs first: the managed probe must show vtn0.
  EXPECT_FALSE(counters.ok());
  runner_.answer("ip -j route get 198.18.0.1", R"([{"dev":"vtn0"}])");
  counters = backend().ObserveRuntime();
  ASSERT_TRUE(counters.ok()) << counters.error().message();
  EXPECT_EQ(counters->received, 1200);
  EXPECT_EQ(counters->sent, 3400);

  // The clock stands still in this test, but no handshake has been answered yet, so the earlier
  // reading is not kept and these answers are really read. Two peers in the output, or one with
  // another key, give no counters.
  runner_.answer("awg show vtn0 transfer", "PEERKEY= 1 2\nOTHER= 3 4\n");
  EXPECT_EQ(backend().ObserveRuntime().error().message(), "runtime_stats_unavailable");
  runner_.answer("awg show vtn0 transfer", "OTHER= 1 2\n");
  EXPECT_EQ(backend().ObserveRuntime().error().message(), "runtime_stats_unavailable");

  const int64_t start = base::time::unixSeconds(clock_.t);
  struct Case {
    const char* name;
    std::string out;
    std::optional<int64_t> want;
  };
  // A handshake counts from the start second up to now. The clock has not moved, so both ends are
  // the same second and only that one passes; one second either way is refused, as is zero.
  const Case cases[] = {
      {"at the start second", "PEERKEY= " + std::to_string(start), start},
      {"zero", "PEERKEY= 0", std::nullopt},
      {"in the future", "PEERKEY= " + std::to_string(start + 1), std::nullopt},
      {"before the start", "PEERKEY= " + std::to_string(start - 1), std::nullopt},
      {"another peer", "OTHER= " + std::to_string(start), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner_.answer("awg show vtn0 latest-handshakes", c.out);
    EXPECT_EQ(backend().ObserveHandshakeEpochSec(), c.want);
  }
  // The start time's milliseconds within its second are dropped.
  EXPECT_EQ(backend().ObserveRuntimeStartedAtMs(), start * 1000);
  // A link made again by someone else has another index.
  interfaces_.links["vtn0"].index = 13;
  EXPECT_EQ(backend().ObserveRuntimeStartedAtMs(), std::nullopt);
  EXPECT_EQ(backend().ObserveRuntime().error().message(), "tun_interface_not_ready");
}

// A refresh reads the counters and then the handshake: both come from one reading of the peer,
// the handshake is taken from it once, and a failed observation leaves nothing to take.
TEST_F(SystemBackendTest, TheHandshakeOfARefreshComesFromTheCountersReading) {
  startPeer("amneziawg");
  const int64_t start = base::time::unixSeconds(clock_.t);
  runner_.answer("ip -j route get 198.18.0.1", R"([{"dev":"vtn0"}])");
  runner_.answer("awg show vtn0 transfer", "PEERKEY= 10 20\n");
  runner_.answer("awg show vtn0 latest-handshakes", "PEERKEY= " + std::to_string(start));
  ASSERT_TRUE(backend().ObserveRuntime().ok());
  const auto ranAfterCounters = runner_.ran.size();

  // The answer changes after the counters were read, so the next call shows its source: the start
  // second means the earlier reading, no value means the peer was asked again.
  runner_.answer("awg show vtn0 latest-handshakes", "PEERKEY= 0");
  EXPECT_EQ(backend().ObserveHandshakeEpochSec(), start);
  EXPECT_EQ(runner_.ran.size(), ranAfterCounters) << "no second reading of the peer";
  // Taken once: the next asks the peer again.
  EXPECT_EQ(backend().ObserveHandshakeEpochSec(), std::nullopt);
  EXPECT_EQ(runner_.ran.back(), "awg show vtn0 latest-handshakes");

  // A failed observation leaves no handshake behind from an earlier one. (Later than the
  // reading above stands for, so the peer is read again.)
  clock_.t += kPeerReadingFor;
  runner_.answer("awg show vtn0 latest-handshakes", "PEERKEY= " + std::to_string(start));
  ASSERT_TRUE(backend().ObserveRuntime().ok());
  // Without this step the established reading would still stand, and the malformed counters below
  // would never be read.
  clock_.t += kPeerReadingFor;
  runner_.answer("awg show vtn0 transfer", "PEERKEY= x y\n");
  runner_.answer("awg show vtn0 latest-handshakes", "PEERKEY= 0");
  EXPECT_FALSE(backend().ObserveRuntime().ok());
  EXPECT_EQ(backend().ObserveHandshakeEpochSec(), std::nullopt);
}

// Until the peer has answered, every observation reads it; after that, one reading stands for
// the observations of the next half second, while the route proof is made each time.
TEST_F(SystemBackendTest, AnAnsweredPeerIsReadAgainOnceItsReadingIsOld) {
  startPeer("amneziawg");
  const int64_t start = base::time::unixSeconds(clock_.t);
  const std::string route = "ip -j route get 198.18.0.1";
  const std::string transfer = "awg show vtn0 transfer";
  // Counts over the whole log, which this test never clears, so the expected numbers are running
  // totals: two readings before the handshake, a third with it and a fourth once that one is old.
  auto count = [&](const std::string& command) {
    return std::count(runner_.ran.begin(), runner_.ran.end(), command);
  };
  auto observe = [&] {
    auto c = backend().ObserveRuntime();
    return c.ok() ? std::to_string(c->received) + "/" + std::to_string(c->sent)
                  : c.error().message();
  };
  runner_.answer(route, R"([{"dev":"vtn0"}])");
  runner_.answer(transfer, "PEERKEY= 0 0\n");
  runner_.answer("awg show vtn0 latest-handshakes", "PEERKEY= 0");
  EXPECT_EQ(observe(), "0/0");
  EXPECT_EQ(observe(), "0/0");
  EXPECT_EQ(count(transfer), 2) << "no handshake yet: read every time";

  runner_.answer(transfer, "PEERKEY= 10 20\n");
  runner_.answer("awg show vtn0 latest-handshakes", "PEERKEY= " + std::to_string(start));
  EXPECT_EQ(observe(), "10/20");
  runner_.answer(transfer, "PEERKEY= 30 40\n");
  // One millisecond short of the limit: at 499 ms the peer would already answer 30/40, but the
  // kept 10/20 is returned.
  clock_.t += kPeerReadingFor - std::chrono::milliseconds(1);
  const auto routesBefore = count(route);
  EXPECT_EQ(observe(), "10/20");
  EXPECT_EQ(backend().ObserveHandshakeEpochSec(), start) << "the handshake of that reading";
  EXPECT_EQ(count(transfer), 3);
  EXPECT_EQ(count(route), routesBefore + 1);
  // The route proof still decides the health.
  runner_.answer(route, R"([{"dev":"eth0"}])");
  EXPECT_EQ(observe(), "route_application_unproven");
  runner_.answer(route, R"([{"dev":"vtn0"}])");

  // This brings the age to exactly 500 ms, which already counts as old, so the limit itself is
  // excluded.
  clock_.t += std::chrono::milliseconds(1);
  EXPECT_EQ(observe(), "30/40");
  EXPECT_EQ(count(transfer), 4);

  // A new tunnel starts with no reading.
  startPeer("amneziawg");
  // The clock has not moved since the 30/40 reading, so 50/60 can only appear if starting the
  // tunnel dropped that reading.
  runner_.answer(transfer, "PEERKEY= 50 60\n");
  EXPECT_EQ(observe(), "50/60");
}

}  // namespace
}  // namespace tunneld
