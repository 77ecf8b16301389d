/*
 * Finds processes by their exact command line and ends them with SIGKILL. The scan yields only
 * candidates, because a pid can pass to another process before it is signalled; the kill therefore
 * opens a pidfd, compares the command line again and signals through that descriptor. The first
 * process that outlasts its wait stops the work with an error, and later ones are not tried.
 */
#include "leftover_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/fs/state_file.h"

namespace tunneld {
namespace {

bool commandLineIs(const std::string& procDir, const std::vector<std::string>& argv) {
  struct stat st {};
  if (::stat(procDir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  std::string expected;
  // The kernel ends each argument with a zero byte, so {"a", "-c"} is compared as a\0-c\0.
  for (const auto& a : argv) expected += a + '\0';
  // A process may end at any point of the scan; whatever cannot be read of it is gone.
  auto raw = base::fs::readFileUpTo(procDir + "/cmdline", expected.size() + 1);
  // One byte beyond the expected length is asked for, so a longer command line that merely begins
  // with argv is not taken as equal.
  return raw.ok() && !raw->empty() && *raw == expected;
}

// The process behind `fd` has ended (a pidfd becomes readable then, child or not).
bool waitEnded(int fd, std::chrono::milliseconds wait) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(wait.count()));
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

}  // namespace

std::vector<pid_t> processesRunning(const std::vector<std::string>& argv,
                                    const std::string& procRoot) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(procRoot, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid != ::getpid() && commandLineIs(it->path(), argv)) pids.push_back(pid);
  }
  return pids;
}

base::Status killProcessesRunning(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds wait) {
  for (const pid_t pid : processesRunning(argv)) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;  // already gone
    // Stays true when the command line no longer matches, as there is then nothing to wait for.
    bool ended = true;
    if (commandLineIs("/proc/" + std::to_string(pid), argv) &&
        ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0) {
      ended = waitEnded(fd, wait);
    }
    ::close(fd);
    if (!ended) return base::Error("process " + std::to_string(pid) + " did not end");
  }
  return base::Status::success();
}

}  // namespace tunneld
