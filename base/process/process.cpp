/*
 * Starts outside programs in three ways: run to the end with captured output, held as a child by
 * an object, or detached. All three prepare their file actions first and then go through spawn(),
 * which sets signals, process group or session, arguments and environment. The captured run is a
 * single poll loop in the calling thread over the pipes and a process descriptor, while the other
 * two leave the waiting to a detached thread that reaps the child. On top of a runner, runChecked
 * turns an unsuccessful Outcome into an Error.
 */
#include "base/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace base::process {
namespace {

// Owns one descriptor, with -1 for none. Copying is deleted because two owners would close the
// same number twice, and by the second time it may belong to a file another thread has just
// opened.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes the held descriptor before taking the new one, so it must not be given the number it
  // already holds. Without an argument it closes early, which is how run() ends the program's
  // input.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

bool makePipe(Pipe& p) {
  int fds[2];
  // Close-on-exec keeps these ends out of programs that other threads start meanwhile; the
  // duplicates a child gets as its standard streams do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  ::fcntl(p.read.get(), F_SETFL, O_NONBLOCK);
  return true;
}

// Reads what is available; returns false at end of file.
bool drain(int fd, std::string& into, size_t limit, bool& truncated) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // With a limit of 100, 96 bytes stored and 4096 just read, room is 4, so 4 bytes are kept
      // and truncated is set. Reading goes on past the limit, since a full pipe would block the
      // program.
      const size_t room = into.size() < limit ? limit - into.size() : 0;
      const size_t keep = std::min(room, static_cast<size_t>(n));
      into.append(buf, keep);
      if (keep < static_cast<size_t>(n)) truncated = true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // An empty pipe that still has a writer reports EAGAIN and stays open for the caller; another
    // error counts like end of file.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Writes to a pipe whose reader may be gone without raising SIGPIPE in this process: the
// signal is blocked for the write and a pending one is taken off again.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipeSet;
  sigset_t old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  const ssize_t w = ::write(fd, data, n);
  // The calls below may change errno, and run() decides by it whether to go on writing.
  const int saved = errno;
  if (w < 0 && saved == EPIPE) {
    const timespec zero{0, 0};
    // The zero timeout takes a pending signal without waiting for one. This has to come before the
    // old mask is restored, which would otherwise deliver it.
    while (::sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

// The cast drops fractions, so 2.7 ms left counts as 2 and becomes 3, which keeps poll from waking
// before the deadline. The cap of one minute keeps the value within int; the loop in run() simply
// polls again.
int pollTimeoutMs(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000));
}

// Fills either exitCode or signal and leaves the other at its default, -1 or 0, which succeeded()
// and describe() build on.
void recordStatus(int status, Outcome& o) {
  if (WIFEXITED(status)) {
    o.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    o.signal = WTERMSIG(status);
  }
}

// Starts the program with a clean signal mask and default dispositions: the caller may block or
// ignore signals (the daemon does), the program must not inherit that.
Result<pid_t> spawn(const Command& command, const posix_spawn_file_actions_t& actions,
                    bool ownProcessGroup, bool ownSession = false) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Exec itself resets signals that have handlers, but an ignored signal stays ignored, so these
  // are put back by name.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownProcessGroup) {
    // Group 0 makes the child the leader of a new group whose id is its own pid, so run() can
    // address the whole group by the negated pid.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (ownSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  // The pointers refer to the strings inside command, which must stay unchanged until posix_spawnp
  // returns. The casts only satisfy its C signature.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** envArg = environ;
  if (command.env) {
    for (const auto& e : *command.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    envArg = envp.data();
  }
  pid_t pid = -1;
  const int rc =
      ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), envArg);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) return Error("exec: " + command.program + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

std::string Outcome::describe() const {
  // Tested first because a run killed at its deadline also carries SIGKILL and would otherwise
  // read "signal: killed".
  if (timedOut) return "deadline exceeded";
  if (signal != 0) {
    if (signal == SIGKILL) return "signal: killed";
    return std::string("signal: ") + ::strsignal(signal);
  }
  return "exit status " + std::to_string(exitCode);
}

Result<Outcome> SystemProcessRunner::run(const Command& command, Deadline deadline) {
  Pipe out;
  Pipe err;
  Pipe in;
  if (!makePipe(out) || !makePipe(err) || (command.input && !makePipe(in))) {
    return Error(std::string("pipe: ") + std::strerror(errno));
  }
  // The program's end of its input blocks as usual; only our ends are non-blocking.
  if (command.input) ::fcntl(in.read.get(), F_SETFL, 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (command.input) {
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);

  auto spawned = spawn(command, actions, /*ownProcessGroup=*/true);
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned.ok()) return spawned.error();
  const pid_t pid = *spawned;
  // The child's ends must be closed here: while this process held a write end, the output pipes
  // would never reach end of file, and with the read end of the input open, writing to a program
  // that stopped reading would never fail.
  out.write.reset();
  err.write.reset();
  in.read.reset();
  size_t inputSent = 0;
  if (command.input) {
    ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
    if (command.input->empty()) in.write.reset();
  }

  Outcome outcome;
  // The descriptor becomes readable when the program ends, so poll wakes even if the pipes stay
  // silent. Where the call fails it gives -1, which Fd holds as none.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool outOpen = true;
  bool errOpen = true;
  bool exited = false;
  int status = 0;

  while (!exited) {
    pollfd fds[4];
    nfds_t n = 0;
    if (in.write.get() >= 0) fds[n++] = {in.write.get(), POLLOUT, 0};
    if (outOpen) fds[n++] = {out.read.get(), POLLIN, 0};
    if (errOpen) fds[n++] = {err.read.get(), POLLIN, 0};
    const bool havePidfd = pidfd.get() >= 0;
    if (havePidfd) fds[n++] = {pidfd.get(), POLLIN, 0};
    // Without a process descriptor the end of the program is checked on short ticks.
    int timeout = pollTimeoutMs(deadline);
    if (!havePidfd) timeout = std::min(timeout, 10);
    const int ready = ::poll(fds, n, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (in.write.get() >= 0) {
      // Tried on every turn whether or not poll reported room, as a full pipe just yields EAGAIN.
      // inputSent carries the position across partial writes.
      const ssize_t w = writeWithoutSigpipe(in.write.get(), command.input->data() + inputSent,
                                            command.input->size() - inputSent);
      if (w > 0) inputSent += static_cast<size_t>(w);
      // A program that stops reading gets the end of its input.
      if (inputSent == command.input->size() || (w < 0 && errno != EAGAIN && errno != EINTR)) {
        in.write.reset();
      }
    }
    if (outOpen)
      outOpen = drain(out.read.get(), outcome.out, command.outputLimit, outcome.outputTruncated);
    if (errOpen)
      errOpen = drain(err.read.get(), outcome.err, command.outputLimit, outcome.outputTruncated);
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      exited = true;
      break;
    }
    // Checked after waitpid, so a program found to have ended is reported with its own status even
    // if the deadline has just passed.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      outcome.timedOut = true;
      exited = true;
    }
  }
  // What the program wrote before it ended is still in the pipes; a process it left behind
  // holding them open must not keep us waiting.
  if (outOpen) drain(out.read.get(), outcome.out, command.outputLimit, outcome.outputTruncated);
  if (errOpen) drain(err.read.get(), outcome.err, command.outputLimit, outcome.outputTruncated);
  recordStatus(status, outcome);
  return outcome;
}

