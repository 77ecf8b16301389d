// The Diagnostics route page over the real view model in a window, for the accessibility check:
// the coordinator's world (the real bridge over the fake daemon's export, the real session,
// settings and exporter, the control-plane client on a scripted HTTP client) driven from the
// GLib loop. When it ends it writes, one line each, the support-bundle requests it saw: "upload
// archive" when the one file part is the bundle on disk (else "upload other"), "delete <id>".
//
//   vantorell_diagnostics_a11y --record PATH

#include <glibmm/main.h>
#include <gtkmm/window.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "client/src/features/diagnostics/route/diagnostics_route_page.h"
#include "client/src/features/diagnostics/route/testing/diagnostics_route_world.h"
#include "packages/ui_kit/testing/a11y_program.h"

namespace {

using namespace clientcore;

constexpr char kProgramName[] = "vantorell_diagnostics_a11y";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--record") {
    std::fprintf(stderr, "usage: %s --record PATH\n", kProgramName);
    return 2;
  }
  const std::string record = argv[2];
  if (!brisel::testing::startA11yProgram(kProgramName)) return 1;
  int status = 0;
  {
    diagnostics::testing_support::DiagnosticsRouteWorld world;
    // The world's loop keeps virtual time; the window's loop moves it on.
    auto ticking = Glib::signal_timeout().connect(
        [&world] {
          world.loop.runUntilIdle();
          world.loop.advance(std::chrono::milliseconds(20));
          return true;
        },
        10);
    const brisel::BriselTheme theme = brisel::testing::showProgramTheme();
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
      status = brisel::testing::runProgramWindow(window);
    }
    std::ofstream out(record);
    for (const std::string& line : world.bundleRequests()) out << line << '\n';
    ticking.disconnect();
  }
  return status;
}
