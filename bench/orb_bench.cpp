// What the status orb costs, counted whole: the share of one core the client and its private
// Xvfb server together spend while an orb animates, set against a trivial widget that repaints
// the same area at the same rate in the same run; then the time one frame takes at 280 and
// 560 px and how often the light has to be rebuilt, and a drifting frame drawn as on screen, with
// the processor idle and its caches cold before it; then the slowest frame at 132, 280 and
// 560 px, first at a size, after a resize and during blends, beside the 8 ms goal.
//
//   orb_bench [frames|drift]   (frames: the slowest frames only, drift: the drifting frame drawn
//                               as on screen only; both without a display)

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/display_cost.h"
#include "packages/ui_kit/src/orb/orb.h"
#include "packages/ui_kit/testing/xvfb_session.h"

namespace {

using bench::cpuSeconds;
using bench::now;
using bench::runLoopFor;
using bench::serverCpuSeconds;

using brisel::BriselOrb;
using brisel::BriselOrbState;

constexpr int kOrbSize = 280;

struct Cost {
  double wall = 0, client = 0, server = 0;
  int draws = 0;

  double total() const { return client + server; }
  double rate() const { return draws / wall; }
};

// A window holding one widget whose draws are counted; the clock runs only while measuring.
class Scene {
 public:
  Scene(Gtk::Widget& widget, Gtk::Widget& drawn) {
    window_.set_default_size(kOrbSize + 40, kOrbSize + 40);
    drawn.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>&) {
          ++draws_;
          return false;
        },
        false);
    window_.add(widget);
    window_.show_all();
    // Let the window settle before the clock starts.
    runLoopFor(0.5);
  }

  Cost measure(double seconds) {
    draws_ = 0;
    const double wall0 = now(), cpu0 = cpuSeconds(), server0 = serverCpuSeconds();
    runLoopFor(seconds);
    return {now() - wall0, cpuSeconds() - cpu0, serverCpuSeconds() - server0, draws_};
  }

 private:
  Gtk::Window window_;
  int draws_ = 0;
};

void printCost(const char* name, const Cost& c) {
  std::printf(
      "  %-10s client %5.1f%%  X server %5.1f%%  total %5.1f%% of a core  %5.1f repaints/s\n", name,
      100 * c.client / c.wall, 100 * c.server / c.wall, 100 * c.total() / c.wall, c.rate());
}

void compareWithReference(const char* name, BriselOrbState state, double rate, double seconds) {
  // One after the other: hiding the orb between slices would restart its drift, which
  // animates every frame while it winds up again.
  Cost orbCost, flatCost;
  {
    BriselOrb orb(state, kOrbSize);
    Scene scene(orb, *orb.get_child());
    orbCost = scene.measure(seconds);
  }
  {
    bench::FlatSquare flat(kOrbSize, rate);
    Scene scene(flat, flat);
    flatCost = scene.measure(seconds);
  }
  std::printf("%s, %d px, %.0f s each:\n", name, kOrbSize, seconds);
  printCost("orb", orbCost);
  printCost("flat", flatCost);
  std::printf("  ratio orb / flat (client + X server): %.2fx\n",
              (orbCost.total() / orbCost.wall) / (flatCost.total() / flatCost.wall));
}

double medianMs(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2] * 1e3;
}

// What the orb does for one frame, without the display, with the clocks moving every frame:
// the settled frame drawn into its image, or, during a blend, the painter into an image
// surface. With blending set, the state swaps every second so that most frames fall inside a
// blend.
void measureFrame(const char* name, BriselOrbState from, BriselOrbState to, int size,
                  bool blending) {
  brisel::OrbMotion motion(from, false, 0);
  brisel::EclipseResources resources;
  brisel::EclipseFrameImage frame;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  std::vector<double> samples;
  constexpr int kFrames = 400;
  for (int i = 0; i < kFrames; ++i) {
    const std::int64_t t = static_cast<std::int64_t>(i) * 16'667;
    if (blending && i % 60 == 0) motion.update(i / 60 % 2 == 0 ? to : from, false, t);
    motion.advance(t);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 0.043, 0.051, 0.071);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    const double t0 = now();
    if (!frame.render(motion.clocks(), size, 1, false, resources)) {
      brisel::EclipsePainter::paint(cr, size, size, motion.clocks(), resources, false);
      cairo_surface_flush(surface);
    }
    samples.push_back(now() - t0);
  }
  std::printf(
      "  %-30s %4d px  median %6.3f ms/frame  light rebuilt on %d of %d frames, still parts "
      "drawn %d times\n",
      name, size, medianMs(samples), resources.lightBuilds(), kFrames, frame.restBuilds());
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// The slowest frames, off screen and at scale 1, with the frame image or, where it declines a
// frame, the painter, as the orb draws them: the first frame at a size (its tables are made
// then), the first frames after a resize from each other size, and every frame of a blend between
// each pair of states.
struct Worst {
  double ms = 0;
  std::string what;
  std::vector<double> all;

