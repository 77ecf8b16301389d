// The daemon's system DNS against the real systemd-resolved: a tunnel through the daemon to a
// WireGuard server in a second namespace, with resolved and its system bus private to this
// test's namespaces and a name server behind the tunnel.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "private_resolved.h"
#include "wireguard_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tunneld::testing::Json;
using tunneld::testing::kServerNs;
using tunneld::testing::LoggedProcess;
using tunneld::testing::PrivateResolved;
using tunneld::testing::run;
using tunneld::testing::slurp;
using tunneld::testing::udpProbe;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool hasField(const std::string& text, const std::string& field) {
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    if (w == field) return true;
  }
  return false;
}

// A program's output, or its failure's text where the output would be.
std::string textOf(const base::Result<std::string>& r) { return r.ok() ? *r : r.error().message(); }

class ResolvedE2E : public tunneld::testing::WireGuardPeerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(setUpPeer());
    if (IsSkipped()) return;
    // The tunnel's name server: answers one name, only on the server's tunnel address.
    ASSERT_TRUE(nameServer_.start(
        {"ip", "netns", "exec", kServerNs, "dnsmasq", "--keep-in-foreground", "--no-resolv",
         "--no-hosts", "--conf-file=/dev/null", "--pid-file=", "--bind-interfaces",
         "--listen-address=10.8.0.1", "--address=/probe.vantorell.test/203.0.113.7",
         "--log-queries", "--log-facility=-"},
        root_ + "/dnsmasq.log"));
    ASSERT_NO_FATAL_FAILURE(resolved_.start(root_));
    // The real resolvectl behind a recorder of the daemon's calls, which also notes what
    // resolved holds for the link right after a revert, while the link still exists. A call
    // equal to the text of the file fail-step fails without reaching resolved.
    writeTool("resolvectl", R"SH(#!/bin/sh
echo "$*" >> "$RESOLVECTL_LOG"
[ -e "$RESOLVECTL_FAIL" ] && [ "$*" = "$(cat "$RESOLVECTL_FAIL")" ] && exit 1
/usr/bin/resolvectl "$@"
rc=$?
[ "$1" = revert ] && /usr/bin/resolvectl dns "$2" >> "$RESOLVECTL_LOG.after-revert" 2>&1
exit $rc
)SH");
    ASSERT_NO_FATAL_FAILURE(startDaemon());
  }

  void startDaemon() {
    ASSERT_NO_FATAL_FAILURE(restartDaemon({{"DBUS_SYSTEM_BUS_ADDRESS", resolved_.busAddress()},
                                           {"RESOLVECTL_LOG", root_ + "/resolvectl.log"},
                                           {"RESOLVECTL_FAIL", root_ + "/fail-step"}}));
  }

  void TearDown() override {
    // A tunnel left up would leave its private runtime files in this process's /run, and the
    // next test's daemon would start by recovering from them.
    if (daemon_) (void)request("disconnect");
    if (daemon_) daemon_->stop();
    daemon_.reset();
    resolved_.stop();
    nameServer_.stop();
    WireGuardPeerTest::TearDown();
  }

  std::vector<std::string> daemonCalls() const { return lines(slurp(root_ + "/resolvectl.log")); }
  std::string afterRevert() const { return slurp(root_ + "/resolvectl.log.after-revert"); }

  // What a connect that failed at DNS must leave: the error, no tunnel and no firewall table
  // (the kill switch is off, so the DNS guard goes with the tunnel).
  void expectFailedCleanly(const Json& reply) {
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "dns_config_failed") << base::json::writeCompact(reply);
    EXPECT_EQ(reply["snapshot"]["phase"], "error");
    EXPECT_EQ(reply["snapshot"]["last_error_code"], "dns_config_failed");
    EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
    EXPECT_FALSE(run({"nft", "list", "table", "inet", "vantorell_killswitch"}).ok());
    EXPECT_FALSE(hasField(afterRevert(), "10.8.0.1")) << afterRevert();
  }

  LoggedProcess nameServer_;
  PrivateResolved resolved_;
};

struct TunnelCase {
  const char* name;
  bool privateProfile;
  const char* policy;   // of the firewall table's output chain while the tunnel runs
  const char* proofId;  // "strict_dns_proof_id"; empty when the snapshot has none
};

void PrintTo(const TunnelCase& c, std::ostream* os) { *os << c.name; }

class ResolvedTunnel : public ResolvedE2E, public ::testing::WithParamInterface<TunnelCase> {};

