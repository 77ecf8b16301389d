// The Settings screen and its sheets on a private Xvfb display: loading, loaded, the banner, the
// rows that come and go, both themes and languages, every key, with a screenshot of each.

#include <gtest/gtest.h>
#include <gtkmm/overlay.h>
#include <gtkmm/spinner.h>

#include "client/src/features/product_truth/canonical_customer_localization.h"
#include "client/src/features/settings/presentation/settings_screen.h"
#include "client/src/features/settings/presentation/settings_sheets.h"
#include "client/src/features/settings/presentation/testing/no_settings_sheets.h"
#include "client/src/features/settings/presentation/testing/settings_xvfb_test.h"
#include "client/src/features/shell/testing/modal_host_window.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"
#include "packages/ui_kit/testing/missing_icons.h"
#include "packages/ui_kit/testing/narrow_window.h"
#include "packages/ui_kit/testing/widget_tree.h"

namespace clientcore::settings {
namespace {

using base::async::Future;
using brisel::testing::byKey;
using brisel::testing::shownTexts;
using secure_storage::fakes::InMemorySecureVault;

// Compares whole texts, not parts of them, so "None" has to be the complete text of some label.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Fixture that puts the real screen, controller and view model over an in-memory vault into the
// base fixture's window. A change in the view model reaches the controller, whose callback renders
// the new view into the screen. No sheet is opened through the controller here; the sheet tests
// place the sheet widgets in a window themselves and never call show().
class SettingsScreenUiTest : public testing::SettingsXvfbTest {
 protected:
  // The order matters: the controller is stopped first so that it no longer renders, then the
  // screen is destroyed, and the last settle runs what is still queued while the base fixture's
  // window exists. The controller is null in tests that never call show().
  ~SettingsScreenUiTest() override {
    if (controller) controller->stop();
    screen.reset();
    settle();
  }

  // Can be called repeatedly in one test, and each call builds a new controller and screen for the
  // theme and language. The vault is shared between calls, so stored values carry over.
  void show(const brisel::BriselTheme& theme, bool russian, SettingsScreenInputs in) {
    use(theme);
    std::shared_ptr<const l10n::AppLocalizations> l10n =
        russian ? std::shared_ptr<const l10n::AppLocalizations>(
                      std::make_shared<l10n::AppLocalizationsRu>())
                : std::make_shared<l10n::AppLocalizationsEn>();
    controller = SettingsScreenController::create(std::make_shared<testing::NoSettingsSheets>(),
                                                  l10n, [this] {
                                                    // The update below runs before the screen is
                                                    // constructed, so on the first call a render may
                                                    // arrive while the pointer is still null.
                                                    if (screen) screen->render(controller->view());
                                                  });
    controller->update(std::move(in));
    shell::DesktopShellScaffoldInputs frame;
    frame.title = russian ? "Настройки" : "Settings";
    frame.subtitle = russian ? "Подключение и поддержка" : "Connection and support";
    frame.selectedIndex = 2;
    frame.maxContentWidth = 680;
    frame.russian = russian;
    screen = std::make_unique<SettingsScreen>(theme, brisel::BriselAccessibilityPreferences{},
                                              frame, controller);
    // A GTK window holds one child, so a screen left from an earlier call has to be taken out
    // before the new one is added.
    if (window.get_child() != nullptr) window.remove();
    window.set_size_request(900, 1400);
    window.add(*screen);
    window.show_all();
    settle();
  }

  SettingsScreenInputs inputs() {
    SettingsScreenInputs in;
    // Each call makes a new view model over the shared vault, so its state comes from what is
    // stored and not from an earlier screen.
    in.viewModel = SettingsViewModel::create(std::make_shared<SettingsRepository>(vault));
    in.protocolPreference = vpn::VpnProtocolPreference::automatic;
    // Set so that the filtering row is shown by default. A test that wants it hidden resets the
    // value.
    in.adBlocking = AdBlockingState{true, true, 1};
    return in;
  }

