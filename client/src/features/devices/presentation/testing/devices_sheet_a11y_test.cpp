// The devices sheet's program in a private desktop session, pressed from outside through the
// accessibility bus by accessible id: a place's "Free", then the confirmation; the fake service
// receives exactly one release, keyed by the capacity action's UUID.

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

namespace clientcore::devices {
namespace {

using namespace std::chrono_literals;

// Starts the sheet's program as a child process, has a Python driver press its buttons over the
// accessibility bus, and then reads the record file the program wrote. The program is stopped
// before any result of the run is judged, so a failed assertion does not skip the stopping. main
// hands the tests to a helper that runs them in a private session.
constexpr char kInsideSession[] = "VANTORELL_DEVICES_A11Y_SESSION";

using brisel::testing::linesOf;

bool isUuidV4(const std::string& s) {
  // The length comes first, as it makes the fixed positions valid to read. Position 14 holds the
  // version digit and position 19 the variant, one of 8, 9, a or b in lower case.
  if (s.size() != 36 || s[14] != '4' || std::string("89ab").find(s[19]) == std::string::npos) {
    return false;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Fails both for a dash in the wrong place and for a missing one at 8, 13, 18 or 23.
    if (dash != (s[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

TEST(DevicesSheetA11yTest, FreeingAPlaceThroughTheBusSendsOneRelease) {
  const std::filesystem::path record =
      std::filesystem::path(std::getenv("HOME")) / "devices-record";
  // The program appends to this file, so lines from an earlier run would be counted as releases of
  // this one.
  std::filesystem::remove(record);
  auto program = base::process::ChildProcess::start(
      {.program = VANTORELL_DEVICES_A11Y_PROGRAM,
       .args = {"--record", record.string()},
       .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})});
  ASSERT_TRUE(program.ok()) << program.error().message();

  base::process::SystemProcessRunner runner;
  auto script = runner.run({.program = "/usr/bin/python3",
                            .args = {VANTORELL_ATSPI_DRIVER, "vantorell_devices_a11y", "press-id",
                                     "45", "devices.release.dref_2", "devices.release.confirm"},
                            .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})},
                           base::process::deadlineIn(60s));

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The program looks for new releases every 100 ms, so the line may appear a little after the
  // driver has finished.
  while (linesOf(record).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  // Long enough for a second release to show up, were one sent.
  std::this_thread::sleep_for(500ms);
  (*program)->signal(SIGTERM);
  auto ended = (*program)->waitFor(20s);
  if (!ended) (*program)->signal(SIGKILL);

  ASSERT_TRUE(script.ok()) << script.error().message();
  EXPECT_TRUE(script->succeeded()) << "script: " << script->describe() << "\n"
                                   << script->out << script->err;
  const auto lines = linesOf(record);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(lines[0].starts_with("release "));
  // "release " is 8 characters long; the key is the rest of the line.
  EXPECT_TRUE(isUuidV4(lines[0].substr(8))) << lines[0];
  ASSERT_TRUE(ended) << "the program did not end on SIGTERM";
  EXPECT_TRUE(ended->succeeded()) << "program: " << ended->describe();
}

}  // namespace
}  // namespace clientcore::devices

int main(int argc, char** argv) {
  return brisel::testing::runTestsInPrivateSession(argc, argv, clientcore::devices::kInsideSession,
                                                   "devices a11y test");
}
