/*
 * Serves scripted answers on real loopback sockets, so that a client under test goes through its
 * own HTTP and TLS code. Each origin is an httplib server whose handler asks the optional
 * responder, records the request, then falls back to next() and the scripts. Two raw listeners
 * beside them fail on purpose: one speaks TLS by hand and acts out queued faults, the other
 * presents a certificate from a foreign CA. mu_ guards the scripts, faults, recorded requests and
 * open connections, and cv_ wakes both tests waiting for requests and handlers sleeping in
 * pause().
 */
#include "tests/fakes/control_plane/fake_control_plane.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "base/net/testing/loopback.h"

namespace fakes::control_plane {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake control plane: ") + what);
}

SSL_CTX* serverContext(const base::net::testing::TestCA::Leaf& leaf) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  check(ctx != nullptr, "TLS context");
  check(SSL_CTX_use_certificate(ctx, leaf.cert.get()) == 1, "TLS certificate");
  check(SSL_CTX_use_PrivateKey(ctx, leaf.key.get()) == 1, "TLS key");
  return ctx;
}

// Reads one request (head and a content-length body) from a TLS connection.
std::optional<RecordedRequest> readRequest(SSL* ssl) {
  // data may run past the blank line, because one SSL_read can return the head and the start of
  // the body together.
  std::string data;
  char buf[4096];
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<size_t>(n));
  }
  RecordedRequest r;
  std::string head = data.substr(0, headEnd);
  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  size_t s1 = line.find(' ');
  // For "GET /a HTTP/1.1" s1 is 3 and s2 is 6, so the target is the two characters from 4 on. A
  // line with a single space gives s2 equal to s1 and is rejected.
  size_t s2 = line.rfind(' ');
  if (s1 == std::string::npos || s2 <= s1) return std::nullopt;
  r.method = line.substr(0, s1);
  r.target = line.substr(s1 + 1, s2 - s1 - 1);
  size_t length = 0;
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string h = head.substr(pos, end - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string name = h.substr(0, colon);
      std::string value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      if (strcasecmp(name.c_str(), "content-length") == 0) length = std::stoul(value);
      r.headers.emplace_back(name, value);
    }
    pos = end + 2;
  }
  r.body = data.substr(headEnd + 4);
  while (r.body.size() < length) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    r.body.append(buf, static_cast<size_t>(n));
  }
  r.at = Clock::now();
  return r;
}

}  // namespace

Answer Answer::json(int status, std::string body) {
  Answer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/json"}};
  a.body = std::move(body);
  return a;
}

// The first header with the name wins, whatever its case. The pointer leads into this request and
// is good only while its headers stay unchanged.
const std::string* RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), name.size()) == 0) return &v;
  }
  return nullptr;
}

// Held by pointer in origins_, so an Origin stays at one address while the vector grows; its
// server thread keeps a reference to it.
struct FakeControlPlane::Origin {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::string host;
  std::string scheme;
  int port = 0;
};

FakeControlPlane::FakeControlPlane() : FakeControlPlane(Options{}) {}

FakeControlPlane::FakeControlPlane(Options options) : responder_(std::move(options.responder)) {
  auto leaf = ca_.issue({"localhost", "127.0.0.1", "::1"});
  for (size_t i = 0; i < options.origins; ++i) {
    auto o = std::make_unique<Origin>();
    o->host = i % 2 == 0 ? "localhost" : "127.0.0.1";
    o->scheme = options.plainHttp ? "http" : "https";
    if (options.plainHttp) {
      o->server = std::make_unique<httplib::Server>();
    } else {
      o->server = std::make_unique<httplib::SSLServer>(leaf.cert.get(), leaf.key.get());
    }
    check(o->server->is_valid(), "server");
    // Room for many kept-open connections at once (concurrency tests hold fifty).
    o->server->new_task_queue = [] { return new httplib::ThreadPool(96); };
    // serve() finds the origin by its index, so it has to be in the vector first. Only origin 0
    // can have a fixed port; the others pass 0 and take a free one.
    origins_.push_back(std::move(o));
    serve(i, i == 0 ? options.port : 0);
  }

  faultContext_ = serverContext(leaf);
  fault_.fd = base::net::testing::listenLoopback(fault_.port, true);
  fault_.thread = std::thread([this] { faultLoop(); });

  strangerCa_ = std::make_unique<base::net::testing::TestCA>();
  auto strangerLeaf = strangerCa_->issue({"localhost", "127.0.0.1"});
  untrustedContext_ = serverContext(strangerLeaf);
  untrusted_.fd = base::net::testing::listenLoopback(untrusted_.port, true);
  untrusted_.thread = std::thread([this] { untrustedLoop(); });

  refusedHolder_ = base::net::testing::listenLoopback(refusedPort_, false);
}

