// How long the client takes to show something, and what the started client holds in memory: the
// time from the engine's call of the client library's entry to the end of the first frame that
// draws the start-up page (bare on a first run, else the branded frame), the start-up's own step
// timings from its diagnostic log (the sum of the steps' elapsed_ms and the total it reports
// before the app runs), and the process's resident memory two seconds after that frame, by
// library. The floor, from the same run: a GTK hello window (a window with one label) hosted the
// same way, its time from being shown to the end of its first frame and its resident memory after
// the same wait.
//
// Each run is a fresh process hosting the real engine, plug-ins and libclientcore.so the way the
// runner does, on a private Xvfb display, with its own session bus (where the first vault read
// starts a keyring), home and log directory; the library is loaded before the clock starts, with
// the engine's own flags, so the figure is the client's start-up and not the dynamic loader's.
// The client's runs and the hello window's take turns. Build it in a release build:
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
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/gtk_process.h"
#include "bench/smaps.h"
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
constexpr char kMemoryTag[] = "startup-bench-memory:";
constexpr gint64 kRunDeadlineUs = 30 * G_USEC_PER_SEC;
// How long after its first frame a process is measured: the client's start has settled by then
// (its vault read and first answers are in).
constexpr guint kSettleMs = 2000;
// Between the two groups the runs fell into (44-99 ms and 543-947 ms).
constexpr double kFastGroupMs = 200;
constexpr double kMemoryGoal = 1.3;

struct Figures {
  double entryToFirstFrameMs = 0;
  double entryToDrawMs = 0;  // to the moment the start-up frame starts drawing
  long elapsedMsSum = 0;
  long totalElapsedMs = 0;
};

// Resident memory, MiB, by what holds it: the libraries the client adds to a GTK window, and
// the rest.
constexpr const char* kGroups[] = {"libclientcore", "gtkmm family",    "libcrypto, libssl",
                                   "gnutls",        "gcrypt",          "libsecret",
                                   "libcurl",       "heap, anonymous", "the rest"};
constexpr int kGroupCount = sizeof kGroups / sizeof *kGroups;

int groupOf(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
  if (path.empty() || path[0] == '[') return 7;
  if (starts("libclientcore")) return 0;
  for (const char* mm : {"libgtkmm", "libgdkmm", "libglibmm", "libgiomm", "libatkmm", "libpangomm",
                         "libcairomm", "libsigc"}) {
    if (starts(mm)) return 1;
  }
  if (starts("libcrypto.") || starts("libssl.")) return 2;
  if (starts("libgnutls")) return 3;
  if (starts("libgcrypt")) return 4;
  if (starts("libsecret")) return 5;
  if (starts("libcurl")) return 6;
  return 8;
}

struct Memory {
  double rss = 0;  // MiB
  double group[kGroupCount] = {};
  int files = 0;  // distinct mapped files
};

// Read by the parent while the child holds still.
Memory memoryOf(int pid) {
  Memory m;
  std::map<std::string, bool> files;
  bench::forEachResidentMapping(pid, [&](const std::string& path, double mib) {
    m.rss += mib;
    m.group[groupOf(path)] += mib;
    if (!path.empty() && path[0] == '/') files[path] = true;
  });
  m.files = static_cast<int>(files.size());
  return m;
}

// Tells the parent where to read this process's memory, then holds until it has.
void holdForMemory() {
  std::printf("\n%s %d\n", kMemoryTag, static_cast<int>(getpid()));
  std::fflush(stdout);
  char c;
  (void)!read(STDIN_FILENO, &c, 1);
}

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

// Before each frame is painted: once the start-up frame is in the tree, its draw is watched.
// GTK 3 draws a widget without emitting its draw signal unless a handler is connected.
void onLayout(GdkFrameClock* clock, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GtkWidget* frame = bench::findByName(run->window, kStartupFrameKey);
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
  // Loaded before the clock starts, as the engine loads it; the engine's own load then finds it
  // in place.
  if (dlopen(project.clientLibraryPath().c_str(), engine::EngineView::kClientLibraryOpenFlags) ==
      nullptr) {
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

  g_signal_connect(gtk_widget_get_frame_clock(run.window), "layout", G_CALLBACK(&onLayout), &run);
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
  g_timeout_add(
      kRunDeadlineUs / 1000,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      run.loop);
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
  bench::runMainLoopFor(kSettleMs);
  holdForMemory();
  // The client lives as long as its process; nothing to tear down.
  _exit(0);
}

// The floor: a GTK hello window of the runner's size, from being shown to the end of its first
// frame, and its memory after the same wait.
int helloChild() {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 560, 760);
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Hello, world"));
  struct Frame {
    gint64 shownUs = 0, paintedUs = 0;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  } frame;
  gtk_widget_realize(window);
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint",
                   G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) {
                     auto* f = static_cast<Frame*>(data);
                     if (f->paintedUs != 0) return;
                     f->paintedUs = g_get_monotonic_time();
                     g_signal_handlers_disconnect_matched(clock, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                                          nullptr, data);
                     g_main_loop_quit(f->loop);
                   }),
                   &frame);
  frame.shownUs = g_get_monotonic_time();
  gtk_widget_show_all(window);
  g_main_loop_run(frame.loop);
  std::printf("\n%s %.3f %.3f 0 0\n", kFiguresTag, (frame.paintedUs - frame.shownUs) / 1000.0,
              (frame.paintedUs - frame.shownUs) / 1000.0);
  std::fflush(stdout);
  bench::runMainLoopFor(kSettleMs);
  holdForMemory();
  _exit(0);
}

// ---- the parent: runs, then the figures ----

struct Outcome {
  Figures figures;
  Memory memory;
};

