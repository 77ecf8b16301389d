/*
 * Drives the settings view model against an in-memory vault and recording side actions on a fake
 * event loop, so that a vault write or an action can be made to fail at a chosen moment. A table
 * with one change per setter feeds three tests: success, failed write and failed action. The tests
 * after it cover what the table can't express, such as a strict kill switch, the armed flag, the
 * diagnostics clean-up and disposal. start() puts a freshly loaded view model over the current
 * vault, so a test that swaps the vault or seeds a value to be loaded must call it afterwards.
 * Configured action failures outlive start() until a test clears them.
 */
#include "client/src/features/settings/presentation/settings_view_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "client/src/features/vpn/application/connect_candidates.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::settings {
namespace {

using base::async::Future;
using runtime::AppSplitTunnelConfig;
using runtime::AppSplitTunnelMode;
using runtime::LocalSiteRules;
using runtime::LocalSiteRulesMode;
using runtime::RoutingMode;
using secure_storage::fakes::InMemorySecureVault;
using Op = InMemorySecureVault::Op;

// Side actions that record each call as "name value" and fail when told to.
struct FakeActions {
  // In call order. A call is recorded before its outcome is chosen, so refused and held calls
  // appear here too.
  std::vector<std::string> calls;
  std::map<std::string, std::exception_ptr> failures;

  // An entry here keeps the named action pending until the test completes it. It is looked up
  // before failures, so a held action ignores a failure set under the same name.
  std::map<std::string, base::async::Completer<void>> holds;

  // An empty value records the bare name, so siteRules and signOut appear without a trailing
  // space.
  Future<void> run(const std::string& name, const std::string& value) {
    calls.push_back(value.empty() ? name : name + " " + value);
    if (auto held = holds.find(name); held != holds.end()) return held->second.future();
    auto it = failures.find(name);
    if (it != failures.end()) return Future<void>::failed(it->second);
    return Future<void>::ready();
  }
  // The failure applies to each later call of that action, not just the next one, because nothing
  // here removes the entry. A test that loops over cases clears the map itself.
  void fail(const std::string& name,
            std::exception_ptr error = std::make_exception_ptr(std::runtime_error("refused"))) {
    failures[name] = error;
  }

  // The callbacks capture this, so the object must stay in place and outlive the view model. They
  // look up holds and failures at call time, which lets a test set either after start() has
  // already handed the actions over.
  SettingsViewModelActions actions() {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    SettingsViewModelActions a;
    a.onKillSwitchChanged = [this, b](bool v) { return run("killSwitch", b(v)); };
    a.onRoutingModeChanged = [this](RoutingMode m) {
      return run("routing", std::string(runtime::wireName(m)));
    };
    // Only the mode is recorded; a test that cares about the packages has to look at the snapshot
    // or the vault.
    a.onAppSplitTunnelChanged = [this](AppSplitTunnelConfig c) {
      return run("appSplit", runtime::toString(c.mode));
    };
    a.onSiteRulesChanged = [this] { return run("siteRules", ""); };
    a.onLanAccessChanged = [this, b](bool v) { return run("lan", b(v)); };
    a.onPushNotificationsChanged = [this, b](bool v) { return run("push", b(v)); };
    a.onLaunchOnStartupChanged = [this, b](bool v) { return run("launch", b(v)); };
    a.onAutoConnectChanged = [this, b](bool v) { return run("autoConnect", b(v)); };
    a.onDiagnosticsConsentChanged = [this, b](bool v) { return run("consent", b(v)); };
    a.onSignOut = [this] { return run("signOut", ""); };
    return a;
  }
};

class SettingsViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // Replaces the view model but keeps the vault's contents and the configured action failures, as
  // a restart of the app would keep its store.
  void start() {
    viewModel = SettingsViewModel::create(std::make_shared<SettingsRepository>(vault, "1.0.0"),
                                          fakes.actions());
    viewModel->addListener([this] { ++notifications; });
    run(viewModel->load());
    // Loading reads the vault and can run the consent action for a pending clean-up. Wiping those
    // traces lets each test count from zero; error() is left alone, so a failure during the load
    // can still be checked.
    vault->clearOperations();
    fakes.calls.clear();
    notifications = 0;
  }

