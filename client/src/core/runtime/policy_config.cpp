/*
 * Reads the policy, transition, refresh and execution sections of a runtime configuration from
 * JSON, checks them and writes them back. Each fromJson reports the first problem it meets through
 * formatError, and the code after such a call relies on it not returning, since it goes on to use
 * the value just tested. Optional settings stay unset when the key is absent or null, and toJson
 * leaves them out again, so "not given" is never turned into false. PolicyConfig contains the
 * leak-defence section and calls its methods for reading, writing and hashing; the other sections
 * stand alone. The hash methods fold in the fields one by one and go with equality.
 */
#include "client/src/core/runtime/policy_config.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace clientcore::runtime {

namespace {

// Prefix of the error texts built by the two extract helpers; the rules between fields in
// RuntimeLeakDefenseConfig::fromJson spell the path out.
constexpr std::string_view kLeakPath = "policy.leak_defense.";

// Gives three outcomes: unset for an absent or null key, otherwise true or false. Callers depend
// on the difference, because an explicit false is refused for some keys where a missing one is
// accepted. Strings such as "true" and numbers are errors, not converted.
std::optional<bool> extractBool(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.member(key);
  if (isAbsentOrNull(v)) return std::nullopt;
  if (!v->isBool()) formatError(std::string(kLeakPath) + std::string(key) + " must be a boolean");
  return v->boolean;
}

// Trims and lowers the value before matching, so " Minimize " is accepted and stored as
// "minimize". The entries of allowed must therefore be lower case themselves, or they could never
// match.
std::optional<std::string> extractOptionalNonEmptyString(
    const JsonValue& object, std::string_view key, const std::vector<std::string_view>& allowed) {
  const std::string path = std::string(kLeakPath) + std::string(key);
  const JsonValue* v = object.member(key);
  if (isAbsentOrNull(v)) return std::nullopt;
  if (!v->isString() || trimUnicode(v->text).empty())
    formatError(path + " must be a non-empty string");
  std::string token = lowerAscii(trimUnicode(v->text));
  const bool safe = std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' ||
           c == '-';
  });
  // The control-character check looks at the raw text, not the token, so characters that trimming
  // would remove are still seen. These shape checks come before the list check, so a malformed
  // value gets its own message.
  if (containsUnsafeControlCharacters(v->text) || textLength(token) > 128 || !safe) {
    formatError(path + " must be a safe single-line token");
  }
  if (std::find(allowed.begin(), allowed.end(), token) == allowed.end()) {
    // The message lists what is allowed, as in "platform_default, minimize", and doesn't repeat
    // the value received.
    std::string list;
    for (auto a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    formatError(path + " must be one of: " + list);
  }
  return token;
}

int64_t parsePositiveSeconds(const JsonValue* value, std::string_view path) {
  auto n = jsonInt(value);
  // A count whose microseconds overflow is refused like any other bad count.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000;
  // The limit is 9223372036854775807 / 1000000 = 9223372036854 seconds. Zero is refused too, so
  // callers get a count of at least one.
  if (!n || *n <= 0 || *n > kMaxSeconds)
    formatError(std::string(path) + " must be a positive integer");
  return *n;
}

// Numeric equality of a JSON number with an integer: 1, 1.0 and 1e0 are all 1.
bool numberEquals(const JsonValue* value, double expected) {
  // The type is checked first so that text is known to hold a number's literal before strtod reads
  // it; a string "1" does not count as 1.
  if (value == nullptr || !value->isNumber()) return false;
  return std::strtod(value->text.c_str(), nullptr) == expected;
}

}  // namespace