// Shared by the object and its waiter thread. The outcome is set once, under mu, and never
// cleared, so a caller that has seen it can rely on it.
struct ChildProcess::State {
  std::mutex mu;
  std::condition_variable done;
  std::optional<Outcome> outcome;
};

ChildProcess::ChildProcess(int pid) : pid_(pid), state_(std::make_shared<State>()) {
  // The waiter owns only the shared state, so it never outlives what it touches.
  std::thread([pid, state = state_] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome o;
    recordStatus(status, o);
    std::lock_guard lock(state->mu);
    state->outcome = o;
    state->done.notify_all();
  }).detach();
}

// Gives the waiter thread up to five seconds to reap the killed program. If that runs out the
// thread carries on alone, since it holds its own reference to the state.
ChildProcess::~ChildProcess() {
  if (!exited()) {
    ::kill(pid_, SIGKILL);
    waitFor(std::chrono::seconds(5));
  }
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const Command& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  auto spawned = spawn(command, actions, /*ownProcessGroup=*/false);
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned.ok()) return spawned.error();
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<ChildProcess>(new ChildProcess(*spawned));
}

Result<int> startDetached(const Command& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Descriptors this process opened without close-on-exec (sockets, files of other threads)
  // must not live on in a program that outlives it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A new session brings a new process group with it, so none is asked for separately.
  auto spawned = spawn(command, actions, /*ownProcessGroup=*/false, /*ownSession=*/true);
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned.ok()) return spawned.error();
  const pid_t pid = *spawned;
  // Nobody waits for its end; this waiter takes it so it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<int>(pid);
}

void ChildProcess::signal(int sig) {
  if (!exited()) ::kill(pid_, sig);
}

std::optional<Outcome> ChildProcess::exited() {
  std::lock_guard lock(state_->mu);
  return state_->outcome;
}

std::optional<Outcome> ChildProcess::waitFor(std::chrono::steady_clock::duration d) {
  std::unique_lock lock(state_->mu);
  // The predicate covers an end noted before the wait began as well as spurious wakeups; after a
  // timeout the outcome is still empty.
  state_->done.wait_for(lock, d, [&] { return state_->outcome.has_value(); });
  return state_->outcome;
}

std::optional<std::string> findExecutable(const std::string& name) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (executable(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    // A PATH of "/usr/bin::/bin" is tried as "/usr/bin", "." and "/bin", an empty entry meaning
    // the current directory. An unset PATH acts as one empty entry.
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (executable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<Outcome> runChecked(ProcessRunner& runner, const Command& command, Deadline deadline) {
  auto r = runner.run(command, deadline);
  if (!r) return r;
  if (!r->succeeded()) {
    std::string msg = command.program + ": " + r->describe();
    std::string_view err = r->err;
    if (!err.empty()) {
      // Cuts before trimming, so the quoted text is at most 512 bytes and does not end in a
      // newline or blank.
      if (err.size() > 512) err = err.substr(0, 512);
      while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.remove_suffix(1);
      msg += ": " + std::string(err);
    }
    return Error(msg);
  }
  return r;
}

}  // namespace base::process
