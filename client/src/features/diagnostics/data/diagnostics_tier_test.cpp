/*
 * Pins the exact JSON of the tier builders and the rules behind the support summary. The tier
 * tests mostly compare dumped text, so a change in member order fails them as surely as a change
 * in value. The summary tests start from default-built inputs, alter a few fields and run the real
 * classifier, checking category, signal and the need for support. The last test also covers the
 * JSON form and what the observations may reveal.
 */
#include "client/src/features/diagnostics/data/diagnostics_tier.h"

#include <gtest/gtest.h>

#include "client/src/features/diagnostics/data/diagnostics_support_summary.h"

namespace clientcore::diagnostics {
namespace {

using base::json::Json;
using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;

// Each input is parsed, reduced and dumped again. A case with no wanted text expects no summary at
// all, which is a different outcome from an empty object.
TEST(DiagnosticsTierTest, SanitizedSummaryTable) {
  struct Case {
    const char* name;
    const char* in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"only hints", R"({"triage_hints":["a"]})", std::nullopt},
      {"needs support alone", R"({"needs_support":true})", R"({"needs_support":true})"},
      {"a number under category dropped", R"({"category":3,"severity":"info"})",
       R"({"severity":"info"})"},
      {"order is fixed", R"({"needs_support":false,"primary_signal":"idle","category":"unknown"})",
       R"({"category":"unknown","primary_signal":"idle","needs_support":false})"},
      {"not an object", R"("summary")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = sanitizeSupportSummary(Json::parse(c.in));
    if (!c.want) {
      EXPECT_FALSE(got);
    } else {
      // Asserted, not just expected, because the next line dereferences the result.
      ASSERT_TRUE(got);
      EXPECT_EQ(got->dump(), *c.want);
    }
  }
}

TEST(DiagnosticsTierTest, QuickDeepAndSupportTiers) {
  // One call covers several rules: " a " and "a" merge after trimming, the empty next action
  // leaves no next_action member, and a summary holding only the unknown key x leaves no
  // support_summary.
  const Json quick = buildQuickDiagnosticsSnapshot({" a ", "", "b", "a"}, "idle", "fresh", "",
                                                   {"x", " x", "y"}, Json::parse(R"({"x":1})"));
  EXPECT_EQ(
      quick.dump(),
      R"({"format":"vantorell.diagnostics_tier.quick.v1","tier":"quick","current_state":"idle",)"
      R"("last_sync_freshness":"fresh","stable_check_ids":["x","y"],"attention":["a","b"]})");

  // Of the three sections only fw is reported: dns has no check_id and ok is available. The empty
  // reason of fw is dropped, and the single ring_log line is enough to set
  // includes_structured_logs.
  const Json deep = buildDeepDiagnosticsTierMetadata(
      Json::parse(R"({"section_availability":[{"section":"dns","state":"unavailable"},)"
                  R"({"section":"fw","state":"unavailable","check_id":"fw.1","reason":""},)"
                  R"({"section":"ok","state":"available","check_id":"ok.1"}],"ring_log":["l"]})"));
  EXPECT_EQ(
      deep.dump(),
      R"({"format":"vantorell.diagnostics_tier.deep.v1","tier":"deep","availability_state":"degraded",)"
      R"("includes_structured_logs":true,"section_availability":[{"section":"fw","state":"unavailable","check_id":"fw.1"}]})");
  // The same dns entry alone: since it does not qualify, the state stays available and no section
  // list is written. With no logs in the input the flag is false.
  const Json missingId = buildDeepDiagnosticsTierMetadata(
      Json::parse(R"({"section_availability":[{"section":"dns","state":"unavailable"}]})"));
  EXPECT_EQ(missingId["availability_state"], "available");
  EXPECT_FALSE(missingId.contains("section_availability"));
  EXPECT_EQ(missingId["includes_structured_logs"], false);

  // The first attachment loses size_bytes and the second loses its name, because 7 is not a text.
  // Both still count, so attachment_count is 2.
  const Json support = buildSupportTierMetadata(
      Json::parse(
          R"([{"name":"b.zip","source":"s","size_bytes":3},{"kind":"screenshot","name":7}])"),
      "vantorell:other:abc", "other", Json::parse(R"({"severity":"info"})"), "VT-OTHER-ABC");
  EXPECT_EQ(
      support.dump(),
      R"({"format":"vantorell.diagnostics_tier.support.v1","tier":"support","issue_type":"other",)"
      R"("support_tag":"VT-OTHER-ABC","correlation_handle":"vantorell:other:abc","attachment_count":2,)"
      R"("attachments":[{"name":"b.zip","source":"s"},{"kind":"screenshot"}],"support_summary":{"severity":"info"}})");
}

// Holds one value for each argument of the classifier, so a case can name just the fields it
// changes. The defaults matter: they stand for an idle client and decide the result wherever a
// case is silent.
struct SummaryInputs {
  vpn::ConnectTelemetryStatus telemetry;
  vpn::ConnectivityProbeStatus probe;
  vpn::ForegroundNotificationPermissionStatus notification;
  vpn::RuntimeRefreshStatus runtime;
  settings::SettingsSnapshot settings;
  subscription::SubscriptionRefreshStatus subscription;
  tunnel::TunnelSnapshot snapshot;
  DiagnosticsSupportSummary build() const {
    return buildDiagnosticsSupportSummary(telemetry, probe, notification, runtime, settings,
                                          subscription, snapshot);
  }
};

// Each case edits fresh inputs through its set function and states the outcome. Several cases come
// in pairs that differ in one field, which shows that this field decides the result.
TEST(DiagnosticsSupportSummaryTest, RuleTable) {
  using C = DiagnosticsSupportCategory;
  struct Case {
    const char* name;
    std::function<void(SummaryInputs&)> set;
    C category;
    std::string signal;
    bool needsSupport;
  };
  const Case cases[] = {
      {"idle and quiet", [](SummaryInputs& i) { i.subscription.canConnect = true; }, C::unknown,
       "idle", false},
      {"connected with a good probe",
       [](SummaryInputs& i) {
         // The good result needs the phase together with a probe that ran and succeeded; the
         // signal is then connected_probe_ok, not the phase name.
         i.snapshot.phase = TunnelPhase::connected;
         i.probe.hasProbe = true;
         i.probe.success = true;
       },
       C::connectionOk, "connected_probe_ok", false},
      {"connected with a failed probe",
       [](SummaryInputs& i) {
         i.snapshot.phase = TunnelPhase::connected;
         i.probe.success = false;
         // The spaces are deliberate: the expected signal is probe_timeout, so the reason code has
         // to be trimmed on the way.
         i.probe.reasonCode = " probe_timeout ";
       },
       C::networkPath, "probe_timeout", true},
      {"subscription refusal wins over an engine code",
       [](SummaryInputs& i) {
         // Category and signal come from different places here. The refusal decides the category,
         // while the error code still becomes the signal, in its wire spelling engine_crashed.
         i.snapshot.lastErrorCode = TunnelErrorCode::engineCrashed;
         i.subscription.canConnect = false;
       },
       C::subscription, "engine_crashed", true},
      {"permission phase alone",
       [](SummaryInputs& i) { i.snapshot.phase = TunnelPhase::permissionRequired; }, C::permission,
       "permissionRequired", true},
      {"notification failure code becomes the signal",
       [](SummaryInputs& i) {
         i.snapshot.phase = TunnelPhase::permissionRequired;
         // The case above has the same phase without this code and reports permissionRequired; the
         // code takes the place of the phase name as the signal.
         i.notification.failureCode = "host_silent";
       },
       C::permission, "host_silent", true},
      {"due with a lease is fine",
       [](SummaryInputs& i) {
         i.runtime.supported = true;
         i.runtime.due = true;
         // The lease alone makes the difference: without it, as in the next case, the same due
         // refresh becomes a runtimeProfile problem that needs support.
         i.runtime.hasLease = true;
       },
       C::unknown, "idle", false},
      {"due without a lease",
       [](SummaryInputs& i) {
         i.runtime.supported = true;
         i.runtime.due = true;
       },
       C::runtimeProfile, "idle", true},
      {"punctuation only matches nothing",
       [](SummaryInputs& i) {
         i.snapshot.phase = TunnelPhase::error;
         // A code with no letters or digits must not match a rule by accident. The category stays
         // unknown, yet the error phase still asks for support and the code is shown unchanged.
         i.snapshot.rawLastErrorCode = "--!!";
       },
       C::unknown, "--!!", true},
      {"xray exited is an engine error",
       [](SummaryInputs& i) { i.snapshot.rawLastErrorCode = "XRAY.Exited"; }, C::engine,
       "XRAY.Exited", true},
      {"dns timeout is a network path",
       [](SummaryInputs& i) { i.snapshot.rawLastErrorCode = "DNS Timeout"; }, C::networkPath,
       "DNS Timeout", true},
      {"runtime handoff before handoff",
       [](SummaryInputs& i) { i.snapshot.rawLastErrorCode = "runtime_handoff"; }, C::runtimeProfile,
       "runtime_handoff", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that no field set by an earlier one leaks into the next.
    SummaryInputs in;
    c.set(in);
    DiagnosticsSupportSummary s = in.build();
    EXPECT_EQ(s.category, c.category);
    EXPECT_EQ(s.primarySignal, c.signal);
    EXPECT_EQ(s.needsSupport, c.needsSupport);
  }
}

// The first half reads the JSON of untouched inputs and so also pins defaults that the settings
// contribute: smart_tunnel routing and a requested kill switch.
TEST(DiagnosticsSupportSummaryTest, IdleSummaryJsonAndObservations) {
  SummaryInputs in;
  const Json idle = in.build().toJson();
  EXPECT_FALSE(idle.contains("next_user_action"));
  EXPECT_FALSE(idle.contains("triage_hints"));
  EXPECT_EQ(idle["observations"]["phase"], "idle");
  EXPECT_EQ(idle["observations"]["settings_routing_mode"], "smart_tunnel");
  EXPECT_EQ(idle["observations"]["kill_switch_requested"], true);

  // The same inputs are reused with two fields changed. The code carries a detail after the colon,
  // and it must still be recognised as a local state problem.
  in.snapshot.phase = TunnelPhase::error;
  in.snapshot.rawLastErrorCode = "disconnect_failed: 10.0.0.1";
  const Json local = in.build().toJson();
  EXPECT_EQ(local["category"], "local_state");
  EXPECT_EQ(local["severity"], "action_required");
  EXPECT_EQ(local["support_topic"], "local_state_repair");
  // Arrays compare element by element, so the order of the hints is part of the expectation.
  EXPECT_EQ(local["triage_hints"],
            Json::array({"repair_local_connection_cache", "check_native_snapshot_state"}));
  // The observations only say that a raw code is present. The address inside the code serves as a
  // marker: finding it in the dump would mean that the text had been copied.
  EXPECT_EQ(local["observations"]["raw_last_error_code_present"], true);
  EXPECT_EQ(local["observations"].dump().find("10.0.0.1"), std::string::npos)
      << "the raw code's text is never an observation";
}

}  // namespace
}  // namespace clientcore::diagnostics
