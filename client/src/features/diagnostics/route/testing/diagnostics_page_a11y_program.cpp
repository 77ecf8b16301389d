// The Diagnostics route page over the real view model in a window, for the accessibility check:
// the coordinator's world (the real bridge over the fake daemon's export, the real session,
// settings and exporter, the control-plane client on a scripted HTTP client) driven from the
// GLib loop. When it ends it writes, one line each, the support-bundle requests it saw: "upload
// archive" when the one file part is the bundle on disk (else "upload other"), "delete <id>".
//
//   vantorell_diagnostics_a11y --record PATH

#include <glibmm/main.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/diagnostics/presentation/diagnostics_view_model.h"
#include "client/src/features/diagnostics/route/diagnostics_route_page.h"
#include "client/src/features/home/route/testing/program_window.h"
#include "client/src/features/updates/application/testing/scripted_update_requirement.h"
#include "client/src/features/vpn/application/testing/coordinator_world.h"

namespace {

namespace fs = std::filesystem;
using base::async::Future;
using base::json::Json;
using base::net::http::testing::ScriptedAnswer;
using namespace clientcore;

constexpr char kProgramName[] = "vantorell_diagnostics_a11y";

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

class World : public vpn::testing::CoordinatorWorld {
 public:
  explicit World(fs::path root) : root_(std::move(root)) {
    daemon.setDefault(
        "exportDiagnostics",
        fakes::daemon::FakeDaemon::json(
            {{"ok", true},
             {"diagnostics", Json{{"platform", "linux"}, {"interface", "vt0"}}.dump()}}));
    http->setDefault(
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
    http->setDefault(
        session::testing_support::url("/client/diagnostics/support-bundles/att_1"),
        ScriptedAnswer::json(200, Json{{"format", "vantorell.client-diagnostics-delete-receipt.v1"},
                                       {"status", "deleted"},
                                       {"attachment_id", "att_1"}}
                                      .dump()));
    auto exporter = std::make_shared<diagnostics::DiagnosticsFileExporter>(
        [dir = (root_ / "bundles").string()] { return dir; },
        std::shared_ptr<const base::time::Clock>(wall));
    start({
        network::controlPlaneClientProvider.overrideWithValue(
            std::shared_ptr<network::ControlPlaneClient>(client)),
        tunnel::applicationSupportDirectoryProvider.overrideWithValue((root_ / "support").string()),
        diagnostics::diagnosticsFileExporterProvider.overrideWithValue(exporter),
        vpn::foregroundNotificationPermissionRequesterProvider.overrideWithValue(
            std::shared_ptr<vpn::ForegroundNotificationPermissionRequester>(
                std::make_shared<GrantedPermission>())),
        updates::testing::scriptedUpdateRequirement(),
    });
  }

  // The support-bundle requests, as the record lines.
  std::vector<std::string> bundleRequests() {
    std::string archive;
    const auto state = container->read(diagnostics::diagnosticsViewModelProvider);
    if (state.valueOrNull() != nullptr && state.valueOrNull()->exportedFile) {
      std::ifstream file(state.valueOrNull()->exportedFile->path, std::ios::binary);
      std::stringstream bytes;
      bytes << file.rdbuf();
      archive = bytes.str();
    }
    std::vector<std::string> lines;
    const std::string prefix = session::testing_support::url("/client/diagnostics/support-bundles");
    for (const auto& r : http->requests()) {
      if (r.url.rfind(prefix, 0) != 0) continue;
      if (r.method == "POST") {
        const bool whole = !archive.empty() && r.body &&
                           r.body->find("\r\n\r\n" + archive + "\r\n--") != std::string::npos;
        lines.push_back(whole ? "upload archive" : "upload other");
      } else {
        lines.push_back(r.method == "DELETE" ? "delete " + r.url.substr(prefix.size() + 1)
                                             : r.method);
      }
    }
    return lines;
  }

  using CoordinatorWorld::container;
  using CoordinatorWorld::loop;

 private:
  fs::path root_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--record") {
    std::fprintf(stderr, "usage: %s --record PATH\n", kProgramName);
    return 2;
  }
  const std::string record = argv[2];
  g_set_prgname(kProgramName);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: no display\n", kProgramName);
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  const fs::path root = fs::temp_directory_path() / ("diag-a11y-" + std::to_string(::getpid()));
  fs::create_directories(root);
  int status = 0;
  {
    World world(root);
    // The world's loop keeps virtual time; the window's loop moves it on.
    auto ticking = Glib::signal_timeout().connect(
        [&world] {
          world.loop.runUntilIdle();
          world.loop.advance(std::chrono::milliseconds(20));
          return true;
        },
        10);
    const brisel::BriselTheme theme = brisel::BriselTheme::dark();
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    Gtk::Window window;
    window.set_title("Diagnostics");
    window.set_default_size(820, 1200);
    diagnostics::DiagnosticsRoutePageInputs inputs;
    inputs.frame = diagnostics::diagnosticsFrame(false);
    inputs.supportUrl = "https://vantorell.app/support";
    inputs.statusUrl = "https://status.vantorell.app/";
    {
      diagnostics::DiagnosticsRoutePage page(theme, *world.container, inputs);
      window.add(page);
      status = home::testing_support::runProgramWindow(window);
    }
    std::ofstream out(record);
    for (const std::string& line : world.bundleRequests()) out << line << '\n';
    ticking.disconnect();
    world.container->dispose();
    world.loop.runUntilIdle();
  }
  fs::remove_all(root);
  return status;
}

// Fontconfig keeps its font caches for the life of the process, and GLib drops its first quark
// block, made while the library loads, once the table outgrows it; neither is ever freed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:_dl_init\n";
}

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
