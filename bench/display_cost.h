#pragma once

// What a benchmark on a private X display counts: its own CPU time, the CPU time of its
// children (the Xvfb server and nothing else), wall time, and a main loop run for a while; the
// display itself, the share of a core a stretch costs and the spread of timings; and the trivial
// widget a cost is set against.

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/main.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packages/ui_kit/testing/xvfb_session.h"

namespace bench {

inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// The CPU time of this process's children, still running (getrusage sees only reaped ones), read
// from each child's CPU clock: to the nanosecond, where /proc's times count 10 ms ticks, which
// for a display server spending a few milliseconds a second would be the larger error.
inline double serverCpuSeconds() {
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t pid;
    while (children >> pid) {
      clockid_t clock;
      timespec spent{};
      // A child that has just exited has no clock any more and adds nothing.
      if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &spent) != 0) continue;
      total += static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
    }
  }
  return total;
}

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void runLoopFor(double seconds) {
  auto loop = Glib::MainLoop::create();
  Glib::signal_timeout().connect_once([&loop] { loop->quit(); },
                                      static_cast<unsigned>(seconds * 1000));
  loop->run();
}

// A private Xvfb display with GTK started on it, for the benchmark's whole run; ready() is false
// (and the reason said on stderr) when either could not start.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    if (!session_.ready()) {
      std::fprintf(stderr, "no Xvfb display\n");
      return;
    }
    if (!gtk_init_check(nullptr, nullptr)) return;
    Gtk::Main::init_gtkmm_internals();
    ready_ = true;
  }
  bool ready() const { return ready_; }

 private:
  brisel::testing::XvfbSession session_;
  bool ready_ = false;
};

// What the client and its X server spent over one stretch of the main loop, in seconds.
struct CoreShare {
  double wall = 0;
  double client = 0;
  double server = 0;
  // Client and X server together, as a share of one core.
  double together() const { return (client + server) / wall; }
  // Stretches measured apart, counted as one.
  CoreShare& operator+=(const CoreShare& other) {
    wall += other.wall;
    client += other.client;
    server += other.server;
    return *this;
  }
};

// Runs the main loop for `seconds` and counts what it cost.
inline CoreShare measureCoreShare(double seconds) {
  const double wall0 = now(), client0 = cpuSeconds(), server0 = serverCpuSeconds();
  runLoopFor(seconds);
  CoreShare share;
  share.wall = now() - wall0;
  share.client = cpuSeconds() - client0;
  share.server = serverCpuSeconds() - server0;
  return share;
}

// One line: the stretch's name, its length and the shares in per cent; `note` ends the line.
inline void printCoreShare(const char* name, const CoreShare& share, const std::string& note = {}) {
  std::printf(
      "%-34s %5.1f s: client %5.2f %%, X server %5.2f %%, together %5.2f %% of one core%s\n", name,
      share.wall, 100 * share.client / share.wall, 100 * share.server / share.wall,
      100 * share.together(), note.c_str());
}

// The median and 90th percentile of timings in microseconds, with `digits` decimals.
inline void printMedianMicros(const char* what, std::vector<double> micros, int digits) {
  std::sort(micros.begin(), micros.end());
  std::printf("%s (%zu samples): median %.*f us, p90 %.*f us\n", what, micros.size(), digits,
              micros[micros.size() / 2], digits, micros[micros.size() * 9 / 10]);
}

// The trivial widget: a flat square of the given side, redrawn on the frame clock at a given
// rate.
class FlatSquare : public Gtk::DrawingArea {
 public:
  FlatSquare(int side, double rate) : rate_(rate) {
    set_size_request(side, side);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
      const double t = clock->get_frame_time() / 1e6;
      if (start_ < 0) start_ = t;
      if (queued_ < rate_ * (t - start_)) {
        ++queued_;
        queue_draw();
      }
      return true;
    });
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    cr->set_source_rgb(0.043, 0.051, 0.071);
    cr->paint();
    return true;
  }

 private:
  double rate_;
  double start_ = -1;
  long queued_ = 0;
};

}  // namespace bench