  std::shared_ptr<InMemorySecureVault> vault = std::make_shared<InMemorySecureVault>();
  std::shared_ptr<SettingsScreenController> controller;
  std::unique_ptr<SettingsScreen> screen;
};

TEST_F(SettingsScreenUiTest, LoadingThenLoadedWithEveryKey) {
  // Holds one read of the first load, which keeps the loading page up long enough to check it and
  // take a screenshot.
  vault->hangOn(InMemorySecureVault::Op::kRead, "vt_desktop_updater_ux_state");
  show(dark, false, inputs());
  EXPECT_TRUE(contains(shownTexts(window), "Loading…"));
  EXPECT_FALSE(contains(shownTexts(window), "Block traffic without VPN"));
  screenshot("settings_en_dark_loading");
  auto* spinner =
      brisel::testing::findWidget<Gtk::Spinner>(window, [](Gtk::Spinner&) { return true; });
  // The pointer is used again after the load, which works because the loading page is hidden and
  // not destroyed.
  ASSERT_NE(spinner, nullptr);
  EXPECT_TRUE(spinner->property_active().get_value());
  vault->release();
  settle();
  // A spinning spinner keeps redrawing the window while its page is hidden.
  EXPECT_FALSE(spinner->property_active().get_value()) << "stopped once loaded";
  const auto texts = shownTexts(window);
  // Section titles, row titles, the footer and some values. With an empty vault the values are the
  // defaults: no site rules gives "None", the routing is "Smart" and the close action is "Hide".
  // "Automatic" comes from the inputs.
  for (const char* text : {"Connection", "App", "Notifications", "Help", "Documents", "Sign out",
                           "Block traffic without VPN", "Local network", "Diagnostics",
                           "Vantorell v0.3.11 (25)", "None", "Automatic", "Smart", "Hide"}) {
    EXPECT_TRUE(contains(texts, text)) << text;
  }
  // The last key belongs to the frame around the page and not to a settings row, so this also
  // shows that the frame was built.
  for (const char* key : {"settings.protocol", "settings.routingMode", "settings.siteRules",
                          "settings.adBlocking", "desktop.nav.settings"}) {
    EXPECT_NE(byKey(window, key), nullptr) << key;
  }
  screenshot("settings_en_dark_loaded");
}

TEST_F(SettingsScreenUiTest, TheBannerAndTheRowsThatComeAndGo) {
  // Fails writes of this key alone, so the reminder cannot be saved while the close action further
  // down still can.
  vault->failOn(InMemorySecureVault::Op::kWrite, "vt_reminder");
  SettingsScreenInputs in = inputs();
  in.protocolPreference.reset();
  in.adBlocking.reset();
  show(light, false, in);
  // The lookup finds hidden widgets too: the rows stay in the tree and are made invisible, so the
  // pointer is valid here.
  EXPECT_FALSE(byKey(window, "settings.protocol")->get_visible());
  EXPECT_FALSE(byKey(window, "settings.routingMode")->get_visible());
  EXPECT_FALSE(byKey(window, "settings.adBlocking")->get_visible());
  EXPECT_FALSE(screen->bannerShown());
  // Moves the switch as a user's tap would, before the controller is told. Without this the switch
  // would never leave true, and the later check that it returns to the stored value would prove
  // nothing.
  screen->toggle(SettingsRowId::reminder)->setValue(false);
  controller->activate(SettingsRowId::reminder, false);
  settle();
  EXPECT_TRUE(screen->bannerShown());
  EXPECT_EQ(screen->bannerText(), "Couldn’t change the reminder.");
  EXPECT_TRUE(screen->toggle(SettingsRowId::reminder)->value()) << "the stored value is shown";
  screenshot("settings_en_light_banner");
  // The banner follows the view model's error, so clearing it there is enough to hide the banner
  // on the next render.
  controller->inputs().viewModel->clearError();
  settle();
  EXPECT_FALSE(screen->bannerShown());

  // Another row still works after the failed write: one tap takes the default "Hide" to "Keep
  // open".
  controller->activate(SettingsRowId::closeAction);
  settle();
  EXPECT_EQ(screen->value(SettingsRowId::closeAction)->get_text(), "Keep open");
}

TEST_F(SettingsScreenUiTest, RussianInBothThemes) {
  // One rule holding two suffixes. The label counts the sites and not the rules, so the expected
  // text below is for 2 and not for 1. It is seeded before show() because the rules are read
  // during the load.
  vault->seed("vt_local_site_rules",
              R"({"schema_version":1,"local_site_rules":)"
              R"({"contract":"vantorell.local-site-rules.v1","mode":"exceptions",)"
              R"("rules":[{"action":"direct","domain_suffix":["a.ru","b.ru"]}]}})");
  // The second pass replaces the first pass's screen in the same window, and the seeded rules are
  // loaded again by a new view model.
  for (bool isDark : {true, false}) {
    SCOPED_TRACE(isDark);
    show(isDark ? dark : light, true, inputs());
    const auto texts = shownTexts(window);
    EXPECT_TRUE(contains(texts, "Подключение"));
    EXPECT_TRUE(contains(texts, "Блокировка без VPN"));
    EXPECT_TRUE(contains(texts, "Выйти из аккаунта"));
    EXPECT_EQ(screen->value(SettingsRowId::siteRules)->get_text(), "2 сайта");
    screenshot(isDark ? "settings_ru_dark" : "settings_ru_light");
  }
}

TEST_F(SettingsScreenUiTest, TheCustomerStateRowIsKeyedByItsSignatureAndRunsItsAction) {
  std::vector<std::string> ran;
  // Makes a callback that notes its name and completes at once. The name is copied into the
  // callback, because the parameter is gone by the time it runs.
  auto record = [&ran](std::string name) {
    return [&ran, name] {
      ran.push_back(name);
      return Future<void>::ready();
    };
  };
  product_truth::CustomerRecoveryCallbacks callbacks;
  // Every slot first gets a callback named "other", so an action sent to the wrong slot appears in
  // the record and does not pass unnoticed. The connect slot is then replaced, which has to come
  // after this loop.
  for (auto* slot :
       {&callbacks.changeLocation, &callbacks.connect, &callbacks.contactSupport,
        &callbacks.disconnect, &callbacks.manageDevices, &callbacks.openAccount,
        &callbacks.openCaptivePortal, &callbacks.openDiagnostics, &callbacks.openStatus,
        &callbacks.openSystemSettings, &callbacks.openUpdate, &callbacks.renewAccess,
        &callbacks.repairProfile, &callbacks.retryConnection, &callbacks.signIn}) {
    *slot = record("other");
  }
  callbacks.connect = record("connect");
  const l10n::AppLocalizationsEn en;
  product_truth::CanonicalCustomerPresentation connect;
  connect.stateCode = "ready";
  connect.protection = product_truth::CustomerProtectionState::notProtected;
  connect.title = "Ready to connect";
  connect.body = "Tap to connect.";
  connect.primaryAction = product_truth::CustomerRecoveryAction::connect;
  SettingsScreenInputs in = inputs();
  in.customerPresentation = connect;
  in.recoveryDispatcher = std::make_shared<product_truth::CustomerRecoveryDispatcher>(callbacks);
  show(dark, false, in);

  // The key is built from the presentation's signature, so it changes with the state and the
  // widget has to be looked up under the new key after an update.
  const std::string key = "settings.customerState." + connect.stateRecoverySignature();
  Gtk::Widget* row = byKey(window, key);
  ASSERT_NE(row, nullptr) << key;
  EXPECT_TRUE(row->get_mapped());
  // The expected title goes through the same localization step as the product's texts and is not
  // taken directly from connect.title.
  EXPECT_TRUE(contains(shownTexts(window), product_truth::localizedTitle(connect, en)));
  // Searches the row afresh on each call and tests whether the value is mapped, since a widget
  // that is hidden can still be in the tree.
  auto chevronShown = [&] {
    auto* trailing = brisel::testing::findWidget<brisel::BriselRowValue>(
        *screen->row(SettingsRowId::customerState), [](brisel::BriselRowValue&) { return true; });
    return trailing != nullptr && trailing->get_mapped();
  };
  EXPECT_TRUE(chevronShown()) << "the page can run connect";
  // Calling an empty function would throw, so the test stops here if the row has no tap.
  ASSERT_TRUE(screen->row(SettingsRowId::customerState)->semantics().tap);
  screen->row(SettingsRowId::customerState)->semantics().tap();
  settle();
  EXPECT_EQ(ran, std::vector<std::string>{"connect"});

  // A presentation whose action this page cannot run: a new key, and a tap runs nothing.
  product_truth::CanonicalCustomerPresentation waiting = connect;
  // The signature differs once the state and its action differ, which is what the key checks below
  // rely on.
  waiting.stateCode = "connecting";
  waiting.primaryAction = product_truth::CustomerRecoveryAction::wait;
  in = controller->inputs();
  in.customerPresentation = waiting;
  // Updates the controller already on screen instead of calling show(), so the existing row has to
  // change its key and drop its chevron in place.
  controller->update(in);
  settle();
  EXPECT_EQ(byKey(window, key), nullptr) << "the old key went";
  EXPECT_NE(byKey(window, "settings.customerState." + waiting.stateRecoverySignature()), nullptr);
  EXPECT_FALSE(chevronShown()) << "nothing to run for wait";
  // The row may have no tap at all or one that does nothing. Both are accepted, as long as the
  // record keeps its single "connect".
  if (auto tap = screen->row(SettingsRowId::customerState)->semantics().tap) tap();
  settle();
  EXPECT_EQ(ran, std::vector<std::string>{"connect"});
  screenshot("settings_en_dark_customer_state");
}

TEST_F(SettingsScreenUiTest, TheSheets) {
  // The sheets keep the theme they are drawn with.
  const brisel::BriselTheme& theme = dark;
  use(theme);
  const l10n::AppLocalizationsEn en;
  std::vector<size_t> taps;
  // Fast is offered but needs full routing, so all three options are listed.
  const auto protocol =
      protocolSheet({false, true, true, vpn::VpnProtocolPreference::automatic}, en);
  ChoiceSheetWidget protocolWidget(theme, protocol.title, choiceOptions(protocol), std::nullopt,
                                   [&taps](size_t i) { taps.push_back(i); });
  window.set_size_request(520, 500);
  window.add(protocolWidget);
  window.show_all();
  settle();
  for (const char* key :
       {"protocol.option.automatic", "protocol.option.stable", "protocol.option.fast"}) {
    EXPECT_NE(byKey(window, key), nullptr) << key;
  }
  screenshot("sheet_protocol");
  // The sheets are locals and the window takes one child, so each is removed before the next is
  // added and before it is destroyed.
  window.remove();

  // Smart is the current mode but is not available, the case in which its row must not react.
  const auto routing = routingModeSheet({false, runtime::RoutingMode::smartTunnel, false}, en);
  ChoiceSheetWidget routingWidget(theme, routing.title, choiceOptions(routing), std::nullopt,
                                  [&taps](size_t i) { taps.push_back(i); });
  window.add(routingWidget);
  window.show_all();
  settle();
  EXPECT_NE(byKey(window, "routing.option.smart_tunnel"), nullptr);
  // Passes if the row is insensitive or if it is not wrapped as an action. Either is enough to
  // stop a tap, so just the two together count as a failure.
  EXPECT_FALSE(routingWidget.row(0).get_sensitive() &&
               routingWidget.row(0).wrapping() == brisel::SettingsRowWrapping::action)
      << "Smart cannot be tapped while it is unavailable";
  screenshot("sheet_routing");
  window.remove();

  // Stays empty until the sheet's save callback runs, so it shows both that saving happened and
  // which rules were passed on.
  std::optional<runtime::LocalSiteRules> saved;
  SiteRulesSheetWidget sites(
      theme, false,
      runtime::LocalSiteRules::fromText("!domain:bank.example",
                                        runtime::LocalSiteRulesMode::exceptions),
      [&saved](runtime::LocalSiteRules r) { saved = r; }, [] {});
  window.set_size_request(520, 760);
  window.add(sites);
  window.show_all();
  settle();
  for (const char* key : {"siteRules.input", "siteRules.direct", "siteRules.add", "siteRules.save",
                          "siteRules.preset.twitch_1080p", "siteRules.preset.ai_vpn"}) {
    EXPECT_NE(byKey(window, key), nullptr) << key;
  }
  EXPECT_TRUE(contains(shownTexts(window), "bank.example")) << "shown without domain:";
  // Sets the text and presses the button, the same path a user takes. The cast relies on the
  // widget under this key being a Gtk::Button.
  sites.input().set_text("example.com");
  static_cast<Gtk::Button*>(byKey(window, "siteRules.add"))->clicked();
  settle();
  EXPECT_TRUE(contains(shownTexts(window), "Via VPN"));
  // An accepted address empties the field.
  EXPECT_EQ(sites.input().get_text(), "");
  // Text with spaces is not a site address, so it brings up the error line and adds nothing to the
  // list.
  sites.input().set_text("not a site!");
  static_cast<Gtk::Button*>(byKey(window, "siteRules.add"))->clicked();
  settle();
  EXPECT_TRUE(contains(shownTexts(window), "That doesn't look like a site address"));
  screenshot("sheet_site_rules");
  static_cast<Gtk::Button*>(byKey(window, "siteRules.save"))->clicked();
  settle();
  ASSERT_TRUE(saved);
  // The rule the sheet opened with and example.com make 2. The rejected text would have made it 3.
  EXPECT_EQ(saved->rules().size(), 2u);
  window.remove();
}

// Every icon of the screen's rows and of its choice sheets is one the icon theme has: GTK draws
// its missing-image picture for any other name. Both themes and languages, with screenshots.
TEST_F(SettingsScreenUiTest, EveryRowIconIsOneTheThemeHas) {
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  // The tuples hold pointers to the fixture's themes, since the widgets keep the theme they are
  // given and a copy inside the list would not outlive it.
  for (const auto& [name, theme, russian] :
       {std::tuple{"dark", &dark, false}, std::tuple{"light", &light, false},
        std::tuple{"dark_ru", &dark, true}, std::tuple{"light_ru", &light, true}}) {
    SCOPED_TRACE(name);
    show(*theme, russian, inputs());
    // Without the rows in the window the icon check would have little to look at and could pass
    // for the wrong reason.
    ASSERT_NE(byKey(window, "settings.siteRules"), nullptr) << "loaded";
    // Compared with an empty list and not by size, so a failure prints the names that are missing.
    EXPECT_EQ(brisel::testing::missingIcons(window), std::vector<std::string>{}) << "the screen";
    screenshot(std::string("settings_icons_") + name);
    // Frees the window for the sheets below. The screen object itself lives on until the next
    // show() replaces it.
    window.remove();

    // The two language classes are different types, so one side is cast to the base reference.
    // This gives the conditional a common type and avoids a copy.
    const l10n::AppLocalizations& l10n =
        russian ? static_cast<const l10n::AppLocalizations&>(ru) : en;
    const auto protocol =
        protocolSheet({false, true, true, vpn::VpnProtocolPreference::automatic}, l10n);
    // Fast is listed when it is offered, so a count of 3 makes sure its icon is among those
    // checked.
    ASSERT_EQ(protocol.options.size(), 3u) << "Automatic, Stable and Fast";
    const auto routing = routingModeSheet({false, runtime::RoutingMode::smartTunnel, true}, l10n);
    for (const auto& [sheetName, title, options] :
         {std::tuple{"protocol", protocol.title, choiceOptions(protocol)},
          std::tuple{"routing", routing.title, choiceOptions(routing)}}) {
      // Lives for one pass of the loop and is taken out of the window at the end of that pass,
      // before it is destroyed.
      ChoiceSheetWidget sheet(*theme, title, options, std::nullopt, [](size_t) {});
      window.set_size_request(520, 420);
      window.add(sheet);
      window.show_all();
      settle();
      EXPECT_EQ(brisel::testing::missingIcons(window), std::vector<std::string>{}) << sheetName;
      screenshot(std::string("sheet_icons_") + sheetName + "_" + name);
      window.remove();
    }
    SiteRulesSheetWidget sites(
        *theme, russian,
        runtime::LocalSiteRules::fromText("!domain:bank.example",
                                          runtime::LocalSiteRulesMode::exceptions),
        [](runtime::LocalSiteRules) {}, [] {});
    window.add(sites);
    window.show_all();
    settle();
    EXPECT_EQ(brisel::testing::missingIcons(window), std::vector<std::string>{}) << "site rules";
    // Leaves the window empty for the next theme and takes the sheet out before it is destroyed.
    window.remove();
  }
}

// The protocol, routing and site rules sheets as the route page presents them, in the narrowest
// window at large text in both languages; the site rules sheet grows by its error line and
// keeps its padding below its last answer.
TEST_F(SettingsScreenUiTest, TheSheetsFitTheNarrowestWindowAtLargeText) {
  // Kept for the whole test, so the windows and sheets of both languages are laid out while it is
  // in place.
  brisel::testing::LargeTextScale largeText;
  const int width = brisel::testing::kNarrowestWindowWidth;
  const int height = brisel::testing::kNarrowestWindowHeight;
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  for (bool russian : {false, true}) {
    SCOPED_TRACE(russian ? "ru" : "en");
    const std::string lang = russian ? "ru" : "en";
    const l10n::AppLocalizations& texts = russian ? static_cast<const l10n::AppLocalizations&>(ru)
                                                  : static_cast<const l10n::AppLocalizations&>(en);
    // Each language gets its own window, separate from the fixture's. It is declared before the
    // sheets, so they are destroyed first.
    shell::testing::ModalHostWindow win(dark, width, height);
    win.settle(loop);
    // GTK makes a window wider than asked when its content needs more room. The measurements below
    // would then be taken against the wrong width, so the test stops here.
    ASSERT_EQ(win.window.get_allocated_width(), width);
    // Waits for the layout, checks that the sheet's frame and its last widget lie within the
    // window, and saves a picture. It expects exactly one sheet, so the previous one must be
    // closed first. A failed ASSERT in here ends this lambda and not the test.
    auto fits = [&](Gtk::Widget& last, const std::string& name) {
      SCOPED_TRACE(name);
      win.settle(loop);
      ASSERT_EQ(win.modal.shownCount(), 1u);
      brisel::testing::expectFitsTheWindow(win.window, width, height, *win.modal.topFrame(), last);
      win.window.get_pixbuf()->save(
          std::string(VANTORELL_SETTINGS_SCREENSHOTS) + "/narrow_" + name + "_" + lang + ".png",
          "png");
    };

    const auto protocol =
        protocolSheet({false, true, true, vpn::VpnProtocolPreference::automatic}, texts);
    ChoiceSheetWidget protocolWidget(dark, protocol.title, choiceOptions(protocol), std::nullopt,
                                     [](size_t) {});
    auto shown = win.modal.presentSheet(protocolWidget, protocol.title, nullptr);
    // The last row is the lowest one, so it is the first to be cut off if the sheet is too tall.
    fits(protocolWidget.row(protocolWidget.size() - 1), "sheet_protocol");
    shown->close();

    const auto routing = routingModeSheet({false, runtime::RoutingMode::smartTunnel, false}, texts);
    ChoiceSheetWidget routingWidget(dark, routing.title, choiceOptions(routing), std::nullopt,
                                    [](size_t) {});
    shown = win.modal.presentSheet(routingWidget, routing.title, nullptr);
    fits(routingWidget.row(routingWidget.size() - 1), "sheet_routing");
    shown->close();

    SiteRulesSheetWidget sites(
        dark, russian,
        runtime::LocalSiteRules::fromText("!domain:bank.example",
                                          runtime::LocalSiteRulesMode::exceptions),
        [](runtime::LocalSiteRules) {}, [] {});
    shown = win.modal.presentSheet(sites, russian ? "Сайты" : "Sites", nullptr);
    // Found once and used again after the error appears, so the button has to be the same widget
    // before and after.
    Gtk::Widget* save = byKey(win.window, "siteRules.save");
    ASSERT_NE(save, nullptr);
    fits(*save, "sheet_site_rules");
    // The space between the bottom of the save button and the bottom of the sheet. For example, a
    // frame at y 40 with height 600 ends at 640, and a button at y 560 with height 48 ends at 608,
    // which leaves 32.
    auto below = [&] {
      const Gdk::Rectangle frame = brisel::testing::boxInWindow(*win.modal.topFrame(), win.window);
      const Gdk::Rectangle last = brisel::testing::boxInWindow(*save, win.window);
      return frame.get_y() + frame.get_height() - (last.get_y() + last.get_height());
    };
    // Taken after fits() has let the layout settle and before the error is triggered, so these two
    // are the values without the error line.
    const int plainHeight = win.modal.topFrame()->get_allocated_height();
    const int plainBelow = below();
    sites.input().set_text("not a site!");
    static_cast<Gtk::Button*>(byKey(win.window, "siteRules.add"))->clicked();
    win.settle(loop);
    // Confirms that the error line is really shown. Without it the sizes below would compare two
    // equal layouts.
    ASSERT_TRUE(contains(shownTexts(win.window), russian
                                                     ? "Не похоже на адрес сайта"
                                                     : "That doesn't look like a site address"));
    fits(*save, "sheet_site_rules_error");
    // Shorter than the window, so it has room to grow.
    ASSERT_LT(win.modal.topFrame()->get_allocated_height(), height);
    // Together with the next check this shows where the line's height goes: the sheet gets taller,
    // and the space under the save button is not used up to make room.
    EXPECT_GT(win.modal.topFrame()->get_allocated_height(), plainHeight);
    EXPECT_EQ(below(), plainBelow);
    // Closed and settled before the sheet and the window go out of scope, so the modal no longer
    // shows a widget that is about to be destroyed.
    shown->close();
    win.settle(loop);
  }
}

}  // namespace
}  // namespace clientcore::settings
