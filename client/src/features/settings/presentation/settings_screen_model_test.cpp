/*
 * Drives the settings screen's controller and the functions that build its choice sheets, without
 * creating a widget. The fixture joins a real view model and repository to an in-memory vault, and
 * a fake presenter answers sheets at once with values the test sets beforehand. A test passes
 * inputs to the controller, runs the fake event loop until it is idle, then reads the view, the
 * recorded sheet arguments or the vault. Time moves when the loop is advanced, so the refresh
 * timeout is checked without real waiting. The sheet tests at the end need no fixture, as they
 * compare plain arguments with plain results.
 */
#include "client/src/features/settings/presentation/settings_screen_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::settings {
namespace {

using base::async::Completer;
using base::async::Future;
using runtime::LocalSiteRules;
using runtime::LocalSiteRulesMode;
using runtime::RoutingMode;
using vpn::VpnProtocolPreference;
using namespace std::chrono_literals;

const l10n::AppLocalizationsEn kEn;
const l10n::AppLocalizationsRu kRu;

// Sheets and dialogs answered by the test.
class FakePresenter final : public SettingsScreenPresenter {
 public:
  // The controller must not apply an answer once this is false, so a test clears shown to stand
  // for a screen that left while its sheet was open.
  bool mounted() const override { return shown; }
  Future<std::optional<VpnProtocolPreference>> showProtocolSheet(ProtocolSheetArgs args) override {
    // Arguments are recorded even when the answer is empty, so a test can check what the sheet
    // would have offered without choosing anything.
    protocolArgs.push_back(args);
    return Future<std::optional<VpnProtocolPreference>>::ready(protocolAnswer);
  }
  Future<std::optional<RoutingMode>> showRoutingModeSheet(RoutingModeSheetArgs args) override {
    routingArgs.push_back(args);
    return Future<std::optional<RoutingMode>>::ready(routingAnswer);
  }
  Future<std::optional<LocalSiteRules>> showSiteRulesSheet(LocalSiteRules rules) override {
    siteRulesShown.push_back(rules);
    return Future<std::optional<LocalSiteRules>>::ready(siteRulesAnswer);
  }
  Future<bool> confirmFastFullTunnel() override {
    // Counts the questions asked, whether the answer is yes or no. The fixture's confirmedFull
    // counts the changes that followed a yes.
    ++confirmations;
    return Future<bool>::ready(confirmAnswer);
  }

  bool shown = true;
  // An empty answer stands for a sheet closed without a choice, which is the default for the three
  // sheets.
  std::optional<VpnProtocolPreference> protocolAnswer;
  std::optional<RoutingMode> routingAnswer;
  std::optional<LocalSiteRules> siteRulesAnswer;
  bool confirmAnswer = false;
  std::vector<ProtocolSheetArgs> protocolArgs;
  std::vector<RoutingModeSheetArgs> routingArgs;
  std::vector<LocalSiteRules> siteRulesShown;
  int confirmations = 0;
};

class SettingsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The controller does not get the view model here. It arrives through inputs(), so a test may
    // replace viewModel as long as it does so before calling inputs().
    viewModel = SettingsViewModel::create(std::make_shared<SettingsRepository>(vault));
    controller = SettingsScreenController::create(
        presenter, std::make_shared<l10n::AppLocalizationsEn>(), [this] { ++renders; });
  }
  // The render callback captures the fixture, so the controller is stopped while the fixture's
  // members still exist.
  void TearDown() override { controller->stop(); }

  SettingsScreenInputs inputs() {
    SettingsScreenInputs in;
    in.viewModel = viewModel;
    in.protocolPreference = VpnProtocolPreference::automatic;
    in.onProtocolSelected = [this](VpnProtocolPreference p) {
      selected.push_back(p);
      return Future<void>::ready();
    };
    // The mode is written through a second repository over the same vault, behind the back of the
    // fixture's view model. The new value reaches the view because the controller reloads after
    // this future completes.
    in.onConfirmFastFullTunnel = [this] {
      ++confirmedFull;
      // What the route page's change does to the store.
      return std::make_shared<SettingsRepository>(vault)->setRoutingMode(RoutingMode::fullTunnel);
    };
    in.onSignedOut = [this] { ++signedOut; };
    return in;
  }
  // Running the loop to idle completes the first load, so a test that calls this can read stored
  // values straight away.
  void start(SettingsScreenInputs in) {
    controller->update(std::move(in));
    loop.runUntilIdle();
  }
  // Steps the fake clock up to 20 times by 500 ms, 10 seconds in all, which is enough to pass the
  // five-second refresh limit. The ASSERT leaves this helper but not the calling test, so the
  // checks after a failed settle still run.
  void settle(Future<void> f) {
    loop.runUntilIdle();
    for (int i = 0; i < 20 && !f.isDone(); ++i) loop.advance(500ms);
    ASSERT_TRUE(f.isDone());
  }

  // Declared first so that it is built before the vault, view model and controller and destroyed
  // after them.
  base::async::FakeEventLoop loop;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::shared_ptr<SettingsViewModel> viewModel;
  std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
  std::shared_ptr<SettingsScreenController> controller;
  std::vector<VpnProtocolPreference> selected;
  int confirmedFull = 0;
  int signedOut = 0;
  int renders = 0;
};

