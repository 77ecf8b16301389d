// The location list, the modal picker sheet, the update notice and the pause sheet on a private
// Xvfb display: each state by its keys and texts, with a screenshot of each.

#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/overlay.h>
#include <gtkmm/settings.h>
#include <gtkmm/spinner.h>

#include <chrono>
#include <filesystem>

#include "base/async/fake_event_loop.h"
#include "client/src/features/home/location/location_picker_sheet.h"
#include "client/src/features/home/location/location_picker_sheet_presenter.h"
#include "client/src/features/home/location/managed_location_list.h"
#include "client/src/features/home/location/pause_sheet.h"
#include "client/src/features/home/presentation/desktop_update_notice_presenter.h"
#include "client/src/features/home/presentation/home_view_model_test_support.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"
#include "packages/ui_kit/src/components/country_flag.h"
#include "packages/ui_kit/src/components/notice_banner.h"
#include "packages/ui_kit/src/theme/theme_watch.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::home {
namespace {

using base::async::Completer;
using base::async::Future;
using brisel::testing::accessibleId;
using brisel::testing::byKey;
using brisel::testing::shownTexts;
using vpn::VpnCatalogServer;
using vpn::VpnCatalogSnapshot;
using vpn::VpnSavedLocations;
using vpn::VpnSelection;

// Builds one catalogue entry for a test. A test spells out just the fields it checks; the rest get
// an ordinary load of 30 and a latency of 40, and the display name repeats the id. Load and
// latency are optionals, so a missing reading can be passed as nullopt.
VpnCatalogServer server(std::string id, std::string country, std::optional<int64_t> load = 30,
                        std::optional<int64_t> latency = 40, std::string city = "") {
  VpnCatalogServer s;
  s.id = std::move(id);
  // Copied from the field and not from the parameter, because the parameter was moved from on the
  // line above.
  s.displayName = s.id;
  s.countryCode = std::move(country);
  s.protocols = {"xray.reality"};
  s.loadPercent = load;
  s.latencyHintMs = latency;
  s.city = city;
  return s;
}

// The tests rely on these exact numbers. Germany's 39 and 119 must come out as "39% · 119 ms", and
// Finland's load of 100 makes its row the unavailable one that has no signal meter. Changing a
// value here means changing the expected texts too.
VpnCatalogSnapshot threeCountries() {
  return VpnCatalogSnapshot({server("de-1", "DE", 39, 119, "Berlin"),
                             server("nl-1", "NL", 75, 90, "Amsterdam"),
                             server("fi-1", "FI", 100, 30, "Helsinki")});
}

// Matches a whole label, not a part of one: "119 ms" is not found when the label reads "39% · 119
// ms".
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The catalog store as the list and the flow see it; answers at once unless told to hold.
struct FakeStore {
  // The callbacks read these fields when they are called, not when they are made. A test can
  // therefore change a field after handing the callbacks out, and the next call sees the new
  // value.
  VpnCatalogSnapshot catalog = threeCountries();
  VpnSelection selection;
  // The first list holds the favourites, so Netherlands starts out starred and Germany does not.
  // The favourites filter and the star tests depend on that.
  VpnSavedLocations saved{{"NL"}, {"DE"}};
  // Checked before the failure below, so while this is set a load stays pending even if a failure
  // is stored as well.
  bool holdCatalog = false;
  std::exception_ptr catalogFailure;
  // One completer for each held load, in call order. With holding on from the start, index 0 is
  // the first load and index 1 is the retry.
  std::vector<Completer<VpnCatalogSnapshot>> heldCatalogs;
  std::exception_ptr applyFailure;
  std::exception_ptr favoriteFailure;
  int applies = 0;

  // The lambdas capture this store by address, so it must outlive the list or sheet that uses them
  // and must not move. Assigning a new value to the store in place keeps the address and so keeps
  // old callbacks valid.
  ManagedLocationPickerCallbacks callbacks() {
    ManagedLocationPickerCallbacks cb;
    cb.ensureSession = [] {};
    cb.loadCatalog = [this]() -> Future<VpnCatalogSnapshot> {
      if (holdCatalog) {
        heldCatalogs.emplace_back();
        return heldCatalogs.back().future();
      }
      if (catalogFailure) return Future<VpnCatalogSnapshot>::failed(catalogFailure);
      return Future<VpnCatalogSnapshot>::ready(catalog);
    };
    cb.onCatalogLoaded = [] {};
    cb.restoreSelection = [this] { return Future<VpnSelection>::ready(selection); };
    cb.restoreSavedLocations = [this] { return Future<VpnSavedLocations>::ready(saved); };
    cb.clearSavedLocations = [this] {
      saved = {};
      return Future<VpnSavedLocations>::ready(saved);
    };
    cb.setFavoriteCountry = [this](std::string code, bool favorite) -> Future<VpnSavedLocations> {
      // The failure is returned before the saved lists are touched, so a refused star leaves the
      // favourites as they were.
      if (favoriteFailure) return Future<VpnSavedLocations>::failed(favoriteFailure);
      saved = saved.withFavorite(code, favorite);
      return Future<VpnSavedLocations>::ready(saved);
    };
    // Stores the new choice at once, before the home is asked to apply it. That is why a failed
    // apply has something to roll back.
    cb.persistCountrySelection = [this](std::optional<std::string> code) {
      selection.countryCode = code;
      return Future<VpnSelection>::ready(selection);
    };
    return cb;
  }

