/*
 * Runs HTTP requests on one libcurl multi handle from a GLib loop. send() checks a request, sets
 * up an easy handle in a Transfer and adds it to the multi handle; libcurl then asks through
 * onSocket and onTimer for watches and a timer, and both lead back into action(). There libcurl
 * calls the Transfer's header and body callbacks, which complete the head and feed the body
 * stream, and readCompletions() ends finished transfers. The transfers map keeps each running
 * Transfer alive, and a Transfer refers back weakly. All of it shares state without locks, so it
 * belongs on the loop's thread.
 */
#include "base/net/http/curl_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>

#include "base/async/errors.h"
#include "base/net/http/curl_library.h"
#include "base/net/http/fd_watch.h"

namespace base::net::http {

using base::async::Completer;
using base::async::Future;
using base::async::StreamController;

namespace {

// Response heads larger than this are refused rather than held.
constexpr size_t kMaxHeadBytes = 64 * 1024;

// Body bytes handed to the stream and not yet delivered to its listener above which the transfer
// stops reading: libcurl reads many chunks in one turn, and a listener takes one a turn.
constexpr size_t kMaxUndeliveredBytes = 1024 * 1024;

// Global set-up happens once per process, however many clients are made, so the flag is not part
// of a client.
std::once_flag curlInitOnce;

// Called only once ensureMulti has loaded the library.
const CurlLibrary& api() { return *curlLibrary(); }

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char gives for bytes from 0x80 up where it is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) {
    --e;
  }
  return std::string(s.substr(b, e - b));
}

// Guards text that goes into the request head. A CR or LF would start a new line there, and a NUL
// would cut the text short once it is passed on as a C string. The view is given its length, 3,
// because the NUL would otherwise end the set of characters.
bool hasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Picks the exception class by where the transfer failed: connection, TLS, malformed reply, or
// anything else. The text libcurl left in the error buffer is preferred, and the general text for
// the code is used when the buffer is empty. preSend is passed on so that a caller can tell
// whether the request had begun.
std::exception_ptr errorFor(CURLcode code, const char* detail, bool preSend) {
  std::string message = detail != nullptr && detail[0] != '\0' ? detail : api().easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
      return std::make_exception_ptr(SocketException(message, preSend));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return std::make_exception_ptr(TlsHandshakeException(message, preSend));
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return std::make_exception_ptr(HttpProtocolException(message, preSend));
    default:
      return std::make_exception_ptr(HttpTransferException(message, preSend));
  }
}

}  // namespace

struct Transfer;

// State behind the client, held by shared_ptr so that loop callbacks can keep weak references and
// find out that it has gone. The map is keyed by easy handle because that is what libcurl reports
// on completion.
struct CurlHttpClient::Impl : std::enable_shared_from_this<CurlHttpClient::Impl> {
  base::async::GlibEventLoop* loop;
  HttpClientOptions options;
  CURLM* multi = nullptr;
  bool closed = false;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers;
  std::unordered_map<curl_socket_t, std::unique_ptr<FdWatch>> watches;
  std::optional<base::async::TimerId> timer;

  Impl(base::async::GlibEventLoop& l, HttpClientOptions o) : loop(&l), options(std::move(o)) {}
  ~Impl() { shutdown(); }

  // Whether the multi handle is up; false with the reason when libcurl cannot be loaded.
  bool ensureMulti(std::string& why);
  // May be called repeatedly: it empties what it releases, and both destructors, a forced close
  // and maybeReleaseMulti() come here.
  void shutdown();
  void action(curl_socket_t fd, int flags);
  void readCompletions();
  void finish(CURL* easy, CURLcode code);
  void remove(CURL* easy);
  // After a gentle close the multi handle must stay until the last transfer has left the map, so
  // this is tried again each time one goes.
  void maybeReleaseMulti() {
    if (closed && transfers.empty()) shutdown();
  }

  static int onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int onTimer(CURLM* multi, long timeoutMs, void* self);
};

// One request and its reply. libcurl holds raw pointers to this object, its error buffer, its
// header list and its request body, so the easy handle must be cleaned up before they go;
// release() in the destructor does that while the members still exist.
struct Transfer final : HttpExchange, std::enable_shared_from_this<Transfer> {
  std::weak_ptr<CurlHttpClient::Impl> owner;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  HttpRequest request;
  Completer<ResponseHead> headDone;
  StreamController<std::string> bodyOut;
  ResponseHead headValue;
  size_t headBytes = 0;
  bool headTooLarge = false;
  // Set by onPrerequest, once a connection is ready and just before the request goes out. Its
  // negation is the "nothing was sent" flag given to the exceptions.
  bool started = false;
  // Set before any result is reported, so that cancel, completion and shutdown cannot each report
  // an end of their own.
  bool finished = false;
  // Asked by the consumer; the next chunk is handed back to libcurl, which keeps it and stops
  // reading until resumed.
  bool paused = false;
  // The same while the stream holds too much that its listener has not had yet.
  bool heldBack = false;
  // Bytes added to bodyOut whose matching delivered() post has not run yet.
  size_t undelivered = 0;
  base::async::GlibEventLoop* loop = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  ~Transfer() override { release(); }

