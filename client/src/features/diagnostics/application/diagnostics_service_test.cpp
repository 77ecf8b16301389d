// The reporters and the observability sink over the real control-plane client on the GLib loop,
// against the fake service over loopback HTTPS: what reaches it, where, with which token.

#include <gtest/gtest.h>

#include "base/async/clock.h"
#include "base/async/glib_event_loop.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/features/diagnostics/application/default_remote_observability_sink.h"
#include "client/src/features/diagnostics/application/managed_recovery_diagnosis_reporter.h"
#include "client/src/features/diagnostics/application/network_diagnosis_reporter.h"
#include "client/src/features/vpn/application/connect_candidates.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/fake_control_plane.h"

namespace clientcore::diagnostics {
namespace {

using base::async::Future;
using base::json::Json;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;
using namespace std::chrono;

// A session source that is already signed in: restore() yields the same record on each call, and
// the refresh path is expected to stay unused.
class SignedIn final : public ObservabilitySessionSource {
 public:
  Future<std::optional<session::SessionRecord>> restore() override {
    session::SessionRecord r;
    r.accessToken = "at-1";
    r.refreshToken = "rt-1";
    // This is 2,000,000,000 seconds after the epoch, years beyond the fixture's fixed clock, so
    // the access token is unexpired for the whole test.
    r.accessExpiresAt = base::time::UtcMicros(2'000'000'000'000'000us);
    r.refreshExpiresAt = base::time::UtcMicros(2'100'000'000'000'000us);
    return Future<std::optional<session::SessionRecord>>::ready(r);
  }
  // Fails instead of returning a record, so a sink that tried to refresh would get no session to
  // send with.
  Future<session::SessionRecord> refreshAndPersist() override {
    return Future<session::SessionRecord>::failed(
        std::make_exception_ptr(std::runtime_error("no refresh expected")));
  }
};

class DiagnosticsServiceTest : public ::testing::Test {
 protected:
  // context_ must stay declared before loop_, which is built on it. fake_ is also constructed
  // before the body runs, so its CA file and base URL can be asked for here.
  DiagnosticsServiceTest() : context_(g_main_context_new()), loop_(context_) {
    network::ControlPlaneClientConfig config =
        network::loopbackClientConfig(loop_, fake_.caFile(), fake_.baseUrl(0), {}, seconds(15));
    config.log = [](std::string_view) {};
    config.clock = clock_;
    client_ = std::make_shared<network::HttpControlPlaneClient>(config);
    // Defaults answer requests that have no queued answer left, so the test can queue refusals
    // first and fall back to these acceptances.
    fake_.setDefault(0, "POST", "/v1/client/network-diagnosis", Answer::json(201, "{}"));
    fake_.setDefault(0, "POST", "/v1/client/recovery-diagnosis", Answer::json(201, "{}"));
    fake_.setDefault(0, "POST", "/v1/client/diagnostics/events",
                     Answer::json(202, R"({"format":"vantorell.client-observability-event-ack.v1",)"
                                       R"("status":"accepted","duplicate":false})"));
  }
  // The client works on loop_, which runs on context_, so it is closed and released before the
  // context reference is given up.
  ~DiagnosticsServiceTest() override {
    client_->close();
    client_.reset();
    g_main_context_unref(context_);
  }
  // Drives the loop on the calling thread until the future is done, for at most 30 seconds. The
  // future itself is returned, so the caller can check either value() or error().
  template <typename T>
  Future<T> run(Future<T> f) {
    f.onComplete([] {});
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, seconds(30)));
    return f;
  }

  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  FakeControlPlane fake_;
  // Stands still at 10:00:00.500. The half second shows up as ".500Z" in the expected bodies, so
  // the millisecond part is checked too.
  std::shared_ptr<base::async::FakeClock> clock_ =
      std::make_shared<base::async::FakeClock>(sys_days{2026y / 12 / 19} + 10h + 500ms);
  std::shared_ptr<network::HttpControlPlaneClient> client_;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault_ =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  // Swallows console lines, such as the ones the reporters print when a report is skipped.
  platform::ScopedConsolePrintSink quiet_{[](std::string_view) {}};
};

// Runs both reporters and the sink first, then checks everything the fake service received in one
// pass, so the request counts at the end cover the whole test.
TEST_F(DiagnosticsServiceTest, AttemptRecoveryStateAndQueuedEventsReachTheBaseWithTheToken) {
  AccessTokenReader token = [] { return Future<std::optional<std::string>>::ready("at-1"); };

  // exportDiagnostics is left empty, so the reporter builds its record without host data and does
  // not wait for any.
  DefaultNetworkDiagnosisReporter::Dependencies nd;
  nd.client = [this] { return client_; };
  nd.accessToken = token;
  nd.consent = [] { return Future<bool>::ready(true); };
  // The expected body below carries "unknown" as its platform although "linux" is given here.
  nd.platform = "linux";
  nd.clock = clock_;
  auto networkReporter = std::make_shared<DefaultNetworkDiagnosisReporter>(std::move(nd));
  vpn::NetworkDiagnosisAttempt attempt;
  attempt.candidateClass = vpn::NetworkDiagnosisCandidateClass::primary;
  attempt.telemetry.hasAttempt = true;
  attempt.telemetry.protocol = "xray.reality";
  // An hour before the clock, so the 09:00:00.000Z in the expected body shows that the time comes
  // from the telemetry and not from the clock.
  attempt.telemetry.finishedAt = base::time::UtcMicros(sys_days{2026y / 12 / 19} + 9h);
  attempt.stageResult = vpn::NetworkDiagnosisStageResult::timedOut;
  attempt.terminalStage = vpn::NetworkDiagnosisConnectionStage::authenticatedTransport;
  attempt.target = std::make_shared<vpn::ResolvedVpnConnectTarget>();
  // The reporter turns a failure into a console line, so a null error does not prove that anything
  // was sent; the request checks below do that.
  EXPECT_EQ(run(networkReporter->recordAttempt(attempt)).error(), nullptr);

  auto recovery = std::make_shared<DefaultManagedRecoveryDiagnosisReporter>(
      [this] { return std::static_pointer_cast<network::ControlPlaneClient>(client_); }, token,
      clock_);
  product_truth::CanonicalCustomerState denied;
  // A denied permission is enough to make the state reportable; it goes out as the class
  // "permission".
  denied.permission = product_truth::CustomerPermissionState::denied;
  EXPECT_EQ(run(recovery->recordState(denied)).error(), nullptr);

  // The sink's settings repository is built over this same vault, so the consent has to be seeded
  // before the first record.
  vault_->seed("vt_diagnostics_consent", "true");
  DefaultRemoteObservabilitySink::Dependencies sd;
  sd.transport = client_;
  sd.sessions = std::make_shared<SignedIn>();
  sd.settings = std::make_shared<settings::SettingsRepository>(vault_);
  sd.vault = vault_;
  sd.clock = clock_;
  int n = 0;
  // Gives 32-character ids ending in 1, 2 and 3, which lets the order of the flushed events be
  // read from the ids alone.
  sd.eventId = [&n] { return std::string(31, 'a') + std::to_string(++n); };
  auto sink = std::make_shared<DefaultRemoteObservabilitySink>(std::move(sd));
  // Queued while the service refuses, then sent in order by one flush.
  fake_.enqueue(0, "POST", "/v1/client/diagnostics/events", Answer::json(503, "{}"));
  fake_.enqueue(0, "POST", "/v1/client/diagnostics/events", Answer::json(503, "{}"));
  fake_.enqueue(0, "POST", "/v1/client/diagnostics/events", Answer::json(503, "{}"));
  // Each record tries to send at once and uses up one queued 503. It still yields true, because
  // the event is kept for a later flush.
  for (auto phase :
       {network::ClientObservabilityPhase::error, network::ClientObservabilityPhase::blocked,
        network::ClientObservabilityPhase::degraded}) {
    auto recorded =
        run(sink->record(network::ClientObservabilityFailureClass::connectionTimeout,
                         network::ClientObservabilityEventKind::connectionFailure, phase));
    EXPECT_TRUE(recorded.value());
  }
  EXPECT_EQ(run(sink->flush()).error(), nullptr);
  EXPECT_FALSE(vault_->value(kClientObservabilityQueueKey)) << "all sent";

  const auto requests = fake_.requests();
  std::vector<std::string> events;
  size_t diagnoses = 0, recoveries = 0;
  for (const auto& r : requests) {
    SCOPED_TRACE(r.target);
    // Every request must go to the first fake origin.
    EXPECT_EQ(r.origin + "/v1", fake_.baseUrl(0));
    // Must be an ASSERT, as the next check dereferences the header.
    ASSERT_NE(r.header("authorization"), nullptr);
    EXPECT_EQ(*r.header("authorization"), "Bearer at-1");
    EXPECT_EQ(r.method, "POST");
    if (r.target == "/v1/client/network-diagnosis") {
      ++diagnoses;
      EXPECT_EQ(
          r.body,
          R"({"schemaVersion":2,"taxonomy":"unknown","networkClass":"unknown","recovery":"unknown",)"
          R"("platform":"unknown","terminalStage":"authenticated_transport","stageResult":"timed_out",)"
          R"("candidateClass":"primary","clientFamily":"managed","protocol":"xray_reality",)"
          R"("transport":"tcp_control","ispRegionClass":"unknown","controlResult":"unknown",)"
          R"("candidateResult":"failed","connectTimeMs":null,"earlyDisconnectOutcome":"unknown",)"
          R"("occurredAt":"2026-12-19T09:00:00.000Z"})");
    } else if (r.target == "/v1/client/recovery-diagnosis") {
      ++recoveries;
      EXPECT_EQ(
          r.body,
          R"({"schemaVersion":1,"diagnosisClass":"permission","occurredAt":"2026-12-19T10:00:00.500Z"})");
    } else {
      EXPECT_EQ(r.target, "/v1/client/diagnostics/events");
      events.push_back(r.body);
    }
  }
  EXPECT_EQ(diagnoses, 1u);
  EXPECT_EQ(recoveries, 1u);
  // Three refused sends (one per record), then the flush sends the three in order.
  ASSERT_EQ(events.size(), 6u);
  // Indexes 0 to 2 are the refused sends and 3 to 5 the flush, so i = 0 reads events[3] and
  // expects the id ending in 1.
  for (size_t i = 0; i < 3; ++i) {
    const Json e = Json::parse(events[3 + i]);
    EXPECT_EQ(e["event_id"], std::string(31, 'a') + std::to_string(i + 1));
    EXPECT_EQ(e["event_kind"], "connection_failure");
    EXPECT_EQ(e["failure_class"], "connection_timeout");
    // The fake clock never moves, so the three events share one time and only their ids tell them
    // apart.
    EXPECT_EQ(e["occurred_at"], "2026-12-19T10:00:00.500Z");
  }
  // The last event flushed carries the phase recorded last.
  EXPECT_EQ(Json::parse(events[5])["phase"], "degraded");
}

}  // namespace
}  // namespace clientcore::diagnostics
