// The home route page on a private Xvfb display over scripted sources: each phase in both themes
// (and once in Russian) by its keys and texts with a screenshot, the band and compact layouts by
// window size, text size and account attention, and the orb driving the route's callbacks.

#include <gdkmm/frameclock.h>
#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/settings.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "client/src/features/devices/testing/devices_world.h"
#include "client/src/features/home/route/home_route_controller_fakes.h"
#include "client/src/features/home/route/home_route_page.h"
#include "packages/ui_kit/src/theme/theme_watch.h"
#include "packages/ui_kit/testing/narrow_window.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::home {
namespace {

using base::async::FakeEventLoop;
using base::async::Future;
using brisel::testing::accessibleId;
using brisel::testing::byKey;
using brisel::testing::shownTexts;
using testing_support::FakeHomeRouteSources;
using testing_support::inertHomeRouteCallbacks;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

vpn::VpnCatalogSnapshot catalog() {
  std::vector<vpn::VpnCatalogServer> servers;
  for (auto [id, country, city] :
       {std::tuple{"de-1", "DE", "Frankfurt"}, std::tuple{"nl-1", "NL", "Amsterdam"},
        std::tuple{"fi-1", "FI", "Helsinki"}}) {
    vpn::VpnCatalogServer s;
    s.id = id;
    s.displayName = id;
    s.countryCode = country;
    s.city = city;
    s.protocols = {"xray.reality"};
    servers.push_back(s);
  }
  return vpn::VpnCatalogSnapshot(servers);
}

TunnelSnapshot snapshotFor(HomeDisplayPhase phase) {
  TunnelSnapshot s = tunnel::idleTunnelSnapshot();
  switch (phase) {
    case HomeDisplayPhase::disconnected:
      break;
    case HomeDisplayPhase::connecting:
      s.phase = TunnelPhase::handshaking;
      s.serverId = "de-1";
      break;
    case HomeDisplayPhase::connected:
    case HomeDisplayPhase::degraded:
      s.phase = TunnelPhase::connected;
      s.protocol = "xray.reality";
      s.serverId = "de-1";
      s.routingMode = "smart_tunnel";
      s.connectedSince = tunnel::UtcTime(std::chrono::seconds(100));
      s.lastHandshakeAt = tunnel::UtcTime(std::chrono::seconds(101));
      s.bytesUp = 10;
      s.bytesDown = 20;
      s.exitIp = "203.0.113.24";
      s.country = "DE";
      s.city = "Frankfurt";
      // Every proof a managed Linux tunnel gives.
      s.strictDnsRequired = true;
      s.strictDnsApplied = true;
      s.strictDnsProofId = std::string(tunnel::kManagedStrictDnsProofId);
      break;
    case HomeDisplayPhase::error:
      s.phase = TunnelPhase::error;
      s.lastErrorCode = tunnel::TunnelErrorCode::engineCrashed;
      break;
  }
  return s;
}

const char* phaseName(HomeDisplayPhase p) {
  switch (p) {
    case HomeDisplayPhase::disconnected:
      return "idle";
    case HomeDisplayPhase::connecting:
      return "connecting";
    case HomeDisplayPhase::degraded:
      return "degraded";
    case HomeDisplayPhase::connected:
      return "connected";
    case HomeDisplayPhase::error:
      return "error";
  }
  return "?";
}

class HomePageUiTest : public brisel::testing::XvfbTest {
 protected:
  HomePageUiTest() {
    std::filesystem::create_directories(VANTORELL_HOME_SCREENSHOTS);
    sources->saved = vpn::VpnSavedLocations{{"DE", "NL"}, {"FI"}};
    sources->serviceCatalog = catalog();
    sources->cachedCatalog = catalog();
    callbacks = inertHomeRouteCallbacks();
    callbacks.onConnect = [this](std::optional<vpn::VpnTransportMode>) {
      ++connects;
      return Future<void>::ready();
    };
    callbacks.onDisconnect = [this] {
      ++disconnects;
      return Future<void>::ready();
    };
  }
  ~HomePageUiTest() override { close(); }

