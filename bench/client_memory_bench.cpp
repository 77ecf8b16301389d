// What the client holds in memory: resident and private memory (from /proc/self/smaps_rollup)
// of a process showing the connected home page, after start and through an hour of tunnel
// snapshots once a second (published back to back, each followed by the frames the page draws
// for it), beside a process showing a plain GTK window of the same size on the same private X
// display. Goals: the home page at most 1.3 times the plain window's resident memory, and no
// growth over the hour. Where the page's memory goes: what it added by kind of mapping (heap and
// anonymous, the SVG renderer, fonts, the program's own code, GTK, the rest), the files that
// added most, what the allocator holds in use and keeps free after start and in how many arenas
// (per arena: whether the free part lies in holes or at its top), and the orb alone in a process
// of its own. Then what the first busy spinner costs: it draws an icon the icon theme has only
// as SVG, which maps the SVG renderer for the process's life. The home page's and the orb's
// processes set the allocator as the client runner does at start; the plain window's does not.
// Last, the whole client: the built vantorell_client (engine, plug-ins and libclientcore.so from
// its lib/) some seconds after its exec, showing its first screen (no daemon, no service, no
// stored session), against a GTK hello window in a program of GTK alone, in turn, each with a
// session bus and a home of its own on the same display; the goal is the client at most 1.3
// times the hello window's resident memory, and the files it adds most say where the rest lies.
//
//   client_memory_bench [--runs N] [--whole]
//     N runs of each program in the last part (5 unless given); --whole runs that part alone.

#include <glibmm/main.h>
#include <gtkmm/main.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "base/process/allocator.h"
#include "bench/connected_snapshot.h"
#include "bench/display_cost.h"
#include "bench/smaps.h"
#include "client/src/features/home/route/home_route_controller_fakes.h"
#include "client/src/features/home/route/home_route_page.h"
#include "packages/ui_kit/src/orb/orb.h"
#include "packages/ui_kit/testing/xvfb_session.h"

