// The onboarding page on a private Xvfb display over the real session controller and first-run
// state: each step by its keys and texts in both languages, a screenshot of each, and the walk
// from the disclosure through a browser sign-in to "/home".

#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/scrolledwindow.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/app/router/dev_sign_in.h"
#include "client/app/router/router_view.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/features/onboarding/application/client_vpn_disclosure.h"
#include "client/src/features/onboarding/presentation/activation_submission.h"
#include "client/src/features/onboarding/presentation/onboarding_route_page.h"
#include "client/src/features/onboarding/presentation/testing/pending_browser_sign_in.h"
#include "client/src/features/session/application/session_controller_test_support.h"
#include "packages/ui_kit/src/accessibility/live_region_widget.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/orb/orb.h"
#include "packages/ui_kit/testing/narrow_window.h"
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

// Matches a whole text exactly, never a part of one: with "Got it" on a button, looking for "Got"
// gives false. Expected strings must therefore carry the same punctuation and typographic
// apostrophes as the page.
bool showsText(Gtk::Widget& root, const std::string& text) {
  auto texts = shownTexts(root);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The keyed control is the kit's button or the button inside it.
void press(Gtk::Widget& root, const std::string& key) {
  // A failed ASSERT returns from this helper only. The failure is recorded with the key, but the
  // calling test runs on to its next line.
  auto* widget = byKey(root, key);
  ASSERT_NE(widget, nullptr) << key;
  // A key may sit on a kit wrapper or on a plain Gtk::Button. All three casts are tried because
  // the wrappers are not buttons themselves and have to be asked for their inner one.
  auto* primary = dynamic_cast<brisel::BriselPrimaryButton*>(widget);
  auto* secondary = dynamic_cast<brisel::BriselSecondaryButton*>(widget);
  auto* button = dynamic_cast<Gtk::Button*>(widget);
  ASSERT_TRUE(primary != nullptr || secondary != nullptr || button != nullptr) << key;
  if (button == nullptr) button = primary != nullptr ? &primary->button() : &secondary->button();
  // clicked() emits the signal directly, with no pointer event and no regard to sensitivity. A
  // press therefore reaches the handlers of a disabled button too, which the device-limit test
  // uses to show that nothing opens while a replacement is under way.
  button->clicked();
}

// Fixture that owns everything a page needs: the session harness, the theme, an offscreen window
// and the page itself. A test seeds the vault, scripts the HTTP answers and sets the public fields
// first, then calls show(), and from there alternates press() with settle(). Navigation is
// recorded in `went` instead of being carried out, so the page stays in place for checks after it
// has asked for "/home".
class OnboardingRoutePageTest : public brisel::testing::XvfbTest {
 public:
  OnboardingRoutePageTest() {
    // Seeded before any session starts, since show() and the router tests start the harness on
    // this same vault.
    h.vault->seed(secure_storage::kLocalDeviceIdKey, "local-1");
    // The browser exchange succeeds unless a test says otherwise. A later setDefault() for the
    // same address replaces this answer, and answers put in with enqueue() are used up before the
    // default is.
    h.http->setDefault(url("/mobile-auth/exchange"),
                       ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at", "rt")));
    // The style provider belongs to the whole screen, not to the window, so it outlives a single
    // fixture unless it is taken off again. The destructor and useTheme() both do so.
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Existing directories are no error here, so every test may ask for the same one.
    std::filesystem::create_directories(VANTORELL_ONBOARDING_SCREENSHOTS);
  }
  ~OnboardingRoutePageTest() override {
    // The window goes first because it holds the page as a child it does not own. The pump then
    // lets GTK finish pending work while the harness and the theme, which the page was built over,
    // still exist.
    window.reset();
    page.reset();
    pump();
    Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), provider);
  }

  // The page is drawn in `next` from here on.
  void useTheme(brisel::BriselTheme next) {
    auto screen = Gdk::Screen::get_default();
    // The old provider has to come off before `provider` is overwritten, as that field is the
    // handle used for removing it. Otherwise the old sheet would stay on the screen at the same
    // priority as the new one.
    Gtk::StyleContext::remove_provider_for_screen(screen, provider);
    theme = std::move(next);
    provider = theme.provider();
    Gtk::StyleContext::add_provider_for_screen(screen, provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  // Starts the session and builds a new page in a new window. Vault seeds, `preset`, `tvMode` and
  // the window size have to be in place before the call, because they are taken up here. The
  // returned reference is good until the fixture replaces or destroys the page.
  OnboardingRoutePage& show(bool russian) {
    h.startWith(std::nullopt);
    // Set after startWith(), when the container is ready to be read, and before the page is built,
    // so that the page's first drawing already sees TV mode.
    if (tvMode) base::state::readNotifier(*h.container, tvModeProvider).setState(true);
    // Works on a copy, and the lines below overwrite the browser sign-in, the navigation callback,
    // the language and the support handle. Values a test puts into `preset` for those four have no
    // effect.
    OnboardingRoutePageInputs inputs = preset;
    inputs.browserSignIn = h.container->read(browserSignInCallbackProvider);
    // Keeps each requested location in order. Two requests for the same place leave two entries,
    // which lets a test tell one navigation from a repeated one.
    inputs.go = [this](const std::string& location) { went.push_back(location); };
    inputs.russian = russian;
    // This handle turns up again inside the device-limit message that signInErrorLine() expects.
    inputs.supportHandle = "@support_bot";
    window = std::make_unique<Gtk::OffscreenWindow>();
    window->set_size_request(windowWidth, windowHeight);
    page = std::make_unique<OnboardingRoutePage>(theme, *h.container, inputs);
    window->add(*page);
    window->show_all();
    settle();
    return *page;
  }
  // Runs the harness loop and the GTK loop in turn, four times over, because work finished in one
  // can queue work in the other. It does not move the harness clock: a timer due at 500 ms has
  // still not fired after advancing 499 ms and settling. Timed behaviour needs h.loop.advance()
  // first.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      h.loop.runUntilIdle();
      pump();
    }
  }
  void screenshot(const std::string& name) {
    // Writes "onboarding_" + name + ".png", so "en_failed" becomes "onboarding_en_failed.png". A
    // name used twice overwrites the first picture. The image is not compared with anything here;
    // a failed save throws a Glib::Error.
    window->get_pixbuf()->save(
        std::string(VANTORELL_ONBOARDING_SCREENSHOTS) + "/onboarding_" + name + ".png", "png");
  }

  // Inputs a test sets before show(): the developer sign-ins of a development build.
  OnboardingRoutePageInputs preset;
  bool tvMode = false;
  // The size show() requests for the window. A fixture that needs another one changes these in its
  // constructor, before the page exists.
  int windowWidth = 480, windowHeight = 720;
  // Declared ahead of the theme, the window and the page. Members are destroyed in reverse order,
  // so the harness is still alive when those go.
  Harness h;
  brisel::BriselTheme theme = brisel::BriselTheme::dark();
  // Initialised from `theme`, so it has to stay declared after it.
  Glib::RefPtr<Gtk::CssProvider> provider = theme.provider();
  std::unique_ptr<Gtk::OffscreenWindow> window;
  std::unique_ptr<OnboardingRoutePage> page;
  // Locations the page asked to go to, oldest first.
  std::vector<std::string> went;
};

// What the steps test expects in one language. The tests fill it by position and five fields are
// strings, so a changed field order would still compile and swap the expectations.
struct Language {
  bool russian;
  std::string name, title, body, accept, signIn;
};

// Declared ahead of its definition because the two tests below call it, while the helpers it
// relies on come later.
void stepsByKeysAndTexts(OnboardingRoutePageTest& t, const Language& lang);

TEST_F(OnboardingRoutePageTest, StepsByKeysAndTextsInEnglish) {
  stepsByKeysAndTexts(*this, {false, "en", "How the VPN works",
                              "Vantorell protects this device’s traffic over a VPN.", "Got it",
                              "Sign in or create account"});
}

TEST_F(OnboardingRoutePageTest, StepsByKeysAndTextsInRussian) {
  stepsByKeysAndTexts(*this, {true, "ru", "Как работает VPN",
                              "Vantorell защищает трафик этого устройства через VPN.", "Понятно",
                              "Войти или создать аккаунт"});
}

