/*
 * Exercises the settings controller and the About sheet's texts against recording fakes, with no
 * real browser, clipboard or tunnel. The fixture wires one controller to a fake source and a fake
 * page, and its run helper drives a fake event loop until a future completes. Tests set fields on
 * the fakes, call a controller method and compare the recorded calls, opened links, copies,
 * notices and log lines. The recordings pile up within a test, so table-driven cases clear the
 * ones they compare, and a few later expectations build on earlier steps.
 */
#include "client/src/features/settings/route/settings_route_controller.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "client/src/core/platform/developer_log.h"
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"
#include "client/src/features/shell/testing/recording_outlets.h"
#include "client/src/features/vpn/application/connect_candidates.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::settings {
namespace {

using base::async::Future;
using product_truth::CustomerRecoveryAction;
using tunnel::TunnelPhase;
using namespace std::chrono_literals;

// Records everything the page is asked to run.
class FakeSources final : public SettingsRouteSources {
 public:
  std::string webBase() override { return web; }
  std::string platform() override { return "linux"; }
  std::optional<session::SessionState> session() override { return sessionState; }
  Future<std::optional<session::SessionState>> awaitSession() override {
    // No session ever arrives, so a test that leaves sessionState empty stays signed out even
    // where the controller waits for one.
    return Future<std::optional<session::SessionState>>::ready(std::nullopt);
  }
  Future<std::optional<account::AccountSnapshot>> readCachedAccount(
      std::optional<std::string> id) override {
    calls.push_back("readCache " + id.value_or("-"));
    // The simulated failures are runtime errors on purpose: the controller rethrows logic errors
    // from the account paths, and one of those would make the whole action fail.
    if (cacheFails) {
      return Future<std::optional<account::AccountSnapshot>>::failed(
          std::make_exception_ptr(std::runtime_error("cache")));
    }
    return Future<std::optional<account::AccountSnapshot>>::ready(cached);
  }
  Future<account::AccountSnapshot> refreshAccount(std::string, std::string) override {
    calls.push_back("refresh");
    // Leaving fresh empty doubles as the switch for a failing refresh, so "cached only" cases also
    // cover the failure path.
    if (!fresh) {
      return Future<account::AccountSnapshot>::failed(
          std::make_exception_ptr(std::runtime_error("me")));
    }
    return Future<account::AccountSnapshot>::ready(*fresh);
  }
  std::optional<product_truth::CompiledClientProductContract> productContract() override {
    return std::nullopt;
  }
  std::optional<tunnel::TunnelSnapshot> tunnelSnapshot() override { return snapshot; }
  std::optional<product_truth::CanonicalCustomerState> customerState() override { return customer; }
  Future<void> connect() override { return record("connect"); }
  Future<void> reconnect() override { return record("reconnect"); }
  Future<void> disconnect() override { return record("disconnect"); }
  std::shared_ptr<tunnel::TunnelHostBridge> tunnelHostBridge() override { return bridge; }
  Future<vpn::VpnCatalogSnapshot> fetchCatalogNow() override {
    return Future<vpn::VpnCatalogSnapshot>::ready(vpn::VpnCatalogSnapshot());
  }
  void invalidateServiceCatalog() override { calls.push_back("invalidateCatalog"); }
  home::ManagedLocationPickerCallbacks catalogStoreCallbacks() override {
    // Leaves a mark, so a test can prove that the flow stopped before it prepared the picker.
    calls.push_back("picker");
    return {};
  }
  Future<void> setProtocolPreference(vpn::VpnProtocolPreference, bool confirm) override {
    calls.push_back(confirm ? "setPreference confirmed" : "setPreference");
    return protocolFailure ? Future<void>::failed(protocolFailure) : Future<void>::ready();
  }
  Future<void> setAdBlocking(bool) override {
    // Not recorded, so after a successful switch the list of calls shows the reconnect alone.
    return adFails ? Future<void>::failed(std::make_exception_ptr(std::runtime_error("ads")))
                   : Future<void>::ready();
  }
  Future<void> reconnectIfNeeded() override { return record("reconnectIfNeeded"); }
  std::optional<updates::UpdateRequirementState> updateRequirement() override { return verdict; }
  Future<updates::UpdateRequirementState> evaluateUpdate(std::string source) override {
    calls.push_back("evaluate " + source);
    // An empty verdict stands for an evaluation that fails, not for one that finds no update; that
    // is a verdict with its flags unset.
    if (!verdict) {
      return Future<updates::UpdateRequirementState>::failed(
          std::make_exception_ptr(std::runtime_error("manifest")));
    }
    return Future<updates::UpdateRequirementState>::ready(*verdict);
  }