TEST_P(ResolvedTunnel, EveryNameGoesThroughTheTunnelUntilDisconnect) {
  const TunnelCase& c = GetParam();
  std::string handoffText;
  if (c.privateProfile) {
    ASSERT_NO_FATAL_FAILURE(bindNativeSession());
    handoffText = handoff("192.0.2.2", {"10.8.0.1"});
  } else {
    handoffText = managedAwgHandoff("strict");
  }
  const Json connect = requestJson("connect", handoffText);
  ASSERT_EQ(connect["ok"], true) << base::json::writeCompact(connect) << resolved_.log();
  EXPECT_EQ(connect["snapshot"]["dns_proof_observed"], true);
  EXPECT_EQ(connect["snapshot"]["strict_dns_required"], true);
  if (*c.proofId) {
    EXPECT_EQ(connect["snapshot"]["strict_dns_proof_id"], c.proofId);
  } else {
    EXPECT_FALSE(connect["snapshot"].contains("strict_dns_proof_id"));
  }
  const Json snap = waitWhileConnecting();
  ASSERT_EQ(snap["phase"], "connected") << base::json::writeCompact(snap);

  // The settings and the daemon's proof, as resolved itself reports them.
  const std::vector<std::string> setAndProven{
      "dns vtn0 10.8.0.1", "domain vtn0 ~.", "default-route vtn0 yes",
      "llmnr vtn0 no",     "mdns vtn0 no",   "dns vtn0",
      "domain vtn0"};
  EXPECT_EQ(daemonCalls(), setAndProven);
  const auto servers = resolved_.resolvectl({"dns", "vtn0"});
  ASSERT_TRUE(servers.ok()) << servers.error().message();
  EXPECT_TRUE(hasField(*servers, "10.8.0.1")) << *servers;
  EXPECT_TRUE(hasField(textOf(resolved_.resolvectl({"domain", "vtn0"})), "~."));
  for (const auto& [setting, want] : std::vector<std::pair<std::string, std::string>>{
           {"default-route", "yes"}, {"llmnr", "no"}, {"mdns", "no"}}) {
    const auto shown = resolved_.resolvectl({setting, "vtn0"});
    ASSERT_TRUE(shown.ok()) << setting;
    EXPECT_TRUE(shown->ends_with(": " + want)) << setting << ": " << *shown;
  }

  // A name looked up through resolved is answered by the name server behind the tunnel...
  const auto answer = resolved_.resolvectl({"query", "--cache=no", "probe.vantorell.test"});
  ASSERT_TRUE(answer.ok()) << answer.error().message() << "\n" << slurp(root_ + "/dnsmasq.log");
  EXPECT_NE(answer->find("203.0.113.7"), std::string::npos) << *answer;
  EXPECT_NE(answer->find("link: vtn0"), std::string::npos) << *answer;
  EXPECT_NE(slurp(root_ + "/dnsmasq.log").find("query[A] probe.vantorell.test from 10.8.0.2"),
            std::string::npos);
  // ...while plain DNS that would leave outside it is dropped by the firewall table.
  const auto table = run({"nft", "-j", "list", "table", "inet", "vantorell_killswitch"});
  ASSERT_TRUE(table.ok());
  EXPECT_NE(table->find(std::string(R"("policy": ")") + c.policy + "\""), std::string::npos)
      << *table;
  EXPECT_EQ(udpProbe("192.0.2.2", 53), EPERM);

  const Json idle = requestJson("disconnect");
  EXPECT_EQ(idle["ok"], true) << base::json::writeCompact(idle);
  std::vector<std::string> all = setAndProven;
  all.insert(all.end(), {"revert vtn0", "flush-caches"});
  EXPECT_EQ(daemonCalls(), all);
  // The revert ran while the link still existed and left it without servers.
  EXPECT_NE(afterRevert().find("(vtn0)"), std::string::npos) << afterRevert();
  EXPECT_FALSE(hasField(afterRevert(), "10.8.0.1")) << afterRevert();
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
  const auto status = resolved_.resolvectl({"status"});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->find("(vtn0)"), std::string::npos) << *status;
  EXPECT_FALSE(run({"nft", "list", "table", "inet", "vantorell_killswitch"}).ok());
  EXPECT_EQ(udpProbe("192.0.2.2", 53), 0);
}

