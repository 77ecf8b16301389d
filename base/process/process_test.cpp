/*
 * Exercises the process helpers against real programs such as sh, head, wc and sleep, which must
 * be on PATH; the detached case also reads /proc. Captured runs come with a deadline, so a hang
 * turns into a failed expectation instead of a stuck test. The detached program and its test keep
 * in step through two marker files in a temporary directory, as there is no pipe between them.
 */
#include "base/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace base::process {
namespace {

using namespace std::chrono_literals;

TEST(SystemProcessRunner, CapturesOutputAndExitStatus) {
  SystemProcessRunner runner;
  auto r = runner.run({.program = "sh", .args = {"-c", "printf out; printf err >&2; exit 3"}},
                      deadlineIn(5s));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->succeeded());
  EXPECT_EQ(r->describe(), "exit status 3");
}

TEST(SystemProcessRunner, ArgumentsAreNeverInterpretedByAShell) {
  SystemProcessRunner runner;
  // The argument holds a command substitution, backquotes and a redirection, so it comes back
  // unchanged only if no shell has read it.
  auto r = runner.run({.program = "printf", .args = {"%s", "$(id); `id` > x"}}, deadlineIn(5s));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "$(id); `id` > x");
}

TEST(SystemProcessRunner, DeadlineKillsAHangingProgramAndItsChildren) {
  SystemProcessRunner runner;
  const auto start = std::chrono::steady_clock::now();
  // The background sleep shares the shell's process group and output pipes. The 10 s bound below
  // lies far from both the 300 ms deadline and the 30 s sleeps, so a slow machine does not blur
  // the result.
  auto r = runner.run({.program = "sh", .args = {"-c", "sleep 30 & sleep 30"}}, deadlineIn(300ms));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timedOut);
  EXPECT_FALSE(r->succeeded());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(SystemProcessRunner, OutputBeyondTheCapIsDroppedWithoutBlockingTheProgram) {
  SystemProcessRunner runner;
  // A million bytes do not fit into a pipe, so head would stall until the deadline if reading
  // stopped at the 100 bytes that are kept.
  auto r =
      runner.run({.program = "head", .args = {"-c", "1000000", "/dev/zero"}, .outputLimit = 100},
                 deadlineIn(10s));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->succeeded());
  EXPECT_EQ(r->out.size(), 100u);
  EXPECT_TRUE(r->outputTruncated);
}

TEST(SystemProcessRunner, ExplicitEnvironmentReplacesTheWholeEnvironment) {
  SystemProcessRunner runner;
  auto r = runner.run({.program = "/usr/bin/env", .env = std::vector<std::string>{"ONLY=1"}},
                      deadlineIn(5s));
  ASSERT_TRUE(r.ok());
  // env prints its whole environment, so an inherited variable would show up as a further line.
  EXPECT_EQ(r->out, "ONLY=1\n");
}

TEST(SystemProcessRunner, FeedsStandardInputLargerThanAPipe) {
  SystemProcessRunner runner;
  // Larger than the usual 64 KiB of a Linux pipe, so the input needs several writes. With the
  // added newline wc counts 300001 bytes.
  const std::string big(300000, 'z');
  auto r = runner.run({.program = "wc", .args = {"-c"}, .input = big + "\n"}, deadlineIn(10s));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "300001\n");
  // true exits without reading, so writing its input can fail with EPIPE; that must neither raise
  // SIGPIPE in the test process nor spoil the result.
  auto closed = runner.run({.program = "true", .input = big}, deadlineIn(10s));
  ASSERT_TRUE(closed.ok());
  EXPECT_TRUE(closed->succeeded());
}

TEST(ChildProcess, EndIsSeenWithoutWaitingAndSignalsStopIt) {
  auto quick = ChildProcess::start({.program = "sh", .args = {"-c", "exit 4"}});
  ASSERT_TRUE(quick.ok());
  auto end = (*quick)->waitFor(5s);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitCode, 4);

  auto engine = ChildProcess::start({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(engine.ok());
  EXPECT_FALSE((*engine)->exited().has_value());
  (*engine)->signal(SIGKILL);
  auto killed = (*engine)->waitFor(5s);
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->describe(), "signal: killed");
  EXPECT_FALSE(ChildProcess::start({.program = "no-such-engine-here"}).ok());
}

