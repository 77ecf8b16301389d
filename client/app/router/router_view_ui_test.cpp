/*
 * Drives a real router and RouterView in a GTK window and checks which page is on screen, by the
 * name its container carries. The fixture's redirect reads the current gate status on each
 * navigation, so a test sets the status, moves the router, pumps the GTK loop and then looks at
 * the widgets. Later cases leave the router aside and put the shell scaffold, the startup frame
 * and the startup page into windows of their own, in several widths, themes and languages, saving
 * screenshots as they go.
 */
#include <gdk/gdkkeysyms.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include <filesystem>

#include "base/async/fake_event_loop.h"
#include "client/app/branded_startup_frame.h"
#include "client/app/router/route_gate.h"
#include "client/app/router/route_placeholders.h"
#include "client/app/router/router_view.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::app {
namespace {

using G = ClientRouteGateStatus;

// Keeps what the display shows of a window as a PNG artefact.
void screenshot(Gtk::Window& window, const std::string& name) {
  // The window must already be shown: its GDK window exists only once it is realized, and the
  // pixels are there only after a draw.
  gtk_test_widget_wait_for_draw(GTK_WIDGET(window.gobj()));
  GdkWindow* w = window.get_window()->gobj();
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_NE(shot, nullptr);
  std::filesystem::create_directories(VANTORELL_CLIENT_SCREENSHOTS);
  std::string path = std::string(VANTORELL_CLIENT_SCREENSHOTS) + "/" + name + ".png";
  // The first null declines error details, the second ends the list of save options.
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

// The theme's style sheet on the screen, as the root view installs it.
class ScopedTheme {
 public:
  // The provider is kept so that the destructor removes the very one added here. It applies to the
  // whole screen, so leaving it in place would style the windows of later cases too.
  explicit ScopedTheme(const brisel::BriselTheme& theme) : provider_(theme.provider()) {
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider_,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  ~ScopedTheme() {
    Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), provider_);
  }

 private:
  Glib::RefPtr<Gtk::CssProvider> provider_;
};

// Hands a Ctrl+digit key press straight to the window's handlers, without going through the
// display server, so the window needs no keyboard focus. The handlers have run by the time this
// returns, but callers still pump for the work they queue.
void pressCtrlDigit(Gtk::Window& window, guint keyval) {
  GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
  // Freeing the event drops a reference to its window, so the event is given one of its own.
  ev->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  ev->key.keyval = keyval;
  ev->key.state = GDK_CONTROL_MASK;
  ev->key.send_event = TRUE;
  ev->key.time = GDK_CURRENT_TIME;
  // GTK expects a key event to name its device; an event made by hand has none until it is set.
  gdk_event_set_device(
      ev,
      gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(ev->key.window))));
  gtk_widget_event(GTK_WIDGET(window.gobj()), ev);
  gdk_event_free(ev);
}

class RouterViewUiTest : public brisel::testing::XvfbTest {
 protected:
  void SetUp() override {
    router = std::make_shared<AppRouter>(
        [this](const std::string& location) -> std::optional<std::string> {
          // The session's redirect is asked first, and the product contract only when the session
          // has none to give. Both see the status as it is at that navigation, through the
          // captured fixture.
          if (auto to = sessionRedirect(locationPath(location), status == G::sessionRestoring,
                                        gateStatusSignedIn(status), status == G::firstRunRestoring,
                                        status == G::firstRunRequired)) {
            return to;
          }
          return productContractRedirect(contract, gateStatusSignedIn(status), location);
        });
    context.router = router;
    context.inputs = std::make_shared<RoutePageInputs>();
    context.theme = &theme;
    view = std::make_unique<RouterView>(context, defaultRoutePageBuilders());
    window.set_default_size(1040, 720);
    window.add(*view);
    window.show_all();
    pump();
  }
  void TearDown() override {
    // The view is a member the window does not own, so it is detached before it is destroyed; the
    // last pump handles what the teardown queued.
    window.remove();
    view.reset();
    pump();
  }
  // Moves the router as the gate listener does.
  void setStatus(G s) {
    // The status changes before the router moves, because go() runs the redirect, which would
    // otherwise judge the new location by the old status. No navigation happens when the gate
    // names no destination or the router is already there.
    status = s;
    if (auto to = clientRouteGateDestination(router->path(), s); to && *to != router->path()) {
      router->go(*to);
    }
    pump();
  }
  // The route name of the page on screen, or an empty string when there is none.
  std::string shown() {
    Gtk::Widget* page = view->visiblePage();
    return page != nullptr ? std::string(page->get_name()) : "";
  }
  // Goes from the key to the container, then to its only child, the page. The result is null when
  // the page is absent or is not a PlaceholderTabPage, so callers assert on it before use.
  shell::DesktopShellScaffold* scaffoldOf(const std::string& key) {
    auto* container = dynamic_cast<Gtk::Bin*>(view->pageContainer(key));
    auto* page =
        container != nullptr ? dynamic_cast<PlaceholderTabPage*>(container->get_child()) : nullptr;
    return page != nullptr ? &page->frame() : nullptr;
  }

