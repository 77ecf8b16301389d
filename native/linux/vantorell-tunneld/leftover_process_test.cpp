#include "leftover_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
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

// A child just started may not have reached exec yet.
void waitUntilListed(const std::vector<std::string>& argv, pid_t pid) {
  for (int i = 0; i < 200 && !contains(processesRunning(argv), pid); ++i) {
    std::this_thread::sleep_for(5ms);
  }
}

TEST(LeftoverProcess, OnlyTheWholeCommandLineMatches) {
  auto child = startSleep("301.5");
  ASSERT_TRUE(child);
  waitUntilListed({"/bin/sleep", "301.5"}, child->pid());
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

// Entries of a process table that cannot be read are processes that ended during the scan:
// they never match and never end the scan.
TEST(LeftoverProcess, EntriesThatCannotBeReadCountAsGone) {
  char pattern[] = "/tmp/leftover-proc-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root(pattern);
  const std::string argv = std::string("/bin/sleep") + '\0' + "301.5" + '\0';
  auto entry = [&](const std::string& pid, const std::optional<std::string>& cmdline) {
    std::filesystem::create_directory(root / pid);
    if (cmdline) std::ofstream(root / pid / "cmdline", std::ios::binary) << *cmdline;
  };
  entry("4194301", argv);
  entry("4194302", std::nullopt);  // gone before its command line was opened
  std::filesystem::create_directories(root / "4194303" / "cmdline");  // opens, but no read succeeds
  entry("4194304", "");                                               // ended, not yet reaped
  entry("4194305", argv);
  entry("self", argv);
  std::vector<pid_t> found = processesRunning({"/bin/sleep", "301.5"}, root);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<pid_t>{4194301, 4194305}));
  std::filesystem::remove_all(root);
}

// The live process table while short-lived processes start and end all the time: every scan
// ends normally and finds the one process that stays.
TEST(LeftoverProcess, ScansWhileProcessesStartAndEnd) {
  auto stayer = startSleep("304.5");
  ASSERT_TRUE(stayer);
  waitUntilListed({"/bin/sleep", "304.5"}, stayer->pid());
  std::atomic<bool> stop = false;
  std::atomic<int> churned = 0;
  std::vector<std::thread> churners;
  for (int t = 0; t < 4; ++t) {
    churners.emplace_back([&] {
      while (!stop) {
        auto child = base::process::ChildProcess::start({.program = "/bin/true"});
        if (child.ok()) (void)(*child)->waitFor(5s);
        ++churned;
      }
    });
  }
  int scans = 0;
  int missed = 0;
  std::string error;
  while (scans < 50 || churned < 50) {
    try {
      if (!contains(processesRunning({"/bin/sleep", "304.5"}), stayer->pid())) ++missed;
    } catch (const std::exception& e) {
      error = e.what();
      break;
    }
    ++scans;
  }
  stop = true;
  for (auto& t : churners) t.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(missed, 0) << "of " << scans << " scans";
  stayer->signal(SIGKILL);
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
