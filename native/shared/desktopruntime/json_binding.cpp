/*
 * Turns JSON text into the runtime configuration structures. Each structure's decodeInto() lists
 * its member names for decodeObject(), which finds the field for every member and calls that
 * field's decoder, so decoding descends through nested structures with one shared DecodeContext.
 * RuntimeConfig::UnmarshalJSON() drives this: it reads the text once, then decodes the value
 * twice, first for the source alone and then strictly into a new object. uniqueJSONMembers() is a
 * separate pass over the tokens that checks repeated names and size limits and builds no values.
 */
#include "native/shared/desktopruntime/json_binding.h"

#include <set>

#include "base/text/text.h"
#include "native/shared/desktopruntime/awg_config.h"

namespace desktopruntime {
namespace {

using base::Error;
using base::Status;
using base::json::ValueKind;

const char* kindName(const JsonValue& v) {
  switch (v.kind) {
    case ValueKind::kNull:
      return "null";
    case ValueKind::kBool:
      return "bool";
    case ValueKind::kNumber:
      return "number";
    case ValueKind::kString:
      return "string";
    case ValueKind::kArray:
      return "array";
    case ValueKind::kObject:
      return "object";
  }
  // Reached only for a kind outside the cases above, so the function always returns a usable name.
  return "value";
}

Error typeError(const JsonValue& v, std::string_view want) {
  return Error("json: cannot unmarshal " + std::string(kindName(v)) + " into " + std::string(want));
}

}  // namespace

// Walks the members in the text, not the field list: a field that the text lacks keeps its old
// value and is not reported. An error stops the walk with earlier fields already written, so a
// caller that needs all or nothing must decode into a temporary, as UnmarshalJSON() does.
Status decodeObject(const JsonValue& value, const DecodeContext& ctx,
                    const std::vector<FieldBinding>& fields) {
  // Null counts as success and changes nothing, as in the string, integer and boolean decoders
  // below.
  if (value.isNull()) return {};
  if (!value.isObject()) return typeError(value, "an object");
  for (const auto& member : value.members) {
    const FieldBinding* match = nullptr;
    for (const auto& field : fields) {
      // An exact name is looked for across all fields before the looser comparison is tried. In a
      // single pass, an earlier field that matches loosely could take a member meant for a later
      // field.
      if (member.name == field.name) {
        match = &field;
        break;
      }
    }
    if (match == nullptr) {
      for (const auto& field : fields) {
        if (base::text::memberNameMatches(member.name, field.name)) {
          match = &field;
          break;
        }
      }
    }
    if (match == nullptr) {
      // The tolerant reading skips an unknown member together with its whole value; the strict one
      // names it in the error.
      if (ctx.unknown == UnknownMembers::kRefuse) {
        return Error("json: unknown field " + base::text::quote(member.name));
      }
      continue;
    }
    // The same context is passed down, so unknown members in nested structures are treated as they
    // are at the top.
    if (auto s = match->decode(member.value, ctx); !s.ok()) return s;
  }
  return {};
}

Status decodeInto(const JsonValue& v, const DecodeContext&, std::string& out) {
  if (v.isNull()) return {};
  if (!v.isString()) return typeError(v, "a string");
  out = v.text;
  return {};
}

Status decodeInto(const JsonValue& v, const DecodeContext&, int64_t& out) {
  if (v.isNull()) return {};
  // There is no kind test of its own: an empty result from asInt64() is the refusal. The message
  // gives only the kind, so a number turned down here reads "cannot unmarshal number into an
  // int64".
  auto n = v.asInt64();
  if (!n) return typeError(v, "an int64");
  out = *n;
  return {};
}

// Only a JSON boolean is taken; 0, 1 and "true" are type errors.
Status decodeInto(const JsonValue& v, const DecodeContext&, bool& out) {
  if (v.isNull()) return {};
  if (!v.isBool()) return typeError(v, "a bool");
  out = v.boolean;
  return {};
}

// The strings are the names looked for in the text, and each is paired with the member of out that
// receives the value. A new configuration member has to be listed here, or strict reading refuses
// text that contains it.
Status decodeInto(const JsonValue& v, const DecodeContext& ctx, ServerConfig& out) {
  return decodeObject(
      v, ctx,
      {field("ServerID", out.ServerID), field("DisplayName", out.DisplayName),
       field("Host", out.Host), field("BootstrapIPs", out.BootstrapIPs), field("Port", out.Port)});
}

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, DNSResolverGroup& out) {
  return decodeObject(v, ctx,
                      {field("profile", out.Profile), field("secure_servers", out.SecureServers),
                       field("bootstrap_servers", out.BootstrapServers)});
}

