// What the Diagnostics page costs on a private Xvfb display, over actions that only count: the
// median time from a published state to the end of the frame that shows it (the render, then
// GTK's layout and paint), when the report arrives (collecting, then the file ready) and when
// something beside a shown report changes (the send button busy and back), for a typical
// report (about 20 KiB) and a 9 MiB one, with the technical details closed and open (the raw
// text view shown); then the share of one core the client and its X server spend over a
// stretch (60 s unless given) with the page shown and nothing changing, and the frames drawn
// then. Goals: the typical report under 100 ms; the 9 MiB report with the details open in its
// first frame within 1 s and, after it, no render or frame over 50 ms (the changes beside it,
// and the raw report scrolled through from top to bottom); at rest near zero CPU and no frames
// drawn. The floor beside the 9 MiB figures is a frame of the page with no report at all.
//
//   diagnostics_screen_bench [SECONDS]

#include <gtkmm/expander.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "base/json/json.h"
#include "bench/display_cost.h"
#include "client/src/features/diagnostics/presentation/diagnostics_screen.h"
#include "client/src/features/diagnostics/presentation/raw_text_view.h"
#include "packages/ui_kit/testing/widget_tree.h"

namespace {

using bench::now;
using bench::runLoopFor;
using clientcore::diagnostics::DiagnosticsExportFile;
using clientcore::diagnostics::DiagnosticsScreen;
using clientcore::diagnostics::DiagnosticsScreenActions;
using clientcore::diagnostics::DiagnosticsScreenInputs;
using clientcore::diagnostics::DiagnosticsViewState;
using clientcore::diagnostics::SupportPacketIntake;

class CountingActions final : public DiagnosticsScreenActions {
 public:
  void assembleBundle(SupportPacketIntake) override { ++calls; }
  void uploadBundle() override { ++calls; }
  void deleteUploadedBundle() override { ++calls; }
  void runNetworkCheck() override { ++calls; }
  void applyRecommendedStableMode() override { ++calls; }
  void repairLocalConnectionState() override { ++calls; }
  void refreshSystemStatus() override { ++calls; }
  int calls = 0;
};

// A finished report as the view model shows it: two-space JSON with the client's sections, then
// log lines until it holds `bytes`.
std::string reportText(size_t bytes) {
  base::json::Json d = base::json::Json::object();
  d["format"] = "vantorell.diagnostics.v1";
  d["client_platform"] = "linux";
  d["daemon"] = {{"version", "1.4.0"}, {"state", "running"}};
  d["interface"] = {{"name", "vt0"}, {"mtu", 1420}};
  d["tunnel_snapshot"] = {{"phase", "connected"}, {"server_id", "nl-2"}, {"rx_bytes", 991}};
  base::json::Json lines = base::json::Json::array();
  size_t size = d.dump(2).size();
  for (size_t i = 0; size < bytes; ++i) {
    std::string line = "2026-12-19T09:00:" + std::to_string(10 + i % 50) +
                       "Z route via [redacted] token=[redacted] rtt " + std::to_string(i % 97);
    size += line.size() + 8;
    lines.push_back(std::move(line));
  }
  d["log"] = std::move(lines);
  return d.dump(2);
}

struct States {
  DiagnosticsViewState collecting, ready, uploading;
};

States statesFor(const std::string& report) {
  States s;
  s.collecting.isExporting = true;
  s.ready.exportedJson = report;
  s.ready.exportedFile =
      DiagnosticsExportFile{"/tmp/vt/vantorell-diagnostics.zip", "vantorell-diagnostics.zip", "{}"};
  s.ready.exportedSupportPacketJson =
      "{\n  \"format\": \"vantorell.support_packet.v1\",\n  \"issue_type\": \"connection\"\n}";
  s.uploading = s.ready;
  s.uploading.isUploading = true;
  return s;
}

struct Shown {
  Shown() {
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    DiagnosticsScreenInputs in;
    in.frame = clientcore::diagnostics::diagnosticsFrame(false);
    in.supportUrl = "https://vantorell.example/support";
    in.statusUrl = "https://status.vantorell.example/";
    in.openExternalUrl = [](std::string) { return base::async::Future<bool>::ready(false); };
    in.copyToClipboard = [](std::string) { return base::async::Future<void>::ready(); };
    screen = std::make_unique<DiagnosticsScreen>(theme, brisel::BriselAccessibilityPreferences{},
                                                 std::move(in), actions);
    window.set_default_size(900, 1000);
    window.add(*screen);
    window.show_all();
    GdkFrameClock* clock = gdk_window_get_frame_clock(window.get_window()->gobj());
    // "paint" runs only in a frame that draws something; "after-paint" ends every frame.
    g_signal_connect(clock, "paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                       ++static_cast<Shown*>(self)->painted;
                     }),
                     this);
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                       auto* shown = static_cast<Shown*>(self);
                       ++shown->frames;
                       shown->lastFrameEnd = now();
                     }),
                     this);
    runLoopFor(1);
  }
  ~Shown() {
    window.remove();
    screen.reset();
  }

  // Renders a state and runs the loop until a frame that draws has ended; seconds from the
  // render's start to that frame's end (a negative value: nothing was drawn within 5 s).
  double publish(const DiagnosticsViewState& state) {
    return timeToFrame([&] { screen->render(state, std::nullopt); });
  }

  // The same for any change made by `change`.
  template <typename Change>
  double timeToFrame(Change change) {
    const long paintedBefore = painted;
    const double start = now();
    change();
    auto context = Glib::MainContext::get_default();
    bool late = false;
    sigc::connection guard = Glib::signal_timeout().connect(
        [&late] {
          late = true;
          return false;
        },
        5000);
    // A frame that paints ends with after-paint, which sets lastFrameEnd after painted grew.
    while (!late && !(painted > paintedBefore && lastFrameEnd > start)) context->iteration(true);
    guard.disconnect();
    return late ? -1 : lastFrameEnd - start;
  }

  void setTechnicalOpen(bool open) {
    auto* expander =
        dynamic_cast<Gtk::Expander*>(brisel::testing::byKey(*screen, "diagnostics.technical"));
    if (expander != nullptr) expander->set_expanded(open);
    runLoopFor(0.3);
  }

  base::async::GlibEventLoop events;
  brisel::BriselTheme theme = brisel::BriselTheme::dark();
  std::shared_ptr<CountingActions> actions = std::make_shared<CountingActions>();
  std::unique_ptr<DiagnosticsScreen> screen;
  Gtk::Window window;
  long painted = 0;
  long frames = 0;
  double lastFrameEnd = 0;
};