  // Notes the call and completes at once, which suits the tunnel commands, as their order and
  // names are all the tests compare.
  Future<void> record(std::string name) {
    calls.push_back(name);
    return Future<void>::ready();
  }

  std::string web = "https://vantorell.app";
  std::optional<session::SessionState> sessionState;
  std::optional<account::AccountSnapshot> cached;
  std::optional<account::AccountSnapshot> fresh;
  bool cacheFails = false;
  std::optional<tunnel::TunnelSnapshot> snapshot;
  std::optional<product_truth::CanonicalCustomerState> customer;
  std::shared_ptr<tunnel::testing::FakeTunnelHostBridge> bridge =
      std::make_shared<tunnel::testing::FakeTunnelHostBridge>();
  std::exception_ptr protocolFailure;
  bool adFails = false;
  std::optional<updates::UpdateRequirementState> verdict;
  std::vector<std::string> calls;
};

class FakeDevices final : public home::HomeDevicesSheetPresenter {
 public:
  Future<void> showDevicesSheet(bool deviceLimit, std::function<Future<void>()>) override {
    // Keeps just the device-limit flag, the one argument the controller computes.
    shown.push_back(deviceLimit);
    return Future<void>::ready();
  }
  std::vector<bool> shown;
};

// The base class records navigation, links, copies and notices and can simulate browser and
// clipboard failures. Only the members particular to the settings page are added here.
class FakeScreen final : public shell::testing::RecordingOutlets<SettingsRouteScreen> {
 public:
  void push(const std::string& l) override { pushed.push_back(l); }
  Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const home::ManagedLocationSheet>) override {
    return Future<std::optional<std::string>>::ready(std::nullopt);
  }
  std::shared_ptr<home::HomeDevicesSheetPresenter> devicesSheetPresenter() override {
    return devices;
  }

  std::vector<std::string> pushed;
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
};

class SettingsRouteControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller =
        SettingsRouteController::create(sources, std::make_shared<l10n::AppLocalizationsEn>());
    // The controller keeps only a weak pointer, so the fixture's screen member is what keeps the
    // page alive during a test.
    controller->attachScreen(screen);
  }
  // Runs what is ready, then advances the fake clock by at most 40 steps of 250 ms, which is 10
  // seconds. A future that is still pending after that fails the test instead of hanging it. The
  // assertion returns from this helper only, so the calling test goes on.
  void run(Future<void> f) {
    loop.runUntilIdle();
    for (int i = 0; i < 40 && !f.isDone(); ++i) loop.advance(250ms);
    ASSERT_TRUE(f.isDone());
  }
  // Carries both a token and a session id, since the support page refreshes the account only when
  // it has the two together.
  session::SessionState signedIn() {
    session::SessionState s;
    s.status = session::SessionStatus::authenticated;
    s.accessToken = "at";
    s.sessionId = "s1";
    return s;
  }

  // Members are destroyed in reverse order, so the loop declared first outlives the fakes and the
  // controller.
  base::async::FakeEventLoop loop;
  std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  std::shared_ptr<SettingsRouteController> controller;
  std::vector<std::string> logs;
  // Declared after logs, so it is destroyed first and cannot write into a vector that no longer
  // exists. Lines without the controller's prefix are ignored, which lets tests compare exact
  // counts.
  platform::ScopedDeveloperLogSink sink{[this](const platform::DeveloperLogEntry& e) {
    if (e.message.starts_with("[SETTINGS]")) logs.emplace_back(e.message);
  }};
};

