// The update notice's program in a private desktop session, read and pressed from outside
// through the accessibility bus: its keys are there as accessible ids, and a button pressed by
// its name runs its action once.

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

namespace clientcore::updates {
namespace {

using namespace std::chrono_literals;

constexpr char kInsideSession[] = "VANTORELL_NOTICE_A11Y_SESSION";

using brisel::testing::linesOf;

// For each state the test starts the program, looks up its ids, presses one button, waits for the
// record and ends the program. Most checks come after that, so a failing one doesn't leave the
// program running.
TEST(DesktopUpdaterNoticeA11yTest, KeysAreOnTheBusAndAButtonRunsItsActionOnce) {
  struct Case {
    std::string state;
    std::vector<std::string> ids;
    std::string button;
    // The line that the program writes when the button's action runs.
    std::string action;
  };
  const std::vector<Case> cases = {
      {"available", {"brand_mark"}, "Remind me later", "remind"},
      {"downloading_delta",
       {"updater.notice.deltaBadge", "updater.notice.progressBytes", "updater.notice.progressBar"},
       "Close",
       "close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const std::filesystem::path record =
        std::filesystem::path(std::getenv("HOME")) / ("notice-record-" + c.state);
    // The program appends to this file, so a line left from an earlier run would look like a
    // second call. It has to go before the program starts.
    std::filesystem::remove(record);
    // NO_AT_BRIDGE would keep GTK off the accessibility bus, so it is taken out of the environment
    // here and for both scripts.
    auto program = base::process::ChildProcess::start(
        {.program = VANTORELL_NOTICE_A11Y_PROGRAM,
         .args = {"--record", record.string(), "--state", c.state},
         .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})});
    ASSERT_TRUE(program.ok()) << program.error().message();

    base::process::SystemProcessRunner runner;
    std::vector<std::string> idArgs = {VANTORELL_NOTICE_IDS, "vantorell_notice_a11y", "45"};
    idArgs.insert(idArgs.end(), c.ids.begin(), c.ids.end());
    // Runs before the press, so it sees the notice as first shown.
    auto ids = runner.run({.program = "/usr/bin/python3",
                           .args = idArgs,
                           .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})},
                          base::process::deadlineIn(60s));
    auto press = runner.run(
        {.program = "/usr/bin/python3",
         .args = {VANTORELL_ATSPI_DRIVER, "vantorell_notice_a11y", "press", "30", c.button},
         .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})},
        base::process::deadlineIn(60s));

    // The action may run after the press script has returned, so the record is polled for up to 10
    // seconds. An empty record ends the wait as well and then fails the comparison below.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (linesOf(record).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    // Long enough for a second call to show up, were one made.
    std::this_thread::sleep_for(300ms);
    (*program)->signal(SIGTERM);
    // The program gets 20 seconds to end by itself. SIGKILL follows so that it can't outlive the
    // test, which still fails on the missing result.
    auto ended = (*program)->waitFor(20s);
    if (!ended) (*program)->signal(SIGKILL);

    ASSERT_TRUE(ids.ok()) << ids.error().message();
    EXPECT_TRUE(ids->succeeded()) << ids->describe() << "\n" << ids->out << ids->err;
    for (const std::string& id : c.ids) {
      // The tab ends the id, so a longer id that merely starts with the same text doesn't match.
      EXPECT_NE(ids->out.find(id + "\t"), std::string::npos) << id;
    }
    ASSERT_TRUE(press.ok()) << press.error().message();
    EXPECT_TRUE(press->succeeded()) << press->describe() << "\n" << press->out << press->err;
    // Compares the whole list, so a missing line, a repeated one and a wrong action all fail.
    EXPECT_EQ(linesOf(record), std::vector<std::string>{c.action});
    ASSERT_TRUE(ended) << "the program did not end on SIGTERM";
    EXPECT_TRUE(ended->succeeded()) << "program: " << ended->describe();
  }
}

}  // namespace
}  // namespace clientcore::updates

// Hands the run to the session helper instead of calling gtest directly, because the cases need a
// desktop session with an accessibility bus.
int main(int argc, char** argv) {
  return brisel::testing::runTestsInPrivateSession(argc, argv, clientcore::updates::kInsideSession,
                                                   "notice a11y test");
}
