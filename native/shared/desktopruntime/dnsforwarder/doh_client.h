#pragma once

// An HTTPS client for one resolver entry: DNS-over-HTTPS POSTs to the resolver's URL, every
// connection made through the session's SOCKS5 inbound to one bootstrap address, so no name is
// ever resolved on this machine. Connections are kept open between requests, one per pooled
// handle, so concurrent queries never wait for each other.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "native/shared/desktopruntime/dnsforwarder/context.h"

struct curl_slist;

namespace dnsforwarder {

inline constexpr std::string_view kErrInvalidRequest = "dns_filtering_invalid_request";
inline constexpr std::string_view kErrTransportFailed = "dns_filtering_transport_failed";
inline constexpr std::string_view kErrInvalidResponse = "dns_filtering_invalid_response";
inline constexpr std::string_view kErrNoCancellableDialer =
    "DNS filtering requires cancellable tunnel dialer";

// An answer body of this size or more is refused.
inline constexpr size_t kAnswerLimit = 65536;

// The session's SOCKS5 inbound on 127.0.0.1, with its user name and password.
struct SocksInbound {
  uint16_t port = 0;
  std::string user;
  std::string password;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

class DoHClient {
 public:
  // bootstrap is an address as the profile gives it; port is the URL's port. caFile, when not
  // empty, replaces the system's trusted roots.
  static base::Result<std::unique_ptr<DoHClient>> make(std::string url, std::string_view bootstrap,
                                                       std::string_view port,
                                                       const SocksInbound& socks,
                                                       std::string caFile);
  ~DoHClient();
  DoHClient(const DoHClient&) = delete;
  DoHClient& operator=(const DoHClient&) = delete;

  // POSTs the DNS message as "application/dns-message" and reads the whole answer within 5 s and
  // kAnswerLimit bytes, or fails with one of the codes above.
  base::Result<HttpAnswer> post(const Context& ctx, std::string_view message);

  void closeIdleConnections();

 private:
  struct Connection;
  struct SlistDeleter {
    void operator()(curl_slist* list) const;
  };
  using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

  DoHClient() = default;
  std::unique_ptr<Connection> newConnection();
  std::unique_ptr<Connection> acquire();
  void release(std::unique_ptr<Connection> conn);

  std::string url_;
  std::string proxy_;
  SocksInbound socks_;
  std::string caFile_;
  Slist connectTo_;
  Slist headers_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace dnsforwarder
