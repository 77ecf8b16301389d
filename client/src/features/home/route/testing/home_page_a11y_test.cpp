// The home program in a private desktop session (temporary HOME and XDG_* directories, an Xvfb
// display, a session bus of dbus-run-session and with it an accessibility bus), pressed from
// outside through the bus: the orb found by its accessible name connects, and in the connected
// state the same control disconnects.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process/process.h"
#include "packages/ui_kit/testing/private_session.h"

namespace clientcore::home {
namespace {

using namespace std::chrono_literals;

constexpr char kInsideSession[] = "VANTORELL_HOME_A11Y_SESSION";

using brisel::testing::linesOf;

TEST(HomeA11yTest, TheOrbIsFoundByItsStatusAndConnectsThenDisconnects) {
  const std::filesystem::path record = std::filesystem::path(std::getenv("HOME")) / "home-record";
  std::filesystem::remove(record);
  // Accessibility on: the toolkit loads its bridge to the bus unless told not to.
  auto program = base::process::ChildProcess::start(
      {.program = VANTORELL_HOME_A11Y_PROGRAM,
       .args = {"--record", record.string()},
       .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})});
  ASSERT_TRUE(program.ok()) << program.error().message();

  base::process::SystemProcessRunner runner;
  auto script =
      runner.run({.program = "/usr/bin/python3",
                  .args = {VANTORELL_ATSPI_DRIVER, "vantorell_home_a11y", "press", "45",
                           "Connection status: Not connected", "Connection status: Connected"},
                  .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})},
                 base::process::deadlineIn(60s));

  // A click may run from an idle callback after the call returned.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (linesOf(record).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  (*program)->signal(SIGTERM);
  auto ended = (*program)->waitFor(20s);
  if (!ended) (*program)->signal(SIGKILL);

  ASSERT_TRUE(script.ok()) << script.error().message();
  EXPECT_TRUE(script->succeeded()) << "script: " << script->describe() << "\n"
                                   << script->out << script->err;
  EXPECT_EQ(linesOf(record), (std::vector<std::string>{"connect", "disconnect"}));
  ASSERT_TRUE(ended) << "the program did not end on SIGTERM";
  EXPECT_TRUE(ended->succeeded()) << "program: " << ended->describe();
}

}  // namespace
}  // namespace clientcore::home

// Outside the session, this binary starts the session and runs itself again under
// dbus-run-session, which gives the test a session bus of its own and an accessibility bus.
int main(int argc, char** argv) {
  return brisel::testing::runTestsInPrivateSession(argc, argv, clientcore::home::kInsideSession,
                                                   "home a11y test");
}
