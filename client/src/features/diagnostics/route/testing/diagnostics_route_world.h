#pragma once

// The Diagnostics route page's world for its screen and accessibility checks: the coordinator's
// world (the real bridge over the fake daemon's export, the scripted controller, the real
// session and settings over an in-memory vault, the control-plane client on a scripted HTTP
// client) with the real exporter on a private directory, a granted notification permission,
// the update verdict scripted, and the service answering one upload and its deletion.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/diagnostics/presentation/diagnostics_view_model.h"
#include "client/src/features/settings/application/network_trust.h"
#include "client/src/features/updates/application/testing/scripted_update_requirement.h"
#include "client/src/features/vpn/application/testing/coordinator_world.h"

namespace clientcore::diagnostics::testing_support {

class GrantedPermission final : public vpn::ForegroundNotificationPermissionRequester {
 public:
  base::async::Future<vpn::ForegroundNotificationPermissionStatus> ensurePermission() override {
    return currentStatus();
  }
  base::async::Future<vpn::ForegroundNotificationPermissionStatus> currentStatus() override {
    ++reads;
    vpn::ForegroundNotificationPermissionStatus s;
    s.checked = true;
    s.granted = true;
    return base::async::Future<vpn::ForegroundNotificationPermissionStatus>::ready(s);
  }
  // Every system status refresh reads it once.
  int reads = 0;
};

// The app's lifecycle events, reported by the test.
class ReportedLifecycle final : public settings::AppLifecycleEvents {
 public:
  std::optional<settings::AppLifecycleState> lastState() const override { return last; }
  int addListener(std::function<void(settings::AppLifecycleState)> listener) override {
    listeners[next] = std::move(listener);
    return next++;
  }
  void removeListener(int id) override { listeners.erase(id); }
  void report(settings::AppLifecycleState state) {
    last = state;
    auto copy = listeners;
    for (auto& [id, listener] : copy) listener(state);
  }
  std::optional<settings::AppLifecycleState> last;
  std::map<int, std::function<void(settings::AppLifecycleState)>> listeners;
  int next = 1;
};

class DiagnosticsRouteWorld : public vpn::testing::CoordinatorWorld {
 public:
  DiagnosticsRouteWorld()
      : root(std::filesystem::temp_directory_path() /
             ("diag-route-" + std::to_string(::getpid()))) {
    using base::json::Json;
    using base::net::http::testing::ScriptedAnswer;
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    daemon.setDefault(
        "exportDiagnostics",
        fakes::daemon::FakeDaemon::json(
            {{"ok", true},
             {"diagnostics", Json{{"platform", "linux"}, {"interface", "vt0"}}.dump()}}));
    http->setDefault(
        bundlesUrl(),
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
        bundlesUrl() + "/att_1",
        ScriptedAnswer::json(200, Json{{"format", "vantorell.client-diagnostics-delete-receipt.v1"},
                                       {"status", "deleted"},
                                       {"attachment_id", "att_1"}}
                                      .dump()));
    auto exporter = std::make_shared<DiagnosticsFileExporter>(
        [dir = (root / "bundles").string()] { return dir; },
        std::shared_ptr<const base::time::Clock>(wall));
    start({
        network::controlPlaneClientProvider.overrideWithValue(
            std::shared_ptr<network::ControlPlaneClient>(client)),
        tunnel::applicationSupportDirectoryProvider.overrideWithValue((root / "support").string()),
        diagnosticsFileExporterProvider.overrideWithValue(exporter),
        vpn::foregroundNotificationPermissionRequesterProvider.overrideWithValue(
            std::shared_ptr<vpn::ForegroundNotificationPermissionRequester>(permission)),
        settings::appLifecycleEventsProvider.overrideWithValue(
            std::shared_ptr<settings::AppLifecycleEvents>(lifecycle)),
        updates::testing::scriptedUpdateRequirement(),
    });
  }
  ~DiagnosticsRouteWorld() {
    if (container) container->dispose();
    loop.runUntilIdle();
    std::filesystem::remove_all(root);
  }

  static std::string bundlesUrl() {
    return session::testing_support::url("/client/diagnostics/support-bundles");
  }

  // The bytes of the bundle the view model wrote; empty before one.
  std::string archiveOnDisk() {
    const auto state = container->read(diagnosticsViewModelProvider);
    if (state.valueOrNull() == nullptr || !state.valueOrNull()->exportedFile) return "";
    std::ifstream file(state.valueOrNull()->exportedFile->path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

  // The support-bundle requests, one line each: "upload archive" when the one file part is the
  // bundle on disk (else "upload other"), "delete <attachment id>".
  std::vector<std::string> bundleRequests() {
    const std::string archive = archiveOnDisk();
    const std::string prefix = bundlesUrl();
    std::vector<std::string> lines;
    for (const auto& r : http->requests()) {
      if (r.url.rfind(prefix, 0) != 0) continue;
      if (r.method == "POST") {
        const bool whole = !archive.empty() && r.body &&
                           r.body->find("\r\n\r\n" + archive + "\r\n--") != std::string::npos;
        lines.push_back(whole ? "upload archive" : "upload other");
      } else if (r.method == "DELETE") {
        lines.push_back("delete " + r.url.substr(prefix.size() + 1));
      } else {
        lines.push_back(r.method);
      }
    }
    return lines;
  }

  std::filesystem::path root;
  std::shared_ptr<GrantedPermission> permission = std::make_shared<GrantedPermission>();
  std::shared_ptr<ReportedLifecycle> lifecycle = std::make_shared<ReportedLifecycle>();
};

}  // namespace clientcore::diagnostics::testing_support
