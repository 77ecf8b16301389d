/*
 * Runs the Linux tunnel control API against a fake daemon, with a real reconnect authority working
 * in a temporary directory. A test queues an answer under a daemon method name, makes the call,
 * settles its future on the fake loop, and then checks the result, the request that was sent and
 * the snapshots that were published. The answer has to be in place before the future is settled.
 * The tests pin down how replies are validated and decoded, when the call generation moves, how
 * routing asset files are inlined into a handoff, and when a session binding must go along.
 */
#include "client/src/core/tunnel/linux_daemon_tunnel_control_api.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/async/fake_event_loop.h"
#include "base/crypto/crypto.h"
#include "client/src/core/tunnel/host_call_error.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "tests/fakes/daemon/fake_daemon.h"

namespace clientcore::tunnel {
namespace {

using base::json::Json;
using fakes::daemon::FakeDaemon;
using testing::SilentMessenger;
using testing::TempDir;
using tunnel_api::TunnelPhase;
using tunnel_api::TunnelSnapshot;

// Wires the API to the fake daemon and records both outward paths: bindings handed to the
// authority's publisher and snapshots handed to the listener. gtest builds a new fixture for each
// test, so queues, generations and the directory start fresh. The directory, messenger and daemon
// are declared before the authority and API, and so are destroyed after them.
class AdapterTest : public ::testing::Test {
 protected:
  AdapterTest() {
    // The directory is ready at once and the publisher succeeds at once, so file work is what can
    // make the authority wait. The two flags turn on private file modes and the authority itself;
    // a disabled one would hold no binding, and private connects could not be tested.
    authority_ = std::make_shared<NativeReconnectAuthority>(
        [dir = dir_.path()] { return base::async::Future<std::string>::ready(dir); },
        [this](std::optional<std::string> binding, bool ack) {
          publications_.emplace_back(binding, ack);
          return base::async::Future<void>::ready();
        },
        true, true);
    api_ = std::make_shared<LinuxDaemonTunnelControlApi>(messenger_, daemon_.channel(), authority_);
    // The listener stores copies, so a test can compare snapshots after the call that produced
    // them has finished or failed.
    api_->setSnapshotListener([this](const TunnelSnapshot& s) { published_.push_back(s); });
  }

  template <typename T>
  base::async::Future<T> settle(base::async::Future<T> future) {
    // Drives the fake loop for the given future, so a test body can stay a plain function although
    // the calls are asynchronous. A failure stays inside the returned future until value() is
    // asked for.
    return testing::settle(loop_, future);
  }
  template <typename T>
  HostCallError failure(base::async::Future<T> future) {
    // Used where a call must fail; tests then compare the code, message and details of the error
    // it carries.
    return clientcore::tunnel::testing::hostCallErrorOf(settle(future));
  }

  static Json ok(Json snapshot = nullptr) {
    // A successful reply. A null snapshot leaves the member out altogether, which differs from an
    // empty object: getSnapshot decodes the empty object to defaults but fails when the member is
    // absent.
    Json reply = {{"ok", true}};
    if (!snapshot.is_null()) reply["snapshot"] = snapshot;
    return reply;
  }

  std::string writeFile(const std::string& name, size_t size) {
    // Fills the file with the letter a, so its base64 is predictable: one byte gives YQ==. The
    // stream closes on return, so the content is on the file before a caller passes the path on.
    std::string path = dir_.path() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    std::string chunk(size, 'a');
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    return path;
  }

