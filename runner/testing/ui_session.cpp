/*
 * Gives the UI tests a desktop session of their own and runs them in it. main normally passes
 * through here twice: the first time enterSession prepares directories and environment, then
 * replaces the process with dbus-run-session, which starts this binary again. The session variable
 * set on the way tells the second pass to go on to startXvfb, the tests and the cleanup.
 * sessionHome and privateRun read their answers from the environment, so they also work after the
 * exec.
 */
#include "runner/testing/ui_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace runner_testing {
namespace {

constexpr char kSessionVariable[] = "VANTORELL_UI_SESSION";
constexpr char kPrivateRunVariable[] = "VANTORELL_UI_PRIVATE_RUN";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "ui session: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

// Stage one: a mount namespace of our own, a temporary home, then the session bus.
[[noreturn]] void enterSession(int argc, char** argv) {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) die("unshare");
    // A new mount namespace can still share mount events with the old one; making the tree private
    // keeps the tmpfs below from appearing on the host's /run.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("private /");
    // A tmpfs over the whole of /run, so the real /run/vantorell is neither used nor created.
    if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) die("tmpfs");
    if (mkdir("/run/vantorell", 0755) != 0) die("mkdir /run/vantorell");
    setenv(kPrivateRunVariable, "1", 1);
  }
  char home[] = "/tmp/vantorell-ui-XXXXXX";
  if (mkdtemp(home) == nullptr) die("mkdtemp");
  std::string base = home;
  const std::pair<const char*, const char*> dirs[] = {
      {"XDG_CONFIG_HOME", "/config"}, {"XDG_DATA_HOME", "/data"},      {"XDG_CACHE_HOME", "/cache"},
      {"XDG_STATE_HOME", "/state"},   {"XDG_RUNTIME_DIR", "/runtime"},
  };
  for (const auto& [name, sub] : dirs) {
    std::string path = base + sub;
    if (mkdir(path.c_str(), 0700) != 0) die("mkdir " + path);
    setenv(name, path.c_str(), 1);
  }
  setenv("HOME", home, 1);
  setenv(kSessionVariable, home, 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_USE_PORTAL", "0", 1);
  // The caller's bus and displays are dropped, so programs under test cannot fall back to the real
  // desktop.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DISPLAY");

  std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                          const_cast<char*>("/proc/self/exe")};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  // /proc/self/exe of dbus-run-session's child is this binary again: read it now.
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) die("readlink");
  self[length] = '\0';
  args[2] = self;
  execvp(args[0], args.data());
  die("exec dbus-run-session");
}

// Stage two: a virtual display for this session.
pid_t startXvfb() {
  int fds[2];
  if (pipe(fds) != 0) die("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy of the write end closed, the read below sees end-of-file if Xvfb exits
  // early, instead of blocking. On success it reads a number such as "99" and DISPLAY becomes
  // ":99".
  close(fds[1]);
  std::string display;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
  close(fds[0]);
  if (display.empty()) {
    std::fprintf(stderr, "ui session: Xvfb did not start\n");
    std::exit(2);
  }
  setenv("DISPLAY", (":" + display).c_str(), 1);
  return pid;
}

}  // namespace

std::filesystem::path sessionHome() {
  const char* home = std::getenv(kSessionVariable);
  return home ? home : "";
}

bool privateRun() { return std::getenv(kPrivateRunVariable) != nullptr; }

}  // namespace runner_testing

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    // 18 is the length of the flag, so "--gtest_list_tests=1" counts too. Listing needs neither a
    // bus nor a display and skips both.
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
  }
  if (!listing && std::getenv(runner_testing::kSessionVariable) == nullptr) {
    runner_testing::enterSession(argc, argv);
  }
  testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();

  // Without this, a write to a client that has exited would kill the test binary; now the write
  // returns an error.
  signal(SIGPIPE, SIG_IGN);
  pid_t xvfb = runner_testing::startXvfb();
  int status = RUN_ALL_TESTS();
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  // The error_code overload does not throw on a file that cannot be removed, so the test status is
  // still returned.
  std::error_code ignored;
  std::filesystem::remove_all(runner_testing::sessionHome(), ignored);
  return status;
}
