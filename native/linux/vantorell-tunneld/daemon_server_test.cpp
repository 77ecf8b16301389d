/*
 * Drives daemonServer through its public calls and compares whole replies, snapshots and the exact
 * list of backend calls. A fixture wires the server to fakes for the backend, login manager,
 * interfaces, resolver and clock, so a test sets up a fake, sends a request and reads back what
 * was recorded. Two derived fixtures add what a private profile or a signed managed bundle needs
 * before it can connect. The server is built on first use and kept, so its state carries from
 * request to request; table tests that need a fresh daemon reset it and the backend for each case.
 */
#include "daemon_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "fakes_test.h"
#include "tests/tools/runtime_signing.h"

namespace tunneld {
namespace {

using testing::FakeBackend;
using testing::FakeLogins;
using testing::FixedClock;

// State of a daemon that has done nothing yet. Unset optional members such as kill_switch_mode and
// last_error_code are left out, not written as null. The snapshot keeps its own member order,
// whereas the reply objects around it come out alphabetically, which is why error stands before ok
// in the expected texts below.
constexpr const char* kFirstSnapshot =
    R"({"phase":"idle","rx_bytes":0,"tx_bytes":0,"kill_switch_armed":false,)"
    R"("kill_switch_capability":"desktop","strict_dns_required":true,"dns_proof_observed":false,)"
    R"("filtering_active":false,"filtering_degraded":false})";

// Holds the fakes for the whole test while the server may be replaced many times. Resetting the
// server drops its memory, such as owner, binding and phase, but leaves the fakes and the state
// directory as they were; a test that needs those fresh too must clear them itself.
class DaemonServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tunneld-state-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    stateDir_ = tmpl;
    // Users 1000 and 1001 are logged in throughout unless a test changes the answer. User 1002 is
    // given no answer on purpose, and the tests use it as the caller that is refused.
    logins_.answers[1000] = LoginAnswer::yes;
    logins_.answers[1001] = LoginAnswer::yes;
  }
  // Runs once per test, not once per case, so a file that one case leaves in the state directory
  // is still there for the next unless the case loop removes it.
  void TearDown() override { std::filesystem::remove_all(stateDir_); }

  // Builds the server on the first call and returns the same one afterwards. allowedUID therefore
  // counts just for the call that builds it; to try another value, reset server_ first. The
  // daemon's own user is 4242 and no signing key is trusted, so a managed bundle cannot be
  // admitted here.
  daemonServer& server(std::string allowedUID = "") {
    if (!server_) {
      server_ = std::make_unique<daemonServer>(DaemonSettings{stateDir_, allowedUID, 4242, {}},
                                               backend_, gate_, interfaces_, resolver_, clock_);
    }
    return *server_;
  }
  // Caller 0 is root, which passes the peer check without a login probe, so tests that use the
  // default are independent of the login answers.
  std::string call(const std::string& method, const std::string& params = "", int64_t caller = 0) {
    return base::json::writeCompact(server().handleRequest(method, params, caller));
  }

  std::string stateDir_;
  FakeBackend backend_;
  FakeLogins logins_;
  // Wraps logins_ and must be declared after it. It lets a test block the probe of a chosen user;
  // with nothing held, the answers set in logins_ decide.
  testing::GatedLogins gate_{logins_};
  testing::FakeInterfaces interfaces_;
  testing::FakeResolver resolver_;
  FixedClock clock_;
  // Declared last so that it is destroyed first: the server keeps references to the fakes above,
  // and they have to outlive it.
  std::unique_ptr<daemonServer> server_;
};

// Every member present, in the order the client reads them; text as the JSON writer escapes it.
TEST(TunnelSnapshot, WritesEveryMemberInItsOrder) {
  // Sets each optional member, so the expected text below shows the full order. An added member
  // has to be set here and placed in that text, or its position stays unchecked.
  tunnelSnapshot s;
  s.phase = "connected";
  s.protocol = "wireguard";
  s.selectedProtocol = "wireguard";
  s.serverId = "s\"1\u00e9\x01";
  // An optional that holds an empty string is still written, as "country_code":"". Leaving it out
  // is reserved for an unset value.
  s.countryCode = "";
  s.routingMode = "private_profile";
  s.connectedSince = "2026-12-17T19:24:11Z";
  s.connectedSinceMs = 1797535451000;
  s.runtimeStartedAtMs = 1797535450000;
  s.lastHandshakeEpochSec = 1797535451;
  s.lastHandshakeAtMs = 1797535451000;
  s.rxBytes = 7;
  s.txBytes = 8;
  s.killSwitchArmed = true;
  s.killSwitchMode = "strict";
  s.killSwitchCapability = "desktop";
  s.strictDnsRequired = false;
  s.dnsProofObserved = true;
  s.strictDnsProofId = "vantorell.private-profile.v1";
  s.filteringActive = true;
  s.filteringDegraded = true;
  s.lastErrorCode = "x";
  s.lastErrorMessage = "y";
  s.appliedSiteRules = {"a", "b"};
  EXPECT_EQ(base::json::writeCompact(s.toJson()),
            R"({"phase":"connected","protocol":"wireguard","selected_protocol":"wireguard",)"
            R"("server_id":"s\"1)"
            "\u00e9"
            R"(\u0001","country_code":"","routing_mode":"private_profile",)"
            R"("connected_since":"2026-12-17T19:24:11Z","connected_since_ms":1797535451000,)"
            R"("runtime_started_at_ms":1797535450000,"last_handshake_epoch_sec":1797535451,)"
            R"("last_handshake_at_ms":1797535451000,"rx_bytes":7,"tx_bytes":8,)"
            R"("kill_switch_armed":true,"kill_switch_mode":"strict",)"
            R"("kill_switch_capability":"desktop","strict_dns_required":false,)"
            R"("dns_proof_observed":true,"strict_dns_proof_id":"vantorell.private-profile.v1",)"
            R"("filtering_active":true,"filtering_degraded":true,"last_error_code":"x",)"
            R"("last_error_message":"y","applied_site_rules":["a","b"]})");
}

