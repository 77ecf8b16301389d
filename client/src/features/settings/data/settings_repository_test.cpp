/*
 * Checks the settings repository against an in-memory vault that logs its operations and can be
 * told to fail. Most tests seed texts or call a setter, drive the future to its end on a fake
 * event loop, and then compare the snapshot or the exact operation log, so the order and number of
 * vault calls are part of what is tested. Table-driven cases cover the stored texts and the
 * setters. The last two tests look at the snapshot's copying, equality and hash, and at the
 * provider that builds the repository.
 */
#include "client/src/features/settings/data/settings_repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "base/json/tokens.h"
#include "base/state/provider_container.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::settings {
namespace {

using runtime::AppSplitTunnelConfig;
using runtime::AppSplitTunnelMode;
using runtime::LocalSiteRules;
using runtime::LocalSiteRulesMode;
using runtime::RoutingMode;
using secure_storage::fakes::InMemorySecureVault;
using Op = InMemorySecureVault::Op;

// Passed in explicitly so that the reconciling tests do not depend on the client's real version.
constexpr char kRunning[] = "2.0.0";

// The complete log of a load from an empty vault, in order. Tests compare it as a whole, so a new
// setting in the load must be added here at the same position. The legacy kill-switch key has to
// stay at index 2, because one test erases it by position.
const std::vector<std::string> kLoadReads = {
    "read vt_desktop_updater_ux_state",
    "read vt_kill_switch_mode",
    "read vt_kill_switch_enabled",
    "read vt_allow_lan_access",
    "read vt_routing_mode",
    "read vt_app_split_tunnel",
    "read vt_local_site_rules",
    "read vt_launch_on_startup",
    "read vt_start_minimized",
    "read vt_desktop_close_action",
    "read vt_reduced_motion",
    "read vt_diagnostics_consent",
    "read vt_auto_connect",
    "read vt_network_trust_policy_v1",
    "read vt_push_notifications",
    "read vt_reminder",
    "read vt_desktop_updater_preferences",
    "read vt_client_update_ignored_version",
};

// Each test gets its own loop, vault and repository, so seeds and planned failures do not carry
// over between tests.
class SettingsRepositoryTest : public ::testing::Test {
 protected:
  // Drives the loop until nothing is left to do, then unwraps the future. A stored error is
  // rethrown, which is what lets EXPECT_THROW see failures from asynchronous calls.
  template <typename T>
  T run(base::async::Future<T> future) {
    loop.runUntilIdle();
    EXPECT_TRUE(future.isDone());
    if (future.hasError()) std::rethrow_exception(future.error());
    // A void future has no value to return, so this branch is compiled only for the other types.
    if constexpr (!std::is_void_v<T>) return future.value();
  }

  // Uses a fresh vault instead of the fixture's, so the seeds of one table case cannot affect the
  // next. The temporary repository lives until the end of the full expression, which includes the
  // run.
  SettingsSnapshot loadWith(const std::vector<std::pair<std::string, std::string>>& seeds) {
    auto fresh = std::make_shared<InMemorySecureVault>();
    for (const auto& [key, value] : seeds) fresh->seed(key, value);
    return run(SettingsRepository(fresh, kRunning).load());
  }

