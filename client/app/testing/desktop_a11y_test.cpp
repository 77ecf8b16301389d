// The desktop screens as a screen reader meets them, in a private desktop session (temporary
// HOME and XDG_* directories, an Xvfb display, a session bus of dbus-run-session and with it an
// accessibility bus): the home with its tabs and location list, the orb after a press, the
// My servers page and its import sheet, and the onboarding disclosure. On each, every node that
// acts is named and announced as what it does, the keyed controls carry their keys themselves,
// and the tabs switch through their accessibility action.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/process/process.h"
#include "packages/ui_kit/testing/private_session.h"

namespace clientcore::app {
namespace {

using namespace std::chrono_literals;

constexpr char kInsideSession[] = "VANTORELL_DESKTOP_A11Y_SESSION";
constexpr char kApplication[] = "vantorell_desktop_a11y";

std::vector<std::string> linesOf(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program on one page, ended with SIGTERM when the test is done with it.
class Program {
 public:
  explicit Program(const std::string& page)
      : record_(std::filesystem::path(std::getenv("HOME")) / ("record-" + page)) {
    std::filesystem::remove(record_);
    // Accessibility on: the toolkit loads its bridge to the bus unless told not to.
    auto started = base::process::ChildProcess::start(
        {.program = VANTORELL_DESKTOP_A11Y_PROGRAM,
         .args = {"--record", record_.string(), "--page", page},
         .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})});
    EXPECT_TRUE(started.ok()) << started.error().message();
    if (started.ok()) process_ = std::move(*started);
  }
  ~Program() {
    if (!process_) return;
    process_->signal(SIGTERM);
    auto ended = process_->waitFor(20s);
    if (!ended) process_->signal(SIGKILL);
    EXPECT_TRUE(ended && ended->succeeded()) << "the program did not end cleanly";
  }
  bool running() const { return process_ != nullptr; }

  // Waits a little for the record to hold `line`: an action may run from an idle callback.
  bool recorded(const std::string& line) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      for (const auto& l : linesOf(record_)) {
        if (l == line) return true;
      }
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  std::vector<std::string> record() const { return linesOf(record_); }

 private:
  std::filesystem::path record_;
  std::unique_ptr<base::process::ChildProcess> process_;
};

struct Walk {
  bool ok = false;
  std::string output;
};

// One run of a script against the program: the script, the application's name, then `args`.
Walk script(const char* path, std::vector<std::string> args) {
  args.insert(args.begin(), {std::string(path), kApplication});
  base::process::SystemProcessRunner runner;
  auto run = runner.run({.program = "/usr/bin/python3",
                         .args = std::move(args),
                         .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})},
                        base::process::deadlineIn(120s));
  if (!run.ok()) return {false, run.error().message()};
  return {run->succeeded(), run->describe() + "\n" + run->out + run->err};
}

Walk walk(std::vector<std::string> args) {
  args.insert(args.begin(), "45");
  return script(VANTORELL_DESKTOP_A11Y_WALK, args);
}

#define EXPECT_WALK(args)          \
  do {                             \
    const Walk w = walk(args);     \
    EXPECT_TRUE(w.ok) << w.output; \
  } while (false)

const std::vector<std::string> kTabs = {"desktop.nav.home=page tab", "desktop.nav.account=page tab",
                                        "desktop.nav.settings=page tab"};

std::vector<std::string> audit(std::vector<std::string> keys) {
  keys.insert(keys.begin(), "audit");
  return keys;
}

