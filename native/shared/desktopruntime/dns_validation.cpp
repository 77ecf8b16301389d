/*
 * Checks the DNS and leak defense settings of a runtime configuration and returns the first broken
 * rule as an error. validateDNSLeakDefense is the main path: it derives the strict and plaintext
 * flags from two sections, runs the platform rules, checks the server lists and hands both flags
 * to the survivability rules. The order of the steps decides which message a configuration with
 * several faults gets. Blanks are trimmed only for checking, so the configuration itself keeps
 * them. ValidateNativeTUNDNS stands apart and needs only a list of servers.
 */
#include "base/net/ip.h"
#include "base/net/url.h"
#include "base/text/text.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime {
namespace {

using base::Error;
using base::Status;
using base::text::asciiLower;
using base::text::quote;
using base::text::trimSpace;

// An absent flag is neither true nor false, so isFalse is not the negation of isTrue. Rules built
// on isFalse refuse an explicit false and let an absent flag pass; replacing it with !isTrue would
// start refusing absent flags.
bool isTrue(const std::optional<bool>& flag) { return flag.has_value() && *flag; }
bool isFalse(const std::optional<bool>& flag) { return flag.has_value() && !*flag; }

// dns.leak_guard, else policy.leak_defense.strict_dns: an explicit false of the first does not
// override a true second.
bool strictDNSOn(const RuntimeConfig& cfg) {
  return isTrue(cfg.DNS.LeakGuard) || isTrue(cfg.Policy.LeakDefense.StrictDNS);
}

// Either section can allow the fallback on its own, and absent counts as not allowed.
bool plaintextFallbackAllowed(const RuntimeConfig& cfg) {
  return isTrue(cfg.DNS.AllowPlaintextFallback) ||
         isTrue(cfg.Policy.LeakDefense.AllowPlaintextDNSFallback);
}

}  // namespace

Status validateDNSLeakDefense(const RuntimeConfig& cfg) {
  const auto& dns = cfg.DNS;
  const auto& leak = cfg.Policy.LeakDefense;
  const bool strict = strictDNSOn(cfg);
  const bool plaintext = plaintextFallbackAllowed(cfg);
  // 1.
  if (dns.AllowPlaintextFallback && leak.AllowPlaintextDNSFallback &&
      *dns.AllowPlaintextFallback != *leak.AllowPlaintextDNSFallback) {
    // Only two explicit values can conflict. True in one section with nothing in the other gets
    // past this step and counts as allowed.
    return Error("dns.allow_plaintext_fallback conflicts with policy.leak_defense");
  }
  // 2.
  if (strict) {
    if (plaintext) {
      return Error(
          "plaintext DNS fallback must be disabled when strict DNS leak defense is enabled");
    }
    // One filled list is enough here; the survivability rules later ask for a minimum number of
    // secure servers.
    if (dns.Servers.empty() && dns.SecureServers.empty()) {
      return Error(
          "dns.servers or dns.secure_servers must not be empty when strict DNS leak defense is "
          "enabled");
    }
  }
  // 3.
  if (Status s = validatePlatformLeakDefense(cfg); !s.ok()) return s;
  // 4.
  for (const auto& bootstrap : dns.BootstrapServers) {
    // The check ignores surrounding blanks, but the message quotes the entry as it was written.
    if (!base::net::isIpLiteral(trimSpace(bootstrap))) {
      return Error("invalid dns bootstrap ip " + quote(bootstrap));
    }
  }
  // 5.
  for (const auto& resolver : dns.SecureServers) {
    if (!isSafeEncryptedDNSResolverURL(resolver)) {
      return Error("invalid dns secure resolver " + quote(resolver));
    }
  }
  // 6.
  if (dns.Survivability) return validateDNSSurvivability(cfg, strict, plaintext);
  return {};
}

