#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
  };

  // The reply line the runner would hand back, unparsed.
  static Answer line(std::string text);
  static Answer json(const base::json::Json& reply);
  // Any other success value (a number, null, a list).
  static Answer value(engine::EncodableValue value);
  static Answer channelError(std::string code, std::optional<std::string> message);
  static Answer noHandler();
  static Answer dropped();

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

  // What the fake answers to one request; records it.
  Answer answer(const std::string& method, const std::optional<std::string>& parameter);

 private:
  std::map<std::string, std::deque<Answer>> queued_;
  std::map<std::string, Answer> defaults_;
  std::vector<base::json::Json> snapshots_;
  size_t nextSnapshot_ = 0;
  std::vector<Request> requests_;
};

}  // namespace fakes::daemon