TEST_F(SettingsRouteControllerTest, DispatchesEveryActionButResumeAndWait) {
  const auto dispatcher = controller->recoveryDispatcher();
  // Walks the enumeration from zero up to wait, so an action added behind wait would not be
  // covered.
  for (int i = 0; i <= static_cast<int>(CustomerRecoveryAction::wait); ++i) {
    const auto action = static_cast<CustomerRecoveryAction>(i);
    SCOPED_TRACE(i);
    const bool quiet =
        action == CustomerRecoveryAction::resume || action == CustomerRecoveryAction::wait;
    EXPECT_EQ(dispatcher.canDispatch(action), !quiet);
  }
  run(dispatcher.dispatch(CustomerRecoveryAction::signIn));
  run(dispatcher.dispatch(CustomerRecoveryAction::renewAccess));
  run(dispatcher.dispatch(CustomerRecoveryAction::openUpdate));
  run(dispatcher.dispatch(CustomerRecoveryAction::openDiagnostics));
  // openDiagnostics was dispatched as well but is missing here, because it is pushed on top of the
  // page instead of replacing the location.
  EXPECT_EQ(screen->went, (std::vector<std::string>{"/onboarding", "/account", "/home"}));
  EXPECT_EQ(screen->pushed, std::vector<std::string>{"/settings/diagnostics"});

  product_truth::CanonicalCustomerState limited;
  // Only this access state sets the flag that the devices sheet receives.
  limited.access = product_truth::CustomerAccessState::deviceLimit;
  sources->customer = limited;
  run(dispatcher.dispatch(CustomerRecoveryAction::manageDevices));
  EXPECT_EQ(screen->devices->shown, std::vector<bool>{true});
}

TEST_F(SettingsRouteControllerTest, SupportDestination) {
  // The same account serves once as the cached and once as the refreshed snapshot, to show that
  // either source leads to one opened page.
  account::AccountSnapshot withHelp;
  withHelp.helpUrl = "https://vantorell.app/support?topic=billing";
  struct Case {
    const char* name;
    bool signedIn;
    std::optional<account::AccountSnapshot> cached;
    std::optional<account::AccountSnapshot> fresh;
    bool browserOpens;
    bool clipboardFails;
    std::vector<std::string> wantCalls;
    bool wantCopied;
  };
  // The last two rows have a browser that refuses, since the clipboard is not touched otherwise.
  // In the "cached only" row the refresh is still attempted and fails.
  const Case cases[] = {
      {"signed out", false, std::nullopt, std::nullopt, true, false, {}, false},
      {"cached only",
       true,
       withHelp,
       std::nullopt,
       true,
       false,
       {"readCache s1", "refresh"},
       false},
      {"fresh", true, std::nullopt, withHelp, true, false, {"readCache s1", "refresh"}, false},
      {"browser refuses", false, std::nullopt, std::nullopt, false, false, {}, true},
      {"clipboard fails", false, std::nullopt, std::nullopt, false, true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so leftovers from the row before would spoil the exact
    // comparisons below.
    sources->calls.clear();
    screen->opened.clear();
    screen->copied.clear();
    screen->snacks.clear();
    logs.clear();
    sources->sessionState = c.signedIn ? std::optional(signedIn()) : std::nullopt;
    sources->cached = c.cached;
    sources->fresh = c.fresh;
    screen->browserOpens = c.browserOpens;
    screen->clipboardFails = c.clipboardFails;
    run(controller->_openSupportUrl());
    EXPECT_EQ(sources->calls, c.wantCalls);
    // A refused launch is recorded as well, so exactly one attempt is expected in each row.
    ASSERT_EQ(screen->opened.size(), 1u);
    EXPECT_EQ(screen->opened[0].rfind("https://", 0), 0u);
    // The locale comes from the English localization given to the controller in SetUp, and it must
    // be present whether or not the account supplies a help link.
    EXPECT_NE(screen->opened[0].find("locale=en"), std::string::npos) << screen->opened[0];
    EXPECT_EQ(!screen->copied.empty(), c.wantCopied);
    if (c.wantCopied) {
      EXPECT_EQ(screen->copied[0], screen->opened[0]) << "the refused link itself is copied";
      EXPECT_EQ(screen->snacks,
                std::vector<std::string>{"Couldn’t open the browser. Link copied."});
      EXPECT_EQ(screen->durations.back(), 3000ms);
    }
    if (c.clipboardFails) {
      EXPECT_TRUE(screen->snacks.empty());
      // The single line belongs to the clipboard. A browser that merely reports false throws
      // nothing and logs nothing.
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0].rfind("[SETTINGS] Clipboard unavailable: ", 0), 0u);
    }
  }
  // A failing refresh is logged by type and the built-in link still opens.
  sources->sessionState = signedIn();
  // The last row left cached empty, so the cache read succeeds without an account and only the
  // refresh produces a log line.
  sources->fresh.reset();
  screen->browserOpens = true;
  screen->clipboardFails = false;
  logs.clear();
  run(controller->_openSupportUrl());
  EXPECT_EQ(logs, std::vector<std::string>{"[SETTINGS] Account refresh unavailable: runtime_error"})
      << "the type, never the message";
}

