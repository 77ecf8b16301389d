/*
 * Turns the JSON envelope of a user's own server into a RuntimeConfig and holds the rules that
 * such a configuration must keep. ParsePrivateProfile checks the raw text, decodes the envelope,
 * fills in fixed defaults and hands the settings, kept as raw text until then, to the reader for
 * the protocol. That reader fills the protocol block and the shared routing, DNS and MTU fields.
 * The rules run last because they compare the block with those shared fields. They can also be
 * called on a configuration changed after parsing, so they repeat the envelope's field checks.
 */
#include "native/shared/desktopruntime/private_profile.h"

#include <algorithm>
#include <optional>

#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "base/json/tokens.h"
#include "base/net/ip.h"
#include "base/text/text.h"
#include "native/shared/desktopruntime/awg_config.h"
#include "native/shared/desktopruntime/json_binding.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime {
namespace {

using base::Error;
using base::Result;
using base::Status;

constexpr int64_t kDefaultMTU = 1420;
// Fixed for REALITY profiles, whose settings have no MTU member; WireGuard and AmneziaWG fall back
// to kDefaultMTU instead.
constexpr int64_t kXrayMTU = 1280;
constexpr int64_t kConnectTimeoutMS = 15000;
constexpr size_t kMaxAllowedIPs = 128;
constexpr size_t kMaxAddresses = 16;
constexpr size_t kMaxDNSServers = 16;
constexpr size_t kMaxBootstrapIPs = 16;
constexpr size_t kMaxNameCodePoints = 80;
// The longest IPv6 text with an embedded IPv4 tail has 45 characters, and "/128" adds 4, which
// makes 49.
constexpr size_t kMaxCIDRBytes = 49;
constexpr std::string_view kVisionFlow = "xtls-rprx-vision";
// ParsePrivateProfile joins this to the profile ID to form the server ID, and the rules rebuild
// the same string to check it.
constexpr std::string_view kPrivateServerIDPrefix = "private:";

// Failures share this one code, so a caller can't tell from the error which check refused the
// input.
Error invalid() { return Error(std::string(kPrivateProfileInvalid)); }

struct PrivateEndpoint {
  std::string Host;
  int64_t Port = 0;
};

struct PrivateProfileEnvelope {
  std::string Schema;
  std::string ProfileID;
  std::string Name;
  std::string SessionID;
  std::string Protocol;
  PrivateEndpoint Endpoint;
  // An absent member leaves this empty, which the protocol readers refuse as text that is no JSON
  // value; there are no default settings.
  std::string Config;  // raw JSON text of the protocol's settings; empty when absent
};

// The settings of a private "xray.reality" profile.
struct RealitySettings {
  std::string UUID;
  std::string ServerName;
  std::string PublicKey;
  std::string ShortID;
  std::string Fingerprint;
  std::string Flow;
};

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, PrivateEndpoint& out) {
  return decodeObject(v, ctx, {field("host", out.Host), field("port", out.Port)});
}

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, PrivateProfileEnvelope& out) {
  // The settings are read later, by protocol, from their own text.
  auto rawConfig = [&out](const JsonValue& value, const DecodeContext& c) -> Status {
    // Copies the exact source text of the value, so a number or string reaches the protocol's
    // decoder as it was written. A JSON null arrives as the text "null" and is refused there,
    // because it is not an object.
    out.Config = std::string(value.raw(c.source));
    return {};
  };
  return decodeObject(v, ctx,
                      {field("schema", out.Schema),
                       field("profile_id", out.ProfileID),
                       field("name", out.Name),
                       field("session_id", out.SessionID),
                       field("protocol", out.Protocol),
                       field("endpoint", out.Endpoint),
                       {"config", rawConfig}});
}

// Members outside this list, such as "alpn", make the strict decoder fail, so an envelope can't
// set the Xray options that readRealitySettings leaves untouched.
Status decodeInto(const JsonValue& v, const DecodeContext& ctx, RealitySettings& out) {
  return decodeObject(v, ctx,
                      {field("uuid", out.UUID), field("server_name", out.ServerName),
                       field("public_key", out.PublicKey), field("short_id", out.ShortID),
                       field("fingerprint", out.Fingerprint), field("flow", out.Flow)});
}

