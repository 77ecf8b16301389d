#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/event_loop.h"
#include "base/json/json.h"
#include "client/src/core/tunnel/daemon_channel.h"

namespace fakes::daemon {

// A scripted stand-in for the daemon as the runner's channel shows it: answers per method (a
// reply line, another value, a channel error, no handler, or no answer at all), optional delays
// on the loop's clock, a scripted sequence of snapshots, and every request recorded.
class FakeDaemon {
 public:
  struct Request {
    std::string method;
    std::optional<std::string> parameter;
  };

  struct Answer {
    engine::MethodResponse response;
    base::async::Duration delay{};
    bool dropped = false;
    bool raw = false;
  };

  // The reply line the runner would hand back, unparsed.
  static Answer line(std::string text);
  static Answer json(const base::json::Json& reply);
  // Any other success value (a number, null, a list).
  static Answer value(engine::EncodableValue value);
  static Answer channelError(std::string code, std::optional<std::string> message);
  static Answer noHandler();
  static Answer dropped();
  // Through the socket front only: the reply bytes as they are written, without a line end,
  // and then the connection closes (an empty text closes it without a reply).
  static Answer raw(std::string bytes);

  // The next answers for method, in order; once used up, the default answer for it.
  void queue(const std::string& method, Answer answer);
  void setDefault(const std::string& method, Answer answer);
  // Each getSnapshot without a queued answer replies {"ok":true,"snapshot":...} with the next
  // scripted snapshot; the last one repeats.
  void scriptSnapshots(std::vector<base::json::Json> snapshots);

  const std::vector<Request>& requests() const { return requests_; }
  std::vector<std::string> methods() const;

  // The in-process front, for unit tests on the fake loop.
  std::shared_ptr<clientcore::tunnel::DaemonChannel> channel();

  // What the fake answers to one request; records it. Safe from the socket front's thread.
  Answer answer(const std::string& method, const std::optional<std::string>& parameter);

 private:
  std::mutex mu_;
  std::map<std::string, std::deque<Answer>> queued_;
  std::map<std::string, Answer> defaults_;
  std::vector<base::json::Json> snapshots_;
  size_t nextSnapshot_ = 0;
  std::vector<Request> requests_;
};

// The daemon's socket front, for tests through the runner's channel code: listens on a Unix
// socket path, reads one request line per connection ({"method", "params"}) and writes the fake's
// answer as one line. Channel errors and "no handler" answers close the connection unanswered.
class FakeDaemonSocket {
 public:
  FakeDaemonSocket(FakeDaemon& daemon, std::string path);
  ~FakeDaemonSocket();
  FakeDaemonSocket(const FakeDaemonSocket&) = delete;
  FakeDaemonSocket& operator=(const FakeDaemonSocket&) = delete;
  bool listening() const { return fd_ >= 0; }

 private:
  void serve();
  void handle(int connection);

  FakeDaemon& daemon_;
  std::string path_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace fakes::daemon
