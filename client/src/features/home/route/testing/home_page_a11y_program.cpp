// The home route page over scripted sources in a window, for the accessibility check: its
// route callbacks write "connect" and "disconnect" to a record file and move the scripted tunnel
// to connected and back to idle, as the daemon would.
//
//   vantorell_home_a11y --record PATH

#include <gtkmm/window.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/async/glib_event_loop.h"
#include "client/src/features/home/route/home_route_controller_fakes.h"
#include "client/src/features/home/route/home_route_page.h"
#include "packages/ui_kit/testing/a11y_program.h"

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
  if (!brisel::testing::startA11yProgram(kProgramName)) return 1;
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

  const brisel::BriselTheme theme = brisel::testing::showProgramTheme();
  Gtk::Window window;
  window.set_title("Home");
  window.set_default_size(480, 800);
  clientcore::home::HomeRoutePage page(theme, sources, std::move(inputs));
  window.add(page);
  return brisel::testing::runProgramWindow(window);
}
