/*
 * Turns the DNS section of a JSON runtime config into checked structs, and writes those structs
 * back to JSON or folds them into a hash. Parsing runs top down: DnsConfig::fromJson reads its own
 * fields, then hands the survivability object to DnsSurvivabilityConfig::fromJson, which passes
 * its probe targets one level further. Small helpers read one value each and report a bad one
 * through formatError with the dotted path of the field. The parsers count on formatError not
 * returning, since they use the tested value right after it. The address, hostname and URL
 * predicates return false for bad input instead, so the caller picks the message.
 */
#include "client/src/core/runtime/dns_config.h"

#include <algorithm>

#include "base/net/ip.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/runtime/awg_config.h"
#include "client/src/core/runtime/routing_rules.h"

namespace clientcore::runtime {

namespace {

constexpr size_t kMaxEntries = 16;
constexpr size_t kMaxLength = 128;

std::string p(std::string_view path, std::string_view tail) {
  return std::string(path) + std::string(tail);
}

std::string parseNonEmptyString(const JsonValue* value, std::string_view path) {
  std::string trimmed = readSingleLineText(value, path, " must be a non-empty string when present",
                                           " must be a single-line string");
  if (textLength(trimmed) > kMaxLength) {
    formatError(p(path, " must be at most ") + std::to_string(kMaxLength) + " characters");
  }
  return trimmed;
}

// A missing key and an explicit JSON null both give nullopt. A value that is present still has to
// pass the full string check, so an empty string is an error and does not count as unset.
std::optional<std::string> parseOptionalNonEmptyString(const JsonValue& object,
                                                       std::string_view key,
                                                       std::string_view path) {
  const JsonValue* v = object.member(key);
  if (isAbsentOrNull(v)) return std::nullopt;
  return parseNonEmptyString(v, path);
}

std::string parseRequiredString(const JsonValue& object, std::string_view key,
                                std::string_view path) {
  const JsonValue* v = object.member(key);
  if (v == nullptr) formatError(p(path, " is required"));
  return parseNonEmptyString(v, path);
}

std::optional<bool> parseOptionalBool(const JsonValue& object, std::string_view key,
                                      std::string_view path) {
  const JsonValue* v = object.member(key);
  if (isAbsentOrNull(v)) return std::nullopt;
  if (!v->isBool()) formatError(p(path, " must be a boolean"));
  return v->boolean;
}

bool parseRequiredBool(const JsonValue& object, std::string_view key, std::string_view path) {
  const JsonValue* v = object.member(key);
  if (v == nullptr) formatError(p(path, " is required"));
  if (!v->isBool()) formatError(p(path, " must be a boolean"));
  return v->boolean;
}

// Entries are trimmed and deduplicated while keeping their first-seen order, so the result can be
// shorter than the JSON array. Duplicates are matched case-sensitively: "A" and "a" both stay.
std::vector<std::string> parseStringListValue(const JsonValue* value, std::string_view path) {
  if (value == nullptr || !value->isArray()) formatError(p(path, " must be a list of strings"));
  std::vector<std::string> out;
  for (const auto& entry : value->elements) {
    // The limit counts distinct entries kept so far, not array positions. Twenty entries with ten
    // distinct values pass, but once 16 are held a further entry fails, even if it repeats an
    // earlier one.
    if (out.size() == kMaxEntries) {
      formatError(p(path, " must not exceed ") + std::to_string(kMaxEntries) + " entries");
    }
    if (!entry.isString()) formatError(p(path, " entries must be non-empty strings"));
    // Tested on the raw text, before trimming, so an unsafe control character at either end is
    // refused and not quietly trimmed away.
    if (containsUnsafeControlCharacters(entry.text))
      formatError(p(path, " entries must be single-line strings"));
    // A view into entry.text, which stays alive for the loop pass; emplace_back below makes the
    // owned copy.
    const std::string_view trimmed = trimUnicode(entry.text);
    if (trimmed.empty() || textLength(trimmed) > kMaxLength) {
      formatError(p(path, " entries must be 1-") + std::to_string(kMaxLength) + " characters");
    }
    if (std::find(out.begin(), out.end(), trimmed) != out.end()) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

std::vector<std::string> parseOptionalStringList(const JsonValue& object, std::string_view key,
                                                 std::string_view path) {
  const JsonValue* v = object.member(key);
  // Only a missing key yields the empty list. An explicit null goes on to the array check and
  // fails, unlike in the optional string and bool readers.
  if (v == nullptr) return {};
  return parseStringListValue(v, path);
}

std::vector<std::string> parseRequiredStringList(const JsonValue& object, std::string_view key,
                                                 std::string_view path) {
  const JsonValue* v = object.member(key);
  if (v == nullptr) formatError(p(path, " is required"));
  auto list = parseStringListValue(v, path);
  // Counted after trimming and deduplication, so two spellings that differ only in outer spaces
  // make one entry and are refused.
  if (list.size() < 2)
    formatError(p(path, " must contain at least ") + std::to_string(2) + " entries");
  return list;
}

// Expects at least two readable bytes in network order, most significant first. Ranges are
// excluded by the first byte, or the first two: 172 with 20 falls in the 16-31 block and gives
// false, while 172 with 32 gives true. A first byte of 224 or more covers multicast and the
// reserved space above it.
bool isPublicIpv4(const uint8_t* b) {
  const int a = b[0];
  const int s = b[1];
  if (a == 0 || a == 10 || a == 127 || a == 169) return false;
  if (a == 100 && s >= 64 && s <= 127) return false;
  if (a == 172 && s >= 16 && s <= 31) return false;
  if (a == 192 && s == 168) return false;
  if (a >= 224) return false;
  return true;
}

// The mapped form is ten zero bytes, then two 0xFF bytes, then the IPv4 address in bytes 12 to 15.
bool isIpv4MappedIpv6(const std::array<uint8_t, 16>& b) {
  for (int k = 0; k < 10; ++k) {
    if (b[k] != 0) return false;
  }
  return b[10] == 0xFF && b[11] == 0xFF;
}

}  // namespace

// Matches the exact lower-case spelling without trimming or case folding, so a caller has to
// normalise first. It is the inverse of wireName.
DnsMode dnsModeFromWire(std::string_view text) {
  if (text == "remote_first") return DnsMode::remoteFirst;
  if (text == "local_first") return DnsMode::localFirst;
  formatError("Unknown DNS mode");
}

std::string_view wireName(DnsMode mode) {
  return mode == DnsMode::remoteFirst ? "remote_first" : "local_first";
}

std::string toString(DnsMode mode) {
  return mode == DnsMode::remoteFirst ? "DnsMode.remoteFirst" : "DnsMode.localFirst";
}

// Text that is not an IP literal gives false, just as a private address does, so false alone does
// not mean the input was an address. The literal checks must come before the parse calls, because
// the parse results are dereferenced without a test.
bool isPublicIpLiteral(std::string_view raw) {
  const std::string_view text = trimUnicode(raw);
  if (isIpv4Literal(text)) {
    auto a = base::net::IpAddress::parse(text);
    return isPublicIpv4(a->bytes().data());
  }
  if (!isIpv6Literal(text)) return false;
  const auto a = base::net::IpAddress::parse(text);
  const auto& b = a->bytes();
  // A mapped address is judged by its embedded IPv4 part. Without this step a mapped private
  // address, such as one ending in the bytes 10, 0, 0, 1, would pass every IPv6 test below and
  // count as public.
  if (isIpv4MappedIpv6(b)) return isPublicIpv4(b.data() + 12);
  // Detects the unspecified address, all zero, and loopback, where only the last byte is set and
  // equals 1.
  bool allZeroButLast = true;
  for (int k = 0; k < 15; ++k) allZeroButLast = allZeroButLast && b[k] == 0;
  if (allZeroButLast && (b[15] == 1 || b[15] == 0)) return false;
  // Unique local addresses: the mask drops the lowest bit, so first bytes 0xFC and 0xFD both
  // match.
  if ((b[0] & 0xFE) == 0xFC) return false;
  // Link-local addresses: only the top two bits of the second byte count, so 0x80 through 0xBF
  // match. For example, 0x90 & 0xC0 is 0x80.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;
  if (b[0] == 0xFF) return false;
  return true;
}

// Accepts a bare DNS name only: IP literals, ports, paths, user info and a leading or trailing dot
// are refused. 253 is the longest a DNS name can be in text form. The checks run on a trimmed,
// lower-cased copy, and the caller's string is left as it was.
bool isValidEndpointHostname(std::string_view raw) {
  const std::string text = lowerAscii(trimUnicode(raw));
  if (text.empty() || text.size() > 253 || isIpLiteralText(text)) return false;
  if (text.find_first_of(":/?#@") != std::string::npos) return false;
  if (text.front() == '.' || text.back() == '.') return false;
  return isValidRoutingLabels(text, false);
}

bool isEncryptedResolverUrlWithHostname(std::string_view raw) {
  const std::string_view text = trimUnicode(raw);
  // Searching the raw text before parsing also refuses a bare trailing "?" or "#", however the
  // parser would report an empty query or fragment.
  if (text.find_first_of("@?#") != std::string_view::npos) return false;
  auto uri = clientcore::platform::Uri::parse(text);
  if (!uri || uri->scheme.empty()) return false;
  const std::string& scheme = uri->scheme;
  // The path rule depends on the scheme: https and h3 need exactly /dns-query, while tls and quic
  // must have no path at all, so even a lone slash is refused for them.
  if (scheme == "https" || scheme == "h3") {
    if (uri->path != "/dns-query") return false;
  } else if (scheme == "tls" || scheme == "quic") {
    if (!uri->path.empty()) return false;
  } else {
    return false;
  }
  if (!uri->userInfo.empty() || uri->query || uri->fragment || uri->host.empty()) return false;
  // This refuses resolvers given by IP address, so the resolver's own name has to be looked up
  // before it can be used.
  if (!isValidEndpointHostname(uri->host)) return false;
  return !uri->port || (*uri->port >= 0 && *uri->port <= 65535);
}

DnsSurvivabilityProbeTargets DnsSurvivabilityProbeTargets::fromJson(const JsonValue& object) {
  DnsSurvivabilityProbeTargets t;
  const std::string base = "dns.survivability.probe_targets.";
  t.publicIp = parseRequiredStringList(object, "public_ip", base + "public_ip");
  // Entries are tested as hostnames, so an IP literal is refused here despite the key's name.
  for (const auto& e : t.publicIp) {
    if (!isValidEndpointHostname(e))
      formatError(base + "public_ip entries must be plain DNS hostnames");
  }
  t.encryptedResolverUrls =
      parseRequiredStringList(object, "encrypted_resolver_urls", base + "encrypted_resolver_urls");
  for (const auto& e : t.encryptedResolverUrls) {
    if (!isEncryptedResolverUrlWithHostname(e)) {
      formatError(base + "encrypted_resolver_urls entries must be named encrypted resolver URLs");
    }
  }
  t.consistencyDomains =
      parseRequiredStringList(object, "consistency_domains", base + "consistency_domains");
  for (const auto& e : t.consistencyDomains) {
    if (!isValidEndpointHostname(e))
      formatError(base + "consistency_domains entries must be plain DNS hostnames");
  }
  return t;
}

JsonValue DnsSurvivabilityProbeTargets::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "public_ip", jsonStrings(publicIp));
  putMember(o, "consistency_domains", jsonStrings(consistencyDomains));
  putMember(o, "encrypted_resolver_urls", jsonStrings(encryptedResolverUrls));
  return o;
}

size_t DnsSurvivabilityProbeTargets::hash() const {
  size_t h = 0;
  hashField(h, publicIp);
  hashField(h, consistencyDomains);
  hashField(h, encryptedResolverUrls);
  return h;
}

DnsSurvivabilityConfig DnsSurvivabilityConfig::fromJson(const JsonValue& object) {
  DnsSurvivabilityConfig c;
  const std::string base = "dns.survivability.";
  if (parseRequiredString(object, "contract_id", base + "contract_id") != kContractId) {
    formatError("dns.survivability.contract_id must be vantorell.dns-survivability.v1");
  }
  // Lower-cased before the comparison and stored that way, so "Remote_First" is accepted and
  // toJson writes remote_first.
  c.resolverStrategy =
      lowerAscii(parseRequiredString(object, "resolver_strategy", base + "resolver_strategy"));
  if (c.resolverStrategy != "remote_first" && c.resolverStrategy != "local_first") {
    formatError("dns.survivability.resolver_strategy must be remote_first or local_first");
  }
  // Pairs each mandatory boolean with the single value the parser accepts. Only
  // plaintext_fallback_allowed must be false; setting it to true fails with "must be false".
  struct Flag {
    std::string_view key;
    bool required;
  };
  constexpr Flag kFlags[] = {
      {"encrypted_transport_required", true},
      {"plaintext_fallback_allowed", false},
      {"leak_guard_required", true},
      {"bootstrap_isolated", true},
      {"consistency_probe_required", true},
      {"pollution_negative_control_required", true},
      {"native_application_proof_required", true},
  };
  for (const auto& flag : kFlags) {
    const std::string path = base + std::string(flag.key);
    // The value is checked and then dropped. The matching members of c keep their initial values,
    // and toJson writes those.
    if (parseRequiredBool(object, flag.key, path) != flag.required) {
      formatError(path + (flag.required ? " must be true" : " must be false"));
    }
  }
  const JsonValue* quorum = object.member("min_resolver_quorum");
  if (quorum == nullptr) formatError("dns.survivability.min_resolver_quorum is required");
  auto n = quorum->asInt64();
  if (!n) formatError("dns.survivability.min_resolver_quorum must be an integer");
  // The lower bound of 2 also guarantees a positive number, which DnsConfig::fromJson relies on
  // when it casts the quorum to unsigned.
  if (*n < 2) formatError("dns.survivability.min_resolver_quorum must be >= 2");
  c.minResolverQuorum = *n;
  const JsonValue* targets = object.member("probe_targets");
  if (targets == nullptr) formatError("dns.survivability.probe_targets is required");
  if (!targets->isObject()) formatError("dns.survivability.probe_targets must be an object");
  c.probeTargets = DnsSurvivabilityProbeTargets::fromJson(*targets);
  return c;
}

JsonValue DnsSurvivabilityConfig::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "contract_id", jsonString(kContractId));
  putMember(o, "resolver_strategy", jsonString(resolverStrategy));
  putMember(o, "encrypted_transport_required", jsonBoolean(encryptedTransportRequired));
  putMember(o, "plaintext_fallback_allowed", jsonBoolean(plaintextFallbackAllowed));
  putMember(o, "leak_guard_required", jsonBoolean(leakGuardRequired));
  putMember(o, "bootstrap_isolated", jsonBoolean(bootstrapIsolated));
  putMember(o, "consistency_probe_required", jsonBoolean(consistencyProbeRequired));
  putMember(o, "pollution_negative_control_required",
            jsonBoolean(pollutionNegativeControlRequired));
  putMember(o, "native_application_proof_required", jsonBoolean(nativeApplicationProofRequired));
  putMember(o, "min_resolver_quorum", jsonInteger(minResolverQuorum));
  putMember(o, "probe_targets", probeTargets.toJson());
  return o;
}

