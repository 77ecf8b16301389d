/*
 * Prepares HTTP clients that connect directly: create takes a client from the factory, passes it
 * through configure, then sets the connect time-out on that same object.
 */
#include "client/src/core/network/tunnel_http_proxy.h"

namespace clientcore::network {

std::shared_ptr<base::net::http::HttpClient> VantorellTunnelHttpProxy::configure(
    std::shared_ptr<base::net::http::HttpClient> client) {
  client->setProxy("");
  return client;
}

std::shared_ptr<base::net::http::HttpClient> VantorellTunnelHttpProxy::create(
    const HttpClientFactory& factory, std::chrono::milliseconds connectTimeout) {
  auto client = configure(factory());
  client->setConnectTimeout(connectTimeout);
  return client;
}

}  // namespace clientcore::network
