/*
 * Turns a managed runtime bundle into what the tunnel engine runs on: it checks that the bundle
 * may be used now, settles the endpoint address and builds the engine configuration.
 * prepareManagedBundle comes first, because it writes the resolved endpoint and the verified
 * routing lists into the bundle, where desktopRuntimeConfig and compileManagedXray pick them up.
 * Members that the bundle struct does not carry are decoded again from its RawJSON when needed, so
 * that text must stay with the bundle. Failures come back as errors, many of them short codes such
 * as runtime_bundle_expired.
 */
#include "managed_runtime.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/crypto/crypto.h"
#include "base/json/tokens.h"
#include "base/net/ip.h"
#include "base/text/text.h"
#include "base/time/rfc3339_parse.h"
#include "native/shared/desktopruntime/config/managed_outbounds.h"
#include "native/shared/desktopruntime/config/signed_transport.h"
#include "native/shared/desktopruntime/config/xray_compiler.h"
#include "native/shared/desktopruntime/dns_filtering.h"
#include "native/shared/desktopruntime/json_binding.h"
#include "native/shared/desktopruntime/routing_asset.h"
#include "native/shared/desktopruntime/validation.h"

namespace tunneld {

namespace {

using base::Error;
using base::Status;
using desktopruntime::DecodeContext;
using desktopruntime::decodeObject;
using desktopruntime::field;
using desktopruntime::FieldBinding;
using JsonValue = base::json::Value;

// A member kept as its raw JSON text; absent when not written.
FieldBinding rawField(std::string_view name, std::optional<std::string>& out) {
  // The binding writes through a reference, so the target must outlive the decode. The raw text is
  // cut from c.source, which therefore has to be the same text the value was read from. A written
  // null is kept as the text null and so differs from an absent member.
  return {name, [&out](const JsonValue& v, const DecodeContext& c) {
            out = std::string(v.raw(c.source));
            return Status();
          }};
}

// Binds a member to a decoder of its own, which is how nested objects are read. The decoder is
// copied into the binding, but what it captures by reference must live until decodeObject returns.
template <typename Fn>
FieldBinding objectField(std::string_view name, Fn fn) {
  return {name, [fn](const JsonValue& v, const DecodeContext& c) { return fn(v, c); }};
}

// The members of a managed bundle's text that only its preparation reads.
struct ManagedMembers {
  std::string expiresAt;
  std::string staleAfter;
  // For the amneziawg protocol the mere presence of this member is an error, whatever it holds.
  std::optional<std::string> transport;
  std::string sessionID;
  std::vector<std::string> secureServers, bootstrapServers;
  // The optional flags keep "not written" apart from false, and desktopRuntimeConfig passes that
  // difference on.
  std::optional<bool> leakGuard, allowPlaintextFallback;
  std::optional<std::string> filtering;
  std::optional<desktopruntime::DNSSurvivabilityConfig> survivability;
  std::optional<bool> strictDNS, allowPlaintextDNSFallback;
  std::string dnsMode;
  std::optional<bool> domesticBypassDefault;
  std::vector<std::string> domesticSuffixes, domesticExceptionHosts, domesticIPCIDRs;
  std::optional<desktopruntime::RoutingGeoAssetsConfig> geoAssets;
  std::optional<std::string> appRules;
};

Status decodeSurvivability(const JsonValue& v, const DecodeContext& c,
                           desktopruntime::DNSSurvivabilityConfig& s) {
  auto& t = s.ProbeTargets;
  return decodeObject(
      v, c,
      {field("contract_id", s.ContractID), field("resolver_strategy", s.ResolverStrategy),
       field("encrypted_transport_required", s.EncryptedTransportRequired),
       field("plaintext_fallback_allowed", s.PlaintextFallbackAllowed),
       field("leak_guard_required", s.LeakGuardRequired),
       field("bootstrap_isolated", s.BootstrapIsolated),
       field("consistency_probe_required", s.ConsistencyProbeRequired),
       field("pollution_negative_control_required", s.PollutionNegativeControlRequired),
       field("min_resolver_quorum", s.MinResolverQuorum),
       objectField("probe_targets", [&t](const JsonValue& pv, const DecodeContext& pc) {
         return decodeObject(
             pv, pc,
             {field("public_ip", t.PublicIP), field("consistency_domains", t.ConsistencyDomains),
              field("encrypted_resolver_urls", t.EncryptedResolverURLs)});
       })});
}

// Unknown members are ignored here, because the bundle also holds members that are not listed
// below. The result owns copies of the raw members, so it does not depend on the text afterwards.
base::Result<ManagedMembers> readManagedMembers(std::string_view text) {
  ManagedMembers m;
  auto value = base::json::readValue(text);
  if (!value.ok()) return value.error();
  DecodeContext ctx{text, desktopruntime::UnknownMembers::kIgnore,
                    desktopruntime::AWGMode::kNormal};
  auto dns = objectField("dns", [&m](const JsonValue& v, const DecodeContext& c) {
    return decodeObject(
        v, c,
        {field("secure_servers", m.secureServers), field("bootstrap_servers", m.bootstrapServers),
         field("leak_guard", m.leakGuard),
         field("allow_plaintext_fallback", m.allowPlaintextFallback),
         rawField("filtering", m.filtering),
         objectField("survivability", [&m](const JsonValue& sv, const DecodeContext& sc) {
           // A null leaves the config absent, while an object creates it before its members are
           // decoded, so an empty object still counts as present. geo_assets below follows the
           // same rule, and there presence decides whether a routing asset is accepted or
           // required.
           if (sv.isNull()) {
             m.survivability.reset();
             return Status();
           }
           if (!m.survivability) m.survivability.emplace();
           return decodeSurvivability(sv, sc, *m.survivability);
         })});
  });
  auto policy = objectField("policy", [&m](const JsonValue& v, const DecodeContext& c) {
    return decodeObject(
        v, c, {objectField("leak_defense", [&m](const JsonValue& lv, const DecodeContext& lc) {
          return decodeObject(lv, lc,
                              {field("strict_dns", m.strictDNS),
                               field("allow_plaintext_dns_fallback", m.allowPlaintextDNSFallback)});
        })});
  });
  auto routing = objectField("routing", [&m](const JsonValue& v, const DecodeContext& c) {
    return decodeObject(
        v, c,
        {field("dns_mode", m.dnsMode), field("domestic_bypass_default", m.domesticBypassDefault),
         field("domestic_domain_suffixes", m.domesticSuffixes),
         field("domestic_exception_hosts", m.domesticExceptionHosts),
         field("domestic_ip_cidrs", m.domesticIPCIDRs),
         objectField("geo_assets",
                     [&m](const JsonValue& gv, const DecodeContext& gc) {
                       if (gv.isNull()) {
                         m.geoAssets.reset();
                         return Status();
                       }
                       if (!m.geoAssets) m.geoAssets.emplace();
                       auto& g = *m.geoAssets;
                       return decodeObject(
                           gv, gc,
                           {field("asset_set_id", g.AssetSetID), field("version", g.Version),
                            field("sha256", g.SHA256), field("rollback_version", g.RollbackVersion),
                            field("rollback_sha256", g.RollbackSHA256),
                            field("published_at", g.PublishedAt), field("expires_at", g.ExpiresAt),
                            field("max_age_sec", g.MaxAgeSec),
                            field("rollback_published_at", g.RollbackPublishedAt),
                            field("rollback_expires_at", g.RollbackExpiresAt)});
                     }),
         rawField("app_rules", m.appRules)});
  });
  auto refresh = objectField("refresh", [&m](const JsonValue& v, const DecodeContext& c) {
    return decodeObject(v, c, {field("stale_after", m.staleAfter)});
  });
  if (auto s = decodeObject(
          *value, ctx,
          {field("expires_at", m.expiresAt), refresh, rawField("transport", m.transport),
           field("session_id", m.sessionID), dns, policy, routing});
      !s.ok()) {
    return s.error();
  }
  return m;
}

// Gives no value for text that is not an RFC 3339 time, the empty text of a missing member
// included. Nanoseconds finer than the system clock's tick are cut off.
std::optional<std::chrono::system_clock::time_point> instantOf(std::string_view text) {
  auto t = base::time::parseRfc3339(text);
  if (!t.ok()) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(t->unixSeconds)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::nanoseconds(t->nanos));
}

// App rules may be absent or null, or an object asking for no split tunnelling.
bool appRulesAllowed(const std::optional<std::string>& raw) {
  if (!raw) return true;
  auto v = base::json::readValue(*raw);
  if (!v.ok()) return false;
  if (v->isNull()) return true;
  if (!v->isObject()) return false;
  // The array check goes by content and not by name. For example {"mode":"none","apps":[]} passes,
  // while {"mode":"include"} fails on its mode and {"apps":["x"]} on its filled array.
  for (const auto& m : v->members) {
    if (m.name == "mode" &&
        !(m.value.isString() && (m.value.text.empty() || m.value.text == "none"))) {
      return false;
    }
    if (m.value.isArray() && !m.value.elements.empty()) return false;
  }
  return true;
}

}  // namespace