// These names are lower case with underscores, while the enclosing DNS object uses the spelling of
// the C++ members. The strings are part of the accepted format and do not follow a rename of the
// members.
Status decodeInto(const JsonValue& v, const DecodeContext& ctx, DNSFiltering& out) {
  return decodeObject(
      v, ctx,
      {field("profile", out.Profile), field("version", out.Version),
       field("fallback", out.Fallback), field("resolver_groups", out.ResolverGroups)});
}

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, DNSSurvivabilityProbeTargets& out) {
  return decodeObject(
      v, ctx,
      {field("PublicIP", out.PublicIP), field("ConsistencyDomains", out.ConsistencyDomains),
       field("EncryptedResolverURLs", out.EncryptedResolverURLs)});
}

// A flag missing from the text keeps the value it had in out, which for a new object is its
// default. Nothing here tells a missing flag from one that was written with that same value.
Status decodeInto(const JsonValue& v, const DecodeContext& ctx, DNSSurvivabilityConfig& out) {
  return decodeObject(
      v, ctx,
      {field("ContractID", out.ContractID), field("ResolverStrategy", out.ResolverStrategy),
       field("EncryptedTransportRequired", out.EncryptedTransportRequired),
       field("PlaintextFallbackAllowed", out.PlaintextFallbackAllowed),
       field("LeakGuardRequired", out.LeakGuardRequired),
       field("BootstrapIsolated", out.BootstrapIsolated),
       field("ConsistencyProbeRequired", out.ConsistencyProbeRequired),
       field("PollutionNegativeControlRequired", out.PollutionNegativeControlRequired),
       field("MinResolverQuorum", out.MinResolverQuorum), field("ProbeTargets", out.ProbeTargets)});
}

// Filtering and Survivability have overloads of their own above, so an unknown member inside
// either one fails the whole DNS block in a strict reading.
Status decodeInto(const JsonValue& v, const DecodeContext& ctx, DNSConfig& out) {
  return decodeObject(
      v, ctx,
      {field("Filtering", out.Filtering), field("Mode", out.Mode), field("Servers", out.Servers),
       field("ProfileID", out.ProfileID), field("LeakGuard", out.LeakGuard),
       field("AllowPlaintextFallback", out.AllowPlaintextFallback),
       field("BootstrapServers", out.BootstrapServers), field("SecureServers", out.SecureServers),
       field("Survivability", out.Survivability)});
}

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, AppSplitTunnelConfig& out) {
  return decodeObject(
      v, ctx,
      {field("Mode", out.Mode), field("PackageIDs", out.PackageIDs),
       field("PlatformSupportLevel", out.PlatformSupportLevel), field("RuleSource", out.RuleSource),
       field("ValidationErrors", out.ValidationErrors)});
}

// All four names may be present or missing in any combination as far as decoding goes; whether a
// rule makes sense is not decided here.
Status decodeInto(const JsonValue& v, const DecodeContext& ctx, LocalSiteRule& out) {
  return decodeObject(v, ctx,
                      {field("action", out.Action), field("domain", out.Domain),
                       field("domain_suffix", out.DomainSuffix), field("ip_cidr", out.IPCIDR)});
}

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, LocalSiteRules& out) {
  return decodeObject(
      v, ctx,
      {field("contract", out.Contract), field("mode", out.Mode), field("rules", out.Rules)});
}

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, XrayRoutingRule& out) {
  return decodeObject(v, ctx,
                      {field("Type", out.Type), field("Domain", out.Domain), field("IP", out.IP),
                       field("OutboundTag", out.OutboundTag)});
}

