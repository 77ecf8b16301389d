// The Diagnostics route page over the real view model on a private Xvfb display: the
// coordinator's world (the real bridge over the fake daemon's export, the scripted controller,
// the real session and settings over an in-memory vault, the real exporter on a private
// directory, the control-plane client on a scripted HTTP client). Collect, send and delete are
// pressed by key; the service sees one upload carrying the archive on disk and one deletion.

#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/diagnostics/presentation/diagnostics_view_model.h"
#include "client/src/features/diagnostics/route/diagnostics_route_page.h"
#include "client/src/features/updates/application/testing/scripted_update_requirement.h"
#include "client/src/features/vpn/application/testing/coordinator_world.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::diagnostics {
namespace {

namespace fs = std::filesystem;
using base::async::Future;
using base::json::Json;
using base::net::http::testing::ScriptedAnswer;
using brisel::testing::byKey;
using brisel::testing::findWidget;
using brisel::testing::shownTexts;

class GrantedPermission final : public vpn::ForegroundNotificationPermissionRequester {
 public:
  Future<vpn::ForegroundNotificationPermissionStatus> ensurePermission() override {
    return currentStatus();
  }
  Future<vpn::ForegroundNotificationPermissionStatus> currentStatus() override {
    vpn::ForegroundNotificationPermissionStatus s;
    s.checked = true;
    s.granted = true;
    return Future<vpn::ForegroundNotificationPermissionStatus>::ready(s);
  }
};

class DiagnosticsRoutePageUiTest : public brisel::testing::XvfbTest,
                                   public vpn::testing::CoordinatorWorld {
 protected:
  DiagnosticsRoutePageUiTest() {
    root = fs::temp_directory_path() / ("diag-route-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::create_directories(VANTORELL_DIAGNOSTICS_SCREENSHOTS);
    daemon.setDefault(
        "exportDiagnostics",
        fakes::daemon::FakeDaemon::json(
            {{"ok", true},
             {"diagnostics", Json{{"platform", "linux"}, {"interface", "vt0"}}.dump()}}));
  }
  ~DiagnosticsRoutePageUiTest() override {
    if (window.get_child() != nullptr) window.remove();
    page.reset();
    settle();
    if (container) container->dispose();
    loop.runUntilIdle();
    fs::remove_all(root);
  }

  void open() {
    auto exporter = std::make_shared<DiagnosticsFileExporter>(
        [dir = (root / "bundles").string()] { return dir; },
        std::shared_ptr<const base::time::Clock>(wall));
    start({
        network::controlPlaneClientProvider.overrideWithValue(
            std::shared_ptr<network::ControlPlaneClient>(client)),
        tunnel::applicationSupportDirectoryProvider.overrideWithValue((root / "support").string()),
        diagnosticsFileExporterProvider.overrideWithValue(exporter),
        vpn::foregroundNotificationPermissionRequesterProvider.overrideWithValue(
            std::shared_ptr<vpn::ForegroundNotificationPermissionRequester>(
                std::make_shared<GrantedPermission>())),
        updates::testing::scriptedUpdateRequirement(),
    });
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
  std::vector<base::net::http::testing::RecordedRequest> requestsTo(const std::string& path) {
    std::vector<base::net::http::testing::RecordedRequest> out;
    for (const auto& r : http->requests()) {
      if (r.url.find(path) != std::string::npos) out.push_back(r);
    }
    return out;
  }

  fs::path root;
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

  const auto vm = container->read(diagnosticsViewModelProvider);
  ASSERT_NE(vm.valueOrNull(), nullptr);
  ASSERT_TRUE(vm.valueOrNull()->exportedFile);
  const std::string path = vm.valueOrNull()->exportedFile->path;
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  ASSERT_FALSE(bytes.str().empty());

  http->enqueue(
      session::testing_support::url("/client/diagnostics/support-bundles"),
      ScriptedAnswer::json(201, Json{{"format", "vantorell.client-diagnostics-upload-receipt.v1"},
                                     {"status", "accepted"},
                                     {"attachment_id", "att_1"},
                                     {"ticket_id", "DEMO-1"},
                                     {"checksum_sha256", std::string(64, 'a')},
                                     {"expires_at", "2027-01-19T10:00:00Z"},
                                     {"retention_days", 30},
                                     {"delete_supported", true}}
                                    .dump()));
  press("diagnostics.upload");
  ASSERT_TRUE(until([&] {
    return liveText("diagnostics.ticket.created") == "Request created: DEMO-1";
  })) << "ticket: "
      << liveText("diagnostics.ticket.created");
  window.get_pixbuf()->save(std::string(VANTORELL_DIAGNOSTICS_SCREENSHOTS) + "/route-sent.png",
                            "png");
  const auto uploads = requestsTo("/client/diagnostics/support-bundles");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "POST");
  ASSERT_TRUE(uploads[0].body);
  // The one file part holds exactly the archive on disk.
  EXPECT_NE(uploads[0].body->find("\r\n\r\n" + bytes.str() + "\r\n--"), std::string::npos);

  http->enqueue(
      session::testing_support::url("/client/diagnostics/support-bundles/att_1"),
      ScriptedAnswer::json(200, Json{{"format", "vantorell.client-diagnostics-delete-receipt.v1"},
                                     {"status", "deleted"},
                                     {"attachment_id", "att_1"}}
                                    .dump()));
  press("diagnostics.deleteUpload");
  ASSERT_TRUE(until([&] {
    const auto texts = shownTexts(*page);
    return std::find(texts.begin(), texts.end(), "The report was deleted from the server.") !=
           texts.end();
  }));
  const auto all = requestsTo("/client/diagnostics/support-bundles");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].method, "DELETE");
  window.get_pixbuf()->save(std::string(VANTORELL_DIAGNOSTICS_SCREENSHOTS) + "/route-deleted.png",
                            "png");
}

}  // namespace
}  // namespace clientcore::diagnostics
