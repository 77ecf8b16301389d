// The home program in a private desktop session (temporary HOME and XDG_* directories, an Xvfb
// display, a session bus of dbus-run-session and with it an accessibility bus), pressed from
// outside through the bus: the orb found by its accessible name connects, and in the connected
// state the same control disconnects.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process/process.h"
#include "packages/ui_kit/testing/xvfb_session.h"

extern char** environ;

namespace clientcore::home {
namespace {

using namespace std::chrono_literals;

constexpr char kInsideSession[] = "VANTORELL_HOME_A11Y_SESSION";

std::vector<std::string> environmentWithout(std::initializer_list<std::string> names) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool dropped = false;
    for (const std::string& name : names) dropped |= entry.rfind(name + "=", 0) == 0;
    if (!dropped) env.push_back(entry);
  }
  return env;
}

std::vector<std::string> linesOf(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HomeA11yTest, TheOrbIsFoundByItsStatusAndConnectsThenDisconnects) {
  const std::filesystem::path record = std::filesystem::path(std::getenv("HOME")) / "home-record";
  std::filesystem::remove(record);
  // Accessibility on: the toolkit loads its bridge to the bus unless told not to.
  auto program = base::process::ChildProcess::start(
      {.program = VANTORELL_HOME_A11Y_PROGRAM,
       .args = {"--record", record.string()},
       .env = environmentWithout({"NO_AT_BRIDGE"})});
  ASSERT_TRUE(program.ok()) << program.error().message();

  base::process::SystemProcessRunner runner;
  auto script = runner.run(
      {.program = "/usr/bin/python3",
       .args = {VANTORELL_HOME_ATSPI_SCRIPT, "45", "Connection status: Not connected",
                "Connection status: Connected"},
       .env = environmentWithout({"NO_AT_BRIDGE"})},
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
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
  if (listing || std::getenv(clientcore::home::kInsideSession) != nullptr) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  brisel::testing::XvfbSession session;
  if (!session.ready()) {
    std::fprintf(stderr, "home a11y test: no Xvfb display\n");
    return 2;
  }
  const std::filesystem::path state = std::filesystem::path(std::getenv("HOME")) / "state";
  std::filesystem::create_directories(state);
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  setenv(clientcore::home::kInsideSession, "1", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return 2;
  std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                          const_cast<char*>(self.c_str())};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