// Covers methods whose reply is fixed on an idle daemon, along with refusals of unknown names and
// bad words.
TEST_F(DaemonServerTest, IdleRepliesOfTheFixedMethods) {
  struct Case {
    const char* method;
    const char* params;
    std::string want;
  };
  const std::string snap = kFirstSnapshot;
  // Method names are matched with their case, so getsnapshot is unsupported. installStatus ignores
  // its params, while setKillSwitchEnabled refuses a word that is neither true nor false,
  // including an empty one.
  const Case cases[] = {
      {"getSnapshot", "", R"({"ok":true,"snapshot":)" + snap + "}"},
      {"getsnapshot", "", R"({"error":"unsupported_method","ok":false})"},
      {"", "", R"({"error":"unsupported_method","ok":false})"},
      {"installStatus", "x", R"({"installed":true,"ok":true,"service_running":true})"},
      {"requestPermission", "",
       R"({"can_request":false,"granted":true,"ok":true,"permission":"granted","strict_mode_available":true})"},
      {"getPermissionState", "",
       R"({"can_request":false,"granted":true,"ok":true,"permission":"granted","strict_mode_available":true})"},
      {"setKillSwitchEnabled", "yes", R"({"error":"invalid_params","ok":false})"},
      {"setKillSwitchEnabled", "", R"({"error":"invalid_params","ok":false})"},
      {"forgetResumableRuntimeProfile", "", R"({"ok":true,"snapshot":)" + snap + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(call(c.method, c.params), c.want);
  }
  // Also proves that a refused kill switch word is turned down before the backend is asked to
  // change anything.
  EXPECT_TRUE(backend_.calls.empty());
}

// The snapshot written as text straight from its members reads exactly as the JSON writer
// writes the value, also where a text needs escapes or repairs.
TEST(TunnelSnapshot, TextMatchesTheJsonWriter) {
  // toJson and appendJson are two separate ways to the same text, and this table ties them
  // together. Whoever changes a member in one must change the other, and extend the case that sets
  // the members.
  struct Case {
    const char* name;
    tunnelSnapshot snapshot;
  };
  // Starts from the first snapshot and applies one change, so a case names just what differs from
  // the idle state.
  auto with = [](auto change) {
    tunnelSnapshot s = tunnelSnapshot::first();
    change(s);
    return s;
  };
  const Case cases[] = {
      {"first", tunnelSnapshot::first()},
      {"error", tunnelSnapshot::error("runtime_health_failed", true)},
      {"every member", with([](tunnelSnapshot& s) {
         s.phase = "connected";
         s.protocol = s.selectedProtocol = "wireguard";
         s.serverId = "de-1";
         s.countryCode = "";
         s.routingMode = "full";
         s.connectedSince = "2026-12-17T19:24:11Z";
         s.connectedSinceMs = s.lastHandshakeAtMs = 1797535451000;
         s.runtimeStartedAtMs = 1797535450000;
         s.lastHandshakeEpochSec = 1797535451;
         // The largest 64-bit value here and the negative one below check that the hand-written
         // number output handles both the full width and the sign.
         s.rxBytes = 9223372036854775807;
         s.txBytes = -1;
         s.killSwitchMode = "strict";
         s.strictDnsProofId = "vantorell.private-profile.v1";
         s.appliedSiteRules = {"a.example", ""};
       })},
      {"quote, backslash and controls", with([](tunnelSnapshot& s) {
         s.serverId = "say \"hi\"";
         s.routingMode = "a\\b";
         // 0x1f is the last control character that JSON requires to be escaped. 0x7f lies outside
         // that rule, so both writers have to agree on how they treat it.
         s.lastErrorMessage = "\n\t\x01\x1f\x7f";
       })},
      {"UTF-8 and broken UTF-8", with([](tunnelSnapshot& s) {
         s.serverId = "\u00e9\u4e2d";
         // 0xff can never occur in UTF-8, and 0xc3 opens a two-byte character that is cut off by
         // the end of the text. These are two different kinds of damage that the writers must
         // repair alike.
         s.lastErrorCode = "x\xff\xc3";
         // 0xe9 announces a three-byte character, but a plain t follows it first and the end of
         // the text the second time. The t must survive the repair.
         s.appliedSiteRules = {"ok", "\xe9t\xe9"};
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix shows that appendJson adds to the string it is given and does not replace what is
    // already there.
    std::string text = "kept:";
    c.snapshot.appendJson(text);
    EXPECT_EQ(text, "kept:" + base::json::writeCompact(c.snapshot.toJson()));
  }
}

// The reply line of a request is the compact text of the request's reply value and a newline,
// for admitted and refused callers and for the watchdog.
TEST_F(DaemonServerTest, ReplyLinesMatchTheReplyValues) {
  struct Case {
    const char* method;
    const char* params;
    int64_t caller;
  };
  // Each request is sent twice, once as a line and once as a value, so it must give the same
  // answer when repeated. Arming an armed kill switch does; a method whose second reply differs
  // from its first would not fit in this table.
  const Case cases[] = {
      {"getSnapshot", "", 0},
      {"getSnapshot", "", 1000},
      {"getSnapshot", "", 1002},
      {"getSnapshot", "", -1},
      {"installStatus", "", 1000},
      {"setKillSwitchEnabled", "yes", 0},
      {"setKillSwitchEnabled", "true", 0},
      {"nonsense", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " as " + std::to_string(c.caller));
    std::string line = "kept:";
    server().answerRequest(c.method, c.params, c.caller, line);
    EXPECT_EQ(line, "kept:" + call(c.method, c.params, c.caller) + "\n");
  }
  // Pins the text of the refusal for user 1002. The loop proves just that line and value agree,
  // not that the caller was refused.
  EXPECT_EQ(call("getSnapshot", "", 1002), R"({"error":"permission_denied","ok":false})");
}

// One connection served end to end: the bytes a caller sends and the bytes it gets back.
TEST_F(DaemonServerTest, ServesOneConnection) {
  // Both ends of the socket pair belong to this test process, so the peer is whoever runs the
  // tests. Marking that user as logged in lets an ordinary desktop user pass the peer check; root
  // would pass without it.
  logins_.answers[static_cast<int64_t>(::geteuid())] = LoginAnswer::yes;
  const std::string snapshotReply =
      R"({"ok":true,"snapshot":)" + std::string(kFirstSnapshot) + "}\n";
  const std::string installReply = R"({"installed":true,"ok":true,"service_running":true})"
                                   "\n";
  const std::string unsupported = R"({"error":"unsupported_method","ok":false})"
                                  "\n";
  // A request whose newline is byte number length of the line.
  auto ofLength = [](size_t length) {
    // The head is 36 bytes and the tail, a quote, a brace and the newline, is 3. For length 4096
    // the filler is 4096 - 36 - 3 = 4057 letters, which makes the newline byte number 4096. length
    // must be at least 39.
    const std::string head = R"({"method":"installStatus","params":")";
    return head + std::string(length - head.size() - 3, 'x') + "\"}\n";
  };
  struct Case {
    const char* name;
    std::string sent;
    std::string want;
  };
  // An empty want means the connection is closed without a reply. That happens when the line has
  // no newline, is not JSON or has params of the wrong type, whereas a JSON null is read as a
  // request without a method and gets unsupported_method. When a member is repeated, the last one
  // wins.
  const Case cases[] = {
      {"as clients write it",
       R"({"method":"getSnapshot","params":""})"
       "\n",
       snapshotReply},
      {"member name in other case",
       R"({"Method":"getSnapshot","params":""})"
       "\n",
       snapshotReply},
      {"escaped letter",
       R"({"method":"get\u0053napshot","params":""})"
       "\n",
       snapshotReply},
      {"escaped quote in the method",
       R"({"method":"getSnapshot\"","params":""})"
       "\n",
       unsupported},
      {"members the other way round",
       R"({"params":"","method":"getSnapshot"})"
       "\n",
       snapshotReply},
      {"method repeated after params",
       R"({"method":"getSnapshot","params":"","method":"installStatus"})"
       "\n",
       installReply},
      {"blank before the newline",
       R"({"method":"getSnapshot","params":""} )"
       "\n",
       snapshotReply},
      {"no params",
       R"({"method":"installStatus"})"
       "\n",
       installReply},
      {"null", "null\n", unsupported},
      {"params not a string",
       R"({"method":"getSnapshot","params":{}})"
       "\n",
       ""},
      {"not JSON",
       R"({"method":"getSnapshot","params":"")"
       "\n",
       ""},
      {"no newline", R"({"method":"getSnapshot","params":""})", ""},
      {"only the first line counts",
       R"({"method":"installStatus","params":""})"
       "\n"
       R"({"method":"getSnapshot"})"
       "\n",
       installReply},
      {"newline at the end of the first read", ofLength(4096), installReply},
      {"newline just past the first read", ofLength(4097), installReply},
      {"line of many reads", ofLength(50000), installReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    // Each case gets its own pair, but all of them share one server. That works because the
    // methods used here leave the state alone.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The whole request waits in the socket before it is served, as from a peer that sends and
    // then waits.
    const int buffer = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    // Nobody reads yet, so the request must fit into the socket buffer in one go; the buffer was
    // enlarged above for the line of 50000 bytes. A short send would test a cut request, hence the
    // check on the count.
    ASSERT_EQ(::send(fds[1], c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.sent.size()));
    ::shutdown(fds[1], SHUT_WR);
    // Runs on this thread and returns once the connection is finished. The write side was shut
    // down before, so the case without a newline meets the end of input and does not wait for
    // more. serveConn closes fds[0] itself, so closing it here again could hit a reused
    // descriptor.
    server().serveConn(fds[0]);
    std::string got;
    char buf[4096];
    // Bytes sent before the close can still be read. The loop ends when recv returns 0, which
    // depends on serveConn having closed its end.
    for (ssize_t n; (n = ::recv(fds[1], buf, sizeof buf, 0)) > 0;) got.append(buf, n);
    ::close(fds[1]);
    EXPECT_EQ(got, c.want);
  }
}

// Reconnecting with nothing stored moves the daemon from idle to the error phase. Other tests use
// this as a cheap way to leave idle with a recorded owner and without starting a tunnel.
TEST_F(DaemonServerTest, ReconnectOnAFreshDaemonLeavesTheNoActiveSessionError) {
  EXPECT_EQ(call("reconnect"),
            R"({"error":"no_active_session","error_message":"no_active_session","ok":false,)"
            R"("snapshot":{"phase":"error","rx_bytes":0,"tx_bytes":0,"kill_switch_armed":false,)"
            R"("kill_switch_mode":"off","kill_switch_capability":"desktop",)"
            R"("strict_dns_required":true,"dns_proof_observed":false,"filtering_active":false,)"
            R"("filtering_degraded":false,"last_error_code":"no_active_session",)"
            R"("last_error_message":"no_active_session"}})");
  // The failure is kept as daemon state and is not just part of the one reply.
  EXPECT_EQ(server().snapshotCopy().phase, "error");
}

// In contrast to a failed reconnect, a bundle refused at admission leaves the phase alone: the
// reply carries the error, but its snapshot is still the first one, without last_error_code.
TEST_F(DaemonServerTest, ConnectIsRefusedWithoutTouchingTheTunnelOrTheSnapshot) {
  EXPECT_EQ(call("connect", R"({"schema":"vantorell.runtime.v1"})"),
            R"({"error":"invalid_runtime_bundle","error_message":"runtime bundle is invalid or )"
            R"(unauthenticated","ok":false,"snapshot":)" +
                std::string(kFirstSnapshot) + "}");
  EXPECT_TRUE(backend_.calls.empty());
}