// The boolean flags are left out: fromJson accepts one value for each and stores none, so parsed
// objects do not differ in them. The contract id is a constant and does not tell objects apart
// either.
size_t DnsSurvivabilityConfig::hash() const {
  size_t h = 0;
  hashField(h, std::string(kContractId));
  hashField(h, resolverStrategy);
  hashField(h, minResolverQuorum);
  hashField(h, probeTargets);
  return h;
}

// The server lists must be read before the survivability block, because that block is checked
// against their sizes and contents. Keys that are not read here are ignored.
DnsConfig DnsConfig::fromJson(const JsonValue& object) {
  DnsConfig c;
  if (auto mode = parseOptionalNonEmptyString(object, "mode", "dns.mode")) {
    const std::string lowered = lowerAscii(*mode);
    // Compared after lower-casing. local_first is not in this set, although resolver_strategy in
    // the survivability block allows it.
    constexpr std::string_view kModes[] = {"node", "custom", "secure", "doh", "remote_first"};
    if (std::find(std::begin(kModes), std::end(kModes), lowered) == std::end(kModes)) {
      formatError("dns.mode must be one of: node, custom, secure, doh, remote_first");
    }
    c.mode = lowered;
  }
  c.servers = parseOptionalStringList(object, "servers", "dns.servers");
  for (const auto& s : c.servers) {
    // The word local is accepted in any letter case and stored as written, so later readers have
    // to compare it without regard to case.
    if (lowerAscii(s) != "local" && !isIpLiteralText(s))
      formatError("dns.servers entries must be IP literals or local");
  }
  c.secureServers = parseOptionalStringList(object, "secure_servers", "dns.secure_servers");
  for (const auto& s : c.secureServers) {
    if (!isEncryptedResolverUrlWithHostname(s)) {
      formatError("dns.secure_servers entries must be named encrypted resolver URLs");
    }
  }
  c.profileId = parseOptionalNonEmptyString(object, "profile_id", "dns.profile_id");
  c.leakGuard = parseOptionalBool(object, "leak_guard", "dns.leak_guard");
  c.allowPlaintextFallback =
      parseOptionalBool(object, "allow_plaintext_fallback", "dns.allow_plaintext_fallback");
  c.bootstrapServers =
      parseOptionalStringList(object, "bootstrap_servers", "dns.bootstrap_servers");
  for (const auto& s : c.bootstrapServers) {
    if (!isIpLiteralText(s)) formatError("dns.bootstrap_servers entries must be IP literals");
  }
  const JsonValue* survivability = object.member("survivability");
  if (!isAbsentOrNull(survivability)) {
    if (!survivability->isObject()) formatError("dns.survivability must be an object when present");
    c.survivability = DnsSurvivabilityConfig::fromJson(*survivability);
    // Both lists must hold at least this many distinct entries. With a quorum of 3, two secure
    // servers fail. As lists are capped at 16 entries, a quorum of 17 or more cannot be met.
    const auto quorum = static_cast<uint64_t>(c.survivability->minResolverQuorum);
    if (c.secureServers.size() < quorum) {
      formatError("dns.secure_servers count must satisfy dns.survivability.min_resolver_quorum");
    }
    if (c.bootstrapServers.size() < quorum) {
      formatError("dns.bootstrap_servers count must satisfy dns.survivability.min_resolver_quorum");
    }
    // Each probed resolver URL must also be configured as a secure server. Both sides are trimmed
    // and lower-cased for the comparison, so a difference in letter case alone does not cause a
    // rejection.
    for (const auto& url : c.survivability->probeTargets.encryptedResolverUrls) {
      const std::string want = lowerAscii(trimUnicode(url));
      const bool listed =
          std::any_of(c.secureServers.begin(), c.secureServers.end(),
                      [&](const std::string& s) { return lowerAscii(trimUnicode(s)) == want; });
      if (!listed) {
        formatError(
            "dns.survivability.probe_targets.encrypted_resolver_urls must be present in "
            "dns.secure_servers");
      }
    }
  }
  // Comparing an optional with true is false when it is unset, so the conflict arises only when
  // both options are explicitly true. Leaving either one out passes.
  if (c.leakGuard == true && c.allowPlaintextFallback == true) {
    formatError("dns cannot enable leak_guard and plaintext fallback together");
  }
  return c;
}

