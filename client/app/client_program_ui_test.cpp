// The real client, vantorell_client with the real libclientcore.so, in the runner's private
// desktop session: the window contract and the start-up lines of the diagnostic log.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "runner/testing/runner_process.h"
#include "runner/testing/ui_session.h"

// Xlib's macros (None, Bool, Status) clash with C++ names: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

// Position is relative to the root window. The defaulted comparison covers all four numbers, so
// position and size must match together.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

class Display_ {
 public:
  // A null name makes Xlib use the DISPLAY variable. Opening can fail, and the methods below use
  // d_ unchecked, so the test asserts get() before calling them.
  Display_() : d_(XOpenDisplay(nullptr)) {}
  ~Display_() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Display* get() const { return d_; }

  // The top-level window titled "Vantorell", or 0.
  Window clientWindow() const {
    Window root = DefaultRootWindow(d_), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    // Returns the direct children of the root, so a window placed inside a window manager's frame
    // would not be found. Xlib allocates the list and the caller frees it.
    if (XQueryTree(d_, root, &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(d_, children[i], &name) != 0 && name != nullptr) {
        if (std::string(name) == "Vantorell") found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  Geometry geometry(Window w) const {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give x and y relative to the parent window, so the window's own origin is
    // translated into root coordinates instead.
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return Geometry{x, y, a.width, a.height};
  }

 private:
  Display* d_;
};

// Polls until `done` holds or the patience runs out; the program works at its own pace.
template <typename F>
bool eventually(F done) {
  auto deadline = std::chrono::steady_clock::now() + runner_testing::kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

// Gives an empty string when the file does not exist yet, which lets a poll start before the log
// is created.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A binary PPM of the window as the display shows it.
void screenshot(Display* d, Window w, const Geometry& g, const std::string& path) {
  XImage* image = XGetImage(d, w, 0, 0, g.width, g.height, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << g.width << " " << g.height << "\n255\n";
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      // Written in red, green, blue order from a pixel laid out as 0xRRGGBB: 0x102030 gives the
      // bytes 10, 20, 30.
      out.put(static_cast<char>((p >> 16) & 0xFF));
      out.put(static_cast<char>((p >> 8) & 0xFF));
      out.put(static_cast<char>(p & 0xFF));
    }
  }
  XDestroyImage(image);
}

TEST(ClientProgramTest, StartsIntoTheWindowContractAndLogsTheStartUp) {
  auto tmp = runner_testing::sessionHome() / "client-tmp";
  std::filesystem::create_directories(tmp);
  runner_testing::RunnerProcess client(VANTORELL_RUNNER_DIR, {}, {"TMPDIR=" + tmp.string()});
  Display_ display;
  ASSERT_NE(display.get(), nullptr);

  Window window = 0;
  Geometry want{120, 152, 1040, 720};
  Geometry seen;
  // Waits for the geometry as well as the window, since a window can be seen before it has its
  // final place. `window` and `seen` keep their last values for the messages and checks below.
  bool placed = eventually([&] {
    window = display.clientWindow();
    if (window == 0) return false;
    seen = display.geometry(window);
    return seen == want;
  });
  ASSERT_NE(window, 0u) << client.standardError();
  EXPECT_TRUE(placed) << seen.x << "," << seen.y << " " << seen.width << "x" << seen.height;

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(display.get(), window, &hints, &supplied), 0);
  // The flag says whether the minimum size fields were set at all; without it the two numbers
  // below mean nothing.
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 420);
  EXPECT_EQ(hints.min_height, 620);

  bool focused = eventually([&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display.get(), &focus, &revert);
    return focus == window;
  });
  EXPECT_TRUE(focused);

  // The folder carries the user id: for uid 1000 it is "vantorell-1000" under the TMPDIR given to
  // the client.
  auto log = tmp / ("vantorell-" + std::to_string(getuid())) / "vantorell_diag.log";
  // Entries ending in "=" are beginnings of lines whose values differ from run to run. The
  // sequence is part of the check.
  const std::vector<std::string> order = {
      "--- Vantorell diagnostic log opened ---",
      "Bootstrap: load environment begin",
      "Bootstrap: load environment done flavor=",
      "Bootstrap: environment validation passed",
      "Bootstrap: load_environment done elapsed_ms=",
      "Bootstrap: flavor=",
      "DevLogin: hasCode=",
      "Vault ready",
      "Bootstrap: create_secure_vault done elapsed_ms=",
      "Bootstrap: create_tunnel_bridge done elapsed_ms=",
      "Bootstrap: prime_notification_context done elapsed_ms=",
      "TunnelBridge ready",
      "FrameTiming: monitor installed",
      "Bootstrap: ready_before_run_app total_elapsed_ms=",
      "Bootstrap: apple_storekit_startup skipped platform=linux",
  };
  std::string text;
  // Waits for the last expected entry, so the others are searched in a log that has got that far.
  bool complete = eventually([&] {
    text = readFile(log);
    return text.find(order.back()) != std::string::npos;
  });
  ASSERT_TRUE(complete) << text;
  size_t at = 0;
  for (const auto& line : order) {
    size_t next = text.find(line, at);
    EXPECT_NE(next, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    // The next search starts behind this match, which is what enforces the order. A missing entry
    // leaves the position alone, so the entries after it are still checked.
    if (next != std::string::npos) at = next + line.size();
  }

  std::string dir = VANTORELL_UI_ARTIFACTS;
  std::filesystem::create_directories(dir);
  // Taken while the client is still running, with the size from the last poll.
  screenshot(display.get(), window, seen, dir + "/client_program_start.ppm");
  EXPECT_TRUE(std::filesystem::file_size(dir + "/client_program_start.ppm") > 0);

  auto status = client.finish();
  (void)status;  // the window is closed by ending the program; its status is not under test
}

}  // namespace
