// What the home page costs while it is shown: the share of one core the client and its private
// Xvfb server spend over a stretch (60 s unless given) while connected, with one tunnel snapshot
// a second as the controller publishes them, and while idle, where the orb at rest draws
// nothing; the connected page set against a flat square the orb's size repainted as often as
// the orb was, in the same run (goal: at most 1.5 times); then the median time one snapshot
// takes from the tunnel's listener to the page; and the orb alone at its side, to tell its share
// of the page's cost from the rest of the page's.
//
//   home_page_bench [SECONDS]

#include <glibmm/main.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "bench/connected_snapshot.h"
#include "bench/display_cost.h"
#include "client/src/features/home/route/home_route_controller_fakes.h"
#include "client/src/features/home/route/home_route_page.h"
#include "packages/ui_kit/src/orb/orb.h"

namespace {

using bench::connectedWith;
using bench::now;
using bench::runLoopFor;

using base::async::Future;
using clientcore::home::testing_support::FakeHomeRouteSources;
using clientcore::home::testing_support::inertHomeRouteCallbacks;
using clientcore::tunnel::TunnelSnapshot;

struct Shown {
  Shown() {
    sources->saved = clientcore::vpn::VpnSavedLocations{{"DE", "NL"}, {"FI"}};
    clientcore::home::HomeRoutePageInputs inputs;
    inputs.callbacks = inertHomeRouteCallbacks();
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    window.set_default_size(480, 800);
    page = std::make_unique<clientcore::home::HomeRoutePage>(theme, sources, std::move(inputs));
    window.add(*page);
    window.show_all();
    runLoopFor(2);
  }
  ~Shown() {
    window.remove();
    page.reset();
  }

  base::async::GlibEventLoop events;
  brisel::BriselTheme theme = brisel::BriselTheme::dark();
  std::shared_ptr<FakeHomeRouteSources> sources = std::make_shared<FakeHomeRouteSources>();
  Gtk::Window window;
  std::unique_ptr<clientcore::home::HomeRoutePage> page;
};

// The orb's canvas on the page, found by its type.
Gtk::Widget* findOrbCanvas(Gtk::Widget& widget) {
  if (dynamic_cast<brisel::BriselOrbCanvas*>(&widget) != nullptr) return &widget;
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (Gtk::Widget* found = findOrbCanvas(*child)) return found;
    }
  }
  return nullptr;
}

// Counts the draws of every widget under `widget`, by type name.
void countDraws(Gtk::Widget& widget, std::map<std::string, int>& draws) {
  const std::string name = G_OBJECT_TYPE_NAME(widget.gobj());
  widget.signal_draw().connect(
      [&draws, name](const Cairo::RefPtr<Cairo::Context>&) {
        ++draws[name];
        return false;
      },
      false);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) countDraws(*child, draws);
  }
}

// The share of one core, client and X server together.
double measureShare(const char* name, Shown& shown, double seconds, bool publish) {
  int64_t bytes = 1000;
  sigc::connection ticks;
  if (publish) {
    ticks = Glib::signal_timeout().connect_seconds(
        [&shown, &bytes] {
          bytes += 4096;
          shown.sources->setTunnel(connectedWith(bytes));
          return true;
        },
        1);
  }
  const bench::CoreShare share = bench::measureCoreShare(seconds);
  ticks.disconnect();
  bench::printCoreShare(name, share);
  return share.together();
}

// The flat square at the given side and rate, alone in a window of the page's size.
double measureFlat(int side, double rate, double seconds) {
  Gtk::Window window;
  window.set_default_size(480, 800);
  bench::FlatSquare flat(side, rate);
  window.add(flat);
  window.show_all();
  runLoopFor(2);
  const bench::CoreShare share = bench::measureCoreShare(seconds);
  bench::printCoreShare("flat square, same size and rate", share);
  return share.together();
}