  // Runs the loop until nothing is left to do, then demands a future that ended without an error,
  // since the operations report failures through error() instead. The ASSERT macros leave only
  // this helper, so the calling test goes on after a failure here.
  void run(Future<void> f) {
    loop.runUntilIdle();
    ASSERT_TRUE(f.isDone());
    ASSERT_FALSE(f.hasError()) << "an operation let its failure out";
  }

  // Leaves reads out, for tests where the setter may read but the exact sequence of changes
  // matters. Entries look like "write vt_kill_switch_mode=off"; rfind with position 0 is a prefix
  // test.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& op : vault->operations()) {
      if (op.rfind("write ", 0) == 0 || op.rfind("delete ", 0) == 0) out.push_back(op);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the fixture lets go of the view model before the
  // fakes its callbacks point to, and the loop goes last.
  base::async::FakeEventLoop loop;
  std::shared_ptr<InMemorySecureVault> vault = std::make_shared<InMemorySecureVault>();
  FakeActions fakes;
  std::shared_ptr<SettingsViewModel> viewModel;
  int notifications = 0;
};

// Parses to exactly one rule, which the siteRules case relies on when it expects the shown count
// to go from "0" to "1".
LocalSiteRules oneSite() {
  return LocalSiteRules::fromText("!domain:bank.example", LocalSiteRulesMode::exceptions);
}

AppSplitTunnelConfig excluding(std::string package) {
  AppSplitTunnelConfig c;
  c.mode = AppSplitTunnelMode::excludeOnly;
  c.packages = {std::move(package)};
  return c;
}

// One change of each setter away from the defaults, with what each failure must leave.
struct SetterCase {
  const char* name;
  // The vault key the setter writes. It is used both to make that write fail and to check that
  // something was stored.
  std::string key;
  std::function<Future<void>(SettingsViewModel&)> change;
  // The shown field, as text.
  std::function<std::string(const SettingsSnapshot&)> shown;
  // What an empty vault shows after loading. It must differ from newShown, or a missing rollback
  // would go unnoticed.
  std::string oldShown;
  std::string newShown;
  // The action the change runs, as recorded, when it has one.
  std::optional<std::string> action;
  // Empty means that a failed write still puts the old value back but leaves error() unset, as for
  // the updater state.
  std::optional<SettingsError> writeError;
  std::optional<SettingsError> actionError;
  // Pattern 3 keeps the new value when only the action failed.
  bool actionFailureKeepsNew = false;
};

std::string yesNo(bool v) { return v ? "on" : "off"; }