  // Copies the stored country as it is at the time of the call, so a test sets the selection first
  // and asks for the arguments afterwards. Another identity string stands for another session.
  HomeDesktopLocationListArgs listArgs(std::optional<std::string> identity = "session-1") {
    HomeDesktopLocationListArgs args;
    args.identityKey = std::move(identity);
    args.store = callbacks();
    args.store.automaticChoiceLabel = "Netherlands · Amsterdam";
    args.selectedCountryCode = selection.countryCode;
    args.selectionEnabled = true;
    // Plays the home's part after a choice is stored. With Germany stored and Netherlands pressed,
    // a set failure counts one apply, puts Germany back and then reports the error, so a list that
    // reads the store again finds Germany.
    args.onSelectionCommitted = [this](VpnSelection, std::optional<vpn::VpnCatalogLocation>,
                                       VpnSelection previous) -> Future<void> {
      // Counted before the failure check, so a failed apply counts too.
      ++applies;
      if (applyFailure) {
        // The home rolls the stored choice back before it reports the failure.
        selection = previous;
        return Future<void>::failed(applyFailure);
      }
      return Future<void>::ready();
    };
    return args;
  }
};

// GoogleTest builds a new fixture for each test, so the window, the store and the presenters start
// fresh. The widgets live in an offscreen window: the list is packed into the page, while the
// modal and snack bar presenters work on the overlay around it.
class HomeLocationUiTest : public brisel::testing::XvfbTest {
 protected:
  // The members are already built when this body runs, so the theme can supply its style sheet
  // here. The sheet goes on the whole screen, which makes it reach widgets that are created later.
  HomeLocationUiTest() {
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    std::filesystem::create_directories(VANTORELL_HOME_LOCATION_SCREENSHOTS);
    overlay.set_size_request(480, 760);
    window.add(overlay);
    overlay.add(page);
    window.show_all();
    settle();
  }
  // The list goes first, while the store and the loop it works with still exist. Settling then
  // lets work queued by its removal run, and the last call empties the loop before the members are
  // destroyed.
  ~HomeLocationUiTest() override {
    list.reset();
    settle();
    world_.reset();
    loop.runUntilIdle();
  }

  HomeLocationLook look(bool russian = false) {
    // The Russian table is wrapped in a pointer to the base type because the two branches of a
    // conditional need a common type, and pointers to two different tables have none.
    std::shared_ptr<const l10n::AppLocalizations> table =
        russian ? std::shared_ptr<const l10n::AppLocalizations>(
                      std::make_shared<l10n::AppLocalizationsRu>())
                : std::make_shared<l10n::AppLocalizationsEn>();
    return HomeLocationLook{table, theme, {}};
  }

  // Brings widgets and the fake loop to rest. A GTK event may post work to the loop and that work
  // may change widgets again, so the two are run in turn, eight times. The count is fixed, so a
  // running animation cannot keep this from returning. The second part repeats the layout, since a
  // new size can lead to another resize.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      pump();
      loop.drain();
    }
    for (int i = 0; i < 3; ++i) {
      window.check_resize();
      pump();
    }
  }

  // Settles first so that the picture shows the finished state. The image is written for people to
  // look at; nothing here compares it with a stored one, and a repeated name replaces the earlier
  // file.
  void screenshot(const std::string& name) {
    settle();
    window.get_pixbuf()->save(
        std::string(VANTORELL_HOME_LOCATION_SCREENSHOTS) + "/" + name + ".png", "png");
  }

  // Puts a new list in the page and returns it settled. The reference is good until the next call,
  // which destroys this list.
  ManagedLocationList& showList(HomeDesktopLocationListArgs args, bool russian = false) {
    // Destroyed before the new one is made. Assigning alone would build the new list first,
    // leaving two lists alive for a moment that both work with the same store.
    list.reset();
    list = std::make_unique<ManagedLocationList>(std::move(args), look(russian));
    page.pack_start(*list, true, true);
    list->show();
    settle();
    return *list;
  }

  // Looks through the whole window, so it finds widgets in open sheets as well as in the page. A
  // missing key records a failure and returns a shared empty label, which lets the test go on to
  // its next check without a null reference.
  Gtk::Widget& keyed(const std::string& key) {
    Gtk::Widget* w = byKey(window, key);
    EXPECT_NE(w, nullptr) << key;
    static Gtk::Label missing;
    return w != nullptr ? *w : missing;
  }

  // Looks among the rows the sheet has at the moment. It returns null for a country without a row,
  // which includes one left out by the current filter: under favourites with only Netherlands
  // starred, "DE" gives null.
  PickerRow* rowOf(LocationPickerSheet& sheet, const std::string& code) {
    for (auto* row : sheet.countryRows()) {
      if (row->row().code == code) return row;
    }
    return nullptr;
  }

  // The update notice's view model, on a loop of its own; the dialog wants a wide window.
  testing_support::HomeVmWorld& updateWorld() {
    // Made on first use, since most tests here do not need it. That first call also widens the
    // overlay to 720, so a test that wants a narrow window has to set its size after this call.
    if (!world_) {
      overlay.set_size_request(720, 760);
      world_ = std::make_unique<testing_support::HomeVmWorld>();
      settle();
    }
    return *world_;
  }
  // Required and available are always opposites, so the flag picks between the dialog that must be
  // acted on and the one that can be put off. The target version is the same for both and turns up
  // again in the restart toast.
  HomeUpdateRequirementState requirement(bool required) {
    HomeUpdateRequirementState r;
    r.required = required;
    r.available = !required;
    r.reason = required ? "Update the app to connect." : "Version 2.0.0 is available.";
    r.cta = updates::UpdateCta{.kind = updates::UpdateCtaKind::directDownload,
                               .url = "https://vantorell.example/download/linux",
                               .label = "Open the download page"};
    r.targetVersion = "2.0.0";
    return r;
  }
  // Frames until the notice's frame has passed.
  void frames() {
    // The notice waits for a frame, so a draw is requested in each round. The condition is false
    // by design, which makes the pump run for its full 40 ms; five rounds take about 200 ms of
    // real time. The view model's own loop is run as well, because settling does not reach it.
    for (int i = 0; i < 5; ++i) {
      page.queue_draw();
      brisel::testing::pumpGtkUntil([] { return false; }, std::chrono::milliseconds(40));
      settle();
      if (world_) world_->run();
    }
  }

  // Members are destroyed in reverse order. The loop therefore outlasts the others, the list goes
  // before the store its callbacks point to, and the presenters go before the overlay and theme
  // they were built from.
  base::async::FakeEventLoop loop;
  std::unique_ptr<testing_support::HomeVmWorld> world_;
  const brisel::BriselTheme theme = brisel::BriselTheme::dark();
  Gtk::OffscreenWindow window;
  Gtk::Overlay overlay;
  Gtk::Box page{Gtk::ORIENTATION_VERTICAL};
  shell::ModalPresenter modal{overlay, theme};
  shell::SnackBarPresenter snackBar{overlay, theme};
  FakeStore store;
  std::unique_ptr<ManagedLocationList> list;
};