// The current and rollback members are decoded independently: neither set requires the other, and
// no version, hash or date is compared with another here.
Status decodeInto(const JsonValue& v, const DecodeContext& ctx, RoutingGeoAssetsConfig& out) {
  return decodeObject(
      v, ctx,
      {field("AssetSetID", out.AssetSetID), field("Version", out.Version),
       field("SHA256", out.SHA256), field("DownloadURL", out.DownloadURL),
       field("RollbackDownloadURL", out.RollbackDownloadURL),
       field("RollbackVersion", out.RollbackVersion), field("RollbackSHA256", out.RollbackSHA256),
       field("PublishedAt", out.PublishedAt), field("ExpiresAt", out.ExpiresAt),
       field("MaxAgeSec", out.MaxAgeSec), field("RollbackPublishedAt", out.RollbackPublishedAt),
       field("RollbackExpiresAt", out.RollbackExpiresAt),
       field("UpdateChannel", out.UpdateChannel)});
}

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, GeoRuleSetFile& out) {
  return decodeObject(v, ctx,
                      {field("FileName", out.FileName), field("URL", out.URL),
                       field("SHA256", out.SHA256), field("Size", out.Size)});
}

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, GeoRuleSets& out) {
  return decodeObject(
      v, ctx,
      {field("Files", out.Files), field("ProxyGeosite", out.ProxyGeosite),
       field("DirectGeosite", out.DirectGeosite), field("DirectGeoip", out.DirectGeoip)});
}

// The nested rule and asset blocks are decoded by the overloads above, and the first error in any
// of them ends the routing block.
Status decodeInto(const JsonValue& v, const DecodeContext& ctx, RoutingConfig& out) {
  return decodeObject(
      v, ctx,
      {field("Mode", out.Mode), field("AllowLAN", out.AllowLAN), field("DNSMode", out.DNSMode),
       field("AllowedIPs", out.AllowedIPs), field("IPv6", out.IPv6),
       field("AppRules", out.AppRules), field("LocalSiteRules", out.LocalSiteRules),
       field("DomesticBypassDefault", out.DomesticBypassDefault),
       field("DomesticDomainSuffixes", out.DomesticDomainSuffixes),
       field("DomesticExceptionHosts", out.DomesticExceptionHosts),
       field("DomesticIPCIDRs", out.DomesticIPCIDRs),
       field("XrayRoutingRules", out.XrayRoutingRules), field("GeoAssets", out.GeoAssets),
       field("GeoRuleSets", out.GeoRuleSets)});
}

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, LeakDefenseConfig& out) {
  return decodeObject(
      v, ctx,
      {field("StrictDNS", out.StrictDNS),
       field("AllowPlaintextDNSFallback", out.AllowPlaintextDNSFallback),
       field("NormalizeMTU", out.NormalizeMTU),
       field("BlockLocalProxyExposure", out.BlockLocalProxyExposure),
       field("InterfaceVisibility", out.InterfaceVisibility),
       field("AppInventoryPolicy", out.AppInventoryPolicy),
       field("PlatformVPNPermissionDisclosure", out.PlatformVPNPermissionDisclosure),
       field("RouteAssetFreshnessGate", out.RouteAssetFreshnessGate),
       field("BlockSTUNOutsideTunnel", out.BlockSTUNOutsideTunnel),
       field("BrowserWebRTCLeakDisclosure", out.BrowserWebRTCLeakDisclosure),
       field("FailClosedOnUnprovenSplitTunnel", out.FailClosedOnUnprovenSplitTunnel)});
}