// The rows are filled by position, so their order must follow the fields of SetterCase. A row that
// ends early leaves actionFailureKeepsNew false, meaning that a failed action rolls the setting
// back. A new setter needs a row here to be covered by the three table tests.
std::vector<SetterCase> setterCases() {
  return {
      {"reminder", "vt_reminder", [](auto& vm) { return vm.setReminder(false); },
       [](const auto& s) { return yesNo(s.reminder); }, "on", "off", std::nullopt,
       SettingsError::reminderUpdateFailed, std::nullopt},
      {"startMinimized", "vt_start_minimized", [](auto& vm) { return vm.setStartMinimized(true); },
       [](const auto& s) { return yesNo(s.startMinimized); }, "off", "on", std::nullopt,
       SettingsError::startMinimizedUpdateFailed, std::nullopt},
      {"closeAction", "vt_desktop_close_action",
       [](auto& vm) { return vm.setDesktopCloseAction(DesktopCloseAction::quitApp); },
       [](const auto& s) { return toString(s.desktopCloseAction); },
       "DesktopCloseAction.hideToTray", "DesktopCloseAction.quitApp", std::nullopt,
       SettingsError::closeButtonUpdateFailed, std::nullopt},
      {"updaterState", "vt_desktop_updater_ux_state",
       [](auto& vm) {
         // Only the phase differs from the default, and the row shows it as the enum's number, so
         // the other fields of the state are not compared.
         DesktopUpdaterUxState s;
         s.phase = DesktopUpdaterPhase::checking;
         return vm.setDesktopUpdaterState(s);
       },
       [](const auto& s) { return std::to_string(static_cast<int>(s.desktopUpdaterState.phase)); },
       std::to_string(static_cast<int>(DesktopUpdaterPhase::idle)),
       std::to_string(static_cast<int>(DesktopUpdaterPhase::checking)), std::nullopt, std::nullopt,
       std::nullopt},
      {"killSwitch", "vt_kill_switch_mode", [](auto& vm) { return vm.setKillSwitchEnabled(false); },
       [](const auto& s) { return toString(s.killSwitch); }, "KillSwitchMode.soft",
       "KillSwitchMode.off", "killSwitch false", SettingsError::killSwitchUpdateFailed,
       SettingsError::killSwitchUpdateFailed},
      {"launchOnStartup", "vt_launch_on_startup",
       [](auto& vm) { return vm.setLaunchOnStartup(true); },
       [](const auto& s) { return yesNo(s.launchOnStartup); }, "off", "on", "launch true",
       SettingsError::launchAtLoginUpdateFailed, SettingsError::launchAtLoginUpdateFailed},
      {"autoConnect", "vt_auto_connect", [](auto& vm) { return vm.setAutoConnect(false); },
       [](const auto& s) { return yesNo(s.autoConnect); }, "on", "off", "autoConnect false",
       SettingsError::autoConnectUpdateFailed, SettingsError::autoConnectUpdateFailed},
      {"lan", "vt_allow_lan_access", [](auto& vm) { return vm.setAllowLanAccess(true); },
       [](const auto& s) { return yesNo(s.allowLanAccess); }, "off", "on", "lan true",
       SettingsError::lanUpdateFailed, SettingsError::lanReconnectFailed, true},
      {"routing", "vt_routing_mode",
       [](auto& vm) { return vm.setRoutingMode(RoutingMode::fullTunnel); },
       [](const auto& s) { return std::string(runtime::wireName(s.routingMode)); }, "smart_tunnel",
       "full_tunnel", "routing full_tunnel", SettingsError::routingUpdateFailed,
       SettingsError::routingReconnectRequired, true},
      {"appSplit", "vt_app_split_tunnel",
       [](auto& vm) { return vm.setAppSplitTunnel(excluding("org.example.app")); },
       [](const auto& s) { return runtime::toString(s.appSplitTunnel.mode); },
       runtime::toString(AppSplitTunnelMode::none),
       runtime::toString(AppSplitTunnelMode::excludeOnly),
       "appSplit " + runtime::toString(AppSplitTunnelMode::excludeOnly),
       SettingsError::splitTunnelUpdateFailed, SettingsError::splitTunnelReconnectRequired, true},
      {"siteRules", "vt_local_site_rules", [](auto& vm) { return vm.setLocalSiteRules(oneSite()); },
       [](const auto& s) { return std::to_string(s.localSiteRules.rules().size()); }, "0", "1",
       "siteRules", SettingsError::siteRulesUpdateFailed, SettingsError::routingReconnectRequired,
       true},
      {"push", "vt_push_notifications", [](auto& vm) { return vm.setPushNotifications(false); },
       [](const auto& s) { return yesNo(s.pushNotifications); }, "on", "off", "push false",
       SettingsError::notificationsUpdateFailed, SettingsError::notificationsRegistrationDeferred,
       true},
  };
}

// Cuts "killSwitch false" down to "killSwitch", the key that failures uses. Without a space find
// returns npos and substr keeps the whole string, so "siteRules" stays as it is.
std::string actionName(const std::string& recorded) {
  return recorded.substr(0, recorded.find(' '));
}