INSTANTIATE_TEST_SUITE_P(Bundles, ResolvedTunnel,
                         ::testing::Values(TunnelCase{"PrivateWireGuardBehindTheDnsGuard", true,
                                                      "accept", "vantorell.private-profile.v1"},
                                           TunnelCase{"SignedAmneziaWGBehindTheStrictKillSwitch",
                                                      false, "drop", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResolvedE2E, WithResolvedDownTheConnectFailsCleanAndTheNextOneWorks) {
  resolved_.stopResolved();
  ASSERT_NO_FATAL_FAILURE(bindNativeSession());
  expectFailedCleanly(requestJson("connect", handoff("192.0.2.2", {"10.8.0.1"})));
  EXPECT_EQ(daemonCalls(),
            (std::vector<std::string>{"dns vtn0 10.8.0.1", "revert vtn0", "flush-caches"}));

  ASSERT_NO_FATAL_FAILURE(resolved_.startResolved());
  const Json again = requestJson("connect", handoff("192.0.2.2", {"10.8.0.1"}));
  ASSERT_EQ(again["ok"], true) << base::json::writeCompact(again);
  EXPECT_TRUE(hasField(textOf(resolved_.resolvectl({"dns", "vtn0"})), "10.8.0.1"));
}

TEST_F(ResolvedE2E, ResolvedGoneMidSessionFailsOneDisconnectButTakesTheTunnelDown) {
  ASSERT_NO_FATAL_FAILURE(bindNativeSession());
  ASSERT_EQ(requestJson("connect", handoff("192.0.2.2", {"10.8.0.1"}))["ok"], true);
  resolved_.stopResolved();

  const Json failed = requestJson("disconnect");
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"], "dns_revert_failed") << base::json::writeCompact(failed);
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
  EXPECT_FALSE(run({"nft", "list", "table", "inet", "vantorell_killswitch"}).ok());
  // With the link gone nothing is left to revert: the next disconnect succeeds.
  const Json idle = requestJson("disconnect");
  EXPECT_EQ(idle["ok"], true) << base::json::writeCompact(idle);
  EXPECT_EQ(idle["snapshot"]["phase"], "idle");
}

TEST_F(ResolvedE2E, AnIpv6ServerWrittenLonghandIsSeenInResolvedsOwnForm) {
  ASSERT_NO_FATAL_FAILURE(bindNativeSession());
  const Json connect = requestJson(
      "connect", handoff("192.0.2.2", {"10.8.0.1", "FD08:0:0::53"}, {"10.8.0.0/24", "fd08::/64"}));
  ASSERT_EQ(connect["ok"], true) << base::json::writeCompact(connect);
  const std::string servers = textOf(resolved_.resolvectl({"dns", "vtn0"}));
  EXPECT_TRUE(hasField(servers, "10.8.0.1")) << servers;
  EXPECT_TRUE(hasField(servers, "fd08::53")) << servers;
}

TEST_F(ResolvedE2E, AfterACrashTheNextStartRevertsTheLinkItLeft) {
  ASSERT_NO_FATAL_FAILURE(bindNativeSession());
  ASSERT_EQ(requestJson("connect", handoff("192.0.2.2", {"10.8.0.1"}))["ok"], true);
  daemon_->signal(SIGKILL);
  ASSERT_EQ(daemon_->waitExit(10s), 128 + SIGKILL);
  // The engine outlives the daemon, and resolved still sends every name to its link.
  ASSERT_TRUE(hasField(textOf(resolved_.resolvectl({"dns", "vtn0"})), "10.8.0.1"));
  fs::remove(root_ + "/resolvectl.log");

  ASSERT_NO_FATAL_FAILURE(startDaemon());
  EXPECT_EQ(daemonCalls(), (std::vector<std::string>{"revert vtn0", "flush-caches"}));
  EXPECT_NE(afterRevert().find("(vtn0)"), std::string::npos) << afterRevert();
  EXPECT_FALSE(hasField(afterRevert(), "10.8.0.1")) << afterRevert();
  EXPECT_FALSE(run({"ip", "link", "show", "vtn0"}).ok());
  EXPECT_EQ(textOf(resolved_.resolvectl({"status"})).find("(vtn0)"), std::string::npos);
}

// A resolvectl step that fails where the real resolved would not: the clean-up must take back
// what the steps before it set, while the link still exists.
TEST_F(ResolvedE2E, AFailingStepIsRevertedWhileTheLinkExists) {
  struct Case {
    const char* failing;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"default-route vtn0 yes",
       {"dns vtn0 10.8.0.1", "domain vtn0 ~.", "default-route vtn0 yes", "revert vtn0",
        "flush-caches"}},
      {"domain vtn0",
       {"dns vtn0 10.8.0.1", "domain vtn0 ~.", "default-route vtn0 yes", "llmnr vtn0 no",
        "mdns vtn0 no", "dns vtn0", "domain vtn0", "revert vtn0", "flush-caches"}},
  };
  ASSERT_NO_FATAL_FAILURE(bindNativeSession());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    ASSERT_EQ(requestJson("disconnect")["ok"], true);  // from the previous case's error
    std::ofstream(root_ + "/fail-step") << c.failing;
    fs::remove(root_ + "/resolvectl.log");
    fs::remove(root_ + "/resolvectl.log.after-revert");
    expectFailedCleanly(requestJson("connect", handoff("192.0.2.2", {"10.8.0.1"})));
    EXPECT_EQ(daemonCalls(), c.calls);
    EXPECT_NE(afterRevert().find("(vtn0)"), std::string::npos) << afterRevert();
  }
}

}  // namespace

int main(int argc, char** argv) {
  tunneld::testing::outerMountNamespace() = tunneld::testing::mountNamespace();
  tunneld::testing::isolateRunDirectory();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