  // Shared by all the futures of a test; nothing asynchronous moves on unless settle drives it.
  base::async::FakeEventLoop loop_;
  // Holds the authority's JSON file as well as the asset files, links and pipes that the tests
  // create.
  TempDir dir_;
  SilentMessenger messenger_;
  FakeDaemon daemon_;
  // Each publication as the binding and whether an acknowledgement was demanded, in call order.
  // Tests clear it after authorize, which publishes too, so that only the call under test is
  // counted.
  std::vector<std::pair<std::optional<std::string>, bool>> publications_;
  std::shared_ptr<NativeReconnectAuthority> authority_;
  std::shared_ptr<LinuxDaemonTunnelControlApi> api_;
  // Snapshots in the order the listener received them; a reply that is refused while decoding must
  // add nothing here.
  std::vector<TunnelSnapshot> published_;
};

// Sends one bad reply after another through disconnect. The daemon method name is part of several
// messages, so the expected texts name disconnect.
TEST_F(AdapterTest, RepliesAreCheckedInOrder) {
  // One bracket pair more than the parser's depth limit, and the table nests it inside an object
  // as well. The text is well formed, so depth is the only ground for refusing it.
  std::string deep =
      std::string(base::json::kMaxDepth + 1, '[') + std::string(base::json::kMaxDepth + 1, ']');
  struct Case {
    const char* name;
    FakeDaemon::Answer answer;
    std::string code;
    std::optional<std::string> message;
    // True where the daemon's reply was a readable object that reported failure: the error then
    // carries that object as its details. Transport failures and malformed replies carry none.
    bool detailsAreReply;
  };
  // The rows follow the checks: transport, text type, blankness, JSON syntax and depth, object
  // shape, types of the text members, and last the ok flag. A wrongly typed error therefore fails
  // even beside ok true. Only the boolean true is success; the text "true" is not. The code comes
  // from the trimmed error, so "  boom  " gives code boom while the message keeps its spaces. A
  // present error_message wins as message even when empty, but does not change the code.
  const Case cases[] = {
      {"no handler", FakeDaemon::noHandler(), "DAEMON_UNAVAILABLE", std::nullopt, false},
      {"runner could not reach the daemon",
       FakeDaemon::channelError("DAEMON_UNAVAILABLE", "daemon_unavailable"), "DAEMON_UNAVAILABLE",
       "daemon_unavailable", false},
      {"not a text", FakeDaemon::value(engine::EncodableValue(int64_t{5})), "DAEMON_INVALID_JSON",
       std::nullopt, false},
      {"null", FakeDaemon::value(engine::EncodableValue()), "DAEMON_EMPTY_RESPONSE",
       "Empty response from vantorell-tunneld for disconnect", false},
      {"blank", FakeDaemon::line(" \n\t"), "DAEMON_EMPTY_RESPONSE",
       "Empty response from vantorell-tunneld for disconnect", false},
      {"invalid JSON", FakeDaemon::line("{\"ok\":tru"), "DAEMON_INVALID_JSON", std::nullopt, false},
      {"too deep", FakeDaemon::line("{\"a\":" + deep + "}"), "DAEMON_INVALID_JSON", std::nullopt,
       false},
      {"an array", FakeDaemon::line("[1]"), "DAEMON_INVALID_JSON",
       "Malformed JSON object from vantorell-tunneld for disconnect", false},
      {"error not a text", FakeDaemon::line(R"({"ok":true,"error":5})"), "DAEMON_INVALID_JSON",
       std::nullopt, false},
      {"error_message not a text", FakeDaemon::line(R"({"ok":true,"error_message":[]})"),
       "DAEMON_INVALID_JSON", std::nullopt, false},
      {"public_key not a text", FakeDaemon::line(R"({"ok":true,"public_key":true})"),
       "DAEMON_INVALID_JSON", std::nullopt, false},
      {"ok false alone", FakeDaemon::line(R"({"ok":false})"), "DAEMON_ERROR",
       "vantorell-tunneld call disconnect failed", true},
      {"ok as a text", FakeDaemon::line(R"({"ok":"true"})"), "DAEMON_ERROR",
       "vantorell-tunneld call disconnect failed", true},
      {"ok missing, nulls", FakeDaemon::line(R"({"error":null,"error_message":null})"),
       "DAEMON_ERROR", "vantorell-tunneld call disconnect failed", true},
      {"padded error", FakeDaemon::line(R"({"ok":false,"error":"  boom  "})"), "boom", "  boom  ",
       true},
      {"blank error", FakeDaemon::line(R"({"ok":false,"error":"   "})"), "DAEMON_ERROR", "   ",
       true},
      {"empty error_message wins",
       FakeDaemon::line(R"({"ok":false,"error":"x","error_message":""})"), "x", "", true},
      {"error_message alone", FakeDaemon::line(R"({"ok":false,"error_message":"why"})"),
       "DAEMON_ERROR", "why", true},
      {"repeated member keeps the last",
       FakeDaemon::line(R"({"ok":false,"error":"first","error":"second"})"), "second", "second",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One queued answer serves one call, so no row can see the reply meant for another.
    daemon_.queue("disconnect", c.answer);
    HostCallError e = failure(api_->disconnect());
    EXPECT_EQ(e.code(), c.code);
    // Both sides are optional, so a row with no message demands that the error has none, not
    // merely an empty one.
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.details().has_value(), c.detailsAreReply);
    if (c.detailsAreReply && e.details()) {
      EXPECT_TRUE(e.details()->is_object());
    }
  }
  // None of the replies held a snapshot, so the listener must not have been called with a made-up
  // default one.
  EXPECT_TRUE(published_.empty());
}

// Checks decoding through getSnapshot in two tables: one for phases and fields, one for the
// translation of error codes.
TEST_F(AdapterTest, SnapshotsDecodeByTheirTables) {
  struct Case {
    const char* name;
    Json snapshot;
    std::function<void(const TunnelSnapshot&)> check;
  };
  // Builds a check for one phase. The wanted value is captured by copy because the returned
  // function outlives the call that made it.
  auto phase = [](TunnelPhase want) {
    return [want](const TunnelSnapshot& s) { EXPECT_EQ(s.phase, want); };
  };
  // Phases are trimmed and compared without regard to case, and several spellings share one phase:
  // connecting and starting_host both give startingHost. The Kelvin sign lowers to a plain k under
  // Unicode rules, so an ASCII-only lowering would fail that row. An absent or null phase is idle,
  // whereas an unknown one is an error, tested separately.
  const Case cases[] = {
      {"absent phase is idle", Json::object(), phase(TunnelPhase::idle)},
      {"null phase is idle", {{"phase", nullptr}}, phase(TunnelPhase::idle)},
      {"connecting padded", {{"phase", "  CoNNecting \n"}}, phase(TunnelPhase::startingHost)},
      {"starting_host", {{"phase", "Starting_Host"}}, phase(TunnelPhase::startingHost)},
      {"startinghost", {{"phase", "STARTINGHOST"}}, phase(TunnelPhase::startingHost)},
      {"arming_kill_switch",
       {{"phase", "arming_kill_switch"}},
       phase(TunnelPhase::armingKillSwitch)},
      {"armingkillswitch", {{"phase", "ArmingKillSwitch"}}, phase(TunnelPhase::armingKillSwitch)},
      {"handshaking", {{"phase", "Handshaking"}}, phase(TunnelPhase::handshaking)},
      {"connected", {{"phase", " connected"}}, phase(TunnelPhase::connected)},
      {"degraded", {{"phase", "DEGRADED"}}, phase(TunnelPhase::degraded)},
      {"reconnecting", {{"phase", "reconnecting"}}, phase(TunnelPhase::reconnecting)},
      {"disconnecting", {{"phase", "disconnecting"}}, phase(TunnelPhase::disconnecting)},
      {"blocked with a Kelvin sign", {{"phase", "bloc\u212Aed"}}, phase(TunnelPhase::blocked)},
      {"permission_required",
       {{"phase", "Permission_Required"}},
       phase(TunnelPhase::permissionRequired)},
      {"permissionrequired",
       {{"phase", "permissionrequired"}},
       phase(TunnelPhase::permissionRequired)},
      {"error", {{"phase", "Error"}}, phase(TunnelPhase::error)},
      {"defaults", Json::object(),
       [](const TunnelSnapshot& s) {
         // An empty object is a valid snapshot. Counters fall to 0 and flags to false, while the
         // members checked with has_value stay unset, so a reader can tell not reported from
         // reported as false or zero.
         EXPECT_EQ(s.txBytes, 0);
         EXPECT_EQ(s.rxBytes, 0);
         EXPECT_FALSE(s.killSwitchArmed);
         EXPECT_FALSE(s.alwaysOnEnabled);
         EXPECT_FALSE(s.lockdownEnabled);
         EXPECT_EQ(s.killSwitchCapability, "desktop");
         EXPECT_FALSE(s.includeAllNetworksEnabled.has_value());
         EXPECT_FALSE(s.enforceRoutesEnabled.has_value());
         EXPECT_FALSE(s.pauseResumesAtMs.has_value());
         EXPECT_FALSE(s.selectedProtocol.has_value());
       }},
      {"capability null is desktop",
       {{"kill_switch_capability", nullptr}},
       [](const TunnelSnapshot& s) { EXPECT_EQ(s.killSwitchCapability, "desktop"); }},
      {"reals truncate toward zero",
       {{"tx_bytes", 12.9}, {"rx_bytes", -3.7}, {"connected_since_ms", 5.5}},
       [](const TunnelSnapshot& s) {
         // Truncation drops the fraction on both sides of zero: 12.9 becomes 12 and -3.7 becomes
         // -3, not -4. The connected_since text is treated differently: half a millisecond before
         // the epoch is -0.5 and rounds down to -1.
         EXPECT_EQ(s.txBytes, 12);
         EXPECT_EQ(s.rxBytes, -3);
         // The real 5.5 goes through the same truncation although this field is optional. When
         // connected_since is given too, the millisecond member is used and the text is not.
         EXPECT_EQ(s.connectedSinceMs, 5);
       }},
      {"handshake seconds 0",
       {{"last_handshake_epoch_sec", 0}},
       [](const TunnelSnapshot& s) { EXPECT_FALSE(s.lastHandshakeAtMs.has_value()); }},
      {"handshake seconds below 0",
       {{"last_handshake_epoch_sec", -4}},
       [](const TunnelSnapshot& s) { EXPECT_FALSE(s.lastHandshakeAtMs.has_value()); }},
      {"handshake seconds",
       {{"last_handshake_epoch_sec", 1700000000}},
       [](const TunnelSnapshot& s) { EXPECT_EQ(s.lastHandshakeAtMs, int64_t{1700000000000}); }},
      {"handshake ms wins",
       {{"last_handshake_epoch_sec", 9}, {"last_handshake_at_ms", 7}},
       [](const TunnelSnapshot& s) { EXPECT_EQ(s.lastHandshakeAtMs, 7); }},
      {"connected_since_ms wins",
       {{"connected_since_ms", 11}, {"connected_since", "2026-01-01T00:00:00Z"}},
       [](const TunnelSnapshot& s) { EXPECT_EQ(s.connectedSinceMs, 11); }},
      {"connected_since parsed, rounded down",
       {{"connected_since", "1969-12-31T23:59:59.9995Z"}},
       [](const TunnelSnapshot& s) { EXPECT_EQ(s.connectedSinceMs, -1); }},
      {"connected_since blank",
       {{"connected_since", "  "}},
       [](const TunnelSnapshot& s) { EXPECT_FALSE(s.connectedSinceMs.has_value()); }},
      {"connected_since bad",
       {{"connected_since", "yesterday"}},
       [](const TunnelSnapshot& s) { EXPECT_FALSE(s.connectedSinceMs.has_value()); }},
      {"selected protocol falls back",
       {{"protocol", "amneziawg"}},
       [](const TunnelSnapshot& s) { EXPECT_EQ(s.selectedProtocol, "amneziawg"); }},
      {"selected protocol kept",
       {{"protocol", "amneziawg"}, {"selected_protocol", "xray.reality"}},
       [](const TunnelSnapshot& s) { EXPECT_EQ(s.selectedProtocol, "xray.reality"); }},
      {"fields carried",
       {{"server_id", "s"},
        {"routing_mode", "smart"},
        {"kill_switch_armed", true},
        {"kill_switch_mode", "strict"},
        {"strict_dns_required", true},
        {"dns_proof_observed", false},
        {"strict_dns_proof_id", "p"},
        {"filtering_degraded", true},
        {"runtime_started_at_ms", 3},
        {"last_error_message", " kept as sent "},
        {"country_code", 5}},
       [](const TunnelSnapshot& s) {
         // The row also sends country_code as a number, and decoding still succeeds: a member that
         // the decoder does not check cannot spoil the snapshot.
         EXPECT_EQ(s.serverId, "s");
         EXPECT_EQ(s.routingMode, "smart");
         EXPECT_TRUE(s.killSwitchArmed);
         EXPECT_EQ(s.killSwitchMode, "strict");
         EXPECT_EQ(s.strictDnsRequired, true);
         EXPECT_EQ(s.dnsProofObserved, false);
         EXPECT_EQ(s.strictDnsProofId, "p");
         EXPECT_EQ(s.filteringDegraded, true);
         EXPECT_EQ(s.runtimeStartedAtMs, 3);
         // Message text keeps its outer spaces, unlike phase, which is trimmed before it is
         // matched.
         EXPECT_EQ(s.lastErrorMessage, " kept as sent ");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The snapshot travels inside a successful reply, so a failure here can only come from
    // decoding it.
    daemon_.queue("getSnapshot", FakeDaemon::json(ok(c.snapshot)));
    auto got = settle(api_->getSnapshot());
    // Stops the test at the first row that fails to decode, since reading the value of a failed
    // future would throw instead of naming the mismatch.
    ASSERT_FALSE(got.hasError());
    c.check(got.value());
  }

  // A daemon error code and the code the client must show for it.
  struct Code {
    const char* daemon;
    const char* client;
  };
  // Several daemon codes fold into one client code, for example both dns failures into
  // dns_mismatch. Codes outside the table pass through unchanged, and matching is exact: the row
  // with a leading space is not translated and keeps its space.
  const Code codes[] = {
      {"invalid_runtime_bundle", "runtime_bundle_invalid"},
      {"runtime_bundle_expired", "runtime_bundle_invalid"},
      {"runtime_start_failed", "host_start_failed"},
      {"runtime_health_failed", "engine_crashed"},
      {"kill_switch_failed", "kill_switch_arm_failed"},
      {"dns_config_failed", "dns_mismatch"},
      {"dns_revert_failed", "dns_mismatch"},
      {"runtime_stop_failed", "disconnect_failed"},
      {"kill_switch_clear_failed", "disconnect_failed"},
      {" runtime_start_failed", " runtime_start_failed"},
      {"private_profile_protected_probe_failed", "private_profile_protected_probe_failed"},
  };
  for (const Code& c : codes) {
    SCOPED_TRACE(c.daemon);
    daemon_.queue("getSnapshot", FakeDaemon::json(ok({{"last_error_code", c.daemon}})));
    EXPECT_EQ(settle(api_->getSnapshot()).value().lastErrorCode, c.client);
  }
}

// One wrongly typed or out-of-range member makes the call fail even though the reply says ok true.
// Nothing of the snapshot is salvaged, so a listener cannot see a half-decoded state.
TEST_F(AdapterTest, BadSnapshotsFailTheWholeReplyAndPublishNothing) {
  struct Case {
    const char* name;
    Json snapshot;
  };
  // The three numeric rows sit just past the signed 64-bit limit of 9223372036854775807. The first
  // is one above it and is parsed from text because it does not fit int64_t. The real 9.3e18 is
  // above it as well. The seconds value fits by itself, but times 1000 gives 9223372036854776000,
  // which does not.
  std::vector<Case> cases = {
      {"unknown phase", {{"phase", "resolving_runtime_bundle"}}},
      {"phase a number", {{"phase", 1}}},
      {"tx_bytes a text", {{"tx_bytes", "12"}}},
      {"kill_switch_armed a text", {{"kill_switch_armed", "true"}}},
      {"integer above the range", Json::parse(R"({"rx_bytes":9223372036854775808})")},
      {"real above the range", {{"connected_since_ms", 9.3e18}}},
      {"handshake seconds overflow", {{"last_handshake_epoch_sec", int64_t{9223372036854776}}}},
  };
  // Members that must be text, each sent as a boolean. Optional members are included: absent is
  // fine, but present with the wrong type is not.
  for (const char* key : {"protocol", "selected_protocol", "server_id", "routing_mode",
                          "connected_since", "last_error_code", "last_error_message",
                          "kill_switch_mode", "kill_switch_capability", "strict_dns_proof_id"}) {
    cases.push_back({key, {{key, true}}});
  }
  // Members that must be numbers, each sent as the text "1"; digits inside a text are not
  // converted.
  for (const char* key : {"connected_since_ms", "runtime_started_at_ms", "last_handshake_at_ms",
                          "last_handshake_epoch_sec", "rx_bytes"}) {
    cases.push_back({key, {{key, "1"}}});
  }
  // Members that must be booleans, each sent as the number 1, which is not taken for true.
  for (const char* key : {"strict_dns_required", "dns_proof_observed", "filtering_degraded"}) {
    cases.push_back({key, {{key, 1}}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_.queue("disconnect", FakeDaemon::json(ok(c.snapshot)));
    HostCallError e = failure(api_->disconnect());
    EXPECT_EQ(e.code(), "DAEMON_INVALID_JSON");
    // The error has a code alone, unlike the array reply in the first test, which comes with a
    // message.
    EXPECT_FALSE(e.message().has_value());
  }
  // A number beyond what a double holds.
  daemon_.queue("disconnect", FakeDaemon::line(R"({"ok":true,"snapshot":{"rx_bytes":1e400}})"));
  // The literal overflows to no finite double, so it has to be refused while parsing or decoding
  // rather than arrive as some clamped count.
  EXPECT_EQ(failure(api_->disconnect()).code(), "DAEMON_INVALID_JSON");
  // Checked once after all rows: a single publication from any of them would show here.
  EXPECT_TRUE(published_.empty());
}

// A reply can report failure and still carry a usable snapshot. The listener has to receive it, or
// the last known state would stay on display after a failed connect.
TEST_F(AdapterTest, FailedReplyPublishesItsSnapshotFirst) {
  daemon_.queue(
      "connect",
      FakeDaemon::json(
          {{"ok", false},
           {"snapshot", {{"phase", "error"}, {"last_error_code", "runtime_start_failed"}}}}));
  HostCallError e = failure(api_->connect("{}"));
  // The failure reply has no error member, so the general code is used. The snapshot's
  // last_error_code does not stand in for it.
  EXPECT_EQ(e.code(), "DAEMON_ERROR");
  EXPECT_EQ(e.message(), "vantorell-tunneld call connect failed");
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0].phase, TunnelPhase::error);
  // The published snapshot went through the usual decoding, so its code arrives translated.
  EXPECT_EQ(published_[0].lastErrorCode, "host_start_failed");

  // A snapshot member that is not an object is ignored.
  daemon_.queue("disconnect", FakeDaemon::line(R"({"ok":true,"snapshot":[1]})"));
  settle(api_->disconnect()).value();
  // The count is still the one from the failed connect: the call succeeded and the array led to no
  // publication.
  EXPECT_EQ(published_.size(), 1u);
}

// Checks the daemon method and parameter behind each API call, and which calls raise the
// generation. A raised generation is how a later call makes an earlier connect still in
// preparation give up.
TEST_F(AdapterTest, CallsSendTheirMethodsAndMoveTheGeneration) {
  struct Case {
    const char* method;
    std::function<base::async::Future<void>()> call;
    std::optional<std::string> parameter;
    bool raisesGeneration;
  };
  // Awaits a future of any result type and discards the value, so calls that return something fit
  // the table's void signature. The future is a by-value parameter and so lives in the coroutine
  // frame while it waits.
  auto drop = [](auto future) -> base::async::Future<void> { co_await future; };
  // Calls that start, stop or switch the tunnel, or forget its resumable profile, raise the
  // generation. Reads and the kill switch setting do not, so polling a snapshot cannot cancel a
  // connect. Booleans travel as the texts false and true, and the connect text with another schema
  // goes out unchanged.
  const Case cases[] = {
      {"connect", [&] { return api_->connect("{\"schema\":\"other\"}"); }, "{\"schema\":\"other\"}",
       true},
      {"disconnect", [&] { return api_->disconnect(); }, std::nullopt, true},
      {"reconnect", [&] { return api_->reconnect(); }, std::nullopt, true},
      {"prepareForFailover", [&] { return drop(api_->prepareForFailover()); }, std::nullopt, true},
      {"forgetResumableRuntimeProfile", [&] { return api_->forgetResumableRuntimeProfile(); },
       std::nullopt, true},
      {"getSnapshot", [&] { return drop(api_->getSnapshot()); }, std::nullopt, false},
      {"setKillSwitchEnabled", [&] { return api_->setKillSwitchEnabled(false); }, "false", false},
      {"setKillSwitchEnabled", [&] { return api_->setKillSwitchEnabled(true); }, "true", false},
      {"getOrCreateAwgClientPublicKey", [&] { return drop(api_->getOrCreateAwgClientPublicKey()); },
       std::nullopt, false},
      {"exportDiagnostics", [&] { return drop(api_->exportDiagnostics()); }, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // One reply that satisfies every row: getSnapshot needs the snapshot member and the public key
    // call needs a non-blank key, while the other calls do not fail on the extra members.
    Json reply = ok(Json::object());
    reply["public_key"] = "k";
    daemon_.queue(c.method, FakeDaemon::json(reply));
    // Read just before the call, because earlier rows have already moved the counter; the rows are
    // compared by difference, not by absolute value.
    uint64_t before = api_->callGeneration();
    settle(c.call()).value();
    ASSERT_FALSE(daemon_.requests().empty());
    EXPECT_EQ(daemon_.requests().back().method, c.method);
    // A call without a parameter must send none at all, which is not the same as an empty text.
    EXPECT_EQ(daemon_.requests().back().parameter, c.parameter);
    EXPECT_EQ(api_->callGeneration(), before + (c.raisesGeneration ? 1 : 0));
  }

  // Pause and resume are refused on the client's side. The counts taken here prove that no request
  // reaches the daemon and that a refused call leaves the generation alone, so it cannot cancel a
  // running connect.
  size_t sent = daemon_.requests().size();
  uint64_t before = api_->callGeneration();
  EXPECT_EQ(failure(api_->pause(5, "manual", std::nullopt)).code(), "pause_unsupported");
  HostCallError resume = failure(api_->resume());
  EXPECT_EQ(resume.code(), "pause_unsupported");
  EXPECT_FALSE(resume.message().has_value());
  EXPECT_EQ(daemon_.requests().size(), sent);
  EXPECT_EQ(api_->callGeneration(), before);

  // The failed future keeps its error until value() rethrows it, hence the try block; ADD_FAILURE
  // catches the case where a value came back after all.
  auto physical = settle(api_->getPhysicalNetwork());
  try {
    physical.value();
    ADD_FAILURE() << "the physical network has no Linux host";
  } catch (const HostCallError& e) {
    EXPECT_EQ(e.code(), "channel-error");
  }
}

// Covers the three calls that return data. An ok reply is not enough for them: each applies its
// own rule to the member it returns.
TEST_F(AdapterTest, ResultCallsReadTheirMembers) {
  // The reply is a valid success without a snapshot. Calls such as disconnect accept that, but
  // getSnapshot has nothing to return and reports malformed JSON.
  daemon_.queue("getSnapshot", FakeDaemon::json(ok()));
  EXPECT_EQ(failure(api_->getSnapshot()).code(), "DAEMON_INVALID_JSON");

  daemon_.queue("getOrCreateAwgClientPublicKey",
                FakeDaemon::json({{"ok", true}, {"public_key", "  key= \n"}}));
  // The key is returned trimmed: the spaces and the line break around key= are gone.
  EXPECT_EQ(settle(api_->getOrCreateAwgClientPublicKey()).value(), "key=");
  // Absent, blank and null all count as no key and give the same error, so a caller never receives
  // an empty key as a success.
  for (const char* reply :
       {R"({"ok":true})", R"({"ok":true,"public_key":"  "})", R"({"ok":true,"public_key":null})"}) {
    SCOPED_TRACE(reply);
    daemon_.queue("getOrCreateAwgClientPublicKey", FakeDaemon::line(reply));
    HostCallError e = failure(api_->getOrCreateAwgClientPublicKey());
    EXPECT_EQ(e.code(), "AWG_KEY_MISSING");
    EXPECT_EQ(e.message(), "vantorell-tunneld returned an empty AWG public key.");
  }

  daemon_.queue("exportDiagnostics",
                FakeDaemon::line(R"({"ok":true,"diagnostics":" {\"a\":1} "})"));
  // Diagnostics that are a non-blank text are returned exactly as sent, outer spaces included,
  // unlike the key above.
  EXPECT_EQ(settle(api_->exportDiagnostics()).value(), " {\"a\":1} ");
  daemon_.queue("exportDiagnostics", FakeDaemon::line(R"({"ok":true,"diagnostics":"  ","x":[1]})"));
  // With blank diagnostics the caller receives the daemon's whole reply line instead, so the extra
  // member x is not lost.
  EXPECT_EQ(settle(api_->exportDiagnostics()).value(), R"({"ok":true,"diagnostics":"  ","x":[1]})");
  daemon_.queue("exportDiagnostics", FakeDaemon::line(R"({"diagnostics":{"a":1},"ok":true})"));
  // An object under diagnostics is not a text and leads to the whole reply as well. The member
  // order is the one the daemon sent.
  EXPECT_EQ(settle(api_->exportDiagnostics()).value(), R"({"diagnostics":{"a":1},"ok":true})");
}

// A connect that has to inline a file cannot send at once. A disconnect issued meanwhile must win,
// or the tunnel would come up after the user's last request was to stop it.
TEST_F(AdapterTest, DisconnectDuringInliningCancelsTheConnect) {
  std::string asset = writeFile("asset.dat", 16);
  Json handoff = {{"schema", "vantorell.host-runtime-handoff.v1"},
                  {"verified_routing_asset", {{"file_path", asset}}}};
  // Default answers are set for both methods, so a connect that wrongly got through would succeed
  // and be noticed, not fail for lack of a reply.
  daemon_.setDefault("disconnect", FakeDaemon::json(ok()));
  daemon_.setDefault("connect", FakeDaemon::json(ok()));
  // The two futures are started without settling in between, so the disconnect raises the
  // generation while the asset is still being read. The connect finds its own generation outdated
  // when it resumes.
  auto connecting = api_->connect(handoff.dump());
  auto disconnecting = api_->disconnect();  // the connect is still on its worker
  HostCallError e = failure(connecting);
  EXPECT_EQ(e.code(), "operation_cancelled");
  EXPECT_FALSE(e.message().has_value());
  settle(disconnecting).value();
  // The whole request log is compared: the connect may not appear in it, neither before nor after
  // the disconnect.
  EXPECT_EQ(daemon_.methods(), std::vector<std::string>{"disconnect"});
}

// Covers what inlining does to a handoff, which files it refuses, and which texts it must leave
// alone.
TEST_F(AdapterTest, RoutingAssetsAreInlinedWithinTheirBounds) {
  daemon_.setDefault("connect", FakeDaemon::json(ok()));
  // Places the asset between other members, so a test can see that the order is kept. The 1.0
  // inside the bundle text would turn into another spelling if that text were parsed and written
  // again.
  auto handoffFor = [](const Json& asset) {
    return Json{{"schema", "vantorell.host-runtime-handoff.v1"},
                {"runtime_bundle_json", "{\"signed\": 1.0}"},
                {"verified_routing_asset", asset},
                {"tail", 1}};
  };
  std::string one = writeFile("one", 1);
  daemon_.queue("connect", FakeDaemon::json(ok()));
  settle(api_->connect(handoffFor({{"rules", {1}}, {"file_path", one}, {"sha256", "x"}}).dump()))
      .value();
  // file_path and rules are gone, sha256 stays, and content_base64 comes last within the asset.
  // The bundle text and the member after the asset are unchanged.
  EXPECT_EQ(
      daemon_.requests().back().parameter,
      R"({"schema":"vantorell.host-runtime-handoff.v1","runtime_bundle_json":"{\"signed\": 1.0}",)"
      R"("verified_routing_asset":{"sha256":"x","content_base64":"YQ=="},"tail":1})");

  // Exactly 8 MiB, the largest size accepted. Base64 turns each started group of three bytes into
  // four characters: 8388608 bytes make 2796203 groups, hence 11184812 characters. The table below
  // has the file one byte larger, which is refused.
  std::string max = writeFile("max", 8388608);
  settle(api_->connect(handoffFor({{"file_path", max}}).dump())).value();
  auto sent = Json::parse(*daemon_.requests().back().parameter);
  EXPECT_EQ(sent["verified_routing_asset"]["content_base64"].get<std::string>().size(), 11184812u);

  // Opening a pipe for plain reading waits until someone writes to it, so the refusal also has to
  // come without hanging the worker.
  std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link points to the one-byte file that was accepted above. Its target is therefore fine,
  // and the link itself must be the reason for refusal.
  std::string link = dir_.path() + "/link";
  ASSERT_EQ(::symlink(one.c_str(), link.c_str()), 0);
  std::string sub = dir_.path() + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  struct Bad {
    const char* name;
    Json asset;
  };
  // Size, file kind and path errors share one code, so a caller sees a single kind of failure
  // whatever is wrong with the asset. An empty file is refused just like one that is too large.
  const Bad bad[] = {
      {"empty file", {{"file_path", writeFile("empty", 0)}}},
      {"one byte over", {{"file_path", writeFile("over", 8388609)}}},
      {"missing", {{"file_path", dir_.path() + "/absent"}}},
      {"symbolic link", {{"file_path", link}}},
      {"directory", {{"file_path", sub}}},
      {"fifo", {{"file_path", fifo}}},
      {"empty path", {{"file_path", ""}}},
      {"no path", {{"sha256", "x"}}},
      {"path a number", {{"file_path", 3}}},
  };
  // Taken after the two successful connects; the count must not move while the bad assets are
  // tried.
  size_t before = daemon_.requests().size();
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    HostCallError e = failure(api_->connect(handoffFor(b.asset).dump()));
    EXPECT_EQ(e.code(), "invalid_routing_asset");
  }
  EXPECT_EQ(daemon_.requests().size(), before) << "nothing is sent";

  // Already inlined, other schemas and text that is not JSON go out byte for byte.
  for (
      std::string untouched :
      {std::string(
           R"({"schema":"vantorell.host-runtime-handoff.v1","verified_routing_asset":{"content_base64":"", "file_path":"/nope"}})"),
       std::string(R"({"schema":"other","verified_routing_asset":{"file_path":"/nope"}})"),
       std::string(
           R"({"schema":"vantorell.host-runtime-handoff.v1","verified_routing_asset":"x"})"),
       std::string("not json {")}) {
    SCOPED_TRACE(untouched);
    settle(api_->connect(untouched)).value();
    // Compared as text, not as JSON: the first sample has a space after a comma that re-encoding
    // would drop. That sample also shows that an asset already holding content_base64 is left
    // alone with its file_path, and the path is not opened.
    EXPECT_EQ(daemon_.requests().back().parameter, untouched);
  }
}

// The handoff is written with the asset streamed in; it must be the text of the handoff with the
// whole asset's base64 put in as a member, to the byte, whatever the asset's length modulo three
// and whatever else the handoff holds.
TEST_F(AdapterTest, StreamedAssetGivesTheSameHandoffAsTheWholeAssetInlined) {
  // Builds the reference the simple way, with the whole file encoded in memory. Removing the two
  // members first and adding the content last fixes the member order that the streamed result has
  // to match.
  auto expectedFor = [](const std::string& handoff, const std::string& bytes) {
    Json object = Json::parse(handoff);
    Json& asset = object["verified_routing_asset"];
    asset.erase("file_path");
    asset.erase("rules");
    asset["content_base64"] =
        base::crypto::base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return base::json::writeCompact(object);
  };
  struct Case {
    size_t size;
    Json tail;
  };
  // The sizes leave all three remainders modulo three, and 49152 is a multiple of three tested
  // with a neighbour on either side. Several tails contain numbered routing-asset names as a
  // value, a key, an array item and inside quotes, and one holds a byte that is not valid UTF-8.
  // Such text elsewhere in the handoff must not be mistaken for the place where the asset goes.
  const Case cases[] = {
      {1, 1},
      {2, 1},
      {3, 1},
      {4, 1},
      {5, "vantorell-routing-asset-0"},
      {6, Json{{"vantorell-routing-asset-0", "vantorell-routing-asset-1"}}},
      {49151, "\"vantorell-routing-asset-0\" caf\xc3\xa9 \xff x\"vantorell-routing-asset-0"},
      {49152, 1},
      {49153, 1},
      {8388607, 1},
      {8388608, Json::array({"vantorell-routing-asset-0"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, tail " + base::json::writeCompact(c.tail));
    std::string bytes(c.size, '\0');
    // Gives each block of 256 bytes every byte value, shifted by one from the block before: index
    // 0 yields 0 and index 256 yields 1. A chunk that is dropped or swapped with its neighbour
    // therefore changes the result, which a constant fill would hide.
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xff);
    const std::string path = dir_.path() + "/asset-" + std::to_string(c.size);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before it is read.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string handoff = base::json::writeCompact(
        Json{{"schema", "vantorell.host-runtime-handoff.v1"},
             {"runtime_bundle_json", "{\"signed\": 1.0}"},
             {"verified_routing_asset", {{"rules", {1}}, {"file_path", path}, {"sha256", "x"}}},
             {"tail", c.tail}});
    // The function is static and called directly, so neither the daemon nor the loop takes part
    // and the two texts can be compared byte for byte.
    EXPECT_EQ(LinuxDaemonTunnelControlApi::inlineVerifiedRoutingAssetContent(handoff),
              expectedFor(handoff, bytes));
  }
}

// A private profile may only be started with the binding the authority holds now. The test goes
// through no binding, a valid one, a file that no longer matches, a managed handoff and a retire
// that overtakes the connect.
TEST_F(AdapterTest, PrivateProfilesNeedTheCurrentBinding) {
  daemon_.setDefault("connect", FakeDaemon::json(ok()));
  // The space and the 1.0 act as a tell-tale: parsing and rewriting the envelope would alter them,
  // and the comparison further down would fail.
  const std::string envelope = R"({"schema":"vantorell.private-profile.v1","profile":{"n": 1.0}})";
  Json wrapped = {{"schema", "vantorell.host-runtime-handoff.v1"},
                  {"runtime_bundle_json", envelope}};

  // A bare envelope and one carried as bundle text both count as private. A bundle given as an
  // object does not, and text that is not JSON gives false instead of an exception.
  EXPECT_TRUE(LinuxDaemonTunnelControlApi::isPrivateRuntime(envelope));
  EXPECT_TRUE(LinuxDaemonTunnelControlApi::isPrivateRuntime(wrapped.dump()));
  EXPECT_FALSE(LinuxDaemonTunnelControlApi::isPrivateRuntime(
      R"({"schema":"vantorell.host-runtime-handoff.v1","runtime_bundle_json":{"schema":"vantorell.private-profile.v1"}})"));
  EXPECT_FALSE(LinuxDaemonTunnelControlApi::isPrivateRuntime("{"));

  // No binding held: refused before anything is sent.
  EXPECT_EQ(failure(api_->connect(envelope)).code(), "native_session_invalid");
  EXPECT_TRUE(daemon_.requests().empty());

  // Passing false asks for a new binding, which is written to the file and published. The
  // publication is cleared next, so that the one made by the connect stands alone.
  ASSERT_TRUE(settle(authority_->authorize("session-1", false)).value());
  publications_.clear();
  settle(api_->connect(envelope)).value();
  ASSERT_EQ(daemon_.requests().size(), 1u);
  Json sent = Json::parse(*daemon_.requests()[0].parameter);
  // The bare envelope was wrapped into a handoff, because the binding has to travel beside it and
  // not inside it.
  EXPECT_EQ(sent["schema"], "vantorell.host-runtime-handoff.v1");
  EXPECT_EQ(sent["runtime_bundle_json"], envelope) << "the envelope travels as it was passed";
  std::string binding = sent["native_session_binding"].get<std::string>();
  // 32 random bytes in padded base64 fill 11 groups of four characters, which makes 44.
  EXPECT_EQ(binding.size(), 44u);
  ASSERT_EQ(publications_.size(), 1u);
  // The daemon must be told the same binding that the handoff carries, or it could not match the
  // two.
  EXPECT_EQ(publications_[0].first, binding);
  EXPECT_TRUE(publications_[0].second) << "a connect needs the daemon's acknowledgement";

  // Another process rewrote the file: the binding held no longer matches it.
  {
    // The authority still holds the old binding in memory. Only reading the file again before
    // connecting can reveal the change.
    std::ofstream out(dir_.path() + "/vantorell-reconnect-authority.json", std::ios::trunc);
    out << R"({"session_id":"session-1","binding":"AAAA"})";
  }
  EXPECT_EQ(failure(api_->connect(wrapped.dump())).code(), "native_session_invalid");
  EXPECT_EQ(daemon_.requests().size(), 1u);

  // A managed handoff never carries a binding.
  ASSERT_TRUE(settle(authority_->authorize("session-2", false)).value());
  Json managed = {{"schema", "vantorell.host-runtime-handoff.v1"},
                  {"runtime_bundle_json", "{\"schema\":\"managed\"}"}};
  settle(api_->connect(managed.dump())).value();
  EXPECT_EQ(daemon_.requests().back().parameter, managed.dump());

  // A retire while preparing leaves no binding in force.
  auto connecting = api_->connect(envelope);
  // Retire clears the binding and raises the generation at the time of the call, before its queued
  // file work runs. The connect fails whichever point its preparation has reached.
  auto retiring = authority_->retire();
  EXPECT_EQ(failure(connecting).code(), "native_session_invalid");
  settle(retiring).value();
  // The two requests are the first private connect and the managed one; none of the refused
  // connects added any.
  EXPECT_EQ(daemon_.requests().size(), 2u);
}

// Unlike a private connect, a reconnect is not refused when no binding is held; it then goes out
// without a parameter.
TEST_F(AdapterTest, ReconnectCarriesTheBindingWhenOneIsInForce) {
  daemon_.setDefault("reconnect", FakeDaemon::json(ok()));
  settle(api_->reconnect()).value();
  EXPECT_FALSE(daemon_.requests().back().parameter.has_value());

  ASSERT_TRUE(settle(authority_->authorize("s", false)).value());
  publications_.clear();
  settle(api_->reconnect()).value();
  Json parameter = Json::parse(*daemon_.requests().back().parameter);
  // The binding is the only member, since a reconnect has no handoff of its own to send.
  EXPECT_EQ(parameter.size(), 1u);
  EXPECT_EQ(parameter["native_session_binding"].get<std::string>().size(), 44u);
  ASSERT_EQ(publications_.size(), 1u);
  EXPECT_FALSE(publications_[0].second) << "reconnect does not wait for an acknowledgement";
}

}  // namespace
}  // namespace clientcore::tunnel