// Walks one list through spinner, failure, retry and content. Holding the loads lets the test stop
// in each state and check it before it answers.
TEST_F(HomeLocationUiTest, ListLoadingFailedAndLoaded) {
  store.holdCatalog = true;
  auto& shown = showList(store.listArgs());
  auto* spinner = brisel::testing::findWidget<Gtk::Spinner>(
      shown, [](Gtk::Spinner& s) { return s.get_mapped(); });
  ASSERT_NE(spinner, nullptr);
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(spinner->gobj()))),
               "Location");
  screenshot("list_en_loading");

  store.heldCatalogs[0].completeError(std::make_exception_ptr(std::runtime_error("offline")));
  settle();
  EXPECT_FALSE(spinner->get_mapped());
  EXPECT_TRUE(contains(shownTexts(shown), "Couldn't load locations."));
  screenshot("list_en_failed");

  auto* banner = brisel::testing::findWidget<brisel::BriselNoticeBanner>(
      shown, [](brisel::BriselNoticeBanner& b) { return b.get_mapped(); });
  ASSERT_NE(banner, nullptr);
  ASSERT_NE(banner->actionButton(), nullptr);
  // The store still holds loads, so pressing retry asks for the catalogue a second time and leaves
  // a second completer at index 1.
  banner->actionButton()->clicked();
  settle();
  EXPECT_TRUE(spinner->get_mapped()) << "the retry returns to the spinner";
  store.heldCatalogs[1].complete(store.catalog);
  settle();
  ASSERT_NE(shown.sheet(), nullptr);
  EXPECT_TRUE(shown.sheet()->get_mapped());
  const auto texts = shownTexts(shown);
  EXPECT_TRUE(contains(texts, "Location"));
  EXPECT_TRUE(contains(texts, "Automatic"));
  EXPECT_TRUE(contains(texts, "Netherlands · Amsterdam"));
  EXPECT_TRUE(contains(texts, "Germany"));
  // Taken from the Berlin entry: load 39 and latency 119.
  EXPECT_TRUE(contains(texts, "39% · 119 ms"));
  for (const std::string key :
       {"location_signal.DE", "location_signal.NL", "location_favorite.DE", "location_favorite.NL",
        "location_favorite.FI", "location_filter.all", "location_filter.favorites",
        "location_filter.recent"}) {
    EXPECT_EQ(accessibleId(keyed(key)), key);
  }
  EXPECT_EQ(byKey(window, "location_signal.FI"), nullptr) << "an unavailable row has no meter";
  EXPECT_TRUE(shown.sheet()->automaticRow().row().selected);
  EXPECT_GE(shown.sheet()->automaticRow().button().get_allocated_height(), 56);
  // One button per row, read as its title and cities with the status.
  PickerRow* germany = rowOf(*shown.sheet(), "DE");
  ASSERT_NE(germany, nullptr);
  AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(germany->button().gobj()));
  EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_PUSH_BUTTON);
  EXPECT_STREQ(atk_object_get_name(node), "Germany");
  EXPECT_STREQ(atk_object_get_description(node), "Berlin, Available");
  EXPECT_STREQ(
      atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(germany->favoriteButton().gobj()))),
      "Add Germany to favorites");
  screenshot("list_en_loaded");
}

TEST_F(HomeLocationUiTest, ListInRussianAndANewSessionStartsAFreshList) {
  store.selection.countryCode = "DE";
  auto& shown = showList(store.listArgs(), true);
  ASSERT_NE(shown.sheet(), nullptr);
  const auto texts = shownTexts(shown);
  EXPECT_TRUE(contains(texts, "Локация"));
  EXPECT_TRUE(contains(texts, "Германия"));
  EXPECT_TRUE(contains(texts, "Все локации"));
  screenshot("list_ru_loaded");

  // Taken before the update, so the test can show both that a new identity brings a different
  // model and that the old one no longer counts itself as shown.
  auto first = shown.model();
  // Set before the new session starts, so its load stays pending and the moment without a sheet
  // can be seen. The first session's load was not held, so this one is at index 0.
  store.holdCatalog = true;
  shown.update(store.listArgs("session-2"));
  settle();
  EXPECT_NE(shown.model(), first);
  EXPECT_FALSE(first->shown());
  EXPECT_EQ(shown.sheet(), nullptr);
  // A held read never answered would keep its flight alive.
  store.heldCatalogs[0].complete(store.catalog);
  settle();
  EXPECT_NE(shown.sheet(), nullptr);
}