  void close() {
    if (window && route) window->remove();
    route.reset();
    window.reset();
    provider.reset();
    pump();
    loop.runUntilIdle();
  }

  // Shows the route page in a window whose body gets the given size (0: leave the window at it).
  HomeRoutePage& show(int bodyWidth, int bodyHeight, bool dark = true, bool russian = false,
                      bool withList = true) {
    // Without a list of its own the page shows the managed one.
    close();
    theme = std::make_unique<brisel::BriselTheme>(dark ? brisel::BriselTheme::dark()
                                                       : brisel::BriselTheme::light());
    provider = theme->provider();
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    HomeRoutePageInputs inputs;
    inputs.callbacks = callbacks;
    inputs.go = [this](const std::string& location) { went.push_back(location); };
    inputs.russian = russian;
    if (withList) {
      inputs.desktopLocationList = [](HomeDesktopLocationListArgs) {
        auto list = std::make_unique<Gtk::Label>("Locations");
        list->set_name("test.locationList");
        return std::unique_ptr<Gtk::Widget>(std::move(list));
      };
    }
    window = std::make_unique<Gtk::OffscreenWindow>();
    window->set_size_request(bodyWidth + 64, bodyHeight + 64);
    route = std::make_unique<HomeRoutePage>(*theme, sources, std::move(inputs));
    window->add(*route);
    window->show_all();
    // Until the page has chosen its layout and the frame placed it: a layout change rebuilds the
    // column on a later turn.
    for (int i = 0; i < 10; ++i) {
      const double before = route->page().measuredWidth();
      settle();
      if (i > 0 && route->page().measuredWidth() == before) break;
    }
    // The frame takes the toolbar and the side padding: size the window so the body gets
    // exactly the size asked for.
    const int extraW =
        window->get_allocated_width() - static_cast<int>(route->page().measuredWidth());
    const int extraH =
        window->get_allocated_height() - static_cast<int>(route->page().measuredHeight());
    window->set_size_request(bodyWidth + extraW, bodyHeight + extraH);
    window->resize(bodyWidth + extraW, bodyHeight + extraH);
    settle();
    return *route;
  }
  void settle() {
    for (int i = 0; i < 6; ++i) {
      loop.runUntilIdle();
      brisel::testing::pumpGtkUntil([] { return false; }, std::chrono::milliseconds(30));
    }
  }
  // GTK's own theme fades a button's colours over 200 ms when the style sheet changes, as long as
  // the application's fade, timed on the window's frame clock from the frame that restyles the
  // window after the change.
  static constexpr gint64 kThemeFadeUs = 200'000;
  // Applies a change of the style sheet to the shown home and runs until the fade it starts is
  // over; false where it did not end.
  bool restyleAndSettle(const std::function<void()>& change) {
    struct Fade {
      gint64 startUs = 0;
      bool over = false;
    } fade;
    const guint tick =
        window->add_tick_callback([&fade](const Glib::RefPtr<Gdk::FrameClock>& clock) {
          const gint64 now = clock->get_frame_time();
          if (fade.startUs == 0) fade.startUs = now;
          fade.over = now - fade.startUs >= kThemeFadeUs;
          return !fade.over;
        });
    // The first frame after the change ticks first, so it is the one whose time starts the fade.
    change();
    settle();
    // The frame that ticks past the end restyles and paints in the same turn.
    const bool over = brisel::testing::pumpGtkUntil([&fade] { return fade.over; });
    if (!over) window->remove_tick_callback(tick);
    return over;
  }
  void screenshot(const std::string& name) {
    window->get_pixbuf()->save(std::string(VANTORELL_HOME_SCREENSHOTS) + "/home_" + name + ".png",
                               "png");
  }
  Gtk::Widget& root() { return *window; }
  bool has(const std::string& key) { return byKey(root(), key) != nullptr; }
  bool drawn(const std::string& key) {
    Gtk::Widget* w = byKey(root(), key);
    return w != nullptr && w->get_mapped();
  }
  bool shows(const std::string& text) {
    auto texts = shownTexts(root());
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  FakeEventLoop loop;
  std::shared_ptr<FakeHomeRouteSources> sources = std::make_shared<FakeHomeRouteSources>();
  HomeRouteCallbacks callbacks;
  int connects = 0;
  int disconnects = 0;
  std::vector<std::string> went;
  std::unique_ptr<brisel::BriselTheme> theme;
  Glib::RefPtr<Gtk::CssProvider> provider;
  std::unique_ptr<Gtk::OffscreenWindow> window;
  std::unique_ptr<HomeRoutePage> route;
};

// The themes and languages a screen is drawn in for its screenshots.
struct Look {
  const char* name;
  bool dark;
  bool russian;
};
constexpr Look kLooks[] = {{"dark", true, false},
                           {"light", false, false},
                           {"dark_ru", true, true},
                           {"light_ru", false, true}};

TEST_F(HomePageUiTest, EachPhaseInBothThemesWithItsKeysAndAScreenshot) {
  const HomeDisplayPhase phases[] = {HomeDisplayPhase::disconnected, HomeDisplayPhase::connecting,
                                     HomeDisplayPhase::connected, HomeDisplayPhase::error};
  for (const Look& look : kLooks) {
    for (HomeDisplayPhase phase : phases) {
      SCOPED_TRACE(std::string(look.name) + " " + phaseName(phase));
      sources->tunnel = snapshotFor(phase);
      HomeRoutePage& page = show(440, 760, look.dark, look.russian);
      ASSERT_EQ(page.page().layout(), HomePageLayout::compact);
      HomeConnectionHero& hero = page.page().column().hero();
      EXPECT_EQ(hero.orb().state(), heroOrbState(phase));
      EXPECT_EQ(hero.orb().get_allocated_width(), 236);

      for (const char* key : {"home.desktop.compact", "home.connectionHero",
                              "home.primaryActionButton", "home.pause.none", "home.privateServers",
                              "home.quickLocations", "home.quickLocation.DE",
                              "home.quickLocation.NL", "home.statusLayoutAnimator.desktop"}) {
        EXPECT_TRUE(has(key)) << key;
      }
      EXPECT_FALSE(has("home.pauseAction"));
      EXPECT_FALSE(has("home.pause.visible"));
      EXPECT_FALSE(has("home.desktop.band"));
      EXPECT_EQ(accessibleId(*byKey(root(), "home.connectionHero")), "home.connectionHero");
      // The marker names the customer state.
      EXPECT_NE(
          brisel::testing::findWidget<Gtk::Widget>(
              root(),
              [](Gtk::Widget& w) { return w.get_name().rfind("home.customerState.", 0) == 0; }),
          nullptr);
      // The pause slot is inert and hidden from assistive technology.
      Gtk::Widget* pause = byKey(root(), "home.pause.none");
      EXPECT_FALSE(pause->get_sensitive());
      EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(pause->gobj())),
                ATK_ROLE_REDUNDANT_OBJECT);

      // The status as assistive technology hears it.
      AtkObject* node = hero.liveRegion().node();
      const std::string prefix = look.russian ? "Статус подключения: " : "Connection status: ";
      EXPECT_EQ(atk_object_get_name(node), prefix + hero.title().get_text());
      EXPECT_FALSE(hero.title().get_text().empty());
      // Always the orb's button; while connecting there is nothing to press, and it is
      // announced as disabled rather than as another kind of node.
      const bool pressable = phase != HomeDisplayPhase::connecting;
      EXPECT_EQ(static_cast<bool>(hero.inputs().onPressed), pressable);
      EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_PUSH_BUTTON);
      AtkStateSet* states = atk_object_ref_state_set(node);
      EXPECT_EQ(atk_state_set_contains_state(states, ATK_STATE_ENABLED), pressable);
      g_object_unref(states);