// Decodes one code point of valid UTF-8 at s[i] and moves i past it.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  // Reads without a bounds check, so the caller must have validated the whole string as UTF-8
  // first. The cast keeps bytes above 0x7F from turning negative where char is signed.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The shift leaves just the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for
  // three, 0x07 for four. For D0 B6, 0xD0 & 0x1F is 0x10; shifted left by 6 and joined with 0x36
  // it gives U+0436.
  char32_t cp = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  i += length;
  return cp;
}

// Refuses the C0 controls, DEL with the C1 controls, and the bidirectional embeddings, overrides
// and isolates, which could make a displayed name read in a different order than it is stored.
bool isRefusedNameCharacter(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

bool prefixContains(const base::net::IpPrefix& prefix, const base::net::IpAddress& address) {
  // Without this check an IPv4 prefix would be compared with the leading bytes of an IPv6 address,
  // and a /0 route of one family would match the other.
  if (prefix.address.is4() != address.is4()) return false;
  const auto& want = prefix.address.bytes();
  const auto& have = address.bytes();
  const int whole = prefix.bits / 8;
  if (!std::equal(want.begin(), want.begin() + whole, have.begin())) return false;
  const int rest = prefix.bits % 8;
  // This return also keeps a full-length prefix from reading past the address: for a /32, whole is
  // 4, one beyond the last IPv4 byte.
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (want[whole] & mask) == (have[whole] & mask);
}

// A colon is enough to tell the families apart, because IPv4 prefixes contain none. The entries
// aren't parsed here; the rules refuse malformed ones afterwards.
bool allowedIPsCarryIPv6(const std::vector<std::string>& allowedIPs) {
  return std::any_of(allowedIPs.begin(), allowedIPs.end(),
                     [](const std::string& entry) { return entry.find(':') != std::string::npos; });
}

// The members of the AmneziaWG settings other than "allowed_ips" and "mtu", which belong to the
// profile, written out again as one object for the block's own strict decoder.
std::string awgBlockText(const JsonValue& settings, std::string_view source) {
  std::string text = "{";
  for (const auto& member : settings.members) {
    // Names are compared exactly, so "MTU" or "Allowed_IPs" is copied through and left to the
    // block decoder to judge. Both names skipped here must be read by readAWGSettings, or they
    // would vanish without an error.
    if (member.name == "allowed_ips" || member.name == "mtu") continue;
    // The text holds more than the opening brace once a member has been written, so skipped
    // members leave no stray comma behind.
    if (text.size() > 1) text += ',';
    // The name is written through the JSON writer to be quoted and escaped again, while the value
    // is copied as source text and keeps its original spelling.
    text += base::json::writeCompact(base::json::Json(member.name));
    text += ':';
    text += member.value.raw(source);
  }
  text += '}';
  return text;
}

Status readAWGSettings(std::string_view config, RuntimeConfig& cfg) {
  auto settings = base::json::readValue(config);
  if (!settings.ok() || !settings->isObject()) return invalid();
  // The context refers to the same text that was parsed, because raw values are cut out of that
  // source.
  const DecodeContext ctx{config, UnknownMembers::kRefuse, AWGMode::kPrivateProfile};
  const JsonValue* allowedIPs = settings->member("allowed_ips");
  if (allowedIPs == nullptr || !decodeInto(*allowedIPs, ctx, cfg.Routing.AllowedIPs).ok()) {
    return invalid();
  }
  // Without the member, Policy.MTU keeps the default set by ParsePrivateProfile. An explicit 0 is
  // stored as 0 and fails the MTU range rule, unlike in the WireGuard reader, where 0 selects the
  // default.
  if (const JsonValue* mtu = settings->member("mtu")) {
    int64_t value = 0;
    if (!decodeInto(*mtu, ctx, value).ok()) return invalid();
    cfg.Policy.MTU = value;
  }
  AWGConfig block;
  if (!unmarshalJSON(block, awgBlockText(*settings, config), AWGMode::kPrivateProfile).ok()) {
    return invalid();
  }
  // The DNS list is copied before the block is moved into the configuration, and
  // validateAWGProfile later requires both lists to match.
  cfg.DNS.Servers = block.DNS;
  cfg.AWG = std::move(block);
  return {};
}

Status readWireGuardSettings(std::string_view config, RuntimeConfig& cfg) {
  WireGuardConfig wg;
  if (!strictPrivateDecode(config, wg).ok()) return invalid();
  // Runs before the copy below so that the block and Policy.MTU hold the same number, which
  // validateWireGuardProfile compares.
  if (wg.MTU == 0) wg.MTU = kDefaultMTU;
  cfg.Policy.MTU = wg.MTU;
  cfg.DNS.Servers = wg.DNS;
  cfg.Routing.AllowedIPs = wg.AllowedIPs;
  cfg.WireGuard = std::move(wg);
  return {};
}

Status readRealitySettings(std::string_view config, RuntimeConfig& cfg) {
  RealitySettings settings;
  if (!strictPrivateDecode(config, settings).ok()) return invalid();
  XrayConfig xray;
  xray.UUID = settings.UUID;
  xray.ServerName = settings.ServerName;
  xray.PublicKey = settings.PublicKey;
  xray.ShortID = settings.ShortID;
  xray.Fingerprint = settings.Fingerprint;
  xray.Flow = settings.Flow;
  // Security, transport, routes, DNS servers and MTU are fixed here, since RealitySettings has no
  // members for them. Routing both families also keeps the fixed DNS servers covered.
  xray.Security = "reality";
  xray.Transport.Network = "tcp";
  cfg.Xray = std::move(xray);
  cfg.Routing.AllowedIPs = {"0.0.0.0/0", "::/0"};
  cfg.DNS.Servers = {"1.1.1.1", "9.9.9.9"};
  cfg.Policy.MTU = kXrayMTU;
  return {};
}

// When either list is given, both must be the same list.
bool sameDNSWhenGiven(const std::vector<std::string>& block, const std::vector<std::string>& dns) {
  // Vectors compare element by element, so the same servers in another order don't match, and
  // neither does one empty list beside a filled one.
  return (block.empty() && dns.empty()) || block == dns;
}

Status validateAWGProfile(const RuntimeConfig& cfg) {
  // Requires exactly the block of this protocol. The check also has to come before the optional is
  // dereferenced on the next line.
  if (!cfg.AWG || cfg.Xray || cfg.WireGuard) return invalid();
  const AWGConfig& awg = *cfg.AWG;
  if (!privateCIDRs(awg.Addresses, kMaxAddresses)) return invalid();
  if (!sameDNSWhenGiven(awg.DNS, cfg.DNS.Servers)) return invalid();
  if (!validate(awg, AWGMode::kPrivateProfile).ok()) return invalid();
  return {};
}

Status validateWireGuardProfile(const RuntimeConfig& cfg) {
  if (!cfg.WireGuard || cfg.AWG || cfg.Xray) return invalid();
  const WireGuardConfig& wg = *cfg.WireGuard;
  if (!privateKey(wg.PrivateKey, false) || !privateKey(wg.PublicKey, false)) return invalid();
  // The preshared key is optional, and an all-zero value passes for it, while the private and
  // public keys must have a nonzero byte.
  if (!wg.PresharedKey.empty() && !privateKey(wg.PresharedKey, true)) return invalid();
  if (!privateCIDRs(wg.Addresses, kMaxAddresses)) return invalid();
  if (!privateCIDRs(wg.AllowedIPs, kMaxAllowedIPs)) return invalid();
  if (!privateDNS(wg.DNS)) return invalid();
  if (wg.PersistentKeepalive < 0 || wg.PersistentKeepalive > 65535) return invalid();
  // The MTU, routes and DNS servers are stored twice, in the block and in the shared fields. Code
  // that changes one copy must change the other, or the profile is refused here.
  if (wg.MTU != cfg.Policy.MTU) return invalid();
  if (wg.AllowedIPs != cfg.Routing.AllowedIPs) return invalid();
  if (!sameDNSWhenGiven(wg.DNS, cfg.DNS.Servers)) return invalid();
  return {};
}

Status validateRealityProfile(const RuntimeConfig& cfg) {
  if (!cfg.Xray || cfg.AWG || cfg.WireGuard) return invalid();
  const XrayConfig& xray = *cfg.Xray;
  if (xray.Transport.Network != "tcp") return invalid();
  // These options have no place in the envelope, so finding one set means the configuration was
  // not left as ParsePrivateProfile built it.
  if (xray.Fragment || !xray.ALPN.empty() || !xray.SpiderX.empty()) return invalid();
  if (!xray.Flow.empty() && xray.Flow != kVisionFlow) return invalid();
  if (!matchesRealityShortID(xray.ShortID)) return invalid();
  // The UUID is held to the same pattern as a profile ID, with hyphens required.
  if (!matchesPrivateProfileID(xray.UUID)) return invalid();
  // An empty flow is accepted here; the REALITY rules themselves require the vision flow.
  XrayConfig withVision = xray;
  // The substitution happens on a copy, so the caller's configuration keeps its empty flow.
  withVision.Flow = kVisionFlow;
  if (!validateXrayRealityConfig(withVision).ok()) return invalid();
  return {};
}

bool refreshIsEmpty(const RefreshConfig& r) {
  return r.Strategy.empty() && r.RecommendedAfter.empty() && r.RecommendedIntervalSec == 0 &&
         r.RetryAfterSec == 0 && r.StaleAfter.empty();
}

}  // namespace

