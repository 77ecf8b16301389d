#include "leftover_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "base/process/process.h"

namespace tunneld {
namespace {

using namespace std::chrono_literals;

bool contains(const std::vector<pid_t>& pids, int pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

std::unique_ptr<base::process::ChildProcess> startSleep(const std::string& seconds) {
  auto child = base::process::ChildProcess::start({.program = "/bin/sleep", .args = {seconds}});
  EXPECT_TRUE(child.ok());
  return child.ok() ? std::move(*child) : nullptr;
}

TEST(LeftoverProcess, OnlyTheWholeCommandLineMatches) {
  auto child = startSleep("301.5");
  ASSERT_TRUE(child);
  // The child may not have reached exec yet.
  for (int i = 0; i < 200 && !contains(processesRunning({"/bin/sleep", "301.5"}), child->pid());
       ++i) {
    std::this_thread::sleep_for(5ms);
  }
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool found;
  };
  const Case cases[] = {
      {"exact", {"/bin/sleep", "301.5"}, true},
      {"a prefix", {"/bin/sleep"}, false},
      {"one more argument", {"/bin/sleep", "301.5", "x"}, false},
      {"another argument", {"/bin/sleep", "301"}, false},
      {"another program", {"sleep", "301.5"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(contains(processesRunning(c.argv), child->pid()), c.found);
  }
  child->signal(SIGKILL);
}

TEST(LeftoverProcess, KillEndsTheMatchingProcessAndSparesTheOthers) {
  auto target = startSleep("302.5");
  auto bystander = startSleep("303.5");
  ASSERT_TRUE(target && bystander);
  for (int i = 0; i < 200 && processesRunning({"/bin/sleep", "302.5"}).empty(); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(killProcessesRunning({"/bin/sleep", "302.5"}, 5s).ok());
  const auto ended = target->waitFor(1s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->signal, SIGKILL);
  EXPECT_FALSE(bystander->exited().has_value());
  EXPECT_TRUE(processesRunning({"/bin/sleep", "302.5"}).empty());
  // Nothing left to kill is not a failure.
  EXPECT_TRUE(killProcessesRunning({"/bin/sleep", "302.5"}, 5s).ok());
  bystander->signal(SIGKILL);
}

}  // namespace
}  // namespace tunneld