// All keys are read first and the rules between them are checked afterwards, so a wrong type is
// reported before a conflict. In the comparisons an unset value equals neither true nor false: "==
// false" catches only an explicit false, while "!= true" also catches a missing key. Keys not
// named here are ignored.
RuntimeLeakDefenseConfig RuntimeLeakDefenseConfig::fromJson(const JsonValue& object) {
  RuntimeLeakDefenseConfig c;
  c.strictDns = extractBool(object, "strict_dns");
  c.allowPlaintextDnsFallback = extractBool(object, "allow_plaintext_dns_fallback");
  c.normalizeMtu = extractBool(object, "normalize_mtu");
  c.blockLocalProxyExposure = extractBool(object, "block_local_proxy_exposure");
  c.interfaceVisibility = extractOptionalNonEmptyString(object, "interface_visibility",
                                                        {"platform_default", "minimize"});
  c.appInventoryPolicy = extractOptionalNonEmptyString(object, "app_inventory_policy",
                                                       {"launcher_picker_only", "disabled"});
  c.platformVpnPermissionDisclosure = extractBool(object, "platform_vpn_permission_disclosure");
  c.routeAssetFreshnessGate = extractBool(object, "route_asset_freshness_gate");
  c.blockStunOutsideTunnel = extractBool(object, "block_stun_outside_tunnel");
  c.browserWebrtcLeakDisclosure = extractBool(object, "browser_webrtc_leak_disclosure");
  c.failClosedOnUnprovenSplitTunnel = extractBool(object, "fail_closed_on_unproven_split_tunnel");

  if (c.strictDns == true && c.allowPlaintextDnsFallback == true) {
    formatError("policy.leak_defense cannot enable strict_dns and plaintext fallback together");
  }
  // Strict DNS must be switched on explicitly: {"route_asset_freshness_gate": true} alone is
  // refused, because an unset strict_dns is not true.
  if (c.routeAssetFreshnessGate == true && c.strictDns != true) {
    formatError("policy.leak_defense.route_asset_freshness_gate requires strict_dns");
  }
  // This check and the next three of its kind accept a missing key and refuse only an explicit
  // false. For the freshness gate, together with the rule above, that leaves two valid states:
  // unset, or true with strict_dns true.
  if (c.platformVpnPermissionDisclosure == false) {
    formatError("policy.leak_defense.platform_vpn_permission_disclosure must not be disabled");
  }
  if (c.routeAssetFreshnessGate == false) {
    formatError("policy.leak_defense.route_asset_freshness_gate must not be disabled");
  }
  if (c.blockLocalProxyExposure == false) {
    formatError("policy.leak_defense.block_local_proxy_exposure must not be disabled");
  }
  if (c.failClosedOnUnprovenSplitTunnel == false) {
    formatError("policy.leak_defense.fail_closed_on_unproven_split_tunnel must not be disabled");
  }
  // Unlike the settings above, this one may be false, but only with the disclosure set to true;
  // leaving the disclosure out is not enough.
  if (c.blockStunOutsideTunnel == false && c.browserWebrtcLeakDisclosure != true) {
    formatError(
        "policy.leak_defense.block_stun_outside_tunnel=false requires "
        "browser_webrtc_leak_disclosure=true");
  }
  return c;
}

// Writes only what is set. Writing false for an unset flag would change its meaning, and fromJson
// would refuse the result for the flags that must not be disabled.
JsonValue RuntimeLeakDefenseConfig::toJson() const {
  JsonValue o = jsonObject();
  auto putBool = [&](const char* key, const std::optional<bool>& v) {
    if (v) putMember(o, key, jsonBoolean(*v));
  };
  putBool("strict_dns", strictDns);
  putBool("allow_plaintext_dns_fallback", allowPlaintextDnsFallback);
  putBool("normalize_mtu", normalizeMtu);
  putBool("block_local_proxy_exposure", blockLocalProxyExposure);
  if (interfaceVisibility) putMember(o, "interface_visibility", jsonString(*interfaceVisibility));
  if (appInventoryPolicy) putMember(o, "app_inventory_policy", jsonString(*appInventoryPolicy));
  putBool("platform_vpn_permission_disclosure", platformVpnPermissionDisclosure);
  putBool("route_asset_freshness_gate", routeAssetFreshnessGate);
  putBool("block_stun_outside_tunnel", blockStunOutsideTunnel);
  putBool("browser_webrtc_leak_disclosure", browserWebrtcLeakDisclosure);
  putBool("fail_closed_on_unproven_split_tunnel", failClosedOnUnprovenSplitTunnel);
  return o;
}

// Empty means that no field is set; a field holding an explicit false makes the object non-empty.
bool RuntimeLeakDefenseConfig::isEmpty() const { return *this == RuntimeLeakDefenseConfig{}; }

// A new field that takes part in equality should be added here as well. Leaving it out only causes
// more collisions, but hashing something equality ignores would give equal objects different
// hashes.
size_t RuntimeLeakDefenseConfig::hash() const {
  size_t h = 0;
  hashField(h, strictDns);
  hashField(h, allowPlaintextDnsFallback);
  hashField(h, normalizeMtu);
  hashField(h, blockLocalProxyExposure);
  hashField(h, interfaceVisibility);
  hashField(h, appInventoryPolicy);
  hashField(h, platformVpnPermissionDisclosure);
  hashField(h, routeAssetFreshnessGate);
  hashField(h, blockStunOutsideTunnel);
  hashField(h, browserWebrtcLeakDisclosure);
  hashField(h, failClosedOnUnprovenSplitTunnel);
  return h;
}

