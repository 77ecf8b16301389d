// The other platforms' settings bridges on the desktop, and the macOS permission summary read
// from host diagnostics.

#include "client/src/features/vpn/application/platform_settings_bridges.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "base/json/json.h"

namespace clientcore::vpn {
namespace {

using base::json::Json;

TEST(PlatformSettingsBridgesTest, EveryBridgeAnswersFalse) {
  base::async::FakeEventLoop loop;
  MacosSystemSettingsBridge macos;
  WindowsServiceSettingsBridge windows;
  AndroidVpnSettingsBridge android;
  // The braces make a std::initializer_list, whose elements are const, so the loop below takes
  // each future by copy.
  auto answers = {macos.openNetworkExtensions(),
                  macos.openPane(MacosSystemSettingsPane::privacySecurityExtensions),
                  windows.repairService(), android.openVpnSettings()};
  loop.runUntilIdle();
  for (auto answer : answers) {
    // Asserted first, because value() is read on the next line.
    ASSERT_TRUE(answer.isDone());
    EXPECT_FALSE(answer.value());
  }
  EXPECT_EQ(paneId(MacosSystemSettingsPane::networkExtensions), "network_extensions");
  EXPECT_EQ(paneSettingsLink(MacosSystemSettingsPane::privacySecurityExtensions),
            "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension");
}

// The Linux object carries a granted permission, which shows that the platform alone rules the
// summary out. The short texts cover a platform in the wrong case, one that is absent, one that is
// null, and documents that are not objects at all.
TEST(PlatformSettingsBridgesTest, NoSummaryOutsideMacos) {
  // The shape the Linux daemon exports.
  auto daemon = base::json::parse(
      R"({"daemon":"vantorell-tunneld","exportedAt":"2026-12-18T05:00:00Z","interface":"vtl0",)"
      R"("nft_table":"vantorell_killswitch","platform":"linux","snapshot":{"phase":"idle"},)"
      R"("permission_granted":true})");
  ASSERT_TRUE(daemon.ok());
  EXPECT_EQ(MacosPermissionRecoverySummary::fromDiagnostics(daemon.value()), std::nullopt);
  for (const char* text :
       {R"({"platform":"macos"})", R"({})", R"([1])", R"("macOS")", R"({"platform":null})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MacosPermissionRecoverySummary::fromDiagnostics(base::json::parse(text).value()),
              std::nullopt);
  }
}

// The third case holds both a grant and a running recovery and expects granted, which fixes their
// precedence. The last one gives the permission as text, which is not a boolean and so leaves the
// state unknown.
TEST(PlatformSettingsBridgesTest, MacosSummaryStateAndIdentity) {
  struct Case {
    const char* json;
    MacosPermissionRecoveryState state;
  };
  const Case cases[] = {
      {R"({"platform":"macOS","macos_permission_recovery":{"state":"recovering"}})",
       MacosPermissionRecoveryState::recovering},
      {R"({"platform":"macOS","permission_granted":false})", MacosPermissionRecoveryState::denied},
      {R"({"platform":"macOS","permission_granted":true,)"
       R"("macos_permission_recovery":{"state":"recovering"}})",
       MacosPermissionRecoveryState::granted},
      {R"({"platform":"macOS","permission_granted":"true"})",
       MacosPermissionRecoveryState::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto summary =
        MacosPermissionRecoverySummary::fromDiagnostics(base::json::parse(c.json).value());
    // Stops the test here on an empty summary, since the lines below dereference it.
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->state, c.state);
    EXPECT_EQ(summary->paneToOpen, MacosSystemSettingsPane::privacySecurityExtensions);
  }

  // One object exercises the fallbacks together: a blank "app_path", a bundle identifier with
  // spaces around it, a signature nested in an object, and a flag of the wrong type.
  auto summary = MacosPermissionRecoverySummary::fromDiagnostics(
      base::json::parse(
          R"({"platform":"macOS","macos_permission_recovery":{"app_path":"  ","bundle_id":)"
          R"(" com.example.app ","opened_system_settings":true,"visible_tab_observed":"yes"},)"
          R"("app_bundle":{"bundle_path":"/Applications/Vantorell.app","signature":)"
          R"({"value":" Developer ID "}}})")
          .value());
  ASSERT_TRUE(summary);
  // The blank path in the recovery section gave way to the bundle's.
  EXPECT_EQ(summary->identity.path, "/Applications/Vantorell.app");
  EXPECT_EQ(summary->identity.bundleId, "com.example.app");
  // Found by the last step of the signature lookup, under "value", and trimmed.
  EXPECT_EQ(summary->identity.signature, "Developer ID");
  EXPECT_TRUE(summary->openedSystemSettings);
  // The host sent "yes", a text, which does not count as true.
  EXPECT_FALSE(summary->visibleTabObserved);
  // With no "permission_granted" member the field is empty rather than false.
  EXPECT_EQ(summary->permissionGranted, std::nullopt);
}

}  // namespace
}  // namespace clientcore::vpn
