/*
 * Plays scripted answers on the event loop's timers in place of a network. Sending records the
 * request, picks the answer for its URL and hands it to an exchange, which completes its head and
 * then feeds its body chunk by chunk. One flag ends an exchange: once it is set, pending timer
 * steps do nothing and a cancel is ignored. Exchanges share the cancel counter with their client
 * and hold a plain pointer to the loop, which has to outlive them.
 */
#include "base/net/http/testing/scripted_http_client.h"

#include <strings.h>

#include "base/async/errors.h"
#include "base/async/stream.h"

namespace base::net::http::testing {

using base::async::Completer;
using base::async::StreamController;

ScriptedAnswer ScriptedAnswer::json(int status, std::string body) {
  ScriptedAnswer a;
  a.status = status;
  a.headers = {{"content-type", "application/json"}};
  if (!body.empty()) a.chunks.push_back(std::move(body));
  return a;
}

ScriptedAnswer ScriptedAnswer::preSendFailure(std::exception_ptr error) {
  ScriptedAnswer a;
  a.failBeforeSend = std::move(error);
  return a;
}

ScriptedAnswer ScriptedAnswer::sentFailure(std::exception_ptr error) {
  ScriptedAnswer a;
  a.failAfterSend = std::move(error);
  return a;
}

const std::string* RecordedRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
      return &h.value;
    }
  }
  return nullptr;
}

namespace {

class ScriptedExchange final : public HttpExchange,
                               public std::enable_shared_from_this<ScriptedExchange> {
 public:
  ScriptedExchange(base::async::EventLoop& loop, std::shared_ptr<int> cancelCount)
      : loop_(&loop), cancelCount_(std::move(cancelCount)) {}
  ~ScriptedExchange() override {
    for (auto id : timers_) loop_->cancel(id);
  }

  base::async::Future<ResponseHead> head() override { return head_.future(); }
  base::async::Stream<std::string> body() override { return body_.stream(); }
  bool requestStarted() const override { return started_; }
  // A scripted body is already in memory and plays on timers: there is nothing to hold back.
  void pauseBody() override {}
  void resumeBody() override {}
  void cancel() override {
    if (done_) return;
    // Set before the stream is closed, so a cancel that comes back through the body's cancel hook
    // returns at once and is not counted twice.
    done_ = true;
    ++*cancelCount_;
    for (auto id : timers_) loop_->cancel(id);
    timers_.clear();
    if (!head_.isCompleted()) {
      head_.completeError(std::make_exception_ptr(HttpCancelledException(!started_)));
    }
    if (!body_.isClosed()) body_.close();
  }

  void play(ScriptedAnswer a) {
    std::weak_ptr<ScriptedExchange> weak = weak_from_this();
    // A weak pointer, since the exchange owns the controller that is given this hook; a shared one
    // could form a cycle that keeps the exchange from being freed.
    body_.setOnCancel([weak] {
      if (auto me = weak.lock()) me->cancel();
    });
    if (a.failBeforeSend) {
      done_ = true;
      head_.completeError(a.failBeforeSend);
      return;
    }
    started_ = true;
    if (a.silent) return;
    auto answer = std::make_shared<ScriptedAnswer>(std::move(a));
    at(answer->headDelay, [this, answer] {
      if (answer->failAfterSend) {
        done_ = true;
        head_.completeError(answer->failAfterSend);
        return;
      }
      head_.complete(ResponseHead{answer->status, answer->headers});
      sendChunk(answer, 0);
    });
  }

 private:
  void at(base::async::Duration d, std::function<void()> fn) {
    std::weak_ptr<ScriptedExchange> weak = weak_from_this();
    // The timer does not keep the exchange alive, so dropping the last reference ends playback.
    // The lock holds it during the step, which keeps the raw this inside fn valid.
    timers_.push_back(loop_->postAfter(d, [weak, fn] {
      if (auto me = weak.lock(); me && !me->done_) fn();
    }));
  }
  // The first chunk arrives with the head, and the end comes one delay after the last chunk. With
  // a head delay of 100 ms, a chunk delay of 50 ms and two chunks: head and chunk 0 at 100, chunk
  // 1 at 150, close at 200.
  void sendChunk(const std::shared_ptr<ScriptedAnswer>& a, size_t i) {
    if (i < a->chunks.size()) {
      body_.add(a->chunks[i]);
      at(a->chunkDelay, [this, a, i] { sendChunk(a, i + 1); });
      return;
    }
    if (a->stallAfterChunks) return;
    done_ = true;
    if (a->bodyError) body_.addError(a->bodyError);
    body_.close();
  }

  base::async::EventLoop* loop_;
  std::shared_ptr<int> cancelCount_;
  Completer<ResponseHead> head_;
  StreamController<std::string> body_;
  std::vector<base::async::TimerId> timers_;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace

void ScriptedHttpClient::enqueue(const std::string& url, ScriptedAnswer answer) {
  queued_[url].push_back(std::move(answer));
}

void ScriptedHttpClient::setDefault(const std::string& url, ScriptedAnswer answer) {
  defaults_[url] = std::move(answer);
}

std::vector<std::string> ScriptedHttpClient::requestedUrls() const {
  std::vector<std::string> out;
  for (const auto& r : requests_) out.push_back(r.method + " " + r.url);
  return out;
}

std::shared_ptr<HttpExchange> ScriptedHttpClient::send(HttpRequest request) {
  auto exchange = std::make_shared<ScriptedExchange>(*loop_, cancelled_);
  if (isClosed()) {
    exchange->play(ScriptedAnswer::preSendFailure(
        std::make_exception_ptr(PreSendError<base::async::StateError>("HTTP client is closed"))));
    return exchange;
  }
  // Recorded before an answer is sought, so a URL with no script still shows up in the requests; a
  // request refused by a closed client does not.
  requests_.push_back(RecordedRequest{request.method, request.url, request.headers.entries(),
                                      request.body, loop_->now()});
  ScriptedAnswer answer;
  if (auto q = queued_.find(request.url); q != queued_.end() && !q->second.empty()) {
    // A queued answer is used up, while the default below is copied and can serve again.
    answer = std::move(q->second.front());
    q->second.pop_front();
  } else if (auto d = defaults_.find(request.url); d != defaults_.end()) {
    answer = d->second;
  } else {
    answer = ScriptedAnswer::preSendFailure(
        std::make_exception_ptr(SocketException("no scripted answer for " + request.url, true)));
  }
  exchange->play(std::move(answer));
  return exchange;
}

}  // namespace base::net::http::testing
