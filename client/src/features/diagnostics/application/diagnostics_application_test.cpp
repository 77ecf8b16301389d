// The observability sink, the managed recovery reporter and the network diagnosis reporter on
// the fake loop: the sink with a recording transport, the reporters over the real control-plane
// client with scripted HTTP answers.

#include <gtest/gtest.h>

#include "base/async/future.h"
#include "client/src/core/network/control_plane_fixture_test.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/features/diagnostics/application/default_remote_observability_sink.h"
#include "client/src/features/diagnostics/application/managed_recovery_diagnosis_reporter.h"
#include "client/src/features/diagnostics/application/network_diagnosis_reporter.h"
#include "client/src/features/vpn/application/connect_candidates.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::diagnostics {
namespace {

using base::async::Completer;
using base::async::Future;
using base::json::Json;
using base::net::http::testing::ScriptedAnswer;
using network::ClientObservabilityEvent;
using network::ClientObservabilityEventKind;
using network::ClientObservabilityFailureClass;
using network::ClientObservabilityPhase;
using network::ControlPlaneFixture;
using namespace std::chrono;
using secure_storage::fakes::InMemorySecureVault;

// Logs each attempt as "token id" before deciding its outcome, so failed and held sends appear in
// the log as well. failAt counts from one over the whole log; the default 0 matches nothing,
// because the log already holds an entry when it is compared.
class RecordingTransport final : public network::ClientObservabilityTransport {
 public:
  Future<void> sendClientObservabilityEvent(std::string token,
                                            ClientObservabilityEvent event) override {
    sent.push_back(token + " " + event.eventId);
    if (sent.size() == failAt) {
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("503")));
    }
    // While hold is set, a send stays open until the test completes it, which keeps the sink's
    // flush step running.
    if (hold) return hold->future();
    return Future<void>::ready();
  }
  std::vector<std::string> sent;
  size_t failAt = 0;
  std::optional<Completer<void>> hold;
};

class FakeSessions final : public ObservabilitySessionSource {
 public:
  Future<std::optional<session::SessionRecord>> restore() override {
    return Future<std::optional<session::SessionRecord>>::ready(record);
  }
  // Changes the record in place, so a later restore() sees the new token too, as it would after a
  // stored refresh. A record must be set; the sink asks for a refresh only after restore() gave
  // one.
  Future<session::SessionRecord> refreshAndPersist() override {
    ++refreshes;
    record->accessToken = "fresh";
    record->accessExpiresAt += hours(1);
    return Future<session::SessionRecord>::ready(*record);
  }
  std::optional<session::SessionRecord> record;
  int refreshes = 0;
};

// The fake clock starts here, and signIn counts its lifetimes from this moment, not from the
// clock's current value.
const auto kNow = sys_days{2026y / 12 / 19} + 8h;

// Runs the real sink and the real settings repository over one in-memory vault, so consent and the
// event queue are both set by seeding keys. Consent is on and nobody is signed in at the start; a
// test calls signIn() when it wants events sent.
class SinkTest : public ::testing::Test {
 protected:
  SinkTest() {
    vault->seed("vt_diagnostics_consent", "true");
    DefaultRemoteObservabilitySink::Dependencies d;
    d.transport = transport;
    d.sessions = sessions;
    d.settings = std::make_shared<settings::SettingsRepository>(vault);
    d.vault = vault;
    d.clock = clock;
    // Numbers the events 1, 2, 3 and so on as 32 hex digits, in the same format as id(), so a test
    // can name an event by the order of recording. The buffer has one more place for the
    // terminating zero.
    d.eventId = [this] {
      char id[33];
      std::snprintf(id, sizeof id, "%032x", ++ids);
      return std::string(id);
    };
    sink = std::make_shared<DefaultRemoteObservabilitySink>(std::move(d));
  }

