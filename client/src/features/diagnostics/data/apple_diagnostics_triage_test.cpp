/*
 * Pins how a diagnostics export turns into triage rows, which value and detail a repair record
 * yields, and how the repair result converts to and from JSON. The row cases start from one iOS
 * report, change a key or two, dump it to text and parse that text again. Details are compared as
 * whole strings, so key order, separators and spaces are fixed by these tests too. The last two
 * cases skip the report and call the JSON conversion and the text tables directly.
 */
#include "client/src/features/diagnostics/data/apple_diagnostics_triage.h"

#include <gtest/gtest.h>

namespace clientcore::diagnostics {
namespace {

using base::json::Json;
using Kind = AppleDiagnosticsTriageRowKind;
using Value = AppleDiagnosticsTriageValue;

// Carries no repair record, so it gives just the three base rows. It is returned by value, so each
// test can add or overwrite keys in its own copy.
Json iosReport() {
  return Json{{"platform", "iOS"},          {"permission_granted", true},
              {"extension_running", false}, {"include_all_networks_enabled", true},
              {"on_demand_enabled", true},  {"on_demand_rules_count", 3}};
}

TEST(AppleDiagnosticsTriage, OnlyAppleReportsGiveRows) {
  // Each text stops at a different gate: unreadable text, a top level that is no object, another
  // platform, no platform, wrong letter case, and a platform that is no string. Each must give an
  // empty result rather than throw.
  for (const char* text : {"", "not json", "[]", R"({"platform":"linux"})", R"({})",
                           R"({"platform":"ios"})", R"({"platform":7})"}) {
    EXPECT_EQ(parseAppleDiagnosticsTriage(text), std::nullopt) << text;
  }
  // Outer spaces are trimmed before the exact comparison, so "  macOS " passes although "ios"
  // above does not.
  Json padded = iosReport();
  padded["platform"] = "  macOS ";
  EXPECT_TRUE(parseAppleDiagnosticsTriage(padded.dump()).has_value());
}

TEST(AppleDiagnosticsTriage, ThreeRowsWithoutARepairRecord) {
  Json report = iosReport();
  // A macOS block on an iOS report gives no macOS rows.
  report["macos_permission_recovery"] = {{"state", "denied"}};
  auto triage = parseAppleDiagnosticsTriage(report.dump());
  ASSERT_TRUE(triage);
  // Whole vectors are compared, so the order of the rows counts, and an extra macOS row would fail
  // the test as well.
  const std::vector<AppleDiagnosticsTriageRow> want{
      {Kind::profilePermission, Value::ready, "permission_granted=true"},
      {Kind::extensionRunning, Value::notRunning, "extension_running=false"},
      {Kind::networkExtensionFlags, Value::includeAllOn,
       "on_demand_enabled=true \u00b7 on_demand_rules_count=3"},
  };
  EXPECT_EQ(triage->rows, want);
}

TEST(AppleDiagnosticsTriage, RepairRowValueAndDetail) {
  struct Case {
    const char* name;
    Json record;
    std::optional<Value> value;  // none: the whole parse gives nothing
    std::string detail;
  };
  // The cases walk down the precedence. The first record is unsupported, has an error code and
  // touched other profiles, so only the order of the checks makes it unavailable; the following
  // ones each drop the stronger condition. The completing case also fixes the lenient counts: 2.9
  // is cut to 2 and "x" reads as 0. Its empty reason does not count as skipped, yet is still
  // printed as "reason=".
  const Case cases[] = {
      {"unsupported wins",
       {{"supported", false}, {"error_code", "E1"}, {"third_party_profiles_untouched", false}},
       Value::unavailable,
       "action=unknown \u00b7 profile_reset_count=0 \u00b7 profile_reload_count=0 \u00b7 "
       "third_party_profiles_untouched=false \u00b7 on_demand_restored=false \u00b7 error_code=E1"},
      {"error message",
       {{"supported", true}, {"error_message", "boom"}},
       Value::error,
       "action=unknown \u00b7 profile_reset_count=0 \u00b7 profile_reload_count=0 \u00b7 "
       "third_party_profiles_untouched=true \u00b7 on_demand_restored=false"},
      {"other profiles touched",
       {{"supported", true}, {"third_party_profiles_untouched", false}},
       Value::review,
       "action=unknown \u00b7 profile_reset_count=0 \u00b7 profile_reload_count=0 \u00b7 "
       "third_party_profiles_untouched=false \u00b7 on_demand_restored=false"},
      {"reason",
       {{"supported", true}, {"action", " skipped_busy "}, {"reason", "busy"}},
       Value::skipped,
       "action= skipped_busy  \u00b7 profile_reset_count=0 \u00b7 profile_reload_count=0 \u00b7 "
       "third_party_profiles_untouched=true \u00b7 on_demand_restored=false \u00b7 reason=busy"},
      {"empty reason completes",
       {{"supported", true},
        {"action", "reset"},
        {"reason", ""},
        {"profile_reset_count", 2.9},
        {"profile_reload_count", "x"},
        {"on_demand_restored", true}},
       Value::completed,
       "action=reset \u00b7 profile_reset_count=2 \u00b7 profile_reload_count=0 \u00b7 "
       "third_party_profiles_untouched=true \u00b7 on_demand_restored=true \u00b7 reason="},
      {"text key of another type", {{"supported", true}, {"reason", 5}}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json report = iosReport();
    report["apple_network_extension_repair"] = c.record;
    auto triage = parseAppleDiagnosticsTriage(report.dump());
    // One unreadable repair record discards the three base rows too, not just its own.
    if (!c.value) {
      EXPECT_EQ(triage, std::nullopt);
      continue;
    }
    ASSERT_TRUE(triage);
    // Must stop the test here: with fewer rows, the rows[3] below would read past the end of the
    // vector.
    ASSERT_EQ(triage->rows.size(), 4u);
    EXPECT_EQ(triage->rows[3].kind, Kind::appleNativeRepair);
    EXPECT_EQ(triage->rows[3].value, *c.value);
    EXPECT_EQ(triage->rows[3].detail, c.detail);
  }
}

TEST(AppleDiagnosticsTriage, RepairResultJsonRoundTrips) {
  tunnel_api::AppleNetworkExtensionRepairResult linux;
  linux.platform = "linux";
  linux.action = "unsupported_platform";
  // Sets the three optional texts that the first result leaves unset, so the round trip has to
  // preserve both their presence and their absence.
  tunnel_api::AppleNetworkExtensionRepairResult full = linux;
  full.platform = "macOS";
  full.supported = true;
  full.profileResetCount = 3;
  full.profileReloadCount = 1;
  full.thirdPartyProfilesUntouched = true;
  full.onDemandRestored = true;
  full.reason = "r";
  full.errorCode = "E";
  full.errorMessage = "m";
  for (const auto& r : {linux, full}) {
    EXPECT_EQ(appleRepairResultFromJson(toJson(r)), r);
  }
  // The exact dump fixes the key order and shows that an unset reason, error code or error message
  // is left out rather than written as null.
  EXPECT_EQ(toJson(linux).dump(),
            R"({"platform":"linux","supported":false,"action":"unsupported_platform",)"
            R"("profile_reset_count":0,"profile_reload_count":0,)"
            R"("third_party_profiles_untouched":false,"on_demand_restored":false})");
  // Blank texts read as unknown; a text key of another type fails the reading.
  auto blank = appleRepairResultFromJson(Json{{"platform", "  "}, {"supported", "true"}});
  EXPECT_EQ(blank.platform, "unknown");
  EXPECT_EQ(blank.action, "unknown");
  // The string "true" is not taken for a boolean, so it reads as false.
  EXPECT_FALSE(blank.supported);
  // A missing key reads as true here, while a freshly constructed result holds false, as the dump
  // above shows. The reader's default is thus not the struct's.
  EXPECT_TRUE(blank.thirdPartyProfilesUntouched);
  EXPECT_THROW(appleRepairResultFromJson(Json{{"action", 1}}), std::invalid_argument);
  // An array must throw rather than read as a record made of defaults.
  EXPECT_THROW(appleRepairResultFromJson(Json::array()), std::invalid_argument);
}

// Samples each table instead of listing it whole. The flag picks Russian when true and English
// when false; textForm has no such flag, as its output is the same in both languages.
TEST(AppleDiagnosticsTriage, TextsOfTheEnumerations) {
  EXPECT_EQ(textForm(Kind::macosPermissionRecoveryChecklist),
            "AppleDiagnosticsTriageRowKind.macosPermissionRecoveryChecklist");
  EXPECT_EQ(textForm(Value::openPrivacy), "AppleDiagnosticsTriageValue.openPrivacy");
  EXPECT_EQ(appleTriageLabel(Kind::extensionRunning, false), "VPN extension");
  EXPECT_EQ(appleTriageLabel(Kind::extensionRunning, true), "VPN-расширение");
  EXPECT_EQ(appleTriageValueText(Value::openPrivacy, true), "Открыть настройки безопасности");
  EXPECT_EQ(appleTriageValueText(Value::available, false), "Available");
  EXPECT_EQ(appleTriageValueText(Value::notRunning, false), "Not running");
}

}  // namespace
}  // namespace clientcore::diagnostics
