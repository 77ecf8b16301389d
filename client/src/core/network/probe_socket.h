#pragma once

// One non-blocking socket operation of a probe on the GLib loop: the socket, its watch and one
// deadline, all released at once when the operation ends, however it ends.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "base/async/errors.h"
#include "base/async/future.h"
#include "base/async/glib_event_loop.h"
#include "base/net/http/fd_watch.h"
#include "client/src/core/network/tls_sni_probe.h"

namespace clientcore::network {

class ProbeSocketOperation : public std::enable_shared_from_this<ProbeSocketOperation> {
 public:
  explicit ProbeSocketOperation(base::async::GlibEventLoop& loop) : loop_(loop) {}
  virtual ~ProbeSocketOperation() { closeAll(); }
  ProbeSocketOperation(const ProbeSocketOperation&) = delete;
  ProbeSocketOperation& operator=(const ProbeSocketOperation&) = delete;

  base::async::Future<ProbeBytes> result() const { return done_.future(); }

 protected:
  // The deadline keeps the operation alive until it fires or the operation ends.
  void armDeadline(std::chrono::milliseconds limit, std::string what) {
    limit = std::max(limit, std::chrono::milliseconds(0));
    deadline_ = loop_.postAfter(limit, [self = shared_from_this(), limit, what] {
      self->deadline_ = 0;
      self->fail(std::make_exception_ptr(base::async::TimeoutException(what, limit)));
    });
  }

  // Watches the socket; the watch belongs to this operation, so the callback may use `this`.
  void watch(GIOCondition condition, std::function<void()> onReady) {
    watch_ = std::make_unique<base::net::FdWatch>(
        loop_.context(), fd_, condition,
        [onReady = std::move(onReady)](GIOCondition) { onReady(); });
  }
  void stopWatching() { watch_.reset(); }

  void complete(ProbeBytes bytes) {
    if (done_.isCompleted()) return;
    closeAll();
    done_.complete(std::move(bytes));
  }
  void fail(std::exception_ptr error) {
    if (done_.isCompleted()) return;
    closeAll();
    done_.completeError(std::move(error));
  }
  void failErrno(const char* what) {
    fail(std::make_exception_ptr(std::system_error(errno, std::generic_category(), what)));
  }
  bool finished() const { return done_.isCompleted(); }

  // Drops what a subclass holds on the socket (before it is closed).
  virtual void releaseWatchers() {}

  base::async::GlibEventLoop& loop_;
  int fd_ = -1;

 private:
  void closeAll() {
    releaseWatchers();
    watch_.reset();
    if (deadline_ != 0) loop_.cancel(std::exchange(deadline_, 0));
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  base::async::Completer<ProbeBytes> done_;
  base::async::TimerId deadline_ = 0;
  std::unique_ptr<base::net::FdWatch> watch_;
};

}  // namespace clientcore::network