Result<RuntimeConfig> ParsePrivateProfile(std::string_view envelope) {
  // 1.
  if (envelope.empty() || envelope.size() > kMaxPrivateProfileBytes ||
      !base::text::validUtf8(envelope)) {
    // The size limit comes before any parsing, which bounds the work done on large input, and the
    // UTF-8 check is what nextCodePoint later relies on.
    return invalid();
  }
  // Refuses a repeated member even when both values are equal, so the result can't depend on which
  // of the two a decoder keeps.
  if (!uniqueJSONMembers(envelope).ok()) return invalid();
  PrivateProfileEnvelope env;
  if (!strictPrivateDecode(envelope, env).ok()) return invalid();
  if (env.Schema != kPrivateProfileSchemaV1) return invalid();
  // 2.
  if (!matchesPrivateProfileID(env.ProfileID) || !matchesSessionToken(env.SessionID) ||
      !privateProfileName(env.Name) || !privateEndpointHost(env.Endpoint.Host) ||
      env.Endpoint.Port < 1 || env.Endpoint.Port > 65535) {
    // These checks come before the protocol is looked at, so an envelope with both a bad name and
    // an unknown protocol reports the invalid code.
    return invalid();
  }
  // 3.
  RuntimeConfig cfg;
  cfg.Source = std::string(kRuntimeSourcePrivateProfile);
  cfg.Schema = std::string(kPrivateProfileSchemaV1);
  cfg.PrivateProfileID = env.ProfileID;
  cfg.SessionID = env.SessionID;
  cfg.Protocol = env.Protocol;
  cfg.Server.ServerID = std::string(kPrivateServerIDPrefix) + env.ProfileID;
  cfg.Server.DisplayName = env.Name;
  cfg.Server.Host = env.Endpoint.Host;
  cfg.Server.Port = env.Endpoint.Port;
  cfg.DNS.Mode = std::string(kRuntimeSourcePrivateProfile);
  cfg.Routing.Mode = std::string(kRuntimeSourcePrivateProfile);
  cfg.Policy.ConnectTimeoutMS = kConnectTimeoutMS;
  // Remains in force for AmneziaWG settings without an "mtu" member; the other two readers
  // overwrite it.
  cfg.Policy.MTU = kDefaultMTU;
  // 4.
  Status settings;
  // Protocol names match exactly, case included: "Wireguard" ends in the unsupported code below.
  if (env.Protocol == "amneziawg") {
    settings = readAWGSettings(env.Config, cfg);
  } else if (env.Protocol == "wireguard") {
    settings = readWireGuardSettings(env.Config, cfg);
  } else if (env.Protocol == "xray.reality") {
    settings = readRealitySettings(env.Config, cfg);
  } else {
    return Error(std::string(kPrivateProfileProtocolUnsupported));
  }
  // Has to stop here on failure, because the IPv6 flag is derived from the routes that the reader
  // fills in.
  if (!settings.ok()) return settings.error();
  // 5.
  cfg.Routing.IPv6 = allowedIPsCarryIPv6(cfg.Routing.AllowedIPs);
  // 6.
  if (Status s = validatePrivateProfileRules(cfg, cfg.Protocol); !s.ok()) return s.error();
  // 7.
  return cfg;
}