TEST_F(SettingsScreenTest, OnlyTheFrameShowsBeforeTheFirstLoad) {
  // Holding the read of this single key is enough to keep the whole first load pending, so the
  // loading view can be examined for as long as the test needs.
  vault->hangOn(secure_storage::fakes::InMemorySecureVault::Op::kRead,
                "vt_desktop_updater_ux_state");
  controller->update(inputs());
  loop.runUntilIdle();
  EXPECT_TRUE(controller->view().loading);
  EXPECT_EQ(controller->view().loadingLabel, "Loading…");
  vault->release();
  loop.runUntilIdle();
  EXPECT_FALSE(controller->view().loading);
  // A lower bound rather than an exact count, so an additional render does not break the test.
  EXPECT_GE(renders, 2) << "the view model's changes reach the screen";
}

TEST_F(SettingsScreenTest, RowsShownPerState) {
  struct Case {
    const char* name;
    std::optional<VpnProtocolPreference> protocol;
    std::optional<AdBlockingState> ads;
    bool wantProtocolRows;
    bool wantAds;
  };
  AdBlockingState available{true, true, 1};
  AdBlockingState unavailable{false, false, 0};
  // The protocol and routing rows share one condition, a known protocol preference, hence the
  // single wantProtocolRows. The filtering row is hidden both when its state is unknown and when
  // it is known to be unavailable.
  const Case cases[] = {
      {"everything", VpnProtocolPreference::stable, available, true, true},
      {"no preference yet", std::nullopt, available, false, true},
      {"filtering unknown", VpnProtocolPreference::stable, std::nullopt, true, false},
      {"filtering not available", VpnProtocolPreference::stable, unavailable, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsScreenInputs in = inputs();
    in.protocolPreference = c.protocol;
    in.adBlocking = c.ads;
    // The cases update the same controller, so rows must also change between cases: the protocol
    // row is shown, then hidden in the second case, then shown again in the third.
    start(in);
    const SettingsScreenView v = controller->view();
    // A hidden row is still returned with visible set to false, which is why the pointer is used
    // without a null check.
    EXPECT_EQ(v.row(SettingsRowId::protocol)->visible, c.wantProtocolRows);
    EXPECT_EQ(v.row(SettingsRowId::routingMode)->visible, c.wantProtocolRows);
    EXPECT_EQ(v.row(SettingsRowId::adBlocking)->visible, c.wantAds);
    EXPECT_TRUE(v.row(SettingsRowId::siteRules)->visible);
    EXPECT_EQ(v.row(SettingsRowId::siteRules)->key, "settings.siteRules");
    // The number of sections stays at six whichever rows are hidden.
    EXPECT_EQ(v.sections.size(), 6u);
  }
  EXPECT_EQ(controller->view().footer, "Vantorell v0.3.11 (25)");
  // The build number is trimmed before use, so " 25 " gives "(25)". One that is blank after
  // trimming drops the brackets along with the number.
  EXPECT_EQ(settingsVersionFooter("0.3.11", " 25 "), "Vantorell v0.3.11 (25)");
  EXPECT_EQ(settingsVersionFooter("0.3.11", "  "), "Vantorell v0.3.11");
}

// The Russian word follows the last digits: 1 and 21 share a form, 2 takes another, 5 a third. 111
// ends in 1 but also in 11, so it takes the same form as 5. Zero has a word of its own in both
// languages.
TEST(SettingsScreenTextsTest, SiteCountInBothLanguages) {
  struct Case {
    int count;
    const char* english;
    const char* russian;
  };
  const Case cases[] = {
      {0, "None", "Нет"},         {1, "1 site", "1 сайт"},     {2, "2 sites", "2 сайта"},
      {5, "5 sites", "5 сайтов"}, {21, "21 sites", "21 сайт"}, {111, "111 sites", "111 сайтов"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::string text;
    // Each line gets a different address, so the expected count does not depend on how duplicates
    // are treated. A count of 0 leaves the text empty.
    for (int i = 0; i < c.count; ++i) text += "s" + std::to_string(i) + ".example\n";
    const LocalSiteRules rules = LocalSiteRules::fromText(text, LocalSiteRulesMode::exceptions);
    EXPECT_EQ(siteCountLabel(rules, kEn), c.english);
    EXPECT_EQ(siteCountLabel(rules, kRu), c.russian);
  }
  // Domains, suffixes and ranges together.
  EXPECT_EQ(
      siteSelectorCount(LocalSiteRules::fromText(
          "domain:a.example\nb.example\n10.0.0.0/8\n!c.example", LocalSiteRulesMode::exceptions)),
      4u);
}

// There are three actions, so the fourth tap repeats the first result. The first tap gives "Keep
// open" because an empty vault starts at "Hide".
TEST_F(SettingsScreenTest, TheCloseActionCyclesOnFourTaps) {
  start(inputs());
  std::vector<std::string> values;
  for (int i = 0; i < 4; ++i) {
    controller->activate(SettingsRowId::closeAction);
    // Lets the change finish before the value is read and before the next tap starts from it.
    loop.runUntilIdle();
    values.push_back(*controller->view().row(SettingsRowId::closeAction)->value);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"Keep open", "Quit", "Hide", "Keep open"}));
}