TEST_F(SettingsRouteControllerTest, ANotApprovedLinkCopiesTheFallback) {
  // The address has a user part in front of its host and is refused before the browser is asked.
  // What lands on the clipboard is the fallback, never the refused link.
  run(controller->_openRecoveryUrl("https://user@evil.example/", "https://vantorell.app/support",
                                   "copied"));
  EXPECT_TRUE(screen->opened.empty());
  EXPECT_EQ(screen->copied, std::vector<std::string>{"https://vantorell.app/support"});
  // The host is the same as in the accepted links, so it is the scheme alone that blocks this one.
  run(controller->_openRecoveryUrl("http://vantorell.app/support", "https://vantorell.app/x", "c"));
  EXPECT_TRUE(screen->opened.empty()) << "not https";
}

TEST_F(SettingsRouteControllerTest, LegalPagesReplaceThePathOfTheWebBase) {
  // The base has both a path and a query, to show that the path is replaced while the query
  // survives.
  sources->web = "https://vantorell.app/base?ref=1";
  run(controller->_openLegalUrl("/terms"));
  run(controller->_openPrivacyUrl());
  EXPECT_EQ(screen->opened, (std::vector<std::string>{"https://vantorell.app/terms?ref=1",
                                                      "https://vantorell.app/privacy?ref=1"}));
  screen->opened.clear();
  // Two different refusals follow: the first base has no authority to build on, the second forms a
  // valid address on a host that is not approved. Neither opens anything.
  sources->web = "not a url";
  run(controller->_openLegalUrl("/terms"));
  sources->web = "https://elsewhere.example";
  run(controller->_openLegalUrl("/terms"));
  EXPECT_TRUE(screen->opened.empty());
  EXPECT_TRUE(screen->copied.empty()) << "no copy, no notice";
}

TEST_F(SettingsRouteControllerTest, BuiltInPagesFallBackToDiagnostics) {
  run(controller->_openCaptivePortal());
  // The probe is plain http and opens all the same, because built-in pages do not pass through the
  // https check of _openRecoveryUrl.
  EXPECT_EQ(screen->opened.back().rfind("http://", 0), 0u);
  EXPECT_TRUE(screen->pushed.empty());
  // From here on the pushes add up. The refusing browser causes the first, the throwing browser
  // the second and the profile repair the third.
  screen->browserOpens = false;
  run(controller->_openServiceStatus());
  EXPECT_NE(screen->opened.back().find("/status"), std::string::npos);
  EXPECT_EQ(screen->pushed, std::vector<std::string>{"/settings/diagnostics"});
  screen->browserThrows = true;
  run(controller->_openCaptivePortal());
  EXPECT_EQ(screen->pushed.size(), 2u);
  // Only the throwing browser writes this line; the refusal before it led to diagnostics without a
  // log entry.
  EXPECT_EQ(logs.back().rfind("[SETTINGS] Failed to open captive portal: ", 0), 0u);
  // Repair on Linux is never proven, so it ends on the diagnostics screen.
  run(controller->repairProfile());
  EXPECT_EQ(screen->pushed.size(), 3u);
}