Status validatePrivateProfileRules(const RuntimeConfig& cfg, std::string_view protocol) {
  // 1.
  if (cfg.Source != kRuntimeSourcePrivateProfile || cfg.Schema != kPrivateProfileSchemaV1) {
    return invalid();
  }
  // 2.
  if (protocol != cfg.Protocol) return invalid();
  // 3.
  if (!matchesPrivateProfileID(cfg.PrivateProfileID) || !matchesSessionToken(cfg.SessionID) ||
      cfg.Server.ServerID != std::string(kPrivateServerIDPrefix) + cfg.PrivateProfileID) {
    return invalid();
  }
  // 4.
  if (!privateProfileName(cfg.Server.DisplayName) || !privateEndpointHost(cfg.Server.Host) ||
      cfg.Server.Port < 1 || cfg.Server.Port > 65535) {
    return invalid();
  }
  // 5.
  const RoutingConfig& routing = cfg.Routing;
  if (routing.Mode != kRuntimeSourcePrivateProfile || !cfg.SignedTransport.empty() ||
      !cfg.ExecutionLane.empty() || routing.LocalSiteRules || routing.GeoAssets ||
      routing.GeoRuleSets || routing.DomesticBypassDefault ||
      !routing.DomesticDomainSuffixes.empty() || !routing.DomesticExceptionHosts.empty() ||
      !routing.DomesticIPCIDRs.empty() || !routing.XrayRoutingRules.empty() ||
      routing.AppRules.IsActive()) {
    // Refuses features outside a private profile instead of ignoring them. DomesticBypassDefault
    // counts as soon as it holds a value, even false, while app rules that are not active are let
    // through.
    return invalid();
  }
  // 6.
  if (cfg.DNS.Filtering || cfg.DNS.Survivability || !cfg.DNS.BootstrapServers.empty() ||
      !cfg.DNS.SecureServers.empty() || !refreshIsEmpty(cfg.Refresh)) {
    return invalid();
  }
  // 7.
  if (cfg.Policy.KillSwitch || cfg.Policy.MTU < 576 || cfg.Policy.MTU > 9000) return invalid();
  // 8.
  if (!privateCIDRs(routing.AllowedIPs, kMaxAllowedIPs) || !privateDNS(cfg.DNS.Servers) ||
      cfg.Server.BootstrapIPs.size() > kMaxBootstrapIPs ||
      !std::all_of(cfg.Server.BootstrapIPs.begin(), cfg.Server.BootstrapIPs.end(),
                   [](const std::string& ip) { return base::net::isIpLiteral(ip); })) {
    // Routes must be well formed before the coverage check, which skips entries it can't parse and
    // would report a bad route as uncovered DNS. Bootstrap addresses may be absent.
    return invalid();
  }
  // 9.
  if (!privateDNSCovered(cfg.DNS.Servers, routing.AllowedIPs)) {
    return Error(std::string(kPrivateProfileDNSOutsideRoutes));
  }
  // 10.
  if (protocol == "amneziawg") return validateAWGProfile(cfg);
  if (protocol == "wireguard") return validateWireGuardProfile(cfg);
  if (protocol == "xray.reality") return validateRealityProfile(cfg);
  // Reached when the configuration and the caller agree on a protocol that has no rules here.
  return invalid();
}

