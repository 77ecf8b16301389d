// The onboarding page as a screen reader hears it over the accessibility bus, in a private desktop
// session (temporary HOME and XDG_* directories, an Xvfb display, dbus-run-session's session bus
// and with it an accessibility bus): the disclosure's title and body, and the sign-in error line,
// are nodes marked as live regions, each announced once when it appears or changes and never
// again for a redraw. The test shows the page in this process; a pyatspi script listens.

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/process/process.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/features/onboarding/application/client_vpn_disclosure.h"
#include "client/src/features/onboarding/presentation/onboarding_route_page.h"
#include "client/src/features/onboarding/presentation/testing/pending_browser_sign_in.h"
#include "packages/ui_kit/src/accessibility/live_region_widget.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/testing/private_session.h"
#include "packages/ui_kit/testing/widget_tree.h"

namespace clientcore::onboarding {
namespace {

using namespace std::chrono_literals;
using base::net::http::testing::ScriptedAnswer;

constexpr char kInsideSession[] = "VANTORELL_ONBOARDING_A11Y_SESSION";
constexpr char kProgramName[] = "vantorell_onboarding_a11y";

using brisel::testing::linesOf;

class OnboardingA11yTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The session's own bus carries the toolkit's accessibility bridge, named as the script
    // looks for it.
    unsetenv("NO_AT_BRIDGE");
    g_set_prgname(kProgramName);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    Gtk::Main::init_gtkmm_internals();
  }

