// How long the client takes to show something: the time from the engine's call of the client
// library's entry to the end of the first frame that draws the start-up page, and the
// start-up's own step timings from its diagnostic log (the sum of the steps' elapsed_ms and the
// total it reports before the app runs).
//
// Each run is a fresh process hosting the real engine, plug-ins and libclientcore.so the way the
// runner does, on a private Xvfb display, with its own session bus, home and log directory;
// the library is loaded before the clock starts, so the figure is the client's start-up and not
// the dynamic loader's. Build it in a release build:
//   cmake --build build/release --target startup_bench
//   build/release/bench/startup/startup_bench [--runs N]

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_project.h"
#include "engine/engine_view.h"
#include "packages/ui_kit/testing/xvfb_session.h"
#include "runner/generated_plugin_registrant.h"
#include "runner/linux_tunnel_control_api.h"

namespace fs = std::filesystem;

namespace {

// The router's start-up page: bare on a first run (the disclosure comes next), else branded.
constexpr char kStartupFrameKey[] = "startup.page";
constexpr char kFiguresTag[] = "startup-bench-figures:";
constexpr gint64 kRunDeadlineUs = 30 * G_USEC_PER_SEC;

struct Figures {
  double entryToFirstFrameMs = 0;
  double entryToDrawMs = 0;  // to the moment the start-up frame starts drawing
  long elapsedMsSum = 0;
  long totalElapsedMs = 0;
};

// ---- one run, in the child process ----

struct Run {
  GtkWidget* window = nullptr;
  gint64 entryUs = 0;
  gint64 startupDrawnUs = 0;  // set when the start-up frame starts drawing
  gint64 firstFrameUs = 0;    // the end of that frame
  fs::path logDirectory;
  GMainLoop* loop = nullptr;
};

gboolean recordEntryCall(gpointer data) {
  static_cast<Run*>(data)->entryUs = g_get_monotonic_time();
  return G_SOURCE_REMOVE;
}

void onAfterPaint(GdkFrameClock* clock, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (run->startupDrawnUs == 0 || run->firstFrameUs != 0) return;
  run->firstFrameUs = g_get_monotonic_time();
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&onAfterPaint), data);
}

gboolean onStartupFrameDraw(GtkWidget*, cairo_t*, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (run->startupDrawnUs == 0) {
    run->startupDrawnUs = g_get_monotonic_time();
    g_signal_connect(gtk_widget_get_frame_clock(run->window), "after-paint",
                     G_CALLBACK(&onAfterPaint), run);
  }
  return FALSE;
}

GtkWidget* findByName(GtkWidget* widget, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  struct Search {
    const char* name;
    GtkWidget* found = nullptr;
  } search{name};
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (s->found == nullptr) s->found = findByName(child, s->name);
      },
      &search);
  return search.found;
}

// Before each frame is painted: once the start-up frame is in the tree, its draw is watched.
// GTK 3 draws a widget without emitting its draw signal unless a handler is connected.
void onLayout(GdkFrameClock* clock, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GtkWidget* frame = findByName(run->window, kStartupFrameKey);
  if (frame == nullptr) return;
  g_signal_connect(frame, "draw", G_CALLBACK(&onStartupFrameDraw), run);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&onLayout), data);
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The step timings of the start-up, once its last line is in the log.
std::optional<Figures> stepTimings(const fs::path& directory) {
  std::error_code error;
  if (!fs::is_directory(directory, error)) return std::nullopt;
  static const std::regex step(R"(Bootstrap: \S+ (?:done|FAILED) elapsed_ms=(\d+))");
  static const std::regex total(R"(Bootstrap: ready_before_run_app total_elapsed_ms=(\d+))");
  Figures figures;
  bool finished = false;
  for (const auto& entry : fs::recursive_directory_iterator(directory, error)) {
    if (!entry.is_regular_file()) continue;
    std::string text = readAll(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), step), end; it != end; ++it) {
      figures.elapsedMsSum += std::stol((*it)[1]);
    }
    std::smatch match;
    if (std::regex_search(text, match, total)) {
      figures.totalElapsedMs = std::stol(match[1]);
      finished = true;
    }
  }
  if (!finished) return std::nullopt;
  return figures;
}

gboolean checkDone(gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (run->firstFrameUs != 0 && stepTimings(run->logDirectory)) g_main_loop_quit(run->loop);
  return G_SOURCE_CONTINUE;
}

