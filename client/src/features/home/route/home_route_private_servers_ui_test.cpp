// The My servers page pushed over the home route page on a private Xvfb display: it replaces the
// home, follows the tunnel snapshots the home receives, pops with its back button so that the
// home re-reads the selected private server, and ends cleanly when the route page goes first.

#include <gtest/gtest.h>
#include <gtkmm/image.h>
#include <gtkmm/offscreenwindow.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/home/location/location_picker_sheet.h"
#include "client/src/features/home/route/home_route_controller_fakes.h"
#include "client/src/features/home/route/home_route_page.h"
#include "client/src/features/private_servers/application/private_server_selection.h"
#include "client/src/features/private_servers/data/private_server_repository.h"
#include "client/src/features/private_servers/presentation/private_servers_page.h"
#include "client/src/features/private_servers/presentation/private_servers_texts.h"
#include "client/src/features/private_servers/testing/private_server_fakes.h"
#include "engine/binary_messenger.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::home {
namespace {

using base::async::Future;
using brisel::testing::byKey;
using brisel::testing::findWidget;
using brisel::testing::shownTexts;
using private_servers::PrivateServerProfile;
using private_servers::testing::idOf;
using private_servers::testing::profile;
using testing_support::inertHomeRouteCallbacks;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;
namespace texts = private_servers::texts;

using Sources = testing_support::ContainerPrivateServerSources;

TunnelSnapshot snapshot(TunnelPhase phase, std::optional<std::string> serverId = std::nullopt) {
  TunnelSnapshot s = tunnel::idleTunnelSnapshot();
  s.phase = phase;
  s.serverId = std::move(serverId);
  if (s.serverId && s.serverId->starts_with("private:")) s.routingMode = "private_profile";
  return s;
}

// Whether this process has the SVG renderer mapped: once an icon was drawn from SVG it stays
// mapped (several MiB) for the process's life.
bool svgRendererMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("librsvg") != std::string::npos) return true;
  }
  return false;
}

class HomePrivateServersUiTest : public brisel::testing::XvfbTest {
 protected:
  HomePrivateServersUiTest() {
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    sources->tunnel = snapshot(TunnelPhase::idle);
    callbacks = inertHomeRouteCallbacks();
    commands.connect = [this](const PrivateServerProfile& p) {
      calls.push_back("connect " + p.id());
      return Future<void>::ready();
    };
    commands.disconnect = [this] {
      calls.push_back("disconnect");
      return Future<void>::ready();
    };
    commands.deleteProfile = [this](const PrivateServerProfile& p) {
      calls.push_back("delete " + p.id());
      return Future<void>::ready();
    };
    (void)repository->save(profile(1, "Office"));
    (void)repository->save(profile(2, "Lab"));
    loop.runUntilIdle();
  }
  ~HomePrivateServersUiTest() override {
    if (route) window.remove();
    route.reset();
    settle();
  }