  OnboardingA11yTest() {
    h.vault->seed(secure_storage::kLocalDeviceIdKey, "local-1");
    out = std::filesystem::path(std::getenv("HOME")) / "announcements";
    stop = std::filesystem::path(std::getenv("HOME")) / "stop-watching";
    std::filesystem::remove(out);
    std::filesystem::remove(stop);
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  // Runs the toolkit and the test's loop for `d`, or until `done`.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      h.loop.runUntilIdle();
      while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
      if (done && done()) return true;
      g_usleep(5000);
    }
    return false;
  }
  void settle() { pumpUntil({}, 300ms); }

  // The script's lines after "watching" that tell of the page's nodes (not of the probe).
  std::vector<std::string> announcements() {
    std::vector<std::string> out;
    bool watching = false;
    for (const std::string& line : linesOf(this->out)) {
      if (line == "watching") {
        watching = true;
      } else if (watching && line.find("test.probe") == std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  }
  bool announced(size_t n) {
    return pumpUntil([&] { return announcements().size() >= n; }, 20s);
  }

  void press(Gtk::Widget& root, const std::string& key) {
    Gtk::Widget* widget = brisel::testing::byKey(root, key);
    ASSERT_NE(widget, nullptr) << key;
    if (auto* secondary = dynamic_cast<brisel::BriselSecondaryButton*>(widget)) {
      secondary->button().clicked();
    } else if (auto* button = dynamic_cast<Gtk::Button*>(widget)) {
      button->clicked();
    } else {
      FAIL() << key << " is no button";
    }
  }

  session::testing_support::Harness h;
  brisel::BriselTheme theme = brisel::BriselTheme::dark();
  std::filesystem::path out, stop;
};

TEST_F(OnboardingA11yTest, LiveRegionsAreAnnouncedOncePerChange) {
  h.startWith(std::nullopt);
  Gtk::Window window;
  window.set_title("Onboarding");
  window.set_default_size(480, 720);
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 0);
  // Until the script hears the program, a live region of the test's own stands in the window.
  Gtk::Label probeChild("probe");
  brisel::BriselLiveRegion<int> probe(probeChild, 0, "probe 0", "");
  brisel::setWidgetKey(probe, "test.probe");
  box.pack_start(probe, Gtk::PACK_SHRINK);
  window.add(box);
  window.show_all();

  auto script = base::process::ChildProcess::start(
      {.program = "/usr/bin/python3",
       .args = {VANTORELL_ATSPI_DRIVER, kProgramName, "watch", "120", out.string(), stop.string()},
       .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})});
  ASSERT_TRUE(script.ok()) << script.error().message();
  // The script listens once it says so, and the bridge here sends what it listens for once it
  // has heard of the listener: renamed until the script reports it, the probe shows both.
  bool heard = false;
  for (int i = 1; i < 300 && !heard; ++i) {
    probe.update(i, "probe " + std::to_string(i), "");
    heard = pumpUntil(
        [&] {
          for (const std::string& line : linesOf(out)) {
            if (line.find("test.probe") != std::string::npos) return true;
          }
          return false;
        },
        200ms);
  }
  if (!heard) {
    (*script)->signal(SIGTERM);
    (*script)->waitFor(5s);
  }
  ASSERT_TRUE(heard) << "the script never heard the program; it wrote:\n"
                     << ::testing::PrintToString(linesOf(out));

  OnboardingRoutePageInputs inputs;
  inputs.browserSignIn = h.container->read(browserSignInCallbackProvider);
  inputs.supportHandle = "@support_bot";
  OnboardingRoutePage page(theme, *h.container, inputs);
  box.pack_start(page, Gtk::PACK_EXPAND_WIDGET);
  page.show_all();
  ASSERT_TRUE(announced(1));
  ASSERT_EQ(page.shown(), "vpnDisclosure");
  // A redraw of the step, as any change of what the page reads makes one.
  base::state::readNotifier(*h.container, tvModeProvider).setState(true);
  settle();
  base::state::readNotifier(*h.container, tvModeProvider).setState(false);
  settle();

  press(page, "onboarding.acceptVpnDisclosure");
  settle();
  ASSERT_EQ(page.shown(), "access");
  onboarding_testing::resumePendingBrowserSignIn(h, ScriptedAnswer::json(500, "{}"));
  ASSERT_TRUE(announced(2));
  // Redraws of the step: the code entry opens, a code is typed.
  press(page, "onboarding.haveCode");
  settle();
  page.codeField().set_text("VT-AB12");
  settle();
  ASSERT_NE(brisel::testing::byKey(page, "onboarding.activationFallback"), nullptr);

  onboarding_testing::resumePendingBrowserSignIn(
      h, ScriptedAnswer::json(
             409, R"({"code":"DEVICE_LIMIT_EXCEEDED","device_limit":2,"active_devices":[]})"));
  ASSERT_TRUE(announced(3));
  // Anything more would come in this time.
  settle();
  pumpUntil({}, 1s);
  std::ofstream(stop) << "stop\n";
  std::optional<base::process::Outcome> ended;
  pumpUntil(
      [&] {
        ended = (*script)->exited();
        return ended.has_value();
      },
      20s);
  if (!ended) (*script)->signal(SIGKILL);
  ASSERT_TRUE(ended) << "the script did not stop";
  EXPECT_TRUE(ended->succeeded()) << ended->describe();

  const std::string live = "polite";
  EXPECT_EQ(announcements(),
            (std::vector<std::string>{
                "object:state-changed:showing\t\tHow the VPN works\tVantorell protects this "
                "device’s traffic over a VPN.\t" +
                    live,
                "object:state-changed:showing\tonboarding.signInError\tSomething went wrong. Try "
                "again.\t\t" +
                    live,
                "object:property-change:accessible-name\tonboarding.signInError\tDevice limit "
                "reached. Free a slot in Account or write to @support_bot. Error code: "
                "DEVICE_LIMIT_EXCEEDED.\t\t" +
                    live,
            }));
  box.remove(page);
}

}  // namespace
}  // namespace clientcore::onboarding

// Outside the session, this binary starts the session and runs itself again under
// dbus-run-session, which gives the test a session bus of its own and an accessibility bus.
int main(int argc, char** argv) {
  return brisel::testing::runTestsInPrivateSession(
      argc, argv, clientcore::onboarding::kInsideSession, "onboarding a11y test");
}