  G status = G::sessionRestoring;
  std::optional<product_truth::CompiledClientProductContract> contract =
      product_truth::compiledClientProductContractForRuntime("direct", "linux");
  brisel::BriselTheme theme = brisel::BriselTheme::dark();
  std::shared_ptr<AppRouter> router;
  RouteContext context;
  std::unique_ptr<RouterView> view;
  Gtk::Window window;
};

TEST_F(RouterViewUiTest, GateChangesMoveTheShownPage) {
  // The fixture starts with the session still restoring, so the gate page comes first, and asking
  // for "/home" in that state leads to the loading page instead.
  EXPECT_EQ(shown(), "session-gate");
  router->go("/home");
  pump();
  EXPECT_EQ(shown(), "auth-loading");
  setStatus(G::ready);
  EXPECT_EQ(shown(), "home");
  setStatus(G::signedOut);
  EXPECT_EQ(shown(), "onboarding");
  // The shell and its pages went away with the signed-out session.
  EXPECT_EQ(view->pageContainer("home"), nullptr);
}

TEST_F(RouterViewUiTest, DiagnosticsSitsAboveSettingsAndReturnsByBackLinkAndShortcut) {
  setStatus(G::ready);
  router->go("/diagnostics");
  pump();
  EXPECT_EQ(router->location(), "/settings/diagnostics");
  EXPECT_EQ(shown(), "settings-diagnostics");
  // The settings page was never asked for, yet it is built beneath diagnostics on the same
  // navigator, which is what the back link returns to.
  ASSERT_NE(view->pageContainer("settings"), nullptr);
  EXPECT_EQ(view->pageContainer("settings")->get_parent(), &view->branch(2));

  auto* diagnostics = scaffoldOf("settings-diagnostics");
  ASSERT_NE(diagnostics, nullptr);
  ASSERT_NE(diagnostics->header()->back(), nullptr);
  EXPECT_EQ(diagnostics->header()->back()->get_name(), "desktop.header.back");
  // The handler navigates away from the page that owns the button. That page is retired and then
  // freed during the pump, so the diagnostics pointer is not used after this.
  diagnostics->header()->back()->clicked();
  pump();
  EXPECT_EQ(shown(), "settings");

  router->go("/settings/diagnostics");
  pump();
  // Digits count from one and branches from zero: Ctrl+3 picks branch 2, settings. From
  // diagnostics it leads to the branch's first page, not back to the page already shown.
  pressCtrlDigit(window, GDK_KEY_3);
  pump();
  EXPECT_EQ(shown(), "settings");
  // On the settings page its own tab stays reachable (focus, an action for a screen reader) and
  // selected; choosing it leaves the page where it is.
  auto* settings = scaffoldOf("settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->toolbar().tab(2).focusable());
  EXPECT_TRUE(settings->toolbar().tab(2).semantics().enabled);
  EXPECT_EQ(settings->toolbar().tab(2).semantics().selected, true);
  EXPECT_EQ(settings->toolbar().tab(2).semantics().role, ATK_ROLE_PAGE_TAB);
  settings->toolbar().tab(2).semantics().tap();
  pump();
  EXPECT_EQ(shown(), "settings");
}

TEST_F(RouterViewUiTest, ShortcutsOnHomeAndHiddenTabsSurvive) {
  setStatus(G::ready);
  // The address is kept to compare later: an equal pointer after a tab change means the page
  // stayed alive and was not built again.
  Gtk::Widget* home = view->pageContainer("home");
  ASSERT_NE(home, nullptr);
  pressCtrlDigit(window, GDK_KEY_1);
  pump();
  EXPECT_EQ(router->location(), "/home");
  pressCtrlDigit(window, GDK_KEY_2);
  pump();
  EXPECT_EQ(shown(), "account");
  EXPECT_EQ(view->pageContainer("home"), home);
  // The tab is pressed by its key like a user would.
  auto* account = scaffoldOf("account");
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->toolbar().tab(0).get_name(), "desktop.nav.home");
  account->toolbar().tab(0).semantics().tap();
  pump();
  EXPECT_EQ(shown(), "home");
  EXPECT_EQ(view->pageContainer("home"), home);
  // The account page stays too, now hidden in its own branch.
  EXPECT_NE(view->pageContainer("account"), nullptr);
}