TEST_F(SettingsScreenTest, ASlowFastRefreshFallsBackAfterFiveSeconds) {
  // Left pending until after the sheet has opened, so the timeout is what ends the wait.
  Completer<bool> never;
  SettingsScreenInputs in = inputs();
  in.fastProtocolAvailable = true;
  in.onRefreshFastProtocolAvailability = [never] { return never.future(); };
  start(in);
  Future<void> f = controller->_editProtocol(VpnProtocolPreference::automatic);
  loop.runUntilIdle();
  // 4900 ms and then 100 ms make exactly 5000 ms, which pins the limit from both sides: no sheet
  // just before it, one sheet once it is reached.
  loop.advance(4900ms);
  EXPECT_TRUE(presenter->protocolArgs.empty()) << "still waiting for the refresh";
  loop.advance(100ms);
  settle(f);
  ASSERT_EQ(presenter->protocolArgs.size(), 1u);
  EXPECT_TRUE(presenter->protocolArgs[0].fastAvailable) << "the last known value";
  EXPECT_TRUE(presenter->protocolArgs[0].fastNeedsFullRouting) << "smart routing saved on Linux";
  never.complete(false);  // a late answer changes nothing
  loop.runUntilIdle();
  EXPECT_EQ(presenter->protocolArgs.size(), 1u);

  // A refresh that answers replaces it.
  SettingsScreenInputs answered = inputs();
  // The last known value is true and the refresh answers false, so the flag that reaches the sheet
  // shows which of the two was used.
  answered.fastProtocolAvailable = true;
  answered.onRefreshFastProtocolAvailability = [] { return Future<bool>::ready(false); };
  start(answered);
  settle(controller->_editProtocol(VpnProtocolPreference::automatic));
  EXPECT_FALSE(presenter->protocolArgs.back().fastAvailable);
}

// Nothing is seeded, so the stored routing is the smart default and choosing Fast leads to the
// question. The steps share state: the second leaves full routing in the vault, and the third
// depends on it.
TEST_F(SettingsScreenTest, FastOverSmartRoutingAsksFirst) {
  SettingsScreenInputs in = inputs();
  in.fastProtocolAvailable = true;
  start(in);
  presenter->protocolAnswer = VpnProtocolPreference::fast;

  presenter->confirmAnswer = false;
  settle(controller->_editProtocol(VpnProtocolPreference::automatic));
  EXPECT_EQ(presenter->confirmations, 1);
  EXPECT_EQ(confirmedFull, 0);
  EXPECT_TRUE(selected.empty()) << "Cancel changes nothing";
  EXPECT_EQ(viewModel->snapshot().routingMode, RoutingMode::smartTunnel);

  presenter->confirmAnswer = true;
  settle(controller->_editProtocol(VpnProtocolPreference::automatic));
  EXPECT_EQ(confirmedFull, 1);
  // An accepted question goes through onConfirmFastFullTunnel and not onProtocolSelected, so the
  // selection callback has still not run.
  EXPECT_TRUE(selected.empty());
  EXPECT_EQ(*controller->view().row(SettingsRowId::routingMode)->value, "All traffic through VPN")
      << "reloaded after the change";

  // With full routing saved, Fast goes straight to the selection.
  settle(controller->_editProtocol(VpnProtocolPreference::automatic));
  // Still 2 after the third edit, so no question was asked this time and the choice went to
  // onProtocolSelected.
  EXPECT_EQ(presenter->confirmations, 2);
  EXPECT_EQ(selected, std::vector<VpnProtocolPreference>{VpnProtocolPreference::fast});

  // A sheet closed after the screen went away applies nothing.
  presenter->protocolAnswer = VpnProtocolPreference::stable;
  presenter->shown = false;
  settle(controller->_editProtocol(VpnProtocolPreference::automatic));
  EXPECT_EQ(selected.size(), 1u);
}