      if (phase == HomeDisplayPhase::connected) {
        EXPECT_TRUE(shows("IP: "));
        // The address in the data face at 14 px (10.5 pt at the test display's 96 DPI), with
        // tabular figures: not the 13 px of the kit's general data role.
        EXPECT_TRUE(hero.detail().get_style_context()->has_class("brisel-data-mono-large"));
        const Pango::FontDescription font = hero.detail().get_style_context()->get_font();
        EXPECT_EQ(font.get_family().substr(0, 13), "JetBrainsMono");
        EXPECT_EQ(font.get_size(), static_cast<int>(10.5 * PANGO_SCALE));
      }
      if (phase == HomeDisplayPhase::error) {
        EXPECT_TRUE(has("home.recovery.visible"));
        EXPECT_TRUE(has("home.recovery.status") || has("home.recovery.support"));
      }
      screenshot(std::string(look.name) + "_" + phaseName(phase));
    }
  }
}

// A theme change while the home is shown (the application swaps the style sheet and announces
// the theme) leaves it looking exactly like a home built in the new theme. The orb animates and
// is checked on its own by the kit.
TEST_F(HomePageUiTest, AThemeChangeWhileShownLooksLikeAHomeBuiltInTheNewTheme) {
  const HomeDisplayPhase phases[] = {HomeDisplayPhase::connected, HomeDisplayPhase::error};
  for (HomeDisplayPhase phase : phases) {
    for (bool dark : {true, false}) {
      SCOPED_TRACE(std::string(phaseName(phase)) + (dark ? " dark to light" : " light to dark"));
      sources->tunnel = snapshotFor(phase);
      // Both homes get the same window, whatever size each first asked for.
      auto sameWindow = [this] {
        window->set_size_request(560, 900);
        window->resize(560, 900);
        settle();
      };
      HomeRoutePage& page = show(440, 760, dark);
      sameWindow();
      ASSERT_TRUE(restyleAndSettle([&] {
        auto screen = Gdk::Screen::get_default();
        Gtk::StyleContext::remove_provider_for_screen(screen, provider);
        *theme = dark ? brisel::BriselTheme::light() : brisel::BriselTheme::dark();
        provider = theme->provider();
        Gtk::StyleContext::add_provider_for_screen(screen, provider,
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        brisel::BriselThemeWatch::announce(*theme);
      }));
      const auto followed = window->get_pixbuf();
      int orbX = 0, orbY = 0;
      Gtk::Widget& orb = page.page().column().hero().orb();
      ASSERT_TRUE(orb.translate_coordinates(*window, 0, 0, orbX, orbY));
      const Gdk::Rectangle orbArea(orbX, orbY, orb.get_allocated_width(),
                                   orb.get_allocated_height());

      show(440, 760, !dark);
      sameWindow();
      const auto made = window->get_pixbuf();
      ASSERT_EQ(followed->get_width(), made->get_width());
      ASSERT_EQ(followed->get_height(), made->get_height());
      auto pixel = [](const Glib::RefPtr<Gdk::Pixbuf>& p, int x, int y) {
        const guint8* at = p->get_pixels() + y * p->get_rowstride() + x * p->get_n_channels();
        return (at[0] << 16) | (at[1] << 8) | at[2];
      };
      int differing = 0;
      for (int y = 0; y < made->get_height(); ++y) {
        for (int x = 0; x < made->get_width(); ++x) {
          const bool inOrb = x >= orbArea.get_x() && x < orbArea.get_x() + orbArea.get_width() &&
                             y >= orbArea.get_y() && y < orbArea.get_y() + orbArea.get_height();
          if (!inOrb && pixel(followed, x, y) != pixel(made, x, y)) ++differing;
        }
      }
      EXPECT_EQ(differing, 0);
    }
  }
}

TEST_F(HomePageUiTest, BandOnlyWithRoomForIt) {
  struct Case {
    const char* name;
    int width, height;
    HomePageLayout want;
  };
  const Case cases[] = {
      {"760x560", 760, 560, HomePageLayout::band},
      {"759x800", 759, 800, HomePageLayout::compact},
      {"900x559", 900, 559, HomePageLayout::compact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomeRoutePage& page = show(c.width, c.height);
    EXPECT_EQ(page.page().measuredWidth(), c.width);
    EXPECT_EQ(page.page().measuredHeight(), c.height);
    EXPECT_EQ(page.page().layout(), c.want);
    const bool band = c.want == HomePageLayout::band;
    EXPECT_EQ(has("home.desktop.band"), band);
    EXPECT_EQ(has("home.desktop.compact"), !band);
    EXPECT_EQ(has("test.locationList"), band);
    EXPECT_EQ(has("home.desktop.location"), band);
    if (band) {
      // At most 880 wide, the column in at most 55 % of the height, the list under it.
      Gtk::Widget* bandBox = byKey(root(), "home.desktop.band");
      ASSERT_NE(bandBox, nullptr);
      EXPECT_LE(bandBox->get_allocated_width(), 880);
      EXPECT_LE(page.page().column().get_allocated_height(), static_cast<int>(560 * 0.55) + 1);
      EXPECT_EQ(page.page().column().hero().orb().get_allocated_width(), 212);
      EXPECT_TRUE(shows("Automatic"));
      screenshot("band_760x560");
    } else {
      Gtk::Widget* compact = byKey(root(), "home.desktop.compact");
      ASSERT_NE(compact, nullptr);
      EXPECT_LE(compact->get_allocated_width(), 440);
      screenshot(std::string("compact_") + c.name);
    }
  }
}

// On a TV the ordinary layout sets the status and the action column side by side, with equal
// widths, once the column is 680 px wide; one pixel narrower they stand over one another.
TEST_F(HomePageUiTest, OnATvTheColumnsStandSideBySideFrom680Pixels) {
  sources->tv = true;
  sources->tunnel = snapshotFor(HomeDisplayPhase::connected);
  for (const Look& look : kLooks) {
    for (int width : {679, 680}) {
      SCOPED_TRACE(std::string(look.name) + " " + std::to_string(width));
      HomeRoutePage& page = show(728, 640, look.dark, look.russian);
      ASSERT_EQ(page.page().layout(), HomePageLayout::compact);
      // The window takes what the column lacks or has too much (a change of layout would
      // make the column anew).
      for (int i = 0; i < 3 && page.page().column().get_allocated_width() != width; ++i) {
        const int w =
            window->get_allocated_width() + width - page.page().column().get_allocated_width();
        window->set_size_request(w, window->get_allocated_height());
        window->resize(w, window->get_allocated_height());
        settle();
      }
      ASSERT_EQ(page.page().layout(), HomePageLayout::compact);
      HomeOperationalColumn& column = page.page().column();
      ASSERT_EQ(column.get_allocated_width(), width);
      ASSERT_TRUE(column.actionColumnShown());
      const bool landscape = width >= 680;
      EXPECT_EQ(column.tvLandscape(), landscape);
      Gtk::Widget* row = byKey(root(), "home.tvLandscapeLayout");
      EXPECT_EQ(row != nullptr, landscape);
      EXPECT_EQ(row != nullptr && accessibleId(*row) == "home.tvLandscapeLayout", landscape);

      const Gdk::Rectangle hero = brisel::testing::boxInWindow(column.hero(), *window);
      const Gdk::Rectangle card = brisel::testing::boxInWindow(column.serverCard(), *window);
      const Gdk::Rectangle whole = brisel::testing::boxInWindow(column, *window);
      const int middle = whole.get_x() + whole.get_width() / 2;
      if (landscape) {
        ASSERT_NE(row, nullptr);
        const auto halves = brisel::testing::children(*row);
        ASSERT_EQ(halves.size(), 2u);
        EXPECT_EQ(halves[0]->get_allocated_width(), halves[1]->get_allocated_width());
        // The orb and its texts on the left, the location controls on the right, level.
        EXPECT_LE(hero.get_x() + hero.get_width(), middle);
        EXPECT_GE(card.get_x(), middle);
        EXPECT_LT(card.get_y(), hero.get_y() + hero.get_height());
      } else {
        // The location controls under the hero, both across the middle.
        EXPECT_GE(card.get_y(), hero.get_y() + hero.get_height());
        EXPECT_LT(hero.get_x(), middle);
        EXPECT_GT(hero.get_x() + hero.get_width(), middle);
      }
      screenshot(std::string("tv_") + look.name + "_" + std::to_string(width));
    }
  }
}

TEST_F(HomePageUiTest, AnOrbFrameDrawsOnlyTheOrbWhatHoldsItAndWhatItTouches) {
  struct Case {
    const char* name;
    int width, height;
  };
  const Case cases[] = {{"compact", 440, 760}, {"band", 760, 560}};
  sources->tunnel = snapshotFor(HomeDisplayPhase::connected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomeRoutePage& page = show(c.width, c.height);
    Gtk::Widget& canvas = *page.page().column().hero().orb().get_child();
    std::set<Gtk::Widget*> holders;
    for (Gtk::Widget* w = &canvas; w != nullptr; w = w->get_parent()) holders.insert(w);
    int ox = 0, oy = 0;
    ASSERT_TRUE(canvas.translate_coordinates(root(), 0, 0, ox, oy));
    // The orb's square and the pixel around it that antialiasing may touch.
    const Gdk::Rectangle orb(ox - 1, oy - 1, canvas.get_allocated_width() + 2,
                             canvas.get_allocated_height() + 2);

    std::set<Gtk::Widget*> drawnWidgets;
    std::vector<sigc::connection> watching;
    std::function<void(Gtk::Widget&)> watch = [&](Gtk::Widget& w) {
      watching.push_back(w.signal_draw().connect(
          [&drawnWidgets, &w](const Cairo::RefPtr<Cairo::Context>&) {
            drawnWidgets.insert(&w);
            return false;
          },
          false));
      for (Gtk::Widget* child : brisel::testing::children(w)) watch(*child);
    };
    // A fresh page redraws whole for a few frames while it settles.
    brisel::testing::pumpGtkUntil([] { return false; }, std::chrono::seconds(1));
    watch(root());
    canvas.queue_draw();
    const bool drew =
        brisel::testing::pumpGtkUntil([&] { return drawnWidgets.count(&canvas) > 0; });
    for (auto& connection : watching) connection.disconnect();
    ASSERT_TRUE(drew);

    std::vector<std::string> strays;
    for (Gtk::Widget* w : drawnWidgets) {
      if (holders.count(w) > 0) continue;
      int x = 0, y = 0;
      w->translate_coordinates(root(), 0, 0, x, y);
      const Gdk::Rectangle area(x, y, w->get_allocated_width(), w->get_allocated_height());
      if (!area.intersects(orb)) {
        strays.push_back(std::string(G_OBJECT_TYPE_NAME(w->gobj())) + " " + w->get_name() + " at " +
                         std::to_string(x) + "," + std::to_string(y));
      }
    }
    EXPECT_TRUE(strays.empty()) << ::testing::PrintToString(strays);
  }
}

TEST_F(HomePageUiTest, LargeTextAndAccountAttentionKeepTheCompactLayout) {
  auto settings = Gtk::Settings::get_default();
  const int dpi = settings->property_gtk_xft_dpi().get_value();
  settings->property_gtk_xft_dpi().set_value(static_cast<int>(96 * 1024 * 1.5));
  EXPECT_EQ(show(1000, 800).page().layout(), HomePageLayout::compact);
  screenshot("large_text");
  settings->property_gtk_xft_dpi().set_value(dpi);

  subscription::SubscriptionSnapshot expired;
  expired.status = subscription::SubscriptionStatus::expired;
  expired.canConnect = false;
  expired.verified = true;
  expired.planCode = "monthly";
  sources->cachedSubscription = expired;
  HomeRoutePage& page = show(1000, 800);
  ASSERT_TRUE(page.controller().viewModel()->requiresAccountAttention());
  EXPECT_EQ(page.page().layout(), HomePageLayout::compact);
  // The details go; the account's call to action stays.
  EXPECT_FALSE(drawn("home.quickLocations"));
  EXPECT_FALSE(drawn("home.activeTransportBadge"));
  EXPECT_TRUE(drawn("home.primaryRecoveryCta"));
  screenshot("account_attention");
}

TEST_F(HomePageUiTest, TheOrbConnectsAndDisconnectsThroughItsAccessibleAction) {
  sources->tunnel = snapshotFor(HomeDisplayPhase::disconnected);
  HomeRoutePage& page = show(440, 760);
  AtkObject* node = page.page().column().hero().liveRegion().node();
  ASSERT_TRUE(ATK_IS_ACTION(node));
  ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(node)), 1);
  EXPECT_STREQ(atk_action_get_name(ATK_ACTION(node), 0), "click");
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(node), 0));
  settle();
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(disconnects, 0);

  sources->setTunnel(snapshotFor(HomeDisplayPhase::connected));
  settle();
  node = page.page().column().hero().liveRegion().node();
  EXPECT_EQ(page.page().column().hero().orb().state(), brisel::BriselOrbState::connected);
  EXPECT_STREQ(atk_object_get_name(node), "Connection status: Connected");
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(node), 0));
  settle();
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(disconnects, 1);
}

