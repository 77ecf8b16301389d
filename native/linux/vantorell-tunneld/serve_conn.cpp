#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/json/json.h"
#include "daemon_server.h"
#include "peercred_linux.h"

namespace tunneld {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kIoDeadline = 30s;
constexpr size_t kMaxLineBytes = 16 * 1024 * 1024;
constexpr size_t kReadLimitBytes = kMaxLineBytes + 1;
constexpr size_t kReadChunk = 4096;

bool waitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool writeAll(int fd, std::string_view data, Clock::time_point deadline) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd, POLLOUT, deadline)) {
      continue;
    }
    return false;
  }
  return true;
}

// The bytes up to and including the first newline, or nothing when the peer stops, the
// deadline passes or the limit comes first.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
  std::string buf;
  size_t scanned = 0;
  while (buf.size() < kReadLimitBytes) {
    const size_t want = std::min(kReadChunk, kReadLimitBytes - buf.size());
    const size_t old = buf.size();
    buf.resize(old + want);
    const ssize_t n = ::recv(fd, buf.data() + old, want, 0);
    if (n > 0) {
      buf.resize(old + static_cast<size_t>(n));
      const auto nl = buf.find('\n', scanned);
      if (nl != std::string::npos) {
        buf.resize(nl + 1);
        if (buf.size() > kMaxLineBytes) return std::nullopt;
        return buf;
      }
      scanned = buf.size();
      continue;
    }
    buf.resize(old);
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd, POLLIN, deadline)) continue;
    return std::nullopt;
  }
  return std::nullopt;
}

struct Request {
  std::string method;
  std::string params;
};

std::optional<Request> decodeRequest(const std::string& line) {
  auto value = base::json::parse(line);
  if (!value.ok()) return std::nullopt;
  Request req;
  if (value->is_null()) return req;
  if (!value->is_object()) return std::nullopt;
  for (auto [field, into] : {std::pair{"method", &req.method}, std::pair{"params", &req.params}}) {
    const Json* m = base::json::findMember(*value, field);
    if (m == nullptr || m->is_null()) continue;
    if (!m->is_string()) return std::nullopt;
    *into = m->get<std::string>();
  }
  return req;
}

class ConnCloser {
 public:
  explicit ConnCloser(int fd) : fd_(fd) {}
  ~ConnCloser() { ::close(fd_); }
  ConnCloser(const ConnCloser&) = delete;
  ConnCloser& operator=(const ConnCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

void daemonServer::serveConn(int fd) {
  ConnCloser closer(fd);
  // The read deadline counts from acceptance and covers the peer check and its wait for the lock.
  const auto readDeadline = Clock::now() + kIoDeadline;

  auto peer = peerUIDOfConnection(fd);
  if (!peer.ok() || !authorizePeerSessionUID(*peer, settings_.ownEUID)) {
    writeAll(fd, kRefusalLine, Clock::now() + kIoDeadline);
    return;
  }

  auto line = readLine(fd, readDeadline);
  if (!line) return;
  auto request = decodeRequest(*line);
  if (!request) return;

  const Json answer = handleRequest(request->method, request->params, *peer);
  std::string out = base::json::writeCompact(answer);
  out += '\n';
  writeAll(fd, out, Clock::now() + kIoDeadline);
}

}  // namespace tunneld