TEST_F(DaemonServerTest, ExportDiagnosticsCarriesTheUnrefreshedSnapshotAsJsonText) {
  auto reply = server().handleRequest("exportDiagnostics", "", 0);
  // The report is a JSON document inside a string member, so a client has to parse it a second
  // time to get at the fields.
  ASSERT_TRUE(reply["diagnostics"].is_string());
  EXPECT_FALSE(reply.contains("snapshot"));
  const std::string text = reply["diagnostics"].get<std::string>();
  // exportedAt comes from the fixed clock, which makes the text comparable as a whole. The outer
  // members are alphabetical, while the nested snapshot keeps its own order.
  EXPECT_EQ(text, R"({"daemon":"vantorell-tunneld","exportedAt":"2026-12-17T19:24:11Z",)"
                  R"("interface":"vtn0","nft_table":"vantorell_killswitch","platform":"linux",)"
                  R"("snapshot":)" +
                      std::string(kFirstSnapshot) + "}");
}

TEST_F(DaemonServerTest, KillSwitchWordIsTrimmedAndCaseInsensitive) {
  auto armed = server().handleRequest("setKillSwitchEnabled", " \tTRUE\n", 0);
  EXPECT_EQ(armed["ok"], true);
  EXPECT_EQ(armed["kill_switch_armed"], true);
  EXPECT_EQ(armed["snapshot"]["kill_switch_mode"], "strict");
  EXPECT_EQ(armed["snapshot"]["phase"], "idle");
  EXPECT_EQ(backend_.calls, std::vector<std::string>{"ApplyKillSwitch(nolan,)"});
  auto off = server().handleRequest("setKillSwitchEnabled", "False", 0);
  EXPECT_EQ(off["kill_switch_armed"], false);
  EXPECT_EQ(backend_.calls.back(), "ClearKillSwitch");
}

// A failed change is reported through the error members, yet the phase stays idle because no
// tunnel was affected. kill_switch_mode is still missing from the snapshot since arming never
// succeeded.
TEST_F(DaemonServerTest, KillSwitchFailureKeepsThePhaseAndNamesTheCode) {
  backend_.failing["ApplyKillSwitch"] = true;
  EXPECT_EQ(call("setKillSwitchEnabled", "true"),
            R"({"error":"kill_switch_failed","error_message":"kill_switch_failed",)"
            R"("kill_switch_armed":false,"ok":false,"snapshot":{"phase":"idle","rx_bytes":0,)"
            R"("tx_bytes":0,"kill_switch_armed":false,"kill_switch_capability":"desktop",)"
            R"("strict_dns_required":true,"dns_proof_observed":false,"filtering_active":false,)"
            R"("filtering_degraded":false,"last_error_code":"kill_switch_failed",)"
            R"("last_error_message":"kill_switch_failed"}})");
  // The failure set for ApplyKillSwitch remains, so both directions fail now. The code differs by
  // direction: kill_switch_failed for arming, kill_switch_clear_failed for clearing.
  backend_.failing["ClearKillSwitch"] = true;
  auto off = server().handleRequest("setKillSwitchEnabled", "false", 0);
  EXPECT_EQ(off["error"], "kill_switch_clear_failed");
  EXPECT_EQ(off["snapshot"]["phase"], "idle");
}