TEST(DesktopA11yTest, HomeTabsOrbMyServersAndTheImportSheet) {
  Program program("home");
  ASSERT_TRUE(program.running());
  EXPECT_WALK((std::vector<std::string>{"wait", "location_automatic"}));

  std::vector<std::string> home = kTabs;
  home.insert(home.end(), {"home.privateServers=push button", "location_automatic=push button"});
  EXPECT_WALK(audit(home));

  // The tabs switch through the action a screen reader offers; the current one answers too.
  struct Tab {
    std::string key;
    std::string recorded;
  };
  for (const Tab& tab : std::vector<Tab>{{"desktop.nav.account", "go /account"},
                                         {"desktop.nav.settings", "go /settings"},
                                         {"desktop.nav.home", ""}}) {
    SCOPED_TRACE(tab.key);
    EXPECT_WALK((std::vector<std::string>{"act", tab.key}));
    if (!tab.recorded.empty()) {
      EXPECT_TRUE(program.recorded(tab.recorded));
    }
  }
  EXPECT_EQ(program.record(), (std::vector<std::string>{"go /account", "go /settings"}));

  // The orb, pressed as a screen reader presses it, stays what it is.
  const Walk pressed =
      script(VANTORELL_ATSPI_DRIVER, {"press", "45", "Connection status: Not connected"});
  EXPECT_TRUE(pressed.ok) << pressed.output;
  EXPECT_TRUE(program.recorded("connect"));
  // Right after the press as later: the orb's node is still its button.
  std::vector<std::string> afterPress = kTabs;
  afterPress.push_back("home.primaryActionButton=push button");
  EXPECT_WALK(audit(afterPress));

  EXPECT_WALK((std::vector<std::string>{"act", "home.privateServers"}));
  EXPECT_WALK((std::vector<std::string>{"wait", "private-servers.add"}));
  EXPECT_WALK(audit({"private-servers.add=push button", "private-server.connect.*=push button"}));

  EXPECT_WALK((std::vector<std::string>{"act", "private-servers.add"}));
  EXPECT_WALK((std::vector<std::string>{"wait", "private-servers.paste"}));
  EXPECT_WALK(audit({"private-servers.file=push button", "private-servers.paste=push button"}));
}

TEST(DesktopA11yTest, TheDisclosureIsAcceptedThroughItsKeyedButton) {
  Program program("disclosure");
  ASSERT_TRUE(program.running());
  EXPECT_WALK((std::vector<std::string>{"wait", "onboarding.acceptVpnDisclosure"}));
  EXPECT_WALK(audit({"onboarding.acceptVpnDisclosure=push button"}));
  EXPECT_WALK((std::vector<std::string>{"act", "onboarding.acceptVpnDisclosure"}));
  // Accepted: the sign-in step follows.
  EXPECT_WALK((std::vector<std::string>{"wait", "onboarding.browserSignIn"}));

  // Each keyed control of the sign-in step carries its key on the node a screen reader presses,
  // named, with a button's role and action; so do the code card's and the e-mail sheet's.
  EXPECT_WALK(audit({"onboarding.browserSignIn=push button", "onboarding.emailTrial=push button",
                     "onboarding.haveCode=push button"}));
  EXPECT_WALK((std::vector<std::string>{"act", "onboarding.haveCode"}));
  EXPECT_WALK((std::vector<std::string>{"wait", "onboarding.activateCode"}));
  EXPECT_WALK(audit({"onboarding.activateCode=push button", "onboarding.browserSignIn=push button",
                     "onboarding.activationCodeField=text"}));
  EXPECT_WALK((std::vector<std::string>{"act", "onboarding.emailTrial"}));
  EXPECT_WALK((std::vector<std::string>{"wait", "emailTrial.primary"}));
  EXPECT_WALK(audit({"emailTrial.primary=push button", "emailTrial.email=text"}));
}

TEST(DesktopA11yTest, ASiteAddedThroughTheSiteRulesSheet) {
  Program program("settings");
  ASSERT_TRUE(program.running());
  EXPECT_WALK((std::vector<std::string>{"wait", "settings.siteRules"}));
  EXPECT_WALK((std::vector<std::string>{"act", "desktop.nav.settings"}));
  EXPECT_WALK((std::vector<std::string>{"reads", "settings.siteRules", "None"}));
  EXPECT_WALK((std::vector<std::string>{"act", "settings.siteRules"}));
  EXPECT_WALK((std::vector<std::string>{"wait", "siteRules.input"}));
  EXPECT_WALK((std::vector<std::string>{"type", "siteRules.input", "example.com"}));
  EXPECT_WALK((std::vector<std::string>{"act", "siteRules.add"}));
  EXPECT_WALK((std::vector<std::string>{"act", "siteRules.save"}));
  EXPECT_WALK((std::vector<std::string>{"reads", "settings.siteRules", "1 site"}));
}

}  // namespace
}  // namespace clientcore::app

// Outside the session, this binary starts the session and runs itself again under
// dbus-run-session, which gives the test a session bus of its own and an accessibility bus.
int main(int argc, char** argv) {
  return brisel::testing::runTestsInPrivateSession(argc, argv, clientcore::app::kInsideSession,
                                                   "desktop a11y test");
}
