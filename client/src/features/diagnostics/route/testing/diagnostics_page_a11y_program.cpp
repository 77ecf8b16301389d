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
#include <fstream>
#include <string>

#include "client/src/features/diagnostics/route/diagnostics_route_page.h"
#include "client/src/features/diagnostics/route/testing/diagnostics_route_world.h"
#include "client/src/features/home/route/testing/program_window.h"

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
  g_set_prgname(kProgramName);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: no display\n", kProgramName);
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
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
  }
  return status;
}

// Fontconfig keeps its font caches for the life of the process, and GLib drops its first quark
// block, made while the library loads, once the table outgrows it; neither is ever freed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:_dl_init\n";
}

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
