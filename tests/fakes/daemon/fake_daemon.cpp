#include "tests/fakes/daemon/fake_daemon.h"

#include "base/async/future.h"

namespace fakes::daemon {
namespace {

class InProcessChannel final : public clientcore::tunnel::DaemonChannel {
 public:
  explicit InProcessChannel(FakeDaemon& daemon) : daemon_(daemon) {}

  base::async::Future<engine::MethodResponse> invoke(
      std::string method, std::optional<std::string> parameter) override {
    FakeDaemon::Answer answer = daemon_.answer(method, parameter);
    base::async::Completer<engine::MethodResponse> completer;
    if (answer.dropped) return completer.future();
    auto& loop = base::async::EventLoop::current();
    auto deliver = [completer, response = answer.response]() mutable {
      completer.complete(response);
    };
    if (answer.delay > base::async::Duration::zero()) {
      loop.postAfter(answer.delay, deliver);
    } else {
      loop.post(deliver);
    }
    return completer.future();
  }

 private:
  FakeDaemon& daemon_;
};

}  // namespace

FakeDaemon::Answer FakeDaemon::line(std::string text) {
  return value(engine::EncodableValue(std::move(text)));
}

FakeDaemon::Answer FakeDaemon::json(const base::json::Json& reply) {
  return line(base::json::writeCompact(reply));
}

FakeDaemon::Answer FakeDaemon::value(engine::EncodableValue value) {
  Answer a;
  a.response.kind = engine::MethodResponse::Kind::kSuccess;
  a.response.value = std::move(value);
  return a;
}

FakeDaemon::Answer FakeDaemon::channelError(std::string code, std::optional<std::string> message) {
  Answer a;
  a.response.kind = engine::MethodResponse::Kind::kError;
  a.response.code = std::move(code);
  a.response.message = std::move(message);
  return a;
}

FakeDaemon::Answer FakeDaemon::noHandler() {
  Answer a;
  a.response.kind = engine::MethodResponse::Kind::kNotImplemented;
  return a;
}

FakeDaemon::Answer FakeDaemon::dropped() {
  Answer a;
  a.dropped = true;
  return a;
}

void FakeDaemon::queue(const std::string& method, Answer answer) {
  queued_[method].push_back(std::move(answer));
}

void FakeDaemon::setDefault(const std::string& method, Answer answer) {
  defaults_[method] = std::move(answer);
}

void FakeDaemon::scriptSnapshots(std::vector<base::json::Json> snapshots) {
  snapshots_ = std::move(snapshots);
  nextSnapshot_ = 0;
}

std::vector<std::string> FakeDaemon::methods() const {
  std::vector<std::string> out;
  for (const Request& r : requests_) out.push_back(r.method);
  return out;
}

std::shared_ptr<clientcore::tunnel::DaemonChannel> FakeDaemon::channel() {
  return std::make_shared<InProcessChannel>(*this);
}

FakeDaemon::Answer FakeDaemon::answer(const std::string& method,
                                      const std::optional<std::string>& parameter) {
  requests_.push_back(Request{method, parameter});
  if (auto it = queued_.find(method); it != queued_.end() && !it->second.empty()) {
    Answer a = std::move(it->second.front());
    it->second.pop_front();
    return a;
  }
  if (method == "getSnapshot" && !snapshots_.empty()) {
    const base::json::Json& snapshot = snapshots_[std::min(nextSnapshot_, snapshots_.size() - 1)];
    ++nextSnapshot_;
    return json(base::json::Json{{"ok", true}, {"snapshot", snapshot}});
  }
  if (auto it = defaults_.find(method); it != defaults_.end()) return it->second;
  // The daemon's answer to a method it does not know.
  return json(base::json::Json{{"ok", false}, {"error", "unsupported_method"}});
}

}  // namespace fakes::daemon
