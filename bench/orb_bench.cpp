// What the status orb costs: the share of one core the client (and, apart, the X server) spends
// while an orb animates for 10 s on a private Xvfb display, how often it repaints, and the
// median time the canvas painter takes for one frame.

#include <glibmm/main.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "packages/ui_kit/src/orb/orb.h"
#include "packages/ui_kit/testing/xvfb_session.h"

namespace {

using brisel::BriselOrb;
using brisel::BriselOrbState;

constexpr int kOrbSize = 280;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// CPU seconds of this process's children (the X server), read from /proc as they run.
double childCpuSeconds() {
  double total = 0;
  const long ticks = sysconf(_SC_CLK_TCK);
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    int pid;
    while (children >> pid) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      // Fields after the command name, which ends with the last ')'.
      std::istringstream rest(text.substr(text.rfind(')') + 2));
      std::string field;
      unsigned long utime = 0, stime = 0;
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
      }
      total += static_cast<double>(utime + stime) / ticks;
    }
  }
  return total;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Run {
  const char* name;
  BriselOrbState state;
  double seconds;
};

void measureOnScreen(const Run& run) {
  Gtk::Window window;
  window.set_default_size(kOrbSize + 40, kOrbSize + 40);
  BriselOrb orb(run.state, kOrbSize);
  int draws = 0;
  orb.get_child()->signal_draw().connect(
      [&draws](const Cairo::RefPtr<Cairo::Context>&) {
        ++draws;
        return false;
      },
      false);
  window.add(orb);
  window.show_all();
  // Let the window settle before the clock starts.
  auto settle = Glib::MainLoop::create();
  Glib::signal_timeout().connect_once([&settle] { settle->quit(); }, 500);
  settle->run();

  draws = 0;
  auto loop = Glib::MainLoop::create();
  Glib::signal_timeout().connect_once([&loop] { loop->quit(); },
                                      static_cast<unsigned>(run.seconds * 1000));
  const double wall0 = now(), cpu0 = cpuSeconds(), server0 = childCpuSeconds();
  loop->run();
  const double wall = now() - wall0;
  const double cpu = cpuSeconds() - cpu0;
  const double server = childCpuSeconds() - server0;
  std::printf("%-34s %5.1f s  client %5.1f%% of a core  X server %5.1f%%  %5.1f repaints/s  %s\n",
              run.name, wall, 100 * cpu / wall, 100 * server / wall, draws / wall,
              orb.ticking() ? "ticking" : "still");
}

double medianMs(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2] * 1e3;
}

// The painter alone, into an image surface, with the clocks moving every frame.
// With blending set, the state swaps every second so that most frames fall inside a blend.
void measurePainter(const char* name, BriselOrbState from, BriselOrbState to, int size,
                    bool blending) {
  brisel::OrbMotion motion(from, false, 0);
  brisel::EclipseResources resources;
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
    brisel::EclipsePainter::paint(cr, size, size, motion.clocks(), resources, false);
    cairo_surface_flush(surface);
    samples.push_back(now() - t0);
  }
  std::printf(
      "%-34s %4d px  median %6.3f ms/frame  (%d frames, light made %d times, pictured %d)\n", name,
      size, medianMs(samples), kFrames, resources.lightBuilds(), resources.pictureBuilds());
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace

int main() {
  brisel::testing::XvfbSession session;
  if (!session.ready()) {
    std::fprintf(stderr, "no Xvfb display\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();

  std::printf("On screen, a %d px orb on Xvfb:\n", kOrbSize);
  const Run runs[] = {
      {"connecting (orbit, every frame)", BriselOrbState::connecting, 10},
      {"connected (drift, ~30 updates/s)", BriselOrbState::connected, 10},
      {"disconnected (at rest)", BriselOrbState::disconnected, 5},
  };
  for (const Run& run : runs) measureOnScreen(run);

  std::printf("Canvas painter, one frame into an image surface:\n");
  for (int size : {kOrbSize, 2 * kOrbSize}) {
    measurePainter("connecting, orbiting", BriselOrbState::connecting, BriselOrbState::connecting,
                   size, false);
    measurePainter("connected, drifting", BriselOrbState::connected, BriselOrbState::connected,
                   size, false);
    measurePainter("blends to and from connected", BriselOrbState::disconnected,
                   BriselOrbState::connected, size, true);
  }
  return 0;
}
