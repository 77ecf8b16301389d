// The devices sheet on a private Xvfb display over the scripted service: loading, failed, a list
// with a place being freed, recovery, the add-on button and both confirmations, in the dark and
// light themes and once in Russian, each with its keys and a screenshot.

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/overlay.h>

#include <filesystem>

#include "base/async/fake_event_loop.h"
#include "client/src/features/devices/presentation/devices_sheet.h"
#include "client/src/features/devices/testing/devices_world.h"
#include "packages/ui_kit/testing/keyed_reads.h"
#include "packages/ui_kit/testing/narrow_window.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::devices {
namespace {

using base::async::Future;
using base::json::Json;
using std::chrono::milliseconds;

// Scripts the service's HTTP answers in a DevicesWorld, opens the devices sheet over them in an
// offscreen window, then presses widgets by key and checks what is drawn and what was sent. An
// answer has to be scripted before the open or press that asks for it. Time on the fake loop moves
// through advance alone, so a delayed answer holds the sheet in an intermediate state for as long
// as a test needs. Tests that loop over looks close the sheet before replacing the world, because
// the sheet's container is built from that world's overrides.
Json place(std::string ref, std::optional<std::string> name, std::string kind, bool current,
           bool canRelease, Json apps = Json::array(), Json lastSeen = nullptr) {
  return Json{{"device_ref", ref},     {"name", name ? Json(*name) : Json(nullptr)},
              {"device_class", kind},  {"last_activity_at", lastSeen},
              {"is_current", current}, {"can_release", canRelease},
              {"apps", apps}};
}

// The counts go into the answer as given and are not derived from the places, so each caller picks
// numbers that suit its case. Limit and available are Json rather than int so that they can be
// null.
Json list(Json limit, int occupied, Json available, Json places) {
  return Json{{"device_limit", limit},
              {"occupied", occupied},
              {"available", available},
              {"allocation_state", "ok"},
              {"devices", places}};
}

// One place for each case the rows must tell apart: the current device, which cannot be freed; a
// nameless one that can be freed and has two apps; and a named one that cannot be freed. The tests
// look rows up by these refs, as in "devices.device.phone".
const Json kThree = list(
    3, 3, nullptr,
    Json::array(
        {place("me", "This laptop", "LINUX", true, false),
         place("phone", std::nullopt, "android", false, true,
               Json::array({Json{{"app", "vantorell"}, {"app_label", "Vantorell"}},
                            Json{{"app", "other"}, {"app_label", "Router panel"}}}),
               "2026-12-19T07:30:00Z"),
         place("tv", "Living room", "TV", false, false, Json::array(), "2026-10-01T10:00:00Z")}));
// The amount is in minor units: 19900 kopecks are 199 roubles, the figure the add-on dialog is
// expected to show.
constexpr char kPackages[] = R"({"packages":[{"packageCode":"plus_1","deviceSlots":1,
    "currencies":[{"currencyCode":"RUB","amountMinor":19900}]}]})";
constexpr char kQuote[] = R"({"packageCode":"plus_1","deviceSlots":1,"currencyCode":"RUB",
    "amountMinor":19900,"expiresAt":"2030-01-01T00:00:00Z"})";

// One pass of a test: the name goes into the failure trace and the screenshot's file name, the
// flags choose the theme and the language.
struct Look {
  const char* name;
  bool dark;
  bool russian;
};

class DevicesSheetUiTest : public brisel::testing::XvfbTest {
 protected:
  // Saving a screenshot does not create its directory, so it is made here; one that already exists
  // is no error.
  DevicesSheetUiTest() { std::filesystem::create_directories(VANTORELL_DEVICES_SCREENSHOTS); }
  ~DevicesSheetUiTest() override { close(); }