  // Declared first, so it exists before the vault and the repository and is destroyed after them.
  base::async::FakeEventLoop loop;
  std::shared_ptr<InMemorySecureVault> vault = std::make_shared<InMemorySecureVault>();
  SettingsRepository repo{vault, kRunning};
};

// Uses the same writer as setLocalSiteRules, so the expected texts match what the setter stores
// character for character.
std::string siteRulesText(const LocalSiteRules& rules) {
  return base::json::writeLiteral(rules.toJson());
}

// Comparing with a default-constructed snapshot ties the readers' fallbacks to the initial values
// in SettingsSnapshot: changing a default on one side only fails here. The single checks after it
// pin down the defaults that are not plain false.
TEST_F(SettingsRepositoryTest, EmptyVaultGivesDefaultsInEighteenReads) {
  SettingsSnapshot s = run(repo.load());
  EXPECT_EQ(s, SettingsSnapshot{});
  EXPECT_EQ(s.killSwitch, KillSwitchMode::soft);
  EXPECT_EQ(s.routingMode, RoutingMode::smartTunnel);
  EXPECT_TRUE(s.autoConnect);
  EXPECT_TRUE(s.pushNotifications);
  EXPECT_TRUE(s.reminder);
  EXPECT_EQ(s.desktopCloseAction, DesktopCloseAction::hideToTray);
  EXPECT_EQ(vault->operations(), kLoadReads);

  // With a stored mode the legacy key is not consulted.
  vault->seed("vt_kill_switch_mode", "strict");
  // Drops the reads of the first load, so that the comparison below sees the second load alone.
  vault->clearOperations();
  EXPECT_EQ(run(repo.load()).killSwitch, KillSwitchMode::strict);
  std::vector<std::string> withoutLegacy = kLoadReads;
  // Index 2 is vt_kill_switch_enabled, which leaves seventeen of the eighteen reads.
  withoutLegacy.erase(withoutLegacy.begin() + 2);
  EXPECT_EQ(vault->operations(), withoutLegacy);
}

// Each case seeds a few texts, loads, and compares the whole snapshot with the defaults plus the
// case's edit. That also catches a text that changes a setting other than its own. An empty edit
// means the text must be ignored in favour of the default.
TEST_F(SettingsRepositoryTest, StoredTextsPerKey) {
  const LocalSiteRules rules =
      LocalSiteRules::fromText("example.com\n!bank.example", LocalSiteRulesMode::exceptions);
  AppSplitTunnelConfig appRules;
  appRules.mode = AppSplitTunnelMode::excludeOnly;
  appRules.packages = {"com.example.app"};
  const std::string appRulesText = base::json::writeLiteral(appRules.toJson());
  // Left without its closing brace on purpose, so that a case can either close it or add a further
  // member first.
  const std::string wrapped = R"({"schema_version":1,"local_site_rules":)" + siteRulesText(rules);
  const std::string policyText = R"({"version":1,"auto_connect_on":["wifi"],"trusted":[)"
                                 R"({"platform":"android","kind":"wifiSsid","id":"SG9tZQ=="}]})";

  using Edit = std::function<void(SettingsSnapshot&)>;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> seeds;
    // Applied to a default snapshot, so a case states only what should differ.
    Edit want;
  };
  // The near misses matter most. For auto-connect, "yes" is not "true" and so reads as false
  // although a missing key gives true; for the kill switch, "Strict" matches no mode and gives
  // soft; for LAN access, "true " with its blank stays false. Routing and the close action are
  // trimmed, so their padded texts do count.
  const std::vector<Case> cases = {
      {"kill switch off",
       {{"vt_kill_switch_mode", "off"}},
       [](auto& s) { s.killSwitch = KillSwitchMode::off; }},
      {"kill switch strict",
       {{"vt_kill_switch_mode", "strict"}},
       [](auto& s) { s.killSwitch = KillSwitchMode::strict; }},
      {"kill switch capital", {{"vt_kill_switch_mode", "Strict"}}, [](auto&) {}},
      {"kill switch leading blank", {{"vt_kill_switch_mode", " strict"}}, [](auto&) {}},
      {"legacy false",
       {{"vt_kill_switch_enabled", "false"}},
       [](auto& s) { s.killSwitch = KillSwitchMode::off; }},
      {"legacy true", {{"vt_kill_switch_enabled", "true"}}, [](auto&) {}},
      {"mode wins over legacy",
       {{"vt_kill_switch_mode", "soft"}, {"vt_kill_switch_enabled", "false"}},
       [](auto&) {}},
      {"lan true", {{"vt_allow_lan_access", "true"}}, [](auto& s) { s.allowLanAccess = true; }},
      {"lan True", {{"vt_allow_lan_access", "True"}}, [](auto&) {}},
      {"lan padded", {{"vt_allow_lan_access", "true "}}, [](auto&) {}},
      {"auto-connect near miss",
       {{"vt_auto_connect", "yes"}},
       [](auto& s) { s.autoConnect = false; }},
      {"reminder false", {{"vt_reminder", "false"}}, [](auto& s) { s.reminder = false; }},
      {"push empty", {{"vt_push_notifications", ""}}, [](auto& s) { s.pushNotifications = false; }},
      {"reduced motion", {{"vt_reduced_motion", "true"}}, [](auto& s) { s.reducedMotion = true; }},
      {"consent",
       {{"vt_diagnostics_consent", "true"}},
       [](auto& s) { s.diagnosticsConsent = true; }},
      {"start minimized and launch",
       {{"vt_start_minimized", "true"}, {"vt_launch_on_startup", "true"}},
       [](auto& s) {
         // Both flags default to false and are set in one case, which shows that the two keys are
         // read independently.
         s.startMinimized = true;
         s.launchOnStartup = true;
       }},
      {"full tunnel with blanks",
       {{"vt_routing_mode", " full_tunnel\n"}},
       [](auto& s) { s.routingMode = RoutingMode::fullTunnel; }},
      {"full tunnel in capitals", {{"vt_routing_mode", "FULL_TUNNEL"}}, [](auto&) {}},
      {"close action trimmed",
       {{"vt_desktop_close_action", " quit_app "}},
       [](auto& s) { s.desktopCloseAction = DesktopCloseAction::quitApp; }},
      {"close action keep",
       {{"vt_desktop_close_action", "keep_visible"}},
       [](auto& s) { s.desktopCloseAction = DesktopCloseAction::keepWindowVisible; }},
      {"close action member name", {{"vt_desktop_close_action", "quitApp"}}, [](auto&) {}},
      {"app rules",
       {{"vt_app_split_tunnel", appRulesText}},
       [appRules](auto& s) { s.appSplitTunnel = appRules; }},
      {"app rules blank", {{"vt_app_split_tunnel", "  "}}, [](auto&) {}},
      {"app rules malformed", {{"vt_app_split_tunnel", "{\"mode\":"}}, [](auto&) {}},
      {"app rules not an object", {{"vt_app_split_tunnel", "[1]"}}, [](auto&) {}},
      {"app rules rejected", {{"vt_app_split_tunnel", R"({"mode":"sideways"})"}}, [](auto&) {}},
      {"site rules",
       {{"vt_local_site_rules", wrapped + "}"}},
       [rules](auto& s) { s.localSiteRules = rules; }},
      {"site rules schema 1.0",
       {{"vt_local_site_rules",
         R"({"schema_version":1.0,"local_site_rules":)" + siteRulesText(rules) + "}"}},
       [rules](auto& s) { s.localSiteRules = rules; }},
      {"site rules extra member", {{"vt_local_site_rules", wrapped + R"(,"x":1})"}}, [](auto&) {}},
      {"site rules schema 2",
       {{"vt_local_site_rules",
         R"({"schema_version":2,"local_site_rules":)" + siteRulesText(rules) + "}"}},
       [](auto&) {}},
      {"site rules missing",
       {{"vt_local_site_rules", R"({"schema_version":1,"rules":{}})"}},
       [](auto&) {}},
      {"site rules bare", {{"vt_local_site_rules", siteRulesText(rules)}}, [](auto&) {}},
      {"site rules rejected",
       {{"vt_local_site_rules", R"({"schema_version":1,"local_site_rules":{"mode":"nope"}})"}},
       [](auto&) {}},
      {"trust policy",
       {{"vt_network_trust_policy_v1", policyText}},
       [policyText](auto& s) {
         // The expected policy comes from the same fromJson that the load uses, so this case
         // checks the way from the key to the snapshot, not the parsing itself.
         s.networkTrustPolicy =
             network::NetworkTrustPolicy::fromJson(base::json::Json::parse(policyText));
       }},
      {"trust policy garbage", {{"vt_network_trust_policy_v1", "wifi"}}, [](auto&) {}},
      {"updater legacy skipped version",
       {{"vt_client_update_ignored_version", " 1.9.0 "}},
       [](auto& s) { s.desktopUpdaterPreferences.skippedVersion = "1.9.0"; }},
      {"updater preferences",
       {{"vt_desktop_updater_preferences", R"({"auto_install":false})"}},
       [](auto& s) { s.desktopUpdaterPreferences.autoInstall = false; }},
      {"megabytes of garbage everywhere",
       {{"vt_app_split_tunnel", std::string(3 << 20, '[')},
        {"vt_local_site_rules", std::string(3 << 20, '{')},
        {"vt_network_trust_policy_v1", "{\"version\":1e999999}"},
        {"vt_desktop_updater_ux_state", std::string(1 << 20, 'x')}},
       [](auto&) {}},
  };
  // Guards the table: if these rules were empty they would equal the default, and the accepted
  // site-rules cases would pass even if the load had thrown the text away.
  ASSERT_FALSE(rules.rules().empty());
  for (const auto& c : cases) {
    // Names the failing case in the output, since the cases share one assertion.
    SCOPED_TRACE(c.name);
    SettingsSnapshot want;
    c.want(want);
    EXPECT_EQ(loadWith(c.seeds), want);
  }
}