TEST_F(SettingsScreenTest, AStaleSmartChoiceIsIgnoredWhileFastIsSaved) {
  // Seeded before start, because the mode is read during the first load.
  vault->seed("vt_routing_mode", "full_tunnel");
  SettingsScreenInputs in = inputs();
  in.protocolPreference = VpnProtocolPreference::fast;
  start(in);
  // The fake returns Smart although the sheet was told it is unavailable. The controller therefore
  // has to check the answer again and cannot rely on the sheet to block it.
  presenter->routingAnswer = RoutingMode::smartTunnel;
  settle(controller->_editRoutingMode());
  ASSERT_EQ(presenter->routingArgs.size(), 1u);
  EXPECT_FALSE(presenter->routingArgs[0].smartAvailable);
  EXPECT_EQ(viewModel->snapshot().routingMode, RoutingMode::fullTunnel);
  // Checked in the vault as well as in the snapshot, so a write that the view model failed to show
  // would be caught.
  EXPECT_EQ(vault->value("vt_routing_mode"), "full_tunnel");

  SettingsScreenInputs stable = inputs();
  // The stored mode and the sheet's answer are the same as before. Just the protocol differs, so
  // it alone decides whether Smart is accepted.
  stable.protocolPreference = VpnProtocolPreference::stable;
  start(stable);
  settle(controller->_editRoutingMode());
  EXPECT_EQ(viewModel->snapshot().routingMode, RoutingMode::smartTunnel);
}

TEST_F(SettingsScreenTest, TheSiteEditorStoresWhatTheSheetReturns) {
  start(inputs());
  presenter->siteRulesAnswer =
      LocalSiteRules::fromText("a.example", LocalSiteRulesMode::exceptions);
  settle(controller->_editSiteRules());
  EXPECT_EQ(*controller->view().row(SettingsRowId::siteRules)->value, "1 site");
  // An empty answer must keep the saved rules and not clear them. This second sheet also shows
  // that the editor opens with what the first one stored.
  presenter->siteRulesAnswer.reset();
  settle(controller->_editSiteRules());
  EXPECT_EQ(presenter->siteRulesShown.back(), viewModel->snapshot().localSiteRules);
  EXPECT_EQ(*controller->view().row(SettingsRowId::siteRules)->value, "1 site");
}

TEST_F(SettingsScreenTest, ASignOutLeavesOnlyWithoutAnError) {
  int logouts = 0;
  bool fail = true;
  SettingsViewModelActions actions;
  actions.onSignOut = [&] {
    ++logouts;
    // The failure comes back as a failed future, not as a throw from the callback, and the
    // controller has to turn it into the view's error message.
    return fail ? Future<void>::failed(std::make_exception_ptr(std::runtime_error("no")))
                : Future<void>::ready();
  };
  // Actions are given when the view model is created, so the fixture's one is replaced, before
  // inputs() copies the pointer.
  viewModel = SettingsViewModel::create(std::make_shared<SettingsRepository>(vault), actions);
  start(inputs());
  settle(controller->_handleSignOut());
  EXPECT_EQ(signedOut, 0);
  EXPECT_EQ(controller->view().errorMessage, "Couldn’t sign out.");
  fail = false;
  settle(controller->_handleSignOut());
  EXPECT_EQ(signedOut, 1);
  // Both attempts reached the action, so the earlier failure did not block the second.
  EXPECT_EQ(logouts, 2);
}

