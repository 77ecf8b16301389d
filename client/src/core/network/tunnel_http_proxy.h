#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/net/http/http_client.h"

namespace clientcore::network {

// Makes a new HTTP client (the build's CurlHttpClient, or a test's scripted one).
using HttpClientFactory = std::function<std::shared_ptr<base::net::http::HttpClient>()>;

// The client never goes through a proxy, whatever the system's settings say.
class VantorellTunnelHttpProxy {
 public:
  // Sets the client's proxy choice to a direct connection and returns the same client.
  static std::shared_ptr<base::net::http::HttpClient> configure(
      std::shared_ptr<base::net::http::HttpClient> client);
  // A new client from factory, configured so, with the given connect time-out.
  static std::shared_ptr<base::net::http::HttpClient> create(
      const HttpClientFactory& factory, std::chrono::milliseconds connectTimeout);
};

}  // namespace clientcore::network