// kill_switch and mtu are required, the rest may be absent or null. The ranges include both ends,
// so an mtu of 576 or 9000 passes while 575 and 9001 are refused.
PolicyConfig PolicyConfig::fromJson(const JsonValue& object) {
  PolicyConfig c;
  auto killSwitch = jsonBool(object.member("kill_switch"));
  // This tests whether a boolean was found, not its value: "kill_switch": false is valid and is
  // stored as false.
  if (!killSwitch) formatError("policy.kill_switch is required");
  c.killSwitch = *killSwitch;
  auto mtu = jsonInt(object.member("mtu"));
  if (!mtu || *mtu < 576 || *mtu > 9000)
    formatError("policy.mtu must be an integer between 576 and 9000");
  c.mtu = *mtu;
  if (const JsonValue* v = object.member("connect_timeout_ms"); !isAbsentOrNull(v)) {
    auto n = v->asInt64();
    if (!n || *n < 1000 || *n > 120000)
      formatError("policy.connect_timeout_ms must be between 1000 and 120000");
    c.connectTimeoutMs = *n;
  }
  if (const JsonValue* v = object.member("persistent_keepalive"); !isAbsentOrNull(v)) {
    auto n = v->asInt64();
    // Zero is a valid value and is stored as set, so toJson writes it back, unlike a missing key.
    if (!n || *n < 0 || *n > 300)
      formatError("policy.persistent_keepalive must be between 0 and 300");
    c.persistentKeepalive = *n;
  }
  if (const JsonValue* v = object.member("leak_defense"); !isAbsentOrNull(v)) {
    // The type is checked here because RuntimeLeakDefenseConfig::fromJson looks up members
    // straight away, without asking whether it was given an object.
    if (!v->isObject()) formatError("policy.leak_defense must be an object");
    c.leakDefense = RuntimeLeakDefenseConfig::fromJson(*v);
  }
  return c;
}

JsonValue PolicyConfig::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "kill_switch", jsonBoolean(killSwitch));
  putMember(o, "mtu", jsonInteger(mtu));
  if (connectTimeoutMs) putMember(o, "connect_timeout_ms", jsonInteger(*connectTimeoutMs));
  if (persistentKeepalive) putMember(o, "persistent_keepalive", jsonInteger(*persistentKeepalive));
  // An empty "leak_defense": {} in the input is therefore not written back; reading the result
  // gives an equal config, since a missing section leaves the same unset fields.
  if (!leakDefense.isEmpty()) putMember(o, "leak_defense", leakDefense.toJson());
  return o;
}

size_t PolicyConfig::hash() const {
  size_t h = 0;
  hashField(h, killSwitch);
  hashField(h, mtu);
  hashField(h, connectTimeoutMs);
  hashField(h, persistentKeepalive);
  hashField(h, leakDefense);
  return h;
}

// Works as a gate more than a reader: one combination of values is accepted, and nothing from the
// input is stored.
TransitionPolicyConfig TransitionPolicyConfig::fromJson(const JsonValue& object) {
  const JsonValue* schema = object.member("schema");
  if (schema == nullptr || !schema->isString() || schema->text != kSchema) {
    formatError("transition_policy.schema must be " + std::string(kSchema));
  }
  // The comparison is numeric, so 1.0 passes as well as 1, but the string "1" doesn't.
  if (!numberEquals(object.member("version"), 1))
    formatError("transition_policy.version must be 1");
  constexpr std::string_view kFlags[] = {
      "fail_closed_imports",          "ignore_stale_session_events", "reconnect_on_link_change",
      "reconnect_on_initial_network", "reconnect_on_wifi_ap_change", "stop_on_captive_portal"};
  // A missing flag fails in the same way as false, and the error names the first bad key in the
  // order of the array.
  for (auto key : kFlags) {
    if (!isJsonTrue(object.member(key)))
      formatError("transition_policy." + std::string(key) + " must be true");
  }
  // The default object is enough, since every input that gets this far has the same schema,
  // version and flags.
  return {};
}

JsonValue TransitionPolicyConfig::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "schema", jsonString(kSchema));
  putMember(o, "version", jsonInteger(1));
  putMember(o, "fail_closed_imports", jsonBoolean(failClosedImports));
  putMember(o, "ignore_stale_session_events", jsonBoolean(ignoreStaleSessionEvents));
  putMember(o, "reconnect_on_link_change", jsonBoolean(reconnectOnLinkChange));
  putMember(o, "reconnect_on_initial_network", jsonBoolean(reconnectOnInitialNetwork));
  putMember(o, "reconnect_on_wifi_ap_change", jsonBoolean(reconnectOnWifiApChange));
  putMember(o, "stop_on_captive_portal", jsonBoolean(stopOnCaptivePortal));
  return o;
}

// Folds in six constants, one for each flag that fromJson requires to be true, so all instances
// hash alike.
size_t TransitionPolicyConfig::hash() const {
  size_t h = 0;
  for (int k = 0; k < 6; ++k) hashField(h, true);
  return h;
}