TEST_F(HomePageUiTest, TheUpdateConfirmationAnswersWithItsButtonOrNoOnDismissal) {
  HomeRoutePage& page = show(440, 760);
  const HomeUpdateConfirmation dialog{"Install the update?", "Version 1.2.3", "Cancel", "Install"};
  Future<bool> first = page.controller().showUpdateConfirmation(dialog);
  settle();
  ASSERT_EQ(page.modals().shownCount(), 1u);
  ASSERT_NE(page.modals().topFrame(), nullptr);
  EXPECT_NE(
      brisel::testing::findWidget<Gtk::Label>(
          *page.modals().topFrame(), [](Gtk::Label& l) { return l.get_text() == "Version 1.2.3"; }),
      nullptr);
  auto* install =
      brisel::testing::findWidget<Gtk::Button>(*page.modals().topFrame(), [](Gtk::Button& b) {
        auto texts = shownTexts(b);
        return std::find(texts.begin(), texts.end(), "Install") != texts.end();
      });
  ASSERT_NE(install, nullptr);
  install->clicked();
  settle();
  ASSERT_TRUE(first.isDone());
  EXPECT_TRUE(first.value());
  EXPECT_EQ(page.modals().shownCount(), 0u);

  Future<bool> second = page.controller().showUpdateConfirmation(dialog);
  settle();
  page.modals().dismissTop();
  settle();
  ASSERT_TRUE(second.isDone());
  EXPECT_FALSE(second.value());
}

