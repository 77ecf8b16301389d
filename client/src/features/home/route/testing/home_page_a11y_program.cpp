// The home route page over scripted sources in a window, for the accessibility check: its
// route callbacks write "connect" and "disconnect" to a record file and move the scripted tunnel
// to connected and back to idle, as the daemon would.
//
//   vantorell_home_a11y --record PATH

#include <glibmm/main.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/async/glib_event_loop.h"
#include "client/src/features/home/route/home_route_controller_fakes.h"
#include "client/src/features/home/route/home_route_page.h"
#include "client/src/features/home/route/testing/program_window.h"

namespace {

using base::async::Future;
using clientcore::home::testing_support::FakeHomeRouteSources;
using clientcore::home::testing_support::inertHomeRouteCallbacks;

constexpr char kProgramName[] = "vantorell_home_a11y";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--record") {
    std::fprintf(stderr, "usage: %s --record PATH\n", kProgramName);
    return 2;
  }
  const std::string record = argv[2];
  // The name assistive technology lists the application under.
  g_set_prgname(kProgramName);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: no display\n", kProgramName);
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  base::async::GlibEventLoop events;

  auto sources = std::make_shared<FakeHomeRouteSources>();
  sources->tunnel = clientcore::tunnel::idleTunnelSnapshot();
  auto write = [record](const std::string& line) {
    std::ofstream out(record, std::ios::app);
    out << line << '\n';
  };
  clientcore::home::HomeRoutePageInputs inputs;
  inputs.callbacks = inertHomeRouteCallbacks();
  inputs.callbacks.onConnect = [sources, write](std::optional<clientcore::vpn::VpnTransportMode>) {
    write("connect");
    sources->setTunnel(clientcore::home::testing_support::connectedTunnelSnapshot());
    return Future<void>::ready();
  };
  inputs.callbacks.onDisconnect = [sources, write] {
    write("disconnect");
    sources->setTunnel(clientcore::tunnel::idleTunnelSnapshot());
    return Future<void>::ready();
  };

  const brisel::BriselTheme theme = brisel::BriselTheme::dark();
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  Gtk::Window window;
  window.set_title("Home");
  window.set_default_size(480, 800);
  clientcore::home::HomeRoutePage page(theme, sources, std::move(inputs));
  window.add(page);
  return clientcore::home::testing_support::runProgramWindow(window);
}

// Fontconfig keeps its font caches for the life of the process, and GLib drops its first quark
// block, made while the library loads, once the table outgrows it; neither is ever freed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:_dl_init\n";
}

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
