/*
 * Turns a runtime bundle's JSON into a RuntimeConfig and back. RuntimeConfig::fromJson checks the
 * type and size, then parseJson reads the header fields, hands each block to its own reader and
 * finally applies rules that span blocks. The order matters: the protocol must be known before the
 * engine is checked, the two timestamps before the refresh block, and all blocks before the
 * closing policy checks. A broken rule goes to formatError, and the code after it relies on that
 * call not returning.
 */
#include "client/src/core/runtime/runtime_config.h"

#include <cctype>

namespace clientcore::runtime {

namespace {

// 24 hours in microseconds; a bundle of exactly that length is still accepted.
constexpr std::chrono::microseconds kMaxLifetime{86400LL * 1000000};

// Whether the routing block describes a Russian smart profile: territory "RU", or a profile id
// with "RU" as one of its alphanumeric tokens.
bool isRuSmartRoutingProfile(const RoutingConfig& routing) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which bytes above 127 can be in a signed char.
  auto upper = [](std::string_view s) {
    std::string out(trimUnicode(s));
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  if (routing.territory && upper(*routing.territory) == "RU") return true;
  if (!routing.routingProfileId) return false;
  const std::string id = upper(*routing.routingProfileId);
  std::string token;
  // Runs one step past the end with a zero character, so that a token at the very end is tested
  // too. "eu-ru" yields "EU" and then "RU" and matches; "trunk" is the single token "TRUNK" and
  // does not.
  for (size_t i = 0; i <= id.size(); ++i) {
    const char c = i < id.size() ? id[i] : '\0';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      token += c;
    } else {
      if (token == "RU") return true;
      token.clear();
    }
  }
  return false;
}

// The engine is optional, but when given it must fit the protocol already read: "xray" for
// xrayReality, "awg" otherwise. Case and outer blanks are forgiven, and the lowered form is what
// gets stored.
std::optional<std::string> parseOptionalManagedEngine(const JsonValue* value,
                                                      TunnelProtocol protocol) {
  if (isAbsentOrNull(value)) return std::nullopt;
  if (!value->isString() || trimUnicode(value->text).empty() ||
      containsUnsafeControlCharacters(value->text)) {
    formatError("engine must be a safe single-line string");
  }
  std::string engine = lowerAscii(trimUnicode(value->text));
  const std::string_view want = protocol == TunnelProtocol::xrayReality ? "xray" : "awg";
  if (engine != want) formatError("engine is unsupported for runtime protocol");
  return engine;
}

// Applies to smart tunnel mode only. An enabled domestic bypass, or a profile recognised as RU,
// must come with something to act on, as judged by hasDomesticBypassPayload.
void validateRoutingLaunchReadiness(const RuntimeConfig& c) {
  if (c.routing.mode != RoutingMode::smartTunnel) return;
  // Together with the execution checks in parseJson this leaves amneziawg two valid shapes: smart
  // tunnel with the kXrayAwg engine, or another mode with no execution block.
  if (c.protocol == TunnelProtocol::amneziawg &&
      !(c.execution && c.execution->engine == RuntimeExecutionConfig::kXrayAwg)) {
    formatError("amneziawg smart routing is unsupported without signed xray-awg execution");
  }
  const bool payload = c.routing.hasDomesticBypassPayload();
  // Comparing with true leaves an unset default alone; the RU check below still demands a payload
  // in that case.
  if (c.routing.domesticBypassDefault == true && !payload) {
    formatError(
        "smart_tunnel domestic bypass is enabled but no domestic selectors or launch-ready geo "
        "assets were provided");
  }
  if (isRuSmartRoutingProfile(c.routing) && !payload) {
    formatError(
        "RU smart_tunnel requires domestic_bypass_default and domestic bypass selectors or "
        "launch-ready geo assets");
  }
}

void validateCrossFieldRuntimePolicy(const RuntimeConfig& c) {
  const auto& leak = c.policy.leakDefense;
  // Either block can turn strict mode on by itself, and the other cannot turn it off by saying
  // false.
  const bool strict = c.dns.leakGuard == true || leak.strictDns == true;
  // The two settings conflict only when both are given and differ; one given alone stands.
  if (c.dns.allowPlaintextFallback && leak.allowPlaintextDnsFallback &&
      *c.dns.allowPlaintextFallback != *leak.allowPlaintextDnsFallback) {
    formatError(
        "dns.allow_plaintext_fallback conflicts with "
        "policy.leak_defense.allow_plaintext_dns_fallback");
  }
  // Looks at both settings because either may be given alone, which the conflict check above lets
  // through.
  if (strict && (c.dns.allowPlaintextFallback == true || leak.allowPlaintextDnsFallback == true)) {
    formatError("strict DNS leak defense cannot allow plaintext DNS fallback");
  }
  if (strict && !c.dns.survivability)
    formatError("strict DNS leak defense requires dns.survivability proof contract");
  if (strict && c.dns.hasUnsafeDirectResolver()) {
    formatError("strict DNS leak defense cannot use local or private DNS resolvers");
  }
  // Separate from the check before it: having no unsafe resolver does not prove that there is a
  // usable one, for instance when none is listed.
  if (strict && !c.dns.hasNonLocalResolver())
    formatError("strict DNS leak defense requires at least one non-local resolver");
  // Applies outside strict mode as well, comparing the resolver strategy with the wire name of the
  // routing block's DNS mode.
  if (c.dns.survivability && c.routing.dnsMode &&
      c.dns.survivability->resolverStrategy != wireName(*c.routing.dnsMode)) {
    formatError("dns.survivability.resolver_strategy conflicts with routing.dns_mode");
  }
  if (strict && c.routing.dnsMode == DnsMode::localFirst) {
    formatError("strict DNS leak defense requires routing.dns_mode remote_first");
  }
  // 1280 bytes is the smallest MTU IPv6 permits on a link, so 1279 is refused unless IPv6 routing
  // is set to false.
  if (c.routing.ipv6 != false && c.policy.mtu < 1280)
    formatError("IPv6 routing requires policy.mtu >= 1280");
}

RuntimeConfig parseJson(const JsonValue& o, std::string_view managedAssetOrigin) {
  RuntimeConfig c;
  const JsonValue* schema = o.member("schema");
  // The schema is settled before anything else, so a bundle of an unknown format is reported as
  // such and not as a list of odd members. It is compared exactly, without trimming or case
  // folding.
  if (schema == nullptr || !schema->isString()) formatError("schema field is required");
  if (containsUnsafeControlCharacters(schema->text))
    formatError("schema must be a safe single-line string");
  if (schema->text != RuntimeConfig::kSchema)
    formatError("Unknown runtime config schema; client update may be required");
  c.schema = schema->text;
  c.sessionId = parseRequiredSingleLineString(o.member("session_id"), "session_id");
  c.issuedAt = parseDateTime(o.member("issued_at"), "issued_at");
  c.expiresAt = parseDateTime(o.member("expires_at"), "expires_at");
  // Equal times are refused, so the lifetime compared with the maximum is always positive.
  if (c.expiresAt <= c.issuedAt) formatError("expires_at must be after issued_at");
  if (c.expiresAt - c.issuedAt > kMaxLifetime)
    formatError("runtime bundle lifetime exceeds maximum TTL");
  const JsonValue* protocol = o.member("protocol");
  if (protocol == nullptr || !protocol->isString()) formatError("protocol is required");
  if (containsUnsafeControlCharacters(protocol->text))
    formatError("protocol must be a safe single-line string");
  c.protocol = tunnelProtocolFromWire(protocol->text);
  // Presence alone is refused, even with a null value, unlike the optional blocks below, where
  // null counts as absent.
  for (std::string_view key : {"sing_box", "singbox", "sing-box"}) {
    if (o.member(key) != nullptr) {
      formatError(std::string(key) + " raw config is not a managed Vantorell runtime engine");
    }
  }
  c.engine = parseOptionalManagedEngine(o.member("engine"), c.protocol);
  const JsonValue* server = o.member("server");
  if (server == nullptr || !server->isObject()) formatError("server is required");
  c.server = ServerConfig::fromJson(*server);
  const JsonValue* routing = o.member("routing");
  if (routing == nullptr || !routing->isObject()) formatError("routing is required");
  c.routing = RoutingConfig::fromJson(*routing, managedAssetOrigin);
  const JsonValue* dns = o.member("dns");
  if (dns == nullptr || !dns->isObject()) formatError("dns is required");
  c.dns = DnsConfig::fromJson(*dns);
  const JsonValue* policy = o.member("policy");
  if (policy == nullptr || !policy->isObject()) formatError("policy is required");
  c.policy = PolicyConfig::fromJson(*policy);
  // When this block is absent or null, the default-constructed transition policy stays in place.
  if (const JsonValue* transition = o.member("transition_policy"); !isAbsentOrNull(transition)) {
    if (!transition->isObject()) formatError("transition_policy must be an object when present");
    c.transitionPolicy = TransitionPolicyConfig::fromJson(*transition);
  }
  if (const JsonValue* refresh = o.member("refresh"); !isAbsentOrNull(refresh)) {
    if (!refresh->isObject()) formatError("refresh must be an object when present");
    // Passes the bundle's expiry first and its issue time second; swapping them would still
    // compile if both parameters are instants.
    c.refresh = RuntimeRefreshConfig::fromJson(*refresh, c.expiresAt, c.issuedAt);
  }
  if (const JsonValue* xray = o.member("xray"); !isAbsentOrNull(xray)) {
    if (!xray->isObject()) formatError("xray must be an object when present");
    c.xray = XrayConfig::fromJson(*xray);
  }
  if (const JsonValue* awg = o.member("awg"); !isAbsentOrNull(awg)) {
    if (!awg->isObject()) formatError("awg must be an object when present");
    c.awg = AwgConfig::fromJson(*awg);
  }
  // Exactly one transport block is allowed, and it must be the one the protocol names. Both blocks
  // are parsed before this, so a malformed block that does not belong is reported for its contents
  // first.
  if (c.protocol == TunnelProtocol::xrayReality) {
    if (!c.xray) formatError("xray config block is required when protocol is \"xray.reality\"");
    if (c.awg)
      formatError("awg config block must not be present when protocol is \"xray.reality\"");
  } else {
    if (!c.awg) formatError("awg config block is required when protocol is \"amneziawg\"");
    if (c.xray) formatError("xray config block must not be present when protocol is \"amneziawg\"");
  }
  if (o.member("lane") != nullptr) formatError("Unsupported root execution marker");
  // A null execution is not skipped like the other optional blocks: it goes on to the block's own
  // reader.
  if (const JsonValue* execution = o.member("execution"); execution != nullptr) {
    c.execution = RuntimeExecutionConfig::fromJson(*execution);
  }
  // The kXrayAwg engine belongs to amneziawg in smart tunnel mode alone, and the next check ties
  // other engines to xrayReality.
  if (c.execution && c.execution->engine == RuntimeExecutionConfig::kXrayAwg &&
      (c.protocol != TunnelProtocol::amneziawg || c.routing.mode != RoutingMode::smartTunnel)) {
    formatError("AWG core execution requires Smart AWG");
  }
  if (c.execution && c.execution->engine != RuntimeExecutionConfig::kXrayAwg &&
      c.protocol != TunnelProtocol::xrayReality) {
    formatError("Routing core execution does not match transport");
  }
  // These come last because they compare finished blocks; run earlier, they would judge default
  // values.
  validateRoutingLaunchReadiness(c);
  validateCrossFieldRuntimePolicy(c);
  return c;
}

}  // namespace

