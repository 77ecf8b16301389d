// The Diagnostics page in the client's own window size, 1040x720, on a private Xvfb display: the
// page is far taller than the window, so it scrolls inside it; the window keeps its size and the
// page's last control comes into view by scrolling. Every icon on the page is one the icon
// theme has. Screenshots of the top and the bottom in both themes and languages.

#include <gtest/gtest.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <filesystem>

#include "base/async/fake_event_loop.h"
#include "client/src/features/diagnostics/presentation/diagnostics_screen.h"
#include "client/src/features/diagnostics/presentation/diagnostics_screen_test_support.h"
#include "packages/ui_kit/testing/missing_icons.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::diagnostics {
namespace {

using base::async::Future;

// The tallest everyday state: a collected report that was sent, with a network check's answer.
DiagnosticsViewState sentReport() {
  DiagnosticsViewState s = testing::withReport();
  s.uploadReceipt = testing::receipt();
  network::NetworkRestrictionReport check;
  check.foreignThrottle.outcome = network::NetworkCheckOutcome::restricted;
  check.udp.outcome = network::NetworkCheckOutcome::ok;
  check.dns.outcome = network::NetworkCheckOutcome::ok;
  s.networkCheck = check;
  return s;
}

// The last control a person reaches on the page: focusable, drawn, in the order of the tree. The
// body of a closed disclosure keeps a one-pixel allocation and does not count.
Gtk::Widget* lastControl(Gtk::Widget& root) {
  Gtk::Widget* last = nullptr;
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
    if (!w.get_visible() || !w.get_child_visible()) return;
    if (w.get_can_focus() && w.is_sensitive() && w.get_is_drawable() &&
        w.get_allocated_height() > 1) {
      last = &w;
    }
    for (auto* child : brisel::testing::children(w)) walk(*child);
  };
  walk(root);
  return last;
}

// The scroller nearest the window that holds `w`, or null.
Gtk::ScrolledWindow* outerScroller(Gtk::Widget& w, Gtk::Widget& top) {
  Gtk::ScrolledWindow* found = nullptr;
  for (Gtk::Widget* at = w.get_parent(); at != nullptr && at != &top; at = at->get_parent()) {
    if (auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(at)) found = scroller;
  }
  return found;
}

// Where `w`'s top edge lies in `in`'s coordinates.
int topIn(Gtk::Widget& w, Gtk::Widget& in) {
  int x = 0, y = 0;
  w.translate_coordinates(in, 0, 0, x, y);
  return y;
}

class DiagnosticsPageWindowUiTest : public brisel::testing::XvfbTest {
 protected:
  DiagnosticsPageWindowUiTest() {
    std::filesystem::create_directories(VANTORELL_DIAGNOSTICS_SCREENSHOTS);
  }
  ~DiagnosticsPageWindowUiTest() override { close(); }

  void open(const brisel::BriselTheme& theme, bool russian) {
    close();
    provider_ = theme.provider();
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider_,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    DiagnosticsScreenInputs in = testing::screenInputs(russian);
    in.openExternalUrl = [](std::string) { return Future<bool>::ready(false); };
    in.copyToClipboard = [](std::string) { return Future<void>::ready(); };
    screen = std::make_unique<DiagnosticsScreen>(theme, brisel::BriselAccessibilityPreferences{},
                                                 in, std::make_shared<testing::RecordingActions>());
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1040, 720);
    window->add(*screen);
    window->show_all();
    settle();
    screen->render(sentReport(), std::nullopt);
    settle();
  }
  void close() {
    if (window) window->remove();
    window.reset();
    screen.reset();
    if (provider_) {
      Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), provider_);
      provider_.reset();
    }
    pump();
  }
  void settle() {
    for (int i = 0; i < 6; ++i) {
      pump();
      loop.runUntilIdle();
    }
    // A window that asked to grow gets its new size from the display a moment later.
    brisel::testing::pumpGtkUntil([] { return false; }, std::chrono::milliseconds(300));
  }
  // The whole window, drawn for the file: the display is smaller than the window.
  void screenshot(const std::string& name) {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window->get_allocated_width(),
                                               window->get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(window->gobj()), cr->cobj());
    surface->write_to_png(std::string(VANTORELL_DIAGNOSTICS_SCREENSHOTS) + "/" + name + ".png");
  }

  base::async::FakeEventLoop loop;
  Glib::RefPtr<Gtk::CssProvider> provider_;
  std::unique_ptr<DiagnosticsScreen> screen;
  std::unique_ptr<Gtk::Window> window;
};

TEST_F(DiagnosticsPageWindowUiTest, ScrollsInsideTheWindowToItsLastControl) {
  struct Variant {
    const char* name;
    brisel::BriselTheme theme;
    bool russian;
  };
  for (const Variant& v : {Variant{"dark", brisel::BriselTheme::dark(), false},
                           Variant{"light", brisel::BriselTheme::light(), false},
                           Variant{"dark-ru", brisel::BriselTheme::dark(), true},
                           Variant{"light-ru", brisel::BriselTheme::light(), true}}) {
    SCOPED_TRACE(v.name);
    open(v.theme, v.russian);
    ASSERT_EQ(screen->shownView(), "body");
    int width = 0, height = 0;
    window->get_size(width, height);
    EXPECT_EQ(width, 1040);
    EXPECT_EQ(height, 720) << "the page made the window grow";
    EXPECT_LE(screen->get_allocated_height(), 720);
    screenshot("window-" + std::string(v.name) + "-top");

    Gtk::Widget* last = lastControl(*screen);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->get_name(), "diagnostics.technical") << "the technical details come last";
    Gtk::ScrolledWindow* scroller = outerScroller(*last, *screen);
    ASSERT_NE(scroller, nullptr) << "no scroller holds the page's last control "
                                 << last->get_name();
    const int viewTop = topIn(*scroller, *window);
    const int viewBottom = viewTop + scroller->get_allocated_height();
    EXPECT_LE(viewBottom, 720);
    EXPECT_GE(topIn(*last, *window), viewBottom) << "the last control starts out of view";

    auto adjustment = scroller->get_vadjustment();
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    settle();
    const int at = topIn(*last, *window);
    EXPECT_GE(at, viewTop);
    EXPECT_LE(at + last->get_allocated_height(), viewBottom)
        << "scrolled to the end, the last control " << last->get_name() << " is in view";
    screenshot("window-" + std::string(v.name) + "-bottom");
  }
}

TEST_F(DiagnosticsPageWindowUiTest, EveryIconIsOneTheThemeHas) {
  open(brisel::BriselTheme::dark(), false);
  std::vector<std::string> missing = brisel::testing::missingIcons(*window);
  // The load error shows its banner and recovery actions: their icons too.
  screen->showLoadError();
  settle();
  for (auto& name : brisel::testing::missingIcons(*window)) missing.push_back(name);
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

}  // namespace
}  // namespace clientcore::diagnostics