  std::vector<std::pair<double, std::string>> labelled;

  void add(double seconds, const std::string& label) {
    all.push_back(seconds);
    labelled.emplace_back(seconds, label);
    if (seconds * 1e3 > ms) {
      ms = seconds * 1e3;
      what = label;
    }
  }
};

class FrameTimer {
 public:
  FrameTimer() : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 600, 600)) {
    cr_ = cairo_create(surface_);
  }
  ~FrameTimer() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  FrameTimer(const FrameTimer&) = delete;
  FrameTimer& operator=(const FrameTimer&) = delete;

  // One frame as the orb draws it; the CPU time this thread spent on it, in seconds. On a
  // shared machine the wall time also counts the time other processes held the core.
  // Frames come at the display's rate: the next one starts a 60th of a second after this one
  // did, so that work the orb does off the loop has the time it has on screen.
  double frame(const brisel::EclipseClocks& clocks, int size) {
    const double wall0 = now();
    const double t0 = threadSeconds();
    if (!frame_.render(clocks, size, 1, false, resources_)) {
      brisel::EclipsePainter::paint(cr_, size, size, clocks, resources_, false);
      cairo_surface_flush(surface_);
    }
    const double spent = threadSeconds() - t0;
    const double rest = 1 / 60.0 - (now() - wall0);
    if (rest > 0) std::this_thread::sleep_for(std::chrono::duration<double>(rest));
    return spent;
  }
  // Whether the last frame stood in for one whose tables are still being made.
  bool standingIn() const { return frame_.pending(); }

  static double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
  brisel::EclipseResources resources_;
  brisel::EclipseFrameImage frame_;
};

constexpr BriselOrbState kStates[] = {BriselOrbState::disconnected, BriselOrbState::connecting,
                                      BriselOrbState::connected, BriselOrbState::warning,
                                      BriselOrbState::error};
constexpr const char* kStateNames[] = {"disconnected", "connecting", "connected", "warning",
                                       "error"};

void measureWorstFrames() {
  constexpr double kGoalMs = 8;
  constexpr std::int64_t kFrameUs = 16'667;
  std::printf("Slowest frame (CPU time), off screen, scale 1 (goal: none over %.0f ms):\n",
              kGoalMs);
  for (int size : {132, 280, 560}) {
    Worst first, resized, blends;
    int standIns = 0;  // the most frames a stand-in was shown for
    for (int s = 0; s < 5; ++s) {
      FrameTimer timer;
      brisel::OrbMotion motion(kStates[s], false, 0);
      std::int64_t t = 0;
      // Frames at one size until the frame itself has been drawn twice, each one recorded.
      auto atSize = [&](int target, Worst* record, const std::string& label) {
        int shown = 0, standing = 0;
        while (shown < 2) {
          t += kFrameUs;
          motion.advance(t);
          const double seconds = timer.frame(motion.clocks(), target);
          if (record != nullptr) {
            record->add(seconds, label + ", frame " + std::to_string(shown + standing + 1) +
                                     (timer.standingIn() ? " (stand-in)" : ""));
          }
          if (timer.standingIn()) {
            ++standing;
          } else {
            ++shown;
          }
        }
        standIns = std::max(standIns, standing);
      };
      atSize(size, &first, kStateNames[s]);
      // From each other size to this one.
      for (int other : {132, 280, 560}) {
        if (other == size) continue;
        atSize(other, nullptr, "");
        atSize(size, &resized, std::string(kStateNames[s]) + " from " + std::to_string(other));
      }
    }
    for (int from = 0; from < 5; ++from) {
      for (int to = 0; to < 5; ++to) {
        if (from == to) continue;
        FrameTimer timer;
        brisel::OrbMotion motion(kStates[from], false, 0);
        std::int64_t t = 0;
        // Settled first, so the blend's own frames are what is timed.
        for (int i = 0; i < 5 || timer.standingIn(); ++i) {
          t += kFrameUs;
          motion.advance(t);
          timer.frame(motion.clocks(), size);
        }
        motion.update(kStates[to], false, t);
        int index = 0;
        do {
          t += kFrameUs;
          motion.advance(t);
          blends.add(timer.frame(motion.clocks(), size), std::string(kStateNames[from]) + " to " +
                                                             kStateNames[to] + ", frame " +
                                                             std::to_string(++index));
        } while (motion.mix() < 1);
      }
    }
    for (const auto& [name, worst] : {std::pair<const char*, const Worst&>{"first frame", first},
                                      {"after a resize", resized},
                                      {"during blends", blends}}) {
      std::printf("  %4d px  %-15s worst %7.2f ms  goal <= %.0f ms  %-7s median %6.2f ms  (%s)\n",
                  size, name, worst.ms, kGoalMs, worst.ms <= kGoalMs ? "met" : "NOT MET",
                  medianMs(worst.all), worst.what.c_str());
    }
    std::printf("  %4d px  a stand-in showed for at most %d frames at a new size\n", size,
                standIns);
    std::vector<std::pair<double, std::string>> slowest = blends.labelled;
    std::sort(slowest.begin(), slowest.end(), std::greater<>());
    std::printf("  %4d px  slowest blend frames:", size);
    for (std::size_t i = 0; i < std::min<std::size_t>(4, slowest.size()); ++i) {
      std::printf(" %.2f ms (%s)", slowest[i].first * 1e3, slowest[i].second.c_str());
    }
    std::printf("\n");
  }
}