// Absent flags pass each rule here when nothing else is set. The function reads only the policy
// section, so dns.leak_guard has no influence on it.
Status validatePlatformLeakDefense(const RuntimeConfig& cfg) {
  const auto& leak = cfg.Policy.LeakDefense;
  // 1.
  if (isTrue(leak.RouteAssetFreshnessGate) && !isTrue(leak.StrictDNS)) {
    // This asks for strict_dns itself and not for strictDNSOn: a configuration that is strict only
    // through dns.leak_guard is refused.
    return Error("policy.leak_defense.route_asset_freshness_gate requires strict_dns");
  }
  // 2.
  if (isFalse(leak.PlatformVPNPermissionDisclosure)) {
    return Error("policy.leak_defense.platform_vpn_permission_disclosure must not be disabled");
  }
  // 3.
  if (isFalse(leak.RouteAssetFreshnessGate)) {
    return Error("policy.leak_defense.route_asset_freshness_gate must not be disabled");
  }
  // 4.
  if (isFalse(leak.FailClosedOnUnprovenSplitTunnel)) {
    return Error("policy.leak_defense.fail_closed_on_unproven_split_tunnel must not be disabled");
  }
  // 5.
  if (isFalse(leak.BlockSTUNOutsideTunnel) && !isTrue(leak.BrowserWebRTCLeakDisclosure)) {
    // An absent disclosure flag is refused like a false one, because only an explicit true makes
    // up for the disabled block.
    return Error(
        "policy.leak_defense.block_stun_outside_tunnel=false requires "
        "browser_webrtc_leak_disclosure=true");
  }
  return {};
}

// The two flags come from the caller, which has already combined the dns and policy sections. They
// are used as given and not derived again from cfg.
Status validateDNSSurvivability(const RuntimeConfig& cfg, bool strictDNS, bool plaintextAllowed) {
  if (!cfg.DNS.Survivability) return {};
  const DNSSurvivabilityConfig& s = *cfg.DNS.Survivability;
  const auto& dns = cfg.DNS;
  constexpr std::string_view kContract = "vantorell.dns-survivability.v1";
  // 1.
  if (trimSpace(s.ContractID) != kContract) {
    return Error("dns.survivability.contract_id must be " + std::string(kContract));
  }
  // 2.
  const std::string_view strategy = trimSpace(s.ResolverStrategy);
  if (strategy != "remote_first" && strategy != "local_first") {
    return Error("dns.survivability.resolver_strategy must be remote_first or local_first");
  }
  // 3.
  if (!s.EncryptedTransportRequired) {
    return Error("dns.survivability.encrypted_transport_required must be true");
  }
  // 4.
  if (s.PlaintextFallbackAllowed || plaintextAllowed) {
    return Error("dns.survivability.plaintext_fallback_allowed must be false");
  }
  // 5.
  if (!s.LeakGuardRequired || !strictDNS) {
    return Error("dns.survivability.leak_guard_required requires strict DNS leak guard");
  }
  // 6.
  if (!s.BootstrapIsolated) return Error("dns.survivability.bootstrap_isolated must be true");
  // 7.
  if (!s.ConsistencyProbeRequired) {
    return Error("dns.survivability.consistency_probe_required must be true");
  }
  // 8.
  if (!s.PollutionNegativeControlRequired) {
    return Error("dns.survivability.pollution_negative_control_required must be true");
  }
  // 9.
  const int64_t quorum = s.MinResolverQuorum;
  // The lower bound comes before the count checks, so that a zero or negative quorum cannot make
  // short lists pass. After it, each list compared with the quorum has at least two entries.
  if (quorum < 2) return Error("dns.survivability.min_resolver_quorum must be >= 2");
  // 10.
  if (static_cast<int64_t>(dns.SecureServers.size()) < quorum) {
    // Counts entries, not distinct ones: the same URL listed twice satisfies a quorum of 2.
    return Error("dns.secure_servers count must satisfy dns.survivability.min_resolver_quorum");
  }
  // 11.
  if (static_cast<int64_t>(dns.BootstrapServers.size()) < quorum) {
    return Error("dns.bootstrap_servers count must satisfy dns.survivability.min_resolver_quorum");
  }
  const auto& targets = s.ProbeTargets;
  // 12.
  if (targets.PublicIP.size() < 2) {
    return Error("dns.survivability.probe_targets.public_ip requires at least two targets");
  }
  // 13.
  if (targets.ConsistencyDomains.size() < 2) {
    return Error(
        "dns.survivability.probe_targets.consistency_domains requires at least two domains");
  }
  // 14.
  if (static_cast<int64_t>(targets.EncryptedResolverURLs.size()) < quorum) {
    return Error(
        "dns.survivability.probe_targets.encrypted_resolver_urls must satisfy "
        "min_resolver_quorum");
  }
  // 15.
  for (const auto& target : targets.PublicIP) {
    if (!isSafeDNSProbeHostname(target)) {
      return Error("invalid dns survivability public ip probe target " + quote(target));
    }
  }
  // 16.
  for (const auto& domain : targets.ConsistencyDomains) {
    if (!isSafeDNSProbeHostname(domain)) {
      return Error("invalid dns survivability consistency domain " + quote(domain));
    }
  }
  // 17.
  for (const auto& url : targets.EncryptedResolverURLs) {
    if (!isSafeEncryptedDNSResolverURL(url)) {
      return Error("invalid dns survivability encrypted resolver " + quote(url));
    }
    // The whole URL is trimmed and lowercased on both sides, path included, so entries that differ
    // only in case or outer blanks match. Each URL goes through validity and presence before the
    // next is looked at.
    const std::string wanted = asciiLower(trimSpace(url));
    bool present = false;
    for (const auto& server : dns.SecureServers) {
      present = present || asciiLower(trimSpace(server)) == wanted;
    }
    if (!present) {
      return Error("dns survivability encrypted resolver " + quote(url) +
                   " is not present in dns.secure_servers");
    }
  }
  return {};
}

