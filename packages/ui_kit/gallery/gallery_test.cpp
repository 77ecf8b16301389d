// Runs the gallery program in a private desktop session (temporary HOME and XDG_* directories,
// an Xvfb display, a session bus of dbus-run-session) and checks what it shows: a screenshot of
// every theme variant, and a primary button pressed from outside through the accessibility bus.

#include <cairomm/surface.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/process/process.h"
#include "packages/ui_kit/gallery/gallery_variant.h"
#include "packages/ui_kit/testing/private_session.h"
#include "packages/ui_kit/testing/xvfb_session.h"

namespace brisel::gallery {
namespace {

using namespace std::chrono_literals;
using brisel::testing::environmentWithout;

constexpr char kInsideSession[] = "VANTORELL_GALLERY_TEST_SESSION";

std::filesystem::path screenshotPath(GalleryVariant variant) {
  return std::filesystem::path(VANTORELL_GALLERY_SCREENSHOTS) /
         (galleryVariantName(variant) + ".png");
}

// The same for the gallery, in which a GLib or GTK warning or critical is fatal.
std::vector<std::string> galleryEnvironmentWithout(std::initializer_list<std::string> names) {
  std::vector<std::string> env = environmentWithout(names);
  std::erase_if(env, [](const std::string& e) { return e.rfind("G_DEBUG=", 0) == 0; });
  env.push_back(brisel::testing::kFatalWarningsEnvironment);
  return env;
}

// A decoded screenshot: opaque pixels as 0xRRGGBB, and how often each colour occurs.
struct Picture {
  int width = 0;
  int height = 0;
  std::unordered_map<std::uint32_t, std::size_t> counts;
  std::vector<std::uint32_t> pixels;

  std::size_t count(BriselColor color) const {
    auto it = counts.find(color.argb & 0xFFFFFFu);
    return it == counts.end() ? 0 : it->second;
  }
  std::uint32_t mostCommon() const {
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
      if (it->second > best->second) best = it;
    }
    return best == counts.end() ? 0 : best->first;
  }
};

Picture readPicture(const std::filesystem::path& file) {
  auto surface = Cairo::ImageSurface::create_from_png(file.string());
  Picture picture;
  picture.width = surface->get_width();
  picture.height = surface->get_height();
  const unsigned char* data = surface->get_data();
  for (int y = 0; y < picture.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * surface->get_stride());
    for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(row[x] & 0xFFFFFFu);
  }
  for (std::uint32_t p : picture.pixels) ++picture.counts[p];
  return picture;
}

double shareOfDifferentPixels(const Picture& a, const Picture& b) {
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 1.0;
  std::size_t different = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) different += a.pixels[i] != b.pixels[i];
  return static_cast<double>(different) / static_cast<double>(a.pixels.size());
}

// One gallery run writes all four screenshots and one test reads them: ctest starts every
// discovered case as a process of its own, and four runs writing one folder at once would race.
// The lower-case suite puts it beside the other gallery cases under `ctest -R gallery`.
TEST(gallery, ScreenshotsShowEachVariantsThemeInTheGalleryFrame) {
  base::process::SystemProcessRunner runner;
  auto outcome = runner.run({.program = VANTORELL_GALLERY_PROGRAM,
                             .args = {"--screenshots", VANTORELL_GALLERY_SCREENSHOTS},
                             .env = galleryEnvironmentWithout({})},
                            base::process::deadlineIn(120s));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  ASSERT_TRUE(outcome->succeeded()) << "gallery: " << outcome->describe() << "\n"
                                    << outcome->out << outcome->err;

  for (GalleryVariant variant : kGalleryVariants) {
    SCOPED_TRACE(galleryVariantName(variant));
    const std::filesystem::path file = screenshotPath(variant);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    const Picture picture = readPicture(file);

    // Content that outgrows the frame makes the picture larger than the frame.
    EXPECT_EQ(picture.width, kGalleryWidth);
    EXPECT_EQ(picture.height, kGalleryHeight);
    // The page is the variant's canvas with components on it, not an empty or blank surface.
    const BriselColorTokens tokens = galleryTheme(variant).tokens();
    EXPECT_EQ(picture.mostCommon(), tokens.canvas.argb & 0xFFFFFFu);
    EXPECT_GT(picture.counts.size(), 50u);

    // Captions, icons and subtitles are drawn in the variant's own secondary text colour, which
    // differs between all four variants; another variant's shows up at most by chance, in a
    // blend.
    const std::size_t own = picture.count(tokens.secondaryText);
    EXPECT_GT(own, 500u);
    for (GalleryVariant other : kGalleryVariants) {
      if (other == variant) continue;
      SCOPED_TRACE(galleryVariantName(other));
      EXPECT_LT(picture.count(galleryTheme(other).tokens().secondaryText) * 10, own);
    }

    // The other brightness repaints the canvas, so most of the picture changes.
    const Picture otherLook =
        readPicture(screenshotPath(galleryVariant(!isDark(variant), isHighContrast(variant))));
    EXPECT_GT(shareOfDifferentPixels(picture, otherLook), 0.5);
  }
}