// Covers a relaunch after an update: the first load settles the state and stores it, and the
// second finds nothing left to change.
TEST_F(SettingsRepositoryTest, ReconciledUpdaterStateIsWrittenBackOnce) {
  // The last run was 1.0.0 and the version waiting for a restart is 2.0.0, the same as the running
  // one, so reconciling has to conclude that the update was installed.
  DesktopUpdaterUxState ready;
  ready.phase = DesktopUpdaterPhase::restartReady;
  ready.lastRunVersion = "1.0.0";
  ready.restartReadyVersion = kRunning;
  run(repo.setDesktopUpdaterState(ready));
  // Keeps the setter's own write out of the log, so index 0 below is the first read of the load.
  vault->clearOperations();

  SettingsSnapshot s = run(repo.load());
  EXPECT_EQ(s.desktopUpdaterState.phase, DesktopUpdaterPhase::installed);
  EXPECT_EQ(s.desktopUpdaterState.installedVersion, kRunning);
  // Fatal on failure, because the next checks index the first two operations.
  ASSERT_GE(vault->operations().size(), 2u);
  EXPECT_EQ(vault->operations()[0], "read vt_desktop_updater_ux_state");
  // The expected text is built from the returned state, which proves that what the load reports is
  // also what it stored.
  EXPECT_EQ(vault->operations()[1], "write vt_desktop_updater_ux_state=" +
                                        base::json::writeCompact(s.desktopUpdaterState.toJson()));
  // The eighteen usual reads and one write make nineteen operations.
  EXPECT_EQ(vault->operations().size(), kLoadReads.size() + 1);

  vault->clearOperations();
  // The stored state goes through reconciling again and must come out unchanged, with reads only.
  EXPECT_EQ(run(repo.load()), s);
  EXPECT_EQ(vault->operations(), kLoadReads) << "settled state is not written again";
}