// Matches the wire text exactly, so a different case or an outer blank is an unknown protocol.
// wireName is the inverse, and a new protocol has to be added to both.
TunnelProtocol tunnelProtocolFromWire(std::string_view text) {
  if (text == "xray.reality") return TunnelProtocol::xrayReality;
  if (text == "amneziawg") return TunnelProtocol::amneziawg;
  formatError("Unknown tunnel protocol");
}

std::string_view wireName(TunnelProtocol protocol) {
  return protocol == TunnelProtocol::xrayReality ? "xray.reality" : "amneziawg";
}

std::string toString(TunnelProtocol protocol) {
  return protocol == TunnelProtocol::xrayReality ? "TunnelProtocol.xrayReality"
                                                 : "TunnelProtocol.amneziawg";
}

// The object test comes first because parseJson looks up members straight away. A bundle of
// exactly kMaxSizeBytes is accepted.
RuntimeConfig RuntimeConfig::fromJson(const JsonValue& object,
                                      std::string_view managedAssetOrigin) {
  if (!object.isObject()) formatError("Runtime config has invalid field types or JSON values");
  // Measured on the compact re-encoding, before any block is read.
  if (base::json::writeLiteral(object).size() > kMaxSizeBytes)
    formatError("Runtime config exceeds maximum size");
  return parseJson(object, managedAssetOrigin);
}