// Germany is stored, Netherlands is pressed and the apply fails. The list must then show what the
// store holds again, which is Germany, and tell the user about the failure.
TEST_F(HomeLocationUiTest, EmbeddedFailedSaveReturnsToTheStoredRow) {
  store.selection.countryCode = "DE";
  store.applyFailure = std::make_exception_ptr(std::runtime_error("reconnect failed"));
  auto& shown = showList(store.listArgs());
  LocationPickerSheet& sheet = *shown.sheet();
  PickerRow* nl = rowOf(sheet, "NL");
  PickerRow* de = rowOf(sheet, "DE");
  ASSERT_TRUE(nl && de);
  EXPECT_TRUE(de->row().selected);
  nl->button().clicked();
  settle();
  EXPECT_EQ(store.applies, 1);
  // The rows are looked up again after the save, so the check does not depend on the old row
  // widgets being kept.
  EXPECT_TRUE(rowOf(sheet, "DE")->row().selected);
  EXPECT_FALSE(rowOf(sheet, "NL")->row().selected);
  ASSERT_TRUE(sheet.noticeShown());
  EXPECT_EQ(sheet.notice().text().get_text(), "Couldn’t save your choice. Try again.");
  // Embedded: the notice stands above the list.
  int nx = 0, ny = 0;
  // Both origins are translated into the sheet's coordinates, which makes the two heights
  // comparable. A smaller y is higher up.
  sheet.notice().translate_coordinates(sheet, 0, 0, nx, ny);
  int rx = 0, ry = 0;
  sheet.automaticRow().translate_coordinates(sheet, 0, 0, rx, ry);
  EXPECT_LT(ny, ry);
  screenshot("list_en_failed_save");
}

// Switching selection off blocks the choice of a country but not the star, since marking a
// favourite does not touch the connection choice. The newly starred country goes after the
// existing one.
TEST_F(HomeLocationUiTest, SelectionOffWhileConnecting) {
  auto args = store.listArgs();
  args.selectionEnabled = false;
  auto& shown = showList(std::move(args));
  PickerRow* de = rowOf(*shown.sheet(), "DE");
  ASSERT_NE(de, nullptr);
  EXPECT_FALSE(de->button().get_sensitive());
  EXPECT_TRUE(de->favoriteButton().get_sensitive());
  de->favoriteButton().clicked();
  settle();
  EXPECT_EQ(store.saved.favorites, (std::vector<std::string>{"NL", "DE"}));
}

TEST_F(HomeLocationUiTest, ModalSheetWithNoticeFiltersAndTheFavouritesLimit) {
  // France is not in the catalogue, which is what brings up the notice about an unavailable saved
  // location.
  store.selection.countryCode = "FR";
  LocationPickerSheetPresenter presenter(modal, look());
  auto sheet = std::make_shared<ManagedLocationSheet>();
  sheet->catalog = std::make_shared<ManagedLocationCatalogHolder>(store.catalog);
  sheet->selectedCountryCode = "FR";
  sheet->automaticChoiceLabel = "Netherlands · Amsterdam";
  sheet->savedLocations = store.saved;
  auto cb = store.callbacks();
  sheet->setFavorite = cb.setFavoriteCountry;
  sheet->reloadSavedLocations = cb.restoreSavedLocations;
  sheet->clearSavedLocations = cb.clearSavedLocations;
  Completer<void> saving;
  std::vector<std::string> saves;
  // Records the code and returns a future that stays open until the test completes it. This is
  // what keeps the sheet in its saving state for the checks further down.
  sheet->save = [&](std::string code) {
    saves.push_back(code);
    return saving.future();
  };
  Future<std::optional<std::string>> result = presenter.present(sheet);
  settle();
  ASSERT_EQ(modal.shownCount(), 1u);
  auto* shown = brisel::testing::findWidget<LocationPickerSheet>(
      *modal.topFrame(), [](LocationPickerSheet&) { return true; });
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(shown->noticeShown());
  EXPECT_EQ(shown->notice().text().get_text(),
            "Your saved location is unavailable. Choose another or use Automatic.");
  ASSERT_EQ(shown->filterChips().size(), 3u);
  // Modal: the notice stays below the list, and the sheet keeps within 92% of the window.
  int nx = 0, ny = 0, rx = 0, ry = 0;
  shown->notice().translate_coordinates(*shown, 0, 0, nx, ny);
  shown->automaticRow().translate_coordinates(*shown, 0, 0, rx, ry);
  EXPECT_GT(ny, ry);
  EXPECT_LE(shown->get_allocated_height(), static_cast<int>(window.get_allocated_height() * 0.92));
  screenshot("sheet_en_notice_filters");

  // The chip at index 1 is the favourites filter and the one at index 0 shows all countries. One
  // row is left here because Netherlands is the one starred country.
  shown->filterChips()[1]->clicked();
  settle();
  EXPECT_EQ(shown->model()->effectiveFilter(), LocationFilter::favorites);
  EXPECT_EQ(shown->countryRows().size(), 1u);
  screenshot("sheet_en_favorites_filter");
  // Back to the full list, because the next step needs Germany's row, which the favourites filter
  // leaves out.
  shown->filterChips()[0]->clicked();
  settle();

  // Works although the callbacks were handed to the sheet earlier, since they look at the store
  // when they are called.
  store.favoriteFailure = std::make_exception_ptr(vpn::VpnFavoriteLimitReached());
  rowOf(*shown, "DE")->favoriteButton().clicked();
  settle();
  EXPECT_EQ(shown->notice().text().get_text(), "Up to 24 favorites. Remove one to add another.");
  // The notice is announced through its live region.
  auto* region = brisel::testing::findWidget<brisel::BriselLiveRegion<std::string>>(
      *shown, [](auto& r) { return r.get_mapped(); });
  ASSERT_NE(region, nullptr);
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(region->gobj()))),
               "Up to 24 favorites. Remove one to add another.");
  screenshot("sheet_en_favorites_limit");

  // A save in flight keeps the sheet up; its success closes it with the code.
  shown->automaticRow().button().clicked();
  settle();
  EXPECT_EQ(saves, std::vector<std::string>{""});
  // The save is still pending, so this request must have no effect. Once the save completes, the
  // sheet closes by itself.
  modal.dismissTop();
  settle();
  EXPECT_EQ(modal.shownCount(), 1u) << "not dismissible while saving";
  saving.complete();
  settle();
  EXPECT_EQ(modal.shownCount(), 0u);
  ASSERT_TRUE(result.isDone());
  // The result is the code that was given to the save. A sheet that is dismissed gives no value
  // instead, and callers tell the two apart by that.
  EXPECT_EQ(result.value(), std::optional<std::string>(""));
}

