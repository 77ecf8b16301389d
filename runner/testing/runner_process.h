#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace runner_testing {

using nlohmann::json;
using namespace std::chrono_literals;

// How long a test waits for the program: generous, because CI runs many sanitized programs at
// once; a passing test never waits this long.
inline constexpr std::chrono::milliseconds kPatience = 45s;

// One vantorell_client process of a test bed. With the probe client, commands go to it as JSON
// lines and its answers and events come back the same way (runner/testing/probe_client.cpp).
class RunnerProcess {
 public:
  // `environment` entries ("NAME=value") replace the test's own variables of those names.
  RunnerProcess(const std::filesystem::path& testbed, std::vector<std::string> arguments,
                std::vector<std::string> environment = {});
  ~RunnerProcess();
  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

  // Sends a command and waits for the answer that carries its id.
  json command(json command, std::chrono::milliseconds timeout = kPatience);
  // A probe command of kind "call".
  json call(const std::string& channel, const std::string& method, json arg = nullptr);
  // Sends a command without waiting; the answer is found later with awaitAnswer(id).
  int post(json command);
  json awaitAnswer(int id, std::chrono::milliseconds timeout = kPatience);

  // The first event line that `match` accepts, consuming it; none after the timeout.
  std::optional<json> awaitEvent(const std::function<bool(const json&)>& match,
                                 std::chrono::milliseconds timeout = kPatience);
  // Every event line seen so far and not consumed.
  std::vector<json> events();

  // The exit status once the process ends, or none after the timeout.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  std::string standardError() const;
  // Closes the probe's input, which ends the program, and returns its exit status (none when
  // it had to be killed).
  std::optional<int> finish();
  pid_t pid() const { return pid_; }

 private:
  void readLines();

  pid_t pid_ = -1;
  int input_ = -1;
  bool spoke_ = false;
  int output_ = -1;
  std::filesystem::path errorFile_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<json> lines_;
  int nextId_ = 1;
  std::optional<int> exitStatus_;
};

}  // namespace runner_testing
