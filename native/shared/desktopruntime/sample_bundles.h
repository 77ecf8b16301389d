/*
 * Holds JSON text for two models, one for Xray with REALITY and one for AmneziaWG, plus a builder
 * for host names of a chosen length. The Xray model is complete as it stands. The AWG model comes
 * in two pieces, a head that stops right after its last key and a block that supplies that key's
 * value, so the block can also be used without the head. The texts are compile-time constants, so
 * a test that needs a variation must edit a copy.
 */
#pragma once

// Whole, realistic models in their JSON form, shared by the tests and the benchmark. The keys
// are random test values that belong to no server.

#include <algorithm>
#include <string>
#include <string_view>

namespace desktopruntime::samples {

inline constexpr std::string_view kXrayRealityModel = R"json({
  "Schema": "vantorell.runtime.v1",
  "SessionID": "sess_8f2c1a7e",
  "Protocol": "xray.reality",
  "Server": {
    "ServerID": "de-fra-01",
    "DisplayName": "Frankfurt 1",
    "Host": "fra1.edge.vantorell.net",
    "BootstrapIPs": ["203.0.113.10", "2001:db8:10::10"],
    "Port": 443
  },
  "DNS": {
    "Mode": "secure",
    "Servers": ["1.1.1.1", "local"],
    "ProfileID": "default",
    "LeakGuard": true,
    "AllowPlaintextFallback": false,
    "BootstrapServers": ["1.1.1.1", "9.9.9.9"],
    "SecureServers": ["https://cloudflare-dns.example/dns-query", "https://dns.quad9.example/dns-query"],
    "Filtering": {
      "profile": "ads",
      "version": 1,
      "fallback": "baseline",
      "resolver_groups": [
        {"profile": "ads", "secure_servers": ["https://ads.filter.example/dns-query"], "bootstrap_servers": ["94.140.14.14"]},
        {"profile": "baseline", "secure_servers": ["https://cloudflare-dns.example/dns-query"], "bootstrap_servers": ["1.1.1.1"]},
        {"profile": "baseline", "secure_servers": ["https://dns.quad9.example/dns-query"], "bootstrap_servers": ["9.9.9.9", "149.112.112.112"]}
      ]
    },
    "Survivability": {
      "ContractID": "vantorell.dns-survivability.v1",
      "ResolverStrategy": "remote_first",
      "EncryptedTransportRequired": true,
      "PlaintextFallbackAllowed": false,
      "LeakGuardRequired": true,
      "BootstrapIsolated": true,
      "ConsistencyProbeRequired": true,
      "PollutionNegativeControlRequired": true,
      "MinResolverQuorum": 2,
      "ProbeTargets": {
        "PublicIP": ["ip.probe.example", "ip2.probe.example"],
        "ConsistencyDomains": ["consistency-a.example", "consistency-b.example"],
        "EncryptedResolverURLs": ["https://cloudflare-dns.example/dns-query", "https://DNS.quad9.example/dns-query"]
      }
    }
  },
  "Routing": {
    "Mode": "smart_tunnel",
    "AllowLAN": true,
    "DNSMode": "tunnel",
    "AllowedIPs": [],
    "IPv6": true,
    "AppRules": {"Mode": "none", "PackageIDs": []},
    "DomesticBypassDefault": true,
    "DomesticDomainSuffixes": ["ru", "xn--p1ai"],
    "DomesticExceptionHosts": ["blocked.example.ru"],
    "DomesticIPCIDRs": ["5.3.0.0/16", "2a00:1fa0::/29"],
    "XrayRoutingRules": [
      {"Type": "field", "Domain": ["domain:gosuslugi.ru"], "IP": ["95.167.0.0/16"], "OutboundTag": "direct"}
    ]
  },
  "Policy": {
    "KillSwitch": true,
    "MTU": 1420,
    "ConnectTimeoutMS": 15000,
    "LeakDefense": {
      "StrictDNS": true,
      "AllowPlaintextDNSFallback": false,
      "NormalizeMTU": true,
      "BlockLocalProxyExposure": true,
      "InterfaceVisibility": "hidden",
      "PlatformVPNPermissionDisclosure": true,
      "RouteAssetFreshnessGate": true,
      "BlockSTUNOutsideTunnel": true,
      "FailClosedOnUnprovenSplitTunnel": true
    }
  },
  "Refresh": {
    "Strategy": "interval",
    "RecommendedAfter": "2026-12-18T00:00:00Z",
    "RecommendedIntervalSec": 3600,
    "RetryAfterSec": 60,
    "StaleAfter": "2026-12-19T00:00:00Z"
  },
  "Xray": {
    "UUID": "1b9f5a44-c982-4ad9-b7de-3e55f9b07d40",
    "Flow": "xtls-rprx-vision",
    "Security": "reality",
    "ServerName": "www.microsoft.example",
    "PublicKey": "sJe-j_5ThtjF5uBN2g-PMWCIJNF3qqhpOJxxFTaqNNc",
    "ShortID": "6ba85179e30d4fc2",
    "Fingerprint": "chrome",
    "ALPN": ["h2", "http/1.1"],
    "SpiderX": "/",
    "Transport": {"Network": "tcp"},
    "Fragment": {"packets": "tlshello", "length": "100-200", "interval": "10-20"}
  }
})json";