TEST_F(RouterViewUiTest, PagesChangeWithoutTransition) {
  // Each nested stack has its own transition setting, so the outer stack, the shell and a branch
  // are checked separately.
  EXPECT_EQ(view->get_transition_type(), Gtk::STACK_TRANSITION_TYPE_NONE);
  EXPECT_EQ(view->shell().get_transition_type(), Gtk::STACK_TRANSITION_TYPE_NONE);
  setStatus(G::ready);
  router->go("/settings");
  pump();
  // Without an animation the new page is the stack's child at once, with nothing in flight.
  EXPECT_FALSE(view->get_transition_running());
  EXPECT_FALSE(view->branch(2).get_transition_running());
  EXPECT_EQ(shown(), "settings");
}

// One display per test binary: every case of this file is one suite.
TEST_F(RouterViewUiTest, ToolbarAtTheCompactEdgeAndLargeText) {
  // Hides the fixture's dark theme for this case, so the scaffolds and the style sheet both use
  // the light one.
  brisel::BriselTheme theme = brisel::BriselTheme::light();
  ScopedTheme applied(theme);
  int accountRuns = 0;
  // The two widths on either side of the switch: 639 is compact with 20 of side padding and no
  // brand word, 640 is wide with 32 and the word shown.
  for (int width : {639, 640}) {
    Gtk::Box body;
    auto in = settingsFrame(false);
    // Counts runs of the account action; laying out the toolbar must not trigger it, so the count
    // is still zero at the end.
    in.actions.onAccount = [&] { ++accountRuns; };
    shell::DesktopShellScaffold scaffold(theme, in, body);
    Gtk::Window window;
    window.set_default_size(width, 700);
    window.add(scaffold);
    window.show_all();
    pump();
    // The width under test is passed directly, since a window's default size is only a request.
    scaffold.layoutFor(width, 700);
    pump();
    bool compact = width == 639;
    EXPECT_EQ(scaffold.toolbar().compact(), compact);
    EXPECT_EQ(scaffold.sidePadding(), compact ? 20 : 32);
    EXPECT_EQ(scaffold.toolbar().brandWord().get_visible(), !compact);
    EXPECT_EQ(scaffold.toolbar().tabGroup().get_halign(),
              compact ? Gtk::ALIGN_END : Gtk::ALIGN_CENTER);
    screenshot(window, compact ? "shell_scaffold_compact" : "shell_scaffold_wide");
    window.remove();
  }

  auto settings = Gtk::Settings::get_default();
  // The setting belongs to the whole process, so the old value is kept and put back after the
  // block, once the large-text scaffold is gone.
  int dpi = settings->property_gtk_xft_dpi().get_value();
  // GTK takes this value in 1024ths of a dot per inch: 1.5 * 96 * 1024 = 147456, which is text at
  // one and a half times the usual 96.
  settings->property_gtk_xft_dpi().set_value(static_cast<int>(1.5 * 96 * 1024));
  {
    Gtk::Box body;
    shell::DesktopShellScaffold scaffold(theme, diagnosticsFrame(true), body);
    Gtk::Window window;
    window.set_default_size(800, 600);
    window.add(scaffold);
    window.show_all();
    pump();
    scaffold.layoutFor(800, 600);
    pump();
    EXPECT_TRUE(scaffold.largeText());
    ASSERT_NE(scaffold.headerScroll(), nullptr);
    EXPECT_EQ(scaffold.headerScroll()->get_name(), "desktop.header.scroll");
    // A scrolled window puts a child that cannot scroll by itself into a viewport, so the header's
    // grandparent is the scroll, not its parent.
    EXPECT_EQ(scaffold.header()->get_parent()->get_parent(), scaffold.headerScroll());
    EXPECT_EQ(scaffold.headerScroll()->get_max_content_height(), 240);
    // 240 is a ceiling: a shorter header may take less height.
    EXPECT_LE(scaffold.headerScroll()->get_allocated_height(), 240);
    window.remove();
  }
  settings->property_gtk_xft_dpi().set_value(dpi);
  EXPECT_EQ(accountRuns, 0);
}