TEST_F(SettingsRouteControllerTest, RetryConnectsOrReconnectsByPhase) {
  // An empty phase means that there is no snapshot at all. The error and blocked rows are worth
  // noting: an error still reconnects, while blocked starts a new connection.
  const struct {
    std::optional<TunnelPhase> phase;
    const char* want;
  } cases[] = {
      {std::nullopt, "connect"},
      {TunnelPhase::idle, "connect"},
      {TunnelPhase::permissionRequired, "connect"},
      {TunnelPhase::disconnecting, "connect"},
      {TunnelPhase::blocked, "connect"},
      {TunnelPhase::connected, "reconnect"},
      {TunnelPhase::degraded, "reconnect"},
      {TunnelPhase::reconnecting, "reconnect"},
      {TunnelPhase::error, "reconnect"},
      {TunnelPhase::handshaking, "reconnect"},
  };
  for (const auto& c : cases) {
    sources->calls.clear();
    // Without the reset, a row with an empty phase would see the snapshot of the row before it.
    sources->snapshot.reset();
    if (c.phase) sources->snapshot = tunnel::idleTunnelSnapshot().copyWith({.phase = *c.phase});
    run(controller->retryConnection());
    EXPECT_EQ(sources->calls, std::vector<std::string>{c.want});
  }
}

TEST_F(SettingsRouteControllerTest, ChangeLocationSignedOutShowsTheFailure) {
  // No session is set and awaitSession yields none, so the open callback throws and the failure
  // callback turns that into one notice and one log line.
  run(controller->_openManagedLocationPicker());
  EXPECT_EQ(screen->snacks, std::vector<std::string>{"Couldn’t change location. Try again."});
  // Shows that the session check comes before the catalog store is asked for its callbacks.
  EXPECT_EQ(std::count(sources->calls.begin(), sources->calls.end(), "picker"), 0);
  EXPECT_EQ(logs.back().rfind("[SETTINGS] Failed to change managed location: ", 0), 0u);
}

TEST_F(SettingsRouteControllerTest, ProtocolAndAdBlockingFailureTexts) {
  // This exception type has its own notice, which explains the routing conflict. The runtime error
  // set afterwards falls into the general handler, for the first choice as well as for the
  // confirmation.
  sources->protocolFailure = std::make_exception_ptr(vpn::ManagedFastSmartRoutingUnsupported());
  run(controller->protocolSelected(vpn::VpnProtocolPreference::fast));
  sources->protocolFailure = std::make_exception_ptr(std::runtime_error("vault"));
  run(controller->protocolSelected(vpn::VpnProtocolPreference::stable));
  run(controller->confirmFastFullTunnel());
  sources->adFails = true;
  run(controller->adBlockingChanged(true));
  // Four failing calls give four notices in the order of the calls, so a missing or doubled notice
  // shows up here.
  EXPECT_EQ(screen->snacks,
            (std::vector<std::string>{
                "Fast on Linux requires All traffic through VPN. Choose Stable to use Smart "
                "routing, or select Fast again and confirm Full routing.",
                "Couldn’t save the mode. Try again.", "Couldn’t save the mode. Try again.",
                "Couldn't change ad blocking."}));
  sources->adFails = false;
  sources->calls.clear();
  run(controller->adBlockingChanged(false));
  // With the switch accepted, the reconnect is requested. In the failing call before,
  // setAdBlocking stopped the sequence ahead of it.
  EXPECT_EQ(sources->calls, std::vector<std::string>{"reconnectIfNeeded"});
}