  // Takes the sheet down from the inside out. The modal is dismissed and the loop settled while
  // the container and the theme still exist, so whatever the closing sets off can still use them;
  // the presenter goes before the overlay it refers to. Every step copes with nothing being open,
  // so tests call this ahead of their first open too.
  void close() {
    if (modal) modal->dismissTop();
    settle();
    modal.reset();
    // Detaches the overlay, which this fixture owns separately, before either of the two is
    // destroyed.
    if (window) window->remove();
    overlay.reset();
    window.reset();
    container.reset();
    if (provider) {
      // The provider is registered on the screen, which outlives the window; left there, a dark
      // look's styles would still apply to the light look after it.
      Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), provider);
    }
    provider.reset();
    settle();
  }

  // Over the world as the test has scripted it.
  void open(const Look& look, bool recovery, std::function<Future<void>()> onChangePlan = {}) {
    if (window) close();
    theme = std::make_unique<brisel::BriselTheme>(look.dark ? brisel::BriselTheme::dark()
                                                            : brisel::BriselTheme::light());
    provider = theme->provider();
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    window = std::make_unique<Gtk::OffscreenWindow>();
    window->set_size_request(windowWidth, windowHeight);
    overlay = std::make_unique<Gtk::Overlay>();
    // The label belongs to the fixture and is put into each new overlay in turn.
    base_.set_text("page");
    overlay->add(base_);
    window->add(*overlay);
    window->show_all();
    modal = std::make_unique<shell::ModalPresenter>(*overlay, *theme);
    // The overrides are taken here, once: a world assigned after this does not reach the open
    // sheet.
    container = std::make_unique<base::state::ProviderContainer>(world->overrides());
    // The future is kept so that a test can see the sheet close by itself.
    closed = showDevicesSheet(DevicesSheetContext{*modal, *container, *theme, {}, look.russian},
                              recovery, std::move(onChangePlan));
    closed.onComplete([] {});
    settle();
  }
  // GTK and the loop without moving the loop's clock: answers with a delay stay on their way.
  void settle() {
    // Work on the loop can queue work in GTK and the other way round, so the two take turns. The
    // condition is never true, so each pump runs to its 20 ms limit: six rounds and the one after
    // the resize take about 140 ms of real time.
    for (int i = 0; i < 6; ++i) {
      loop.runUntilIdle();
      brisel::testing::pumpGtkUntil([] { return false; }, milliseconds(20));
    }
    // Carries out any pending layout, so that allocated sizes read next are current. There is no
    // window when close settles for the last time.
    if (window) window->check_resize();
    brisel::testing::pumpGtkUntil([] { return false; }, milliseconds(20));
  }
  void advance(milliseconds d) {
    loop.advance(d);
    settle();
  }
  // For the dark English look, "loading" is saved as devices_dark_en_loading.png.
  void screenshot(const Look& look, const std::string& name) {
    settle();
    window->get_pixbuf()->save(
        std::string(VANTORELL_DEVICES_SCREENSHOTS) + "/devices_" + look.name + "_" + name + ".png",
        "png");
  }
  Gtk::Widget* keyed(const std::string& key) {
    return brisel::testing::keyedUnder(window.get(), key);
  }
  bool drawn(const std::string& key) { return brisel::testing::drawnUnder(window.get(), key); }
  bool shows(const std::string& text) { return brisel::testing::showsText(*window, text); }
  // The assertions leave this helper, not the calling test: a failed press is recorded and the
  // test goes on with its next line.
  void press(const std::string& key) {
    Gtk::Widget* w = keyed(key);
    ASSERT_NE(w, nullptr) << key;
    auto* button = dynamic_cast<Gtk::Button*>(w);
    // A key may sit on a widget around the button; the button found inside it is then the one
    // pressed.
    if (button == nullptr) {
      button = brisel::testing::findWidget<Gtk::Button>(*w, [](Gtk::Button&) { return true; });
    }
    ASSERT_NE(button, nullptr) << key;
    // clicked() emits the signal even on an insensitive button, so without this check a disabled
    // button would seem to work.
    ASSERT_TRUE(button->is_sensitive()) << key;
    button->clicked();
    settle();
  }

  // Read by open, so a test that wants another size sets it first.
  int windowWidth = 560, windowHeight = 820;
  // Declared before the world, which is constructed with a reference to it and must be destroyed
  // first.
  base::async::FakeEventLoop loop;
  std::unique_ptr<testing::DevicesWorld> world = std::make_unique<testing::DevicesWorld>(loop);
  std::unique_ptr<brisel::BriselTheme> theme;
  Glib::RefPtr<Gtk::CssProvider> provider;
  std::unique_ptr<Gtk::OffscreenWindow> window;
  std::unique_ptr<Gtk::Overlay> overlay;
  Gtk::Label base_;
  std::unique_ptr<shell::ModalPresenter> modal;
  std::unique_ptr<base::state::ProviderContainer> container;
  Future<void> closed = Future<void>::ready();
};