// In the narrowest window the client allows, at large text, the confirmation lies whole inside
// the window (GTK's warnings are fatal here, so one it cannot lay out ends the test).
TEST_F(HomePageUiTest, TheUpdateConfirmationFitsTheNarrowestWindowAtLargeText) {
  auto settings = Gtk::Settings::get_default();
  const int dpi = settings->property_gtk_xft_dpi().get_value();
  settings->property_gtk_xft_dpi().set_value(static_cast<int>(1.5 * 96 * 1024));
  for (bool russian : {false, true}) {
    SCOPED_TRACE(russian ? "ru" : "en");
    HomeRoutePage& page = show(0, 0, true, russian);
    window->set_size_request(420, 620);
    window->resize(420, 620);
    settle();
    ASSERT_EQ(window->get_allocated_width(), 420);
    const HomeUpdateConfirmation dialog =
        russian ? HomeUpdateConfirmation{"Установить обновление?",
                                         "Версия 1.2.3 загружена и проверена. Vantorell "
                                         "закроется на время установки.",
                                         "Отмена", "Установить"}
                : HomeUpdateConfirmation{"Install the update?",
                                         "Version 1.2.3 is downloaded and verified. Vantorell "
                                         "closes while it installs.",
                                         "Cancel", "Install"};
    Future<bool> answer = page.controller().showUpdateConfirmation(dialog);
    settle();
    Gtk::Widget* frame = page.modals().topFrame();
    ASSERT_NE(frame, nullptr);
    int x = 0, y = 0;
    ASSERT_TRUE(frame->translate_coordinates(*window, 0, 0, x, y));
    EXPECT_GE(x, 0);
    EXPECT_LE(x + frame->get_allocated_width(), 420);
    EXPECT_LE(y + frame->get_allocated_height(), 620);
    screenshot(std::string("narrow_update_confirmation_") + (russian ? "ru" : "en"));
    page.modals().dismissTop();
    settle();
    EXPECT_TRUE(answer.isDone());
  }
  settings->property_gtk_xft_dpi().set_value(dpi);
}

