// From exec to the signed-in home: the time from the exec of vantorell_client to the end of the
// first frame that draws the signed-in home's connection hero, and the client's resident memory
// two seconds later, against a GTK hello window (one label, the runner's size) from its exec to
// its window mapped and its memory after the same wait, run in turn on the same display. Where
// the client's time goes: when its own window mapped (the like of the hello window's figure),
// when the first-run disclosure was on screen and accepted, and when the automatic sign-in was
// seen running (the first-run screens start it by themselves a fixed while after they are first
// shown, so that stretch is a wait of the screens, not work).
//
// The client runs as make run runs it (scripts/run --no-build): the development build at the
// local demo service with automatic sign-in, a throwaway keyring on a bus of its own and the
// daemon in namespaces of its own; so a fresh sign-in each run. It needs root and the demo's
// build: a Release build configured as make run configures build/run, with this bench built in
// it, for instance
//   sudo make run            (once: builds build/run; close the window)
//   cmake --build build/run --target client_home_bench
//   sudo build/run/bench/client_home/client_home_bench [--runs N] [--client PROGRAM]
// PROGRAM (another build of vantorell_client with the same demo settings, its lib/ beside it)
// runs in the place of the build's own, so that two builds can be compared in turn.
// Everything happens in network and mount namespaces of the bench's own (a /run and /tmp of its
// own, as the demo's end-to-end test has), on a private X display without an accessibility bus.
// make run's client is started through a launcher that notes the moment of the exec; the probe
// module (GTK_MODULES) inside the client notes the frame.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/gtk_process.h"
#include "packages/ui_kit/testing/xvfb_session.h"

namespace fs = std::filesystem;

namespace {

constexpr double kGoal = 1.5;
constexpr guint kSettleMs = 2000;
constexpr char kInside[] = "VANTORELL_CLIENT_HOME_BENCH_INSIDE";

gint64 monotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<gint64>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// --launch PROGRAM ARGS...: notes the moment, then becomes the program.
int launch(char** argv) {
  setenv("VANTORELL_BENCH_EXEC_US", std::to_string(monotonicUs()).c_str(), 1);
  execv(argv[0], argv);
  std::perror(argv[0]);
  return 127;
}

// --hello RESULT: the floor, exec to mapped.
int hello(const char* result) {
  const gint64 execUs = std::atoll(std::getenv("VANTORELL_BENCH_EXEC_US"));
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 560, 760);
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Hello, world"));
  static gint64 mappedUs = 0;
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     if (mappedUs == 0) mappedUs = monotonicUs();
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  while (mappedUs == 0) gtk_main_iteration();
  bench::runMainLoopFor(kSettleMs);
  FILE* out = std::fopen(result, "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%.3f %.1f\n", (mappedUs - execUs) / 1000.0, bench::residentMib());
  std::fclose(out);
  return 0;
}

struct Figure {
  double ms = 0, rss = 0;
  // The client's, 0 when not seen: when its probe accepted the first-run disclosure, when its
  // window mapped and when a frame first showed the automatic sign-in running.
  double disclosureMs = 0, mappedMs = 0, signInMs = 0;
};

std::optional<Figure> readResult(const fs::path& path) {
  std::ifstream in(path);
  Figure f;
  if (!(in >> f.ms >> f.rss)) return std::nullopt;
  in >> f.disclosureMs >> f.mappedMs >> f.signInMs;
  return f;
}