  // `managedList`: the home's own desktop location list, in a window wide enough for it.
  HomeRoutePage& show(engine::BinaryMessenger* messenger, bool managedList = false) {
    HomeRoutePageInputs inputs;
    inputs.callbacks = callbacks;
    if (!managedList) {
      inputs.desktopLocationList = [](HomeDesktopLocationListArgs) {
        return std::unique_ptr<Gtk::Widget>(std::make_unique<Gtk::Label>("Locations"));
      };
    }
    inputs.messenger = messenger;
    inputs.privateServerCommands = commands;
    route = std::make_unique<HomeRoutePage>(theme, sources, *container, std::move(inputs));
    window.set_size_request(managedList ? 900 : 720, 900);
    window.add(*route);
    window.show_all();
    settle();
    return *route;
  }
  void settle() {
    for (int i = 0; i < 6; ++i) {
      loop.runUntilIdle();
      brisel::testing::pumpGtkUntil([] { return false; }, std::chrono::milliseconds(20));
    }
  }
  // The location area settles over several turns of both loops; a loaded machine needs more
  // than settle() gives, so wait for what the check reads (at most 5 s).
  template <typename Ready>
  void settleUntil(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ready() && std::chrono::steady_clock::now() < until) settle();
  }
  bool drawn(const std::string& key) {
    Gtk::Widget* w = byKey(window, key);
    return w != nullptr && w->get_mapped();
  }
  void press(Gtk::Widget& root, const std::string& key) {
    auto* button = dynamic_cast<Gtk::Button*>(byKey(root, key));
    ASSERT_NE(button, nullptr) << key;
    ASSERT_TRUE(button->get_mapped()) << key;
    button->clicked();
    settle();
  }
  // The page's heading, drawn: the home's button of the same text does not count.
  bool showsPageTitle() {
    auto* page = route->privateServersPage();
    if (page == nullptr || !page->get_mapped()) return false;
    return findWidget<Gtk::Label>(*page, [](Gtk::Label& l) {
             return l.get_mapped() && l.get_text().raw() == texts::kTitle.in(false) &&
                    atk_object_get_role(gtk_widget_get_accessible(GTK_WIDGET(l.gobj()))) ==
                        ATK_ROLE_HEADING;
           }) != nullptr;
  }
  std::string connectText(int n) {
    Gtk::Widget* button = byKey(window, "private-server.connect." + idOf(n));
    if (button == nullptr || !button->get_mapped()) return "";
    auto labels = shownTexts(*button);
    return labels.empty() ? "" : labels.back();
  }
  bool connectEnabled(int n) {
    Gtk::Widget* button = byKey(window, "private-server.connect." + idOf(n));
    return button != nullptr && button->is_sensitive();
  }
  void back() {
    auto* page = route->privateServersPage();
    ASSERT_NE(page, nullptr);
    auto* button = findWidget<Gtk::Button>(*page, [](Gtk::Button& b) {
      auto* image = dynamic_cast<Gtk::Image*>(b.get_image());
      return b.get_mapped() && image != nullptr &&
             image->get_icon_name().raw() == "go-previous-symbolic";
    });
    ASSERT_NE(button, nullptr);
    button->clicked();
    settle();
  }
  std::optional<std::string> homePrivateServer() {
    const auto& server = route->controller().viewModel()->privateServer();
    return server ? std::optional<std::string>(server->name()) : std::nullopt;
  }

  base::async::FakeEventLoop loop;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::shared_ptr<private_servers::PrivateServerRepository> repository =
      std::make_shared<private_servers::PrivateServerRepository>(vault);
  std::unique_ptr<base::state::ProviderContainer> container =
      std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
          private_servers::privateServerRepositoryProvider.overrideWithValue(repository),
          bootstrap::clockProvider.overrideWithValue(
              std::shared_ptr<const base::time::Clock>(std::make_shared<base::async::FakeClock>(
                  std::chrono::system_clock::time_point(std::chrono::seconds(1766050200))))),
      });
  std::shared_ptr<Sources> sources = std::make_shared<Sources>(*container);
  engine::MessengerLink link;
  HomeRouteCallbacks callbacks;
  HomePrivateServerCommands commands;
  std::vector<std::string> calls;
  const brisel::BriselTheme theme = brisel::BriselTheme::dark();
  Gtk::OffscreenWindow window;
  std::unique_ptr<HomeRoutePage> route;
};