// Returns the moment at which the bundle stops being usable: the earlier of expires_at and
// stale_after. With now at 10:00, an expiry of 12:00 and a stale time of 11:00, the result is
// 11:00. A time equal to now already counts as expired, and a missing or unreadable expires_at is
// reported as expired too. Only stale_after may be left out.
base::Result<Deadline> validateManagedLifetime(std::string_view bundleJSON,
                                               std::chrono::system_clock::time_point now) {
  auto members = readManagedMembers(bundleJSON);
  if (!members.ok()) return Error("invalid_runtime_bundle");
  const Error expired("runtime_bundle_expired");
  auto expiry = instantOf(members->expiresAt);
  if (!expiry || *expiry <= now) return expired;
  if (members->staleAfter.empty()) return *expiry;
  auto stale = instantOf(members->staleAfter);
  if (!stale || *stale <= now) return expired;
  return std::min(*expiry, *stale);
}

// Checks the bundle, completes it in place and returns its deadline. The order matters: the
// endpoint and the asset routing have to be in the bundle before desktopRuntimeConfig reads them
// near the end. A failure can come after EndpointHost has been rewritten, so a caller must not
// take the bundle as unchanged when it gets an error.
base::Result<Deadline> prepareManagedBundle(std::string_view connectText, runtimeBundle& bundle,
                                            HostResolver& resolver,
                                            const base::time::Clock& clock) {
  const auto now = clock.now();
  auto deadline = validateManagedLifetime(bundle.RawJSON, now);
  if (!deadline.ok()) return deadline.error();

  // The amneziawg name is compared without regard to case, xray.reality exactly as written.
  const bool awg = base::text::asciiLower(bundle.Protocol) == "amneziawg";
  if (bundle.Protocol != "xray.reality" && !awg) return Error("protocol_unsupported");
  if (bundle.DnsServers.empty()) return Error("dns_configuration_missing");

  // After this block EndpointHost is an IP address, or the function has returned. Bootstrap
  // addresses take precedence over a lookup, so a bundle that brings them never reaches the
  // resolver.
  if (!base::net::isIpLiteral(bundle.EndpointHost)) {
    if (!bundle.Server.BootstrapIPs.empty()) {
      // One malformed entry refuses the whole list although only the first address is used. The
      // check also comes before the parse below, whose result is dereferenced without a test of
      // its own.
      for (const auto& ip : bundle.Server.BootstrapIPs) {
        if (!base::net::isIpLiteral(ip)) return Error("bootstrap_dns_failed");
      }
      bundle.EndpointHost =
          base::net::IpAddress::parse(bundle.Server.BootstrapIPs.front())->toString();
    } else {
      auto found = resolveEndpointIPs(resolver, bundle.EndpointHost);
      if (!found.ok() || found->empty()) return Error("bootstrap_dns_failed");
      bundle.EndpointHost = found->front().toString();
    }
  }

  // The connect text: the handoff, or the bare bundle.
  struct Asset {
    desktopruntime::VerifiedRoutingAsset identity;
    std::string contentBase64;
  };
  std::optional<Asset> asset;
  std::optional<std::string> localAppRules;
  {
    // A bare bundle without these two members decodes as well, since unknown members are ignored;
    // asset and localAppRules then simply stay empty.
    auto value = base::json::readValue(connectText);
    if (!value.ok()) return Error("invalid_runtime_bundle");
    DecodeContext ctx{connectText, desktopruntime::UnknownMembers::kIgnore,
                      desktopruntime::AWGMode::kNormal};
    auto assetField =
        objectField("verified_routing_asset", [&asset](const JsonValue& v, const DecodeContext& c) {
          if (v.isNull()) {
            asset.reset();
            return Status();
          }
          if (!asset) asset.emplace();
          return decodeObject(
              v, c,
              {field("asset_set_id", asset->identity.AssetSetID),
               field("version", asset->identity.Version), field("sha256", asset->identity.SHA256),
               field("file_path", asset->identity.FilePath),
               field("content_base64", asset->contentBase64)});
        });
    if (!decodeObject(*value, ctx, {assetField, rawField("local_app_rules", localAppRules)}).ok()) {
      return Error("invalid_runtime_bundle");
    }
  }
  auto members = readManagedMembers(bundle.RawJSON);
  if (!members.ok()) return Error("invalid_runtime_bundle");
  if (awg && members->transport) return Error("transport_block_invalid");
  // The bundle's rules and the local ones are held to the same test, so neither source can ask for
  // split tunnelling alone.
  if (!appRulesAllowed(members->appRules) || !appRulesAllowed(localAppRules)) {
    return Error("app_split_tunnel_unsupported");
  }

  if (asset) {
    const Error invalidAsset("invalid_routing_asset");
    // An asset is accepted only if the bundle itself describes one to compare it with. The length
    // is tested before decoding, so oversized text costs no decode; at four characters for three
    // bytes, the limit allows at most 8388609 bytes.
    if (!members->geoAssets || asset->contentBase64.size() > 11184812) return invalidAsset;
    auto bytes = base::crypto::base64Decode(asset->contentBase64);
    if (!bytes.ok()) return invalidAsset;
    // The bytes and the identity sent along with them are checked against the geo_assets entry of
    // the bundle. Each failure in this branch gives the same error code.
    auto verified = desktopruntime::VerifyRoutingAssetBytes(
        asset->identity, *members->geoAssets,
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), clock);
    if (!verified.ok()) return invalidAsset;
    bundle.AssetRouting = verified->routing;
  } else if (members->geoAssets && bundle.RoutingMode == "smart_tunnel") {
    // In smart_tunnel mode the described asset is needed for routing, so its bytes must have come
    // with the connect text. Other modes go on without it.
    return Error("routing_asset_required");
  }

  // No Xray configuration is built for this protocol, so its bundle leaves here, after the
  // lifetime, endpoint, DNS and app rule checks. It has to ask for full_tunnel and carry no local
  // site rules.
  if (awg) {
    if (bundle.RoutingMode != "full_tunnel" || bundle.LocalSiteRules) {
      return Error("awg_smart_routing_unsupported");
    }
    return *deadline;
  }

  // Building the configuration now makes a bad bundle fail during preparation instead of at
  // compile time. The specific error of the build is replaced by the general code.
  auto cfg = desktopRuntimeConfig(bundle);
  if (!cfg.ok() || !desktopruntime::ValidateForXray(*cfg).ok() || cfg->SessionID.empty()) {
    return Error("invalid_runtime_bundle");
  }
  if (bundle.RoutingMode == "smart_tunnel") {
    // These lists come from the built configuration, so they are already those of the verified
    // asset if there was one. Smart routing needs the bypass switched on and at least one suffix,
    // host or CIDR to send past the tunnel.
    const auto& r = cfg->Routing;
    if (!r.DomesticBypassDefault.value_or(false) ||
        (r.DomesticDomainSuffixes.empty() && r.DomesticExceptionHosts.empty() &&
         r.DomesticIPCIDRs.empty())) {
      return Error("smart_routing_material_missing");
    }
  }
  return *deadline;
}