// The narrow-window test picks entries 0 and 2 by position to get both languages, so the order
// matters.
const Look kLooks[] = {
    {"dark_en", true, false}, {"light_en", false, false}, {"dark_ru", true, true}};

// Each look goes through two worlds: one whose list is slow to arrive, and one that refuses the
// list and then answers it on a second try.
TEST_F(DevicesSheetUiTest, LoadingFailedAndTryAgain) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.name);
    close();
    world = std::make_unique<testing::DevicesWorld>(loop);
    // Settling does not move the loop's clock, so this answer stays on its way until the test
    // advances by the same 3000 ms.
    world->answer("/client/devices", 200, kThree.dump(), milliseconds(3000));
    world->answer("/client/subscription/device-addon/packages", 200, R"({"packages":[]})");
    open(look, false);
    EXPECT_TRUE(shows(look.russian ? "Устройства" : "Devices"));
    EXPECT_FALSE(drawn("devices.retry"));
    EXPECT_FALSE(drawn("devices.addon"));
    screenshot(look, "loading");
    advance(milliseconds(3000));
    EXPECT_TRUE(drawn("devices.device.me"));

    close();
    world = std::make_unique<testing::DevicesWorld>(loop);
    world->answer("/client/devices", 403, R"({"code":"FORBIDDEN"})");
    world->answer("/client/subscription/device-addon/packages", 200, R"({"packages":[]})");
    open(look, false);
    EXPECT_TRUE(shows(look.russian ? "Не удалось загрузить устройства" : "Couldn’t load devices"));
    ASSERT_TRUE(drawn("devices.retry"));
    screenshot(look, "failed");
    // The good answers are scripted only after the failure has been checked, and before the press
    // that asks again.
    world->answer("/client/devices", 200, kThree.dump());
    world->answer("/client/subscription/device-addon/packages", 200, R"({"packages":[]})");
    press("devices.retry");
    advance(milliseconds(500));
    EXPECT_TRUE(drawn("devices.device.phone"));
    EXPECT_FALSE(drawn("devices.retry"));
  }
}