// No range is applied to the numbers. An MTU of 100 decodes here and is refused only by
// validatePolicyMTU().
Status decodeInto(const JsonValue& v, const DecodeContext& ctx, PolicyConfig& out) {
  return decodeObject(
      v, ctx,
      {field("KillSwitch", out.KillSwitch), field("MTU", out.MTU),
       field("ConnectTimeoutMS", out.ConnectTimeoutMS), field("LeakDefense", out.LeakDefense)});
}

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, RefreshConfig& out) {
  return decodeObject(
      v, ctx,
      {field("Strategy", out.Strategy), field("RecommendedAfter", out.RecommendedAfter),
       field("RecommendedIntervalSec", out.RecommendedIntervalSec),
       field("RetryAfterSec", out.RetryAfterSec), field("StaleAfter", out.StaleAfter)});
}

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, XrayTransportConfig& out) {
  return decodeObject(
      v, ctx,
      {field("Network", out.Network), field("Mode", out.Mode), field("Path", out.Path),
       field("ServiceName", out.ServiceName), field("MultiMode", out.MultiMode)});
}

// Names are in lower case here, unlike those of the Xray block that contains this one.
Status decodeInto(const JsonValue& v, const DecodeContext& ctx, XrayFragmentConfig& out) {
  return decodeObject(v, ctx,
                      {field("packets", out.Packets), field("length", out.Length),
                       field("interval", out.Interval)});
}

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, XrayConfig& out) {
  return decodeObject(
      v, ctx,
      {field("UUID", out.UUID), field("Flow", out.Flow), field("Security", out.Security),
       field("ServerName", out.ServerName), field("PublicKey", out.PublicKey),
       field("ShortID", out.ShortID), field("Fingerprint", out.Fingerprint),
       field("ALPN", out.ALPN), field("SpiderX", out.SpiderX), field("Transport", out.Transport),
       field("Fragment", out.Fragment)});
}

// This block uses underscore names such as "private_key", while the runtime configuration refers
// to the block itself as "WireGuard".
Status decodeInto(const JsonValue& v, const DecodeContext& ctx, WireGuardConfig& out) {
  return decodeObject(
      v, ctx,
      {field("private_key", out.PrivateKey), field("public_key", out.PublicKey),
       field("preshared_key", out.PresharedKey), field("addresses", out.Addresses),
       field("allowed_ips", out.AllowedIPs), field("dns", out.DNS),
       field("persistent_keepalive", out.PersistentKeepalive), field("mtu", out.MTU)});
}

// The AmneziaWG block of a model goes through its own strict decoder, which reads the raw text.
Status decodeInto(const JsonValue& v, const DecodeContext& ctx, AWGConfig& out) {
  // raw() takes the value's text out of ctx.source, so the context must carry the same text the
  // value was read from. Only that text and the mode are handed on; ctx.unknown has no effect
  // inside this block.
  return unmarshalJSON(out, v.raw(ctx.source), ctx.awgMode);
}

Status decodeInto(const JsonValue& v, const DecodeContext& ctx, RuntimeConfig& out) {
  // Keeps the value as it was written, spacing and member order included, instead of decoding it.
  // The text is copied, so the result does not depend on the input staying alive. Null clears the
  // field, whereas the simple decoders leave theirs alone.
  auto rawText = [&out](const JsonValue& value, const DecodeContext& c) -> Status {
    if (value.isNull()) {
      out.SignedTransport.clear();
      return {};
    }
    out.SignedTransport = std::string(value.raw(c.source));
    return {};
  };
  // SignedTransport is the one entry with a decoder written by hand; field() makes the others. The
  // lambda refers to out, which is valid because decodeObject() calls it before returning.
  return decodeObject(v, ctx,
                      {field("Source", out.Source),
                       field("PrivateProfileID", out.PrivateProfileID),
                       {"SignedTransport", rawText},
                       field("ExecutionLane", out.ExecutionLane),
                       field("WindowsNativeTUN", out.WindowsNativeTUN),
                       field("Schema", out.Schema),
                       field("SessionID", out.SessionID),
                       field("Protocol", out.Protocol),
                       field("Server", out.Server),
                       field("DNS", out.DNS),
                       field("Routing", out.Routing),
                       field("Policy", out.Policy),
                       field("Refresh", out.Refresh),
                       field("Xray", out.Xray),
                       field("AWG", out.AWG),
                       field("WireGuard", out.WireGuard)});
}

