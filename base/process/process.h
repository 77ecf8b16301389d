#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace base::process {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadlineIn(std::chrono::steady_clock::duration d) {
  return std::chrono::steady_clock::now() + d;
}

// One outside program: started directly with an argument list, never through a shell.
struct Command {
  // Looked up on the search path when it holds no slash.
  std::string program{};
  std::vector<std::string> args{};
  // The whole environment of the program; nullopt passes this process's own.
  std::optional<std::vector<std::string>> env{};
  // Bytes kept of each of standard output and standard error; the rest is read and dropped.
  size_t outputLimit = 1 << 20;
  // Standard input of the program; without it the program reads /dev/null.
  std::optional<std::string> input{};
};

struct Outcome {
  int exitCode = -1;  // -1 when the program ended by a signal
  int signal = 0;     // the ending signal, 0 when it exited
  bool timedOut = false;
  std::string out;
  std::string err;
  bool outputTruncated = false;

  bool succeeded() const { return !timedOut && signal == 0 && exitCode == 0; }
  // "exit status 2", "signal: killed", "deadline exceeded".
  std::string describe() const;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the program to its end or until the deadline, when it and its process group are
  // killed. An error means the program could not be started at all.
  virtual Result<Outcome> run(const Command& command, Deadline deadline) = 0;
};

class SystemProcessRunner final : public ProcessRunner {
 public:
  Result<Outcome> run(const Command& command, Deadline deadline) override;
};

// A program that runs until it is stopped (an engine), with no standard streams attached.
// One waiter thread notes its end, so its exit can be looked at without waiting.
class ChildProcess {
 public:
  static Result<std::unique_ptr<ChildProcess>> start(const Command& command);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  void signal(int sig);
  // How it ended, or nothing while it runs.
  std::optional<Outcome> exited();
  // Waits at most d for its end.
  std::optional<Outcome> waitFor(std::chrono::steady_clock::duration d);

 private:
  explicit ChildProcess(int pid);

  struct State;
  int pid_;
  std::shared_ptr<State> state_;
};

// Starts a program that is left to itself: its own session, standard streams on /dev/null, no
// other descriptor of this process, and a waiter that reaps it when it ends. It is not stopped
// when this process ends. The process id, or an error when it could not be started.
Result<int> startDetached(const Command& command);

// The program's path: a name with a slash as it is when it names an executable file, else the
// first executable file of that name in the directories of PATH.
std::optional<std::string> findExecutable(const std::string& name);

// Runs and turns anything but a clean exit into an error carrying the program's name, how it
// ended and the start of its standard error.
Result<Outcome> runChecked(ProcessRunner& runner, const Command& command, Deadline deadline);

}  // namespace base::process