// Runs a program and waits for it, up to a limit; on the limit, Ctrl+C to its group and then
// a kill. Its output goes to the log.
int runAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const fs::path& log, int limitS) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  for (int waited = 0; waited < limitS * 10; ++waited) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(100000);
  }
  kill(-pid, SIGINT);
  for (int waited = 0; waited < 600; ++waited) {
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    usleep(100000);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

double loadNow() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

void printRow(const char* name, std::vector<double> values) {
  std::erase(values, 0.0);
  if (values.empty()) {
    std::printf("%-44s%10s\n", name, "not seen");
    return;
  }
  std::sort(values.begin(), values.end());
  std::printf("%-44s%10.1f%10.1f%10.1f\n", name, values.front(), values[values.size() / 2],
              values.back());
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Inside the bench's own namespaces: a /run and /tmp of its own and the loopback up.
bool privateMachine() {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
      mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
    std::perror("mount");
    return false;
  }
  return std::system("ip link set lo up") == 0;
}

int runBench(int runs, const fs::path& build, const fs::path& client) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path probe = self.parent_path() / "libclient_home_probe.so";
  for (const fs::path& needed : {client, build / "demo" / "test_login_secret", probe,
                                 build / "native/linux/vantorell-tunneld/vantorell-tunneld"}) {
    if (!fs::exists(needed)) {
      std::fprintf(stderr, "%s is missing: build the demo (sudo make run) and this bench in %s\n",
                   needed.c_str(), build.c_str());
      return 1;
    }
  }
  if (!privateMachine()) return 1;
  brisel::testing::XvfbSession display;
  if (!display.ready()) {
    std::fprintf(stderr, "no Xvfb display\n");
    return 1;
  }
  // make run's client directory, with a launcher in the client's place.
  const fs::path work = "/tmp/client-home-bench";
  const fs::path shadow = work / "client";
  fs::create_directories(shadow / "runner");
  fs::create_directories(shadow / "logs");
  fs::create_symlink(build / "demo", shadow / "demo");
  {
    std::ofstream launcher(shadow / "runner" / "vantorell_client");
    launcher << "#!/bin/sh\nexec " << self << " --launch " << client << " \"$@\"\n";
  }
  fs::permissions(shadow / "runner" / "vantorell_client",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec);

  std::vector<double> homeMs, disclosureMs, mappedMs, signInMs, helloMs, homeRss, helloRss, loads;
  for (int i = 0; i < runs; ++i) {
    loads.push_back(loadNow());
    const fs::path helloResult = work / ("hello-" + std::to_string(i));
    const fs::path homeResult = work / ("home-" + std::to_string(i));
    runAndWait({"dbus-run-session", "--", self, "--launch", self, "--hello", helloResult},
               {"NO_AT_BRIDGE=1"}, work / "hello.log", 60);
    runAndWait(
        {fs::path(VANTORELL_SOURCE_DIR) / "scripts" / "run", "--no-build"},
        {"VANTORELL_DEMO_BUILD_DIR=" + build.string(),
         "VANTORELL_DEMO_CLIENT_BUILD_DIR=" + shadow.string(), "GTK_MODULES=" + probe.string(),
         "VANTORELL_BENCH_RESULT=" + homeResult.string(), "NO_AT_BRIDGE=1", "LANG=C.UTF-8"},
        work / "run.log", 120);
    auto h = readResult(helloResult);
    auto c = readResult(homeResult);
    if (!h || !c) {
      std::fprintf(stderr, "run %d: %s gave no figure\n", i + 1,
                   h ? "the client" : "the hello window");
      for (const fs::path& said : {work / "run.log", shadow / "logs" / "client.log"}) {
        std::ifstream log(said);
        std::fprintf(stderr, "---- %s\n%s\n", said.c_str(),
                     std::string(std::istreambuf_iterator<char>(log), {}).c_str());
      }
      return 1;
    }
    std::printf(
        "run %2d (load %5.1f): exec to signed-in home %7.1f ms (window mapped at %6.1f ms, "
        "disclosure accepted at %6.1f ms, automatic sign-in seen at %6.1f ms), rss %6.1f MiB; "
        "hello window exec to mapped %6.1f ms, rss %5.1f MiB\n",
        i + 1, loads.back(), c->ms, c->mappedMs, c->disclosureMs, c->signInMs, c->rss, h->ms,
        h->rss);
    std::fflush(stdout);
    homeMs.push_back(c->ms);
    disclosureMs.push_back(c->disclosureMs);
    mappedMs.push_back(c->mappedMs);
    signInMs.push_back(c->signInMs);
    helloMs.push_back(h->ms);
    homeRss.push_back(c->rss);
    helloRss.push_back(h->rss);
  }
  std::printf("\n%-44s%10s%10s%10s\n", (std::to_string(runs) + " runs").c_str(), "min", "median",
              "max");
  printRow("load average (1 min) at the run", loads);
  printRow("exec to signed-in home painted, ms", homeMs);
  printRow("  of which to its window mapped, ms", mappedMs);
  printRow("  of which to the disclosure accepted, ms", disclosureMs);
  printRow("  of which to the automatic sign-in seen, ms", signInMs);
  printRow("floor: hello window exec to mapped, ms", helloMs);
  printRow("client rss at the signed-in home, MiB", homeRss);
  printRow("floor: hello window rss, MiB", helloRss);
  const double ratio = median(homeMs) / median(helloMs);
  std::printf(
      "exec to signed-in home: %.1f ms = %.2fx the hello window's %.1f ms  goal <= %.2fx  "
      "%s\n",
      median(homeMs), ratio, median(helloMs), kGoal, ratio <= kGoal ? "met" : "NOT MET");
  std::vector<double> seenMapped = mappedMs;
  std::erase(seenMapped, 0.0);
  if (!seenMapped.empty()) {
    std::printf("the client's own window: exec to mapped %.1f ms = %.2fx the hello window's\n",
                median(seenMapped), median(seenMapped) / median(helloMs));
  }
  std::printf("resident memory at the signed-in home: %.2fx the hello window's\n",
              median(homeRss) / median(helloRss));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--launch") == 0) return launch(argv + 2);
  if (argc == 3 && std::strcmp(argv[1], "--hello") == 0) return hello(argv[2]);
  int runs = 5;
  std::optional<fs::path> client;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--client") == 0) client = fs::absolute(argv[i + 1]);
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "the demo needs root (network namespaces, the daemon)\n");
    return 1;
  }
  const fs::path build =
      fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
  if (std::getenv(kInside) == nullptr) {
    // Network and mount namespaces of its own, as the demo's end-to-end test runs.
    setenv(kInside, "1", 1);
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("--net"),
                               const_cast<char*>("--mount"), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::perror("unshare");
    return 1;
  }
  return runBench(runs, build, client.value_or(build / "runner" / "vantorell_client"));
}
