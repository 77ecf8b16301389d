// The Diagnostics route page over the real view model on a private Xvfb display: the
// coordinator's world (the real bridge over the fake daemon's export, the scripted controller,
// the real session and settings over an in-memory vault, the real exporter on a private
// directory, the control-plane client on a scripted HTTP client). Collect, send and delete are
// pressed by key; the service sees one upload carrying the archive on disk and one deletion.

#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>

#include <filesystem>
#include <thread>

#include "client/src/features/diagnostics/route/diagnostics_route_page.h"
#include "client/src/features/diagnostics/route/testing/diagnostics_route_world.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::diagnostics {
namespace {

namespace fs = std::filesystem;
using brisel::testing::byKey;
using brisel::testing::findWidget;
using brisel::testing::shownTexts;

class DiagnosticsRoutePageUiTest : public brisel::testing::XvfbTest,
                                   public testing_support::DiagnosticsRouteWorld {
 protected:
  DiagnosticsRoutePageUiTest() { fs::create_directories(VANTORELL_DIAGNOSTICS_SCREENSHOTS); }
  ~DiagnosticsRoutePageUiTest() override {
    if (window.get_child() != nullptr) window.remove();
    page.reset();
    settle();
  }

  void open() {
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    DiagnosticsRoutePageInputs in;
    in.frame = diagnosticsFrame(false);
    in.supportUrl = "https://vantorell.app/support";
    in.statusUrl = "https://status.vantorell.app/";
    page = std::make_unique<DiagnosticsRoutePage>(theme, *container, in);
    window.set_size_request(820, 2000);
    window.add(*page);
    window.show_all();
  }

  void settle() {
    for (int i = 0; i < 4; ++i) {
      pump();
      loop.runUntilIdle();
    }
  }
  // Turns GTK, the fake loop (in 50 ms steps of virtual time) and the workers until `done`.
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      pump();
      loop.runUntilIdle();
      loop.advance(std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    settle();
    return done();
  }
  std::string liveText(const std::string& key) {
    auto* live = dynamic_cast<brisel::BriselLiveRegion<std::string>*>(byKey(*page, key));
    return live != nullptr && live->get_is_drawable() ? live->label() : "";
  }
  void press(const std::string& key) {
    Gtk::Widget* w = byKey(*page, key);
    ASSERT_NE(w, nullptr) << key;
    auto* button = findWidget<Gtk::Button>(*w, [](Gtk::Button&) { return true; });
    ASSERT_NE(button, nullptr) << key;
    button->clicked();
  }
  const brisel::BriselTheme theme = brisel::BriselTheme::dark();
  Gtk::OffscreenWindow window;
  std::unique_ptr<DiagnosticsRoutePage> page;
};

TEST_F(DiagnosticsRoutePageUiTest, CollectSendAndDeleteOverTheRealViewModel) {
  open();
  ASSERT_TRUE(until([&] { return page->screen().shownView() == "body"; }))
      << "shown: " << page->screen().shownView();

  press("diagnostics.export");
  ASSERT_TRUE(until([&] {
    return liveText("diagnostics.reportStatus") == "File ready: vantorell-diagnostics.zip";
  })) << "status: "
      << liveText("diagnostics.reportStatus");
  page->screen().snackBars().hide();

  ASSERT_FALSE(archiveOnDisk().empty());
  press("diagnostics.upload");
  ASSERT_TRUE(until([&] {
    return liveText("diagnostics.ticket.created") == "Request created: DEMO-1";
  })) << "ticket: "
      << liveText("diagnostics.ticket.created");
  window.get_pixbuf()->save(std::string(VANTORELL_DIAGNOSTICS_SCREENSHOTS) + "/route-sent.png",
                            "png");
  // The one file part holds exactly the archive on disk.
  EXPECT_EQ(bundleRequests(), std::vector<std::string>{"upload archive"});

  press("diagnostics.deleteUpload");
  ASSERT_TRUE(until([&] {
    const auto texts = shownTexts(*page);
    return std::find(texts.begin(), texts.end(), "The report was deleted from the server.") !=
           texts.end();
  }));
  EXPECT_EQ(bundleRequests(), (std::vector<std::string>{"upload archive", "delete att_1"}));
  window.get_pixbuf()->save(std::string(VANTORELL_DIAGNOSTICS_SCREENSHOTS) + "/route-deleted.png",
                            "png");
}

TEST_F(DiagnosticsRoutePageUiTest, RefreshesOnEveryResumeWhileItIsThere) {
  open();
  ASSERT_TRUE(until([&] { return page->screen().shownView() == "body"; }));
  // The build read it. The page's refresh after its first frame came while the view model was
  // still loading, when a refresh has nothing to update.
  const int built = permission->reads;
  EXPECT_GE(built, 1);
  ASSERT_EQ(lifecycle->listeners.size(), 1u);
  lifecycle->report(settings::AppLifecycleState::inactive);
  until([] { return false; });
  EXPECT_EQ(permission->reads, built);
  lifecycle->report(settings::AppLifecycleState::resumed);
  EXPECT_TRUE(until([&] { return permission->reads == built + 1; }));
  if (window.get_child() != nullptr) window.remove();
  page.reset();
  EXPECT_TRUE(lifecycle->listeners.empty()) << "the page stops listening when it goes";
}

}  // namespace
}  // namespace clientcore::diagnostics