namespace {

using bench::connectedWith;
using bench::runLoopFor;
using clientcore::home::testing_support::FakeHomeRouteSources;
using clientcore::home::testing_support::inertHomeRouteCallbacks;

struct Memory {
  double rss = 0, priv = 0;  // MiB
};

Memory memoryOf(const std::string& process) {
  auto rollup = bench::smapsRollupMib(process);
  return {rollup["Rss:"], rollup["Private_Clean:"] + rollup["Private_Dirty:"]};
}

Memory memoryNow() { return memoryOf("self"); }

// Resident memory by what it holds, MiB, from /proc/self/smaps.
constexpr const char* kKinds[] = {"heap", "svg", "fonts", "program", "gtk", "other"};
constexpr int kKindCount = 6;

int kindOf(const std::string& path) {
  if (path.empty() || path[0] == '[') return 0;
  if (path.find("rsvg") != std::string::npos || path.find("libxml2") != std::string::npos ||
      path.find("pixbufloader-svg") != std::string::npos) {
    return 1;
  }
  if (path.find("/fonts/") != std::string::npos || path.find("fontconfig") != std::string::npos ||
      path.find("freetype") != std::string::npos || path.find("harfbuzz") != std::string::npos ||
      path.find("pango") != std::string::npos) {
    return 2;
  }
  if (path.find("/bench/") != std::string::npos) return 3;
  if (path.find("gtk") != std::string::npos || path.find("gdk") != std::string::npos) return 4;
  return 5;
}

struct Kinds {
  double mib[kKindCount] = {};
  std::map<std::string, double> byFile;  // resident MiB by mapped file, "[heap]", "[anon]"
};

// Read by the measuring parent while the child holds its stage.
Kinds kindsOf(int pid) {
  Kinds k;
  bench::forEachResidentMapping(pid, [&k](const std::string& path, double mib) {
    k.mib[kindOf(path)] += mib;
    k.byFile[path.empty() ? "[anon]" : path] += mib;
  });
  return k;
}

// The allocator's view after start: what the program holds, what it keeps free, and in how many
// arenas (one per thread that allocated at the same time as another, each keeping its own free
// memory).
struct Arena {
  double system = 0, used = 0, free = 0, holes = 0;  // MiB; what is free and in no hole is its top
};

// Per arena: what it took from the system and holds in use (malloc_stats, which writes only to
// stderr), and what it keeps free, in its bins or at its top (malloc_info).
std::vector<Arena> arenasNow() {
  std::vector<Arena> arenas;
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return arenas;
  FILE* const was = stderr;
  stderr = out;
  malloc_stats();
  stderr = was;
  std::fclose(out);
  std::istringstream stats(text);
  for (std::string line; std::getline(stats, line);) {
    long bytes = 0;
    // The totals of all arenas follow the last one.
    if (line.rfind("Total", 0) == 0) break;
    if (line.rfind("Arena ", 0) == 0) arenas.emplace_back();
    if (arenas.empty()) continue;
    if (std::sscanf(line.c_str(), "system bytes = %ld", &bytes) == 1) {
      arenas.back().system = bytes / 1048576.0;
    }
    if (std::sscanf(line.c_str(), "in use bytes = %ld", &bytes) == 1) {
      arenas.back().used = bytes / 1048576.0;
    }
  }
  std::free(text);
  text = nullptr;
  out = open_memstream(&text, &size);
  if (out == nullptr) return arenas;
  malloc_info(0, out);
  std::fclose(out);
  // Each heap lists its free chunks by size, then its totals, which also count its top chunk.
  int heap = -1;
  for (const char* at = text; *at != 0; ++at) {
    long from = 0, to = 0, count = 0, bytes = 0;
    if (std::sscanf(at, "<heap nr=\"%d\"", &heap) == 1) continue;
    if (heap < 0 || heap >= static_cast<int>(arenas.size())) continue;
    Arena& arena = arenas[heap];
    if (std::sscanf(at, "<size from=\"%ld\" to=\"%ld\" total=\"%ld\"", &from, &to, &bytes) == 3 ||
        std::sscanf(at, "<unsorted from=\"%ld\" to=\"%ld\" total=\"%ld\"", &from, &to, &bytes) ==
            3) {
      arena.holes += bytes / 1048576.0;
    }
    if (std::sscanf(at, "<total type=\"fast\" count=\"%ld\" size=\"%ld\"", &count, &bytes) == 2 ||
        std::sscanf(at, "<total type=\"rest\" count=\"%ld\" size=\"%ld\"", &count, &bytes) == 2) {
      arena.free += bytes / 1048576.0;
    }
    if (std::strncmp(at, "</heap>", 7) == 0) heap = -1;
  }
  std::free(text);
  return arenas;
}

void reportMalloc() {
  const struct mallinfo2 info = mallinfo2();
  const std::vector<Arena> arenas = arenasNow();
  std::printf("malloc %.1f %.1f %.1f %d", info.uordblks / 1048576.0, info.fordblks / 1048576.0,
              info.hblkhd / 1048576.0, static_cast<int>(arenas.size()));
  for (const Arena& a : arenas) {
    std::printf(" %.2f %.2f %.2f %.2f", a.system, a.used, a.free, a.holes);
  }
  std::printf("\n");
  std::fflush(stdout);
}

void report(const char* stage, const Memory& m) {
  std::printf("%s %.1f %.1f %d\n", stage, m.rss, m.priv, static_cast<int>(getpid()));
  std::fflush(stdout);
}

void pump() {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

constexpr int kWidth = 480, kHeight = 800;

// Starts GTK and shows the empty window every measurement starts from.
std::unique_ptr<Gtk::Window> showEmpty() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  Gtk::Main::init_gtkmm_internals();
  auto window = std::make_unique<Gtk::Window>();
  window->set_default_size(kWidth, kHeight);
  window->show_all();
  return window;
}

void applyTheme(const brisel::BriselTheme& theme) {
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  runLoopFor(1);
}

int plainWindow() {
  const std::unique_ptr<Gtk::Window> window = showEmpty();
  if (!window) return 1;
  runLoopFor(3);
  report("start", memoryNow());
  return 0;
}

// The orb alone at the side it has on the home page, connected, on the kit's theme: by
// elimination, what of the page's memory is the orb's.
int orbAlone(int side) {
  // As the client runner sets the allocator at start.
  base::process::keepLargeBlocksMappedApart();
  const std::unique_ptr<Gtk::Window> window = showEmpty();
  if (!window) return 1;
  runLoopFor(1);
  applyTheme(brisel::BriselTheme::dark());
  report("theme", memoryNow());
  runLoopFor(1);
  brisel::BriselOrb orb(brisel::BriselOrbState::connected, side);
  window->add(orb);
  window->show_all();
  runLoopFor(3);
  report("orb", memoryNow());
  // Held while the parent reads where the memory lies.
  runLoopFor(1);
  return 0;
}

int homePage() {
  // As the client runner sets the allocator at start.
  base::process::keepLargeBlocksMappedApart();
  const std::unique_ptr<Gtk::Window> window = showEmpty();
  if (!window) return 1;
  runLoopFor(1);
  report("window", memoryNow());
  base::async::GlibEventLoop events;
  brisel::BriselTheme theme = brisel::BriselTheme::dark();
  applyTheme(theme);
  report("theme", memoryNow());
  auto sources = std::make_shared<FakeHomeRouteSources>();
  sources->saved = clientcore::vpn::VpnSavedLocations{{"DE", "NL"}, {"FI"}};
  clientcore::home::HomeRoutePageInputs inputs;
  inputs.callbacks = inertHomeRouteCallbacks();
  auto page = std::make_unique<clientcore::home::HomeRoutePage>(theme, sources, std::move(inputs));
  window->add(*page);
  window->show_all();
  sources->setTunnel(connectedWith(1000));
  runLoopFor(3);
  report("start", memoryNow());
  reportMalloc();
  // An hour of snapshots, one a second on the page's own clock: each is published and the page
  // given the frames it draws for it.
  int64_t bytes = 1000;
  for (int second = 1; second <= 3600; ++second) {
    bytes += 4096 + second % 7 * 1024;
    sources->setTunnel(connectedWith(bytes));
    pump();
    runLoopFor(0.005);
    if (second % 900 == 0) report(("hour" + std::to_string(second / 900)).c_str(), memoryNow());
  }
  // What of it is heap the allocator holds free, and could give back.
  malloc_trim(0);
  report("trimmed", memoryNow());
  // Each stage is held while the parent reads where the memory lies.
  runLoopFor(1);
  // The first busy spinner: its icon exists only as SVG.
  Gtk::Window busy;
  Gtk::Spinner spinner;
  busy.add(spinner);
  spinner.start();
  busy.show_all();
  runLoopFor(1);
  report("spinner", memoryNow());
  runLoopFor(1);
  window->remove();
  page.reset();
  return 0;
}

// Runs this program in the given mode and reads its figures, stage by stage.
struct Child {
  static constexpr int kStages = 10;
  std::string stages[kStages];
  Memory figures[kStages];
  Kinds kinds[kStages];
  int count = 0;
  // In use, free, mapped on their own (MiB), and arenas, from the allocator after start.
  double mallocUsed = 0, mallocFree = 0, mallocMapped = 0;
  int arenas = 0;
  std::vector<Arena> byArena;