// A damaged text gives a default, but a vault that cannot answer must not pass for default
// settings, so the error has to come out of the load.
TEST_F(SettingsRepositoryTest, VaultFailureFailsTheWholeLoad) {
  // The first read, one in the middle and the last one, so that a failure is noticed at whatever
  // stage it happens.
  for (const std::string key :
       {"vt_desktop_updater_ux_state", "vt_routing_mode", "vt_client_update_ignored_version"}) {
    SCOPED_TRACE(key);
    auto failing = std::make_shared<InMemorySecureVault>();
    failing->failOn(Op::kRead, key);
    EXPECT_THROW(run(SettingsRepository(failing, kRunning).load()),
                 secure_storage::SecureStorageException);
  }
  // A download left over from 1.0.0 does not fit the running 2.0.0, so reconciling changes the
  // state and the load reaches its write-back, which is then made to fail.
  DesktopUpdaterUxState stale;
  stale.phase = DesktopUpdaterPhase::downloading;
  stale.lastRunVersion = "1.0.0";
  vault->seed("vt_desktop_updater_ux_state", base::json::writeCompact(stale.toJson()));
  vault->failOn(Op::kWrite, "vt_desktop_updater_ux_state");
  EXPECT_THROW(run(repo.load()), secure_storage::SecureStorageException);
  // The log holds one read and the failed write. Seeding is not logged, and a failed operation is.
  EXPECT_EQ(vault->operations().size(), 2u) << "nothing read after the failed write-back";
}