// The vault is shared by all rows, so values stored by earlier rows are still there for later
// ones. That works because each row changes a different setting.
TEST_F(SettingsViewModelTest, EachSetterShowsStoresAndActsOnSuccess) {
  for (const auto& c : setterCases()) {
    SCOPED_TRACE(c.name);
    start();
    // The loop has not run yet at this point, so the checks right below see only what the setter
    // did before returning: the new value is visible and one notification went out.
    Future<void> f = c.change(*viewModel);
    EXPECT_EQ(c.shown(viewModel->snapshot()), c.newShown) << "shown before the write ends";
    EXPECT_EQ(notifications, 1);
    run(f);
    EXPECT_EQ(c.shown(viewModel->snapshot()), c.newShown);
    EXPECT_FALSE(viewModel->error());
    EXPECT_EQ(notifications, 1) << "a success notifies nothing further";
    EXPECT_TRUE(vault->value(c.key).has_value());
    if (c.action) {
      EXPECT_EQ(fakes.calls, std::vector<std::string>{*c.action});
    }
    // What was stored is what a fresh load shows.
    auto reloaded = SettingsViewModel::create(std::make_shared<SettingsRepository>(vault, "1.0.0"));
    // The second view model shares nothing with the first but the vault, so a value that had only
    // been shown and never stored would fail here.
    run(reloaded->load());
    EXPECT_EQ(c.shown(reloaded->snapshot()), c.newShown);
  }
}

// Each row gets a new vault, so no write failure or stored value carries over from the row before.
TEST_F(SettingsViewModelTest, AWriteFailureShowsTheOldValueAndItsError) {
  for (const auto& c : setterCases()) {
    SCOPED_TRACE(c.name);
    vault = std::make_shared<InMemorySecureVault>();
    start();
    // Set after start(), so the load is over before the failure can strike.
    vault->failOn(Op::kWrite, c.key, nullptr, 1);
    run(c.change(*viewModel));
    EXPECT_EQ(c.shown(viewModel->snapshot()), c.oldShown);
    EXPECT_EQ(viewModel->error(), c.writeError);
    // The first notification shows the new value, the second the return to the old one. The
    // updater state sends both as well, although it sets no error.
    EXPECT_EQ(notifications, 2);
    // Pattern 1 and 3 stop at the write; pattern 2 runs no action either once the write failed.
    for (const auto& call : fakes.calls) EXPECT_NE(call, c.action.value_or("-"));
    auto reloaded = SettingsViewModel::create(std::make_shared<SettingsRepository>(vault, "1.0.0"));
    run(reloaded->load());
    EXPECT_EQ(c.shown(reloaded->snapshot()), c.oldShown) << "the store holds the old value";
  }
}

// Settings split into two groups once the write succeeded and the action failed. Most rows without
// the keep flag, such as the kill switch, return to the old value on screen and in the vault; lan,
// routing, the split rules, site rules and push keep the new one and only report the error.
TEST_F(SettingsViewModelTest, AnActionFailureEndsByThePattern) {
  for (const auto& c : setterCases()) {
    if (!c.action) continue;
    SCOPED_TRACE(c.name);
    vault = std::make_shared<InMemorySecureVault>();
    // start() does not reset failures, so the previous row's refusal would otherwise still be set.
    fakes.failures.clear();
    start();
    fakes.fail(actionName(*c.action));
    run(c.change(*viewModel));
    // For example, killSwitch must end as "KillSwitchMode.soft" again, while lan must stay "on"
    // with lanReconnectFailed.
    const std::string want = c.actionFailureKeepsNew ? c.newShown : c.oldShown;
    EXPECT_EQ(c.shown(viewModel->snapshot()), want);
    EXPECT_EQ(viewModel->error(), c.actionError);
    auto reloaded = SettingsViewModel::create(std::make_shared<SettingsRepository>(vault, "1.0.0"));
    run(reloaded->load());
    EXPECT_EQ(c.shown(reloaded->snapshot()), want) << "the store follows the screen";
  }
}