TEST_F(HomePageUiTest, TheColumnFollowsTheViewModelInPlace) {
  sources->tunnel = snapshotFor(HomeDisplayPhase::disconnected);
  HomeRoutePage& page = show(440, 760);
  HomeConnectionHero* hero = &page.page().column().hero();
  Gtk::Widget* orb = byKey(root(), "home.primaryActionButton");
  for (HomeDisplayPhase phase : {HomeDisplayPhase::connecting, HomeDisplayPhase::connected,
                                 HomeDisplayPhase::error, HomeDisplayPhase::disconnected}) {
    SCOPED_TRACE(phaseName(phase));
    sources->setTunnel(snapshotFor(phase));
    settle();
    // The same widgets, given the new state.
    EXPECT_EQ(&page.page().column().hero(), hero);
    EXPECT_EQ(byKey(root(), "home.primaryActionButton"), orb);
    EXPECT_EQ(hero->orb().state(), heroOrbState(phase));
  }
}

TEST_F(HomePageUiTest, ManageDevicesOpensTheDevicesSheetInRecovery) {
  devices::testing::DevicesWorld world(loop);
  world.answer("/client/devices", 200,
               R"({"device_limit":1,"occupied":1,"available":0,"allocation_state":"ok",
               "devices":[{"device_ref":"other","name":"Old phone","device_class":"ANDROID",
               "is_current":false,"can_release":true,"apps":[]}]})");
  world.answer("/client/subscription/device-addon/packages", 200, R"({"packages":[]})");
  base::state::ProviderContainer container(world.overrides());
  product_truth::CanonicalCustomerState customer;
  customer.access = product_truth::CustomerAccessState::deviceLimit;
  sources->customer = customer;

  show(760, 560);
  // The page over the application's container, as the router builds it.
  window->remove();
  route.reset();
  HomeRoutePageInputs inputs;
  inputs.callbacks = callbacks;
  inputs.go = [this](const std::string& location) { went.push_back(location); };
  route = std::make_unique<HomeRoutePage>(*theme, sources, container, std::move(inputs));
  window->add(*route);
  window->show_all();
  settle();

  auto* manage = brisel::testing::findWidget<Gtk::Button>(*window, [](Gtk::Button& b) {
    auto texts = shownTexts(b);
    return b.get_mapped() && std::find(texts.begin(), texts.end(), "Manage devices") != texts.end();
  });
  ASSERT_NE(manage, nullptr);
  manage->clicked();
  settle();
  EXPECT_EQ(route->modals().shownCount(), 1u);
  EXPECT_TRUE(shows("Free up a place to connect this device."));
  EXPECT_TRUE(has("devices.device.other"));
  EXPECT_TRUE(has("devices.changePlan"));
  screenshot("devices_sheet_recovery");
  route->modals().dismissTop();
  settle();
  EXPECT_EQ(route->modals().shownCount(), 0u);
  close();
}

}  // namespace
}  // namespace clientcore::home