// Builds the configuration in a fixed order: copy the members, fill in defaults, settle the DNS
// servers, lay the asset routing over the bundle's own, then check the signed transport. A bundle
// with a PrivateRuntime skips all of this and gets that configuration back as it is.
base::Result<desktopruntime::RuntimeConfig> desktopRuntimeConfig(const runtimeBundle& bundle) {
  if (bundle.PrivateRuntime) return *bundle.PrivateRuntime;
  auto members = readManagedMembers(bundle.RawJSON);
  if (!members.ok()) return Error("invalid_runtime_bundle");
  std::optional<desktopruntime::DNSFiltering> filtering;
  if (members->filtering) {
    auto parsed = desktopruntime::ParseDNSFiltering(*members->filtering);
    if (!parsed.ok()) return parsed.error();
    filtering = *parsed;
    // Parsing can succeed and still give no filtering, so the server check runs only when there is
    // a value.
    if (filtering) {
      if (auto s = desktopruntime::ValidateBaselineServers(filtering, members->secureServers);
          !s.ok()) {
        return s.error();
      }
    }
  }

  desktopruntime::RuntimeConfig cfg;
  if (members->transport) cfg.SignedTransport = *members->transport;
  cfg.Schema = bundle.Schema;
  cfg.Protocol = bundle.Protocol;
  cfg.SessionID = members->sessionID;
  cfg.Server.ServerID = bundle.ServerId;
  cfg.Server.Host = bundle.EndpointHost;
  cfg.Server.Port = bundle.EndpointPort;
  cfg.DNS.Servers = bundle.DnsServers;
  cfg.DNS.SecureServers = members->secureServers;
  cfg.DNS.BootstrapServers = members->bootstrapServers;
  cfg.DNS.LeakGuard = members->leakGuard;
  cfg.DNS.AllowPlaintextFallback = members->allowPlaintextFallback;
  cfg.DNS.Filtering = filtering;
  cfg.DNS.Survivability = members->survivability;
  cfg.Routing.Mode = bundle.RoutingMode;
  cfg.Routing.AllowLAN = bundle.AllowLan;
  cfg.Routing.DNSMode = members->dnsMode;
  cfg.Routing.DomesticBypassDefault = members->domesticBypassDefault;
  cfg.Routing.DomesticDomainSuffixes = members->domesticSuffixes;
  cfg.Routing.DomesticExceptionHosts = members->domesticExceptionHosts;
  cfg.Routing.DomesticIPCIDRs = members->domesticIPCIDRs;
  cfg.Routing.LocalSiteRules = bundle.LocalSiteRules;
  cfg.Policy.KillSwitch = bundle.KillSwitch;
  cfg.Policy.MTU = bundle.Mtu;
  cfg.Policy.LeakDefense.StrictDNS = members->strictDNS;
  cfg.Policy.LeakDefense.AllowPlaintextDNSFallback = members->allowPlaintextDNSFallback;

  const auto& x = bundle.Xray;
  desktopruntime::XrayConfig xray;
  xray.UUID = x.UUID;
  xray.Flow = x.Flow;
  xray.Security = x.Security;
  xray.ServerName = x.ServerName;
  xray.PublicKey = x.PublicKey;
  xray.ShortID = x.ShortID;
  xray.Fingerprint = x.Fingerprint;
  xray.ALPN = x.ALPN;
  xray.SpiderX = x.SpiderX;
  // The values go in by position, so their order has to follow the members of the target.
  xray.Transport = {x.Transport.Network, x.Transport.Mode, x.Transport.Path,
                    x.Transport.ServiceName, x.Transport.MultiMode};
  if (x.Fragment) {
    xray.Fragment = desktopruntime::XrayFragmentConfig{
        std::string(base::text::trimSpace(x.Fragment->Packets)),
        std::string(base::text::trimSpace(x.Fragment->Length)),
        std::string(base::text::trimSpace(x.Fragment->Interval))};
  }
  // Defaults stand in for what the bundle left empty, and they are set before the transport check
  // so that it sees the final values.
  if (cfg.Policy.MTU == 0) cfg.Policy.MTU = 1280;
  if (xray.Security.empty()) xray.Security = "reality";
  if (xray.Fingerprint.empty()) xray.Fingerprint = "chrome";
  // The normalised name serves only the comparison; " XHTTP" is treated as xhttp here but stays in
  // the configuration as written. With xhttp or grpc an empty flow is left empty.
  const std::string network = base::text::asciiLower(base::text::trimSpace(xray.Transport.Network));
  if (xray.Flow.empty() && network != "xhttp" && network != "grpc") xray.Flow = "xtls-rprx-vision";
  cfg.Xray = xray;

  // Secure servers replace the plain list instead of joining it, and they need bootstrap servers
  // beside them. With one secure and two plain servers the configuration ends up with the secure
  // one and its bootstrap servers, and DNS.Servers is empty.
  if (!cfg.DNS.SecureServers.empty()) {
    if (cfg.DNS.BootstrapServers.empty()) return Error("encrypted_dns_bootstrap_missing");
    cfg.DNS.Servers.clear();
  }
  // The asset's values replace the bundle's and are not merged with them, so a list that is empty
  // in the asset empties the one copied above.
  if (bundle.AssetRouting) {
    const auto& a = *bundle.AssetRouting;
    cfg.Routing.DomesticBypassDefault = a.DomesticBypassDefault;
    cfg.Routing.DomesticDomainSuffixes = a.DomesticDomainSuffixes;
    cfg.Routing.DomesticExceptionHosts = a.DomesticExceptionHosts;
    cfg.Routing.DomesticIPCIDRs = a.DomesticIPCIDRs;
    cfg.Routing.XrayRoutingRules = a.XrayRoutingRules;
  }
  // This comes last because it must judge the configuration in the form in which it is returned.
  if (auto s = desktopruntime::config::ValidateSignedTransport(true, cfg); !s.ok()) {
    return s.error();
  }
  return cfg;
}