TEST_F(DevicesSheetUiTest, AListWithAPlaceBeingFreedTheAddonAndBothDialogs) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.name);
    close();
    world = std::make_unique<testing::DevicesWorld>(loop);
    world->answer("/client/devices", 200, kThree.dump());
    world->answer("/client/subscription/device-addon/packages", 200, kPackages);
    // With a callback for changing the plan the sheet has its "devices.changePlan" button; the
    // recovery test passes none and expects no such button.
    open(look, false, [] { return Future<void>::ready(); });
    for (const char* key : {"devices.device.me", "devices.device.phone", "devices.device.tv",
                            "devices.release.phone", "devices.addon", "devices.changePlan"}) {
      EXPECT_TRUE(drawn(key)) << key;
    }
    // Places that cannot be freed have no button.
    EXPECT_EQ(keyed("devices.release.me"), nullptr);
    EXPECT_EQ(keyed("devices.release.tv"), nullptr);
    EXPECT_TRUE(shows("3" + std::string(look.russian ? " из " : " of ") + "3"));
    EXPECT_TRUE(shows(look.russian ? "текущее" : "current") ||
                shows(look.russian ? "Android-устройство" : "Android device"));
    // The row joins the labels of the phone's two apps and adds the time since its last activity,
    // so the expected text depends on both kThree and the clock the sheet reads.
    EXPECT_TRUE(shows(look.russian ? "Vantorell, Router panel · 2 ч. назад"
                                   : "Vantorell, Router panel · 2 hr ago"));
    screenshot(look, "list");

    press("devices.release.phone");
    ASSERT_TRUE(drawn("devices.release.confirm"));
    // The phone has two apps, but the warning names just Router panel; Vantorell is left out of
    // it.
    EXPECT_TRUE(shows(look.russian ? "На том устройстве перестанут работать: Router panel."
                                   : "These apps on the device will stop working: Router panel."));
    screenshot(look, "release_dialog");
    // The delay keeps the release in flight after the press, which leaves time to check the row's
    // progress text and the disabled buttons.
    world->answer("/client/devices/release", 200, R"({"released":true,"outcome":"released"})",
                  milliseconds(2000));
    press("devices.release.confirm");
    EXPECT_FALSE(drawn("devices.release.confirm"));
    EXPECT_TRUE(shows(look.russian ? "Освобождаем…" : "Freeing up…"));
    EXPECT_FALSE(keyed("devices.release.phone")->is_sensitive());
    EXPECT_FALSE(keyed("devices.changePlan")->is_sensitive());
    screenshot(look, "releasing");
    // Scripted before the clock moves, because the list is read again once the release is
    // answered. It is the same list, so the phone's row is still there and its button must be
    // usable again.
    world->answer("/client/devices", 200, kThree.dump());
    advance(milliseconds(2000));
    EXPECT_EQ(world->sent("/client/devices/release").size(), 1u);
    EXPECT_TRUE(keyed("devices.release.phone")->is_sensitive());

    world->answer("/client/subscription/device-addon/quote", 200, kQuote);
    press("devices.addon");
    ASSERT_TRUE(drawn("devices.addon.confirm"));
    // The quote's 19900 minor units appear as 199. A no-break space stands between amount and
    // currency, so an ordinary space here would not match.
    EXPECT_TRUE(shows(look.russian
                          ? "199\u00a0\u20bd до конца подписки. Спишем с баланса."
                          : "RUB\u00a0199 until your plan renews. Paid from your balance."));
    screenshot(look, "addon_dialog");
    // Escape over the dialog answers no: nothing is bought.
    modal->dismissTop();
    settle();
    // This is the path of the purchase itself; the requests for packages and the quote go to
    // longer paths and do not count.
    EXPECT_TRUE(world->sent("/client/subscription/device-addon").empty());
    EXPECT_TRUE(drawn("devices.addon"));
  }
}

TEST_F(DevicesSheetUiTest, RecoveryAsksToFreeAPlaceThenOffersThisDevice) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.name);
    close();
    world = std::make_unique<testing::DevicesWorld>(loop);
    Json full = kThree;
    // With its own entry no longer current, this device holds none of the three occupied places,
    // which is the situation recovery is for.
    full["devices"][0]["is_current"] = false;
    world->answer("/client/devices", 200, full.dump());
    world->answer("/client/subscription/device-addon/packages", 200, kPackages);
    open(look, true);
    EXPECT_TRUE(shows(look.russian ? "Освободите место, чтобы подключить это устройство."
                                   : "Free up a place to connect this device."));
    EXPECT_FALSE(drawn("devices.connectHere"));
    EXPECT_FALSE(drawn("devices.changePlan"));
    screenshot(look, "recovery");

    // A place freed now: the list then has room, and the sheet offers this device its place.
    world->answer("/client/devices/release", 200, R"({"released":true,"outcome":"released"})");
    // Limit 3, occupied 2, available 1: the free place is what makes the sheet offer
    // "devices.connectHere".
    Json room = list(3, 2, 1, Json::array({full["devices"][1]}));
    world->answer("/client/devices", 200, room.dump());
    press("devices.release.phone");
    press("devices.release.confirm");
    advance(milliseconds(300));
    ASSERT_TRUE(drawn("devices.connectHere"));
    screenshot(look, "recovery_connect_here");
    world->answer("/client/devices", 200, room.dump());
    press("devices.connectHere");
    advance(milliseconds(300));
    // Counted over this look's whole visit; the count starts afresh with each new world.
    EXPECT_EQ(world->side->promotes, 2);
    // The subscription lets this device connect: the sheet closes itself.
    subscription::SubscriptionSnapshot s;
    s.canConnect = true;
    world->subscriptions.add(s);
    settle();
    // Checked from both sides: the future handed to the opener is complete, and the presenter
    // shows nothing.
    EXPECT_TRUE(closed.isDone());
    EXPECT_EQ(modal->shownCount(), 0u);
  }
}