// A real failure comes first so that an error is standing; a setter that cleared it before
// comparing values would be caught by the last check.
TEST_F(SettingsViewModelTest, AnEqualValueWritesActsAndNotifiesNothing) {
  // An error from before stays untouched by an equal value.
  vault->failOn(Op::kWrite, "vt_reminder", nullptr, 1);
  run(viewModel->setReminder(false));
  ASSERT_EQ(viewModel->error(), SettingsError::reminderUpdateFailed);
  vault->clearOperations();
  notifications = 0;
  // Taken after the rollback, so s.reminder is the old value again and passing it back is no
  // change. A copy is needed because snapshot() returns a reference to the live state.
  const SettingsSnapshot s = viewModel->snapshot();
  // The kill switch gets a literal true because the snapshot holds a mode, not a bool, and the
  // default mode, soft, counts as on.
  const std::vector<std::function<Future<void>()>> equal = {
      [&] { return viewModel->setReminder(s.reminder); },
      [&] { return viewModel->setStartMinimized(s.startMinimized); },
      [&] { return viewModel->setDesktopCloseAction(s.desktopCloseAction); },
      [&] { return viewModel->setDesktopUpdaterState(s.desktopUpdaterState); },
      [&] { return viewModel->setKillSwitchEnabled(true); },
      [&] { return viewModel->setLaunchOnStartup(s.launchOnStartup); },
      [&] { return viewModel->setAutoConnect(s.autoConnect); },
      [&] { return viewModel->setAllowLanAccess(s.allowLanAccess); },
      [&] { return viewModel->setRoutingMode(s.routingMode); },
      [&] { return viewModel->setAppSplitTunnel(s.appSplitTunnel); },
      [&] { return viewModel->setLocalSiteRules(s.localSiteRules); },
      [&] { return viewModel->setPushNotifications(s.pushNotifications); },
  };
  for (size_t i = 0; i < equal.size(); ++i) {
    SCOPED_TRACE(i);
    run(equal[i]());
  }
  // Checks all vault operations, reads included: an equal value must return before it touches the
  // store.
  EXPECT_TRUE(vault->operations().empty());
  EXPECT_TRUE(fakes.calls.empty());
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(viewModel->error(), SettingsError::reminderUpdateFailed);
}

// The setter takes a bool but the store knows three modes, so a rollback has to restore the
// earlier mode rather than a plain "on". Here strict goes to off, the action is refused, and
// strict is written back; returning to soft would quietly weaken the user's choice.
TEST_F(SettingsViewModelTest, AStrictKillSwitchShowsOnAndComesBackStrict) {
  vault->seed("vt_kill_switch_mode", "strict");
  start();
  EXPECT_NE(viewModel->snapshot().killSwitch, KillSwitchMode::off);
  run(viewModel->setKillSwitchEnabled(true));
  EXPECT_TRUE(writes().empty()) << "strict already counts as on";
  fakes.fail("killSwitch");
  run(viewModel->setKillSwitchEnabled(false));
  EXPECT_EQ(viewModel->snapshot().killSwitch, KillSwitchMode::strict);
  EXPECT_EQ(writes(), (std::vector<std::string>{"write vt_kill_switch_mode=off",
                                                "write vt_kill_switch_mode=strict"}));
  EXPECT_EQ(viewModel->error(), SettingsError::killSwitchUpdateFailed);
}

// Turning auto-connect on also affects a separate armed flag, which a rollback must restore to
// what was read beforehand. A flag that can't be read counts as not armed: in the second case the
// vault holds "true", the read fails, and the flag must end up unset or "false".
TEST_F(SettingsViewModelTest, AFailedAutoConnectPutsTheArmedFlagBackAsRead) {
  struct Case {
    const char* name;
    bool armed;
    bool armedUnreadable;
    bool wantArmed;
  };
  for (const Case& c : {Case{"armed", true, false, true}, Case{"unreadable", false, true, false}}) {
    SCOPED_TRACE(c.name);
    vault = std::make_shared<InMemorySecureVault>();
    vault->seed("vt_auto_connect", "false");
    fakes.failures.clear();
    start();
    // Seeded after start(), so the load runs without the flag and the setter is the first to meet
    // it.
    if (c.armed) vault->seed("vt_auto_connect_armed", "true");
    if (c.armedUnreadable) {
      vault->seed("vt_auto_connect_armed", "true");
      vault->failOn(Op::kRead, "vt_auto_connect_armed", nullptr, 1);
    }
    fakes.fail("autoConnect");
    run(viewModel->setAutoConnect(true));
    EXPECT_FALSE(viewModel->snapshot().autoConnect);
    EXPECT_EQ(vault->value("vt_auto_connect"), "false");
    // A missing key and a stored "false" both count as not armed.
    EXPECT_EQ(vault->value("vt_auto_connect_armed").value_or("false") == "true", c.wantArmed);
    // The refusal covers both calls, so the second one fails as well; run() still requires the
    // operation to end without an error.
    EXPECT_EQ(fakes.calls, (std::vector<std::string>{"autoConnect true", "autoConnect false"}))
        << "the old value runs the action again once it is stored";
  }
}

