/*
 * Answers daemon method calls from a script, either in process or over a Unix socket. Both ways
 * end in FakeDaemon::answer(), which logs the request and picks a queued answer, a scripted
 * snapshot, a default or an unsupported_method reply, in that order. The in-process channel
 * delivers errors as well as values through the caller's event loop, while FakeDaemonSocket reads
 * one JSON line per connection on its own thread and sends back only text. Both keep a reference
 * to the FakeDaemon, which has to outlive them.
 */
#include "tests/fakes/daemon/fake_daemon.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/async/future.h"

namespace fakes::daemon {
namespace {

class InProcessChannel final : public clientcore::tunnel::DaemonChannel {
 public:
  explicit InProcessChannel(FakeDaemon& daemon) : daemon_(daemon) {}

  base::async::Future<engine::MethodResponse> invoke(
      std::string method, std::optional<std::string> parameter) override {
    // Picked at the time of the call, so queued answers are handed out in call order even when
    // their delays make them arrive in another.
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
      // Posted even without a delay, so the caller holds the future before it completes.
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

// The text goes over the socket without the added newline, so a test can send a cut-off or
// malformed reply. The in-process channel does not look at the flag.
FakeDaemon::Answer FakeDaemon::raw(std::string bytes) {
  Answer a = line(std::move(bytes));
  a.raw = true;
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

// Starts again from the first snapshot. An empty list turns the scripting off, and getSnapshot
// falls back to its default.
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
  std::lock_guard lock(mu_);
  requests_.push_back(Request{method, parameter});
  if (auto it = queued_.find(method); it != queued_.end() && !it->second.empty()) {
    Answer a = std::move(it->second.front());
    it->second.pop_front();
    return a;
  }
  if (method == "getSnapshot" && !snapshots_.empty()) {
    // The last snapshot repeats: three of them answer five calls with 0, 1, 2, 2, 2. A queued
    // getSnapshot answer returns earlier and does not advance the count.
    const base::json::Json& snapshot = snapshots_[std::min(nextSnapshot_, snapshots_.size() - 1)];
    ++nextSnapshot_;
    base::json::Json reply = base::json::Json::object();
    reply["ok"] = true;
    reply["snapshot"] = snapshot;
    return json(reply);
  }
  if (auto it = defaults_.find(method); it != defaults_.end()) return it->second;
  // The daemon's answer to a method it does not know.
  base::json::Json unknown = base::json::Json::object();
  unknown["ok"] = false;
  unknown["error"] = "unsupported_method";
  return json(unknown);
}

FakeDaemonSocket::FakeDaemonSocket(FakeDaemon& daemon, std::string path)
    : daemon_(daemon), path_(std::move(path)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero byte: with the 108 bytes of Linux, 107 characters
  // fit. On a failure here or below no thread starts, and nothing is thrown.
  if (path_.size() >= sizeof(address.sun_path) || ::pipe(wake_) != 0) return;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  ::unlink(path_.c_str());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd_, 16) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

// The byte in the pipe ends the poll in serve(). The descriptors are closed only after the join,
// when that thread no longer uses them.
FakeDaemonSocket::~FakeDaemonSocket() {
  if (thread_.joinable()) {
    (void)::write(wake_[1], "x", 1);
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  ::unlink(path_.c_str());
}

void FakeDaemonSocket::serve() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the listener, so a stop wins over a waiting connection.
    if (fds[1].revents != 0) return;
    int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    handle(connection);
    ::close(connection);
  }
}

void FakeDaemonSocket::handle(int connection) {
  std::string request;
  char c = 0;
  while (request.size() < (16 << 20) && ::read(connection, &c, 1) == 1 && c != '\n') {
    request.push_back(c);
  }
  auto parsed = base::json::parse(request);
  std::string method;
  std::optional<std::string> parameter;
  // Input that is not a JSON object still reaches answer(), with an empty method, and so is
  // logged.
  if (parsed && parsed->is_object()) {
    if (auto m = parsed->find("method"); m != parsed->end() && m->is_string()) method = *m;
    if (auto p = parsed->find("params"); p != parsed->end() && p->is_string()) parameter = *p;
  }
  FakeDaemon::Answer answer = daemon_.answer(method, parameter);
  // In these cases the client sees the connection close without a reply.
  if (answer.dropped || answer.response.kind != engine::MethodResponse::Kind::kSuccess) return;
  const auto* text = std::get_if<std::string>(&answer.response.value);
  if (text == nullptr) return;
  std::string out = answer.raw ? *text : *text + "\n";
  size_t sent = 0;
  while (sent < out.size()) {
    ssize_t n = ::write(connection, out.data() + sent, out.size() - sent);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace fakes::daemon