TEST_F(SettingsRouteControllerTest, TheSettingsUpdateCheck) {
  // The view model is the real one over an in-memory vault, so the phases checked below are those
  // it actually holds after the controller has stored them.
  auto vault = std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  auto viewModel = SettingsViewModel::create(std::make_shared<SettingsRepository>(vault));
  run(viewModel->load());
  // Counts across all the rows and is never reset, so an unchanged 1 in the later rows means that
  // the callback did not run again.
  int updates = 0;
  auto onUpdate = [&updates] { ++updates; };

  updates::UpdateRequirementState none;
  none.checkedAt = base::time::UtcMicros(std::chrono::microseconds(1));
  updates::UpdateRequirementState available = none;
  available.isAvailable = true;
  available.latestVersion = "0.4.0";
  updates::UpdateRequirementState unavailable = none;
  unavailable.metadataUnavailable = true;

  struct Case {
    const char* name;
    std::optional<updates::UpdateRequirementState> verdict;
    DesktopUpdaterPhase wantPhase;
    int wantUpdates;
    bool wantNotice;
  };
  // The order of the rows matters. The second row leaves updateAvailable behind, and the third and
  // fourth must bring that state back after passing through checking. Run first, they would have
  // nothing but the initial state to restore.
  const Case cases[] = {
      {"no update", none, DesktopUpdaterPhase::idle, 0, true},
      {"available", available, DesktopUpdaterPhase::updateAvailable, 1, false},
      // The previous state, not idle, comes back.
      {"metadata unavailable", unavailable, DesktopUpdaterPhase::updateAvailable, 1, false},
      {"failing evaluation", std::nullopt, DesktopUpdaterPhase::updateAvailable, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen->snacks.clear();
    sources->verdict = c.verdict;
    run(controller->_checkForUpdates(viewModel, onUpdate));
    EXPECT_EQ(viewModel->snapshot().desktopUpdaterState.phase, c.wantPhase);
    EXPECT_EQ(updates, c.wantUpdates);
    // Compares the whole list, so a false value means that this exact notice was not the only one
    // shown.
    EXPECT_EQ(screen->snacks == std::vector<std::string>{"No updates"}, c.wantNotice);
  }
  // Restart-ready goes on without checking.
  DesktopUpdaterUxState ready;
  ready.phase = DesktopUpdaterPhase::restartReady;
  run(viewModel->setDesktopUpdaterState(ready));
  sources->calls.clear();
  run(controller->_checkForUpdates(viewModel, onUpdate));
  // The count rises from 1 to 2 because the callback runs directly, and the empty call list proves
  // that no evaluation was asked for.
  EXPECT_EQ(updates, 2);
  EXPECT_TRUE(sources->calls.empty());
}

TEST(AboutSheetTest, DisplayStates) {
  const l10n::AppLocalizationsEn en;
  updates::UpdateRequirementState fresh;
  // Any value will do, as aboutDisplayState only asks whether a check time exists. Without it the
  // verdict would read as noVerdict.
  fresh.checkedAt = base::time::UtcMicros(std::chrono::microseconds(1));
  updates::UpdateRequirementState stale = fresh;
  stale.isStale = true;
  updates::UpdateRequirementState update = fresh;
  update.isRequired = true;
  update.latestVersion = "1.0.0";
  // The same verdict gives checking here and update on the next line, which shows that a running
  // check takes precedence.
  EXPECT_EQ(aboutDisplayState(true, update), AboutDisplayState::checking);
  EXPECT_EQ(aboutDisplayState(false, update), AboutDisplayState::update);
  EXPECT_EQ(aboutDisplayState(false, fresh), AboutDisplayState::upToDate);
  EXPECT_EQ(aboutDisplayState(false, stale), AboutDisplayState::noVerdict);
  EXPECT_EQ(aboutDisplayState(false, std::nullopt), AboutDisplayState::noVerdict);
  EXPECT_EQ(aboutSheetTexts(AboutDisplayState::update, update, en).line,
            "Version 1.0.0 is available.");
  // The verdict passed here has no version, so the line falls back to the generic wording.
  EXPECT_EQ(aboutSheetTexts(AboutDisplayState::update, fresh, en).line, "Update available");
  const auto none = aboutSheetTexts(AboutDisplayState::noVerdict, std::nullopt, en);
  EXPECT_EQ(none.pill, "Couldn’t check for updates.");
  EXPECT_EQ(none.button, "Refresh");
  EXPECT_FALSE(aboutSheetTexts(AboutDisplayState::checking, std::nullopt, en).buttonEnabled);
  // These two values follow the constants in the build settings and must be changed together with
  // them.
  EXPECT_EQ(none.version, "v0.3.11");
  EXPECT_EQ(none.build, "Build: 25");
}

}  // namespace
}  // namespace clientcore::settings
