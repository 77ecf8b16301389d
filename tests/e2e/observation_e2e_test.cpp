// The daemon's in-process observation against the commands it stands in for, on the real kernel
// with a tunnel up: WireGuard through wg-quick and wireguard-go, and Xray through the stand-in
// engine of tests/tools/test_engine. Also that observing a running tunnel starts no program, and
// that a link vanishing under it fails the tunnel as a failing command would. All inside a
// namespace made for this test.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "native/linux/vantorell-tunneld/net_interface.h"
#include "native/linux/vantorell-tunneld/netlink_observer.h"
#include "tests/tools/test_engine/managed_bundle.h"
#include "wireguard_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::net::IpAddress;
using base::process::deadlineIn;
using tunneld::testing::Fd;
using tunneld::testing::Json;
using tunneld::testing::run;
using tunneld::testing::slurp;

// Every program the daemon starts by name. Each is replaced by a stand-in that does what the
// program (or the test's own stand-in for it) does, and notes its run while the test arms it.
constexpr const char* kPrograms[] = {
    "ip", "wg", "awg", "nft", "resolvectl", "wg-quick", "awg-quick", "loginctl", "wireguard-go"};

class ObservationE2E : public tunneld::testing::WireGuardPeerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(setUpPeer());
    if (IsSkipped()) return;
    writeResolvedStandIn();
    ASSERT_NO_FATAL_FAILURE(trapPrograms());
    ASSERT_NO_FATAL_FAILURE(restartDaemon({{"VANTORELL_LINUX_XRAY_BIN", XRAY_ENGINE_BIN},
                                           {"FAKE_RESOLVED_DIR", root_ + "/resolved"}}));
  }

  void trapPrograms() {
    const std::string bin = root_ + "/bin/";
    for (const char* name : kPrograms) {
      std::string real;
      if (fs::exists(bin + name)) {
        real = bin + ".standin-" + name;
        fs::rename(bin + name, real);
      } else {
        for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
          if (::access((dir + std::string(name)).c_str(), X_OK) == 0) {
            real = dir + std::string(name);
            break;
          }
        }
      }
      ASSERT_FALSE(real.empty()) << name;
      writeTool(name, "#!/bin/sh\n[ -e '" + root_ + "/armed' ] && echo \"" + name + " $*\" >> '" +
                          root_ + "/ran'\nexec '" + real + "' \"$@\"\n");
    }
  }

  // Polls "getSnapshot" for three seconds, which also spans at least two watchdog ticks, with
  // the stand-ins noting every program run; the programs that ran (the first ten).
  std::string programsRunWhileObserving() {
    std::ofstream(root_ + "/armed");
    const auto end = std::chrono::steady_clock::now() + 3s;
    int answered = 0;
    while (std::chrono::steady_clock::now() < end) {
      const Json snap = requestJson("getSnapshot")["snapshot"];
      EXPECT_EQ(snap["phase"], "connected") << base::json::writeCompact(snap);
      ++answered;
    }
    fs::remove(root_ + "/armed");
    EXPECT_GT(answered, 10);
    std::string ran = slurp(root_ + "/ran");
    if (std::count(ran.begin(), ran.end(), '\n') > 10) {
      size_t at = 0;
      for (int i = 0; i < 10; ++i) at = ran.find('\n', at) + 1;
      ran = ran.substr(0, at) + "...\n";
    }
    return ran;
  }

  // The same routes for each probe, or a failure both ways; `want` names the device where the
  // answer is known, so a match of two failures cannot pass for one of two answers.
  void expectSameRoute(const char* probe, const std::string& want) {
    SCOPED_TRACE(probe);
    const auto address = IpAddress::parse(probe);
    ASSERT_TRUE(address.ok());
    auto command = commands_.routeGet(*address, deadlineIn(2s));
    auto netlink = netlink_.routeGet(*address, deadlineIn(2s));
    ASSERT_EQ(netlink.ok(), command.ok())
        << (command.ok() ? netlink.error().message() : command.error().message());
    if (want.empty()) {
      EXPECT_FALSE(command.ok());
      return;
    }
    ASSERT_TRUE(command.ok());
    EXPECT_EQ(*netlink, *command);
    EXPECT_EQ(*command, std::vector<std::string>{want});
  }

  // The index and up flag of a link, against `ip -j link show`; a missing link fails both ways.
  void expectSameLink(const std::string& name, bool exists) {
    SCOPED_TRACE(name);
    tunneld::SystemInterfaceLookup lookup;
    auto netlink = lookup.byName(name);
    auto shown = run({"ip", "-j", "link", "show", name});
    ASSERT_EQ(netlink.ok(), shown.ok());
    ASSERT_EQ(netlink.ok(), exists);
    if (!exists) return;
    auto parsed = base::json::parse(*shown);
    ASSERT_TRUE(parsed.ok() && parsed->is_array() && parsed->size() == 1u) << *shown;
    const Json& link = (*parsed)[0];
    EXPECT_EQ(netlink->index, link["ifindex"].get<int>());
    bool up = false;
    for (const auto& flag : link["flags"]) up = up || flag == "UP";
    EXPECT_EQ(netlink->up, up);
  }

  // `wg show <link> <field>` both ways. Traffic may move the counters between two reads, so
  // the in-process answer is taken between two runs of the tool that agree.
  void expectSamePeers(const std::string& link, const std::string& field) {
    SCOPED_TRACE(link + " " + field);
    for (int attempt = 0; attempt < 20; ++attempt) {
      auto before = commands_.peerShow("wg", link, field, deadlineIn(2s));
      auto netlink = netlink_.peerShow("wg", link, field, deadlineIn(2s));
      auto after = commands_.peerShow("wg", link, field, deadlineIn(2s));
      ASSERT_EQ(netlink.ok(), before.ok())
          << (before.ok() ? netlink.error().message() : before.error().message());
      if (!before.ok()) return;
      ASSERT_TRUE(after.ok());
      if (*before != *after) continue;
      EXPECT_EQ(*netlink, *before);
      EXPECT_EQ(std::count(before->begin(), before->end(), '\n'), 1) << *before;
      return;
    }
    ADD_FAILURE() << "the counters never held still";
  }

  // `nft -j list ...` both ways, byte for byte.
  void expectSameListing(const std::vector<std::string>& what, bool exists) {
    SCOPED_TRACE(what.back());
    auto command = commands_.nftList(what, deadlineIn(2s));
    auto netlink = netlink_.nftList(what, deadlineIn(2s));
    ASSERT_EQ(netlink.ok(), command.ok())
        << (command.ok() ? netlink.error().message() : command.error().message());
    ASSERT_EQ(command.ok(), exists);
    if (exists) {
      EXPECT_EQ(*netlink, *command);
    }
  }

  // Deletes vtn0 under the running tunnel: the next observation fails it as a failing route
  // proof would, and the daemon keeps answering.
  void expectAVanishedLinkFailsTheTunnel() {
    ASSERT_TRUE(run({"ip", "link", "del", "vtn0"}).ok());
    Json snap;
    const auto end = std::chrono::steady_clock::now() + 5s;
    do {
      snap = requestJson("getSnapshot")["snapshot"];
    } while (snap["phase"] == "connected" && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(snap["phase"], "error") << base::json::writeCompact(snap);
    EXPECT_EQ(snap["last_error_code"], "runtime_health_failed");
    EXPECT_EQ(requestJson("disconnect")["ok"], true);
  }

  std::string diagnostics() const { return "daemon stderr:\n" + slurp(root_ + "/stderr"); }

  base::process::SystemProcessRunner runner_;
  tunneld::CommandObserver commands_{runner_};
  tunneld::NetlinkObserver netlink_{runner_};
};