// expiresAt comes before issuedAt and both have the same type, so swapped arguments would compile
// and make the window check below go wrong.
RuntimeRefreshConfig RuntimeRefreshConfig::fromJson(const JsonValue& object, Instant expiresAt,
                                                    Instant issuedAt) {
  if (parseRequiredSingleLineString(object.member("strategy"), "refresh.strategy") != kStrategy) {
    formatError("refresh.strategy is unsupported");
  }
  RuntimeRefreshConfig c;
  c.recommendedAfter =
      parseDateTime(object.member("recommended_after"), "refresh.recommended_after");
  c.staleAfter = parseDateTime(object.member("stale_after"), "refresh.stale_after");
  c.recommendedIntervalSec = std::chrono::seconds(parsePositiveSeconds(
      object.member("recommended_interval_sec"), "refresh.recommended_interval_sec"));
  c.retryAfterSec = std::chrono::seconds(
      parsePositiveSeconds(object.member("retry_after_sec"), "refresh.retry_after_sec"));
  // Together with the next check this gives issuedAt <= recommendedAfter < staleAfter ==
  // expiresAt. For a bundle issued at 10:00 that expires at 12:00, a recommended time of 10:00
  // passes and 12:00 fails. The window is measured against stale_after first, so if both rules are
  // broken, this message is the one reported.
  if (c.recommendedAfter < issuedAt || c.recommendedAfter >= c.staleAfter) {
    formatError("refresh.recommended_after must be inside the bundle validity window");
  }
  if (c.staleAfter != expiresAt) formatError("refresh.stale_after must match expires_at");
  return c;
}

JsonValue RuntimeRefreshConfig::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "strategy", jsonString(kStrategy));
  putMember(o, "recommended_after", jsonString(formatIso8601Utc(recommendedAfter)));
  putMember(o, "recommended_interval_sec", jsonInteger(recommendedIntervalSec.count()));
  putMember(o, "retry_after_sec", jsonInteger(retryAfterSec.count()));
  putMember(o, "stale_after", jsonString(formatIso8601Utc(staleAfter)));
  return o;
}

size_t RuntimeRefreshConfig::hash() const {
  size_t h = 0;
  // The strategy is a constant and adds nothing that tells two objects apart; the four other
  // fields do.
  hashField(h, std::string(kStrategy));
  hashField(h, recommendedAfter);
  hashField(h, static_cast<int64_t>(recommendedIntervalSec.count()));
  hashField(h, static_cast<int64_t>(retryAfterSec.count()));
  hashField(h, staleAfter);
  return h;
}

// Unlike the other sections, this one has a closed set of keys: an unknown one is an error. Only
// the engine is kept, and toJson rebuilds the contract and the capability from it.
RuntimeExecutionConfig RuntimeExecutionConfig::fromJson(const JsonValue& value) {
  // A value that is not an object ends up as a missing contract and is refused below, so the later
  // lookups work on an object.
  const JsonValue* contract = value.isObject() ? value.member("contract") : nullptr;
  if (contract == nullptr || !contract->isString() || contract->text != kContract) {
    formatError("Unsupported runtime execution contract");
  }
  const JsonValue* engine = value.member("engine");
  constexpr std::string_view kEngines[] = {"windows-xray-native", "windows-xray-legacy",
                                           "apple-xray", "apple-libbox", "xray-awg"};
  if (engine == nullptr || !engine->isString() ||
      std::find(std::begin(kEngines), std::end(kEngines), engine->text) == std::end(kEngines)) {
    formatError("Unsupported runtime execution engine");
  }
  const bool xrayAwg = engine->text == kXrayAwg;
  // required_capability is allowed only for the kXrayAwg engine, so the engine must be known
  // before this loop. With "apple-xray" the same key is an unsupported field.
  for (const auto& m : value.members) {
    if (m.name != "contract" && m.name != "engine" &&
        !(xrayAwg && m.name == "required_capability")) {
      formatError("Unsupported runtime execution fields");
    }
  }
  const JsonValue* capability = value.member("required_capability");
  // Presence has to be settled before the next check dereferences the pointer. A JSON null is
  // present but not a string, so it gets the capability message instead of this one.
  if (xrayAwg && capability == nullptr) formatError("Unsupported runtime execution fields");
  if (xrayAwg && (!capability->isString() || capability->text != kAwgSmartCapability)) {
    formatError("Unsupported runtime execution capability");
  }
  return RuntimeExecutionConfig{engine->text};
}

JsonValue RuntimeExecutionConfig::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "contract", jsonString(kContract));
  putMember(o, "engine", jsonString(engine));
  if (engine == kXrayAwg) putMember(o, "required_capability", jsonString(kAwgSmartCapability));
  return o;
}

// The engine is the only value fromJson stores, so it alone decides the hash.
size_t RuntimeExecutionConfig::hash() const { return std::hash<std::string>()(engine); }

}  // namespace clientcore::runtime