int child(const fs::path& logRoot) {
  gtk_init(nullptr, nullptr);
  engine::EngineProject project;
  // Loaded before the clock starts; the engine's own load then finds it in place.
  if (dlopen(project.clientLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", project.clientLibraryPath().c_str(), dlerror());
    return 1;
  }
  Run run;
  run.logDirectory = logRoot / ("vantorell-" + std::to_string(getuid()));
  run.loop = g_main_loop_new(nullptr, FALSE);

  // The window as the runner makes it; the window contract resizes it after the first frame.
  run.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(run.window), 560, 760);
  gtk_widget_show(run.window);

  g_signal_connect(gtk_widget_get_frame_clock(run.window), "layout", G_CALLBACK(&onLayout),
                   &run);
  // The deep-link plug-in hooks the application's command line; the runner's application has
  // that signal registered, this host has no application, so its class is loaded here.
  g_type_class_ref(G_TYPE_APPLICATION);
  // The engine calls the entry from the next idle turn; this idle, queued first at the same
  // priority, runs just before it.
  g_idle_add(&recordEntryCall, &run);
  engine::EngineView* view = engine::EngineView::create(project);
  gtk_widget_show(view->widget());
  gtk_container_add(GTK_CONTAINER(run.window), view->widget());
  register_plugins(view->pluginRegistry());
  vantorell_linux_register_tunnel_channels(&view->messenger());

  g_timeout_add(10, &checkDone, &run);
  g_timeout_add(kRunDeadlineUs / 1000, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, run.loop);
  g_main_loop_run(run.loop);

  auto timings = stepTimings(run.logDirectory);
  if (run.firstFrameUs == 0 || !timings) {
    std::fprintf(stderr, "no start-up frame drawn%s within %lld s\n",
                 timings ? "" : " and no finished start-up in the log",
                 static_cast<long long>(kRunDeadlineUs / G_USEC_PER_SEC));
    return 1;
  }
  // The client prints its log lines on standard output too.
  std::printf("\n%s %.3f %.3f %ld %ld\n", kFiguresTag, (run.firstFrameUs - run.entryUs) / 1000.0,
              (run.startupDrawnUs - run.entryUs) / 1000.0, timings->elapsedMsSum,
              timings->totalElapsedMs);
  std::fflush(stdout);
  // The client lives as long as its process; nothing to tear down.
  _exit(0);
}

// ---- the parent: runs, then the figures ----

std::optional<Figures> runOnce(const fs::path& self, const fs::path& work, int index) {
  fs::path logRoot = work / ("run-" + std::to_string(index));
  fs::create_directories(logRoot);
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("TMPDIR", logRoot.c_str(), 1);
    execlp("dbus-run-session", "dbus-run-session", "--", self.c_str(), "--child",
           logRoot.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Figures figures;
  size_t tag = text.rfind(kFiguresTag);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || tag == std::string::npos ||
      std::sscanf(text.c_str() + tag + std::strlen(kFiguresTag), "%lf %lf %ld %ld",
                  &figures.entryToFirstFrameMs, &figures.entryToDrawMs,
                  &figures.elapsedMsSum, &figures.totalElapsedMs) != 4) {
    return std::nullopt;
  }
  return figures;
}

template <typename T>
void printRow(const char* name, std::vector<T> values, const char* format) {
  std::sort(values.begin(), values.end());
  std::printf("%-38s", name);
  for (T v : {values.front(), values[values.size() / 2], values.back()}) {
    std::printf(format, v);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child(argv[2]);
  int runs = 10;
  if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));

  brisel::testing::XvfbSession session;  // the display and home every run shares
  if (!session.ready()) {
    std::fprintf(stderr, "no Xvfb display\n");
    return 1;
  }
  char workTemplate[] = "/tmp/vantorell-startup-bench-XXXXXX";
  if (mkdtemp(workTemplate) == nullptr) return 1;
  fs::path work = workTemplate;
  fs::path self = fs::read_symlink("/proc/self/exe");

  std::vector<double> toFrame, toDraw;
  std::vector<long> sums, totals;
  for (int i = 0; i < runs; ++i) {
    auto figures = runOnce(self, work, i);
    if (!figures) {
      std::fprintf(stderr, "run %d failed\n", i + 1);
      fs::remove_all(work);
      return 1;
    }
    std::printf("run %2d: entry to first start-up frame %8.1f ms (drawing from %8.1f ms), "
                "steps' elapsed_ms sum %4ld, total_elapsed_ms %4ld\n",
                i + 1, figures->entryToFirstFrameMs, figures->entryToDrawMs,
                figures->elapsedMsSum, figures->totalElapsedMs);
    toFrame.push_back(figures->entryToFirstFrameMs);
    toDraw.push_back(figures->entryToDrawMs);
    sums.push_back(figures->elapsedMsSum);
    totals.push_back(figures->totalElapsedMs);
  }
  fs::remove_all(work);

  std::printf("\n%-38s%10s%10s%10s\n", (std::to_string(runs) + " runs").c_str(), "min", "median",
              "max");
  printRow("entry to first start-up frame, ms", toFrame, "%10.1f");
  printRow("  of which before it starts drawing, ms", toDraw, "%10.1f");
  printRow("sum of the steps' elapsed_ms", sums, "%10ld");
  printRow("total_elapsed_ms", totals, "%10ld");
  return 0;
}
