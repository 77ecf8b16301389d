// What the home page costs while it is shown: the share of one core the client and its private
// Xvfb server spend over a stretch (60 s unless given) while connected, with one tunnel snapshot
// a second as the controller publishes them, and while idle, where the orb at rest draws
// nothing; the connected page set against a flat square the orb's size repainted as often as
// the orb was, in the same run (goal: at most 1.5 times); then the median time one snapshot
// takes from the tunnel's listener to the page; and the orb alone at its side, to tell its share
// of the page's cost from the rest of the page's.
//
// The page and the square are measured in turn, a quarter of the stretch at a time, page,
// square, square, page, twice over: the orb's cost rests on how fast memory answers, which on a
// shared machine wanders over minutes, and taken in turn both meet the same machine.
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

// What the connected page's stretches came to, summed over them: their cost, the orb's frames
// and the draws of every widget under the page, by type name, counted only while measured.
struct PageTally {
  bench::CoreShare share;
  long frames = 0, straight = 0;
  int orbDraws = 0;
  std::map<std::string, int> draws;
  bool counting = false;
  int64_t bytes = 1000;
};

void countDraws(Gtk::Widget& widget, PageTally& tally) {
  const std::string name = G_OBJECT_TYPE_NAME(widget.gobj());
  widget.signal_draw().connect(
      [&tally, name](const Cairo::RefPtr<Cairo::Context>&) {
        if (tally.counting) ++tally.draws[name];
        return false;
      },
      false);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) countDraws(*child, tally);
  }
}

// One stretch of the connected page, shown again after the square's turn: past the rise of the
// orb's drift, with one snapshot a second published meanwhile.
void measurePageSlice(const char* name, Shown& shown, const brisel::BriselOrb& orb,
                      PageTally& tally, double seconds) {
  shown.window.show();
  runLoopFor(3);
  sigc::connection ticks = Glib::signal_timeout().connect_seconds(
      [&shown, &tally] {
        tally.bytes += 4096;
        shown.sources->setTunnel(connectedWith(tally.bytes));
        return true;
      },
      1);
  const long frames0 = orb.framesPainted();
  const long straight0 = orb.framesPaintedStraight();
  tally.counting = true;
  const bench::CoreShare share = bench::measureCoreShare(seconds);
  tally.counting = false;
  ticks.disconnect();
  tally.frames += orb.framesPainted() - frames0;
  tally.straight += orb.framesPaintedStraight() - straight0;
  tally.share += share;
  shown.window.hide();
  bench::printCoreShare(name, share);
}

// One stretch of the flat square at the given side and rate, alone in a window of the page's
// size.
bench::CoreShare measureFlatSlice(const char* name, int side, double rate, double seconds) {
  Gtk::Window window;
  window.set_default_size(480, 800);
  bench::FlatSquare flat(side, rate);
  window.add(flat);
  window.show_all();
  runLoopFor(2);
  const bench::CoreShare share = bench::measureCoreShare(seconds);
  bench::printCoreShare(name, share);
  return share;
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
  Shown shown;
  shown.sources->setTunnel(clientcore::tunnel::idleTunnelSnapshot());
  runLoopFor(2);
  bench::printCoreShare("idle (orb at rest)", bench::measureCoreShare(seconds));
  shown.sources->setTunnel(connectedWith(1000));
  // Past the burst of the blend into connected.
  runLoopFor(2);
  Gtk::Widget* orb = findOrbCanvas(*shown.page);
  if (orb == nullptr) {
    std::fprintf(stderr, "no orb on the home page\n");
    return 1;
  }
  PageTally page;
  orb->signal_draw().connect(
      [&page](const Cairo::RefPtr<Cairo::Context>&) {
        if (page.counting) ++page.orbDraws;
        return false;
      },
      false);
  countDraws(*shown.page, page);
  const brisel::BriselOrb& orbWidget = static_cast<brisel::BriselOrbCanvas*>(orb)->orb();
  const int orbSide = std::min(orb->get_allocated_width(), orb->get_allocated_height());

  // Page, square, square, page, twice; the square at the rate the orb has painted so far.
  const double slice = seconds / 4;
  bench::CoreShare flat;
  int pageSlices = 0, flatSlices = 0;
  for (bool pageTurn : {true, false, false, true, true, false, false, true}) {
    char name[48];
    if (pageTurn) {
      std::snprintf(name, sizeof name, "connected, 1 snapshot/s (%d/4)", ++pageSlices);
      measurePageSlice(name, shown, orbWidget, page, slice);
    } else {
      std::snprintf(name, sizeof name, "flat square (%d/4)", ++flatSlices);
      flat += measureFlatSlice(name, orbSide, page.frames / page.share.wall, slice);
    }
  }
  const double wall = page.share.wall;
  const double orbRate = page.frames / wall;
  bench::printCoreShare("connected, 1 snapshot/s", page.share);
  // The orb's frames, whether the window drew them or they went straight onto it.
  std::printf("the orb's frames: %.1f a second, %.1f drawn by the window, %.1f straight onto it\n",
              orbRate, page.orbDraws / wall, page.straight / wall);
  // What else draws while connected, and how often: each widget drawn is drawn again for the
  // orb's area it overlaps, or for its own change.
  std::printf("widgets drawn while connected, draws a second by type:");
  for (const auto& [type, count] : page.draws) {
    if (count / wall >= 1) std::printf(" %s %.0f", type.c_str(), count / wall);
  }
  std::printf("\n");
  shown.window.show();
  runLoopFor(2);
  measureApply(shown, 300);
  shown.window.hide();
  std::printf("the orb (%d px) repainted %.1f times a second\n", orbSide, orbRate);
  bench::printCoreShare("flat square, same size and rate", flat);
  const double orbAlone = measureOrbAlone(orbSide, seconds);
  const double connected = page.share.together();
  std::printf("of the connected page: the orb alone %.0f %%, the rest of the page %.0f %%\n",
              100 * orbAlone / connected, 100 * (connected - orbAlone) / connected);
  const double ratio = connected / flat.together();
  std::printf("connected page / flat square: %.2fx  goal <= 1.50x  %s\n", ratio,
              ratio <= 1.5 ? "met" : "NOT MET");
  return 0;
}
