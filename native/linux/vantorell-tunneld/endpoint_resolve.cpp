/*
 * Turns an endpoint host into a list of IP addresses. resolveEndpointIPs trims the host, returns a
 * literal directly and hands other names to the given resolver, putting its own error codes in
 * front of failures. The system resolver runs the blocking getaddrinfo on a separate thread and
 * waits for its answer through a promise and future.
 */
#include "endpoint_resolve.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "base/text/text.h"

namespace tunneld {

base::Result<std::vector<base::net::IpAddress>> SystemHostResolver::lookup(
    const std::string& host) {
  using Answer = base::Result<std::vector<base::net::IpAddress>>;
  // Shared with the thread, because after a timeout this function returns while the thread still
  // needs the promise to set its value.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  std::thread([promise, host] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
      promise->set_value(base::Error("lookup " + host + ": " + ::gai_strerror(rc)));
      return;
    }
    std::vector<base::net::IpAddress> out;
    for (addrinfo* a = list; a; a = a->ai_next) {
      base::net::IpAddress ip;
      if (a->ai_family == AF_INET) {
        std::array<uint8_t, 4> b{};
        // sin_addr is already in network byte order, so its bytes are copied unchanged.
        std::memcpy(b.data(), &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
        ip = base::net::IpAddress::v4(b);
      } else if (a->ai_family == AF_INET6) {
        std::array<uint8_t, 16> b{};
        std::memcpy(b.data(), &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
        ip = base::net::IpAddress::v6(b);
      } else {
        continue;
      }
      bool seen = false;
      // Drops repeats but keeps the first occurrence, so the resolver's order of preference
      // survives.
      for (const auto& o : out) seen = seen || o == ip;
      if (!seen) out.push_back(ip);
    }
    ::freeaddrinfo(list);
    promise->set_value(std::move(out));
  }).detach();
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    return base::Error("lookup " + host + ": i/o timeout");
  }
  return answer.get();
}

base::Result<std::vector<base::net::IpAddress>> resolveEndpointIPs(HostResolver& resolver,
                                                                   const std::string& host) {
  const std::string trimmed(base::text::trimSpace(host));
  if (trimmed.empty()) return base::Error("kill_switch_endpoint_host_missing");
  if (auto literal = base::net::IpAddress::parse(trimmed); literal.ok()) {
    return std::vector<base::net::IpAddress>{*literal};
  }
  auto found = resolver.lookup(trimmed);
  if (!found.ok()) {
    return base::Error::wrap("kill_switch_endpoint_resolve_failed: " + found.error().message(),
                             found.error());
  }
  // A look-up can succeed with no usable address; this makes an ok result always hold at least
  // one.
  if (found->empty()) return base::Error("kill_switch_endpoint_no_ips: " + trimmed);
  return found;
}

}  // namespace tunneld