  void signIn(seconds accessLeft = hours(1), seconds refreshLeft = hours(24)) {
    session::SessionRecord r;
    r.accessToken = "tok";
    r.refreshToken = "ref";
    r.accessExpiresAt = time_point_cast<microseconds>(kNow + accessLeft);
    r.refreshExpiresAt = time_point_cast<microseconds>(kNow + refreshLeft);
    sessions->record = r;
  }
  // Runs the loop until idle and then reads the result, so it suits only records that can finish
  // at once. A test with a held send calls sink->record itself.
  bool record() {
    auto f = sink->record(ClientObservabilityFailureClass::connectionTimeout,
                          ClientObservabilityEventKind::connectionFailure,
                          ClientObservabilityPhase::error);
    loop.runUntilIdle();
    EXPECT_TRUE(f.isDone());
    return f.value();
  }
  // A missing key and a stored empty list look the same here; tests that need the key to be gone
  // ask the vault directly.
  std::vector<std::string> storedIds() {
    std::vector<std::string> out;
    auto v = vault->value(kClientObservabilityQueueKey);
    if (!v) return out;
    for (const Json& e : Json::parse(*v)) out.push_back(e["event_id"]);
    return out;
  }
  // The number is written in hexadecimal: id(21) ends in 15.
  std::string id(int n) {
    char s[33];
    std::snprintf(s, sizeof s, "%032x", n);
    return s;
  }
  Json event(int n, base::time::UtcMicros at) {
    ClientObservabilityEvent e;
    e.eventId = id(n);
    e.occurredAt = at;
    return e.toJson();
  }

  base::async::FakeEventLoop loop;
  std::shared_ptr<base::async::FakeClock> clock = std::make_shared<base::async::FakeClock>(kNow);
  std::shared_ptr<InMemorySecureVault> vault = std::make_shared<InMemorySecureVault>();
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();
  std::shared_ptr<DefaultRemoteObservabilitySink> sink;
  int ids = 0;
};

// Signing in leaves consent as the only reason for sending nothing. The seeded event shows that a
// record without consent also deletes what was stored earlier.
TEST_F(SinkTest, WithoutConsentNothingIsKeptOrSent) {
  vault->seed("vt_diagnostics_consent", "false");
  vault->seed(kClientObservabilityQueueKey, "[" + event(9, kNow).dump() + "]");
  signIn();
  EXPECT_FALSE(record());
  EXPECT_TRUE(transport->sent.empty());
  EXPECT_FALSE(vault->value(kClientObservabilityQueueKey));
}

// No session is set, so every event stays stored and record() still answers true. The 21st event
// pushes out the first, leaving ids 2 to 21.
TEST_F(SinkTest, KeepsTheNewestTwentyWithoutASession) {
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(record());
  ASSERT_EQ(storedIds().size(), 20u) << "twenty is the limit, not past it";
  EXPECT_EQ(storedIds().front(), id(1));
  EXPECT_TRUE(record());
  auto stored = storedIds();
  ASSERT_EQ(stored.size(), 20u);
  EXPECT_EQ(stored.front(), id(2));
  EXPECT_EQ(stored.back(), id(21));
  EXPECT_TRUE(transport->sent.empty());
}