// The write and the action share one error value, so error() alone can't tell which of them
// failed. The empty call list does.
TEST_F(SettingsViewModelTest, AFailedLaunchRollbackWriteRunsNoSecondAction) {
  fakes.fail("launch");
  vault->failOn(Op::kWrite, "vt_launch_on_startup", nullptr, -1);
  run(viewModel->setLaunchOnStartup(true));
  EXPECT_EQ(viewModel->error(), SettingsError::launchAtLoginUpdateFailed);
  EXPECT_TRUE(fakes.calls.empty()) << "the write failed first";
}

// The type of the exception picks the message: this one yields fastRequiresFullTunnel, where the
// table's runtime_error yields routingReconnectRequired. Either way the new mode stays stored.
TEST_F(SettingsViewModelTest, SmartRoutingRefusedForFastStaysSavedWithTheFastText) {
  vault->seed("vt_routing_mode", "full_tunnel");
  start();
  fakes.fail("routing", std::make_exception_ptr(vpn::ManagedFastSmartRoutingUnsupported()));
  run(viewModel->setRoutingMode(RoutingMode::smartTunnel));
  EXPECT_EQ(viewModel->snapshot().routingMode, RoutingMode::smartTunnel);
  EXPECT_EQ(vault->value("vt_routing_mode"), "smart_tunnel");
  EXPECT_EQ(viewModel->error(), SettingsError::fastRequiresFullTunnel);
}

// Two configurations count as equal when they would be stored alike. For the exclude rules here, a
// different support level or rule source is therefore no change.
TEST_F(SettingsViewModelTest, PerAppRulesCompareAsTheStoreKeepsThem) {
  AppSplitTunnelConfig stored = excluding("org.example.app");
  run(viewModel->setAppSplitTunnel(stored));
  fakes.calls.clear();
  vault->clearOperations();

  AppSplitTunnelConfig otherLevel = stored;
  otherLevel.platformSupportLevel = "full";
  AppSplitTunnelConfig otherSource = stored;
  otherSource.ruleSource = "automatic";
  run(viewModel->setAppSplitTunnel(otherLevel));
  run(viewModel->setAppSplitTunnel(otherSource));
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(fakes.calls.empty());

  // Moves to the default "no rules" state first, so the next step compares two configurations
  // without rules that differ by their source.
  run(viewModel->setAppSplitTunnel(AppSplitTunnelConfig::empty()));
  fakes.calls.clear();
  run(viewModel->setAppSplitTunnel(AppSplitTunnelConfig::userNoRules()));
  EXPECT_EQ(viewModel->snapshot().appSplitTunnel.ruleSource, "user")
      << "an explicit Off differs from the default";
  EXPECT_EQ(fakes.calls.size(), 1u);
}

// A clean-up left pending by an earlier session is finished during load(): consent goes off, the
// consent action runs, and only then may the pending flag drop. If the action fails the flag must
// survive, or the clean-up would never be tried again.
TEST_F(SettingsViewModelTest, APendingCleanupTurnsConsentOffAtLoad) {
  vault->seed("vt_diagnostics_consent", "true");
  vault->seed("vt_diagnostics_cleanup_pending", "true");
  start();
  EXPECT_FALSE(viewModel->snapshot().diagnosticsConsent);
  // Accepts both a removed key and a stored "false".
  EXPECT_NE(vault->value("vt_diagnostics_consent"), "true");
  EXPECT_EQ(vault->value("vt_diagnostics_cleanup_pending"), "false");
  EXPECT_FALSE(viewModel->diagnosticsCleanupPending());
  EXPECT_FALSE(viewModel->error());

  // A failing clean-up leaves the flag set for the next load.
  vault = std::make_shared<InMemorySecureVault>();
  vault->seed("vt_diagnostics_cleanup_pending", "true");
  fakes.fail("consent");
  // The refusal is met inside the load, yet start() still passes its own check, because the load
  // reports the failure through error() and ends normally.
  start();
  EXPECT_EQ(viewModel->error(), SettingsError::diagnosticsCleanupFailed);
  EXPECT_EQ(vault->value("vt_diagnostics_cleanup_pending"), "true");
  EXPECT_TRUE(viewModel->diagnosticsCleanupPending());
  EXPECT_FALSE(viewModel->isLoading());
}

