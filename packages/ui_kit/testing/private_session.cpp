/*
 * Starts a test binary a second time inside a desktop session of its own. The first pass finds no
 * marker in its environment, sets up the display and the temporary home, sets the marker and waits
 * for the second pass, which dbus-run-session starts from the same executable and which runs the
 * tests. The display and home must outlive the second pass, so the first one forks and waits
 * instead of replacing itself.
 */
#include "packages/ui_kit/testing/private_session.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "packages/ui_kit/testing/xvfb_session.h"

extern char** environ;

namespace brisel::testing {

std::vector<std::string> environmentWithout(std::initializer_list<std::string> names) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool dropped = false;
    // The equals sign is part of the match, so leaving out HOME keeps an entry such as HOMEPAGE=x.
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

int runTestsInPrivateSession(int argc, char** argv, const char* insideSessionVariable,
                             const char* name) {
  bool listing = false;
  // Only the first 18 characters are compared, so --gtest_list_tests=1 counts as listing too.
  for (int i = 1; i < argc; ++i) listing |= std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
  if (listing || std::getenv(insideSessionVariable) != nullptr) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }

  XvfbSession session;
  if (!session.ready()) {
    std::fprintf(stderr, "%s: no Xvfb display\n", name);
    return 2;
  }
  // The session leaves XDG_STATE_HOME alone; it goes into the temporary home as the others do.
  const std::filesystem::path state = std::filesystem::path(std::getenv("HOME")) / "state";
  std::filesystem::create_directories(state);
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  setenv(insideSessionVariable, "1", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // dbus-run-session's own child would read /proc/self/exe as dbus-run-session: resolve it here.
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
    // A session whose test runner was killed ends with it instead of running on unseen.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl took effect, and then no signal would come.
    if (getppid() != parent) _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 2;
  // A test run ended by a signal is reported as a shell would: SIGTERM, number 15, gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace brisel::testing