  Future<ResponseHead> head() override { return headDone.future(); }
  base::async::Stream<std::string> body() override { return bodyOut.stream(); }
  bool requestStarted() const override { return started; }

  void cancel() override {
    if (finished) return;
    finished = true;
    // remove() drops the map's reference, which may be the last one, so this one keeps the object
    // alive to the end of the function.
    auto self = shared_from_this();
    if (auto impl = owner.lock()) impl->remove(easy);
    if (!headDone.isCompleted()) {
      headDone.completeError(std::make_exception_ptr(HttpCancelledException(!started)));
    }
    // A cancelled body ends without an error, unlike one cut off by shutdown(), which gets an
    // HttpCancelledException first.
    if (!bodyOut.isClosed()) bodyOut.close();
  }

  // Takes effect at the next chunk: bytes already in the stream still reach the listener.
  void pauseBody() override {
    if (!finished) paused = true;
  }

  void resumeBody() override {
    if (!paused) return;
    paused = false;
    unpause();
  }

  void unpause() {
    // There are two independent reasons to stand still, and reading resumes when neither holds. A
    // consumer's resume thus does not override the limit on undelivered bytes, nor does a drained
    // stream override the consumer's pause.
    if (paused || heldBack || finished || easy == nullptr) return;
    auto self = shared_from_this();
    // Delivers the chunk libcurl kept (through onBody, on this loop) and asks the multi handle
    // for an immediate turn, which its timer callback schedules.
    api().easy_pause(easy, CURLPAUSE_CONT);
  }

  // Runs after the listener had the chunk: the stream delivers in order, one post a chunk, and
  // this post follows the chunk's.
  void delivered(size_t n) {
    undelivered -= n;
    // Resumes at half the limit and not just below it, so that the transfer does not stop and
    // start with every chunk. With 16 KiB chunks, 64 of them reach 1 MiB and stop it; after 32
    // deliveries 512 KiB are left and it goes on.
    if (heldBack && undelivered <= kMaxUndeliveredBytes / 2) {
      heldBack = false;
      unpause();
    }
  }

  // The easy handle goes first because it still refers to the header list. Both pointers are
  // cleared, so a second call does nothing. A handle added to the multi handle must have been
  // removed from it before this.
  void release() {
    if (easy != nullptr) {
      api().easy_cleanup(easy);
      easy = nullptr;
    }
    if (headerList != nullptr) {
      api().slist_free_all(headerList);
      headerList = nullptr;
    }
  }

  void completeHead() {
    // Reached from the blank line after the head, from each body chunk and from a successful
    // finish; the first one wins.
    if (headDone.isCompleted()) return;
    long status = 0;
    api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    headValue.status = static_cast<int>(status);
    headDone.complete(headValue);
  }

  // libcurl calls this once for each header line. Returning anything but the line's length aborts
  // the transfer.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    // The count is not reset at a new status line, so interim heads use up the same allowance as
    // the final one.
    t->headBytes += n;
    if (t->headBytes > kMaxHeadBytes) {
      // The abort reaches finish() as a general write error; this flag is what lets it report an
      // oversized head instead.
      t->headTooLarge = true;
      return 0;
    }
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      t->headValue.headers.clear();  // an interim (1xx) head is followed by the real one
      return n;
    }
    std::string text = trimmed(line);
    // The blank line ends a head. One with a 1xx status is not the answer yet, so nothing is
    // completed until a status of 200 or more arrives.
    if (text.empty()) {
      long status = 0;
      api().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200) t->completeHead();
      return n;
    }
    // A folded line continues the value before it, joined by one space: "X-A: one" followed by "
    // two" gives "one two".
    if ((line[0] == ' ' || line[0] == '\t') && !t->headValue.headers.empty()) {
      t->headValue.headers.back().value += " " + text;
      return n;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos) return n;
    t->headValue.headers.push_back(
        Header{lower(trimmed(text.substr(0, colon))), trimmed(text.substr(colon + 1))});
    return n;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    t->completeHead();
    if (n == 0) return 0;
    // Must come before the chunk is added: libcurl hands over the same chunk again after resuming,
    // so taking it here as well would double it.
    if (t->paused || t->heldBack) return CURL_WRITEFUNC_PAUSE;
    t->bodyOut.add(std::string(data, n));
    t->undelivered += n;
    // Holds the Transfer weakly, so a pending post does not prolong its life.
    t->loop->post([weak = t->weak_from_this(), n] {
      if (auto me = weak.lock()) me->delivered(n);
    });
    // Checked after the chunk was taken, so the total can pass the limit by less than one chunk.
    // The chunk that arrives next is the one refused.
    if (t->undelivered >= kMaxUndeliveredBytes) t->heldBack = true;
    return n;
  }

  static int onPrerequest(void* self, char*, char*, int, int) {
    static_cast<Transfer*>(self)->started = true;
    return CURL_PREREQFUNC_OK;
  }
};

