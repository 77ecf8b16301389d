/*
 * Starts a client program as a child process with pipes on its stdin and stdout and a file for its
 * stderr, then exchanges JSON lines with it. The constructor spawns the process and starts a
 * reader thread, which parses stdout into lines_ under mutex_. post writes numbered commands, and
 * awaitEvent takes matching lines out of that queue; awaitAnswer is the same search by id. finish
 * closes the input, turns to signals if that is not enough, and relies on waitExit to reap the
 * child. The destructor calls finish before joining the reader, because the reader stops when the
 * output pipe closes.
 */
#include "runner/testing/runner_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "runner/testing/ui_session.h"

extern char** environ;

namespace runner_testing {
namespace {

std::atomic<int> g_processCount{0};

}  // namespace

RunnerProcess::RunnerProcess(const std::filesystem::path& testbed,
                             std::vector<std::string> arguments,
                             std::vector<std::string> environment) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  errorFile_ = sessionHome() / ("runner-" + std::to_string(++g_processCount) + ".stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe ends are close-on-exec, but dup2 copies are not, so the child keeps just descriptors
  // 0 and 1. A stray copy of the input's write end in another child would hold back end-of-file
  // when finish closes it.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::string program = (testbed / "vantorell_client").string();
  std::vector<char*> argv{program.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Any GLib or GTK critical or warning in the client aborts it, so no test passes over one.
  // Set here rather than for the whole session: the session's own services are not under test.
  environment.push_back("G_DEBUG=fatal-warnings");
  // GTK keeps caches for the life of the process; only leaks outside them are reported.
  environment.push_back(std::string("LSAN_OPTIONS=suppressions=") + VANTORELL_LSAN_SUPPRESSIONS +
                        ":print_suppressions=0");
  auto replaced = [&](const char* entry) {
    for (const auto& own : environment) {
      // The compared length includes the '=': "HOME=/x" gives 5, so "HOME=" matches and
      // "HOMEPAGE=1" does not. Each entry must contain '=', since the length is derived from its
      // position.
      size_t name = own.find('=') + 1;
      if (std::strncmp(entry, own.c_str(), name) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> env = environment;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!replaced(*e)) env.emplace_back(*e);
  }
  // Pointers are taken after env is complete; growing the vector later could move the strings and
  // leave these pointers dangling.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  // A throwing constructor runs no destructor, so the parent's pipe ends are closed by hand here.
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    throw std::runtime_error("cannot start " + program);
  }
  input_ = in[1];
  output_ = out[0];
  reader_ = std::thread([this] { readLines(); });
}

RunnerProcess::~RunnerProcess() {
  finish();
  if (reader_.joinable()) reader_.join();
  if (output_ >= 0) close(output_);
}

std::optional<int> RunnerProcess::finish() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  bool probe;
  {
    std::lock_guard lock(mutex_);
    probe = spoke_;
  }
  // The probe ends the program when its input closes; a program without it gets a signal.
  if (probe) {
    if (auto status = waitExit(20s)) return status;
  }
  kill(pid_, SIGTERM);
  if (auto status = waitExit(10s)) return probe ? std::nullopt : status;
  kill(pid_, SIGKILL);
  waitExit(5s);
  return std::nullopt;
}

void RunnerProcess::readLines() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    size_t end;
    // One read may hold several lines or part of one; an unfinished tail stays in pending until
    // its newline arrives.
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      json parsed = json::parse(line, nullptr, false);
      // Text that is not JSON is kept under "unparsed", so it stays visible in events().
      if (parsed.is_discarded()) parsed = json{{"unparsed", line}};
      std::lock_guard lock(mutex_);
      spoke_ = true;
      lines_.push_back(std::move(parsed));
      changed_.notify_all();
    }
  }
}

int RunnerProcess::post(json command) {
  int id = nextId_++;
  command["id"] = id;
  std::string line = command.dump() + "\n";
  // main ignores SIGPIPE, so writing to a program that has exited fails here and throws instead of
  // killing the test binary.
  if (write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("cannot write to the runner");
  }
  return id;
}

json RunnerProcess::awaitAnswer(int id, std::chrono::milliseconds timeout) {
  auto answer = awaitEvent([id](const json& line) { return line.value("id", -1) == id; }, timeout);
  if (!answer) {
    return json{{"timeout", true}, {"stderr", standardError()}};
  }
  return *answer;
}

json RunnerProcess::command(json command, std::chrono::milliseconds timeout) {
  return awaitAnswer(post(std::move(command)), timeout);
}

json RunnerProcess::call(const std::string& channel, const std::string& method, json arg) {
  return command({{"op", "call"}, {"channel", channel}, {"method", method}, {"arg", arg}});
}

std::optional<json> RunnerProcess::awaitEvent(const std::function<bool(const json&)>& match,
                                              std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      // match runs with mutex_ held, so it must not call events() or awaitEvent() on this object.
      // Lines it rejects stay queued for other callers.
      if (match(*it)) {
        json found = std::move(*it);
        lines_.erase(it);
        return found;
      }
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::vector<json> RunnerProcess::events() {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

std::optional<int> RunnerProcess::waitExit(std::chrono::milliseconds timeout) {
  // A child can be reaped once, so later calls answer from the stored status.
  if (exitStatus_) return exitStatus_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Death by a signal is reported as 128 plus its number, so SIGABRT (6) gives 134.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

std::string RunnerProcess::standardError() const {
  std::ifstream file(errorFile_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace runner_testing
