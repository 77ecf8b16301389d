// The devices sheet in a window over the fake control plane (loopback HTTPS, its fixtures), for
// the accessibility check: every release the fake receives is written to the record file as
// "release <idempotency key>".
//
//   vantorell_devices_a11y --record PATH

#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/async/glib_event_loop.h"
#include "base/json/json.h"
#include "client/src/features/devices/presentation/devices_sheet.h"
#include "client/src/features/devices/testing/devices_world.h"
#include "packages/ui_kit/testing/a11y_program.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/fake_control_plane.h"
#include "tests/fakes/control_plane/fixtures.h"

namespace {

// Shows the devices sheet in a real GTK window, with a real HTTP client talking to an in-process
// fake service, so that another program can operate it. A timer on the same main loop looks
// through the requests the fake has received and appends each release to the record file. The
// program runs until its window loop ends, then stops the timer, dismisses the sheet and closes
// the client.
constexpr char kProgramName[] = "vantorell_devices_a11y";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--record") {
    std::fprintf(stderr, "usage: %s --record PATH\n", kProgramName);
    return 2;
  }
  const std::string record = argv[2];
  if (!brisel::testing::startA11yProgram(kProgramName)) return 1;
  base::async::GlibEventLoop events;

  fakes::control_plane::FakeControlPlane fake;
  fakes::control_plane::answerEveryEndpoint(fake, 0);
  auto config = clientcore::network::loopbackClientConfig(events, fake.caFile(), fake.baseUrl(0),
                                                          {}, std::chrono::milliseconds(15000));
  config.log = [](std::string_view) {};
  clientcore::devices::testing::DevicesWorld world(events);
  // Replaced before overrides() is called, so that the container built from them uses the HTTP
  // client.
  world.client = std::make_shared<clientcore::network::HttpControlPlaneClient>(config);
  base::state::ProviderContainer container(world.overrides());

  const brisel::BriselTheme theme = brisel::testing::showProgramTheme();
  Gtk::Window window;
  window.set_title("Devices");
  window.set_default_size(560, 800);
  Gtk::Overlay overlay;
  Gtk::Label page("page");
  overlay.add(page);
  window.add(overlay);
  clientcore::shell::ModalPresenter modal(overlay, theme);
  auto shown = clientcore::devices::showDevicesSheet(
      clientcore::devices::DevicesSheetContext{modal, container, theme, {}, false}, false);
  shown.onComplete([] {});

  // How many releases are already in the file. Each tick counts from the first request again and
  // skips that many: with one written and two received, the first gives seen 1 and is passed over,
  // the second gives 2 and is appended.
  size_t written = 0;
  auto poll = Glib::signal_timeout().connect(
      [&] {
        size_t seen = 0;
        for (const auto& r : fake.requests()) {
          if (r.method != "POST" || r.target != "/v1/client/devices/release") continue;
          if (++seen <= written) continue;
          auto body = base::json::parse(r.body);
          // Opened and closed for each release, so a line is on disk at once for a reader waiting
          // on the file.
          std::ofstream out(record, std::ios::app);
          // A body that is not a JSON object still gets its line, with an empty key, so the number
          // of lines matches the number of releases.
          out << "release "
              << (body.ok() && body->is_object() ? body->value("idempotency_key", "") : "") << '\n';
          written = seen;
        }
        // Returning true keeps the timer running.
        return true;
      },
      100);
  brisel::testing::runProgramWindow(window);
  poll.disconnect();
  modal.dismissTop();
  world.client->close();
  return 0;
}