desktopruntime::config::NativeTUNOptions resolveXrayTunGatewaysAndRoutes(
    const runtimeBundle& bundle) {
  std::vector<std::string> gateways;
  bool any4 = false;
  bool any6 = false;
  size_t start = 0;
  const std::string& text = bundle.ClientAddress;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item(base::text::trimSpace(std::string_view(text).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start)));
    // After the last item the position moves one past the end, which stops the loop. Stopping at
    // text.size() would satisfy the condition again and repeat without end.
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (item.empty()) continue;
    if (auto prefix = base::net::IpPrefix::parse(item); prefix.ok()) {
      (prefix->address.unmap().is4() ? any4 : any6) = true;
      gateways.push_back(item);
    } else if (auto ip = base::net::IpAddress::parse(item); ip.ok()) {
      if (ip->unmap().is4()) {
        any4 = true;
        gateways.push_back(ip->unmap().toString() + "/30");
      } else {
        any6 = true;
        gateways.push_back(ip->toString() + "/126");
      }
    }
  }
  // Both families need a gateway because the routes below cover both. An empty client address
  // therefore yields exactly these two defaults.
  if (!any4) gateways.insert(gateways.begin(), "10.255.0.1/30");
  if (!any6) gateways.push_back("fd56:746e::1/126");
  desktopruntime::config::NativeTUNOptions options;
  options.Name = "vtn0";
  options.Gateways = gateways;
  // Two halves cover each address family. Being more specific than a /0 default route, they win
  // over it while it stays in place.
  options.Routes = {"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1"};
  return options;
}