// Each case seeds a stored queue, then records one new event while signed in. The transport log
// shows which stored events survived loading, followed by the new event.
TEST_F(SinkTest, StoredQueueTable) {
  const auto week = seconds(604800);
  struct Case {
    const char* name;
    std::string stored;
    std::vector<std::string> wantSent;
  };
  // In the first three cases the stored text is rejected as a whole, so only the new event is
  // sent; event 100 is lost although it stands before the bad entry. Stored events use ids from
  // 100 up so that they cannot clash with the recorded id 1.
  const Case cases[] = {
      {"a number among the events drops the whole queue",
       "[" + event(100, kNow).dump() + ",7]",
       {"tok " + id(1)}},
      {"not a list", R"({"a":1})", {"tok " + id(1)}},
      {"not JSON", "[", {"tok " + id(1)}},
      {"seven days and a second old is dropped, seven days kept",
       "[" + event(100, kNow - week - seconds(1)).dump() + "," + event(101, kNow - week).dump() +
           "]",
       {"tok " + id(101), "tok " + id(1)}},
      {"the first of a repeated id is kept",
       "[" + event(100, kNow).dump() + "," + event(100, kNow - seconds(5)).dump() + "]",
       {"tok " + id(100), "tok " + id(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarting the counter gives the recorded event id 1 in every case, as the table expects.
    ids = 0;
    transport->sent.clear();
    vault->seed(kClientObservabilityQueueKey, c.stored);
    signIn();
    EXPECT_TRUE(record());
    EXPECT_EQ(transport->sent, c.wantSent);
    EXPECT_FALSE(vault->value(kClientObservabilityQueueKey)) << "all sent: the key is gone";
  }
}

// Three events are stored while signed out, so the transport log is still empty and failAt 2 means
// the second event of the flush. That event is tried and fails, the third is not tried, and both
// remain in storage. The flush itself finishes without an error.
TEST_F(SinkTest, AFailedSendKeepsItAndTheRestInOrder) {
  for (int i = 0; i < 3; ++i) record();
  signIn();
  transport->failAt = 2;
  auto f = sink->flush();
  loop.runUntilIdle();
  EXPECT_TRUE(f.isDone());
  EXPECT_FALSE(f.hasError());
  EXPECT_EQ(transport->sent, (std::vector<std::string>{"tok " + id(1), "tok " + id(2)}));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{id(2), id(3)}));
}

// Tests the limits of the refresh lead and of the refresh token's expiry. An empty wantToken
// stands for no usable session: nothing is sent, and the stored event and the new one are both
// kept in order.
TEST_F(SinkTest, SessionRules) {
  struct Case {
    const char* name;
    seconds accessLeft;
    seconds refreshLeft;
    int wantRefreshes;
    std::string wantToken;
  };
  // A refresh token with 0 seconds left already counts as expired, even with an hour left on the
  // access token. The lead of 300 seconds is inclusive, so 299 and 300 refresh once and 301 does
  // not.
  const Case cases[] = {
      {"refresh token expired", hours(1), seconds(0), 0, ""},
      {"access expires in 299 s", seconds(299), hours(1), 1, "fresh"},
      {"access expires in exactly 300 s", seconds(300), hours(1), 1, "fresh"},
      {"access expires in 301 s", seconds(301), hours(1), 0, "tok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sessions->refreshes = 0;
    transport->sent.clear();
    ids = 0;
    vault->seed(kClientObservabilityQueueKey, "[" + event(50, kNow).dump() + "]");
    // Builds a new record for each case, so the "fresh" token of one case does not carry over to
    // the next.
    signIn(c.accessLeft, c.refreshLeft);
    EXPECT_TRUE(record());
    EXPECT_EQ(sessions->refreshes, c.wantRefreshes);
    if (c.wantToken.empty()) {
      EXPECT_TRUE(transport->sent.empty());
      EXPECT_EQ(storedIds(), (std::vector<std::string>{id(50), id(1)}));
    } else {
      EXPECT_EQ(transport->sent,
                (std::vector<std::string>{c.wantToken + " " + id(50), c.wantToken + " " + id(1)}));
    }
    vault->seed(kClientObservabilityQueueKey, "[]");
  }
}

// The first event is stored while signed out, then its send is held open during a flush. A record
// made meanwhile must not touch storage until that flush is done. The last part removes the
// session so that an event stays queued for clearPending() to delete.
TEST_F(SinkTest, RecordWaitsForARunningFlushAndClearPendingDeletes) {
  record();
  signIn();
  transport->hold.emplace();
  auto flushing = sink->flush();
  loop.runUntilIdle();
  ASSERT_EQ(transport->sent.size(), 1u);
  auto recording = sink->record(ClientObservabilityFailureClass::none,
                                ClientObservabilityEventKind::connectionRecovery,
                                ClientObservabilityPhase::connected);
  loop.runUntilIdle();
  EXPECT_FALSE(recording.isDone()) << "waits behind the flush";
  // Still the one old event: the flush rewrites storage only after its sends, and the waiting
  // record has not begun.
  EXPECT_EQ(storedIds(), (std::vector<std::string>{id(1)}));
  transport->hold->complete();
  // Removed before the loop runs again, so the send of the second event is answered at once.
  transport->hold.reset();
  loop.runUntilIdle();
  EXPECT_TRUE(flushing.isDone());
  ASSERT_TRUE(recording.isDone());
  EXPECT_TRUE(recording.value());
  EXPECT_EQ(transport->sent.back(), "tok " + id(2));

  sessions->record.reset();
  record();
  ASSERT_FALSE(storedIds().empty());
  auto clearing = sink->clearPending();
  loop.runUntilIdle();
  EXPECT_TRUE(clearing.isDone());
  EXPECT_FALSE(vault->value(kClientObservabilityQueueKey));
}

// Index 12 holds the version digit. Index 16 holds the variant, whose top two bits are fixed at
// 10, which leaves 8, 9, a or b.
TEST(ObservabilityEventIdTest, VersionFourUuidWithoutDashes) {
  const std::string a = newObservabilityEventId();
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a[12], '4');
  EXPECT_NE(std::string("89ab").find(a[16]), std::string::npos);
  EXPECT_NE(a, newObservabilityEventId());
}

// ---- The reporters over the control-plane client.

class ReporterTest : public ControlPlaneFixture {
 protected:
  // Declared ahead of client, whose initialiser reads it; the url members of the derived fixtures
  // are built from it as well.
  const std::string base = "https://api.vantorell.app/v1";
  std::shared_ptr<network::HttpControlPlaneClient> client = make(base);
  std::optional<std::string> token = "tok";
  // Reads the token member at each call, so a test can sign out or in between reports without
  // building a new reporter.
  AccessTokenReader tokenReader = [this] {
    return Future<std::optional<std::string>>::ready(token);
  };
  std::vector<std::string> console;
  // Collects the printed lines for the tests. It is declared after console and so destroyed before
  // it, and its callback cannot write to a vector that is gone.
  platform::ScopedConsolePrintSink sink{[this](std::string_view l) { console.emplace_back(l); }};

  // Gives the bodies posted to one path in sending order, refused posts included, and checks on
  // the way that each carried the test's bearer token. A request without a body appears as JSON
  // null.
  std::vector<Json> bodies(const std::string& path) {
    std::vector<Json> out;
    for (const auto& r : http->requests()) {
      if (r.url == base + path) {
        EXPECT_EQ(*r.header("authorization"), "Bearer tok");
        out.push_back(Json::parse(r.body.value_or("null")));
      }
    }
    return out;
  }
};

// Builds a customer state with one kind of trouble; a kind not listed here gives the default
// state, which the reporter treats as healthy. The kinds are not the reported classes:
// "unknown_constrained" is reported as "transport". "transport" and "unknown_online" both have a
// tunnel error, and only the first carries an error code.
product_truth::CanonicalCustomerState troubled(const char* kind) {
  using namespace product_truth;
  CanonicalCustomerState s;
  std::string k = kind;
  if (k == "permission") s.permission = CustomerPermissionState::denied;
  if (k == "device_limit") s.access = CustomerAccessState::deviceLimit;
  if (k == "transport") {
    s.tunnel = CustomerTunnelState::error;
    s.stableErrorCode = "handshake_timeout";
  }
  if (k == "unknown_constrained") s.network = CustomerNetworkState::constrained;
  if (k == "unknown_online") s.tunnel = CustomerTunnelState::error;
  return s;
}

class RecoveryReporterTest : public ReporterTest {
 protected:
  // One reporter serves the whole test, so the last class and any back-off carry over from one
  // state() call to the next.
  std::shared_ptr<DefaultManagedRecoveryDiagnosisReporter> reporter =
      std::make_shared<DefaultManagedRecoveryDiagnosisReporter>([this] { return client; },
                                                                tokenReader, clock);
  const std::string url = base + "/client/recovery-diagnosis";
  void state(const product_truth::CanonicalCustomerState& s) {
    auto f = reporter->recordState(s);
    loop.runUntilIdle();
    EXPECT_TRUE(f.isDone());
    EXPECT_FALSE(f.hasError());
  }
  std::vector<std::string> classes() {
    std::vector<std::string> out;
    for (const Json& b : bodies("/client/recovery-diagnosis")) out.push_back(b["diagnosisClass"]);
    return out;
  }
};

// Seven states give five posts: the healthy state sends nothing, and neither does the repeated
// permission. Permission is sent again after device_limit, because only a repeat of the current
// class is skipped.
TEST_F(RecoveryReporterTest, OneRecordPerChangeOfClass) {
  http->setDefault(url, ScriptedAnswer::json(201, "{}"));
  // The microseconds are there to show the cut to milliseconds: 123456 becomes .123 in the sent
  // time.
  clock->set(sys_days{2026y / 12 / 19} + 12h + 123456us);
  state({});
  state(troubled("permission"));
  state(troubled("permission"));
  state(troubled("device_limit"));
  state(troubled("permission"));
  state(troubled("unknown_constrained"));
  state(troubled("unknown_online"));
  EXPECT_EQ(classes(), (std::vector<std::string>{"permission", "device_limit", "permission",
                                                 "transport", "unknown"}));
  const Json first = bodies("/client/recovery-diagnosis").front();
  EXPECT_EQ(
      first.dump(),
      R"({"schemaVersion":1,"diagnosisClass":"permission","occurredAt":"2026-12-19T12:00:00.123Z"})");
}

// The queued 500 answers the first post and the default 201 the later ones. Counted from the
// failure, the same class is tried at 10 s, 29.999 s and 30 s, and only the last try is sent.
TEST_F(RecoveryReporterTest, AFailedClassBacksOffThirtySecondsUntilAHealthyState) {
  http->enqueue(url, ScriptedAnswer::json(500, "{}"));
  http->setDefault(url, ScriptedAnswer::json(201, "{}"));
  state(troubled("transport"));
  ASSERT_EQ(classes().size(), 1u);
  EXPECT_EQ(console.back(), "[RECOVERY] Sanitized diagnosis report skipped: ControlPlaneException");
  // A class whose post failed does not become the current one; otherwise the retry at 30 s would
  // be skipped as a repeat.
  EXPECT_FALSE(reporter->currentClass());
  clock->advance(seconds(10));
  state(troubled("transport"));
  EXPECT_EQ(classes().size(), 1u) << "inside the back-off";
  state(troubled("permission"));
  EXPECT_EQ(classes().size(), 2u) << "other classes are not held back";
  clock->advance(seconds(20) - milliseconds(1));
  state(troubled("transport"));
  EXPECT_EQ(classes().size(), 2u) << "a millisecond before the back-off ends";
  clock->advance(milliseconds(1));
  state(troubled("transport"));
  EXPECT_EQ(classes(), (std::vector<std::string>{"transport", "permission", "transport"}))
      << "sent again exactly 30 s after the failure";

  // The clock stands still from here on, so only the healthy state in between can have ended the
  // back-off. The failed post and its repeat bring the count from 3 to 5.
  http->enqueue(url, ScriptedAnswer::json(500, "{}"));
  state(troubled("device_limit"));
  state({});
  state(troubled("device_limit"));
  EXPECT_EQ(classes().size(), 5u) << "a healthy state clears the back-off";
}

// Without a token nothing is posted or printed. The same state is sent once the token returns,
// with no time passed, so the signed-out call left neither a back-off nor a current class behind.
TEST_F(RecoveryReporterTest, SignedOutSendsNothingAndSetsNoBackOff) {
  http->setDefault(url, ScriptedAnswer::json(201, "{}"));
  token.reset();
  state(troubled("permission"));
  EXPECT_TRUE(http->requests().empty());
  EXPECT_TRUE(console.empty());
  token = "tok";
  state(troubled("permission"));
  EXPECT_EQ(classes(), std::vector<std::string>{"permission"});
}

class NetworkReporterTest : public ReporterTest {
 protected:
  bool consent = true;
  int exports = 0;
  std::optional<Completer<std::string>> slowExport;
  // Built by a lambda called on the spot. The callbacks read consent, exports and slowExport
  // through the fixture when the reporter calls them, so a test can change these after
  // construction.
  std::shared_ptr<DefaultNetworkDiagnosisReporter> reporter = [this] {
    DefaultNetworkDiagnosisReporter::Dependencies d;
    d.client = [this] { return client; };
    d.accessToken = tokenReader;
    d.consent = [this] { return Future<bool>::ready(consent); };
    d.exportDiagnostics = [this] {
      ++exports;
      if (slowExport) return slowExport->future();
      return Future<std::string>::ready(R"({"runtime_network_monitor":{"network_class":"wifi"}})");
    };
    d.platform = "linux";
    d.clock = clock;
    return std::make_shared<DefaultNetworkDiagnosisReporter>(std::move(d));
  }();
  const std::string url = base + "/client/network-diagnosis";

  // The telemetry is left without a protocol, and the target carries it, so a test can see the
  // reporter fill it in.
  vpn::NetworkDiagnosisAttempt attempt(bool succeeded, bool telemetryAttempt) {
    vpn::NetworkDiagnosisAttempt a;
    a.candidateClass = vpn::NetworkDiagnosisCandidateClass::primary;
    a.succeeded = succeeded;
    a.telemetry.hasAttempt = telemetryAttempt;
    a.telemetry.totalMs = 900;
    auto target = std::make_shared<vpn::ResolvedVpnConnectTarget>();
    target->protocol = "amneziawg";
    a.target = target;
    return a;
  }
  void report(vpn::NetworkDiagnosisAttempt a, milliseconds wait = milliseconds(0)) {
    auto f = reporter->recordAttempt(std::move(a));
    loop.runUntilIdle();
    if (wait.count() > 0) {
      loop.advance(wait);
      loop.runUntilIdle();
    }
    EXPECT_TRUE(f.isDone());
    EXPECT_FALSE(f.hasError());
  }
};

// Compares the posted fields with what went in: totalMs 900 becomes connectTimeMs, and the
// platform "linux" is sent as "unknown". The attempt has no telemetry attempt of its own and is
// still reported, because it failed.
TEST_F(NetworkReporterTest, SendsTheServiceFormOfAFailedAttempt) {
  http->setDefault(url, ScriptedAnswer::json(201, "{}"));
  clock->set(sys_days{2026y / 12 / 19} + 9h);
  report(attempt(false, false));
  auto sent = bodies("/client/network-diagnosis");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["protocol"], "amneziawg") << "the target's protocol fills the telemetry";
  EXPECT_EQ(sent[0]["transport"], "tcp_control");
  EXPECT_EQ(sent[0]["networkClass"], "wifi") << "read from the host's export";
  EXPECT_EQ(sent[0]["candidateResult"], "failed");
  EXPECT_EQ(sent[0]["connectTimeMs"], 900);
  EXPECT_EQ(sent[0]["platform"], "unknown");
  EXPECT_EQ(sent[0]["occurredAt"], "2026-12-19T09:00:00.000Z");
  EXPECT_FALSE(sent[0].contains("format"));
}