bool privateProfileName(std::string_view name) {
  if (name.empty() || !base::text::validUtf8(name)) return false;
  // Comparing lengths is enough: trimming shortens the text exactly when there is white space at
  // an end.
  if (base::text::trimSpace(name).size() != name.size()) return false;
  size_t codePoints = 0;
  for (size_t i = 0; i < name.size();) {
    if (isRefusedNameCharacter(nextCodePoint(name, i))) return false;
    // Counts before comparing, so the 80th code point passes and the 81st fails, however many
    // bytes they take.
    if (++codePoints > kMaxNameCodePoints) return false;
  }
  return true;
}

bool privateEndpointHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (base::net::isIpLiteral(host)) return true;
  // IPv6 literals have already been accepted above, so a colon left here means a port suffix or a
  // bracketed address.
  if (host.find(':') != std::string_view::npos) return false;
  // Digits and dots alone would be read as an address by resolvers, yet are none.
  if (host.find_first_not_of("0123456789.") == std::string_view::npos) return false;
  std::string_view name = host;
  // Removes one dot at most: "host.." still ends in an empty label and is refused in the loop.
  if (name.back() == '.') name.remove_suffix(1);
  // Walks the labels by position. For "vpn.example.org" start is 0, 4, then 12, where no further
  // dot is found and the name is accepted.
  for (size_t start = 0;;) {
    const size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || !matchesDNSLabel(label)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool privateCIDRs(const std::vector<std::string>& list, size_t maximum) {
  // An empty list is refused, so a profile must name at least one address and one route.
  if (list.empty() || list.size() > maximum) return false;
  return std::all_of(list.begin(), list.end(), [](const std::string& entry) {
    return entry.size() <= kMaxCIDRBytes && base::net::IpPrefix::parse(entry).ok();
  });
}

bool privateDNS(const std::vector<std::string>& list) {
  // Unlike privateCIDRs, an empty list passes, so a profile may go without DNS servers.
  if (list.size() > kMaxDNSServers) return false;
  return std::all_of(list.begin(), list.end(), [](const std::string& entry) {
    auto address = base::net::IpAddress::parse(entry);
    return base::net::isIpLiteral(entry) && address.ok() && !address->isUnspecified() &&
           !address->isMulticast();
  });
}

bool privateDNSCovered(const std::vector<std::string>& dns,
                       const std::vector<std::string>& allowedIPs) {
  std::vector<base::net::IpPrefix> prefixes;
  for (const auto& entry : allowedIPs) {
    if (auto prefix = base::net::IpPrefix::parse(entry); prefix.ok()) prefixes.push_back(*prefix);
  }
  // With no DNS servers the result is true even without routes; an address that doesn't parse
  // makes it false.
  return std::all_of(dns.begin(), dns.end(), [&](const std::string& entry) {
    auto address = base::net::IpAddress::parse(entry);
    if (!address.ok()) return false;
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const base::net::IpPrefix& prefix) {
      return prefixContains(prefix, *address);
    });
  });
}

bool privateKey(std::string_view text, bool zeroAllowed) {
  // 32 bytes encode to 44 base64 characters with one "=" at the end. The decoded size is checked
  // too, because 44 characters without padding would give 33 bytes.
  if (text.size() != 44) return false;
  auto bytes = base::crypto::base64Decode(text);
  if (!bytes.ok() || bytes->size() != 32) return false;
  if (zeroAllowed) return true;
  return std::any_of(bytes->begin(), bytes->end(), [](uint8_t b) { return b != 0; });
}

}  // namespace desktopruntime