TEST(FindExecutable, SearchesThePathOnlyForBareNames) {
  const auto sh = findExecutable("sh");
  ASSERT_TRUE(sh.has_value());
  // The directory depends on PATH, so just the end of the result is compared.
  EXPECT_EQ(sh->substr(sh->size() - 3), "/sh");
  EXPECT_EQ(findExecutable("/bin/sh"), "/bin/sh");
  char plain[] = "/tmp/not-executable-XXXXXX";
  // mkstemp creates the file without execute permission, which makes it a regular file that must
  // be turned down.
  const int fd = ::mkstemp(plain);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_FALSE(findExecutable(plain).has_value());
  ::unlink(plain);
  EXPECT_FALSE(findExecutable("no-such-program-here").has_value());
  EXPECT_FALSE(findExecutable("").has_value());
}

TEST(SystemProcessRunner, MissingProgramIsAnError) {
  SystemProcessRunner runner;
  EXPECT_FALSE(runner.run({.program = "no-such-program-here"}, deadlineIn(5s)).ok());
  auto checked = runChecked(runner, {.program = "false"}, deadlineIn(5s));
  ASSERT_FALSE(checked.ok());
  // false writes nothing to standard error, so the message ends after the status with no further
  // colon.
  EXPECT_EQ(checked.error().message(), "false: exit status 1");
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls every 10 ms and gives up after about 10 s. The condition is tested before the clock, so
// one that already holds returns at once.
bool waitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(StartDetached, RunsInItsOwnSessionOnNullStreamsAndIsReaped) {
  char dirTemplate[] = "/tmp/detached-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  // A descriptor left inheritable by mistake must still stay behind.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are replaced by /dev/null in the program anyway, so a lower number here
  // would prove nothing about the closing from 3 upwards.
  ASSERT_GE(leaked, 3);
  // The program runs until the go file appears, so it is looked at while it runs on its own.
  auto pid = startDetached({.program = "sh",
                            .args = {"-c", ": > " + dir + "/started; while [ ! -e " + dir +
                                               "/go ]; do sleep 0.01; done"}});
  ::close(leaked);
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  ASSERT_GT(*pid, 0);
  const std::string proc = "/proc/" + std::to_string(*pid);
  // The shell opens files of its own while it starts and writes the marker; looked at once it
  // is in its loop.
  ASSERT_TRUE(waitUntil([&] { return ::access((dir + "/started").c_str(), F_OK) == 0; }));
  std::this_thread::sleep_for(100ms);
  std::vector<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    // Pairs the number with the link's target, as in "0 /dev/null", so the comparison catches an
    // extra descriptor as well as a stream that points elsewhere.
    fds.push_back(entry.path().filename().string() + " " +
                  std::filesystem::read_symlink(entry.path()).string());
  }
  // Directory iteration has no fixed order.
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
  // The session id is the sixth field of stat; "sh" holds no blank.
  std::istringstream stat(readAll(proc + "/stat"));
  std::string field;
  // Each extraction overwrites field, so the sixth one leaves the session id. It equals the pid
  // only for the leader of a session.
  for (int i = 0; i < 6; ++i) stat >> field;
  EXPECT_EQ(field, std::to_string(*pid));
  // The appearance of the file ends the program's loop; its content is not read.
  std::ofstream(dir + "/go").put('x');
  // This process is its parent: a child nobody reaped would stay in /proc as a zombie.
  struct stat st {};
  EXPECT_TRUE(waitUntil([&] { return ::stat(proc.c_str(), &st) != 0; }));
  std::filesystem::remove_all(dir);
}

TEST(StartDetached, MissingProgramIsAnError) {
  auto pid = startDetached({.program = "no-such-program-here"});
  ASSERT_FALSE(pid.ok());
  EXPECT_NE(pid.error().message().find("no-such-program-here"), std::string::npos);
}

}  // namespace
}  // namespace base::process