TEST_F(DevicesSheetUiTest, LongNamesAndManyPlacesStayInTheSheet) {
  Json places = Json::array();
  for (int i = 0; i < 200; ++i) {
    // Each name is 500 of the letter W, with no space at which a line could break between words.
    places.push_back(place("p" + std::to_string(i), std::string(500, 'W'), "toaster", false, true));
  }
  world->answer("/client/devices", 200, list(200, 200, 0, places).dump());
  world->answer("/client/subscription/device-addon/packages", 200, R"({"packages":[]})");
  open(kLooks[0], false);
  Gtk::Widget* row = keyed("devices.device.p0");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(drawn("devices.device.p199"));
  // Ellipsizing affects only the drawing: get_text still returns all 500 characters, so the length
  // identifies the label.
  auto* name = brisel::testing::findWidget<Gtk::Label>(
      *row, [](Gtk::Label& l) { return l.get_text().raw().size() == 500; });
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->get_lines(), 2);
  EXPECT_EQ(name->get_ellipsize(), Pango::ELLIPSIZE_END);
  // A label that did not shorten its text would ask for far more width and stretch the row with
  // it.
  EXPECT_LE(row->get_allocated_width(), 640);
  screenshot(kLooks[0], "long_names");
}

// The sheet and both confirmations in the narrowest window at large text, in both languages.
TEST_F(DevicesSheetUiTest, TheSheetAndItsDialogsFitTheNarrowestWindowAtLargeText) {
  // Made before the sheet is opened, so its widgets are measured at the large scale from the
  // start.
  brisel::testing::LargeTextScale largeText;
  windowWidth = brisel::testing::kNarrowestWindowWidth;
  windowHeight = brisel::testing::kNarrowestWindowHeight;
  for (const Look& look : {kLooks[0], kLooks[2]}) {
    SCOPED_TRACE(look.name);
    close();
    world = std::make_unique<testing::DevicesWorld>(loop);
    world->answer("/client/devices", 200, kThree.dump());
    world->answer("/client/subscription/device-addon/packages", 200, kPackages);
    open(look, false, [] { return Future<void>::ready(); });
    // The size request is a minimum, and content that needed more width would make the window
    // wider; equality shows that the sheet fits.
    ASSERT_EQ(window->get_allocated_width(), windowWidth);
    struct Shown {
      const char* name;
      const char* open;  // pressed on the sheet; none for the sheet itself
      const char* last;  // the part's last answer
    };
    for (const Shown& part :
         {Shown{"narrow_sheet", nullptr, "devices.changePlan"},
          Shown{"narrow_release_dialog", "devices.release.phone", "devices.release.confirm"},
          Shown{"narrow_addon_dialog", "devices.addon", "devices.addon.confirm"}}) {
      SCOPED_TRACE(part.name);
      if (part.open != nullptr) {
        world->answer("/client/subscription/device-addon/quote", 200, kQuote);
        press(part.open);
      }
      ASSERT_NE(modal->topFrame(), nullptr);
      Gtk::Widget* last = keyed(part.last);
      ASSERT_NE(last, nullptr);
      brisel::testing::expectFitsTheWindow(*window, windowWidth, windowHeight, *modal->topFrame(),
                                           *last);
      screenshot(look, part.name);
      // A dialog is dismissed so that the next part starts from the sheet again. The sheet's own
      // part dismisses nothing, since the dialogs open from it.
      if (part.open != nullptr) {
        modal->dismissTop();
        settle();
      }
    }
  }
}

}  // namespace
}  // namespace clientcore::devices