// Compares the complete log of each setter, so an extra read, a second write or a wrong key fails
// as surely as a wrong text.
TEST_F(SettingsRepositoryTest, SettersWriteTheirKeyAndText) {
  using Setter = std::function<base::async::Future<void>(SettingsRepository&)>;
  // The second member is left unset, and the expected text below has no member for it.
  NetworkAutoConnectSuppression suppression{"android:wifi:1", std::nullopt};
  struct Case {
    const char* name;
    Setter set;
    std::vector<std::string> want;
  };
  // Most setters perform one operation. Switching auto-connect off is the exception with two, in
  // the order flag then disarm. Clearing the suppression is logged as a delete, not as a write,
  // and the enabled form of the kill switch maps true to soft and false to off.
  const std::vector<Case> cases = {
      {"kill switch strict",
       [](auto& r) { return r.setKillSwitch(KillSwitchMode::strict); },
       {"write vt_kill_switch_mode=strict"}},
      {"kill switch enabled",
       [](auto& r) { return r.setKillSwitchEnabled(true); },
       {"write vt_kill_switch_mode=soft"}},
      {"kill switch disabled",
       [](auto& r) { return r.setKillSwitchEnabled(false); },
       {"write vt_kill_switch_mode=off"}},
      {"lan",
       [](auto& r) { return r.setAllowLanAccess(true); },
       {"write vt_allow_lan_access=true"}},
      {"routing",
       [](auto& r) { return r.setRoutingMode(RoutingMode::fullTunnel); },
       {"write vt_routing_mode=full_tunnel"}},
      {"empty site rules",
       [](auto& r) { return r.setLocalSiteRules(LocalSiteRules()); },
       {"write vt_local_site_rules={\"schema_version\":1,\"local_site_rules\":" +
        siteRulesText(LocalSiteRules()) + "}"}},
      {"launch",
       [](auto& r) { return r.setLaunchOnStartup(false); },
       {"write vt_launch_on_startup=false"}},
      {"minimized",
       [](auto& r) { return r.setStartMinimized(true); },
       {"write vt_start_minimized=true"}},
      {"close action",
       [](auto& r) { return r.setDesktopCloseAction(DesktopCloseAction::keepWindowVisible); },
       {"write vt_desktop_close_action=keep_visible"}},
      {"auto-connect on",
       [](auto& r) { return r.setAutoConnect(true); },
       {"write vt_auto_connect=true"}},
      {"auto-connect off",
       [](auto& r) { return r.setAutoConnect(false); },
       {"write vt_auto_connect=false", "write vt_auto_connect_armed=false"}},
      {"push",
       [](auto& r) { return r.setPushNotifications(false); },
       {"write vt_push_notifications=false"}},
      {"reminder", [](auto& r) { return r.setReminder(true); }, {"write vt_reminder=true"}},
      {"consent",
       [](auto& r) { return r.setDiagnosticsConsent(); },
       {"write vt_diagnostics_consent=false"}},
      {"cleanup pending",
       [](auto& r) { return r.setDiagnosticsCleanupPending(true); },
       {"write vt_diagnostics_cleanup_pending=true"}},
      {"armed",
       [](auto& r) { return r.markAutoConnectArmed(); },
       {"write vt_auto_connect_armed=true"}},
      {"disarmed",
       [](auto& r) { return r.clearAutoConnectArmed(); },
       {"write vt_auto_connect_armed=false"}},
      {"suppression",
       [suppression](auto& r) { return r.setNetworkAutoConnectSuppression(suppression); },
       {"write vt_network_auto_connect_suppression_v1="
        "{\"version\":1,\"attachment_key\":\"android:wifi:1\"}"}},
      {"suppression cleared",
       [](auto& r) { return r.clearNetworkAutoConnectSuppression(); },
       {"delete vt_network_auto_connect_suppression_v1"}},
      {"updater state",
       [](auto& r) { return r.setDesktopUpdaterState(DesktopUpdaterUxState{}); },
       {"write vt_desktop_updater_ux_state={\"phase\":\"idle\",\"retry_attempt\":0}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the fixture's vault, so the log has to be emptied before each one. Values
    // left by earlier cases do no harm, because only operations are compared.
    vault->clearOperations();
    run(c.set(repo));
    EXPECT_EQ(vault->operations(), c.want);
  }
}

// Pins down the state between the two writes when the second one fails: the preference is already
// off while the armed flag still says true.
TEST_F(SettingsRepositoryTest, AutoConnectOffStoresTheFlagBeforeTheFailingDisarm) {
  vault->seed("vt_auto_connect_armed", "true");
  vault->failOn(Op::kWrite, "vt_auto_connect_armed", nullptr, 1);
  EXPECT_THROW(run(repo.setAutoConnect(false)), secure_storage::SecureStorageException);
  EXPECT_EQ(vault->value("vt_auto_connect"), "false");
  EXPECT_EQ(vault->value("vt_auto_connect_armed"), "true");
  // Read back through the repository as well, to show that its readers report the same split state
  // instead of deriving one flag from the other.
  EXPECT_FALSE(run(repo.readAutoConnectEnabled()));
  EXPECT_TRUE(run(repo.isAutoConnectArmed()));

  // Switching on writes the preference only, so the armed flag that survived the failed disarm is
  // still there.
  run(repo.setAutoConnect(true));
  EXPECT_EQ(vault->value("vt_auto_connect_armed"), "true") << "switching on leaves it armed";
}

// Covers both sides of the rule source: kept when there are no per-app rules, dropped when there
// are. The platform support level is dropped in both.
TEST_F(SettingsRepositoryTest, AppRulesAreNormalisedBeforeStoring) {
  // The mode stays at its default here, and the result must equal userNoRules, so the rule source
  // survives while the support level does not.
  AppSplitTunnelConfig none;
  none.ruleSource = "user";
  none.platformSupportLevel = "unsupported_linux";
  run(repo.setAppSplitTunnel(none));
  EXPECT_EQ(vault->value("vt_app_split_tunnel"),
            base::json::writeLiteral(AppSplitTunnelConfig::userNoRules().toJson()));
  // The round trip must keep the user's explicit choice of no rules distinct from the untouched
  // default.
  EXPECT_EQ(run(repo.load()).appSplitTunnel, AppSplitTunnelConfig::userNoRules());

  // With the mode excludeOnly the rule source is no longer needed to tell the choice from the
  // default, so it has to disappear from the stored text.
  AppSplitTunnelConfig active;
  active.mode = AppSplitTunnelMode::excludeOnly;
  active.packages = {"com.example.app"};
  active.ruleSource = "user";
  active.platformSupportLevel = "supported";
  run(repo.setAppSplitTunnel(active));
  std::string stored = *vault->value("vt_app_split_tunnel");
  EXPECT_NE(stored.find("com.example.app"), std::string::npos) << stored;
  // Searches for the member names in the raw text, because a member stored as null would look the
  // same as a missing one after loading.
  EXPECT_EQ(stored.find("rule_source"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("platform_support_level"), std::string::npos) << stored;
  // Loading the stored text must leave both dropped fields unset rather than fill them in again.
  AppSplitTunnelConfig loaded = run(repo.load()).appSplitTunnel;
  EXPECT_EQ(loaded.mode, AppSplitTunnelMode::excludeOnly);
  EXPECT_EQ(loaded.ruleSource, std::nullopt);
  EXPECT_EQ(loaded.platformSupportLevel, std::nullopt);
}

// Exercises the readers that fetch one value without a full load, first on an empty vault and then
// on stored, unreadable and failing content.
TEST_F(SettingsRepositoryTest, ReadersOfFlagsPolicyAndSuppression) {
  EXPECT_TRUE(run(repo.readAutoConnectEnabled()));
  EXPECT_FALSE(run(repo.readDiagnosticsConsent()));
  EXPECT_FALSE(run(repo.isDiagnosticsCleanupPending()));
  // A key that no setting uses shows the helper alone: the default answers while the key is
  // absent, and a stored false then wins over the same default of true.
  EXPECT_TRUE(run(repo._readBool("vt_x", true)));
  run(repo._writeBool("vt_x", false));
  EXPECT_FALSE(run(repo._readBool("vt_x", true)));

  EXPECT_EQ(run(repo.loadNetworkTrustPolicy()), network::NetworkTrustPolicy::empty());
  // The text has no trusted list, which shows that a policy with only its network types is still
  // accepted.
  vault->seed("vt_network_trust_policy_v1", R"({"version":1,"auto_connect_on":["mobile"]})");
  EXPECT_EQ(run(repo.loadNetworkTrustPolicy()).autoConnectOn,
            std::set<network::PhysicalNetworkType>{network::PhysicalNetworkType::mobile});

  EXPECT_EQ(run(repo.loadNetworkAutoConnectSuppression()), std::nullopt);
  // These texts are present but do not hold a JSON object. Each must give the empty record and not
  // nullopt, because the two mean opposite things to the caller.
  for (const char* unreadable : {"not json", "[1,2]", "\"text\"", ""}) {
    SCOPED_TRACE(unreadable);
    vault->seed("vt_network_auto_connect_suppression_v1", unreadable);
    EXPECT_EQ(run(repo.loadNetworkAutoConnectSuppression()), NetworkAutoConnectSuppression{});
  }
  // A record with only its first member set must survive the round trip, with the unset member
  // still unset.
  NetworkAutoConnectSuppression record{"k", std::nullopt};
  run(repo.setNetworkAutoConnectSuppression(record));
  EXPECT_EQ(run(repo.loadNetworkAutoConnectSuppression()), record);
  run(repo.clearNetworkAutoConnectSuppression());
  // After clearing, the answer is none again, not the empty record.
  EXPECT_EQ(run(repo.loadNetworkAutoConnectSuppression()), std::nullopt);

  // An unreadable vault is an error here too; it must not be softened into the empty record the
  // way unreadable text is.
  vault->failOn(Op::kRead, "vt_network_auto_connect_suppression_v1");
  EXPECT_THROW(run(repo.loadNetworkAutoConnectSuppression()),
               secure_storage::SecureStorageException);
}

// Checks the snapshot type on its own, without a vault: which argument wins in copyWith, what is
// carried over, and that equality and hash take account of the fields.
TEST(SettingsSnapshotTest, CopyWithAndEquality) {
  SettingsSnapshot base;
  // When both arguments are given, the boolean decides: strict together with true gives soft, and
  // soft together with false gives off. The mode counts only when the boolean is absent.
  EXPECT_EQ(
      base.copyWith({.killSwitch = KillSwitchMode::strict, .killSwitchEnabled = true}).killSwitch,
      KillSwitchMode::soft);
  EXPECT_EQ(
      base.copyWith({.killSwitch = KillSwitchMode::soft, .killSwitchEnabled = false}).killSwitch,
      KillSwitchMode::off);
  EXPECT_EQ(base.copyWith({.killSwitch = KillSwitchMode::strict}).killSwitch,
            KillSwitchMode::strict);

  // Non-default values are set first, since a field that copyWith forgot would otherwise go
  // unnoticed by falling back to the same default.
  SettingsSnapshot carried = base;
  carried.reducedMotion = true;
  carried.networkTrustPolicy.autoConnectOn = {network::PhysicalNetworkType::wifi};
  SettingsSnapshot copy = carried.copyWith({.reminder = false});
  EXPECT_TRUE(copy.reducedMotion);
  EXPECT_EQ(copy.networkTrustPolicy, carried.networkTrustPolicy);
  EXPECT_FALSE(copy.reminder);
  // With no argument set, the copy must equal its source in every compared field.
  EXPECT_EQ(carried.copyWith({}), carried);

  using Edit = std::function<void(SettingsSnapshot&)>;
  // One edit for each setting that a load fills in, each moving it away from its default. A new
  // field needs an entry here, or its absence from equality or hash would stay hidden.
  const std::vector<std::pair<const char*, Edit>> edits = {
      {"kill switch", [](auto& s) { s.killSwitch = KillSwitchMode::strict; }},
      {"lan", [](auto& s) { s.allowLanAccess = true; }},
      {"routing", [](auto& s) { s.routingMode = RoutingMode::fullTunnel; }},
      {"app rules", [](auto& s) { s.appSplitTunnel = AppSplitTunnelConfig::userNoRules(); }},
      {"site rules",
       [](auto& s) {
         s.localSiteRules = LocalSiteRules::fromText("a.example", LocalSiteRulesMode::exceptions);
       }},
      {"launch", [](auto& s) { s.launchOnStartup = true; }},
      {"minimized", [](auto& s) { s.startMinimized = true; }},
      {"close", [](auto& s) { s.desktopCloseAction = DesktopCloseAction::quitApp; }},
      {"reduced motion", [](auto& s) { s.reducedMotion = true; }},
      {"consent", [](auto& s) { s.diagnosticsConsent = true; }},
      {"auto-connect", [](auto& s) { s.autoConnect = false; }},
      {"policy",
       [](auto& s) {
         s.networkTrustPolicy.autoConnectOn = {network::PhysicalNetworkType::ethernet};
       }},
      {"push", [](auto& s) { s.pushNotifications = false; }},
      {"reminder", [](auto& s) { s.reminder = false; }},
      {"preferences", [](auto& s) { s.desktopUpdaterPreferences.autoCheck = false; }},
      {"state", [](auto& s) { s.desktopUpdaterState.retryAttempt = 1; }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    // Starts again from the defaults each time, so a difference can come only from the single
    // edited field.
    SettingsSnapshot changed = base;
    edit(changed);
    EXPECT_NE(changed, base);
    // Different values may in principle share a hash, but a field left out of the hash would make
    // these two equal, and that is what this catches.
    EXPECT_NE(changed.hash(), base.hash());
  }
  // Equal snapshots built separately must hash alike, so the hash may not depend on an object's
  // identity.
  EXPECT_EQ(SettingsSnapshot{}.hash(), base.hash());
}

// Shows that the repository is built over the vault in the container, is reused between reads, and
// is replaced when the vault provider is refreshed.
TEST(SettingsRepositoryProviderTest, FollowsTheVault) {
  base::async::FakeEventLoop loop;
  auto first = std::make_shared<InMemorySecureVault>();
  base::state::ProviderContainer container(
      {bootstrap::secureVaultProvider.overrideWithValue(first)});
  auto repository = container.read(settingsRepositoryProvider);
  ASSERT_NE(repository, nullptr);
  // The future is held in a variable so that it stays alive while the loop completes the write.
  auto write = repository->setReminder(false);
  loop.runUntilIdle();
  EXPECT_EQ(first->value("vt_reminder"), "false");
  // The provider caches its value, so a second read gives the same object.
  EXPECT_EQ(container.read(settingsRepositoryProvider), repository);
  // Invalidating the vault alone is enough, because the repository's provider watches it. The old
  // repository is still held above, so its address cannot be reused and the comparison of pointers
  // is reliable.
  container.invalidate(bootstrap::secureVaultProvider);
  EXPECT_NE(container.read(settingsRepositoryProvider), repository);
}

}  // namespace
}  // namespace clientcore::settings