TEST_F(HomePrivateServersUiTest, ReplacesTheHomeFollowsTheTunnelAndPopsToAReReadSelection) {
  HomeRoutePage& page = show(&link.app());
  ASSERT_TRUE(page.page().get_mapped());
  EXPECT_EQ(homePrivateServer(), std::nullopt);

  // Reached from the keyboard: the button has the focus when it is pressed.
  byKey(window, "home.privateServers")->grab_focus();
  press(window, "home.privateServers");
  ASSERT_TRUE(showsPageTitle());
  EXPECT_FALSE(page.page().get_mapped());
  EXPECT_FALSE(drawn("home.privateServers"));
  EXPECT_EQ(connectText(1), texts::kConnect.in(false));
  EXPECT_EQ(connectText(2), texts::kConnect.in(false));

  // Each snapshot the home receives reaches the page: the connected private profile's card reads
  // Disconnect, and the phases between take the controls away.
  struct Step {
    TunnelSnapshot snapshot;
    std::string one, two;
    bool enabled;
  };
  const std::vector<Step> steps = {
      {snapshot(TunnelPhase::connected, "private:" + idOf(2)), "Connect", "Disconnect", true},
      {snapshot(TunnelPhase::reconnecting, "private:" + idOf(2)), "Connect", "Connect", false},
      {snapshot(TunnelPhase::connected, "de-1"), "Connect", "Connect", true},
      {snapshot(TunnelPhase::connected, "private:" + idOf(1)), "Disconnect", "Connect", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(tunnel::tunnelPhaseName(step.snapshot.phase)) + " " +
                 step.snapshot.serverId.value_or(""));
    sources->setTunnel(step.snapshot);
    settle();
    EXPECT_EQ(connectText(1), step.one);
    EXPECT_EQ(connectText(2), step.two);
    EXPECT_EQ(connectEnabled(1), step.enabled);
    EXPECT_EQ(connectEnabled(2), step.enabled);
  }

  // The page's own control reaches the commands it was given.
  press(*page.privateServersPage(), "private-server.connect." + idOf(1));
  EXPECT_EQ(calls, std::vector<std::string>{"disconnect"});

  // A selection made while the page is shown reaches the home only through the re-read.
  (void)repository->select(idOf(2));
  settle();
  EXPECT_EQ(homePrivateServer(), std::nullopt);
  EXPECT_EQ(sources->invalidations, 0);

  back();
  EXPECT_EQ(page.privateServersPage(), nullptr);
  EXPECT_TRUE(page.page().get_mapped());
  EXPECT_TRUE(drawn("home.privateServers"));
  // The focus is back on the button that opened the page.
  EXPECT_EQ(window.get_focus(), byKey(window, "home.privateServers"));
  EXPECT_EQ(sources->invalidations, 1);
  EXPECT_EQ(homePrivateServer(), std::optional<std::string>("Lab"));

  // The popped page no longer listens; the home still does.
  sources->setTunnel(snapshot(TunnelPhase::idle));
  settle();
  EXPECT_EQ(route->controller().viewModel()->snapshot().phase, TunnelPhase::idle);

  // And it can be opened again.
  press(window, "home.privateServers");
  EXPECT_TRUE(showsPageTitle());
  EXPECT_EQ(connectText(2), texts::kConnect.in(false));
}

// With a private server selected the location area names it, checks no managed row, and never
// calls a location "saved" that nobody saved. "Automatic" goes back to the managed locations when
// the catalog has one to offer and otherwise does nothing.
TEST_F(HomePrivateServersUiTest, WithAPrivateServerSelectedTheLocationAreaSaysWhatTheHomeUses) {
  const std::string unavailable =
      "Your saved location is unavailable. Choose another or use Automatic.";
  const std::string noLocations = "No locations available right now. Try again later.";
  const std::string officeLine = "Office · Routes from configuration";
  struct Case {
    std::string name;
    std::optional<vpn::VpnCatalogSnapshot> catalog;
    // After the press on "Automatic".
    std::optional<std::string> privateServer;
    bool automaticChecked;
    std::string notice;
  };
  vpn::VpnCatalogServer de;
  de.id = "de-1";
  de.displayName = "Berlin 1";
  de.countryCode = "DE";
  de.protocols = {"xray.reality"};
  const std::vector<Case> cases = {
      {"empty_catalog", std::nullopt, "Office", false, officeLine},
      {"one_country", vpn::VpnCatalogSnapshot({de}), std::nullopt, true, ""},
  };
  std::filesystem::create_directories(VANTORELL_HOME_SCREENSHOTS);
  auto screenshot = [this](const std::string& name) {
    settle();
    window.get_pixbuf()->save(std::string(VANTORELL_HOME_SCREENSHOTS) + "/" + name + ".png", "png");
  };
  auto notice = [this]() -> std::string {
    auto* sheet =
        findWidget<LocationPickerSheet>(window, [](LocationPickerSheet&) { return true; });
    if (sheet == nullptr || !sheet->noticeShown()) return "";
    return sheet->notice().text().get_text();
  };
  auto automaticChecked = [this] {
    auto* row = findWidget<PickerRow>(window, [](PickerRow& r) { return r.row().automatic; });
    return row != nullptr && row->row().selected;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources->serviceCatalog = c.catalog;
    (void)repository->select(idOf(1));
    loop.runUntilIdle();
    show(&link.app(), true);
    settleUntil([&] { return byKey(window, "home.desktop.band") != nullptr; });
    ASSERT_NE(byKey(window, "home.desktop.band"), nullptr);
    ASSERT_EQ(homePrivateServer(), std::optional<std::string>("Office"));

    // Before: the home's own lines for the private server, and "Automatic" is not ticked.
    settleUntil([&] { return notice() == officeLine; });
    EXPECT_EQ(notice(), officeLine);
    EXPECT_FALSE(automaticChecked());
    screenshot("private_server_" + c.name + "_before");

    press(window, "location_automatic");
    settleUntil([&] {
      return homePrivateServer() == c.privateServer && automaticChecked() == c.automaticChecked;
    });
    screenshot("private_server_" + c.name + "_after");
    EXPECT_EQ(homePrivateServer(), c.privateServer);
    EXPECT_EQ(automaticChecked(), c.automaticChecked);
    EXPECT_EQ(notice(), c.notice);
    const auto texts = shownTexts(window);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), unavailable), 0);
    if (c.catalog) {
      EXPECT_EQ(std::count(texts.begin(), texts.end(), noLocations), 0);
    }

    window.remove();
    route.reset();
    settle();
  }
}