// A disconnect first reverts DNS, then stops the tunnel and clears the kill switch last. The order
// matters when a step fails: if the tunnel does not stop, the kill switch is not touched, so
// blocking is not lifted over a tunnel in an unknown state.
TEST_F(DaemonServerTest, StopOrderAndFailures) {
  struct Case {
    const char* name;
    const char* failing;
    const char* wantError;  // empty: success
    std::vector<std::string> wantCalls;
  };
  // A failed DNS revert does not end the sequence. The remaining steps still run and the error is
  // reported afterwards, so its case lists the same three calls as the clean one.
  const Case cases[] = {
      {"clean", "", "", {"RevertDNS(vtn0)", "StopTunnel", "ClearKillSwitch"}},
      {"stop fails", "StopTunnel", "runtime_stop_failed", {"RevertDNS(vtn0)", "StopTunnel"}},
      {"table removal fails",
       "ClearKillSwitch",
       "kill_switch_clear_failed",
       {"RevertDNS(vtn0)", "StopTunnel", "ClearKillSwitch"}},
      {"dns revert fails after everything else",
       "RevertDNS",
       "dns_revert_failed",
       {"RevertDNS(vtn0)", "StopTunnel", "ClearKillSwitch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    // Assigns into the same object, which clears the recorded calls and the failures while its
    // address stays the same for the next server.
    backend_ = FakeBackend();
    // The clean case has an empty name, which must not be entered as a failing step.
    if (*c.failing) backend_.failing[c.failing] = true;
    auto r = server().handleRequest("disconnect", "", 0);
    EXPECT_EQ(backend_.calls, c.wantCalls);
    if (*c.wantError) {
      EXPECT_EQ(r["error"], c.wantError);
      EXPECT_EQ(r["snapshot"]["phase"], "error");
      EXPECT_EQ(r["snapshot"]["last_error_code"], c.wantError);
    } else {
      EXPECT_EQ(r["ok"], true);
      EXPECT_EQ(r["snapshot"]["phase"], "idle");
      EXPECT_EQ(r["snapshot"]["kill_switch_mode"], "off");
    }
  }
}

TEST_F(DaemonServerTest, FailoverPreparationKeepsAnArmedKillSwitchAndTheOwner) {
  ASSERT_EQ(server().handleRequest("setKillSwitchEnabled", "true", 1000)["ok"], true);
  backend_.calls.clear();
  auto r = server().handleRequest("prepareForFailover", "", 1000);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["snapshot"]["kill_switch_armed"], true);
  EXPECT_EQ(r["snapshot"]["kill_switch_mode"], "strict");
  // The same first two steps as a disconnect, but without ClearKillSwitch: traffic stays blocked
  // while the client moves to another server.
  EXPECT_EQ(backend_.calls, (std::vector<std::string>{"RevertDNS(vtn0)", "StopTunnel"}));
  // The owner stays: another logged-in user is refused only while the phase is not idle, so
  // check the recorded owner through the rule's own effect after a failure phase.
  ASSERT_EQ(server().handleRequest("reconnect", "", 1000)["error"], "no_active_session");
  // User 1001 is logged in and passes the peer check, so this refusal can come from the owner rule
  // alone.
  EXPECT_EQ(server().handleRequest("getSnapshot", "", 1001)["error"], "permission_denied");
}

// Checks admission and whether the login manager was asked. The second part matters because a
// probe can be slow: root, the daemon's own user and a named user are decided without one, and so
// are users outside the desktop range.
TEST_F(DaemonServerTest, PeerCheck) {
  struct Case {
    const char* name;
    std::string allowed;
    int64_t peer;
    bool admitted;
    bool probes;
  };
  // The desktop range runs from 1000 to 65533: 999 and 65534 are refused without a probe, 1000 and
  // 65533 are probed. Naming a user replaces the login rule, so 1000 is refused while 1001 is
  // named, and a name that is not a number does not fall back to the login rule either.
  const Case cases[] = {
      {"root", "", 0, true, false},
      {"own uid", "", 4242, true, false},
      {"root while another user is named", "1001", 0, true, false},
      {"logged-in desktop user", "", 1000, true, true},
      {"logged-out desktop user", "", 1002, false, true},
      {"system user", "", 999, false, false},
      {"nobody", "", 65534, false, false},
      {"logged-in desktop user at the top of the range", "", 65533, true, true},
      {"named user", "1001", 1001, true, false},
      {"logged-in user while another is named", "1001", 1000, false, false},
      {"named user outside the desktop range", "500", 500, true, false},
      {"unparsable name", "abc", 1000, false, false},
  };
  logins_.answers[65533] = LoginAnswer::yes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    // The fake collects probes across cases, so without this a probe from an earlier case would
    // count for a later one.
    logins_.probed.clear();
    EXPECT_EQ(server(c.allowed).validatePeerUID(c.peer, 4242).ok(), c.admitted);
    EXPECT_EQ(!logins_.probed.empty(), c.probes);
  }
  // The last case left a server built with the name abc. Without the reset, server() would return
  // that one and the messages below would be judged by the wrong rule.
  server_.reset();
  // The two codes tell the reasons apart: 999 is a user that may not use the daemon at all, 1002
  // is a desktop user without a login.
  EXPECT_EQ(server().validatePeerUID(999, 4242).error().message(), "unauthorized_peer_uid_999");
  EXPECT_EQ(server().validatePeerUID(1002, 4242).error().message(), "inactive_session_uid_1002");
}

TEST_F(DaemonServerTest, OwnerRuleAcrossTwoUsers) {
  // 1000 becomes the owner; its session leaves idle through a failure phase.
  ASSERT_EQ(server().handleRequest("reconnect", "", 1000)["error"], "no_active_session");
  // The message names the owner, 1000, not the caller that was refused.
  EXPECT_EQ(server().authorizePeerSessionUID(1001, 4242).error().message(),
            "session_owned_by_other_uid_1000");
  // The owner logs out: the next caller takes over.
  logins_.answers[1000] = LoginAnswer::undecided;
  // An undecided answer is not a logout. If it counted as one, a slow login manager would be
  // enough for another user to take over a running session.
  EXPECT_FALSE(server().authorizePeerSessionUID(1001, 4242).ok());
  logins_.answers[1000] = LoginAnswer::no;
  EXPECT_TRUE(server().authorizePeerSessionUID(1001, 4242).ok());
  // Back to idle with the owner kept: an idle owner is released for another user at once.
  ASSERT_EQ(server().handleRequest("prepareForFailover", "", 1001)["ok"], true);
  // With 1000 logged in again and 1001 never logged out, the admission below can be due just to
  // the idle phase and not to a lost login.
  logins_.answers[1000] = LoginAnswer::yes;
  EXPECT_TRUE(server().authorizePeerSessionUID(1000, 4242).ok());
}

// The largest host object (binding request or private handoff) the daemon reads.
constexpr size_t kHostObjectLimit = 395264;

// text followed by blanks up to exactly size bytes.
std::string padded(const std::string& text, size_t size) {
  // Blanks after a JSON value are allowed, so the padding changes the size and not the meaning.
  // size must not be smaller than the text: the subtraction is unsigned and would wrap to a huge
  // count.
  return text + std::string(size - text.size(), ' ');
}

// A binding is registered per desktop user, which is why the watchdog's -1 is refused although it
// skips the peer check elsewhere. Sending the same binding again succeeds.
TEST_F(DaemonServerTest, NativeSessionBinding) {
  const std::string binding = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  const std::string params = R"({"native_session_binding":")" + binding + R"("})";
  EXPECT_EQ(call("setNativeSessionBinding", params, -1),
            R"({"error":"permission_denied","ok":false})");
  EXPECT_EQ(server().handleRequest("setNativeSessionBinding", params, 1000)["ok"], true);
  EXPECT_EQ(server().handleRequest("setNativeSessionBinding", params, 1000)["ok"], true);
  const std::string atLimit = padded(params, kHostObjectLimit);
  EXPECT_EQ(server().handleRequest("setNativeSessionBinding", atLimit, 1000)["ok"], true);
  // In order: one character missing, 44 characters that hold 31 bytes instead of 32 because of the
  // second padding sign, an unknown extra member, a number in place of text, two objects in a row,
  // nothing at all, and a valid object one byte over the limit. The last differs from the accepted
  // one above by a single blank.
  for (const std::string& bad :
       {std::string(R"({"native_session_binding":")") + binding.substr(0, 43) + "\"}",
        std::string(R"({"native_session_binding":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="})"),
        params.substr(0, params.size() - 1) + R"(,"x":1})",
        std::string(R"({"native_session_binding":1})"), params + params, std::string(""),
        padded(params, kHostObjectLimit + 1)}) {
    SCOPED_TRACE(bad);
    auto r = server().handleRequest("setNativeSessionBinding", bad, 1000);
    EXPECT_EQ(r["error"], "native_session_binding_invalid");
    EXPECT_TRUE(r.contains("snapshot"));
  }
  // null is a valid value that withdraws the binding, unlike a missing or malformed one. Blanks
  // around it do not matter.
  EXPECT_EQ(server().handleRequest("setNativeSessionBinding",
                                   R"({"native_session_binding": null })", 1000)["ok"],
            true);
}