// Expects a bundle that prepareManagedBundle has completed. The signed transport switch and the
// TUN settings in options are overwritten here; its other settings reach the compiler as the
// caller gave them.
base::Result<std::string> compileManagedXray(const runtimeBundle& bundle,
                                             desktopruntime::config::XrayCompileOptions options) {
  auto cfg = desktopRuntimeConfig(bundle);
  if (!cfg.ok()) return cfg.error();
  options.SignedTransportEnabled = true;
  options.NativeTUN = resolveXrayTunGatewaysAndRoutes(bundle);
  auto document = desktopruntime::config::XrayCompiler(*cfg).CompileWithOptions(options);
  if (!document.ok()) return document.error();
  return desktopruntime::config::markEngineOutbounds(*document);
}

// Picks a loopback port and fresh credentials for one session. Binding to port 0 lets the kernel
// choose a free port, and getsockname reads the choice back. The result holds no open socket, so
// the user of the port has to bind it anew.
base::Result<SessionSOCKS> newSessionSOCKS() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(std::string("listen tcp 127.0.0.1:0: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    return Error(std::string("listen tcp 127.0.0.1:0: ") + std::strerror(err));
  }
  ::close(fd);
  auto random = base::crypto::randomBytes(32);
  if (!random.ok()) return random.error();
  SessionSOCKS s;
  s.port = ntohs(addr.sin_port);
  // The 32 random bytes are split in two without overlap: bytes 0 to 15 become the user name and
  // 16 to 31 the password, each 32 hex digits long.
  s.user = base::crypto::hexEncode(random->data(), 16);
  s.password = base::crypto::hexEncode(random->data() + 16, 16);
  return s;
}

}  // namespace tunneld