struct Figures {
  double median = 0, p90 = 0, worst = 0;
  int missed = 0;
};

Figures figures(std::vector<double> ms) {
  Figures f;
  std::vector<double> drawn;
  for (double v : ms) {
    if (v < 0) {
      ++f.missed;
    } else {
      drawn.push_back(v * 1000);
    }
  }
  if (drawn.empty()) return f;
  std::sort(drawn.begin(), drawn.end());
  f.median = drawn[drawn.size() / 2];
  f.p90 = drawn[drawn.size() * 9 / 10];
  f.worst = drawn.back();
  return f;
}

void print(const char* what, const Figures& f, const char* goal) {
  std::printf("  %-40s median %8.1f ms, p90 %8.1f ms, worst %8.1f ms%s  %s\n", what, f.median,
              f.p90, f.worst, f.missed ? "  (some drew nothing within 5 s)" : "", goal);
}

// The report shown, its raw view scrolled through in `steps` steps from top to bottom, each
// step to the end of the frame that draws it.
std::vector<double> scrollThrough(Shown& shown, int steps) {
  std::vector<double> out;
  auto* raw = dynamic_cast<clientcore::diagnostics::RawTextView*>(
      brisel::testing::byKey(*shown.screen, "diagnostics.raw.report"));
  if (raw == nullptr || !raw->is_visible()) return out;
  const auto adjustment = raw->vadjustment();
  for (int i = 1; i <= steps; ++i) {
    const double to = (adjustment->get_upper() - adjustment->get_page_size()) * i / steps;
    out.push_back(shown.timeToFrame([&] { adjustment->set_value(to); }));
  }
  return out;
}