// Each report lacks one condition: first consent, then a token, then a failure. The export count
// of 0 shows that these checks come before the host is asked for diagnostics.
TEST_F(NetworkReporterTest, SendsNothingWithoutConsentTokenOrAnAttemptThatConnected) {
  http->setDefault(url, ScriptedAnswer::json(201, "{}"));
  consent = false;
  report(attempt(false, true));
  consent = true;
  token = "  ";
  token.reset();
  report(attempt(false, true));
  token = "tok";
  report(attempt(true, false));
  EXPECT_TRUE(http->requests().empty());
  EXPECT_EQ(exports, 0) << "nothing is read from the host either";
}

// The reporter waits up to half a second for the export. At 499 ms nothing has been posted; at 501
// ms the report has gone out with the network class "unknown".
TEST_F(NetworkReporterTest, ASlowExportIsLeftOutAfterHalfASecond) {
  http->setDefault(url, ScriptedAnswer::json(201, "{}"));
  slowExport.emplace();
  auto f = reporter->recordAttempt(attempt(false, true));
  loop.runUntilIdle();
  loop.advance(milliseconds(499));
  loop.runUntilIdle();
  EXPECT_TRUE(http->requests().empty()) << "still waiting for the host";
  loop.advance(milliseconds(2));
  loop.runUntilIdle();
  EXPECT_TRUE(f.isDone());
  auto sent = bodies("/client/network-diagnosis");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["networkClass"], "unknown");
  // The host's answer comes after the report is finished, and the loop runs once more so that
  // whatever it wakes still runs within the test.
  slowExport->complete("{}");
  loop.runUntilIdle();
}

// The report() helper already checks that the future carries no error, so only the printed line is
// left to compare.
TEST_F(NetworkReporterTest, ARefusedPostIsPrintedNotThrown) {
  http->setDefault(url, ScriptedAnswer::json(400, "{}"));
  report(attempt(false, true));
  EXPECT_EQ(console.back(),
            "[DIAGNOSTICS] Network diagnosis report skipped: ControlPlaneException");
}

}  // namespace
}  // namespace clientcore::diagnostics