bool isSafeEncryptedDNSResolverURL(std::string_view text) {
  // 1.
  auto url = base::net::Url::parse(trimSpace(text));
  if (!url.ok() || url->scheme.empty() || url->host.empty()) return false;
  // 2.
  const std::string& scheme = url->scheme;
  // The comparison is with lowercase names and relies on the parser to normalize the scheme.
  if (scheme != "https" && scheme != "h3" && scheme != "tls" && scheme != "quic") return false;
  // 3.
  if (url->hasUserInfo || url->hasQuery || url->hasFragment) return false;
  // 4.
  if (scheme == "https") {
    const std::string escaped = url->escapedPath();
    const std::string_view path = trimSpace(escaped);
    if (path.empty() || path == "/") return false;
  }
  // 5. Resolvers are named by host name; their addresses come from the bootstrap servers.
  const std::string host = url->hostname();
  if (base::net::IpAddress::parse(host).ok()) return false;
  return isValidEndpointHost(host);
}

bool isSafeDNSProbeHostname(std::string_view text) {
  const std::string_view host = trimSpace(text);
  // Refusing these characters rules out URLs, ports and user info, and also IPv6 text because of
  // its colons. The literal check below then catches dotted IPv4 addresses.
  if (host.empty() || host.find_first_of("/:@") != std::string_view::npos) return false;
  if (base::net::isIpLiteral(host)) return false;
  return isValidEndpointHost(host);
}

Status ValidateNativeTUNDNS(const std::vector<std::string>& servers) {
  if (servers.empty()) return Error("Windows native TUN requires tunnel DNS");
  for (const auto& server : servers) {
    auto address = base::net::IpAddress::parse(server);
    const bool unicastV4 = address.ok() && address->zone().empty() && address->unmap().is4() &&
                           !address->isUnspecified() && !address->isLoopback() &&
                           !address->isMulticast();
    if (!unicastV4) return Error("Windows native TUN requires unicast IPv4 tunnel DNS");
  }
  return {};
}

}  // namespace desktopruntime