std::optional<Outcome> runOnce(const fs::path& self, const fs::path& work, const char* mode,
                               int index) {
  fs::path logRoot = work / (std::string(mode + 2) + "-" + std::to_string(index));
  fs::create_directories(logRoot);
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(in[0], STDIN_FILENO);
    for (int fd : {out[0], out[1], in[0], in[1]}) close(fd);
    setenv("TMPDIR", logRoot.c_str(), 1);
    execlp("dbus-run-session", "dbus-run-session", "--", self.c_str(), mode, logRoot.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  Outcome outcome;
  bool measured = false, figured = false;
  FILE* lines = fdopen(out[0], "r");
  char line[4096];
  while (lines != nullptr && std::fgets(line, sizeof line, lines) != nullptr) {
    int childPid = 0;
    if (std::strncmp(line, kMemoryTag, std::strlen(kMemoryTag)) == 0 &&
        std::sscanf(line + std::strlen(kMemoryTag), "%d", &childPid) == 1) {
      outcome.memory = memoryOf(childPid);
      measured = true;
      (void)!write(in[1], "x", 1);
    }
    if (std::strncmp(line, kFiguresTag, std::strlen(kFiguresTag)) == 0) {
      Figures& f = outcome.figures;
      figured =
          std::sscanf(line + std::strlen(kFiguresTag), "%lf %lf %ld %ld", &f.entryToFirstFrameMs,
                      &f.entryToDrawMs, &f.elapsedMsSum, &f.totalElapsedMs) == 4;
    }
  }
  if (lines != nullptr) std::fclose(lines);
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !measured || !figured) {
    return std::nullopt;
  }
  return outcome;
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename T>
void printRow(const std::string& name, std::vector<T> values, const char* format) {
  std::sort(values.begin(), values.end());
  std::printf("%-44s", name.c_str());
  for (T v : {values.front(), values[values.size() / 2], values.back()}) {
    std::printf(format, v);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--hello") == 0) return helloChild();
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

  std::vector<double> toFrame, toDraw, helloFrame, rss, helloRss;
  std::vector<long> sums, totals;
  std::vector<std::vector<double>> added(kGroupCount);
  std::vector<double> loads;
  for (int i = 0; i < runs; ++i) {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fscanf(f, "%lf", &load) != 1) load = 0;
      std::fclose(f);
    }
    loads.push_back(load);
    auto hello = runOnce(self, work, "--hello", i);
    auto client = runOnce(self, work, "--child", i);
    if (!hello || !client) {
      std::fprintf(stderr, "run %d failed (%s)\n", i + 1,
                   hello ? "the client" : "the hello window");
      fs::remove_all(work);
      return 1;
    }
    const Figures& figures = client->figures;
    std::printf(
        "run %2d (load %5.1f): entry to first start-up frame %8.1f ms (drawing from %8.1f "
        "ms), steps' elapsed_ms sum %4ld, total_elapsed_ms %4ld; rss %.1f MiB, hello "
        "window %.1f ms, %.1f MiB\n",
        i + 1, load, figures.entryToFirstFrameMs, figures.entryToDrawMs, figures.elapsedMsSum,
        figures.totalElapsedMs, client->memory.rss, hello->figures.entryToFirstFrameMs,
        hello->memory.rss);
    std::fflush(stdout);
    toFrame.push_back(figures.entryToFirstFrameMs);
    toDraw.push_back(figures.entryToDrawMs);
    sums.push_back(figures.elapsedMsSum);
    totals.push_back(figures.totalElapsedMs);
    helloFrame.push_back(hello->figures.entryToFirstFrameMs);
    rss.push_back(client->memory.rss);
    helloRss.push_back(hello->memory.rss);
    for (int g = 0; g < kGroupCount; ++g) {
      added[g].push_back(client->memory.group[g] - hello->memory.group[g]);
    }
  }
  fs::remove_all(work);

  std::printf("\n%-44s%10s%10s%10s\n", (std::to_string(runs) + " runs").c_str(), "min", "median",
              "max");
  printRow("load average (1 min) at the run", loads, "%10.1f");
  printRow("entry to first start-up frame, ms", toFrame, "%10.1f");
  printRow("  of which before it starts drawing, ms", toDraw, "%10.1f");
  printRow("sum of the steps' elapsed_ms", sums, "%10ld");
  printRow("total_elapsed_ms", totals, "%10ld");
  printRow("floor: hello window, shown to first frame, ms", helloFrame, "%10.1f");
  printRow("client process rss after start, MiB", rss, "%10.1f");
  printRow("floor: hello window rss, MiB", helloRss, "%10.1f");
  std::printf("what the client adds to the hello window (rss, MiB, median):\n");
  for (int g = 0; g < kGroupCount; ++g) {
    std::printf("  %-20s %+6.1f\n", kGroups[g], median(added[g]));
  }

  const long slow =
      std::count_if(toFrame.begin(), toFrame.end(), [](double ms) { return ms > kFastGroupMs; });
  std::printf("start: %ld of %d runs over %.0f ms (max %.1f ms, floor %.1f ms)  goal: none  %s\n",
              slow, runs, kFastGroupMs, *std::max_element(toFrame.begin(), toFrame.end()),
              median(helloFrame), slow == 0 ? "met" : "NOT MET");
  const double ratio = median(rss) / median(helloRss);
  std::printf(
      "memory: client after start %.1f MiB = %.2fx the hello window's %.1f MiB  goal "
      "<= %.2fx  %s\n",
      median(rss), ratio, median(helloRss), kMemoryGoal, ratio <= kMemoryGoal ? "met" : "NOT MET");
  return 0;
}