bool CurlHttpClient::Impl::ensureMulti(std::string& why) {
  if (multi != nullptr) return true;
  // At the first request, not when the client is made: the client is made at start, and libcurl
  // with its libraries and the TLS library's set-up (a few MiB) would wait there for a request
  // the first screen never makes.
  if (curlLibrary(&why) == nullptr) return false;
  std::call_once(curlInitOnce, [] { api().global_init(CURL_GLOBAL_DEFAULT); });
  multi = api().multi_init();
  api().multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::onSocket);
  // A raw pointer is enough because shutdown(), which also runs from ~Impl, cleans up the multi
  // handle before this object goes.
  api().multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  api().multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::onTimer);
  api().multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  return true;
}

void CurlHttpClient::Impl::shutdown() {
  // Moved out first, so that a cancel() arriving while the loop runs finds the map empty and does
  // not change what is being walked.
  auto pending = std::move(transfers);
  transfers.clear();
  for (auto& [easy, t] : pending) {
    // Handles must leave the multi handle before they are cleaned up, and the multi handle itself
    // goes last.
    if (multi != nullptr) api().multi_remove_handle(multi, easy);
    if (!t->finished) {
      t->finished = true;
      auto error = std::make_exception_ptr(HttpCancelledException(!t->started));
      if (!t->headDone.isCompleted()) {
        t->headDone.completeError(error);
      } else if (!t->bodyOut.isClosed()) {
        t->bodyOut.addError(error);
        t->bodyOut.close();
      }
    }
    t->release();
  }
  if (multi != nullptr) {
    api().multi_cleanup(multi);
    multi = nullptr;
  }
  // Watches and timer go after the multi handle, since its cleanup can still call onSocket and
  // onTimer.
  watches.clear();
  if (timer) {
    loop->cancel(*timer);
    timer.reset();
  }
}

// libcurl reports here which events it wants for a socket. There is at most one watch for each
// descriptor, changed in place when the wish changes.
int CurlHttpClient::Impl::onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  auto* impl = static_cast<Impl*>(self);
  if (what == CURL_POLL_REMOVE) {
    impl->watches.erase(fd);
    return 0;
  }
  int condition = G_IO_ERR | G_IO_HUP;
  // The poll values work as bits: CURL_POLL_INOUT is 3, that is IN (1) and OUT (2), so it sets
  // both conditions. Errors and hang-ups are watched in every case.
  if (what & CURL_POLL_IN) condition |= G_IO_IN;
  if (what & CURL_POLL_OUT) condition |= G_IO_OUT;
  auto it = impl->watches.find(fd);
  if (it != impl->watches.end()) {
    it->second->setCondition(static_cast<GIOCondition>(condition));
    return 0;
  }
  std::weak_ptr<Impl> weak = impl->weak_from_this();
  impl->watches.emplace(
      fd, std::make_unique<FdWatch>(impl->loop->context(), fd, static_cast<GIOCondition>(condition),
                                    [weak, fd](GIOCondition c) {
                                      auto me = weak.lock();
                                      if (!me) return;
                                      int flags = 0;
                                      if (c & G_IO_IN) flags |= CURL_CSELECT_IN;
                                      if (c & G_IO_OUT) flags |= CURL_CSELECT_OUT;
                                      if (c & (G_IO_ERR | G_IO_HUP)) flags |= CURL_CSELECT_ERR;
                                      me->action(fd, flags);
                                    }));
  return 0;
}