// The home and My servers show their icons at sizes the icon theme draws no picture for (the
// server card's 22 px chevron, the column's 18 px icons, a card's 22 px server and 18 px connect
// icons): scaled from the theme's pictures, not drawn from SVG.
TEST_F(HomePrivateServersUiTest, TheConnectedHomeAndMyServersDrawNoIconFromSvg) {
  if (svgRendererMapped()) GTEST_SKIP() << "an earlier test in this process drew an SVG";
  HomeRoutePage& page = show(&link.app(), true);
  sources->setTunnel(snapshot(TunnelPhase::connected, "de-1"));
  settle();
  ASSERT_TRUE(page.page().get_mapped());
  EXPECT_FALSE(svgRendererMapped());

  press(window, "home.privateServers");
  ASSERT_TRUE(showsPageTitle());
  sources->setTunnel(snapshot(TunnelPhase::connected, "private:" + idOf(2)));
  settle();
  ASSERT_EQ(connectText(2), texts::kDisconnect.in(false));
  EXPECT_FALSE(svgRendererMapped());
}

TEST_F(HomePrivateServersUiTest, TheRoutePageGoingWhileThePageIsShownEndsTheWait) {
  show(&link.app());
  Future<void> opened = route->controller().openPrivateServers();
  settle();
  ASSERT_TRUE(showsPageTitle());
  ASSERT_FALSE(opened.isDone());
  // The import sheet is open on the route page's modal host as well.
  press(*route->privateServersPage(), std::string(private_servers::kAddKey));
  ASSERT_TRUE(drawn(std::string(private_servers::kPasteKey)));

  window.remove();
  route.reset();
  settle();
  ASSERT_TRUE(opened.isDone());
  EXPECT_FALSE(opened.hasError());
  // Nothing re-reads for a home that is gone.
  EXPECT_EQ(sources->invalidations, 0);
  // Snapshots after the page went reach nobody.
  sources->setTunnel(snapshot(TunnelPhase::connected, "private:" + idOf(1)));
  settle();
}

TEST_F(HomePrivateServersUiTest, WithoutTheMessengerThePageIsNotOpened) {
  HomeRoutePage& page = show(nullptr);
  Future<void> opened = page.controller().openPrivateServers();
  settle();
  EXPECT_TRUE(opened.isDone());
  EXPECT_EQ(page.privateServersPage(), nullptr);
  EXPECT_TRUE(page.page().get_mapped());
}

}  // namespace
}  // namespace clientcore::home