// The order matters. stopping_ comes first, because a handler asleep in pause() would otherwise
// hold up the join of its server. Then the raw accept loops end, after which no new fault
// connection can appear, and only then are the connection threads collected. The TLS contexts are
// freed after the joins, since those threads use them.
FakeControlPlane::~FakeControlPlane() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& o : origins_) o->server->stop();
  for (auto& o : origins_) o->thread.join();
  for (RawListener* l : {&fault_, &untrusted_}) {
    ::shutdown(l->fd, SHUT_RDWR);
    l->thread.join();
    ::close(l->fd);
  }
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mu_);
    // The threads are joined outside the lock, because each one takes mu_ to remove its descriptor
    // before it ends. The shutdown wakes those blocked in a read.
    connections.swap(connections_);
    for (int fd : openConnections_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : connections) t.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(faultContext_));
  SSL_CTX_free(static_cast<SSL_CTX*>(untrustedContext_));
  ::close(refusedHolder_);
}

std::string FakeControlPlane::origin(size_t i) const {
  const auto& o = *origins_.at(i);
  return o.scheme + "://" + o.host + ":" + std::to_string(o.port);
}

std::string FakeControlPlane::baseUrl(size_t i) const { return origin(i) + "/v1"; }

std::string FakeControlPlane::faultBaseUrl() const {
  return "https://127.0.0.1:" + std::to_string(fault_.port) + "/v1";
}

std::string FakeControlPlane::untrustedBaseUrl() const {
  return "https://127.0.0.1:" + std::to_string(untrusted_.port) + "/v1";
}

std::string FakeControlPlane::refusedBaseUrl() const {
  return "https://127.0.0.1:" + std::to_string(refusedPort_) + "/v1";
}

void FakeControlPlane::enqueue(size_t origin, const std::string& method, const std::string& path,
                               Answer answer) {
  std::lock_guard lock(mu_);
  scripts_[{origin, method, path}].queue.push_back(std::move(answer));
}

void FakeControlPlane::setDefault(size_t origin, const std::string& method, const std::string& path,
                                  Answer answer) {
  std::lock_guard lock(mu_);
  scripts_[{origin, method, path}].fallback = std::move(answer);
}

void FakeControlPlane::enqueueFault(Fault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(fault);
}

// A queued answer is used up, a fallback is copied and stays. With one queued 500 and a 200 as
// fallback, three requests get 500, 200, 200. The path is httplib's, without the query, so a
// script key must not contain one.
Answer FakeControlPlane::next(size_t origin, const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = scripts_.find({origin, method, path});
  if (it != scripts_.end()) {
    if (!it->second.queue.empty()) {
      Answer a = std::move(it->second.queue.front());
      it->second.queue.pop_front();
      return a;
    }
    if (it->second.fallback) return *it->second.fallback;
  }
  return Answer::json(404, R"({"code":"NOT_SCRIPTED"})");
}

void FakeControlPlane::record(RecordedRequest request) {
  {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(request));
  }
  cv_.notify_all();
}

std::vector<RecordedRequest> FakeControlPlane::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeControlPlane::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

bool FakeControlPlane::waitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

