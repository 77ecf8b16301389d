/*
 * Sends DNS messages as HTTPS POST bodies through a SOCKS5 proxy on the loopback interface. make()
 * prepares the strings and lists that newConnection() sets as options on each new libcurl handle.
 * post() borrows a connection from the idle list or makes one, drives a single transfer until it
 * finishes or the context ends, and then gives the connection back, also after a failure. The
 * mutex guards only the idle list, since a borrowed connection belongs to one call at a time.
 */
#include "native/shared/desktopruntime/dnsforwarder/doh_client.h"

#include <curl/curl.h>

#include <mutex>

#include "base/net/ip.h"

namespace dnsforwarder {
namespace {

// Covers the whole transfer, connecting included: a connect that takes 4000 ms leaves 1000 ms for
// the rest.
constexpr long kRequestLimitMs = 5000;
constexpr long kConnectLimitMs = 5000;
// The longest wait between two looks at the context, which bounds how late a cancellation is
// noticed when the context has no descriptor.
constexpr int kPollSliceMs = 1000;

base::Error fail(std::string_view code) { return base::Error(std::string(code)); }

// libcurl needs this before any handle is made; call_once also holds concurrent callers back until
// the first has finished.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The multi handle keeps the open connections, so it stays paired with its easy handle and a later
// post() can reuse them. Either pointer may be null when creation failed half-way.
struct DoHClient::Connection {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string body;
  bool tooLarge = false;

  ~Connection() {
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
  }

  static size_t write(char* data, size_t size, size_t count, void* self) {
    auto* c = static_cast<Connection*>(self);
    const size_t n = size * count;
    // Tested before the append, so an accepted body is at most kAnswerLimit - 1 bytes. Returning
    // fewer bytes than were offered makes libcurl fail the transfer, and the flag tells post()
    // why.
    if (c->body.size() + n >= kAnswerLimit) {
      c->tooLarge = true;
      return 0;  // ends the transfer
    }
    c->body.append(data, n);
    return n;
  }
};

void DoHClient::SlistDeleter::operator()(curl_slist* list) const { curl_slist_free_all(list); }

base::Result<std::unique_ptr<DoHClient>> DoHClient::make(std::string url,
                                                         std::string_view bootstrap,
                                                         std::string_view port,
                                                         const SocksInbound& socks,
                                                         std::string caFile) {
  initCurlOnce();
  std::unique_ptr<DoHClient> c(new DoHClient());
  c->url_ = std::move(url);
  // An address goes to the proxy as an address; anything else is handed to the proxy to resolve,
  // so no name is ever looked up on this machine.
  c->proxy_ = (base::net::isIpLiteral(bootstrap) ? "socks5://127.0.0.1:" : "socks5h://127.0.0.1:") +
              std::to_string(socks.port);
  c->socks_ = socks;
  c->caFile_ = std::move(caFile);
  std::string target(bootstrap);
  // An IPv6 literal contains colons itself, and the brackets keep it apart from the port added
  // after it.
  if (target.find(':') != std::string::npos) target = "[" + target + "]";
  // Any host and port of the URL goes to the bootstrap address at the URL's port.
  const std::string connectTo = "::" + target + ":" + std::string(port);
  c->connectTo_.reset(curl_slist_append(nullptr, connectTo.c_str()));
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/dns-message");
  if (headers) {
    curl_slist* more = curl_slist_append(headers, "Accept: application/dns-message");
    // No 100-continue round trip before the body.
    if (more) more = curl_slist_append(more, "Expect:");
    // A failed append returns null and leaves the old list as it was, so headers still holds the
    // entries and must be freed here.
    if (!more) {
      curl_slist_free_all(headers);
      headers = nullptr;
    }
  }
  c->headers_.reset(headers);
  if (!c->connectTo_ || !c->headers_) return fail(kErrNoCancellableDialer);
  // A libcurl that cannot take these options (built without SOCKS5 proxies or HTTPS) cannot
  // carry queries through the tunnel at all.
  auto first = c->newConnection();
  // Making the connection only sets options and contacts no server. It then waits in the idle list
  // for the first post().
  if (!first) return fail(kErrNoCancellableDialer);
  c->release(std::move(first));
  return c;
}

// Defined here because destroying the idle connections needs the complete Connection type.
DoHClient::~DoHClient() = default;

// libcurl copies the option strings but keeps mere pointers to the two lists, so connectTo_ and
// headers_ must outlive the use of every connection. The write callback gets the address of the
// heap object, which stays the same when its unique_ptr moves.
std::unique_ptr<DoHClient::Connection> DoHClient::newConnection() {
  auto c = std::make_unique<Connection>();
  c->multi = curl_multi_init();
  c->easy = curl_easy_init();
  if (!c->multi || !c->easy) return nullptr;
  CURL* e = c->easy;
  bool ok = true;
  // curl_easy_setopt is variadic and reads numbers as long, hence the casts and L suffixes in the
  // calls. After the first refusal ok stays false and the remaining options are skipped.
  auto set = [&](CURLoption opt, auto value) {
    ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK;
  };
  set(CURLOPT_URL, url_.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_CONNECT_TO, connectTo_.get());
  set(CURLOPT_PROXY, proxy_.c_str());
  set(CURLOPT_SOCKS5_AUTH, static_cast<long>(CURLAUTH_BASIC));
  set(CURLOPT_PROXYUSERNAME, socks_.user.c_str());
  set(CURLOPT_PROXYPASSWORD, socks_.password.c_str());
  // An empty list overrides no_proxy from the environment: DNS leaves only through the tunnel.
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) set(CURLOPT_CAINFO, caFile_.c_str());
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_TIMEOUT_MS, kRequestLimitMs);
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_POST, 1L);
  set(CURLOPT_HTTPHEADER, headers_.get());
  set(CURLOPT_WRITEFUNCTION, &Connection::write);
  set(CURLOPT_WRITEDATA, static_cast<void*>(c.get()));
  if (!ok) return nullptr;
  return c;
}