// The returned flag and the phase answer different questions. An armed kill switch is left in
// place and counts as a clean shutdown, yet the phase is error because traffic stays blocked with
// no tunnel behind it.
TEST_F(DaemonServerTest, ShutdownCleanUp) {
  struct Case {
    const char* name;
    bool armed;
    const char* failing;
    bool wantClean;
    const char* wantPhase;
  };
  const Case cases[] = {
      {"idle", false, "", true, "idle"},
      {"armed kill switch stays and is not a failure", true, "", true, "error"},
      {"stop fails", false, "StopTunnel", false, "error"},
      {"dns revert fails", false, "RevertDNS", false, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    backend_ = FakeBackend();
    if (c.armed) {
      ASSERT_EQ(server().handleRequest("setKillSwitchEnabled", "true", 0)["ok"], true);
    }
    // Set after the arming request, so the failure hits the shutdown and not the preparation.
    if (*c.failing) backend_.failing[c.failing] = true;
    EXPECT_EQ(server().shutdownForSignal(), c.wantClean);
    const auto snap = server().snapshotCopy();
    EXPECT_EQ(snap.phase, c.wantPhase);
    EXPECT_EQ(snap.killSwitchArmed, c.armed);
    // Connects are refused after each shutdown, also after a failed one, so no tunnel can come up
    // behind the clean-up.
    EXPECT_EQ(server().handleRequest("connect", "{}", 0)["error"], "daemon_shutting_down");
  }
}

// Recovery first reads the protection table and then decides. Without traces it stops there; with
// a link, a runtime record, private material or a table it reverts DNS and stops the tunnel.
TEST_F(DaemonServerTest, StartUpRecovery) {
  struct Case {
    const char* name;
    // The first flag says that a table is there, the second that it is strict. {true, false} is
    // the guard that recovery removes, {true, true} the kill switch that it must leave armed.
    ProtectionState table{};
    bool unreadable = false;
    bool runtimeRecord = false;
    bool link = false;
    bool privateMaterial = false;
    const char* failing = "";
    const char* wantPhase = "idle";
    const char* wantCode = "";
    bool wantArmed = false;
    std::vector<std::string> wantCalls{};
  };
  const std::vector<std::string> cleanup{"ObserveProtection", "RevertDNS(vtn0)", "StopTunnel"};
  // The strict table ends in the error phase although each clean-up step worked, because blocking
  // goes on without a tunnel. When the table cannot be read, nothing is cleaned even though the
  // link exists, since recovery cannot know what protection it would be working under.
  const Case cases[] = {
      {.name = "nothing left", .wantCalls = {"ObserveProtection"}},
      {.name = "non-strict guard is removed",
       .table = {true, false},
       .wantCalls = {"ObserveProtection", "RevertDNS(vtn0)", "StopTunnel", "ClearKillSwitch"}},
      {.name = "only the link", .link = true, .wantCalls = cleanup},
      {.name = "runtime record", .runtimeRecord = true, .wantCalls = cleanup},
      {.name = "private material", .privateMaterial = true, .wantCalls = cleanup},
      {.name = "strict table stays armed",
       .table = {true, true},
       .wantPhase = "error",
       .wantCode = "runtime_health_failed",
       .wantArmed = true,
       .wantCalls = cleanup},
      {.name = "stop fails",
       .link = true,
       .failing = "StopTunnel",
       .wantPhase = "error",
       .wantCode = "runtime_health_failed",
       .wantCalls = cleanup},
      {.name = "guard cannot be removed",
       .table = {true, false},
       .failing = "ClearKillSwitch",
       .wantPhase = "error",
       .wantCode = "kill_switch_clear_failed",
       .wantCalls = {"ObserveProtection", "RevertDNS(vtn0)", "StopTunnel", "ClearKillSwitch"}},
      {.name = "table unreadable: nothing cleaned",
       .link = true,
       .failing = "ObserveProtection",
       .wantPhase = "error",
       .wantCode = "kill_switch_failed",
       .wantCalls = {"ObserveProtection"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    backend_ = FakeBackend();
    backend_.protection = c.table;
    backend_.privateMaterial = c.privateMaterial;
    if (*c.failing) backend_.failing[c.failing] = true;
    // Links and the record file belong to the fixture and not to the server, so both have to be
    // cleared by hand or an earlier case would trigger the clean-up in a later one.
    interfaces_.links.clear();
    if (c.link) interfaces_.links["vtn0"] = {9, true};
    std::filesystem::remove(stateDir_ + "/active-runtime.json");
    // The mere presence of the file is enough to start the clean-up; an empty object holds no
    // details that recovery could use.
    if (c.runtimeRecord) std::ofstream(stateDir_ + "/active-runtime.json") << "{}";
    // Called before any request, as the server expects. It gives no result, so the outcome is read
    // from the calls and the snapshot.
    server().recoverRuntimeState();
    EXPECT_EQ(backend_.calls, c.wantCalls);
    const auto snap = server().snapshotCopy();
    EXPECT_EQ(snap.phase, c.wantPhase);
    // An unset code compares as empty here, so the cases that end idle also prove that no error
    // was recorded.
    EXPECT_EQ(snap.lastErrorCode.value_or(""), c.wantCode);
    EXPECT_EQ(snap.killSwitchArmed, c.wantArmed);
  }
}

// The fixture below registers this value for user 1000, and a private handoff has to carry the
// same one to be admitted.
constexpr const char* kBinding = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// A private WireGuard handoff as the client sends it.
std::string privateHandoff(const std::string& binding = kBinding, bool withDNS = true) {
  // Builds three layers: the WireGuard config goes into the profile envelope, and the envelope
  // goes as text into the handoff. Passing another binding or no DNS yields the variants that the
  // tests below need.
  Json config = Json::parse(R"({"private_key":"mqVdBrsZ5Du2+sNQAlmxZy745IrbEzbkikAkoXKua58=",
    "public_key":"OGuzHWqpttRqvhKJFv8FOq5zaBJwy+JGkDmL4nYLgE8=","addresses":["10.8.0.2/32"],
    "allowed_ips":["10.8.0.0/24"],"persistent_keepalive":25})");
  if (withDNS) config["dns"] = {"10.8.0.1"};
  Json envelope = Json::object();
  envelope["schema"] = "vantorell.private-profile.v1";
  envelope["profile_id"] = "5d0f3c1e-8a4b-4c2d-9e7f-0a1b2c3d4e5f";
  envelope["name"] = "Home server";
  envelope["session_id"] = "sess_home.1";
  envelope["protocol"] = "wireguard";
  envelope["endpoint"] = Json::parse(R"({"host":"vpn.example.org","port":51820})");
  envelope["config"] = config;
  Json handoff = Json::object();
  handoff["schema"] = "vantorell.host-runtime-handoff.v1";
  // The profile is embedded as a string, not as an object, so its quotes are escaped and the
  // daemon parses twice: first the handoff, then this text.
  handoff["runtime_bundle_json"] = base::json::writeCompact(envelope);
  handoff["native_session_binding"] = binding;
  return base::json::writeCompact(handoff);
}

class PrivateConnectTest : public DaemonServerTest {
 protected:
  // Leaves a server on which user 1000 can connect at once. The binding has to be registered
  // before the handoff arrives, and it is lost whenever a test resets the server.
  void SetUp() override {
    DaemonServerTest::SetUp();
    // The name resolves to an IPv4 and an IPv6 address. The tests expect the IPv4 address to be
    // used as the endpoint.
    resolver_.hosts["vpn.example.org"] = {"203.0.113.5", "2001:db8::5"};
    ASSERT_EQ(server().handleRequest(
                  "setNativeSessionBinding",
                  std::string(R"({"native_session_binding":")") + kBinding + "\"}", 1000)["ok"],
              true);
    backend_.calls.clear();
  }
};

// Shows that starting the engine and setting DNS is not yet a connection for a private profile:
// the phase stays connecting until a handshake and received traffic have been seen.
TEST_F(PrivateConnectTest, WireGuardProfileConnectsAfterHandshakeAndTraffic) {
  auto r = server().handleRequest("connect", privateHandoff(), 1000);
  ASSERT_EQ(r["ok"], true) << base::json::writeCompact(r);
  EXPECT_EQ(backend_.calls, (std::vector<std::string>{"ClearKillSwitch", "StartTunnel(wireguard)",
                                                      "ConfigureDNS(vtn0)"}));
  ASSERT_EQ(backend_.started.size(), 1u);
  const auto& bundle = backend_.started[0];
  // The backend gets the resolved address in place of vpn.example.org, so the engine needs no name
  // lookup once the tunnel's DNS is in force.
  EXPECT_EQ(bundle.EndpointHost, "203.0.113.5");
  EXPECT_EQ(bundle.PrivateRuntime->Server.BootstrapIPs, std::vector<std::string>{"203.0.113.5"});
  EXPECT_EQ(bundle.RoutingMode, "private_profile");
  const auto snap = r["snapshot"];
  EXPECT_EQ(snap["phase"], "connecting");
  EXPECT_EQ(snap["routing_mode"], "private_profile");
  EXPECT_FALSE(snap.contains("country_code"));
  EXPECT_FALSE(snap.contains("connected_since"));
  EXPECT_EQ(snap["strict_dns_proof_id"], "vantorell.private-profile.v1");

  // The tick that sees the engine started, a handshake not before it and a received byte.
  const int64_t now = base::time::unixSeconds(clock_.t);
  backend_.startedAtMs = now * 1000;
  backend_.handshake = now;
  server_.reset();  // the start time is read at connect: connect again with it known
  // The new server has no binding, so it must be registered again or the connect below would be
  // refused. The backend was not replaced and still holds the start time and handshake set above.
  ASSERT_EQ(server().handleRequest("setNativeSessionBinding",
                                   std::string(R"({"native_session_binding":")") + kBinding + "\"}",
                                   1000)["ok"],
            true);
  ASSERT_EQ(server().handleRequest("connect", privateHandoff(), 1000)["ok"], true);
  // The handshake is in the same second as the start and so counts, but with no byte received it
  // is not enough. Caller -1 stands for the watchdog, whose request refreshes the state.
  EXPECT_EQ(server().handleRequest("getSnapshot", "", -1)["snapshot"]["phase"], "connecting");
  backend_.counters.received = 1;
  auto connected = server().handleRequest("getSnapshot", "", -1)["snapshot"];
  EXPECT_EQ(connected["phase"], "connected");
  EXPECT_EQ(connected["connected_since"], "2026-12-17T19:24:11Z");
  EXPECT_EQ(connected["last_handshake_at_ms"], now * 1000);
}

// The limit is reached at exactly 30 seconds: 29 seconds after the connect the phase is still
// connecting, and one second later the tunnel is cleaned up. No real time passes, as the clock
// moves by hand.
TEST_F(PrivateConnectTest, NoHandshakeWithinThirtySecondsTimesOut) {
  ASSERT_EQ(server().handleRequest("connect", privateHandoff(), 1000)["ok"], true);
  backend_.calls.clear();
  clock_.t += std::chrono::seconds(29);
  EXPECT_EQ(server().handleRequest("getSnapshot", "", -1)["snapshot"]["phase"], "connecting");
  clock_.t += std::chrono::seconds(1);
  auto snap = server().handleRequest("getSnapshot", "", -1)["snapshot"];
  EXPECT_EQ(snap["phase"], "error");
  EXPECT_EQ(snap["last_error_code"], "handshake_timeout");
  // This backend offers no protection of its own, so no guard was installed to remove.
  EXPECT_EQ(backend_.calls,
            (std::vector<std::string>{"ObserveRuntime", "RevertDNS(vtn0)", "StopTunnel"}));
}

// Each case changes one thing in a handoff that would otherwise be admitted, so the error code
// belongs to that change. The phase has to stay idle, which sets a refusal apart from a failed
// connect.
TEST_F(PrivateConnectTest, AdmissionRefusals) {
  struct Case {
    const char* name;
    std::string params;
    int64_t caller;
    std::string want;
  };
  // Has the right length and form and differs from the registered binding in a single character,
  // so it is refused for its value and not its shape.
  const std::string other = "AQECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  Json withKillSwitch = Json::parse(privateHandoff());
  withKillSwitch["kill_switch"] = "strict";
  Json startedZero = Json::parse(privateHandoff());
  startedZero["_vantorell_client_connect_started_at_ms"] = 0;
  Json blankSchema = Json::parse(privateHandoff());
  // The schema is compared exactly. The leading blank is not trimmed away, in contrast to the kill
  // switch word.
  blankSchema["schema"] = " vantorell.host-runtime-handoff.v1";
  const Case cases[] = {
      {"another binding", privateHandoff(other), 1000, "native_session_binding_invalid"},
      {"a kill switch member", base::json::writeCompact(withKillSwitch), 1000,
       "private_profile_invalid"},
      {"start time zero", base::json::writeCompact(startedZero), 1000, "private_profile_invalid"},
      {"schema with blanks", base::json::writeCompact(blankSchema), 1000,
       "native_session_binding_invalid"},
      {"one byte over the host object limit", padded(privateHandoff(), kHostObjectLimit + 1), 1000,
       "private_profile_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = server().handleRequest("connect", c.params, c.caller);
    EXPECT_EQ(r["error"], c.want);
    EXPECT_EQ(r["error_message"], c.want);
    EXPECT_EQ(r["snapshot"]["phase"], "idle");
  }
  // The handoff itself is valid this time, so the request gets as far as the name lookup and fails
  // there.
  resolver_.hosts.clear();
  EXPECT_EQ(server().handleRequest("connect", privateHandoff(), 1000)["error"],
            "bootstrap_dns_failed");
  EXPECT_TRUE(backend_.started.empty());
}

// The counterpart of the case one byte over the limit: together they fix the limit as inclusive.
TEST_F(PrivateConnectTest, HandoffOfExactlyTheHostObjectLimitIsAdmitted) {
  auto r = server().handleRequest("connect", padded(privateHandoff(), kHostObjectLimit), 1000);
  EXPECT_EQ(r["ok"], true) << base::json::writeCompact(r);
  EXPECT_EQ(backend_.started.size(), 1u);
}

// Withdrawing the binding ends the tunnel that was admitted under it, with the same three steps as
// a disconnect.
TEST_F(PrivateConnectTest, WithdrawnBindingStopsThePrivateTunnel) {
  ASSERT_EQ(server().handleRequest("connect", privateHandoff(), 1000)["ok"], true);
  backend_.calls.clear();
  auto r =
      server().handleRequest("setNativeSessionBinding", R"({"native_session_binding":null})", 1000);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["snapshot"]["phase"], "idle");
  EXPECT_EQ(backend_.calls,
            (std::vector<std::string>{"RevertDNS(vtn0)", "StopTunnel", "ClearKillSwitch"}));
  // The stored handoff is gone as well. If it were kept, a reconnect could bring the tunnel back
  // without a valid binding.
  EXPECT_EQ(server().handleRequest("reconnect", "", 1000)["error"], "no_active_session");
}

// No user request is needed for this: the watchdog's own snapshot request notices the logout and
// retires the tunnel.
TEST_F(PrivateConnectTest, TheWatchdogRetiresThePrivateTunnelOfALoggedOutUser) {
  ASSERT_EQ(server().handleRequest("connect", privateHandoff(), 1000)["ok"], true);
  // Undecided keeps the session; only a plain no retires it.
  logins_.answers[1000] = LoginAnswer::undecided;
  EXPECT_EQ(server().handleRequest("getSnapshot", "", -1)["snapshot"]["phase"], "connecting");
  logins_.answers[1000] = LoginAnswer::no;
  backend_.calls.clear();
  auto r = server().handleRequest("getSnapshot", "", -1);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["snapshot"]["phase"], "idle");
  EXPECT_EQ(backend_.calls,
            (std::vector<std::string>{"RevertDNS(vtn0)", "StopTunnel", "ClearKillSwitch"}));
}

// Blocks one login probe at a time and checks that an unrelated request still completes. It guards
// the rule that login answers are collected before the state lock is taken; a probe made under the
// lock would stall the second request.
TEST_F(PrivateConnectTest, AHangingLoginManagerNeverHoldsTheStateLock) {
  struct Case {
    const char* name;
    int64_t caller;  // -1 for the watchdog
    // The user whose probe is made to hang, which need not be the caller: in the second case 1001
    // passes its own check and the request hangs on the question whether the owner, 1000, is still
    // logged in.
    int64_t held;
  };
  // 1000 runs a private tunnel and owns the session; 1001 is logged in too.
  ASSERT_EQ(server().handleRequest("connect", privateHandoff(), 1000)["ok"], true);
  const Case cases[] = {
      {"the caller's own check", 1001, 1001},
      {"the owner's login, asked for another caller", 1001, 1000},
      {"the watchdog's logout check", -1, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gate_.hold(c.held);
    auto stuck = std::async(std::launch::async,
                            [&] { return server().handleRequest("getSnapshot", "", c.caller); });
    // Makes sure the probe really hangs before the second request starts; otherwise that request
    // could slip through early and prove nothing.
    ASSERT_TRUE(gate_.someoneWaits(std::chrono::seconds(10)));
    // Another request goes through while the probe hangs.
    auto other = std::async(std::launch::async,
                            [&] { return server().handleRequest("exportDiagnostics", "", 0); });
    // Waits with a limit so that a stalled request shows up as a failed expectation. The probe
    // must be released before the results are read, because both get() and the destructor of such
    // a future wait for the thread to end.
    const bool through = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    gate_.releaseAll();
    EXPECT_TRUE(through);
    EXPECT_EQ(other.get()["ok"], true);
    // The owner, logged in, keeps the session from 1001; the watchdog's refresh succeeds.
    EXPECT_EQ(stuck.get()["ok"], c.caller == -1);
  }
}

// With no DNS servers in the profile there is nothing to prove, so strict DNS is not required and
// no proof id is given.
TEST_F(PrivateConnectTest, ProfileWithoutDnsServersNeedsNoStrictDns) {
  auto r = server().handleRequest("connect", privateHandoff(kBinding, false), 1000);
  ASSERT_EQ(r["ok"], true) << base::json::writeCompact(r);
  EXPECT_EQ(r["snapshot"]["strict_dns_required"], false);
  EXPECT_EQ(r["snapshot"]["dns_proof_observed"], false);
  EXPECT_FALSE(r["snapshot"].contains("strict_dns_proof_id"));
  // The kill switch request is refused for as long as a private profile runs, with a code of its
  // own and not kill_switch_failed.
  EXPECT_EQ(server().handleRequest("setKillSwitchEnabled", "true", 1000)["error"],
            "private_profile_policy_unsupported");
}

// A managed full-tunnel Xray bundle, valid on 2026-12-17, signed with a test key.
class ManagedConnectTest : public DaemonServerTest {
 protected:
  // The key has to exist before managedServer() builds the server, since that is when the list of
  // trusted keys is made from it.
  void SetUp() override {
    DaemonServerTest::SetUp();
    key_ = testsigning::testKey("test-key-1", 7);
  }
  // Fills the same server_ as server() but trusts the test key. Tests on this fixture must use
  // this one: had server() or call() come first, the server kept would trust no key and refuse the
  // signed bundles.
  daemonServer& managedServer() {
    if (!server_) {
      server_ = std::make_unique<daemonServer>(
          DaemonSettings{stateDir_, "", 4242,
                         runtimeauth::daemonTrustedKeys(testsigning::signingKeysJSON({key_}))},
          backend_, logins_, interfaces_, resolver_, clock_);
    }
    return *server_;
  }
  // Unsigned, so that a test can alter it before it is signed. The fixed clock stands at 19:24:11
  // on 17 December, which leaves 4 hours, 35 minutes and 49 seconds until the expiry.
  static Json bundle() {
    return Json::parse(R"({"schema":"vantorell.runtime.v1","protocol":"xray.reality",
      "session_id":"sess-1","expires_at":"2026-12-18T00:00:00Z",
      "server":{"server_id":"nl-1","country_code":"NL","host":"nl1.example","port":443,
                "bootstrap_ips":["203.0.113.10"]},
      "routing":{"mode":"full_tunnel"},"policy":{"kill_switch":true},
      "dns":{"servers":["1.1.1.1"]},
      "xray":{"uuid":"1b9f5a44-c982-4ad9-b7de-3e55f9b07d40","server_name":"www.example.com",
              "public_key":"sJe-j_5ThtjF5uBN2g-PMWCIJNF3qqhpOJxxFTaqNNc",
              "short_id":"6ba85179e30d4fc2"}})");
  }
  std::string handoff(const Json& b, const std::string& killSwitch = "strict") {
    Json h = Json::object();
    h["schema"] = "vantorell.host-runtime-handoff.v1";
    // Signs the text exactly as it is embedded. A change to the bundle after this step no longer
    // matches the signature, which the refusal test makes use of.
    h["runtime_bundle_json"] = testsigning::signBundle(base::json::writeCompact(b), key_);
    h["kill_switch"] = killSwitch;
    return base::json::writeCompact(h);
  }
  testsigning::TestKey key_;
};

TEST_F(ManagedConnectTest, SignedBundleReachesTheBackendPrepared) {
  auto r = managedServer().handleRequest("connect", handoff(bundle()), 1000);
  ASSERT_EQ(r["ok"], true) << base::json::writeCompact(r);
  // A managed tunnel is connected as soon as its start and DNS set-up succeed, whereas a private
  // profile waits for the handshake.
  EXPECT_EQ(r["snapshot"]["phase"], "connected");
  EXPECT_EQ(r["snapshot"]["country_code"], "NL");
  EXPECT_EQ(r["snapshot"]["kill_switch_mode"], "strict");
  EXPECT_EQ(r["snapshot"]["connected_since"], "2026-12-17T19:24:11Z");
  ASSERT_EQ(backend_.started.size(), 1u);
  EXPECT_EQ(backend_.started[0].EndpointHost, "203.0.113.10");
  EXPECT_TRUE(backend_.started[0].KillSwitch);
  // The kill switch goes in before the engine starts, so there is no moment in which traffic could
  // leave unprotected. It lets the bootstrap address through, since otherwise the engine could not
  // reach its server.
  EXPECT_EQ(backend_.calls,
            (std::vector<std::string>{"ApplyKillSwitch(nolan,203.0.113.10)",
                                      "StartTunnel(xray.reality)", "ConfigureDNS(vtn0)"}));
  // The lifetime ends at the bundle's expiry: the watchdog fails it then.
  clock_.t += std::chrono::hours(5);
  // 19:24:11 plus five hours is 00:24:11 on 18 December, 24 minutes and 11 seconds past the
  // expiry. The tunnel ends, but the kill switch stays armed and keeps blocking.
  auto snap = managedServer().handleRequest("getSnapshot", "", -1)["snapshot"];
  EXPECT_EQ(snap["phase"], "error");
  EXPECT_EQ(snap["last_error_code"], "runtime_bundle_expired");
  EXPECT_EQ(snap["kill_switch_armed"], true);
}

// Runs with a live tunnel, because a refused connect must not disturb it: the new bundle has to be
// judged in full before the old tunnel is touched.
TEST_F(ManagedConnectTest, RefusalsLeaveTheTunnelAndSnapshotAlone) {
  ASSERT_EQ(managedServer().handleRequest("connect", handoff(bundle()), 1000)["ok"], true);
  backend_.calls.clear();
  const Json before = managedServer().handleRequest("getSnapshot", "", -1)["snapshot"];
  // The refresh above may have left calls of its own; without this the final check for no calls
  // would not speak about the refusals alone.
  backend_.calls.clear();
  struct Case {
    const char* name;
    std::string params;
    std::string want;
  };
  Json expired = bundle();
  expired["expires_at"] = "2026-12-17T00:00:00Z";
  Json otherProtocol = bundle();
  otherProtocol["protocol"] = "openvpn";
  Json smart = bundle();
  smart["routing"]["mode"] = "smart_tunnel";
  // Correctly signed, but it asks for an asset set that the daemon does not have here. The code
  // lets the client tell this from a broken bundle.
  smart["routing"]["geo_assets"] = {{"asset_set_id", "ru-1"}, {"version", 3}};
  Json splitting = bundle();
  splitting["routing"]["app_rules"] = {{"mode", "include"}};
  Json h = Json::parse(handoff(bundle()));
  Json tampered = Json::parse(h["runtime_bundle_json"].get<std::string>());
  // Alters the port from 443 to 8443 and leaves the signature as it was, so this case fails on
  // authenticity although its fields are well formed.
  tampered["server"]["port"] = 8443;
  h["runtime_bundle_json"] = base::json::writeCompact(tampered);
  const Case cases[] = {
      {"expired", handoff(expired), "runtime_bundle_expired"},
      {"unsupported protocol", handoff(otherProtocol), "protocol_unsupported"},
      {"asset required", handoff(smart), "routing_asset_required"},
      {"app split tunnelling", handoff(splitting), "app_split_tunnel_unsupported"},
      {"kill switch word", handoff(bundle(), "always"), "invalid_runtime_bundle"},
      {"changed after signing", base::json::writeCompact(h), "invalid_runtime_bundle"},
      {"unsigned", base::json::writeCompact(bundle()), "invalid_runtime_bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = managedServer().handleRequest("connect", c.params, 1000);
    EXPECT_EQ(r["error"], c.want);
    // Compares the whole snapshot, so a refusal may not even leave an error code behind in it.
    EXPECT_EQ(r["snapshot"], before);
  }
  EXPECT_TRUE(backend_.calls.empty());
}

// A connect that fails past admission does change the state: the phase becomes error and the step
// that failed gives the code. The expected calls show how far it came and that just the steps
// already taken are undone.
TEST_F(ManagedConnectTest, ConnectFailuresNameTheStepAndCleanUp) {
  struct Case {
    const char* name;
    const char* failing;
    std::string backendText;  // the backend's own error, which never reaches the client
    std::string killSwitch = "strict";
    bool runningBefore = false;
    const char* wantCode;
    std::vector<std::string> wantCalls;
  };
  const std::string apply = "ApplyKillSwitch(nolan,203.0.113.10)";
  // DNS is reverted in the one start-up case that reached ConfigureDNS; a failed engine start is
  // followed by StopTunnel alone. A failed kill switch ends the attempt before anything is
  // started. If the running tunnel does not stop, the new one is not tried at all.
  const Case cases[] = {
      {"engine start fails",
       "StartTunnel",
       "xray_start_failed",
       "strict",
       false,
       "runtime_start_failed",
       {apply, "StartTunnel(xray.reality)", "StopTunnel"}},
      {"an interface vtn0 already exists",
       "StartTunnel",
       "tun_interface_already_exists",
       "strict",
       false,
       "runtime_start_failed",
       {apply, "StartTunnel(xray.reality)", "StopTunnel"}},
      {"AmneziaWG tools unsupported",
       "StartTunnel",
       "awg_tools_unsupported",
       "strict",
       false,
       "runtime_start_failed",
       {apply, "StartTunnel(xray.reality)", "StopTunnel"}},
      {"engine start fails with the kill switch off",
       "StartTunnel",
       "xray_start_failed",
       "off",
       false,
       "runtime_start_failed",
       {"ClearKillSwitch", "StartTunnel(xray.reality)", "StopTunnel"}},
      {"DNS set-up fails",
       "ConfigureDNS",
       "resolvectl_failed",
       "strict",
       false,
       "dns_config_failed",
       {apply, "StartTunnel(xray.reality)", "ConfigureDNS(vtn0)", "RevertDNS(vtn0)", "StopTunnel"}},
      {"kill switch set-up fails",
       "ApplyKillSwitch",
       "nft_failed",
       "strict",
       false,
       "kill_switch_failed",
       {apply}},
      {"the running tunnel does not stop",
       "StopTunnel",
       "runtime_stop_failed",
       "strict",
       true,
       "runtime_stop_failed",
       {"RevertDNS(vtn0)", "StopTunnel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    backend_ = FakeBackend();
    if (c.runningBefore) {
      ASSERT_EQ(managedServer().handleRequest("connect", handoff(bundle()), 1000)["ok"], true);
      backend_.calls.clear();
    }
    // Set after the first connect, so that the tunnel meant to be running comes up before the
    // failure takes effect.
    backend_.failing[c.failing] = true;
    backend_.failureText[c.failing] = c.backendText;
    auto r = managedServer().handleRequest("connect", handoff(bundle(), c.killSwitch), 1000);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], c.wantCode);
    EXPECT_EQ(r["error_message"], c.wantCode);
    EXPECT_EQ(r["snapshot"]["phase"], "error");
    EXPECT_EQ(r["snapshot"]["last_error_code"], c.wantCode);
    EXPECT_EQ(r["snapshot"]["last_error_message"], c.wantCode);
    // An armed kill switch stays armed through a failed start and keeps blocking.
    EXPECT_EQ(r["snapshot"]["kill_switch_armed"],
              c.killSwitch == "strict" && c.failing != std::string("ApplyKillSwitch"));
    EXPECT_EQ(backend_.calls, c.wantCalls);
    // In the last case the backend text and the public code are the same word, so searching the
    // reply for it would find the code itself.
    if (c.backendText != c.wantCode) {
      EXPECT_EQ(base::json::writeCompact(r).find(c.backendText), std::string::npos);
    }
  }
}

TEST_F(DaemonServerTest, AwgKeyFailureIsReportedWithoutItsCause) {
  // A symbolic link in place of the key file is not followed but treated as a failure, even though
  // it points to an existing file. The reply gives one general code and says nothing of the link.
  std::filesystem::create_symlink("/etc/hostname", stateDir_ + "/awg_client_priv.key");
  EXPECT_EQ(call("getOrCreateAwgClientPublicKey"),
            R"({"error":"awg_device_key_failed","ok":false})");
  std::filesystem::remove(stateDir_ + "/awg_client_priv.key");
  auto r = server().handleRequest("getOrCreateAwgClientPublicKey", "", 0);
  EXPECT_EQ(r["ok"], true);
  // 44 characters is the length of a 32-byte key in Base64 with padding. The key pair is created
  // on this request, since the link was removed just before and nothing else had written the file.
  EXPECT_EQ(r["public_key"].get<std::string>().size(), 44u);
}

}  // namespace
}  // namespace tunneld
