#pragma once

// The outside services the network restriction check talks to, fixed into the build. Each one is
// a well-known public service in the role its name gives; tests replace all of them.

#include <cstdint>
#include <string_view>

namespace clientcore::network::probe_endpoints {

// A CDN's speed-test download, asked for 64 KiB.
inline constexpr std::string_view kForeignThrottleUri =
    "https://speed.cloudflare.com/__down?bytes=65536";

inline constexpr std::string_view kStunHost = "stun.cloudflare.com";
inline constexpr uint16_t kStunPort = 3478;

// A CDN's domain, then the documentation example domain.
inline constexpr std::string_view kDnsControlDomains[] = {"cloudflare.com", "example.com"};

// The same CDN's domain, then a search engine's domain.
inline constexpr std::string_view kSniControlTargets[] = {"cloudflare.com", "google.com"};
inline constexpr uint16_t kSniPort = 443;

// JSON DNS-over-HTTPS resolvers, in order: a CDN's, a non-profit's, a domestic search company's.
inline constexpr std::string_view kDohEndpoints[] = {
    "https://cloudflare-dns.com/dns-query",
    "https://dns.quad9.net/dns-query",
    "https://common.dot.dns.yandex.net/dns-query",
};

}  // namespace clientcore::network::probe_endpoints