// Unset optionals and empty lists are omitted, so an empty servers array in the input comes back
// as a missing key. fromJson reads both the same way.
JsonValue DnsConfig::toJson() const {
  JsonValue o = jsonObject();
  if (mode) putMember(o, "mode", jsonString(*mode));
  if (!servers.empty()) putMember(o, "servers", jsonStrings(servers));
  if (profileId) putMember(o, "profile_id", jsonString(*profileId));
  if (leakGuard) putMember(o, "leak_guard", jsonBoolean(*leakGuard));
  if (allowPlaintextFallback)
    putMember(o, "allow_plaintext_fallback", jsonBoolean(*allowPlaintextFallback));
  if (!bootstrapServers.empty()) putMember(o, "bootstrap_servers", jsonStrings(bootstrapServers));
  if (!secureServers.empty()) putMember(o, "secure_servers", jsonStrings(secureServers));
  if (survivability) putMember(o, "survivability", survivability->toJson());
  return o;
}

// True as soon as one entry is not a public IP literal, which includes private addresses and the
// word local. An empty list gives false.
bool DnsConfig::hasUnsafeDirectResolver() const {
  return std::any_of(servers.begin(), servers.end(),
                     [](const std::string& s) { return !isPublicIpLiteral(s); });
}

// Secure servers count without inspection, since fromJson only admits ones named by hostname.
// Bootstrap servers are not considered, so a config holding only those gives false.
bool DnsConfig::hasNonLocalResolver() const {
  return std::any_of(servers.begin(), servers.end(),
                     [](const std::string& s) { return isPublicIpLiteral(s); }) ||
         !secureServers.empty();
}

// Covers the same members that toJson can write; a newly added field needs an entry in both, as
// well as in fromJson.
size_t DnsConfig::hash() const {
  size_t h = 0;
  hashField(h, mode);
  hashField(h, servers);
  hashField(h, profileId);
  hashField(h, leakGuard);
  hashField(h, allowPlaintextFallback);
  hashField(h, bootstrapServers);
  hashField(h, secureServers);
  hashField(h, survivability);
  return h;
}

}  // namespace clientcore::runtime