// The three flags in the arguments are, in order, TV, Fast offered, and Fast needing full routing.
// A current Fast that is no longer offered stays in the list but disabled, so focus goes to index
// 0 and not to its own index 2. With Stable current on TV, focus is its index 1.
TEST(ChoiceSheetsTest, ProtocolOptions) {
  struct Case {
    const char* name;
    ProtocolSheetArgs args;
    std::vector<std::string> wantKeys;
    std::optional<size_t> wantFocus;
    bool wantFastEnabled;
  };
  const Case cases[] = {
      {"Fast unavailable",
       {false, false, false, VpnProtocolPreference::automatic},
       {"protocol.option.automatic", "protocol.option.stable"},
       std::nullopt,
       false},
      {"current Fast no longer offered, TV",
       {true, false, true, VpnProtocolPreference::fast},
       {"protocol.option.automatic", "protocol.option.stable", "protocol.option.fast"},
       0,
       false},
      {"all offered, TV on Stable",
       {true, true, false, VpnProtocolPreference::stable},
       {"protocol.option.automatic", "protocol.option.stable", "protocol.option.fast"},
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sheet = protocolSheet(c.args, kEn);
    std::vector<std::string> keys;
    for (const auto& o : sheet.options) keys.push_back(o.key);
    EXPECT_EQ(keys, c.wantKeys);
    EXPECT_EQ(sheet.initialFocus, c.wantFocus);
    // The last option draws no line below it, whether the list has two options or three.
    EXPECT_FALSE(sheet.options.back().separator);
    for (const auto& o : sheet.options) {
      EXPECT_EQ(o.selected, o.value == c.args.current);
      if (o.value == VpnProtocolPreference::fast) {
        EXPECT_EQ(o.enabled, c.wantFastEnabled);
      }
    }
  }
  ProtocolSheetArgs needsFull{false, true, true, VpnProtocolPreference::automatic};
  EXPECT_EQ(protocolSheet(needsFull, kEn).options[2].subtitle,
            "On Linux, Fast requires all internet traffic through VPN");
  EXPECT_EQ(protocolSheet({false, true, false, VpnProtocolPreference::automatic}, kRu).title,
            "Протокол");
}

// An empty result means there is nothing to apply, as when the current option is tapped again.
// Fast that still needs full routing is the exception: it is returned though already current, so
// that the routing can still be dealt with.
TEST(ChoiceSheetsTest, ProtocolAnswers) {
  using P = VpnProtocolPreference;
  struct Case {
    const char* name;
    ProtocolSheetArgs args;
    P tapped;
    std::optional<P> want;
  };
  const Case cases[] = {
      {"current Automatic", {false, true, false, P::automatic}, P::automatic, std::nullopt},
      {"current Stable", {false, true, false, P::stable}, P::stable, std::nullopt},
      {"current Fast", {false, true, false, P::fast}, P::fast, std::nullopt},
      {"current Fast needing full", {false, true, true, P::fast}, P::fast, P::fast},
      {"another option", {false, true, false, P::automatic}, P::stable, P::stable},
      {"disabled Fast", {false, false, false, P::fast}, P::fast, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(protocolSheetAnswer(c.args, c.tapped), c.want);
  }
}

TEST(ChoiceSheetsTest, RoutingOptionsAndAnswers) {
  // Smart is the saved mode but not available, so its option is both selected and disabled.
  RoutingModeSheetArgs unavailable{true, RoutingMode::smartTunnel, false};
  const auto sheet = routingModeSheet(unavailable, kEn);
  ASSERT_EQ(sheet.options.size(), 2u);
  EXPECT_EQ(sheet.options[0].key, "routing.option.smart_tunnel");
  EXPECT_EQ(sheet.options[1].key, "routing.option.full_tunnel");
  EXPECT_FALSE(sheet.options[0].enabled);
  EXPECT_TRUE(sheet.options[0].selected);
  EXPECT_TRUE(sheet.options[0].separator);
  EXPECT_FALSE(sheet.options[1].separator);
  EXPECT_EQ(sheet.options[0].subtitle,
            "On Linux, choose Stable or Automatic to use Smart routing.");
  EXPECT_EQ(sheet.initialFocus, 1u) << "focus on full while Smart is unavailable";
  EXPECT_EQ(routingModeSheet({true, RoutingMode::smartTunnel, true}, kEn).initialFocus, 0u);

  EXPECT_EQ(routingModeSheetAnswer(unavailable, RoutingMode::smartTunnel), std::nullopt);
  EXPECT_EQ(routingModeSheetAnswer(unavailable, RoutingMode::fullTunnel), RoutingMode::fullTunnel);
  // Empty because full routing is already the current mode. The line above returns the same tap,
  // since there the current mode is Smart.
  EXPECT_EQ(routingModeSheetAnswer({false, RoutingMode::fullTunnel, true}, RoutingMode::fullTunnel),
            std::nullopt);
  EXPECT_EQ(routingModeLabel(kRu, RoutingMode::fullTunnel), "Весь трафик через VPN");
  EXPECT_EQ(protocolPreferenceLabel(kRu, VpnProtocolPreference::automatic), "Автоматически");
}

}  // namespace
}  // namespace clientcore::settings