// The loop does not run between the two calls, so the second arrives while the first is still in
// flight. Both futures must finish, but the action may run only once.
TEST_F(SettingsViewModelTest, TheCleanupRunsOnceAtATime) {
  Future<void> first = viewModel->_completeDiagnosticsCleanup();
  Future<void> second = viewModel->_completeDiagnosticsCleanup();
  run(first);
  run(second);
  EXPECT_EQ(fakes.calls, std::vector<std::string>{"consent false"});
}

TEST_F(SettingsViewModelTest, AFailedLoadEndsLoadingWithItsError) {
  vault = std::make_shared<InMemorySecureVault>();
  vault->failOn(Op::kRead, "vt_routing_mode");
  // Built by hand instead of through start(), so that isLoading() can be read before the load
  // begins.
  viewModel = SettingsViewModel::create(std::make_shared<SettingsRepository>(vault, "1.0.0"));
  EXPECT_TRUE(viewModel->isLoading());
  run(viewModel->load());
  EXPECT_FALSE(viewModel->isLoading());
  EXPECT_EQ(viewModel->error(), SettingsError::loadFailed);
  EXPECT_EQ(viewModel->snapshot(), SettingsSnapshot{}) << "the defaults when the first read failed";
}

// The second clearError() finds nothing to clear and must not notify, hence one notification for
// two calls.
TEST_F(SettingsViewModelTest, SignOutReportsItsFailureAndClearErrorDismissesIt) {
  run(viewModel->signOut());
  EXPECT_FALSE(viewModel->error());
  fakes.fail("signOut");
  run(viewModel->signOut());
  EXPECT_EQ(viewModel->error(), SettingsError::signOutFailed);
  notifications = 0;
  viewModel->clearError();
  viewModel->clearError();
  EXPECT_FALSE(viewModel->error());
  EXPECT_EQ(notifications, 1);
}

TEST_F(SettingsViewModelTest, WorkEndingAfterDisposeNotifiesNobody) {
  // Indexing the map creates the completer, which is enough to keep the lan action pending.
  fakes.holds["lan"];
  Future<void> f = viewModel->setAllowLanAccess(true);
  // run() can't be used yet, because it demands a finished future. This gets the write done and
  // leaves the operation waiting for the held action.
  loop.runUntilIdle();
  EXPECT_EQ(notifications, 1);
  viewModel->dispose();
  // Finishes the action only after dispose(). The failure still reaches error(), but the listener
  // count must stay at 1.
  fakes.holds["lan"].completeError(std::make_exception_ptr(std::runtime_error("late")));
  run(f);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(viewModel->error(), SettingsError::lanReconnectFailed) << "the fields still change";
}

TEST(SettingsErrorTest, TextsAndNames) {
  l10n::AppLocalizationsEn en;
  l10n::AppLocalizationsRu ru;
  EXPECT_EQ(toString(SettingsError::signOutFailed), "SettingsError.signOutFailed");
  EXPECT_EQ(SettingsErrorMessage::message(SettingsError::siteRulesUpdateFailed, en),
            "Couldn't save sites.");
  EXPECT_EQ(SettingsErrorMessage::message(SettingsError::loadFailed, ru),
            "Не удалось загрузить настройки.");
  EXPECT_EQ(SettingsErrorMessage::english(SettingsError::routingReconnectRequired),
            SettingsErrorMessage::english(SettingsError::splitTunnelReconnectRequired));
  // A set drops duplicates, so its size equals the count only if each error has a name of its own.
  // The cast relies on the enum running from 0 to kSettingsErrorCount - 1 without gaps.
  std::set<std::string> names;
  for (int i = 0; i < kSettingsErrorCount; ++i)
    names.insert(toString(static_cast<SettingsError>(i)));
  EXPECT_EQ(names.size(), static_cast<size_t>(kSettingsErrorCount));
}

}  // namespace
}  // namespace clientcore::settings