// A drifting frame (236 px is the home's orb) as it is drawn on screen, where the rest of the
// client and the display server run between two frames and the frame's tables are no longer in the
// processor's caches: the caches are flushed with other work before each frame, and the frame
// waits for its time as on screen.
void measureColdDrift(int size) {
  brisel::OrbMotion motion(BriselOrbState::connected, false, 0);
  brisel::EclipseResources resources;
  brisel::EclipseFrameImage frame;
  std::int64_t t = 0;
  // Past the blend into connected, with the tables in.
  for (int i = 0; i < 120 || frame.pending(); ++i) {
    t += 16'667;
    motion.advance(t);
    frame.render(motion.clocks(), size, 1, false, resources);
    frame.settle();
  }
  std::vector<char> other(32 << 20);
  std::vector<double> samples;
  for (int i = 0; samples.size() < 300; ++i) {
    t += 16'667;
    if (!motion.advance(t)) continue;
    std::fill(other.begin(), other.end(), static_cast<char>(i));
    // The processor idles until the next frame is due.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double t0 = FrameTimer::threadSeconds();
    frame.render(motion.clocks(), size, 1, false, resources);
    samples.push_back(FrameTimer::threadSeconds() - t0);
  }
  std::sort(samples.begin(), samples.end());
  std::printf(
      "  connected, drifting, %d px, idle and caches flushed before each frame: median "
      "%.3f ms, p90 %.3f ms (CPU time)\n",
      size, medianMs(samples), samples[samples.size() * 9 / 10] * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  // With "frames", only the slowest frames are measured (no display needed).
  if (argc > 1 && std::string(argv[1]) == "frames") {
    measureWorstFrames();
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "drift") {
    for (int size : {236, kOrbSize}) measureColdDrift(size);
    return 0;
  }
  brisel::testing::XvfbSession session;
  if (!session.ready()) {
    std::fprintf(stderr, "no Xvfb display\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();

  std::printf("On screen, on Xvfb; flat = a flat square of the same size redrawn as often:\n");
  compareWithReference("connecting (orbit, every frame)", BriselOrbState::connecting, 60, 10);
  compareWithReference("connected (drift, ~30 updates/s)", BriselOrbState::connected, 30, 10);
  {
    BriselOrb orb(BriselOrbState::disconnected, kOrbSize);
    Scene scene(orb, *orb.get_child());
    const Cost rest = scene.measure(3);
    std::printf("disconnected (at rest), %d px, 3 s:\n", kOrbSize);
    printCost("orb", rest);
  }

  std::printf("One frame, off screen:\n");
  for (int size : {kOrbSize, 2 * kOrbSize}) {
    measureFrame("connecting, orbiting", BriselOrbState::connecting, BriselOrbState::connecting,
                 size, false);
    measureFrame("connected, drifting", BriselOrbState::connected, BriselOrbState::connected, size,
                 false);
    measureFrame("blends to and from connected", BriselOrbState::disconnected,
                 BriselOrbState::connected, size, true);
  }
  for (int size : {236, kOrbSize}) measureColdDrift(size);
  measureWorstFrames();
  return 0;
}