TEST_F(RouterViewUiTest, StartupFrameInBothThemesAndLanguages) {
  for (bool dark : {true, false}) {
    for (bool russian : {false, true}) {
      auto theme = dark ? brisel::BriselTheme::dark() : brisel::BriselTheme::light();
      // Removed at the end of each pass, so the dark style sheet does not linger under the light
      // one.
      ScopedTheme applied(theme);
      BrandedStartupFrame frame(theme, russian, true);
      Gtk::Window window;
      window.set_default_size(1040, 720);
      window.add(frame);
      window.show_all();
      pump();
      EXPECT_EQ(frame.hero().get_name(), "startup.branded_frame");
      EXPECT_EQ(frame.hero().title().get_text(), russian ? "Загрузка…" : "Loading…");
      EXPECT_EQ(frame.hero().detail().get_text(),
                russian ? "Восстанавливаем сессию" : "Restoring your session");
      EXPECT_EQ(frame.hero().orb().state(), brisel::BriselOrbState::connecting);
      EXPECT_FALSE(frame.hero().orb().enabled());
      // The name carries the combination, such as "startup_frame_dark_ru", so the four passes do
      // not overwrite each other's picture.
      screenshot(window, std::string("startup_frame_") + (dark ? "dark_" : "light_") +
                             (russian ? "ru" : "en"));
      window.remove();
    }
  }
}

// The first run's status as a test sets it.
class FirstRunStatus final : public base::state::Notifier<ClientFirstRunRouteStatus> {
 public:
  // A notifier built for a new container starts as restoring, so each theme and language begins
  // from the same state.
  ClientFirstRunRouteStatus build(base::state::Ref&) override {
    return ClientFirstRunRouteStatus::restoring;
  }
  void set(ClientFirstRunRouteStatus s) { setState(s); }
};
const base::state::NotifierProvider<FirstRunStatus> testFirstRunStatus("testFirstRunStatus");

// The start-up page looks like the home only once the first run is known complete: a first run
// (its state still being read, or read and required) sees the bare page, then the disclosure.
TEST_F(RouterViewUiTest, TheStartUpPageShowsItsHeroOnlyOnceTheFirstRunIsComplete) {
  base::async::FakeEventLoop loop;
  for (bool dark : {true, false}) {
    for (bool russian : {false, true}) {
      const std::string name =
          std::string("startup_page_") + (dark ? "dark_" : "light_") + (russian ? "ru" : "en");
      SCOPED_TRACE(name);
      // The real provider is made to follow the test's notifier, so a status set below reaches
      // whatever watches the real one. The container is declared before the page that is given its
      // address, and so outlives it.
      base::state::ProviderContainer container({clientFirstRunRouteStatusProvider.overrideWith(
          [](base::state::Ref& ref) { return ref.watch(testFirstRunStatus); })});
      auto theme = dark ? brisel::BriselTheme::dark() : brisel::BriselTheme::light();
      ScopedTheme applied(theme);
      StartupPage page(theme, russian, &container);
      Gtk::Window window;
      window.set_default_size(1040, 720);
      window.add(page);
      window.show_all();
      pump();
      EXPECT_EQ(brisel::testing::byKey(page, "startup.branded_frame"), nullptr) << "restoring";
      screenshot(window, name + "_first_run");
      base::state::readNotifier(container, testFirstRunStatus)
          .set(ClientFirstRunRouteStatus::required);
      // Two loops are drained in order: first the fake one, for work the status change queued
      // there, then GTK's, so that the widgets have settled before the check.
      loop.runUntilIdle();
      pump();
      EXPECT_EQ(brisel::testing::byKey(page, "startup.branded_frame"), nullptr) << "required";
      base::state::readNotifier(container, testFirstRunStatus)
          .set(ClientFirstRunRouteStatus::complete);
      loop.runUntilIdle();
      pump();
      // Stops the case here when there is no frame, since the next lines dereference it.
      ASSERT_NE(page.frame(), nullptr);
      EXPECT_EQ(brisel::testing::byKey(page, "startup.branded_frame"), &page.frame()->hero());
      // Being in the widget tree is not enough; a mapped hero is one that is actually shown.
      EXPECT_TRUE(page.frame()->hero().get_mapped());
      screenshot(window, name + "_complete");
      window.remove();
    }
  }
}

}  // namespace
}  // namespace clientcore::app