struct AtSpiCase {
  const char* name;
  std::vector<std::string> pressed;   // labels pressed through the bus, in order
  std::vector<std::string> recorded;  // the presses the gallery reports having taken
};

// Test names on the command line and in CTest show the case, not its bytes.
void PrintTo(const AtSpiCase& c, std::ostream* os) { *os << c.name; }

class GalleryAtSpiTest : public ::testing::TestWithParam<AtSpiCase> {};

using brisel::testing::linesOf;

void waitForLine(const std::filesystem::path& file, const std::string& line,
                 std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& l : linesOf(file)) {
      if (l == line) return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

// The gallery in a window on the accessibility bus, the script run against it, and how both
// ended. `untilLine`, when given, is the last line the gallery must have written to its
// activation file before it is ended.
struct AtSpiRun {
  base::Result<base::process::Outcome> script;
  std::optional<base::process::Outcome> gallery;
};

AtSpiRun runAgainstGallery(const std::filesystem::path& record, std::vector<std::string> scriptArgs,
                           const std::string& untilLine) {
  // Accessibility on: the toolkit loads its bridge to the bus unless told not to.
  auto gallery =
      base::process::ChildProcess::start({.program = VANTORELL_GALLERY_PROGRAM,
                                          .args = {"--activation-file", record.string()},
                                          .env = galleryEnvironmentWithout({"NO_AT_BRIDGE"})});
  if (!gallery.ok()) return {gallery.error(), std::nullopt};

  scriptArgs.insert(scriptArgs.begin(), {VANTORELL_ATSPI_DRIVER, "vantorell_ui_kit_gallery"});
  base::process::SystemProcessRunner runner;
  auto script = runner.run({.program = "/usr/bin/python3",
                            .args = scriptArgs,
                            .env = environmentWithout({"NO_AT_BRIDGE"})},
                           base::process::deadlineIn(60s));

  // The toolkit may run an accepted click from an idle callback after the call returns; clicks
  // run in the order they came, so once the last expected one is on record, every press before
  // it has had its turn.
  if (!untilLine.empty()) waitForLine(record, untilLine, 10s);
  (*gallery)->signal(SIGTERM);
  auto ended = (*gallery)->waitFor(20s);
  if (!ended) (*gallery)->signal(SIGKILL);
  return {std::move(script), std::move(ended)};
}

void expectCleanRun(const AtSpiRun& run) {
  ASSERT_TRUE(run.script.ok()) << run.script.error().message();
  EXPECT_TRUE(run.script->succeeded()) << "script: " << run.script->describe() << "\n"
                                       << run.script->out << run.script->err;
  ASSERT_TRUE(run.gallery) << "the gallery did not end on SIGTERM";
  // Under fatal warnings: a GLib or GTK critical or warning, at start or at exit, ends it by
  // a signal.
  EXPECT_TRUE(run.gallery->succeeded()) << "gallery: " << run.gallery->describe();
}

// What one reading command of the script prints about the gallery ("tree", "window"); empty
// after a failure, which the test has reported.
std::string readFromGallery(const std::string& command, const std::string& argument) {
  const std::filesystem::path record =
      std::filesystem::path(std::getenv("HOME")) / (command + "-activations");
  const AtSpiRun run = runAgainstGallery(record, {command, "45", argument}, "");
  expectCleanRun(run);
  return run.script.ok() ? run.script->out : "";
}

TEST_P(GalleryAtSpiTest, PressesThroughTheActionInterfaceReachTheButton) {
  const AtSpiCase& c = GetParam();
  const std::filesystem::path record =
      std::filesystem::path(std::getenv("HOME")) / (std::string(c.name) + "-activations");
  std::vector<std::string> args{"press", "45"};
  args.insert(args.end(), c.pressed.begin(), c.pressed.end());
  const AtSpiRun run = runAgainstGallery(record, args, c.recorded.back());
  expectCleanRun(run);
  EXPECT_EQ(linesOf(record), c.recorded);
}

TEST(gallery, WindowFitsA1280x800ScreenAndScrolls) {
  const std::string out = readFromGallery("window", "Design kit gallery");
  std::vector<std::string> fields;
  std::istringstream in(out.substr(0, out.find('\n')));
  for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
  ASSERT_EQ(fields.size(), 3u) << out;
  const int width = std::atoi(fields[0].c_str());
  const int height = std::atoi(fields[1].c_str());
  EXPECT_GT(width, 0);
  EXPECT_LE(width, 1280);
  EXPECT_GT(height, 0);
  EXPECT_LE(height, 800);
  // The page, larger than the window, scrolls inside it.
  EXPECT_EQ(fields[2], "scroll pane");
}

// One node of the tree the script prints.
struct AtSpiNode {
  int depth = 0;
  std::string role, name, description;
  std::set<std::string> states{};
};

std::vector<AtSpiNode> parseTree(const std::string& text) {
  std::vector<AtSpiNode> nodes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    fields.resize(5);
    AtSpiNode node{.depth = std::atoi(fields[0].c_str()),
                   .role = fields[1],
                   .name = fields[2],
                   .description = fields[3]};
    std::istringstream states(fields[4]);
    for (std::string st; std::getline(states, st, ',');) node.states.insert(st);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// What one component must tell assistive technology: found by role and name, then its
// description and the states it must and must not have.
struct NodeExpectation {
  const char* what;
  std::string role, name, description;
  std::vector<std::string> has{}, lacks{};
  std::size_t count = 1;  // how many such nodes the gallery shows
};

TEST(gallery, ComponentsTellAssistiveTechnologyTheirNamesRolesValuesAndStates) {
  // The components' columns, apart from the orbs.
  const std::vector<AtSpiNode> nodes = parseTree(readFromGallery("tree", "Components"));
  ASSERT_FALSE(nodes.empty());

  const NodeExpectation expected[] = {
      {"enabled primary button", "push button", "Connect", "", {"enabled", "focusable"}, {"busy"}},
      {"busy primary button", "push button", "Connecting", "", {"busy"}, {"enabled"}},
      {"primary button without action", "push button", "Renew plan", "", {}, {"enabled", "busy"}},
      {"disabled secondary button", "push button", "Export diagnostics", "", {}, {"enabled"}},
      {"status pill", "label", "Protected", "", {}, {}},
      {"text field", "text", "Activation code", "", {"editable"}, {"invalid entry"}},
      {"invalid text field", "text", "Promo code", "", {"invalid entry"}, {}},
      {"info banner icon", "icon", "Information", "", {}, {}},
      {"success banner icon", "icon", "Success", "", {}, {}},
      {"warning banner icon", "icon", "Warning", "", {}, {}},
      {"error banner icon", "icon", "Error", "", {}, {}},
      // Named and described (its tool tip) by the toolkit's own "Close".
      {"banner close buttons", "push button", "Close", "Close", {"focusable"}, {}, 2},
      {"announced error", "notification", "The service did not answer.", "", {}, {}},
      {"live region", "notification", "Connected", "12 minutes", {}, {}},
      {"sheet", "dialog", "Pause protection", "", {}, {}},
      {"large title", "heading", "Settings", "", {}, {}},
      {"selected navigation item", "push button", "Settings tab", "", {"selected"}, {}},
      {"navigation item", "push button", "Home tab", "", {"selectable"}, {"selected"}},
      {"section header", "heading", "Connection", "", {}, {}},
      {"toggle in a row", "toggle button", "Kill switch", "", {"checked", "enabled"}, {}},
      {"row with a value", "push button", "Protocol", "Automatic", {"focusable"}, {}},
      {"selected row", "panel", "Smart tunnel", "Selected routing mode", {"selected"}, {}},
      {"disabled row", "push button", "Per-app VPN", "Disabled row", {}, {"enabled"}},
      {"toggle without change action", "toggle button", "Locked", "", {"checked"}, {"enabled"}},
      {"tappable server card", "push button", "Germany", "Frankfurt, 24 ms", {"focusable"}, {}},
      {"server card without tap",
       "panel",
       "Fastest location",
       "Chosen when you connect",
       {},
       {"focusable"}},
  };
  for (const NodeExpectation& e : expected) {
    SCOPED_TRACE(e.what);
    std::size_t found = 0;
    for (const AtSpiNode& n : nodes) {
      if (n.role != e.role || n.name != e.name) continue;
      ++found;
      EXPECT_EQ(n.description, e.description);
      for (const std::string& st : e.has) EXPECT_TRUE(n.states.count(st)) << st;
      for (const std::string& st : e.lacks) EXPECT_FALSE(n.states.count(st)) << st;
    }
    EXPECT_EQ(found, e.count);
  }

  // Decoration stays out of the way: no unnamed icon or drawing area, and every button,
  // toggle, text field and dialog has a name.
  for (const AtSpiNode& n : nodes) {
    SCOPED_TRACE(n.role + " '" + n.name + "'");
    EXPECT_NE(n.role, "drawing area");
    const bool mustBeNamed = n.role == "icon" || n.role == "push button" ||
                             n.role == "toggle button" || n.role == "text" || n.role == "dialog" ||
                             n.role == "check box" || n.role == "radio button";
    if (mustBeNamed) {
      EXPECT_FALSE(n.name.empty());
    }
  }

  // The sheet's handle is drawn: the dialog's only child is its scrolling content.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].role != "dialog") continue;
    std::vector<std::string> children;
    for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j) {
      if (nodes[j].depth == nodes[i].depth + 1) children.push_back(nodes[j].role);
    }
    EXPECT_EQ(children, std::vector<std::string>{"scroll pane"});
  }
}

std::vector<std::string> activated(std::initializer_list<const char*> labels) {
  std::vector<std::string> lines;
  for (const char* label : labels) lines.push_back(std::string("activated ") + label);
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    gallery, GalleryAtSpiTest,
    ::testing::Values(
        AtSpiCase{"primary_button", {"Connect"}, activated({"Connect"})},
        // The busy button is pressed first and must refuse; the press after it shows the
        // gallery had handled the first one by then.
        AtSpiCase{"busy_primary_button_refuses", {"Connecting", "Connect"}, activated({"Connect"})},
        // Without an action the button is insensitive and refuses as well.
        AtSpiCase{
            "disabled_primary_button_refuses", {"Renew plan", "Connect"}, activated({"Connect"})}),
    [](const ::testing::TestParamInfo<AtSpiCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisel::gallery

// Outside the session, this binary starts the session (HOME and XDG_* in a temporary
// directory, an Xvfb display) and runs itself again under dbus-run-session, which gives the
// tests a session bus of their own and, through it, an accessibility bus.
int main(int argc, char** argv) {
  return brisel::testing::runTestsInPrivateSession(argc, argv, brisel::gallery::kInsideSession,
                                                   "gallery test");
}