// The node's "live" attribute, or none.
std::optional<std::string> liveAttribute(AtkObject* node) {
  // ATK hands over a newly built list that the caller has to free, which is why the loop has no
  // early return.
  AtkAttributeSet* attributes = atk_object_get_attributes(node);
  std::optional<std::string> value;
  for (GSList* at = attributes; at != nullptr; at = at->next) {
    const auto* attribute = static_cast<const AtkAttribute*>(at->data);
    // The assignment copies the characters into a std::string, so the value stays good after the
    // set is freed below.
    if (std::string(attribute->name) == "live") value = attribute->value;
  }
  atk_attribute_set_free(attributes);
  return value;
}

// The brand heads the step: the mark of the given size, drawn, over the product name.
void expectBrand(OnboardingRoutePageTest& t, int markSize) {
  // Only a mapped mark counts. One that belongs to a part of the page not on display would be
  // passed over.
  auto* mark = brisel::testing::findWidget<brisel::BriselBrandMark>(
      *t.page, [](auto& m) { return m.get_mapped(); });
  ASSERT_NE(mark, nullptr);
  // A loaded machine may take more than one pass of the loop to lay a new step out.
  for (int i = 0; i < 200 && mark->get_allocated_width() <= 1; ++i) {
    t.settle();
    g_usleep(10000);
  }
  EXPECT_EQ(mark->get_allocated_width(), markSize);
  EXPECT_EQ(mark->get_allocated_height(), markSize);
  auto* name = brisel::testing::findWidget<Gtk::Label>(
      *t.page, [](Gtk::Label& l) { return l.get_mapped() && l.get_text() == "Vantorell"; });
  ASSERT_NE(name, nullptr);
  const Gdk::Rectangle m = brisel::testing::boxInWindow(*mark, *t.window);
  const Gdk::Rectangle n = brisel::testing::boxInWindow(*name, *t.window);
  // The mark's bottom edge may touch the top of the name but not overlap it.
  EXPECT_LE(m.get_y() + m.get_height(), n.get_y());
  // Compares the horizontal centres and allows one pixel because the halves are whole numbers. A
  // mark 72 wide at x 204 has its centre at 240; a name 101 wide at x 190 gives 190 + 50 = 240 as
  // well.
  EXPECT_NEAR(m.get_x() + m.get_width() / 2, n.get_x() + n.get_width() / 2, 1);
}

// Walks from the disclosure to the access step on an empty first-run state. It checks that each
// control's key is also its accessible id, that the texts are in the asked language, and that
// accepting leaves its record in the vault.
void stepsByKeysAndTexts(OnboardingRoutePageTest& t, const Language& lang) {
  auto& h = t.h;
  auto& shown = t.show(lang.russian);
  EXPECT_EQ(shown.shown(), "vpnDisclosure");
  for (const char* key : {"onboarding.vpnDataUseDisclosure", "onboarding.acceptVpnDisclosure"}) {
    auto* widget = byKey(shown, key);
    ASSERT_NE(widget, nullptr) << key;
    EXPECT_EQ(accessibleId(*widget), key);
  }
  EXPECT_TRUE(showsText(shown, lang.title));
  EXPECT_TRUE(showsText(shown, lang.accept));
  // The brand is drawn larger on the disclosure, 72 pixels, than on the access step, 48. The two
  // calls pin both sizes.
  expectBrand(t, 72);
  // The step's title and body reach a screen reader as one live region.
  auto* region = brisel::testing::findWidget<brisel::BriselLiveRegion<std::string>>(
      shown, [](auto&) { return true; });
  ASSERT_NE(region, nullptr);
  // Role, name, description and the "live" attribute are checked on the ATK node itself, since
  // that is what assistive technology gets to see, whatever the labels on screen say.
  EXPECT_EQ(atk_object_get_role(region->node()), ATK_ROLE_NOTIFICATION);
  EXPECT_EQ(atk_object_get_name(region->node()), lang.title);
  EXPECT_EQ(atk_object_get_description(region->node()), lang.body);
  EXPECT_EQ(liveAttribute(region->node()), "polite");
  t.screenshot(lang.name + "_disclosure");

  press(shown, "onboarding.acceptVpnDisclosure");
  t.settle();
  EXPECT_EQ(shown.shown(), "access");
  auto* signIn = byKey(shown, "onboarding.browserSignIn");
  ASSERT_NE(signIn, nullptr);
  EXPECT_EQ(accessibleId(*signIn), "onboarding.browserSignIn");
  EXPECT_TRUE(showsText(shown, lang.signIn));
  // The expected record is computed from the current disclosure inventory instead of being written
  // out, so a change of the inventory needs no change here. Seeding the same value before show()
  // is how other tests start at the access step.
  EXPECT_EQ(
      h.vault->value(kVpnDisclosureAcceptanceKey),
      ClientVpnDisclosureAcceptance::forInventory(currentClientVpnDisclosureInventory()).encode());
  // Accepting the disclosure stores two things: the acceptance record and this mark.
  EXPECT_EQ(h.vault->value(kOnboardingIntroSeenKey), "true");
  expectBrand(t, 48);
  t.screenshot(lang.name + "_access");
}

// The disclosure's buttons follow its text in every theme variant: no empty stretch between
// them in a tall window.
struct ThemeVariant {
  // Serves as the test's name suffix and as part of the screenshot name. googletest allows only
  // letters, digits and underscores in it, and it has to be unique within the suite.
  const char* name;
  bool dark;
  bool highContrast;
};

class OnboardingDisclosureLayoutTest : public OnboardingRoutePageTest,
                                       public ::testing::WithParamInterface<ThemeVariant> {
 protected:
  // The parameter is already available in the constructor, and the theme has to be changed there:
  // the page receives its theme when show() builds it in the test body.
  OnboardingDisclosureLayoutTest() {
    useTheme(GetParam().dark ? brisel::BriselTheme::dark(GetParam().highContrast)
                             : brisel::BriselTheme::light(GetParam().highContrast));
  }
};

