#pragma once

// One HTTP request on a client of its own, as the probes make them: one deadline timer that the
// subclass re-arms, the body as it streams, and a forced close of the client however it ends.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/async/errors.h"
#include "base/async/event_loop.h"
#include "base/async/future.h"
#include "base/async/stream.h"
#include "base/net/http/http_client.h"

namespace clientcore::network {

template <typename T>
class OneShotFetch : public std::enable_shared_from_this<OneShotFetch<T>> {
 public:
  OneShotFetch(base::async::EventLoop& loop, std::shared_ptr<base::net::http::HttpClient> client)
      : loop_(loop), client_(std::move(client)) {}
  virtual ~OneShotFetch() = default;
  OneShotFetch(const OneShotFetch&) = delete;
  OneShotFetch& operator=(const OneShotFetch&) = delete;

  base::async::Future<T> start(base::net::http::HttpRequest request,
                               std::chrono::milliseconds headLimit) {
    auto self = this->shared_from_this();
    exchange_ = client_->send(std::move(request));
    arm(headLimit);
    base::async::Future<base::net::http::ResponseHead> head = exchange_->head();
    head.onComplete([self, head] {
      if (self->done_.isCompleted()) return;
      if (auto e = head.error()) {
        self->onFailure(e);
        return;
      }
      self->onHead(head.value());
      if (self->done_.isCompleted()) return;
      self->body_ = self->exchange_->body().listen(
          [self](const std::string& chunk) {
            if (!self->done_.isCompleted()) self->onChunk(chunk);
          },
          [self](std::exception_ptr e) { self->onFailure(e); }, [self] { self->onEnd(); });
    });
    return done_.future();
  }

 protected:
  virtual void onHead(const base::net::http::ResponseHead&) {}
  virtual void onChunk(const std::string& chunk) = 0;
  virtual void onEnd() = 0;
  virtual void onFailure(std::exception_ptr error) { fail(error); }
  virtual void onDeadline() = 0;

  // (Re)starts the one deadline timer.
  void arm(std::chrono::milliseconds limit) {
    if (timer_ != 0) loop_.cancel(timer_);
    timer_ = loop_.postAfter(limit, [self = this->shared_from_this()] {
      self->timer_ = 0;
      if (!self->done_.isCompleted()) self->onDeadline();
    });
  }

  void complete(T value) {
    if (done_.isCompleted()) return;
    closeAll();
    done_.complete(std::move(value));
  }
  void fail(std::exception_ptr error) {
    if (done_.isCompleted()) return;
    closeAll();
    done_.completeError(std::move(error));
  }

 private:
  void closeAll() {
    if (timer_ != 0) loop_.cancel(std::exchange(timer_, 0));
    body_.cancel();
    if (exchange_) exchange_->cancel();
    client_->close(true);
    // The client goes on a later turn, never inside one of its own callbacks.
    loop_.post([client = std::move(client_), exchange = std::move(exchange_)] {});
  }

  base::async::EventLoop& loop_;
  std::shared_ptr<base::net::http::HttpClient> client_;
  std::shared_ptr<base::net::http::HttpExchange> exchange_;
  base::async::Subscription<std::string> body_;
  base::async::TimerId timer_ = 0;
  base::async::Completer<T> done_;
};

struct FetchedBody {
  int status = 0;
  std::string body;
};

// The head within one limit, then the whole body within the same limit again, up to a cap. When
// readBodyFor refuses the status, the body is not read and comes back empty.
class WholeBodyFetch final : public OneShotFetch<FetchedBody> {
 public:
  WholeBodyFetch(base::async::EventLoop& loop, std::shared_ptr<base::net::http::HttpClient> client,
                 std::chrono::milliseconds limit, size_t maxBytes,
                 std::function<bool(int status)> readBodyFor)
      : OneShotFetch(loop, std::move(client)),
        limit_(limit),
        maxBytes_(maxBytes),
        readBodyFor_(std::move(readBodyFor)) {}

 private:
  void onHead(const base::net::http::ResponseHead& head) override {
    fetched_.status = head.status;
    if (!readBodyFor_(head.status)) {
      complete(fetched_);
      return;
    }
    arm(limit_);
  }
  void onChunk(const std::string& chunk) override {
    fetched_.body += chunk;
    if (fetched_.body.size() > maxBytes_) {
      fail(std::make_exception_ptr(std::length_error("response body too large")));
    }
  }
  void onEnd() override { complete(std::move(fetched_)); }
  void onDeadline() override {
    fail(std::make_exception_ptr(base::async::TimeoutException("no complete answer", limit_)));
  }

  std::chrono::milliseconds limit_;
  size_t maxBytes_;
  std::function<bool(int)> readBodyFor_;
  FetchedBody fetched_;
};

}  // namespace clientcore::network
