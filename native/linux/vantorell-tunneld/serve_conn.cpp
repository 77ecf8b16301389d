#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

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

// Reads one request line. A line that fits one read, as nearly all do, stays in the reader's
// own buffer; a longer one moves to the heap.
class LineReader {
 public:
  // The bytes up to and including the first newline, or nothing when the peer stops, the
  // deadline passes or the limit comes first. Valid while the reader lives.
  std::optional<std::string_view> read(int fd, Clock::time_point deadline) {
    char* data = chunk_;
    size_t capacity = sizeof chunk_;
    size_t size = 0;
    while (size < kReadLimitBytes) {
      if (size == capacity) {
        if (data == chunk_) long_.assign(chunk_, size);
        long_.resize(size + std::min(kReadChunk, kReadLimitBytes - size));
        data = long_.data();
        capacity = long_.size();
      }
      const ssize_t n = ::recv(fd, data + size, capacity - size, 0);
      if (n > 0) {
        const auto* nl = static_cast<const char*>(std::memchr(data + size, '\n', n));
        size += static_cast<size_t>(n);
        if (nl != nullptr) {
          const size_t length = static_cast<size_t>(nl - data) + 1;
          if (length > kMaxLineBytes) return std::nullopt;
          return std::string_view(data, length);
        }
        continue;
      }
      if (n == 0) return std::nullopt;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd, POLLIN, deadline)) continue;
      return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  char chunk_[kReadChunk];
  std::string long_;
};

struct Request {
  std::string method;
  std::string params;
};

// A string of the line starting at pos that the JSON reader would take as it stands: printable
// ASCII without a backslash, up to the closing quote. Moves pos past that quote.
std::optional<std::string_view> plainString(std::string_view line, size_t& pos) {
  const size_t from = pos;
  for (; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == '"') return line.substr(from, pos++ - from);
    if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
  }
  return std::nullopt;
}

// The line exactly as clients write it, {"method":"M","params":"P"} and a newline, with texts
// that need no unescaping: read without building a JSON value. It means what the full reader
// would make of it; any other line is left to that reader.
std::optional<Request> decodePlainRequest(std::string_view line) {
  constexpr std::string_view kMethod = R"({"method":")";
  constexpr std::string_view kParams = R"(","params":")";
  constexpr std::string_view kEnd = "}\n";
  if (!line.starts_with(kMethod)) return std::nullopt;
  size_t pos = kMethod.size();
  const auto method = plainString(line, pos);
  if (!method || line.substr(pos - 1, kParams.size()) != kParams) return std::nullopt;
  pos += kParams.size() - 1;
  const auto params = plainString(line, pos);
  if (!params || line.substr(pos) != kEnd) return std::nullopt;
  return Request{std::string(*method), std::string(*params)};
}

std::optional<Request> decodeRequest(std::string_view line) {
  if (auto plain = decodePlainRequest(line)) return plain;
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

  LineReader reader;
  auto line = reader.read(fd, readDeadline);
  if (!line) return;
  auto request = decodeRequest(*line);
  if (!request) return;

  std::string out;
  // Room for the reply as a rule in one allocation: a snapshot with a tunnel up is a few
  // hundred bytes.
  out.reserve(1000);
  answerRequest(request->method, request->params, *peer, out);
  writeAll(fd, out, Clock::now() + kIoDeadline);
}

}  // namespace tunneld