// An open picker whose notice, filters, favourite stars and rows were drawn in one theme looks,
// after a theme change, exactly like a picker opened in the new theme.
TEST_F(HomeLocationUiTest, AnOpenPickerFollowsAThemeChange) {
  store.selection.countryCode = "FR";
  auto screen = Gdk::Screen::get_default();
  // Both pickers are built from the same data, so a difference between their pictures can only
  // come from how the theme was applied.
  auto sheetFor = [&] {
    auto sheet = std::make_shared<ManagedLocationSheet>();
    sheet->catalog = std::make_shared<ManagedLocationCatalogHolder>(store.catalog);
    sheet->selectedCountryCode = "FR";
    sheet->automaticChoiceLabel = "Netherlands · Amsterdam";
    sheet->savedLocations = store.saved;
    return sheet;
  };
  // Checks that the notice is on screen before taking the picture; without it the comparison could
  // pass while leaving the notice out. The returned image is a separate copy, so later drawing
  // does not change it.
  auto picture = [&] {
    settle();
    auto* shown = brisel::testing::findWidget<LocationPickerSheet>(
        *modal.topFrame(), [](LocationPickerSheet&) { return true; });
    EXPECT_NE(shown, nullptr);
    EXPECT_TRUE(shown != nullptr && shown->noticeShown());
    return window.get_pixbuf();
  };
  // Kept in a variable because removing a style sheet from the screen takes the same object that
  // was added.
  auto darkSheet = theme.provider();
  Gtk::StyleContext::add_provider_for_screen(screen, darkSheet,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  LocationPickerSheetPresenter presenter(modal, look());
  presenter.present(sheetFor());
  settle();
  const brisel::BriselTheme light = brisel::BriselTheme::light();
  // The style sheets are swapped before the change is announced, so widgets that react to the
  // announcement already find the light rules on the screen.
  Gtk::StyleContext::remove_provider_for_screen(screen, darkSheet);
  auto lightSheet = light.provider();
  Gtk::StyleContext::add_provider_for_screen(screen, lightSheet,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  brisel::BriselThemeWatch::announce(light);
  // The new sheet's colours fade in over 200 ms of the frame clock: an optimised build settles
  // well inside that, so the picture waits the fade out.
  for (auto faded = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
       std::chrono::steady_clock::now() < faded;) {
    // The wait uses real time, as the fade follows the frame clock and not the fake loop. 600 ms
    // is three times the length of the fade.
    pump();
    loop.drain();
  }
  const auto followed = picture();
  modal.dismissTop();
  settle();
  ASSERT_EQ(modal.shownCount(), 0u);

  HomeLocationLook lightLook = look();
  lightLook.theme = light;
  LocationPickerSheetPresenter freshPresenter(modal, lightLook);
  freshPresenter.present(sheetFor());
  const auto made = picture();
  // The sizes must match before the pixels are read, because the loops below use one image's
  // bounds to index both.
  ASSERT_EQ(followed->get_width(), made->get_width());
  ASSERT_EQ(followed->get_height(), made->get_height());
  int differing = 0;
  for (int y = 0; y < made->get_height(); ++y) {
    for (int x = 0; x < made->get_width(); ++x) {
      // Rows may be padded, so a pixel is found through the row stride and not the width. With a
      // stride of 1920 and 4 channels, x 10 on row 2 starts at byte 2 * 1920 + 10 * 4 = 3880. The
      // first three channels are compared and alpha is left out.
      const guint8* a =
          followed->get_pixels() + y * followed->get_rowstride() + x * followed->get_n_channels();
      const guint8* b = made->get_pixels() + y * made->get_rowstride() + x * made->get_n_channels();
      if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
  modal.dismissTop();
  settle();
  // The screen's style sheets and the theme watch are shared beyond this test's widgets, so the
  // light sheet is removed and the dark theme announced again.
  Gtk::StyleContext::remove_provider_for_screen(screen, lightSheet);
  brisel::BriselThemeWatch::announce(theme);
}

TEST_F(HomeLocationUiTest, ModalSheetDismissedGivesNoCode) {
  LocationPickerSheetPresenter presenter(modal, look(true));
  std::vector<VpnCatalogServer> many;
  for (int i = 0; i < 200; ++i) {
    // Turns the index into a two-letter code that does not repeat: 0 gives AA, 27 gives BB and 199
    // gives HR. Distinct codes matter because rows are per country, and the test expects 200 of
    // them.
    many.push_back(server("s" + std::to_string(i), std::string{static_cast<char>('A' + i / 26),
                                                               static_cast<char>('A' + i % 26)}));
  }
  auto sheet = std::make_shared<ManagedLocationSheet>();
  sheet->catalog = std::make_shared<ManagedLocationCatalogHolder>(VpnCatalogSnapshot(many));
  // Saved locations and their callbacks are left unset on this sheet, which is what makes it offer
  // to load them again.
  sheet->save = [](std::string) { return Future<void>::ready(); };
  Future<std::optional<std::string>> result = presenter.present(sheet);
  settle();
  EXPECT_TRUE(contains(shownTexts(*modal.topFrame()), "Загрузить снова"))
      << "unreadable favourites offer a reload";
  auto* shown = brisel::testing::findWidget<LocationPickerSheet>(
      *modal.topFrame(), [](LocationPickerSheet&) { return true; });
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->countryRows().size(), 200u);
  // A long list keeps the sheet within 92% of the window and scrolls inside it.
  EXPECT_LE(shown->get_allocated_height(), static_cast<int>(window.get_allocated_height() * 0.92));
  // The lower bound catches a sheet that collapses around its scrolling list, which the 92% limit
  // alone would let through.
  EXPECT_GT(shown->get_allocated_height(), window.get_allocated_height() / 2);
  screenshot("sheet_ru_reload");
  modal.dismissTop();
  settle();
  ASSERT_TRUE(result.isDone());
  EXPECT_FALSE(result.value());
}

// Each case names a catalogue, the number of rows it must give and the notice expected; a missing
// notice means that none may be shown.
TEST_F(HomeLocationUiTest, BadCatalogs) {
  struct Case {
    const char* name;
    VpnCatalogSnapshot catalog;
    size_t rows;
    std::optional<std::string> notice;
    const char* file;
  };
  std::vector<VpnCatalogServer> many;
  for (int i = 0; i < 300; ++i) {
    std::string code = {static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26)};
    // The remainder keeps the load between 0 and 99, so it stays below the full load of 100, while
    // the latency runs from 0 to 299.
    many.push_back(server("s" + std::to_string(i), code, i % 100, i));
  }
  const std::string longName(300, 'W');
  const Case cases[] = {
      {"empty", VpnCatalogSnapshot(), 0, "No locations available right now. Try again later.",
       "empty"},
      {"one", VpnCatalogSnapshot({server("de-1", "DE")}), 1, std::nullopt, "one"},
      {"hundreds", VpnCatalogSnapshot(many), 300, std::nullopt, "hundreds"},
      {"long names and codes without a flag",
       VpnCatalogSnapshot(
           {server("x-1", "X1", 10, 10, longName + " City"), server("q-1", "QQQ", 10, 10)}),
       2, std::nullopt, "long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the store in place. The list from the previous case still exists at this point and
    // its callbacks point to this same object, so the address must not change.
    store = FakeStore{};
    store.catalog = c.catalog;
    store.saved = {};
    auto& shown = showList(store.listArgs());
    ASSERT_NE(shown.sheet(), nullptr);
    EXPECT_EQ(shown.sheet()->countryRows().size(), c.rows);
    EXPECT_EQ(shown.sheet()->noticeShown(), c.notice.has_value());
    if (c.notice) {
      EXPECT_EQ(shown.sheet()->notice().text().get_text(), *c.notice);
    }
    for (auto* row : shown.sheet()->countryRows()) {
      // Long texts are cut within the row's lines, never widening the list.
      EXPECT_LE(row->get_allocated_width(), window.get_allocated_width());
      // The long city name is 300 wide letters plus a word. The title must end in an ellipsis
      // within three lines, so that one row cannot push the list wider than the window.
      EXPECT_EQ(row->title().get_ellipsize(), Pango::ELLIPSIZE_END);
      EXPECT_EQ(row->title().get_lines(), 3);
    }
    screenshot(std::string("list_en_catalog_") + c.file);
  }
  EXPECT_FALSE(brisel::BriselCountryFlag::emojiFor("X1"));
  EXPECT_EQ(brisel::BriselCountryFlag::fallbackText("qqq"), "QQQ");
}

TEST_F(HomeLocationUiTest, RowTransitions) {
  struct Case {
    const char* name;
    brisel::BriselAccessibilityPreferences prefs;
    // In microseconds: the check mark takes 220 ms with full motion and 120 ms with either of the
    // two accessibility choices.
    int64_t checkUs;
    bool tintAnimates;
  };
  const Case cases[] = {
      {"full motion", {}, 220'000, true},
      {"reduced motion", {.reduceMotion = true}, 120'000, false},
      {"accessible navigation", {.accessibleNavigation = true}, 120'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HomeLocationLook rowLook = look();
    rowLook.prefs = c.prefs;
    // Declared before the row because the row's clock refers to it and must not outlive it. Adding
    // to this number moves the transition forward without waiting.
    int64_t now = 1'000'000;
    PickerRow row(rowLook, nullptr, nullptr);
    row.setTransitionClock([&now] { return now; });
    LocationPickerRowView view;
    view.code = "DE";
    view.title = "Germany";
    // The first drawing sets the unselected state to start from. The transition begins with the
    // second one, where selected has changed, and at that same instant the check mark is still
    // fully transparent.
    row.render(view);
    EXPECT_EQ(row.checkOpacity(), 0.0);
    view.selected = true;
    row.render(view);
    EXPECT_EQ(row.checkOpacity(), 0.0);
    // Half way through: 110 ms of 220, or 60 ms of 120. The mark must be partly visible here, and
    // after the second half it must be exactly at its end value.
    now += c.checkUs / 2;
    EXPECT_GT(row.checkOpacity(), 0.0);
    EXPECT_LT(row.checkOpacity(), 1.0);
    if (c.tintAnimates) {
      EXPECT_LT(row.tintShare(), 1.0);
    } else {
      EXPECT_EQ(row.tintShare(), 1.0) << "the background changes at once";
    }
    now += c.checkUs / 2;
    EXPECT_EQ(row.checkOpacity(), 1.0);
    EXPECT_EQ(row.tintShare(), 1.0);
  }
}

// ---- Update notice

TEST_F(HomeLocationUiTest, UpdateNoticeRequiredDialogStaysThroughTheBarrierAndFollowsTheLanguage) {
  auto& world = updateWorld();
  // The requirement is in the view model before the presenter is attached, so the presenter has to
  // pick up a state that already exists and not just later changes.
  world.vm->updateUpdateRequirement(requirement(true));
  DesktopUpdateNoticePresenter notice(page, modal, snackBar, theme);
  notice.setViewModel(world.vm);
  notice.didChangeDependencies(std::make_shared<l10n::AppLocalizationsEn>());
  EXPECT_EQ(modal.shownCount(), 0u) << "only after the next frame";
  frames();
  ASSERT_EQ(modal.shownCount(), 1u);
  ASSERT_NE(notice.shownDialog(), nullptr);
  EXPECT_EQ(notice.shownDialog()->title().get_text(), "Update required");
  EXPECT_EQ(notice.shownDialog()->message().get_text(), "Update the app to connect.");
  EXPECT_FALSE(notice.shownDialog()->remindLaterButton().get_visible());
  screenshot("update_dialog_en_required");

  modal.dismissTop();
  settle();
  EXPECT_EQ(modal.shownCount(), 1u) << "a required update is not tapped away";

  world.russian();
  // The new string table arrives while the dialog is open. The open dialog must change its texts,
  // because opening another would stack two on the screen.
  notice.didChangeDependencies(std::make_shared<l10n::AppLocalizationsRu>());
  frames();
  EXPECT_EQ(modal.shownCount(), 1u) << "never a second dialog";
  EXPECT_EQ(notice.shownDialog()->title().get_text(), "Нужно обновление");
  screenshot("update_dialog_ru_required");

  notice.shownDialog()->primaryButton().clicked();
  frames();
  EXPECT_EQ(modal.shownCount(), 0u);
  // The main button closes the dialog and starts the update exactly once.
  EXPECT_EQ(world.openUpdateCall->calls, 1);
}

TEST_F(HomeLocationUiTest, UpdateNoticeAvailableDialogRemindLaterAndTheRestartToast) {
  auto& world = updateWorld();
  world.vm->updateUpdateRequirement(requirement(false));
  DesktopUpdateNoticePresenter notice(page, modal, snackBar, theme);
  notice.setViewModel(world.vm);
  notice.didChangeDependencies(std::make_shared<l10n::AppLocalizationsEn>());
  frames();
  ASSERT_NE(notice.shownDialog(), nullptr);
  EXPECT_TRUE(notice.shownDialog()->remindLaterButton().get_visible());
  screenshot("update_dialog_en_available");
  notice.shownDialog()->remindLaterButton().clicked();
  frames();
  EXPECT_EQ(modal.shownCount(), 0u);
  // Counts cannot be negative, so a sum of zero shows that neither call was made: putting the
  // update off just closes the dialog.
  EXPECT_EQ(world.dismissCall->calls + world.openUpdateCall->calls, 0);

  // Sets just the phase. The version in the toast matches the target version of the requirement
  // given at the start.
  settings::DesktopUpdaterUxState ready;
  ready.phase = settings::DesktopUpdaterPhase::restartReady;
  world.vm->updateDesktopUpdaterState(ready);
  frames();
  EXPECT_EQ(snackBar.shownText(), "Version 2.0.0 is ready. Restart to finish.");
  ASSERT_NE(snackBar.shownAction(), nullptr);
  EXPECT_EQ(snackBar.shownAction()->get_label(), "Restart");
  screenshot("update_toast_en_restart");
  // It stays until it is used.
  world.advance(std::chrono::seconds(30));
  frames();
  EXPECT_TRUE(snackBar.shownText());
  snackBar.shownAction()->clicked();
  frames();
  EXPECT_EQ(world.restartCall->calls, 1);
  EXPECT_FALSE(snackBar.shownText());
}

// ---- Pause sheet

TEST_F(HomeLocationUiTest, PauseSheetReturnsTheChosenMinutesOrNothing) {
  // Each language opens a sheet and closes it by choosing a time, so the next turn again expects
  // exactly one sheet.
  for (bool russian : {false, true}) {
    SCOPED_TRACE(russian ? "ru" : "en");
    Future<std::optional<int>> chosen = showPauseSheet(modal, look(russian));
    settle();
    ASSERT_EQ(modal.shownCount(), 1u);
    const auto texts = shownTexts(*modal.topFrame());
    EXPECT_TRUE(contains(texts, russian ? "Пауза защиты" : "Pause protection"));
    EXPECT_TRUE(
        contains(texts, russian ? "Через выбранное время Vantorell включит защиту сам."
                                : "Vantorell turns protection back on after the time you pick."));
    for (const char* key : {"home.pause.5", "home.pause.15", "home.pause.60"}) {
      EXPECT_EQ(accessibleId(keyed(key)), key);
    }
    EXPECT_TRUE(contains(texts, russian ? "1 час" : "1 hour"));
    EXPECT_TRUE(contains(texts, russian ? "15 минут" : "15 minutes"));
    screenshot(std::string("pause_sheet_") + (russian ? "ru" : "en"));
    auto* sixty = dynamic_cast<brisel::BriselSecondaryButton*>(&keyed("home.pause.60"));
    ASSERT_NE(sixty, nullptr);
    sixty->button().clicked();
    settle();
    ASSERT_TRUE(chosen.isDone());
    // The result is in minutes, so the choice labelled as one hour gives 60.
    EXPECT_EQ(chosen.value(), 60);
    EXPECT_EQ(modal.shownCount(), 0u);
  }
  Future<std::optional<int>> dismissed = showPauseSheet(modal, look());
  settle();
  modal.dismissTop();
  settle();
  ASSERT_TRUE(dismissed.isDone());
  EXPECT_FALSE(dismissed.value());
}

// Each sheet and dialog of the home fits the narrowest window the client allows at large text;
// GTK's warnings are fatal here, so one that cannot be laid out ends the test.
TEST_F(HomeLocationUiTest, EverySheetAndDialogFitsTheNarrowestWindowAtLargeText) {
  auto settings = Gtk::Settings::get_default();
  const int dpi = settings->property_gtk_xft_dpi().get_value();
  // GTK takes this setting in 1024ths of a dot per inch, so 1.5 * 96 * 1024 = 147456 means 144
  // dpi, text at one and a half times the usual size. The old value is kept to be put back at the
  // end, since the setting is shared by the whole process.
  settings->property_gtk_xft_dpi().set_value(static_cast<int>(1.5 * 96 * 1024));
  overlay.set_size_request(420, 620);
  window.resize(420, 620);
  auto& world = updateWorld();
  // Set a second time because making the update world widens the overlay to 720.
  overlay.set_size_request(420, 620);
  window.resize(420, 620);
  settle();
  ASSERT_EQ(overlay.get_allocated_width(), 420);
  // Checks the one open sheet and takes its picture. A failed assertion in here leaves the lambda,
  // not the test, so the calls after it still run. The caller closes the sheet afterwards, as the
  // next call again expects exactly one.
  auto fits = [&](const std::string& name) {
    SCOPED_TRACE(name);
    frames();
    ASSERT_EQ(modal.shownCount(), 1u);
    Gtk::Widget* frame = modal.topFrame();
    ASSERT_NE(frame, nullptr);
    int x = 0, y = 0;
    // Gives the frame's corner in the overlay's coordinates, so the edges can be compared with 0,
    // 420 and 620 directly.
    ASSERT_TRUE(frame->translate_coordinates(overlay, 0, 0, x, y));
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + frame->get_allocated_width(), 420);
    EXPECT_LE(y + frame->get_allocated_height(), 620);
    // A frame given less width than it asks is cut at the window's edge.
    int minWidth = 0, naturalWidth = 0;
    frame->get_preferred_width(minWidth, naturalWidth);
    EXPECT_LE(minWidth, frame->get_allocated_width());
    screenshot("narrow_" + name);
  };

  store.selection.countryCode = "FR";
  LocationPickerSheetPresenter presenter(modal, look());
  auto sheet = std::make_shared<ManagedLocationSheet>();
  sheet->catalog = std::make_shared<ManagedLocationCatalogHolder>(store.catalog);
  sheet->selectedCountryCode = "FR";
  sheet->automaticChoiceLabel = "Netherlands · Amsterdam";
  sheet->savedLocations = store.saved;
  presenter.present(sheet);
  fits("picker_with_notice");
  modal.dismissTop();
  settle();

  for (bool russian : {false, true}) {
    showPauseSheet(modal, look(russian));
    fits(russian ? "pause_sheet_ru" : "pause_sheet_en");
    modal.dismissTop();
    settle();
  }

  for (bool required : {true, false}) {
    world.vm->updateUpdateRequirement(requirement(required));
    // The presenter lives for one turn of the loop. The main button is pressed before it goes,
    // which closes the dialog and leaves the modal layer clear for the next turn.
    DesktopUpdateNoticePresenter notice(page, modal, snackBar, theme);
    notice.setViewModel(world.vm);
    notice.didChangeDependencies(std::make_shared<l10n::AppLocalizationsRu>());
    fits(required ? "update_required_ru" : "update_available_ru");
    ASSERT_NE(notice.shownDialog(), nullptr);
    notice.shownDialog()->primaryButton().clicked();
    frames();
  }
  settings->property_gtk_xft_dpi().set_value(dpi);
}

// The page under open sheets goes away while the sheets' presenters stay: each sheet ends as
// dismissed, so the picker's flight and the pause sheet's caller are not left waiting.
TEST_F(HomeLocationUiTest, OpenSheetsEndAsDismissedWhenTheirPageGoesAway) {
  // A host and a modal presenter apart from the fixture's own, so that they can be destroyed in
  // the middle of the test while the picker's presenter stays alive.
  auto pageHost = std::make_unique<Gtk::Overlay>();
  auto pageModal = std::make_unique<shell::ModalPresenter>(*pageHost, theme);
  page.pack_start(*pageHost, true, true);
  pageHost->show();
  settle();

  struct Screen final : ManagedLocationPickerScreen {
    std::unique_ptr<LocationPickerSheetPresenter> presenter;
    // Stays true even after the page is gone, so the flight has to end through the dismissed sheet
    // and not through a check that the screen has left.
    bool mounted() const override { return true; }
    Future<std::optional<std::string>> presentLocationSheet(
        std::shared_ptr<const ManagedLocationSheet> sheet) override {
      return presenter->present(std::move(sheet));
    }
  };
  auto screen = std::make_shared<Screen>();
  screen->presenter = std::make_unique<LocationPickerSheetPresenter>(*pageModal, look());
  Future<void> flight = showManagedLocationPicker(screen, store.callbacks());
  flight.onComplete([] {});
  settle();
  ASSERT_EQ(pageModal->shownCount(), 1u) << "the picker is open";
  // Opened on top of the picker, so taking the page away has to end two sheets and not just the
  // top one.
  Future<std::optional<int>> pause = showPauseSheet(*pageModal, look());
  settle();
  ASSERT_EQ(pageModal->shownCount(), 2u);

  // The presenter was built on the host, so it goes first; the host is then taken out of the page
  // and destroyed.
  pageModal.reset();
  page.remove(*pageHost);
  pageHost.reset();
  settle();
  ASSERT_TRUE(pause.isDone());
  EXPECT_FALSE(pause.value());
  ASSERT_TRUE(flight.isDone()) << "the picker's flight ends";
  // Losing the page counts as a dismissal and not as a failure, so the flight completes without an
  // error.
  EXPECT_FALSE(flight.error());
  EXPECT_FALSE(screen->presenter->showing());
  EXPECT_EQ(store.applies, 0);
}

}  // namespace
}  // namespace clientcore::home