namespace {

// Walks one value depth first; depth counts containers around the value.
Status visitUnique(base::json::TokenReader& reader, const base::json::Token& first, int depth) {
  using base::json::TokenType;
  const Error invalid("private_profile_invalid");
  // The outermost value has depth 0. A number inside eight arrays is at depth 8 and passes; inside
  // nine it is at depth 9 and is refused. The limit also bounds the recursion of this function.
  if (depth >= 9) return invalid;
  if (first.type == TokenType::kBeginArray) {
    int count = 0;
    for (;;) {
      auto tok = reader.next();
      // Errors from the reader are passed on unchanged, while broken limits and repeated names
      // give the fixed code.
      if (!tok.ok()) return tok.error();
      if (tok->type == TokenType::kEndArray) return {};
      // The count is raised before the element is visited: 128 elements pass and the 129th is
      // refused without looking inside it.
      if (++count > 128) return invalid;
      if (auto s = visitUnique(reader, *tok, depth + 1); !s.ok()) return s;
    }
  }
  if (first.type == TokenType::kBeginObject) {
    // A new set for each object, so the same name may occur again in a nested or neighbouring
    // object.
    std::set<std::string> names;
    for (;;) {
      auto name = reader.next();
      if (!name.ok()) return name.error();
      if (name->type == TokenType::kEndObject) return {};
      // Names are compared exactly as the reader returns them. Two spellings that decodeObject()
      // might match to one field count as different names here.
      if (!names.insert(name->text).second) return invalid;
      // 48 different names pass; the 49th is refused before its value is read.
      if (names.size() > 48) return invalid;
      auto value = reader.next();
      if (!value.ok()) return value.error();
      if (auto s = visitUnique(reader, *value, depth + 1); !s.ok()) return s;
    }
  }
  // Any other token is a complete value by itself, so nothing more is read for it.
  return {};
}

}  // namespace

Status uniqueJSONMembers(std::string_view text) {
  base::json::TokenReader reader(text);
  auto first = reader.next();
  if (!first.ok()) return first.error();
  if (auto s = visitUnique(reader, *first, 0); !s.ok()) return s;
  // visitUnique() stops at the end of the first value, so finish() is needed to refuse text that
  // goes on after it.
  if (!reader.finish().ok()) return Error("private_profile_invalid");
  return {};
}

Status RuntimeConfig::UnmarshalJSON(std::string_view text) {
  const Error runtimeInvalid("runtime_config_invalid");
  // Only the source decides which reading applies; other members are looked at below.
  auto whole = base::json::readValue(text);
  // A bare null is accepted: the source stays empty, the strict decode changes nothing, and the
  // object ends up with its default values.
  if (!whole.ok() || !(whole->isObject() || whole->isNull())) return runtimeInvalid;
  std::string source;
  // Unknown members have to be ignored in this pass, because Source is the only name bound and
  // every other member would otherwise be refused.
  DecodeContext tolerant{text, UnknownMembers::kIgnore, AWGMode::kNormal};
  // A Source that is not a string or null fails here, before the kind of profile is known, and so
  // gets the general error code.
  if (!decodeObject(*whole, tolerant, {field("Source", source)}).ok()) return runtimeInvalid;

  // The source selects both the mode of the AWG decoder and the error code. A missing or null
  // Source leaves the string empty, as for a managed model.
  const bool privateProfile = source == kRuntimeSourcePrivateProfile;
  // The strict reading of the same text: the value read above is the one it would read, and
  // nothing follows it, so it is decoded again without reading the text a second time.
  RuntimeConfig decoded;
  const DecodeContext strict{text, UnknownMembers::kRefuse,
                             privateProfile ? AWGMode::kPrivateProfile : AWGMode::kNormal};
  // Decoding goes into a separate object that is moved over this one only on success, so a failed
  // call leaves the old configuration untouched. The detailed message is dropped and the caller
  // sees one of two fixed codes.
  if (!decodeInto(*whole, strict, decoded).ok()) {
    return Error(privateProfile ? "private_profile_invalid" : "runtime_config_invalid");
  }
  *this = std::move(decoded);
  return {};
}

}  // namespace desktopruntime