// True when the whole time passed, false when the destructor cut it short; the callers then give
// up on their answer.
bool FakeControlPlane::pause(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

void FakeControlPlane::serve(size_t index, uint16_t port) {
  Origin& o = *origins_[index];
  auto handler = [this, index](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.origin = origin(index);
    r.method = req.method;
    r.target = req.target;
    for (const auto& [name, value] : req.headers) {
      // httplib adds these of its own for its bookkeeping; they did not come over the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      r.headers.emplace_back(name, value);
    }
    r.body = req.body;
    for (const auto& [field, part] : req.files) {
      r.parts.push_back({part.name, part.filename, part.content_type, part.content});
    }
    r.at = Clock::now();
    // The responder sees the request before it is moved into the record, and its answer takes
    // precedence over the scripts. It runs without mu_ on the server's worker threads, so calls to
    // it can overlap.
    std::optional<Answer> answered = responder_ ? responder_(r) : std::nullopt;
    record(std::move(r));
    Answer a = answered ? std::move(*answered) : next(index, req.method, req.path);
    if (a.delayBeforeHead.count() > 0 && !pause(a.delayBeforeHead)) return;
    res.status = a.status;
    std::string type = "application/json";
    for (const auto& [name, value] : a.headers) {
      if (strcasecmp(name.c_str(), "content-type") == 0) {
        type = value;
      } else {
        res.set_header(name, value);
      }
    }
    std::optional<size_t> stall = a.stallAfterBytes;
    // A stalling answer never sends past the stall, so a large declared length costs no memory.
    const size_t generated =
        a.generatedBytes ? std::min(*a.generatedBytes, stall.value_or(*a.generatedBytes)) : 0;
    // The length told to the client is the full one even when less is generated: with 1000000
    // generated bytes and a stall after 10, Content-Length is 1000000 while 10 bytes are held and
    // sent.
    const size_t declared = a.generatedBytes ? *a.generatedBytes : a.body.size();
    // Shared, because httplib calls the provider after this handler has returned.
    auto body = std::make_shared<std::string>(a.generatedBytes ? std::string(generated, 'x')
                                                               : std::move(a.body));
    // Called again with a growing offset until the body ends; 40000 bytes go out as 16384, 16384
    // and 7232. At a stall it goes quiet until the destructor runs or an hour passes, then returns
    // false to drop the connection.
    auto write = [this, body, stall](size_t offset, httplib::DataSink& sink) {
      size_t end = body->size();
      if (stall) end = std::min(end, *stall);
      if (offset >= end) {
        if (stall) {
          pause(std::chrono::hours(1));
          return false;
        }
        sink.done();
        return true;
      }
      size_t n = std::min<size_t>(16384, end - offset);
      return sink.write(body->data() + offset, n);
    };
    if (a.chunked) {
      res.set_chunked_content_provider(type, write);
    } else if (stall || a.generatedBytes) {
      res.set_content_provider(
          declared, type,
          [write](size_t offset, size_t, httplib::DataSink& sink) { return write(offset, sink); });
    } else {
      res.set_content(*body, type);
    }
  };
  o.server->Get(".*", handler);
  o.server->Post(".*", handler);
  o.server->Put(".*", handler);
  o.server->Delete(".*", handler);
  if (port != 0) {
    // A fixed port belongs to origin 0, which is served first, so no thread of this object is
    // running yet when this throws.
    if (!o.server->bind_to_port("127.0.0.1", port)) {
      throw PortInUse("port " + std::to_string(port) + " on 127.0.0.1 is in use");
    }
    o.port = port;
  } else {
    o.port = o.server->bind_to_any_port("127.0.0.1");
  }
  check(o.port > 0, "bind");
  o.thread = std::thread([&o] { o.server->listen_after_bind(); });
  while (!o.server->is_running()) std::this_thread::yield();
}

void FakeControlPlane::faultLoop() {
  while (true) {
    int fd = ::accept4(fault_.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // stopping_ is checked under the same lock as the insertions, so no connection is added once
    // the destructor has set it.
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    openConnections_.push_back(fd);
    connections_.emplace_back([this, fd] {
      SSL* ssl = SSL_new(static_cast<SSL_CTX*>(faultContext_));
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        if (auto r = readRequest(ssl)) {
          r->origin = "https://127.0.0.1:" + std::to_string(fault_.port);
          record(std::move(*r));
          // A fault is used up only by a connection that finished its handshake and sent a whole
          // head; with none queued the connection just closes.
          Fault fault = Fault::kCloseAfterRequest;
          {
            std::lock_guard inner(mu_);
            if (!faults_.empty()) {
              fault = faults_.front();
              faults_.pop_front();
            }
          }
          switch (fault) {
            case Fault::kCloseAfterRequest:
              SSL_shutdown(ssl);
              break;
            case Fault::kReset: {
              // Lingering for zero seconds makes the close below send a reset instead of an
              // orderly end.
              linger l{1, 0};
              ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
              break;
            }
            case Fault::kSilence:
              pause(std::chrono::hours(1));
              break;
            case Fault::kCloseMidBody: {
              // Ten body bytes follow a declared length of 1000, so the client still expects 990
              // more when the connection closes.
              std::string reply =
                  "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                  "1000\r\n\r\n"
                  "{\"a\":\"xxxx";
              SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
              SSL_shutdown(ssl);
              break;
            }
          }
        }
      }
      SSL_free(ssl);
      {
        // Removed before the close, because the system may hand the same number to a new socket,
        // which the destructor would then shut down.
        std::lock_guard inner(mu_);
        std::erase(openConnections_, fd);
      }
      ::close(fd);
    });
  }
}

// Takes one connection at a time and records nothing. The loop ends when the destructor shuts the
// listener down and accept4 fails.
void FakeControlPlane::untrustedLoop() {
  while (true) {
    int fd = ::accept4(untrusted_.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(untrustedContext_));
    SSL_set_fd(ssl, fd);
    SSL_accept(ssl);  // the client refuses the certificate
    SSL_free(ssl);
    ::close(fd);
  }
}

}  // namespace fakes::control_plane
