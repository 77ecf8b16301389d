// The onboarding page on a private Xvfb display over the real session controller and first-run
// state: each step by its keys and texts in both languages, a screenshot of each, and the walk
// from the disclosure through a browser sign-in to "/home".

#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/app/router/router_view.h"
#include "client/src/features/onboarding/application/client_vpn_disclosure.h"
#include "client/src/features/onboarding/presentation/activation_submission.h"
#include "client/src/features/onboarding/presentation/onboarding_route_page.h"
#include "client/src/features/session/application/session_controller_test_support.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::onboarding {
namespace {

using base::net::http::testing::ScriptedAnswer;
using brisel::testing::accessibleId;
using brisel::testing::byKey;
using brisel::testing::shownTexts;
using secure_storage::fakes::InMemorySecureVault;
using session::testing_support::Harness;
using session::testing_support::sessionAnswer;
using session::testing_support::url;

// Compares whole strings: a label that merely contains `text` does not count, so callers must pass
// the full text with its punctuation, such as "3 of 1 devices in use."
bool showsText(Gtk::Widget& root, const std::string& text) {
  auto texts = shownTexts(root);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Finds the widget by key and emits the click on the button inside it. A failed ASSERT here
// returns from this helper only, so the calling test carries on after a missing key. The click
// starts work that may finish later, so call settle() before checking its outcome.
void press(Gtk::Widget& root, const std::string& key) {
  auto* widget = byKey(root, key);
  ASSERT_NE(widget, nullptr) << key;
  // The page uses two button classes, each wrapping its own button. Both casts are tried and one
  // must succeed; a key on any other kind of widget fails the test here.
  auto* primary = dynamic_cast<brisel::BriselPrimaryButton*>(widget);
  auto* secondary = dynamic_cast<brisel::BriselSecondaryButton*>(widget);
  ASSERT_TRUE(primary != nullptr || secondary != nullptr) << key;
  (primary != nullptr ? primary->button() : secondary->button()).clicked();
}

// Holds the harness, the theme and the page under test. A test first seeds the vault and scripts
// the HTTP answers, then calls show(), because the page's first load already runs in there.
// Members are public so that free helpers such as stepsByKeysAndTexts() and openCard() can drive
// the fixture.
class OnboardingRoutePageTest : public brisel::testing::XvfbTest {
 public:
  OnboardingRoutePageTest() {
    h.vault->seed(secure_storage::kLocalDeviceIdKey, "local-1");
    // By default the code exchange succeeds. Tests of a refusal or a server error replace this
    // answer for the same URL before they sign in.
    h.http->setDefault(url("/mobile-auth/exchange"),
                       ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at", "rt")));
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Saving a pixbuf does not create missing directories, so the folder has to exist before the
    // first screenshot(). An existing folder is fine.
    std::filesystem::create_directories(VANTORELL_ONBOARDING_SCREENSHOTS);
  }
  // Members would go in reverse order, the page before the window that contains it. The explicit
  // resets turn that round, and pump() then runs what is left while the harness and theme still
  // exist.
  ~OnboardingRoutePageTest() override {
    window.reset();
    page.reset();
    pump();
  }

  // Starts the harness without a session and puts the page in an offscreen window. The returned
  // reference is good until `page` is reset in the destructor.
  OnboardingRoutePage& show(bool russian) {
    h.startWith(std::nullopt);
    OnboardingRoutePageInputs inputs;
    inputs.browserSignIn = h.container->read(browserSignInCallbackProvider);
    // Records each location instead of navigating, so a test can check both where the page went
    // and how often.
    inputs.go = [this](const std::string& location) { went.push_back(location); };
    inputs.russian = russian;
    inputs.supportHandle = "@support_bot";
    window = std::make_unique<Gtk::OffscreenWindow>();
    window->set_default_size(480, 720);
    page = std::make_unique<OnboardingRoutePage>(theme, *h.container, inputs);
    // The window takes the page by reference and does not own it; `page` does, which is why
    // teardown has an order to keep.
    window->add(*page);
    window->show_all();
    settle();
    return *page;
  }
  // The harness loop and pump() take turns because work done in one can queue work in the other.
  // Four rounds are a fixed limit, not a wait for quiet: a longer chain of hand-overs needs
  // another settle().
  void settle() {
    for (int i = 0; i < 4; ++i) {
      h.loop.runUntilIdle();
      pump();
    }
  }
  // Writes, for example, "onboarding_en_access.png". The picture is not compared with anything.
  void screenshot(const std::string& name) {
    window->get_pixbuf()->save(
        std::string(VANTORELL_ONBOARDING_SCREENSHOTS) + "/onboarding_" + name + ".png", "png");
  }

  // Declared before the page, as is the theme, because the page keeps references to the theme and
  // to the container in here.
  Harness h;
  brisel::BriselTheme theme = brisel::BriselTheme::dark();
  std::unique_ptr<Gtk::OffscreenWindow> window;
  std::unique_ptr<OnboardingRoutePage> page;
  std::vector<std::string> went;
};

// The texts expected in one language; `name` is also the prefix of its screenshots.
struct Language {
  bool russian;
  std::string name, title, accept, signIn;
};

void stepsByKeysAndTexts(OnboardingRoutePageTest& t, const Language& lang);

TEST_F(OnboardingRoutePageTest, StepsByKeysAndTextsInEnglish) {
  stepsByKeysAndTexts(*this,
                      {false, "en", "How the VPN works", "Got it", "Sign in or create account"});
}

TEST_F(OnboardingRoutePageTest, StepsByKeysAndTextsInRussian) {
  stepsByKeysAndTexts(*this,
                      {true, "ru", "Как работает VPN", "Понятно", "Войти или создать аккаунт"});
}

void stepsByKeysAndTexts(OnboardingRoutePageTest& t, const Language& lang) {
  auto& h = t.h;
  auto& shown = t.show(lang.russian);
  EXPECT_EQ(shown.shown(), "vpnDisclosure");
  for (const char* key : {"onboarding.vpnDataUseDisclosure", "onboarding.acceptVpnDisclosure"}) {
    auto* widget = byKey(shown, key);
    ASSERT_NE(widget, nullptr) << key;
    // The widget key doubles as the accessible id, so changing a key changes both.
    EXPECT_EQ(accessibleId(*widget), key);
  }
  EXPECT_TRUE(showsText(shown, lang.title));
  EXPECT_TRUE(showsText(shown, lang.accept));
  t.screenshot(lang.name + "_disclosure");

  press(shown, "onboarding.acceptVpnDisclosure");
  t.settle();
  EXPECT_EQ(shown.shown(), "access");
  auto* signIn = byKey(shown, "onboarding.browserSignIn");
  ASSERT_NE(signIn, nullptr);
  EXPECT_EQ(accessibleId(*signIn), "onboarding.browserSignIn");
  EXPECT_TRUE(showsText(shown, lang.signIn));
  // The expected value is computed from the current inventory, not written out, so the check holds
  // when the inventory changes.
  EXPECT_EQ(
      h.vault->value(kVpnDisclosureAcceptanceKey),
      ClientVpnDisclosureAcceptance::forInventory(currentClientVpnDisclosureInventory()).encode());
  EXPECT_EQ(h.vault->value(kOnboardingIntroSeenKey), "true");
  t.screenshot(lang.name + "_access");
}

TEST_F(OnboardingRoutePageTest, BrowserSignInCompletesThePageAndGoesHome) {
  // The stored acceptance alone is enough to start at the access step; the intro-seen key is left
  // unset.
  h.vault->seed(
      kVpnDisclosureAcceptanceKey,
      ClientVpnDisclosureAcceptance::forInventory(currentClientVpnDisclosureInventory()).encode());
  auto& shown = show(false);
  ASSERT_EQ(shown.shown(), "access");
  press(shown, "onboarding.browserSignIn");
  settle();
  // Pressing the button only opens the browser once. The page must not move on until the callback
  // link arrives.
  ASSERT_EQ(h.launched.size(), 1u);
  EXPECT_TRUE(went.empty());
  // The state is read back from the URL just launched, so this line has to follow the press and
  // settle().
  h.deepLink("vantorell://auth/callback?code=one-time-code&state=" + h.launchedParameter("state"));
  settle();
  EXPECT_EQ(shown.shown(), "complete");
  // Comparing the whole vector also proves that the page went home exactly once.
  EXPECT_EQ(went, std::vector<std::string>{"/home"});
  EXPECT_EQ(h.vault->value(kActivationEducationSeenKey), "true");
}

TEST_F(OnboardingRoutePageTest, AFailedSignInShowsItsMessageAndNothingIsMarked) {
  h.vault->seed(
      kVpnDisclosureAcceptanceKey,
      ClientVpnDisclosureAcceptance::forInventory(currentClientVpnDisclosureInventory()).encode());
  h.http->setDefault(url("/mobile-auth/exchange"), ScriptedAnswer::json(500, "{}"));
  auto& shown = show(false);
  press(shown, "onboarding.browserSignIn");
  settle();
  h.deepLink("vantorell://auth/callback?code=one-time-code&state=" + h.launchedParameter("state"));
  settle();
  EXPECT_EQ(shown.shown(), "access");
  EXPECT_TRUE(went.empty());
  // The key must be absent altogether, not stored as "false".
  EXPECT_FALSE(h.vault->value(kActivationEducationSeenKey).has_value());
  auto* message = byKey(shown, "onboarding.message");
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(showsText(shown, "Something went wrong. Try again."));
  screenshot("en_sign_in_failed");
}

TEST_F(OnboardingRoutePageTest, AFailedLoadOffersRetry) {
  // Set before show(), since the first load happens there. The failure must be passing, because
  // the retry below expects to load normally.
  h.vault->failOn(InMemorySecureVault::Op::kRead, kOnboardingIntroSeenKey, nullptr, 1);
  auto& shown = show(false);
  EXPECT_EQ(shown.shown(), "failed");
  EXPECT_TRUE(showsText(shown, "Couldn’t load your data. Please try again."));
  screenshot("en_failed");
  press(shown, "onboarding.restoreRetry");
  settle();
  EXPECT_EQ(shown.shown(), "vpnDisclosure");
}

}  // namespace
}  // namespace clientcore::onboarding

namespace clientcore::onboarding {
namespace {

// The router's "/onboarding" builder makes this page over the app's container.
TEST_F(OnboardingRoutePageTest, TheRouterBuildsThePageAtOnboarding) {
  // This test builds the page itself, so it does the harness start that show() would otherwise do.
  h.startWith(std::nullopt);
  app::RouteContext context;
  context.container = h.container.get();
  context.inputs = std::make_shared<app::RoutePageInputs>();
  context.theme = &theme;
  auto builders = app::defaultRoutePageBuilders();
  // at() throws when no builder is registered under this name, which also fails the test.
  auto widget = builders.at("onboarding")(context, app::RoutePage{});
  auto* built = dynamic_cast<OnboardingRoutePage*>(widget.get());
  ASSERT_NE(built, nullptr);
  window = std::make_unique<Gtk::OffscreenWindow>();
  window->add(*built);
  window->show_all();
  settle();
  EXPECT_EQ(built->shown(), "vpnDisclosure");
  // `widget` owns the page here and, being local, would go before the fixture's window. Resetting
  // the window first keeps the same order as the destructor.
  window.reset();
  widget.reset();
  pump();
}

}  // namespace
}  // namespace clientcore::onboarding

namespace clientcore::onboarding {
namespace {

// Well formed: "VT" and four groups of four, so it passes the format check and reaches the
// service.
constexpr char kCode[] = "VT-AB12-CD34-EF56-GH78";

// Brings the page to the access step with the code entry open. It calls show() itself, so seed
// anything else first.
OnboardingRoutePage& openCard(OnboardingRoutePageTest& t, bool russian) {
  t.h.vault->seed(
      kVpnDisclosureAcceptanceKey,
      ClientVpnDisclosureAcceptance::forInventory(currentClientVpnDisclosureInventory()).encode());
  auto& shown = t.show(russian);
  press(shown, "onboarding.haveCode");
  t.settle();
  return shown;
}

TEST_F(OnboardingRoutePageTest, ActivationWhiteSpaceIsDroppedAndBadCodesShowTheirText) {
  auto& shown = openCard(*this, false);
  for (const char* key : {"onboarding.activationFallback", "onboarding.activationCodeField",
                          "onboarding.activateCode"}) {
    auto* widget = byKey(shown, key);
    ASSERT_NE(widget, nullptr) << key;
    EXPECT_EQ(accessibleId(*widget), key);
  }
  // The space and the line break go, 24 characters becoming 22, while the lower case stays as
  // typed.
  shown.codeField().set_text("vt-ab12 -cd34-ef56-gh78\n");
  EXPECT_EQ(shown.codeField().get_text(), "vt-ab12-cd34-ef56-gh78");
  shown.codeField().set_text("VT-AB12");
  press(shown, "onboarding.activateCode");
  settle();
  EXPECT_TRUE(showsText(shown, "Use the format VT-XXXX-XXXX-XXXX-XXXX"));
  // A badly formed code is stopped in the client: no request leaves at all.
  EXPECT_EQ(h.http->requests().size(), 0u);
  screenshot("en_activation_format_error");
}

TEST_F(OnboardingRoutePageTest, ActivationDeviceLimitListThenReplacingSignsIn) {
  // The queued 409 answers the first activation and the default 200 the next, so the same URL
  // first refuses and then signs in.
  h.http->enqueue(
      url("/client/auth/activate"),
      ScriptedAnswer::json(
          409,
          R"({"code":"DEVICE_LIMIT_EXCEEDED","device_limit":2,"unmanaged_occupancy":{"count":1},"occupied_device_count":3,"over_limit_by":0,"active_devices":[{"device_id":"d-7","platform":"linux","device_name":"<b>Kitchen</b> PC","last_seen_at":"2026-01-02T03:04:05Z"}]})"));
  h.http->setDefault(url("/client/auth/activate"),
                     ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at", "rt")));
  auto& shown = openCard(*this, true);
  shown.codeField().set_text(kCode);
  press(shown, "onboarding.activateCode");
  settle();
  ASSERT_NE(byKey(shown, "onboarding.deviceLimitRecovery"), nullptr);
  EXPECT_TRUE(showsText(shown, "Занято 3 из 2 устройств."));
  EXPECT_TRUE(showsText(shown, "1 место занято другими приложениями."));
  // If the name were read as markup, the tags would vanish from the text and this exact match
  // would fail.
  EXPECT_TRUE(showsText(shown, "<b>Kitchen</b> PC · linux")) << "service texts stay plain";
  EXPECT_TRUE(went.empty());
  screenshot("ru_device_limit");

  // The key ends in the `device_id` from the answer above.
  press(shown, "onboarding.replaceDevice.d-7");
  settle();
  EXPECT_EQ(shown.shown(), "complete");
  EXPECT_EQ(went, std::vector<std::string>{"/home"});
  EXPECT_EQ(h.vault->value(kActivationEducationSeenKey), "true");
  ASSERT_EQ(h.http->requests().size() >= 2, true);
}

}  // namespace
}  // namespace clientcore::onboarding

namespace clientcore::onboarding {
namespace {

// A browser sign-in refused for the device limit shows the card and no message; "Manage
// devices" opens the account's device page.
TEST_F(OnboardingRoutePageTest, BrowserDeviceLimitCardAndDeviceManagement) {
  h.vault->seed(
      kVpnDisclosureAcceptanceKey,
      ClientVpnDisclosureAcceptance::forInventory(currentClientVpnDisclosureInventory()).encode());
  h.http->setDefault(
      url("/mobile-auth/exchange"),
      ScriptedAnswer::json(
          409,
          R"({"code":"DEVICE_LIMIT_EXCEEDED","device_limit":1,"occupied_device_count":3,"unmanaged_occupancy":{"count":2},"recovery":{"action":"MANAGE_DEVICES","account_path":"/account/devices"},"active_devices":[{"device_id":"d-7","platform":"linux","device_name":"Box","last_seen_at":"2026-01-02T03:04:05Z"}]})"));
  auto& shown = show(false);
  press(shown, "onboarding.browserSignIn");
  settle();
  h.deepLink("vantorell://auth/callback?code=one-time-code&state=" + h.launchedParameter("state"));
  settle();
  ASSERT_NE(byKey(shown, "onboarding.browserDeviceLimitRecovery"), nullptr);
  // The card takes the place of the general error line, so the refusal is not reported twice.
  EXPECT_EQ(byKey(shown, "onboarding.message"), nullptr);
  EXPECT_TRUE(showsText(shown, "3 of 1 devices in use."));
  EXPECT_TRUE(showsText(shown, "2 slots are used by other apps."));
  // The answer carries no `over_limit_by`; the 2 matches 3 occupied devices less the limit of 1.
  EXPECT_TRUE(showsText(shown, "Device limit exceeded by 2."));
  ASSERT_NE(byKey(shown, "onboarding.retryBrowserSignIn"), nullptr);
  screenshot("en_browser_device_limit");

  // Drops the sign-in launch, so the count below covers the device page alone.
  h.launched.clear();
  press(shown, "onboarding.manageDevices");
  settle();
  ASSERT_EQ(h.launched.size(), 1u);
  EXPECT_EQ(
      h.launched[0],
      "https://vantorell.app/account/devices?source=vantorell_client&intent=device_limit_recovery");
}

}  // namespace
}  // namespace clientcore::onboarding