  bool run(const std::string& mode) {
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe " + mode;
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return false;
    char line[4096];
    while (count < kStages && std::fgets(line, sizeof line, out) != nullptr) {
      std::istringstream fields(line);
      int pid = 0;
      if (std::strncmp(line, "malloc ", 7) == 0) {
        std::string word;
        fields >> word >> mallocUsed >> mallocFree >> mallocMapped >> arenas;
        for (Arena a; fields >> a.system >> a.used >> a.free >> a.holes;) byArena.push_back(a);
        continue;
      }
      if (fields >> stages[count] >> figures[count].rss >> figures[count].priv >> pid) {
        kinds[count] = kindsOf(pid);
        ++count;
      }
    }
    return pclose(out) == 0 && count > 0;
  }
  Memory at(const std::string& stage) const {
    for (int i = 0; i < count; ++i) {
      if (stages[i] == stage) return figures[i];
    }
    return {};
  }
  Kinds kindsAt(const std::string& stage) const {
    for (int i = 0; i < count; ++i) {
      if (stages[i] == stage) return kinds[i];
    }
    return {};
  }
};

// The files (and heap, anonymous memory) whose resident memory grew most from one reading to
// the other, four to a line, without the line's end.
void printLargestAdditions(const char* title, const std::map<std::string, double>& before,
                           const std::map<std::string, double>& after, size_t shown) {
  std::vector<std::pair<double, std::string>> added;
  for (const auto& [file, mib] : after) {
    const auto was = before.find(file);
    const double more = mib - (was == before.end() ? 0 : was->second);
    if (more >= 0.1) added.emplace_back(more, file);
  }
  std::sort(added.rbegin(), added.rend());
  std::printf("%s", title);
  for (size_t i = 0; i < added.size() && i < shown; ++i) {
    const std::string& file = added[i].second;
    std::printf("%s %s %+.1f", i % 4 == 0 ? "\n " : ",", file.substr(file.rfind('/') + 1).c_str(),
                added[i].first);
  }
}

// How long a whole program is given after its exec before it is measured: the client shows its
// first screen well within it, and what it starts in the background has settled.
constexpr unsigned kProgramSettleS = 4;

// launch PROGRAM, run inside a session bus of its own: runs the program with a home of its own,
// its output dropped; once it has settled, prints its resident memory and what each mapped file
// (and heap, anonymous memory) holds, then ends it.
int launch(const char* program) {
  namespace fs = std::filesystem;
  const char* session = std::getenv("HOME");
  if (session == nullptr) return 1;
  const fs::path home = fs::path(session) / ("program-" + std::to_string(getpid()));
  for (const char* sub : {"config", "data", "cache", "runtime"}) fs::create_directories(home / sub);
  fs::permissions(home / "runtime", fs::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return 1;
  sleep(kProgramSettleS);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != 0) {
    std::printf("failed: %s ended before it was measured (status %d)\n", program, status);
    fs::remove_all(home);
    return 1;
  }
  const Memory m = memoryOf(std::to_string(pid));
  const Kinds k = kindsOf(pid);
  std::printf("rss %.3f\n", m.rss);
  for (const auto& [file, mib] : k.byFile) std::printf("file %.3f %s\n", mib, file.c_str());
  std::fflush(stdout);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(home);
  return 0;
}

// One measured run of a whole program.
struct ProgramRun {
  double rss = 0;
  std::map<std::string, double> byFile;
};

bool runProgram(const char* program, ProgramRun& run) {
  // The session bus's own complaints are dropped; the launcher reports on its output.
  const std::string command = "dbus-run-session -- /proc/" + std::to_string(getpid()) +
                              "/exe launch " + program + " 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return false;
  char line[4096];
  bool measured = false;
  while (std::fgets(line, sizeof line, out) != nullptr) {
    if (std::strncmp(line, "failed: ", 8) == 0) std::fputs(line, stderr);
    std::istringstream fields(line);
    std::string word, file;
    double mib = 0;
    if (!(fields >> word >> mib)) continue;
    if (word == "rss") {
      run.rss = mib;
      measured = true;
    } else if (word == "file" && fields >> file) {
      run.byFile[file] = mib;
    }
  }
  return pclose(out) == 0 && measured;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each file's median over the runs (a file a run did not map counts as nothing in it).
std::map<std::string, double> medianByFile(const std::vector<ProgramRun>& runs) {
  std::map<std::string, std::vector<double>> all;
  for (const ProgramRun& r : runs) {
    for (const auto& [file, mib] : r.byFile) all[file];
  }
  std::map<std::string, double> medians;
  for (auto& [file, values] : all) {
    for (const ProgramRun& r : runs) {
      const auto at = r.byFile.find(file);
      values.push_back(at == r.byFile.end() ? 0 : at->second);
    }
    medians[file] = median(values);
  }
  return medians;
}

double loadNow() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// The whole client against the hello window, run in turn.
int wholePrograms(int runs) {
  std::vector<ProgramRun> hello, client;
  std::vector<double> loads;
  for (int i = 0; i < runs; ++i) {
    loads.push_back(loadNow());
    ProgramRun h, c;
    if (!runProgram(VANTORELL_HELLO_PROGRAM, h) || !runProgram(VANTORELL_CLIENT_PROGRAM, c)) {
      std::fprintf(stderr, "a whole program could not be measured\n");
      return 1;
    }
    hello.push_back(h);
    client.push_back(c);
  }
  const auto rssOf = [](const std::vector<ProgramRun>& r) {
    std::vector<double> v;
    for (const ProgramRun& run : r) v.push_back(run.rss);
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::vector<double> helloRss = rssOf(hello), clientRss = rssOf(client);
  std::sort(loads.begin(), loads.end());
  std::printf(
      "The whole program %us after its exec, resident MiB, %d runs each in turn (1-minute load "
      "%.1f to %.1f):\n",
      kProgramSettleS, runs, loads.front(), loads.back());
  std::printf("  %-40s min %6.1f  median %6.1f  max %6.1f\n", "GTK hello window", helloRss.front(),
              median(helloRss), helloRss.back());
  std::printf("  %-40s min %6.1f  median %6.1f  max %6.1f\n", "vantorell_client, its first screen",
              clientRss.front(), median(clientRss), clientRss.back());
  const std::map<std::string, double> helloFiles = medianByFile(hello),
                                      clientFiles = medianByFile(client);
  printLargestAdditions("what the client adds over the hello window (rss, MiB, medians by file):",
                        helloFiles, clientFiles, 24);
  const double ratio = median(clientRss) / median(helloRss);
  std::printf("\nwhole client after start: %.2fx the hello window  goal <= 1.30x  %s\n", ratio,
              ratio <= 1.3 ? "met" : "NOT MET");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "plain") return plainWindow();
  if (argc > 1 && std::string(argv[1]) == "home") return homePage();
  if (argc > 2 && std::string(argv[1]) == "orb") return orbAlone(std::atoi(argv[2]));
  if (argc > 2 && std::string(argv[1]) == "launch") return launch(argv[2]);
  int runs = 5;
  bool wholeOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (std::string(argv[i]) == "--whole") wholeOnly = true;
  }

  brisel::testing::XvfbSession session;
  if (!session.ready()) {
    std::fprintf(stderr, "no Xvfb display\n");
    return 1;
  }
  if (wholeOnly) return wholePrograms(runs);
  // The orb's side on the home page in this window.
  constexpr int kOrbSide = 236;
  Child plain, home, orb;
  if (!plain.run("plain") || !home.run("home") || !orb.run("orb " + std::to_string(kOrbSide))) {
    std::fprintf(stderr, "a measuring process failed\n");
    return 1;
  }
  const Memory gtk = plain.at("start");
  std::printf("Resident and private memory, MiB, %dx%d window on Xvfb:\n", kWidth, kHeight);
  std::printf("  %-40s rss %6.1f  private %6.1f\n", "plain GTK window", gtk.rss, gtk.priv);
  const char* names[][2] = {{"window", "home process, its empty window"},
                            {"theme", "  + the kit's theme (CSS)"},
                            {"start", "  + the connected home page (start)"},
                            {"hour1", "  after 15 min of snapshots"},
                            {"hour2", "  after 30 min"},
                            {"hour3", "  after 45 min"},
                            {"hour4", "  after 60 min"},
                            {"trimmed", "  then with free heap given back"},
                            {"spinner", "  then with a busy spinner shown"}};
  for (const auto& [stage, name] : names) {
    const Memory m = home.at(stage);
    std::printf("  %-40s rss %6.1f  private %6.1f  %.2fx the plain window's rss\n", name, m.rss,
                m.priv, m.rss / gtk.rss);
  }
  // Where the page's memory goes: resident memory the page added after the theme, by what it
  // holds, and the orb alone by elimination.
  const Kinds before = home.kindsAt("theme"), after = home.kindsAt("start");
  std::printf("what the page added (rss, MiB):");
  for (int i = 0; i < kKindCount; ++i) {
    std::printf("  %s %+.1f", kKinds[i], after.mib[i] - before.mib[i]);
  }
  std::printf("\n");
  // The files (and heap, anonymous memory) that added most.
  printLargestAdditions("largest additions (rss, MiB):", before.byFile, after.byFile, 12);
  std::printf(
      "\nallocator after start: in use %.1f MiB, free kept %.1f MiB, mapped apart %.1f MiB, "
      "%d arena(s)\n",
      home.mallocUsed, home.mallocFree, home.mallocMapped, home.arenas);
  for (size_t i = 0; i < home.byArena.size(); ++i) {
    const Arena& a = home.byArena[i];
    std::printf(
        "  arena %zu%s: from the system %.2f, in use %.2f, free in holes %.2f, at its top %.2f\n",
        i, i == 0 ? " (the main thread's)" : "", a.system, a.used, a.holes, a.free - a.holes);
  }
  const Kinds trimmed = home.kindsAt("trimmed"), busy = home.kindsAt("spinner");
  std::printf("a busy spinner added (rss, MiB): %+.1f, of it the SVG renderer %+.1f\n",
              home.at("spinner").rss - home.at("trimmed").rss, busy.mib[1] - trimmed.mib[1]);
  const Memory orbBefore = orb.at("theme"), orbAfter = orb.at("orb");
  const Kinds orbKindsBefore = orb.kindsAt("theme"), orbKindsAfter = orb.kindsAt("orb");
  std::printf(
      "the orb alone (%d px, connected) added: rss %+.1f MiB, private %+.1f MiB, heap %+.1f\n",
      kOrbSide, orbAfter.rss - orbBefore.rss, orbAfter.priv - orbBefore.priv,
      orbKindsAfter.mib[0] - orbKindsBefore.mib[0]);
  const Memory start = home.at("start"), end = home.at("hour4");
  std::printf("home page after start: %.2fx the plain window  goal <= 1.30x  %s\n",
              start.rss / gtk.rss, start.rss / gtk.rss <= 1.3 ? "met" : "NOT MET");
  std::printf("growth over the hour: rss %+.1f MiB, private %+.1f MiB  goal: none (0.5 MiB)  %s\n",
              end.rss - start.rss, end.priv - start.priv,
              end.rss - start.rss <= 0.5 ? "met" : "NOT MET");
  return wholePrograms(runs);
}