// Optional parts are written only when set, but transition_policy is always written, so a bundle
// that arrived without it gains the default block when encoded again.
JsonValue RuntimeConfig::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "schema", jsonString(schema));
  putMember(o, "session_id", jsonString(sessionId));
  putMember(o, "issued_at", jsonString(formatIso8601Utc(issuedAt)));
  putMember(o, "expires_at", jsonString(formatIso8601Utc(expiresAt)));
  putMember(o, "protocol", jsonString(wireName(protocol)));
  if (engine) putMember(o, "engine", jsonString(*engine));
  if (execution) putMember(o, "execution", execution->toJson());
  putMember(o, "server", server.toJson());
  putMember(o, "dns", dns.toJson());
  putMember(o, "routing", routing.toJson());
  putMember(o, "policy", policy.toJson());
  putMember(o, "transition_policy", transitionPolicy.toJson());
  if (refresh) putMember(o, "refresh", refresh->toJson());
  if (xray) putMember(o, "xray", xray->toJson());
  if (awg) putMember(o, "awg", awg->toJson());
  return o;
}

// The expiry instant itself already counts as expired.
bool RuntimeConfig::isExpired(Instant now) const { return now >= expiresAt; }

// Equal configs must give equal hashes, so a field that equality ignores must not be added here.
// Each call folds its field into the running value h.
size_t RuntimeConfig::hash() const {
  size_t h = 0;
  hashField(h, schema);
  hashField(h, sessionId);
  hashField(h, issuedAt);
  hashField(h, expiresAt);
  hashField(h, protocol);
  hashField(h, engine);
  hashField(h, execution);
  hashField(h, server);
  hashField(h, dns);
  hashField(h, routing);
  hashField(h, policy);
  hashField(h, transitionPolicy);
  hashField(h, refresh);
  hashField(h, xray);
  hashField(h, awg);
  return h;
}

// A short label for the bundle; none of the nested blocks appear in it.
std::string RuntimeConfig::toString() const {
  return "RuntimeConfig(" + schema + ", session=" + sessionId +
         ", protocol=" + std::string(wireName(protocol)) + ")";
}

}  // namespace clientcore::runtime
