/*
 * Serves a Unix stream socket with one accepting thread and one thread per connection. Each
 * connection thread reads one request line, asks the responder for an answer and may hold it until
 * enough connections are open. The request log, the connection counts and the stop flag are shared
 * under one mutex, and a condition variable wakes held answers when a connection opens or the
 * destructor begins.
 */
#include "runner/testing/fake_daemon.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace runner_testing {

FakeDaemon::FakeDaemon(Responder responder) : responder_(std::move(responder)) {
  // A socket file left at this path would make bind fail.
  unlink(kSocketPath);
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kSocketPath, sizeof address.sun_path - 1);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0) {
    throw std::runtime_error(std::string("fake daemon cannot listen: ") + std::strerror(errno));
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeDaemon::~FakeDaemon() {
  {
    // Wakes workers held in serve, so that the joins below need not sit out their ten seconds.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  // Makes the blocked accept4 fail, which ends acceptLoop.
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  // Only the accept thread adds workers; with it joined, the list can be walked without the mutex.
  for (auto& worker : workers_) worker.join();
  close(listener_);
  unlink(kSocketPath);
}

void FakeDaemon::acceptLoop() {
  for (;;) {
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close(connection);
      return;
    }
    ++open_;
    mostOpen_ = std::max(mostOpen_, open_);
    changed_.notify_all();
    workers_.emplace_back([this, connection] { serve(connection); });
  }
}

void FakeDaemon::serve(int connection) {
  std::string request;
  char byte;
  while (read(connection, &byte, 1) == 1) {
    request += byte;
    if (byte == '\n') break;
  }
  Answer answer = responder_(request);
  {
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    // The default of 0 passes at once; 2 waits for a second connection, at most ten seconds.
    changed_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return stopping_ || open_ >= answer.waitForConnections; });
  }
  if (!answer.closeWithoutReply) {
    size_t written = 0;
    while (written < answer.line.size()) {
      ssize_t n = write(connection, answer.line.data() + written, answer.line.size() - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
  }
  close(connection);
  std::lock_guard lock(mutex_);
  --open_;
}

std::vector<std::string> FakeDaemon::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeDaemon::mostConnectionsAtOnce() {
  std::lock_guard lock(mutex_);
  return mostOpen_;
}

}  // namespace runner_testing
