#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace runner_testing {

// Listens where the daemon does ("/run/vantorell/tunneld.sock", only inside the test's private
// /run) and answers each connection's request line as told.
class FakeDaemon {
 public:
  struct Answer {
    std::string line;                // written back as it is
    bool closeWithoutReply = false;  // close after reading, writing nothing
    int waitForConnections = 0;      // hold the answer until this many connections are open
  };
  using Responder = std::function<Answer(const std::string& request)>;

  static constexpr const char* kSocketPath = "/run/vantorell/tunneld.sock";

  explicit FakeDaemon(Responder responder);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  // The bytes each connection sent before its first line feed, the line feed included.
  std::vector<std::string> requests();
  int mostConnectionsAtOnce();

 private:
  void acceptLoop();
  void serve(int connection);

  Responder responder_;
  int listener_ = -1;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  int open_ = 0;
  int mostOpen_ = 0;
  bool stopping_ = false;
};

}  // namespace runner_testing