// libcurl has one timer for the multi handle, and each call replaces the former setting; a
// negative time just removes it. A time of 0 also goes through the loop, because driving libcurl
// from inside this callback risks recursion.
int CurlHttpClient::Impl::onTimer(CURLM*, long timeoutMs, void* self) {
  auto* impl = static_cast<Impl*>(self);
  if (impl->timer) {
    impl->loop->cancel(*impl->timer);
    impl->timer.reset();
  }
  if (timeoutMs < 0) return 0;
  std::weak_ptr<Impl> weak = impl->weak_from_this();
  impl->timer = impl->loop->postAfter(std::chrono::milliseconds(timeoutMs), [weak] {
    auto me = weak.lock();
    if (!me) return;
    // Cleared before action(), which may set a new timer through onTimer; the old id has already
    // fired and must not be cancelled there.
    me->timer.reset();
    me->action(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void CurlHttpClient::Impl::action(curl_socket_t fd, int flags) {
  if (multi == nullptr) return;
  // Callbacks hold the Impl weakly, and work done below may drop the client's own reference, so
  // this one lasts until the completions have been read.
  auto keep = shared_from_this();
  int running = 0;
  api().multi_socket_action(multi, fd, flags, &running);
  readCompletions();
}

void CurlHttpClient::Impl::readCompletions() {
  int left = 0;
  // The handle is tested on every round because finishing a transfer may lead to shutdown(), which
  // clears it.
  while (multi != nullptr) {
    CURLMsg* msg = api().multi_info_read(multi, &left);
    if (msg == nullptr) break;
    if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
  }
  maybeReleaseMulti();
}

void CurlHttpClient::Impl::finish(CURL* easy, CURLcode code) {
  auto it = transfers.find(easy);
  if (it == transfers.end()) return;
  auto t = it->second;
  // Taken out of the map and released before the outcome is reported, so that code reacting to it
  // finds the transfer gone. The local t keeps the object and its error text.
  remove(easy);
  if (t->finished) return;
  t->finished = true;
  if (code == CURLE_OK) {
    t->completeHead();
    t->bodyOut.close();
    return;
  }
  // libcurl refuses a header line past its own limit with an out-of-memory code; before the
  // head is complete that is a malformed reply, not a shortage of memory.
  bool headRefused = t->headTooLarge || (code == CURLE_OUT_OF_MEMORY && !t->headDone.isCompleted());
  std::exception_ptr error =
      headRefused
          ? std::make_exception_ptr(HttpProtocolException("response head too large", !t->started))
          : errorFor(code, t->errorBuffer, !t->started);
  // An error has one destination: the head while that is still open, otherwise the body stream,
  // which is then closed so that its listener also sees the end.
  if (!t->headDone.isCompleted()) {
    t->headDone.completeError(error);
  } else {
    t->bodyOut.addError(error);
    t->bodyOut.close();
  }
}

void CurlHttpClient::Impl::remove(CURL* easy) {
  auto it = transfers.find(easy);
  if (it == transfers.end()) return;
  auto t = it->second;
  transfers.erase(it);
  // Removing a transfer that is not complete also closes its connection.
  if (multi != nullptr) api().multi_remove_handle(multi, easy);
  t->release();
  // Posted and not called directly, because the caller may still be working with the multi handle,
  // which this could clean up.
  loop->post([weak = weak_from_this()] {
    if (auto me = weak.lock()) me->maybeReleaseMulti();
  });
}

CurlHttpClient::CurlHttpClient(base::async::GlibEventLoop& loop, HttpClientOptions options)
    : impl_(std::make_shared<Impl>(loop, std::move(options))) {}

// Shuts down explicitly, since a running action() may hold the Impl beyond the client's life.
CurlHttpClient::~CurlHttpClient() { impl_->shutdown(); }

// Affects later requests only: send() copies the timeout and the proxy into each easy handle as it
// is made.
void CurlHttpClient::setConnectTimeout(std::chrono::milliseconds timeout) {
  impl_->options.connectTimeout = timeout;
}

void CurlHttpClient::setProxy(std::string proxy) { impl_->options.proxy = std::move(proxy); }

bool CurlHttpClient::isClosed() const { return impl_->closed; }

// A gentle close refuses new requests and lets running ones end. A forced one fails them with
// HttpCancelledException at once.
void CurlHttpClient::close(bool force) {
  impl_->closed = true;
  if (force) {
    impl_->shutdown();
  } else {
    impl_->maybeReleaseMulti();
  }
}

std::shared_ptr<HttpExchange> CurlHttpClient::send(HttpRequest request) {
  auto t = std::make_shared<Transfer>();
  t->owner = impl_;
  t->loop = impl_->loop;
  // Refusals arrive through the head's future, not as an exception from send(), so callers have
  // one place to look. Being marked finished, such an exchange ignores cancel and pause.
  auto refuse = [&](std::exception_ptr e) {
    t->finished = true;
    t->headDone.completeError(std::move(e));
    return t;
  };
  if (impl_->closed) {
    return refuse(
        std::make_exception_ptr(PreSendError<base::async::StateError>("HTTP client is closed")));
  }
  if (request.method.empty() || hasLineBreakOrNul(request.method) ||
      hasLineBreakOrNul(request.url)) {
    return refuse(std::make_exception_ptr(PreSendError<base::async::ArgumentError>(
        "request", request.method, "Invalid HTTP request line")));
  }
  for (const auto& h : request.headers.entries()) {
    if (h.name.empty() || hasLineBreakOrNul(h.name) || hasLineBreakOrNul(h.value) ||
        h.name.find(':') != std::string::npos) {
      return refuse(std::make_exception_ptr(
          PreSendError<base::async::ArgumentError>("headers", h.name, "Invalid HTTP header")));
    }
  }
  std::string why;
  if (!impl_->ensureMulti(why)) {
    return refuse(
        std::make_exception_ptr(HttpTransferException("libcurl unavailable: " + why, true)));
  }
  // Moved into the Transfer before any option is set, because libcurl does not copy the body given
  // by CURLOPT_POSTFIELDS and reads it during the transfer.
  t->request = std::move(request);
  CURL* easy = api().easy_init();
  t->easy = easy;
  const HttpRequest& r = t->request;
  const HttpClientOptions& o = impl_->options;
  api().easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  api().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  api().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are returned to the caller as ordinary statuses. Numeric options are passed as long
  // because easy_setopt is variadic and reads that type without converting.
  api().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  api().easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  api().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  api().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // With a CA file of its own the client also clears the directory of certificates, so that trust
  // comes from that file alone.
  if (!o.caFile.empty()) {
    api().easy_setopt(easy, CURLOPT_CAINFO, o.caFile.c_str());
    api().easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  // An explicit empty proxy also keeps the environment's proxy variables out.
  api().easy_setopt(easy, CURLOPT_PROXY, o.proxy.c_str());
  api().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connectTimeout.count()));
  // Keeps "/../" and "/./" in the path as the caller wrote them; libcurl would otherwise fold
  // them.
  api().easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  api().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  api().easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
  api().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  api().easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  api().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  api().easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  api().easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::onPrerequest);
  api().easy_setopt(easy, CURLOPT_PREREQDATA, t.get());
  if (r.body) {
    // The size is given explicitly, so a body with NUL bytes is sent in full and not cut at the
    // first one.
    api().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    api().easy_setopt(easy, CURLOPT_POSTFIELDS, r.body->data());
  } else if (r.method == "POST" || r.method == "PUT") {
    // A POST or PUT without a body still sets an empty one, so that a length of zero is sent.
    api().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    api().easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  }
  if (r.method == "HEAD") {
    api().easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (r.method != "GET" || r.body) {
    // Setting a body makes libcurl choose POST, so the method is named here for everything but a
    // plain GET, including a GET with a body. HEAD is set by its own option, because libcurl must
    // also know that no body will follow.
    api().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  for (const auto& h : r.headers.entries()) {
    // libcurl reads "Name:" as an order to drop that header and "Name;" as one to send it empty,
    // so an empty value needs the semicolon.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    t->headerList = api().slist_append(t->headerList, line.c_str());
  }
  // libcurl's own defaults that the caller did not ask for are taken out.
  for (const char* name : {"Accept", "Content-Type", "Expect"}) {
    if (r.headers.get(name) == nullptr) {
      t->headerList = api().slist_append(t->headerList, (std::string(name) + ":").c_str());
    }
  }
  api().easy_setopt(easy, CURLOPT_HTTPHEADER, t->headerList);
  std::weak_ptr<Transfer> weak = t;
  // Weak because bodyOut belongs to the Transfer: a strong reference would make it keep itself
  // alive.
  t->bodyOut.setOnCancel([weak] {
    if (auto me = weak.lock()) me->cancel();
  });
  // Entered before the handle is added, so the map already owns the Transfer when libcurl can
  // first call back. If adding fails, the entry is taken out again.
  impl_->transfers.emplace(easy, t);
  if (api().multi_add_handle(impl_->multi, easy) != CURLM_OK) {
    impl_->transfers.erase(easy);
    t->release();
    return refuse(std::make_exception_ptr(
        PreSendError<HttpTransferException>("cannot start the transfer", true)));
  }
  return t;
}

}  // namespace base::net::http