// The orb alone, connected, at the side it has on the page, in a window of the page's size: what
// of the page's cost is the orb's.
double measureOrbAlone(int side, double seconds) {
  Gtk::Window window;
  window.set_default_size(480, 800);
  brisel::BriselOrb orb(brisel::BriselOrbState::connected, side);
  window.add(orb);
  window.show_all();
  // Past the first frames and the burst of the blend into connected.
  runLoopFor(3);
  const long frames0 = orb.framesPainted();
  const long straight0 = orb.framesPaintedStraight();
  const bench::CoreShare share = bench::measureCoreShare(seconds);
  char repaints[64];
  std::snprintf(repaints, sizeof repaints, "  (%.1f repaints/s, %.1f straight onto the window)",
                (orb.framesPainted() - frames0) / share.wall,
                (orb.framesPaintedStraight() - straight0) / share.wall);
  bench::printCoreShare("the orb alone, connected", share, repaints);
  return share.together();
}

void measureApply(Shown& shown, int samples) {
  std::vector<double> micros;
  int64_t bytes = 5'000'000;
  for (int i = 0; i < samples; ++i) {
    bytes += 4096;
    const TunnelSnapshot next = connectedWith(bytes);
    const auto start = std::chrono::steady_clock::now();
    shown.sources->setTunnel(next);
    const auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
  }
  std::sort(micros.begin(), micros.end());
  std::printf("apply one connected snapshot (%d samples): median %.1f us, p90 %.1f us\n", samples,
              micros[micros.size() / 2], micros[micros.size() * 9 / 10]);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  bench::PrivateDisplay display;
  if (!display.ready()) return 1;
  double connected = 0, orbRate = 0;
  int orbSide = 0;
  {
    Shown shown;
    shown.sources->setTunnel(clientcore::tunnel::idleTunnelSnapshot());
    runLoopFor(2);
    measureShare("idle (orb at rest)", shown, seconds, false);
    shown.sources->setTunnel(connectedWith(1000));
    // Past the burst of the blend into connected.
    runLoopFor(2);
    Gtk::Widget* orb = findOrbCanvas(*shown.page);
    if (orb == nullptr) {
      std::fprintf(stderr, "no orb on the home page\n");
      return 1;
    }
    int draws = 0;
    orb->signal_draw().connect(
        [&draws](const Cairo::RefPtr<Cairo::Context>&) {
          ++draws;
          return false;
        },
        false);
    std::map<std::string, int> drawsByType;
    countDraws(*shown.page, drawsByType);
    const brisel::BriselOrb& orbWidget = static_cast<brisel::BriselOrbCanvas*>(orb)->orb();
    const long frames0 = orbWidget.framesPainted();
    const long straight0 = orbWidget.framesPaintedStraight();
    const double start = now();
    connected = measureShare("connected, 1 snapshot/s", shown, seconds, true);
    const double elapsed = now() - start;
    // The orb's frames, whether the window drew them or they went straight onto it.
    orbRate = (orbWidget.framesPainted() - frames0) / elapsed;
    std::printf(
        "the orb's frames: %.1f a second, %.1f drawn by the window, %.1f straight onto it\n",
        orbRate, draws / elapsed, (orbWidget.framesPaintedStraight() - straight0) / elapsed);
    // What else draws while connected, and how often: each widget drawn is drawn again for
    // the orb's area it overlaps, or for its own change.
    std::printf("widgets drawn while connected, draws a second by type:");
    for (const auto& [type, count] : drawsByType) {
      if (count / seconds >= 1) std::printf(" %s %.0f", type.c_str(), count / seconds);
    }
    std::printf("\n");
    orbSide = std::min(orb->get_allocated_width(), orb->get_allocated_height());
    measureApply(shown, 300);
  }
  std::printf("the orb (%d px) repainted %.1f times a second\n", orbSide, orbRate);
  const double flat = measureFlat(orbSide, orbRate, seconds);
  const double orbAlone = measureOrbAlone(orbSide, seconds);
  std::printf("of the connected page: the orb alone %.0f %%, the rest of the page %.0f %%\n",
              100 * orbAlone / connected, 100 * (connected - orbAlone) / connected);
  const double ratio = connected / flat;
  std::printf("connected page / flat square: %.2fx  goal <= 1.50x  %s\n", ratio,
              ratio <= 1.5 ? "met" : "NOT MET");
  return 0;
}