TEST_F(ObservationE2E, WireGuardReadsAsTheCommandsShowIt) {
  ASSERT_NO_FATAL_FAILURE(bindNativeSession());
  // With DNS servers the DNS guard table is installed beside the tunnel.
  const Json connect = requestJson("connect", handoff("192.0.2.2", {"10.8.0.1"}));
  ASSERT_EQ(connect["ok"], true) << base::json::writeCompact(connect) << diagnostics();
  const Json snap = waitWhileConnecting();
  ASSERT_EQ(snap["phase"], "connected") << base::json::writeCompact(snap) << diagnostics();
  ASSERT_TRUE(fs::exists("/run/wireguard/vtn0.sock")) << "wireguard-go serves vtn0";

  expectSameRoute("10.8.0.1", "vtn0");  // the private route probe
  expectSameRoute("192.0.2.2", "v0");
  expectSameRoute("127.0.0.1", "lo");
  expectSameRoute("198.18.0.1", "");  // no default route here
  expectSameRoute("2001:db8::1", "");
  expectSameLink("vtn0", true);
  expectSameLink("v0", true);
  expectSameLink("nope0", false);
  expectSamePeers("vtn0", "transfer");
  expectSamePeers("vtn0", "latest-handshakes");
  expectSamePeers("v0", "transfer");  // not a WireGuard link
  expectSamePeers("nope0", "latest-handshakes");
  expectSameListing({"tables"}, true);
  expectSameListing({"table", "inet", "vantorell_killswitch"}, true);
  expectSameListing({"table", "inet", "no_such_table"}, false);

  EXPECT_EQ(programsRunWhileObserving(), "");
  const Json later = requestJson("getSnapshot")["snapshot"];
  EXPECT_GE(later["rx_bytes"].get<int64_t>(), snap["rx_bytes"].get<int64_t>());
  EXPECT_EQ(later["last_handshake_epoch_sec"], snap["last_handshake_epoch_sec"]);

  ASSERT_NO_FATAL_FAILURE(expectAVanishedLinkFailsTheTunnel());

  // The next tunnel's engine answers on a control socket of its own: the readers, which keep
  // their connection to the last one, follow it.
  const Json again = requestJson("connect", handoff("192.0.2.2", {"10.8.0.1"}));
  ASSERT_EQ(again["ok"], true) << base::json::writeCompact(again) << diagnostics();
  ASSERT_EQ(waitWhileConnecting()["phase"], "connected") << diagnostics();
  expectSamePeers("vtn0", "transfer");
  expectSamePeers("vtn0", "latest-handshakes");
  EXPECT_EQ(requestJson("disconnect")["ok"], true);
}