TEST_P(OnboardingDisclosureLayoutTest, TheButtonsFollowTheText) {
  auto& shown = show(false);
  // Grows the window after the page is shown. The height of 900 leaves far more room than the
  // disclosure needs, and only then could an expanding gap be seen.
  window->set_size_request(480, 900);
  // On a loaded machine the new size can take more than one pass of the loop to be laid out;
  // the layout is only measured once it has been.
  for (int i = 0; i < 200 && window->get_allocated_height() < 900; ++i) {
    settle();
    g_usleep(10000);
  }
  settle();
  ASSERT_GE(window->get_allocated_height(), 900);
  ASSERT_EQ(shown.shown(), "vpnDisclosure");
  Gtk::Widget* card = byKey(shown, "onboarding.vpnDataUseDisclosure");
  Gtk::Widget* accept = byKey(shown, "onboarding.acceptVpnDisclosure");
  ASSERT_NE(card, nullptr);
  ASSERT_NE(accept, nullptr);
  int cardX = 0, cardY = 0, acceptX = 0, acceptY = 0;
  // Both positions are turned into the page's own coordinates so that they can be subtracted. The
  // call returns false when the widgets share no common window, in which case the numbers would
  // mean nothing.
  ASSERT_TRUE(card->translate_coordinates(shown, 0, 0, cardX, cardY));
  ASSERT_TRUE(accept->translate_coordinates(shown, 0, 0, acceptX, acceptY));
  // The distance from the card's bottom to the button's top. A card at y 200 that is 300 high ends
  // at 500; with the button at 524 the gap is 24, inside the allowed 16 to 48.
  const int gap = acceptY - (cardY + card->get_allocated_height());
  // The frame's column gap and the actions' own margin; the window has room to spare.
  EXPECT_GE(gap, 16);
  EXPECT_LE(gap, 48) << "card ends at " << cardY + card->get_allocated_height()
                     << ", the button starts at " << acceptY;
  // A small gap alone would also hold if card and button had both slid to the bottom. This asks
  // for more than 100 pixels free below the button: in a page 900 high it has to end above 800.
  EXPECT_LT(acceptY + accept->get_allocated_height(), shown.get_allocated_height() - 100);
  screenshot(std::string("disclosure_") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Themes, OnboardingDisclosureLayoutTest,
                         ::testing::Values(ThemeVariant{"dark", true, false},
                                           ThemeVariant{"light", false, false},
                                           ThemeVariant{"dark_high_contrast", true, true},
                                           ThemeVariant{"light_high_contrast", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the acceptance already stored the page opens at the access step. The sign-in then runs in
// two halves: the press opens one browser address, and the deep link brings the one-time code
// back. Nothing may navigate in between.
TEST_F(OnboardingRoutePageTest, BrowserSignInCompletesThePageAndGoesHome) {
  h.vault->seed(
      kVpnDisclosureAcceptanceKey,
      ClientVpnDisclosureAcceptance::forInventory(currentClientVpnDisclosureInventory()).encode());
  auto& shown = show(false);
  ASSERT_EQ(shown.shown(), "access");
  press(shown, "onboarding.browserSignIn");
  settle();
  ASSERT_EQ(h.launched.size(), 1u);
  EXPECT_TRUE(went.empty());
  // The callback has to repeat the "state" value that the launched address carried, so it is read
  // from that address instead of being made up.
  h.deepLink("vantorell://auth/callback?code=one-time-code&state=" + h.launchedParameter("state"));
  settle();
  EXPECT_EQ(shown.shown(), "complete");
  EXPECT_EQ(went, std::vector<std::string>{"/home"});
  EXPECT_EQ(h.vault->value(kActivationEducationSeenKey), "true");
}

TEST_F(OnboardingRoutePageTest, AFailedSignInShowsItsMessageAndNothingIsMarked) {
  h.vault->seed(
      kVpnDisclosureAcceptanceKey,
      ClientVpnDisclosureAcceptance::forInventory(currentClientVpnDisclosureInventory()).encode());
  // Replaces the fixture's successful answer before the sign-in starts. The launch itself still
  // works, and it is the exchange after the deep link that fails.
  h.http->setDefault(url("/mobile-auth/exchange"), ScriptedAnswer::json(500, "{}"));
  auto& shown = show(false);
  press(shown, "onboarding.browserSignIn");
  settle();
  h.deepLink("vantorell://auth/callback?code=one-time-code&state=" + h.launchedParameter("state"));
  settle();
  EXPECT_EQ(shown.shown(), "access");
  EXPECT_TRUE(went.empty());
  // A failed attempt must not count as a completed first run, so the key has to be absent, not
  // merely different from "true".
  EXPECT_FALSE(h.vault->value(kActivationEducationSeenKey).has_value());
  auto* message = byKey(shown, "onboarding.message");
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(showsText(shown, "Something went wrong. Try again."));
  screenshot("en_sign_in_failed");
}

// Lets a sign-in that was already pending finish with the given answer; the callers pass refusals.
// The result appears in the "onboarding.signInError" line, whereas a failure of an attempt begun
// with the page's own button appears under "onboarding.message".
void failPendingSignIn(OnboardingRoutePageTest& t, ScriptedAnswer exchange) {
  onboarding_testing::resumePendingBrowserSignIn(t.h, std::move(exchange));
  t.settle();
}

// Counts the emissions of a node's signal while in scope; the callback adds one to the int.
struct SignalCount {
  // Connects at once and hands the callback the address of `count`. The object therefore has to
  // stay where it was made, and copying is disabled: a copy would also disconnect the same handler
  // a second time.
  SignalCount(AtkObject* node, const char* signal, GCallback callback)
      : node(node), id(g_signal_connect(node, signal, callback, &count)) {}
  // Needs the node to be alive still. In signInErrorLine() both counters are locals, so they go
  // before the fixture takes the page down.
  ~SignalCount() { g_signal_handler_disconnect(node, id); }
  SignalCount(const SignalCount&) = delete;
  SignalCount& operator=(const SignalCount&) = delete;
  AtkObject* node;
  int count = 0;
  gulong id;
};

// The sign-in error line is one live region for the page's life: a redraw leaves it as it is,
// and each new message renames its node once.
void signInErrorLine(OnboardingRoutePageTest& t, bool russian, const std::string& first,
                     const std::string& second) {
  // Follows the error line through three stages: absent before the first failure, unchanged while
  // the step redraws, and renamed by a second, different failure. `first` and `second` are the
  // complete messages expected in the given language.
  t.h.vault->seed(
      kVpnDisclosureAcceptanceKey,
      ClientVpnDisclosureAcceptance::forInventory(currentClientVpnDisclosureInventory()).encode());
  auto& shown = t.show(russian);
  ASSERT_EQ(shown.shown(), "access");
  EXPECT_EQ(byKey(shown, "onboarding.signInError"), nullptr);
  failPendingSignIn(t, ScriptedAnswer::json(500, "{}"));
  using Region = brisel::BriselLiveRegion<std::string>;
  // The pointer is kept on purpose. Finding the same address under the key later on shows that the
  // line was not rebuilt, which a comparison of texts could not tell.
  auto* region = dynamic_cast<Region*>(byKey(shown, "onboarding.signInError"));
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(accessibleId(*region), "onboarding.signInError");
  EXPECT_EQ(atk_object_get_name(region->node()), first);
  EXPECT_EQ(liveAttribute(region->node()), "polite");
  EXPECT_TRUE(showsText(shown, first));
  // Under the subtitle, above the buttons, once the window has laid the new line out (a fast
  // build settles before the frame clock's next layout).
  auto* primary = byKey(shown, "onboarding.browserSignIn");
  ASSERT_NE(primary, nullptr);
  // Has the window carry out a pending resize now, so that the two positions below belong to the
  // layout that includes the new line.
  t.window->check_resize();
  t.settle();
  EXPECT_LT(brisel::testing::boxInWindow(*region, *t.window).get_y(),
            brisel::testing::boxInWindow(*primary, *t.window).get_y());
  t.screenshot(std::string(russian ? "ru" : "en") + "_sign_in_error");

  // Connected after the first message is in place, so that message does not count and zero is the
  // baseline for the redraws.
  SignalCount renames(
      region->node(), "notify::accessible-name",
      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer n) { ++*static_cast<int*>(n); }));
  // Listens for the "showing" state alone. A line that was hidden and shown again with the same
  // text would leave the name count at zero but be caught here.
  SignalCount shownChanges(
      region->node(), "state-change::showing",
      G_CALLBACK(+[](AtkObject*, gchar*, gboolean, gpointer n) { ++*static_cast<int*>(n); }));
  // Redraws of the step: the code entry opens, a code is typed.
  press(shown, "onboarding.haveCode");
  t.settle();
  // An unfinished code is enough, since the aim is to make the step redraw; nothing is submitted.
  shown.codeField().set_text("VT-AB12");
  t.settle();
  ASSERT_NE(byKey(shown, "onboarding.activationFallback"), nullptr);
  EXPECT_EQ(byKey(shown, "onboarding.signInError"), region);
  EXPECT_EQ(renames.count, 0);
  EXPECT_EQ(shownChanges.count, 0);

  // The 409 answer leads to another text than the 500 before it, so a rename is due. Exactly one
  // may follow: none would leave the new message unannounced, and two would report a single change
  // twice.
  failPendingSignIn(
      t, ScriptedAnswer::json(
             409, R"({"code":"DEVICE_LIMIT_EXCEEDED","device_limit":2,"active_devices":[]})"));
  EXPECT_EQ(byKey(shown, "onboarding.signInError"), region);
  EXPECT_EQ(atk_object_get_name(region->node()), second);
  EXPECT_TRUE(showsText(shown, second));
  EXPECT_EQ(renames.count, 1);
  EXPECT_EQ(shownChanges.count, 0);
}

TEST_F(OnboardingRoutePageTest, TheSignInErrorLineIsOneLiveRegionInEnglish) {
  signInErrorLine(*this, false, "Something went wrong. Try again.",
                  "Device limit reached. Free a slot in Account or write to @support_bot. Error "
                  "code: DEVICE_LIMIT_EXCEEDED.");
}

TEST_F(OnboardingRoutePageTest, TheSignInErrorLineIsOneLiveRegionInRussian) {
  signInErrorLine(*this, true, "Что-то пошло не так. Попробуйте ещё раз.",
                  "Лимит устройств исчерпан. Освободите место в аккаунте или напишите "
                  "@support_bot. Код ошибки: DEVICE_LIMIT_EXCEEDED.");
}

// The parts that follow the theme and the language, in dark and light, English and Russian: the
// brand over each step, the sign-in error line, and the activation card's device-limit list with
// its device management.
struct Look {
  const char* name;
  bool dark;
  bool russian;
};

class OnboardingLookTest : public OnboardingRoutePageTest,
                           public ::testing::WithParamInterface<Look> {
 protected:
  OnboardingLookTest() {
    // Chosen before show(), for the same reason as in the layout fixture: the page takes its theme
    // when it is built.
    useTheme(GetParam().dark ? brisel::BriselTheme::dark() : brisel::BriselTheme::light());
  }
};

TEST_P(OnboardingLookTest, BrandErrorLineAndDeviceLimitList) {
  const bool ru = GetParam().russian;
  const std::string look = GetParam().name;
  // Queued for the one activation this test submits. The answer waits unused while the disclosure
  // and the browser failure are played through, as those do not call this address.
  h.http->enqueue(
      url("/client/auth/activate"),
      ScriptedAnswer::json(
          409,
          R"({"code":"DEVICE_LIMIT_EXCEEDED","device_limit":2,"occupied_device_count":2,"over_limit_by":0,"recovery":{"action":"MANAGE_DEVICES","account_path":"/account/devices"},"active_devices":[{"device_id":"d-7","platform":"linux","device_name":"Box","last_seen_at":"2026-01-02T03:04:05Z"}]})"));
  auto& shown = show(ru);
  ASSERT_EQ(shown.shown(), "vpnDisclosure");
  // No acceptance was seeded, so the walk begins at the disclosure and meets the brand in both of
  // its sizes.
  expectBrand(*this, 72);
  screenshot(look + "_disclosure_brand");

  press(shown, "onboarding.acceptVpnDisclosure");
  settle();
  ASSERT_EQ(shown.shown(), "access");
  failPendingSignIn(*this, ScriptedAnswer::json(500, "{}"));
  expectBrand(*this, 48);
  auto* line = byKey(shown, "onboarding.signInError");
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->get_mapped());
  // Searches below the error line only, so the same sentence somewhere else on the page would not
  // satisfy the check.
  EXPECT_TRUE(showsText(
      *line, ru ? "Что-то пошло не так. Попробуйте ещё раз." : "Something went wrong. Try again."));
  screenshot(look + "_sign_in_error");

  press(shown, "onboarding.haveCode");
  settle();
  // A complete code this time: a shorter one would be refused on the page and the queued answer
  // would never be fetched.
  shown.codeField().set_text("VT-AB12-CD34-EF56-GH78");
  press(shown, "onboarding.activateCode");
  settle();
  auto* manage = byKey(shown, "onboarding.activationManageDevices");
  ASSERT_NE(manage, nullptr);
  EXPECT_TRUE(manage->get_mapped());
  EXPECT_TRUE(showsText(*manage, ru ? "Управлять устройствами" : "Manage devices"));
  EXPECT_TRUE(showsText(shown, ru ? "Заменить" : "Replace"));
  // The list lies below the top of the window's scrolled page: scrolled to, it is drawn.
  Gtk::Widget* list = byKey(shown, "onboarding.deviceLimitRecovery");
  ASSERT_NE(list, nullptr);
  auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(list->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  ASSERT_NE(scroll, nullptr);
  int x = 0, y = 0;
  ASSERT_TRUE(list->translate_coordinates(*scroll->get_child(), 0, 0, x, y));
  // Leaves 24 pixels of the page visible above the list: with the list at y 600 the page is
  // scrolled to 576. The adjustment keeps the value within its own range, so a list near either
  // end needs no special case.
  scroll->get_vadjustment()->set_value(y - 24);
  settle();
  screenshot(look + "_activation_device_limit");
}

INSTANTIATE_TEST_SUITE_P(Looks, OnboardingLookTest,
                         ::testing::Values(Look{"dark_en", true, false},
                                           Look{"light_en", false, false},
                                           Look{"dark_ru", true, true},
                                           Look{"light_ru", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnboardingRoutePageTest, AFailedLoadOffersRetry) {
  // Makes the first read of this key fail. The retry at the end gets through on the same vault,
  // without the failure being lifted by hand.
  h.vault->failOn(InMemorySecureVault::Op::kRead, kOnboardingIntroSeenKey, nullptr, 1);
  auto& shown = show(false);
  EXPECT_EQ(shown.shown(), "failed");
  EXPECT_TRUE(showsText(shown, "Couldn’t load your data. Please try again."));
  screenshot("en_failed");
  press(shown, "onboarding.restoreRetry");
  settle();
  // Retrying loads again from the start, and as no acceptance is stored the page comes to the
  // disclosure.
  EXPECT_EQ(shown.shown(), "vpnDisclosure");
}

}  // namespace
}  // namespace clientcore::onboarding

namespace clientcore::onboarding {
namespace {

// The router's "/onboarding" builder makes this page over the app's container.
TEST_F(OnboardingRoutePageTest, TheRouterBuildsThePageAtOnboarding) {
  // Goes through the router's own builder instead of show(), so it covers how the route context is
  // turned into page inputs. The context points at the fixture's container and theme, which both
  // outlive the widget.
  h.startWith(std::nullopt);
  app::RouteContext context;
  context.container = h.container.get();
  context.inputs = std::make_shared<app::RoutePageInputs>();
  context.theme = &theme;
  auto builders = app::defaultRoutePageBuilders();
  auto widget = builders.at("onboarding")(context, app::RoutePage{});
  // The builder returns a general widget; the cast confirms that the route leads to this page and
  // gives access to its controls.
  auto* built = dynamic_cast<OnboardingRoutePage*>(widget.get());
  ASSERT_NE(built, nullptr);
  window = std::make_unique<Gtk::OffscreenWindow>();
  window->add(*built);
  window->show_all();
  settle();
  EXPECT_EQ(built->shown(), "vpnDisclosure");
  EXPECT_FALSE(built->signInControls().hasDevSignIn()) << "no developer inputs, no control";
  EXPECT_EQ(byKey(*built, "onboarding.quickDevSignIn"), nullptr);
  // This page is held by the local `widget`, not by the fixture's `page`, so it is taken down here
  // in the order the destructor uses: window, page, then a pump.
  window.reset();
  widget.reset();
  pump();
}

// The router's developer inputs reach the page; once the router's one automatic sign-in has been
// made, a page built later does not arm it again.
TEST_F(OnboardingRoutePageTest, TheRouterPassesDeveloperInputsAndTheAutomaticOneOnlyOnce) {
  h.startWith(std::nullopt);
  app::RouteContext context;
  context.container = h.container.get();
  context.inputs = std::make_shared<app::RoutePageInputs>();
  // Both actions return futures that are already complete. The test looks at which actions the
  // page is given, not at what they do.
  context.inputs->onboarding.manualDevSignIn = [] { return base::async::Future<void>::ready(); };
  context.inputs->onboarding.autoDevSignIn = [] { return base::async::Future<void>::ready(); };
  context.inputs->onboarding.devLoginLabel = "Dev";
  context.inputs->onboarding.autoDevSignInStillToRun = true;
  context.theme = &theme;
  auto builders = app::defaultRoutePageBuilders();
  auto widget = builders.at("onboarding")(context, app::RoutePage{});
  auto* built = dynamic_cast<OnboardingRoutePage*>(widget.get());
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(built->signInControls().hasDevSignIn());
  EXPECT_TRUE(built->signInControls().actions().autoDevSignIn);
  widget.reset();

  // The coordinator is read from the container, so what it remembers does not depend on a page.
  // Running a sign-in through it stands for the one the first page would have started.
  auto coordinator = h.container->read(app::_quickDevSignInCoordinatorProvider);
  coordinator->run([] { return base::async::Future<void>::ready(); }, true);
  settle();
  widget = builders.at("onboarding")(context, app::RoutePage{});
  built = dynamic_cast<OnboardingRoutePage*>(widget.get());
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(built->signInControls().hasDevSignIn());
  // The inputs still say that the automatic sign-in is to run, and the page is built from the same
  // context as before. The difference comes from the coordinator's record alone, and the manual
  // control stays available.
  EXPECT_FALSE(built->signInControls().actions().autoDevSignIn);
  widget.reset();
  pump();
}

}  // namespace
}  // namespace clientcore::onboarding

namespace clientcore::onboarding {
namespace {

// Well formed: "VT" and four groups of four. It passes the page's format check, so pressing the
// button with it really sends a request.
constexpr char kCode[] = "VT-AB12-CD34-EF56-GH78";

// Opens the page at the access step with the code entry unfolded. It calls show(), so whatever
// show() takes up has to be set before, and answers for the activation have to be scripted before
// the caller submits.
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
  // The space inside and the newline at the end are dropped as the text goes in, while the
  // lower-case letters stay as typed.
  shown.codeField().set_text("vt-ab12 -cd34-ef56-gh78\n");
  EXPECT_EQ(shown.codeField().get_text(), "vt-ab12-cd34-ef56-gh78");
  shown.codeField().set_text("VT-AB12");
  press(shown, "onboarding.activateCode");
  settle();
  EXPECT_TRUE(showsText(shown, "Use the format VT-XXXX-XXXX-XXXX-XXXX"));
  // The format is checked before anything is sent. The count covers every address, so no other
  // request may have slipped out either.
  EXPECT_EQ(h.http->requests().size(), 0u);
  screenshot("en_activation_format_error");
}

TEST_F(OnboardingRoutePageTest, ActivationDeviceLimitListThenReplacingSignsIn) {
  // The first submission takes this queued refusal. The replacement goes to the same address and,
  // with the queue empty, gets the successful default set below.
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
  // Both numbers come from the answer: occupied_device_count 3 and device_limit 2. Only one device
  // is listed, and the unmanaged count of 1 gets a sentence of its own.
  EXPECT_TRUE(showsText(shown, "Занято 3 из 2 устройств."));
  EXPECT_TRUE(showsText(shown, "1 место занято другими приложениями."));
  // The device name contains tags to show that it is displayed letter by letter. If it were read
  // as markup the tags would vanish from the text and this match would fail.
  EXPECT_TRUE(showsText(shown, "<b>Kitchen</b> PC · linux")) << "service texts stay plain";
  EXPECT_TRUE(went.empty());
  screenshot("ru_device_limit");

  // The key ends in the device_id from the answer, so each listed device has its own button.
  press(shown, "onboarding.replaceDevice.d-7");
  settle();
  EXPECT_EQ(shown.shown(), "complete");
  EXPECT_EQ(went, std::vector<std::string>{"/home"});
  EXPECT_EQ(h.vault->value(kActivationEducationSeenKey), "true");
  // At least the refused activation and the replacement have to have been sent.
  ASSERT_EQ(h.http->requests().size() >= 2, true);
}

// The list under the activation card offers the account's device page as the browser sign-in's
// card does; while a replacement is submitted its buttons wait.
void activationDeviceLimitList(OnboardingRoutePageTest& t, bool russian) {
  // Plays the list in two states: at rest, when device management opens the browser, and during a
  // replacement, when the same press must do nothing. Two devices are listed so that the button
  // which was not pressed can be checked as well.
  auto& h = t.h;
  const std::string activate = url("/client/auth/activate");
  h.http->enqueue(
      activate,
      ScriptedAnswer::json(
          409,
          R"({"code":"DEVICE_LIMIT_EXCEEDED","device_limit":2,"occupied_device_count":2,"over_limit_by":0,"recovery":{"action":"MANAGE_DEVICES","account_path":"/account/devices"},"active_devices":[{"device_id":"d-7","platform":"linux","device_name":"Box","last_seen_at":"2026-01-02T03:04:05Z"},{"device_id":"d-8","platform":"android","device_name":"Phone","last_seen_at":"2026-01-02T03:04:05Z"}]})"));
  auto& shown = openCard(t, russian);
  shown.codeField().set_text(kCode);
  press(shown, "onboarding.activateCode");
  t.settle();
  Gtk::Widget* list = byKey(shown, "onboarding.deviceLimitRecovery");
  ASSERT_NE(list, nullptr);
  // The wrapper is needed here, not just some widget, because sensitivity and accessible id are
  // read from its inner button.
  auto* manage = dynamic_cast<brisel::BriselPrimaryButton*>(
      byKey(shown, "onboarding.activationManageDevices"));
  ASSERT_NE(manage, nullptr);
  EXPECT_EQ(accessibleId(manage->button()), "onboarding.activationManageDevices");
  EXPECT_TRUE(manage->is_ancestor(*list));
  EXPECT_TRUE(showsText(*manage, russian ? "Управлять устройствами" : "Manage devices"));
  EXPECT_TRUE(manage->button().is_sensitive());
  t.screenshot(std::string(russian ? "ru" : "en") + "_activation_device_limit");

  // Cleared so that the count below belongs to this press alone.
  h.launched.clear();
  press(shown, "onboarding.activationManageDevices");
  t.settle();
  ASSERT_EQ(h.launched.size(), 1u);
  // The path is the account_path of the answer; the client adds the source and the intent to it.
  EXPECT_EQ(h.launched[0],
            "https://vantorell.app/account/devices?source=vantorell_client&intent=device_limit_"
            "recovery");

  // The replacement's answer is held back: meanwhile every button of the list waits.
  ScriptedAnswer held = ScriptedAnswer::json(400, R"({"code":"INVALID_ACTIVATION_CODE"})");
  // The delay runs on the harness clock, so the request stays unanswered through any number of
  // settle() calls until the clock is advanced further down.
  held.headDelay = std::chrono::seconds(5);
  h.http->enqueue(activate, held);
  press(shown, "onboarding.replaceDevice.d-8");
  t.settle();
  // Looked up again instead of reusing the earlier pointer, which may not survive a redraw of the
  // list.
  manage = dynamic_cast<brisel::BriselPrimaryButton*>(
      byKey(shown, "onboarding.activationManageDevices"));
  ASSERT_NE(manage, nullptr);
  EXPECT_FALSE(manage->button().is_sensitive());
  // Device d-8 is being replaced, yet d-7 has to be disabled and show the progress text too, so
  // that a second replacement cannot be started alongside.
  for (const char* key : {"onboarding.replaceDevice.d-7", "onboarding.replaceDevice.d-8"}) {
    auto* replace = dynamic_cast<brisel::BriselSecondaryButton*>(byKey(shown, key));
    ASSERT_NE(replace, nullptr) << key;
    EXPECT_FALSE(replace->button().is_sensitive()) << key;
    EXPECT_TRUE(showsText(*replace, russian ? "Заменяем…" : "Replacing…")) << key;
  }
  t.screenshot(std::string(russian ? "ru" : "en") + "_activation_device_limit_replacing");
  h.launched.clear();
  // The press reaches the disabled button's signal, so the empty list of launches shows more than
  // its grey look does.
  press(shown, "onboarding.activationManageDevices");
  t.settle();
  EXPECT_TRUE(h.launched.empty());
  // Exactly the held delay. The answer now arrives and is a refusal, so the page has to leave the
  // waiting state and say why.
  h.loop.advance(std::chrono::seconds(5));
  t.settle();
  EXPECT_TRUE(
      showsText(shown, russian ? "Код неверный или устарел." : "This code is invalid or expired."));
}

TEST_F(OnboardingRoutePageTest, ActivationDeviceLimitListOpensDeviceManagementInEnglish) {
  activationDeviceLimitList(*this, false);
}

TEST_F(OnboardingRoutePageTest, ActivationDeviceLimitListOpensDeviceManagementInRussian) {
  activationDeviceLimitList(*this, true);
}

// A refusal that says something about the connection shows the customer text for it under the
// field, not the bare activation text; a refusal of the code itself keeps the code's text.
void activationErrorTexts(OnboardingRoutePageTest& t, bool russian,
                          const std::string& unavailable) {
  // Two answers are queued in order: first 503, a problem of the service, then 400 with a code
  // that concerns the activation code itself. The field keeps its text after the first refusal, so
  // the second press sends the same code without retyping.
  auto& h = t.h;
  const std::string activate = url("/client/auth/activate");
  h.http->enqueue(activate, ScriptedAnswer::json(503, "{}"));
  h.http->enqueue(activate, ScriptedAnswer::json(400, R"({"code":"INVALID_ACTIVATION_CODE"})"));
  auto& shown = openCard(t, russian);
  shown.codeField().set_text(kCode);
  press(shown, "onboarding.activateCode");
  t.settle();
  auto* error = dynamic_cast<Gtk::Label*>(byKey(shown, "onboarding.activationError"));
  ASSERT_NE(error, nullptr);
  // Compares the complete label, so a general activation text put in front of the message would
  // fail the test.
  EXPECT_EQ(error->get_text(), unavailable);
  t.screenshot(std::string(russian ? "ru" : "en") + "_activation_error_unavailable");

  press(shown, "onboarding.activateCode");
  t.settle();
  // Looked up afresh after the second answer, in case the label was built anew.
  error = dynamic_cast<Gtk::Label*>(byKey(shown, "onboarding.activationError"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->get_text(),
            russian ? "Код неверный или устарел." : "This code is invalid or expired.");
}

TEST_F(OnboardingRoutePageTest, ActivationErrorsSayWhatTheServiceAnsweredInEnglish) {
  activationErrorTexts(*this, false, "Try connecting again a little later.");
}

TEST_F(OnboardingRoutePageTest, ActivationErrorsSayWhatTheServiceAnsweredInRussian) {
  activationErrorTexts(*this, true, "Попробуйте подключиться чуть позже.");
}

}  // namespace
}  // namespace clientcore::onboarding

namespace clientcore::onboarding {
namespace {

// A browser sign-in refused for the device limit shows the card and no message; "Manage
// devices" opens the account's device page.
TEST_F(OnboardingRoutePageTest, BrowserDeviceLimitCardAndDeviceManagement) {
  // Skips the disclosure. In this test the refusal comes from the browser exchange, so the card
  // has its own key, different from the one under the activation field.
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
  EXPECT_EQ(byKey(shown, "onboarding.message"), nullptr);
  EXPECT_TRUE(showsText(shown, "3 of 1 devices in use."));
  EXPECT_TRUE(showsText(shown, "2 slots are used by other apps."));
  // This answer carries no over_limit_by, so the excess follows from the other two numbers: 3
  // occupied less a limit of 1 gives 2.
  EXPECT_TRUE(showsText(shown, "Device limit exceeded by 2."));
  ASSERT_NE(byKey(shown, "onboarding.retryBrowserSignIn"), nullptr);
  screenshot("en_browser_device_limit");

  // The browser sign-in has already opened an address; it is removed so that the count below
  // covers device management only.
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

namespace clientcore::onboarding {
namespace {

// Turns a future with a session state into one without a value, the type the developer actions
// return. The future is taken by value, so it lives in the coroutine's frame for as long as the
// wait lasts.
base::async::Future<void> signedIn(base::async::Future<session::SessionState> signIn) {
  co_await signIn;
}

// A development build with the automatic developer sign-in: it runs once, half a second after
// the screen is shown, on the disclosure step too; the disclosure still has to be accepted.
TEST_F(OnboardingRoutePageTest, AutomaticDeveloperSignInRunsOnceAndTheDisclosureStays) {
  int shortcutRuns = 0;
  preset.devLoginLabel = "Quick sign-in";
  // The manual action does nothing and is not counted, so `shortcutRuns` speaks for the automatic
  // path alone.
  preset.devSignIn = [] { return base::async::Future<void>::ready(); };
  h.http->setDefault(url("/client/auth/activate"),
                     ScriptedAnswer::json(200, sessionAnswer("s-dev", "d1", "at", "rt")));
  preset.shortcutSignIn = [this, &shortcutRuns] {
    ++shortcutRuns;
    // The developer sign-in signs in through the session, as the router's action does.
    return signedIn(h.controller().activate("VT-AB12-CD34-EF56-GH78"));
  };
  preset.autoDevSignIn = true;
  auto& shown = show(false);
  ASSERT_EQ(shown.shown(), "vpnDisclosure");
  auto* dev = byKey(shown, "onboarding.quickDevSignIn");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(accessibleId(*dev), "onboarding.quickDevSignIn");
  EXPECT_TRUE(showsText(shown, "Automatic developer sign-in"));
  screenshot("en_disclosure_dev");

  // Together with the next step this pins the delay from both sides: no run at 499 ms, one run at
  // 500 ms.
  h.loop.advance(std::chrono::milliseconds(499));
  settle();
  EXPECT_EQ(shortcutRuns, 0);
  h.loop.advance(std::chrono::milliseconds(1));
  settle();
  EXPECT_EQ(shortcutRuns, 1);
  EXPECT_TRUE(shown.advanced());
  // Nothing of the first run was recorded on this machine: straight to "/home", which the
  // router's gate sends back here while the disclosure is not accepted.
  EXPECT_EQ(went, std::vector<std::string>{"/home"});
  // Signing in does not stand in for consent: the page stays at the disclosure, and the key
  // checked below is still unset.
  EXPECT_EQ(shown.shown(), "vpnDisclosure");
  EXPECT_FALSE(h.vault->value(kActivationEducationSeenKey).has_value());

  // Ten times the delay passes without a second run, so the timer does not repeat.
  h.loop.advance(std::chrono::seconds(5));
  settle();
  EXPECT_EQ(shortcutRuns, 1) << "runs once";
  press(shown, "onboarding.acceptVpnDisclosure");
  settle();
  EXPECT_EQ(shown.shown(), "complete");
  // Accepting now completes the page at once, as the session is already signed in, and asks for
  // "/home" a second time. The access step is not shown in between.
  EXPECT_EQ(went, (std::vector<std::string>{"/home", "/home"}));
}

// A browser sign-in started within the half second cancels the automatic one; a page without
// developer actions (every production build) shows no developer control.
TEST_F(OnboardingRoutePageTest, ABrowserSignInCancelsTheAutomaticOneAndProductionHasNone) {
  h.vault->seed(
      kVpnDisclosureAcceptanceKey,
      ClientVpnDisclosureAcceptance::forInventory(currentClientVpnDisclosureInventory()).encode());
  int shortcutRuns = 0;
  preset.devSignIn = [] { return base::async::Future<void>::ready(); };
  preset.shortcutSignIn = [&shortcutRuns] {
    ++shortcutRuns;
    return base::async::Future<void>::ready();
  };
  preset.autoDevSignIn = true;
  auto& shown = show(true);
  ASSERT_EQ(shown.shown(), "access");
  EXPECT_TRUE(showsText(shown, "Авто dev-вход"));
  screenshot("ru_access_dev");
  // The press comes at 200 ms, inside the half second. The later two seconds take the clock well
  // past 500 ms, so an automatic run that was merely delayed would show up in the count.
  h.loop.advance(std::chrono::milliseconds(200));
  press(shown, "onboarding.browserSignIn");
  settle();
  h.loop.advance(std::chrono::seconds(2));
  settle();
  EXPECT_EQ(shortcutRuns, 0);
  ASSERT_EQ(h.launched.size(), 1u);
  // The browser comes back; the sign-in ends and the page completes.
  h.deepLink("vantorell://auth/callback?code=one-time-code&state=" + h.launchedParameter("state"));
  settle();
  EXPECT_EQ(shown.shown(), "complete");
  // Checked once more after completion, because the end of the browser sign-in must not arm the
  // automatic one again.
  EXPECT_EQ(shortcutRuns, 0);
}

TEST_F(OnboardingRoutePageTest, NoDeveloperControlWithoutDeveloperActions) {
  auto& shown = show(false);
  EXPECT_EQ(byKey(shown, "onboarding.quickDevSignIn"), nullptr);
  // Longer than the half second after which an automatic sign-in would start, so the later check
  // of the launched addresses is not made too early.
  h.loop.advance(std::chrono::seconds(1));
  settle();
  press(shown, "onboarding.acceptVpnDisclosure");
  settle();
  ASSERT_EQ(shown.shown(), "access");
  EXPECT_EQ(byKey(shown, "onboarding.quickDevSignIn"), nullptr);
  EXPECT_TRUE(h.launched.empty());
}

}  // namespace
}  // namespace clientcore::onboarding

namespace clientcore::onboarding {
namespace {

// Counts what was sent to one path, whatever the answer was. The path is expanded with url() first
// because the recorded requests carry full addresses.
size_t requestsTo(OnboardingRoutePageTest& t, const std::string& path) {
  size_t n = 0;
  for (const auto& request : t.h.http->requests()) {
    if (request.url == url(path.c_str())) ++n;
  }
  return n;
}

// Stores the acceptance of the current disclosure so that the page opens at the access step. It
// has to be called before show(), which loads the state.
void accepted(OnboardingRoutePageTest& t) {
  t.h.vault->seed(
      kVpnDisclosureAcceptanceKey,
      ClientVpnDisclosureAcceptance::forInventory(currentClientVpnDisclosureInventory()).encode());
}

// The expected texts of the trial sheet, filled by position as in Language; the order of the
// strings matters.
struct SheetLanguage {
  bool russian;
  std::string name, tryFree, getLink, checkAddress, sentTo, resendIn, changeAddress;
};

// Takes the sheet from entering an address to the code stage and back. A refused address has to
// keep it in the first stage, and the way back must not lose what was typed.
void emailTrialSheetStages(OnboardingRoutePageTest& t, const SheetLanguage& lang) {
  accepted(t);
  t.h.http->setDefault(url("/client/trial/email/request"),
                       ScriptedAnswer::json(200, R"({"sent":true})"));
  auto& shown = t.show(lang.russian);
  ASSERT_EQ(shown.shown(), "access");
  auto* trial = byKey(shown, "onboarding.emailTrial");
  ASSERT_NE(trial, nullptr) << "the desktop contract allows purchase";
  EXPECT_TRUE(showsText(shown, lang.tryFree));
  press(shown, "onboarding.emailTrial");
  t.settle();
  ASSERT_NE(shown.emailTrialSheet(), nullptr);
  EXPECT_EQ(shown.modal().shownCount(), 1u);
  // Borrowed from the page's open sheet, so it is used only while the sheet is up. Searches start
  // from it to keep texts of the step underneath out of the checks.
  auto* sheet = shown.emailTrialSheet()->sheet();
  for (const char* key : {"emailTrial.email", "emailTrial.primary"}) {
    auto* widget = byKey(*sheet, key);
    ASSERT_NE(widget, nullptr) << key;
    EXPECT_EQ(accessibleId(*widget), key);
  }
  // The code field does not exist in the tree until the address has been accepted.
  EXPECT_EQ(byKey(*sheet, "emailTrial.code"), nullptr);
  EXPECT_TRUE(showsText(*sheet, lang.getLink));

  // Refused for its domain without a dot: the sheet asks to check the address and stays where it
  // is.
  sheet->emailField().set_text("person@host");
  press(*sheet, "emailTrial.primary");
  t.settle();
  EXPECT_TRUE(showsText(*sheet, lang.checkAddress));
  t.screenshot(lang.name + "_email_trial_address");

  // The blanks around the address are left out of the message that names it, but the field itself
  // keeps them. activate() is the Enter key, so this also covers submitting without the button.
  sheet->emailField().set_text("  person@example.org ");
  sheet->emailField().activate();
  t.settle();
  ASSERT_TRUE(sheet->model().codeStage());
  for (const char* key : {"emailTrial.code", "emailTrial.changeEmail", "emailTrial.resend"}) {
    auto* widget = byKey(*sheet, key);
    ASSERT_NE(widget, nullptr) << key;
    EXPECT_EQ(accessibleId(*widget), key);
  }
  EXPECT_TRUE(showsText(*sheet, lang.sentTo));
  // The harness clock stands still during settle(), so the countdown still shows its full 30
  // seconds and the text can be matched exactly.
  EXPECT_TRUE(showsText(*sheet, lang.resendIn));
  EXPECT_FALSE(dynamic_cast<brisel::BriselSecondaryButton*>(byKey(*sheet, "emailTrial.resend"))
                   ->button()
                   .get_sensitive());
  t.screenshot(lang.name + "_email_trial_code");

  press(*sheet, "emailTrial.changeEmail");
  t.settle();
  EXPECT_FALSE(sheet->model().codeStage());
  EXPECT_EQ(sheet->emailField().get_text(), "  person@example.org ") << "the address is kept";
}

TEST_F(OnboardingRoutePageTest, EmailTrialSheetStagesInEnglish) {
  emailTrialSheetStages(*this, {false, "en", "Try for free", "Get link", "Check the address",
                                "We sent a link to person@example.org. Open it on this device.",
                                "Send again in 30s", "Change address"});
}

TEST_F(OnboardingRoutePageTest, EmailTrialSheetStagesInRussian) {
  emailTrialSheetStages(*this,
                        {true, "ru", "Попробовать бесплатно", "Получить ссылку", "Проверьте адрес",
                         "Ссылка отправлена на person@example.org. Откройте её на этом устройстве.",
                         "Отправить ещё раз через 30 с", "Изменить адрес"});
}

struct TvLanguage {
  bool russian;
  std::string name, enterWithRemote, dialogTitle, confirm, cancel;
};

// Opens the remote-control dialog three times: cancelled, confirmed with the button, and confirmed
// empty with the keyboard. The number of activation requests has to go 0, 1, 1 over the three
// rounds.
void tvModeRemoteCodeDialog(OnboardingRoutePageTest& t, const TvLanguage& lang) {
  accepted(t);
  t.tvMode = true;
  // The device authorization is refused, so no pairing succeeds here. The pairing panel still has
  // to be present, and the code entry has to work without it.
  t.h.http->setDefault(url("/client/auth/device-authorizations"), ScriptedAnswer::json(503, "{}"));
  t.h.http->setDefault(url("/client/auth/activate"),
                       ScriptedAnswer::json(400, R"({"code":"INVALID_ACTIVATION_CODE"})"));
  auto& shown = t.show(lang.russian);
  ASSERT_EQ(shown.shown(), "access");
  EXPECT_EQ(byKey(shown, "onboarding.haveCode"), nullptr) << "the code entry shows from the start";
  ASSERT_NE(byKey(shown, "onboarding.activationFallback"), nullptr);
  ASSERT_NE(shown.tvPairingPanel(), nullptr);
  EXPECT_TRUE(shown.tvPairingPanel()->is_ancestor(shown));
  auto* remote = byKey(shown, "onboarding.tvPopupCodeEdit");
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(accessibleId(*remote), "onboarding.tvPopupCodeEdit");
  EXPECT_TRUE(showsText(shown, lang.enterWithRemote));
  t.screenshot(lang.name + "_tv_access");

  // Cancel leaves the card's field untouched.
  shown.codeField().set_text("VT-AB12");
  press(shown, "onboarding.tvPopupCodeEdit");
  t.settle();
  ASSERT_NE(shown.tvCodeDialog(), nullptr);
  auto* dialog = shown.tvCodeDialog();
  for (const char* key : {"onboarding.tvCodeDialog", "onboarding.tvDialogActivationCodeField",
                          "onboarding.tvCodeDialogCancel", "onboarding.tvCodeDialogSubmit"}) {
    // The dialog carries the first key itself, so it is taken directly; the other three are looked
    // up inside it.
    auto* widget = key == std::string("onboarding.tvCodeDialog") ? dialog : byKey(*dialog, key);
    ASSERT_NE(widget, nullptr) << key;
    EXPECT_EQ(accessibleId(*widget), key);
  }
  EXPECT_TRUE(showsText(*dialog, lang.dialogTitle));
  EXPECT_EQ(dialog->field().get_text(), "VT-AB12") << "opens with the card's text";
  dialog->field().set_text("VT-ZZZZ");
  t.screenshot(lang.name + "_tv_dialog");
  press(*dialog, "onboarding.tvCodeDialogCancel");
  t.settle();
  // Closing clears the page's pointer and the dialog is gone, which is why it is fetched again
  // after each reopening.
  EXPECT_EQ(shown.tvCodeDialog(), nullptr);
  EXPECT_EQ(shown.modal().shownCount(), 0u);
  EXPECT_EQ(shown.codeField().get_text(), "VT-AB12");
  EXPECT_EQ(requestsTo(t, "/client/auth/activate"), 0u);

  // Confirm: the code (white space dropped while pasting) goes to the card and is submitted.
  press(shown, "onboarding.tvPopupCodeEdit");
  t.settle();
  dialog = shown.tvCodeDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->field().set_text("");
  // insert_text() reads this as the position to insert at and moves it past the new text. The
  // length of -1 means up to the terminating zero.
  int at = 0;
  dialog->field().insert_text("VT-AB12 CD34-\tEF56-GH78\n", -1, at);
  // White space is removed, not turned into a dash: the blank between "AB12" and "CD34" leaves
  // them joined. A proper code is therefore set before confirming.
  EXPECT_EQ(dialog->field().get_text(), "VT-AB12CD34-EF56-GH78");
  dialog->field().set_text("VT-AB12-CD34-EF56-GH78");
  press(*dialog, "onboarding.tvCodeDialogSubmit");
  t.settle();
  EXPECT_EQ(shown.tvCodeDialog(), nullptr);
  EXPECT_EQ(shown.codeField().get_text(), "VT-AB12-CD34-EF56-GH78");
  EXPECT_EQ(requestsTo(t, "/client/auth/activate"), 1u);
  EXPECT_TRUE(showsText(
      shown, (lang.russian ? "Код: " : "Code: ") + std::string("VT-AB12-CD34-EF56-GH78")));

  // Done on the keyboard confirms like the button; an empty code is refused by the view model.
  press(shown, "onboarding.tvPopupCodeEdit");
  t.settle();
  dialog = shown.tvCodeDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->field().set_text("");
  // The dialog closes even though the code is empty. The refusal appears on the card behind it,
  // and the request count stays at 1.
  dialog->field().activate();
  t.settle();
  EXPECT_EQ(shown.tvCodeDialog(), nullptr);
  EXPECT_EQ(requestsTo(t, "/client/auth/activate"), 1u);
  EXPECT_TRUE(
      showsText(shown, lang.russian ? "Введите код активации" : "Enter an activation code"));
}

TEST_F(OnboardingRoutePageTest, TvModeRemoteCodeDialogInEnglish) {
  tvModeRemoteCodeDialog(*this, {false, "en", "Enter code with TV remote",
                                 "Enter code with TV remote", "Confirm", "Cancel"});
}

TEST_F(OnboardingRoutePageTest, TvModeRemoteCodeDialogInRussian) {
  tvModeRemoteCodeDialog(*this, {true, "ru", "Ввести код с пульта ТВ", "Ввод кода с пульта ТВ",
                                 "Подтвердить", "Отмена"});
}

}  // namespace
}  // namespace clientcore::onboarding

namespace clientcore::onboarding {
namespace {

// Where a widget sits in the test's window.
Gdk::Rectangle boxInWindow(OnboardingRoutePageTest& t, Gtk::Widget& widget) {
  // Shorthand for the kit's function of the same name, with the fixture's window filled in.
  return brisel::testing::boxInWindow(widget, *t.window);
}

// The shown part and its last answer lie whole in the window.
void fitsTheWindow(OnboardingRoutePageTest& t, Gtk::Widget& lastAnswer, const std::string& name) {
  // Names the stage in every failure reported below, including those raised inside the shared
  // helper.
  SCOPED_TRACE(name);
  ASSERT_EQ(t.page->modal().shownCount(), 1u);
  Gtk::Widget* frame = t.page->modal().topFrame();
  ASSERT_NE(frame, nullptr);
  // `lastAnswer` is the button the caller expects lowest in the part. Checking it beside the frame
  // covers content that would run out of a frame which itself still fits.
  brisel::testing::expectFitsTheWindow(*t.window, t.windowWidth, t.windowHeight, *frame,
                                       lastAnswer);
  t.screenshot("narrow_" + name);
}

// The narrowest window the client allows, at large text: GTK's warnings are fatal here, so a
// part that cannot be laid out ends the test.
class OnboardingNarrowWindowTest : public OnboardingRoutePageTest {
 public:
  OnboardingNarrowWindowTest() {
    // Set in the constructor because show() requests the window's size from these fields.
    windowWidth = brisel::testing::kNarrowestWindowWidth;
    windowHeight = brisel::testing::kNarrowestWindowHeight;
  }
  // Held as a member so that the large text is in force before show() measures anything and stays
  // so for the whole test.
  brisel::testing::LargeTextScale largeText;
};

// A step asks no more than the narrowest window: a taller one would hold the window open
// past its smallest size (or off a small screen), so a step scrolls instead.
TEST_F(OnboardingNarrowWindowTest, TheTvAccessStepFitsTheWindowAtLargeText) {
  accepted(*this);
  tvMode = true;
  h.http->setDefault(url("/client/auth/device-authorizations"), ScriptedAnswer::json(503, "{}"));
  auto& shown = show(true);
  ASSERT_EQ(shown.shown(), "access");
  ASSERT_NE(byKey(shown, "onboarding.activationFallback"), nullptr);
  // The requested size is a minimum, and a window grows when its content asks for more. Equality
  // therefore shows that the step's own minimum did not push it wider or higher.
  EXPECT_EQ(window->get_allocated_width(), windowWidth);
  EXPECT_EQ(window->get_allocated_height(), windowHeight);
  screenshot("narrow_ru_tv_access");
}

TEST_F(OnboardingNarrowWindowTest, TheDisclosureFitsTheWindowAtLargeText) {
  // No acceptance is stored here, so the page opens at the disclosure.
  auto& shown = show(true);
  ASSERT_EQ(shown.shown(), "vpnDisclosure");
  EXPECT_EQ(window->get_allocated_width(), windowWidth);
  EXPECT_EQ(window->get_allocated_height(), windowHeight);
  screenshot("narrow_ru_disclosure");
}

// Each stage of the sheet fits; as its error line shows while it is open, the sheet grows by the
// line and keeps its padding below the last answer.
void emailTrialSheetFits(OnboardingNarrowWindowTest& t, bool russian) {
  // Measures four stages: address, refused address, code and refused code. Heights are compared
  // within a stage, while the space below the button has to be the same in all four.
  const std::string lang = russian ? "ru" : "en";
  accepted(t);
  t.h.http->setDefault(url("/client/trial/email/request"),
                       ScriptedAnswer::json(200, R"({"sent":true})"));
  auto& shown = t.show(russian);
  ASSERT_EQ(shown.shown(), "access");
  // Makes sure that the step behind the sheet has not already widened the window; otherwise the
  // measurements would be taken at a more generous width.
  ASSERT_EQ(t.window->get_allocated_width(), 420);
  press(shown, "onboarding.emailTrial");
  t.settle();
  ASSERT_NE(shown.emailTrialSheet(), nullptr);
  auto* sheet = shown.emailTrialSheet()->sheet();
  struct Measure {
    int height, below;
  };
  // The frame's height and the space below the primary button.
  auto fits = [&](const std::string& name) {
    Gtk::Widget* primary = byKey(*sheet, "emailTrial.primary");
    // An ASSERT cannot be used in a lambda that returns a value, so the failure is recorded and an
    // empty measure is returned instead.
    EXPECT_NE(primary, nullptr);
    if (primary == nullptr) return Measure{0, 0};
    fitsTheWindow(t, *primary, lang + "_email_trial_" + name);
    Gtk::Widget* frame = shown.modal().topFrame();
    if (frame == nullptr) return Measure{0, 0};
    const Gdk::Rectangle f = boxInWindow(t, *frame);
    const Gdk::Rectangle p = boxInWindow(t, *primary);
    // Bottom of the frame less bottom of the button. A frame at y 100 that is 400 high ends at
    // 500; a button at y 420 that is 48 high ends at 468, which leaves 32 below.
    return Measure{f.get_height(), f.get_y() + f.get_height() - (p.get_y() + p.get_height())};
  };
  const Measure plain = fits("address");
  EXPECT_GT(plain.below, 0);

  sheet->emailField().set_text("person@host");
  press(*sheet, "emailTrial.primary");
  t.settle();
  ASSERT_NE(byKey(*sheet, "emailTrial.error"), nullptr);
  const Measure refused = fits("address_error");
  // The error line has to add height of its own. An equal height would mean that it had been
  // squeezed into the existing space.
  EXPECT_GT(refused.height, plain.height);
  EXPECT_EQ(refused.below, plain.below);

  sheet->emailField().set_text("person@example.org");
  press(*sheet, "emailTrial.primary");
  t.settle();
  ASSERT_TRUE(sheet->model().codeStage());
  // The error of the refused address must be gone in the code stage, or `code` would not be a fair
  // base for the last comparison.
  ASSERT_EQ(byKey(*sheet, "emailTrial.error"), nullptr);
  const Measure code = fits("code");
  EXPECT_EQ(code.below, plain.below);

  // A text that is refused as a code, sent with Enter, brings up the error line of the second
  // stage.
  sheet->codeField().set_text("nonsense");
  sheet->codeField().activate();
  t.settle();
  ASSERT_NE(byKey(*sheet, "emailTrial.error"), nullptr);
  const Measure badCode = fits("code_error");
  EXPECT_GT(badCode.height, code.height);
  EXPECT_EQ(badCode.below, plain.below);
}

TEST_F(OnboardingNarrowWindowTest, TheEmailTrialSheetFitsAtLargeTextInEnglish) {
  emailTrialSheetFits(*this, false);
}

TEST_F(OnboardingNarrowWindowTest, TheEmailTrialSheetFitsAtLargeTextInRussian) {
  emailTrialSheetFits(*this, true);
}

void tvCodeDialogFits(OnboardingNarrowWindowTest& t, bool russian) {
  // Accepting first and switching TV mode on before show() puts the page at the access step with
  // the remote entry on offer.
  accepted(t);
  t.tvMode = true;
  t.h.http->setDefault(url("/client/auth/device-authorizations"), ScriptedAnswer::json(503, "{}"));
  auto& shown = t.show(russian);
  ASSERT_EQ(shown.shown(), "access");
  ASSERT_EQ(t.window->get_allocated_width(), 420);
  press(shown, "onboarding.tvPopupCodeEdit");
  t.settle();
  ASSERT_NE(shown.tvCodeDialog(), nullptr);
  auto* submit = byKey(*shown.tvCodeDialog(), "onboarding.tvCodeDialogSubmit");
  ASSERT_NE(submit, nullptr);
  // The confirm button is measured as the dialog's last answer, so it has to lie inside the window
  // at large text as well.
  fitsTheWindow(t, *submit, std::string(russian ? "ru" : "en") + "_tv_dialog");
}

TEST_F(OnboardingNarrowWindowTest, TheTvCodeDialogFitsAtLargeTextInEnglish) {
  tvCodeDialogFits(*this, false);
}

TEST_F(OnboardingNarrowWindowTest, TheTvCodeDialogFitsAtLargeTextInRussian) {
  tvCodeDialogFits(*this, true);
}

}  // namespace
}  // namespace clientcore::onboarding