// The report arriving, and a change beside it, `samples` times each; the arrivals' median. With
// `after`, the raw view is also scrolled through once the report is shown, and the worst of
// everything after the first frame is printed against its goal.
double measure(Shown& shown, const char* name, const std::string& report, int samples,
               bool checkGoal, bool after = false) {
  const States s = statesFor(report);
  std::vector<double> arrive, beside;
  for (int i = 0; i < samples; ++i) {
    shown.publish(s.collecting);
    runLoopFor(0.05);
    arrive.push_back(shown.publish(s.ready));
    runLoopFor(0.05);
    beside.push_back(shown.publish(s.uploading));
    runLoopFor(0.05);
    beside.push_back(shown.publish(s.ready));
    runLoopFor(0.05);
  }
  std::vector<double> scrolled;
  if (after) {
    shown.publish(s.ready);
    runLoopFor(0.05);
    scrolled = scrollThrough(shown, 40);
  }
  const Figures a = figures(arrive), b = figures(beside), c = figures(scrolled);
  std::printf("%s (%zu bytes, %d samples):\n", name, report.size(), samples);
  const bool met = a.missed == 0 && a.median < 100.0;
  const bool firstMet = a.missed == 0 && a.worst <= 1000.0;
  print("the report arrives, to its frame:", a,
        checkGoal ? (met ? "goal < 100 ms  met" : "goal < 100 ms  NOT MET")
                  : (after ? (firstMet ? "goal first frame <= 1 s  met"
                                       : "goal first frame <= 1 s  NOT MET")
                           : ""));
  print("a change beside the report, to its frame:", b, "");
  if (after) {
    print("the raw report scrolled, to its frame:", c, "");
    const double worstAfter = std::max(b.worst, c.worst);
    const bool afterMet = b.missed == 0 && c.missed == 0 && !scrolled.empty() && worstAfter <= 50.0;
    std::printf("  worst render or frame after the first: %.1f ms  goal <= 50 ms  %s\n", worstAfter,
                afterMet ? "met" : "NOT MET");
  }
  return a.median;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  bench::PrivateDisplay display;
  if (!display.ready()) return 1;
  const std::string typical = reportText(20 * 1024);
  const std::string large = reportText(9 * 1024 * 1024);

  Shown shown;
  shown.publish(DiagnosticsViewState{});
  runLoopFor(0.5);
  if (shown.screen->shownView() != "body") {
    std::fprintf(stderr, "the diagnostics page did not show its body\n");
    return 1;
  }

  std::printf("times from render() to the end of the frame that draws it\n");
  std::printf("technical details closed\n");
  measure(shown, "typical report", typical, 30, true);
  measure(shown, "9 MiB report", large, 5, false);
  shown.setTechnicalOpen(true);
  std::printf("technical details open (the raw report shown)\n");
  measure(shown, "typical report", typical, 30, true);
  measure(shown, "9 MiB report", large, 5, false, true);
  // The floor: the same page, details open, with no report.
  std::vector<double> bare;
  for (int i = 0; i < 10; ++i) {
    DiagnosticsViewState none;
    none.isExporting = (i % 2) == 0;
    bare.push_back(shown.publish(none));
    runLoopFor(0.05);
  }
  print("floor, the page without a report, to its frame:", figures(bare), "");

  // At rest: the typical report shown with the details open, nothing published.
  shown.publish(statesFor(typical).ready);
  runLoopFor(3);
  const long framesBefore = shown.frames, paintedBefore = shown.painted;
  const bench::CoreShare rest = bench::measureCoreShare(seconds);
  const long frames = shown.frames - framesBefore, painted = shown.painted - paintedBefore;
  const double share = 100 * rest.together();
  bench::printCoreShare("shown at rest", rest);
  std::printf("  frames at rest: %ld, of which drew something: %ld  goal 0  %s\n", frames, painted,
              painted == 0 ? "met" : "NOT MET");
  std::printf("  idle CPU goal near zero (< 0.5 %% of one core)  %s\n",
              share < 0.5 ? "met" : "NOT MET");
  return 0;
}
