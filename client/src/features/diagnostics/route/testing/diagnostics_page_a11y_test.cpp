// The Diagnostics program in a private desktop session (temporary HOME and XDG_* directories,
// an Xvfb display, a session bus of dbus-run-session and with it an accessibility bus), pressed
// from outside through the bus by widget key: collect, send, delete, each followed by the status
// the page announces; the program's record then holds one upload of the archive on disk and one
// deletion.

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

namespace clientcore::diagnostics {
namespace {

using namespace std::chrono_literals;

constexpr char kInsideSession[] = "VANTORELL_DIAGNOSTICS_A11Y_SESSION";
constexpr char kProgram[] = "vantorell_diagnostics_a11y";

using brisel::testing::linesOf;

base::process::SystemProcessRunner runner;

// Runs the driver with the arguments; its output, or none when it failed.
std::optional<std::string> driver(std::vector<std::string> args) {
  std::vector<std::string> all{VANTORELL_ATSPI_DRIVER, kProgram};
  all.insert(all.end(), args.begin(), args.end());
  auto run = runner.run({.program = "/usr/bin/python3",
                         .args = all,
                         .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})},
                        base::process::deadlineIn(60s));
  if (!run.ok() || !run->succeeded()) {
    ADD_FAILURE() << "driver " << args[0] << ": "
                  << (run.ok() ? run->describe() + "\n" + run->out + run->err
                               : run.error().message());
    return std::nullopt;
  }
  return run->out;
}

// Reads the window's tree until a node carries the text.
bool announced(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto tree = driver({"tree", "20", "Diagnostics"});
    if (tree && tree->find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(300ms);
  }
  return false;
}

TEST(DiagnosticsA11yTest, CollectSendAndDeleteByKeyOverTheBus) {
  const std::filesystem::path record =
      std::filesystem::path(std::getenv("HOME")) / "diagnostics-record";
  std::filesystem::remove(record);
  auto program = base::process::ChildProcess::start(
      {.program = VANTORELL_DIAGNOSTICS_A11Y_PROGRAM,
       .args = {"--record", record.string()},
       .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})});
  ASSERT_TRUE(program.ok()) << program.error().message();

  const bool collected = driver({"press-id", "45", "diagnostics.export"}) &&
                         announced("File ready: vantorell-diagnostics.zip");
  EXPECT_TRUE(collected);
  const bool sent = collected && driver({"press-id", "30", "diagnostics.upload"}) &&
                    announced("Request created: DEMO-1");
  EXPECT_TRUE(sent);
  const bool deleted = sent && driver({"press-id", "30", "diagnostics.deleteUpload"}) &&
                       announced("The report was deleted from the server.");
  EXPECT_TRUE(deleted);

  (*program)->signal(SIGTERM);
  auto ended = (*program)->waitFor(30s);
  if (!ended) (*program)->signal(SIGKILL);
  ASSERT_TRUE(ended) << "the program did not end on SIGTERM";
  EXPECT_TRUE(ended->succeeded()) << "program: " << ended->describe();
  EXPECT_EQ(linesOf(record), (std::vector<std::string>{"upload archive", "delete att_1"}));
}

}  // namespace
}  // namespace clientcore::diagnostics

// Outside the session, this binary starts the session and runs itself again under
// dbus-run-session, which gives the test a session bus of its own and an accessibility bus.
int main(int argc, char** argv) {
  return brisel::testing::runTestsInPrivateSession(
      argc, argv, clientcore::diagnostics::kInsideSession, "diagnostics a11y test");
}