// A complete JSON object with lower-case keys, unlike the capitalised ones in the head. The h1 to
// h4 ranges rise without overlapping, and i3 to i5 are left out, which the model allows because
// those fields are optional. Some pairs hold two equal numbers, such as [5, 5], so a range of a
// single value is represented too.
inline constexpr std::string_view kAWGBlock = R"json({
    "private_key": "mqTsEoyJ5Kj5+uKOFpibIw721TivAkjezoYevVXly93=",
    "public_key": "OGuzHWqpttRqvhKJFv8FOq5zaBJwy+JGkDmL4nYLgE8=",
    "preshared_key": "LCXTHTfvMdzvhc6RRk1Eyl5bWwfYD658dGK/ibnV6/k=",
    "addresses": ["10.66.0.7/32", "fd66::7/128"],
    "dns": ["10.66.0.1", "fd66::1"],
    "header_protection_key": "vwBELmwbayOMcd6zAqrGMYvV1+hUeaRwaQqbUx+rXAI=",
    "s1": 24, "s2": 48, "s3": 33, "s4": 16,
    "h1": [123456, 223456], "h2": [323456, 423456], "h3": [523456, 623456], "h4": [723456, 823456],
    "i1": "<b 0xc200000001><r 16><t>",
    "i2": "<rc 8><rd 8>",
    "jc": 4, "jmin": 40, "jmax": 70,
    "random_trailers": true,
    "disable_cookies": false,
    "content_padding_addition": [0, 32],
    "rekey_after_time": [100, 120],
    "rekey_timeout": [5, 5],
    "reject_after_time": [180, 180],
    "keepalive_timeout": [10, 10],
    "max_handshake_attempts": [18, 20],
    "persistent_keepalive": [25, 25]
  })json";

inline constexpr std::string_view kAWGModelHead = R"json({
  "Schema": "vantorell.runtime.v1",
  "SessionID": "sess_3c7d9e21",
  "Protocol": "amneziawg",
  "Server": {"ServerID": "nl-ams-02", "DisplayName": "Amsterdam 2", "Host": "ams2.edge.vantorell.net", "BootstrapIPs": ["198.51.100.20"], "Port": 51820},
  "DNS": {"Mode": "tunnel", "Servers": ["10.66.0.1"], "LeakGuard": true},
  "Routing": {"Mode": "full_tunnel", "AllowLAN": false, "IPv6": true, "AppRules": {"Mode": "none"}},
  "Policy": {"KillSwitch": true, "MTU": 1280, "ConnectTimeoutMS": 20000, "LeakDefense": {"StrictDNS": true, "BlockSTUNOutsideTunnel": false, "BrowserWebRTCLeakDisclosure": true}},
  "Refresh": {"Strategy": "interval", "RecommendedIntervalSec": 1800},
  "AWG": )json";

// A host name of exactly n bytes (n from 8 to 253, and one over): labels of 63 letters and a
// shorter one, then ".org". For the lengths the tests use, no label comes out empty.
inline std::string hostNameOfLength(size_t n) {
  // Leaves room for the four bytes of ".org". The type is unsigned, so an n below 4 would wrap to
  // a huge length.
  const size_t body = n - 4;
  std::string host;
  // For n = 253 the body is 249: three labels of 63 with their dots take 192 bytes, and a last
  // label of 57 fills the rest.
  while (host.size() < body) {
    // The dot counts towards the body. With a body of 64 it would use up the last byte and leave
    // an empty label, so n = 68 is a length to avoid.
    if (!host.empty()) host += '.';
    // The explicit size_t is needed because 63 is an int and std::min wants both arguments to have
    // one type.
    host += std::string(std::min<size_t>(63, body - host.size()), 'a');
  }
  return host + ".org";
}

}  // namespace desktopruntime::samples