// Takes the connection released last. A new one is made after the lock is gone, so other callers
// do not wait for it.
std::unique_ptr<DoHClient::Connection> DoHClient::acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
  }
  return newConnection();
}

void DoHClient::release(std::unique_ptr<Connection> conn) {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(conn));
}

void DoHClient::closeIdleConnections() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mu_);
    // The swap empties the list under the lock, while the connections are closed after it, when
    // idle goes out of scope. Those in use by a post() are untouched and return to the list later.
    idle.swap(idle_);
  }
}

base::Result<HttpAnswer> DoHClient::post(const Context& ctx, std::string_view message) {
  auto conn = acquire();
  if (!conn) return fail(kErrInvalidRequest);
  // The previous post() moved the body out and may have left the flag set.
  conn->body.clear();
  conn->tooLarge = false;
  CURL* e = conn->easy;
  // DNS messages contain zero bytes, so the length has to be given. libcurl does not copy the
  // data, so message must stay valid until the transfer is removed from the multi handle.
  if (curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(message.size())) != CURLE_OK ||
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, message.data()) != CURLE_OK) {
    release(std::move(conn));
    return fail(kErrInvalidRequest);
  }
  if (ctx.done() || curl_multi_add_handle(conn->multi, e) != CURLM_OK) {
    release(std::move(conn));
    return fail(kErrTransportFailed);
  }

  std::vector<curl_waitfd> wakeups;
  // Polled together with libcurl's own sockets, so a cancellation ends the wait at once instead of
  // after the slice.
  for (int fd : ctx.fds()) wakeups.push_back(curl_waitfd{fd, CURL_WAIT_POLLIN, 0});
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (true) {
    int running = 0;
    if (curl_multi_perform(conn->multi, &running) != CURLM_OK) break;
    // With a single transfer on the handle, none running means it is over. This comes before the
    // look at the context, so an answer completed just as the context ends is kept.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(conn->multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          finished = true;
        }
      }
      break;
    }
    if (ctx.done()) break;
    if (curl_multi_poll(conn->multi, wakeups.data(), static_cast<unsigned>(wakeups.size()),
                        kPollSliceMs, nullptr) != CURLM_OK) {
      break;
    }
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // Removing an unfinished transfer closes its connection; a finished one stays open for reuse.
  curl_multi_remove_handle(conn->multi, e);
  const bool tooLarge = conn->tooLarge;
  HttpAnswer answer{status, std::move(conn->body)};
  release(std::move(conn));

  // Reached when the context ended or a multi call failed, both of which leave the loop without a
  // result.
  if (!finished) return fail(kErrTransportFailed);
  // A refused connection leaves status at 0 and counts as a transport failure; a timeout after a
  // 200 status line counts as an invalid response.
  if (result != CURLE_OK) {
    // Once the status line has arrived a failure belongs to reading the answer.
    if (tooLarge || status > 0) return fail(kErrInvalidResponse);
    return fail(kErrTransportFailed);
  }
  // The status is passed on unjudged: a 302, which is not followed, or a 500 also comes back as an
  // answer.
  return answer;
}

}  // namespace dnsforwarder