TEST_F(ObservationE2E, XrayReadsAsTheCommandsShowIt) {
  const Json connect =
      requestJson("connect", signedHandoff(testengine::managedXrayBundle(), "strict"));
  ASSERT_EQ(connect["ok"], true) << base::json::writeCompact(connect) << diagnostics();
  ASSERT_EQ(connect["snapshot"]["phase"], "connected");

  // The managed route proof's two probes.
  expectSameRoute("198.18.0.1", "vtn0");
  expectSameRoute("2001:db8::1", "vtn0");
  expectSameRoute("192.0.2.2", "v0");
  expectSameLink("vtn0", true);
  expectSamePeers("vtn0", "transfer");  // a TUN device, not WireGuard
  expectSameListing({"tables"}, true);
  expectSameListing({"table", "inet", "vantorell_killswitch"}, true);

  EXPECT_EQ(programsRunWhileObserving(), "");
  ASSERT_NO_FATAL_FAILURE(expectAVanishedLinkFailsTheTunnel());
}

TEST_F(ObservationE2E, AControlSocketThatNeverAnswersFailsTheTunnelAtTheDeadline) {
  ASSERT_NO_FATAL_FAILURE(bindNativeSession());
  ASSERT_EQ(requestJson("connect", handoff())["ok"], true) << diagnostics();
  ASSERT_EQ(waitWhileConnecting()["phase"], "connected") << diagnostics();

  // The next request on the engine's control socket is taken and never answered: the read gives
  // up at its deadline, as the tool's run would, and the tunnel fails; the daemon goes on
  // answering. Once the reader has given up, the engine's own socket is back for the clean-up.
  const std::string engineSocket = "/run/wireguard/vtn0.sock";
  const std::string silentPath = root_ + "/silent.sock";
  const Fd silent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, silentPath.c_str(), silentPath.size());
  ASSERT_EQ(::bind(silent.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent.get(), 8), 0);
  ASSERT_EQ(::mount(silentPath.c_str(), engineSocket.c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  std::atomic<bool> heldOne{false};
  std::thread holder([&] {
    pollfd p{silent.get(), POLLIN, 0};
    if (::poll(&p, 1, 20000) == 1) {
      const Fd asker(::accept4(silent.get(), nullptr, nullptr, SOCK_CLOEXEC));
      char buf[256];
      while (::recv(asker.get(), buf, sizeof buf, 0) > 0) {
      }
      heldOne = true;
    }
    ::umount2(engineSocket.c_str(), MNT_DETACH);
  });
  Json snap;
  const auto end = std::chrono::steady_clock::now() + 10s;
  do {
    snap = requestJson("getSnapshot")["snapshot"];
  } while (snap["phase"] == "connected" && std::chrono::steady_clock::now() < end);
  holder.join();
  EXPECT_TRUE(heldOne);
  EXPECT_EQ(snap["phase"], "error") << base::json::writeCompact(snap);
  EXPECT_EQ(snap["last_error_code"], "runtime_health_failed");
  EXPECT_EQ(requestJson("disconnect")["ok"], true);
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
}

TEST_F(ObservationE2E, WithoutATunnelNothingIsListed) {
  expectSameListing({"tables"}, true);
  expectSameListing({"table", "inet", "vantorell_killswitch"}, false);
  expectSameLink("vtn0", false);
  expectSamePeers("vtn0", "transfer");
}

}  // namespace

int main(int argc, char** argv) {
  tunneld::testing::isolateRunDirectory();
  tunneld::testing::mountOwnSysfs();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
