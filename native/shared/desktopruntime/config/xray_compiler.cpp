/*
 * Turns one runtime configuration plus compile options into the JSON text the Xray engine starts
 * from. CompileWithOptions runs its checks in a fixed order, stops at the first failure, and then
 * takes one of two paths: a small Apple direct document, or the tunnel document from
 * buildXrayDocument. The tunnel path lays down the sections first and then overwrites parts of
 * them for private profiles, a signed transport block, Windows, Apple and DNS forwarding, so the
 * order of those steps decides the result. Both paths end in marshalXrayDocument, which sorts
 * member names so that equal input gives equal text.
 */
#include "native/shared/desktopruntime/config/xray_compiler.h"

#include <algorithm>
#include <utility>

#include "base/net/url.h"
#include "base/text/text.h"
#include "native/shared/desktopruntime/config/awg_compiler.h"
#include "native/shared/desktopruntime/config/signed_transport.h"
#include "native/shared/desktopruntime/config/text_fold.h"
#include "native/shared/desktopruntime/config/xray_routing.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime::config {
namespace {

using base::Error;
using base::Result;
using base::Status;
using base::json::Json;
using base::text::trimSpace;

// Whitespace counts as absent, so a source address of a few spaces is never written into the
// document.
bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

// Outbounds that open their own sockets take the caller's source address.
void markSendThrough(Json& outbound, const XrayCompileOptions& options) {
  // A blank option leaves the outbound as it is, including a sendThrough it may already hold.
  if (!isBlank(options.SendThrough)) outbound["sendThrough"] = options.SendThrough;
}

// Turns on uplink and downlink counters for inbounds and outbounds. Private profiles and Apple
// runtimes share it, both next to an empty "stats" object.
Json privatePolicy() {
  return Json{{"system",
               {{"statsInboundUplink", true},
                {"statsInboundDownlink", true},
                {"statsOutboundUplink", true},
                {"statsOutboundDownlink", true}}}};
}

// Returns either the TUN inbound alone, or the SOCKS inbound first with the TUN second when a
// native or Apple TUN is in use. The SOCKS inbound stays at index 0 whenever it exists.
Json buildInbounds(const RuntimeConfig& cfg, const XrayCompileOptions& options) {
  const bool isPrivate = cfg.IsPrivateProfile();
  // Private profiles get no sniffing at all. For the others routeOnly limits the sniffed domain to
  // routing decisions, so the connection still goes to its original destination address.
  const Json sniffing = isPrivate ? Json{{"enabled", false}}
                                  : Json{{"enabled", true},
                                         {"destOverride", Json::array({"http", "tls", "quic"})},
                                         {"routeOnly", true}};

  // These are the values used when no native TUN is given, as with an Apple TUN; the name is then
  // the fixed one.
  Json tunSettings{{"name", "vantorell0"}, {"MTU", cfg.Policy.MTU}, {"userLevel", 8}};
  if (options.NativeTUN) {
    tunSettings["name"] = options.NativeTUN->Name;
    tunSettings["gateway"] = options.NativeTUN->Gateways;
    // A private profile routes its own allowed IPs and ignores the routes in the options; a
    // managed one takes the routes from the options.
    tunSettings["autoSystemRoutingTable"] =
        isPrivate ? cfg.AllowedIPsOrDefault() : options.NativeTUN->Routes;
    tunSettings["autoOutboundsInterface"] = "auto";
  }
  if (cfg.WindowsNativeTUN) {
    // The Windows variant spells the key in lower case, so the upper-case one is removed rather
    // than left beside it.
    tunSettings.erase("MTU");
    tunSettings["mtu"] = cfg.Policy.MTU;
    // A managed profile writes the list even when it is empty; a private profile leaves the key
    // out when it has no servers.
    if (!isPrivate || !cfg.DNS.Servers.empty()) tunSettings["dns"] = cfg.DNS.Servers;
    tunSettings["autoSystemWfpBlockLeak"] = Json::array();
    tunSettings["autoSystemDnsToGateway"] = false;
  }
  Json tun{{"tag", "tun"},
           {"port", 0},
           {"protocol", "tun"},
           {"settings", std::move(tunSettings)},
           {"sniffing", sniffing}};

  Json inbounds = Json::array();
  // Without SOCKS the TUN is added whether or not the options describe a native or Apple one, so
  // the document is never left without an inbound.
  if (!options.SOCKSInbound) {
    inbounds.push_back(std::move(tun));
    return inbounds;
  }
  Json socksSettings{{"auth", "noauth"}, {"udp", true}, {"ip", "127.0.0.1"}};
  // Password authentication needs both halves. A user without a password, or the reverse, falls
  // back to "noauth" on the loopback listener.
  if (!options.SOCKSUser.empty() && !options.SOCKSPassword.empty()) {
    socksSettings["auth"] = "password";
    socksSettings["accounts"] =
        Json::array({Json{{"user", options.SOCKSUser}, {"pass", options.SOCKSPassword}}});
  }
  inbounds.push_back(Json{{"tag", "socks-in"},
                          {"listen", "127.0.0.1"},
                          {"port", options.SOCKSPort < 1 ? 10808 : options.SOCKSPort},
                          {"protocol", "socks"},
                          {"settings", std::move(socksSettings)},
                          {"sniffing", sniffing}});
  if (options.NativeTUN || options.AppleTUN) inbounds.push_back(std::move(tun));
  return inbounds;
}

// Builds the outbounds in a fixed order: proxy, fragment-out, dns-out, direct, block,
// bootstrap-protected, with the optional ones left out when not needed. The proxy must stay first,
// because Xray sends traffic that no rule matches to the first outbound and buildXrayDocument
// replaces index 0 by position.
Json buildOutbounds(const RuntimeConfig& cfg, const XrayCompileOptions& options,
                    const domesticBypassMatchers& matchers, const Json& streamSettings) {
  Json outbounds = Json::array();
  const std::string endpointAddress = cfg.SelectedEndpointHost();
  // 1.
  Json proxy;
  // WireGuard is tested first, then AWG, and VLESS is the fallback. The choice rests on which
  // settings are present, not on cfg.Protocol.
  if (cfg.WireGuard) {
    const WireGuardConfig& wg = *cfg.WireGuard;
    Json peer{{"publicKey", wg.PublicKey},
              {"endpoint", runtimeEndpoint(cfg)},
              {"allowedIPs", wg.AllowedIPs},
              {"keepAlive", wg.PersistentKeepalive}};
    // An empty key means none is configured, so the member is left out instead of being written as
    // an empty string.
    if (!wg.PresharedKey.empty()) peer["preSharedKey"] = wg.PresharedKey;
    proxy = Json{{"tag", "proxy"},
                 {"protocol", "wireguard"},
                 {"settings",
                  {{"secretKey", wg.PrivateKey},
                   {"address", wg.Addresses},
                   {"peers", Json::array({std::move(peer)})},
                   {"mtu", wg.MTU},
                   {"noKernelTun", true},
                   {"remoteDNS", wg.DNS}}}};
    markSendThrough(proxy, options);
  } else if (cfg.AWG) {
    AWGOutboundSettings settings = awgOutboundSettings(cfg);
    // This outbound takes the source address inside its own settings, so markSendThrough is not
    // called for it.
    settings.BindIP = options.SendThrough;
    proxy = Json{{"tag", "proxy"}, {"protocol", "amneziawg"}, {"settings", settings.toJson()}};
  } else {
    // The null checks let a document be built without Xray settings; id and flow are then empty
    // strings.
    Json user{{"id", cfg.Xray ? cfg.Xray->UUID : ""},
              {"encryption", "none"},
              {"flow", cfg.Xray ? cfg.Xray->Flow : ""}};
    Json server{{"address", endpointAddress},
                {"port", cfg.Server.Port},
                {"users", Json::array({std::move(user)})}};
    proxy = Json{{"tag", "proxy"},
                 {"protocol", "vless"},
                 {"settings", {{"vnext", Json::array({std::move(server)})}}},
                 {"streamSettings", streamSettings}};
    // With a fragment block the proxy dials through "fragment-out", which carries the mark.
    if (!cfg.Xray || !cfg.Xray->Fragment) markSendThrough(proxy, options);
  }
  // Ties the private proxy to one network interface. AWG is left out because its outbound carries
  // no stream settings.
  if (cfg.IsPrivateProfile() && !cfg.AWG && !options.PhysicalInterface.empty()) {
    Json& stream = proxy["streamSettings"];
    // The WireGuard outbound has no stream settings yet, so the lookup gives a null value that
    // must become an object first.
    if (!stream.is_object()) stream = Json::object();
    // Assigns the whole sockopt object, so a dialerProxy set by buildStreamSettings is gone
    // afterwards.
    stream["sockopt"] = Json{{"interface", options.PhysicalInterface}};
  }
  outbounds.push_back(std::move(proxy));
  // 2.
  if (!cfg.AWG && cfg.Xray && cfg.Xray->Fragment) {
    const XrayFragmentConfig& f = *cfg.Xray->Fragment;
    Json fragment{
        {"tag", "fragment-out"},
        {"protocol", "freedom"},
        {"settings",
         {{"fragment", {{"packets", f.Packets}, {"length", f.Length}, {"interval", f.Interval}}}}}};
    markSendThrough(fragment, options);
    outbounds.push_back(std::move(fragment));
  }
  // 3.
  Json dnsOut{{"tag", "dns-out"}, {"protocol", "dns"}, {"settings", {{"rewriteNetwork", "tcp"}}}};
  markSendThrough(dnsOut, options);
  outbounds.push_back(std::move(dnsOut));
  // 4.
  if (!matchers.empty() || HasDirectPath(cfg.Routing.LocalSiteRules) || cfg.WindowsNativeTUN) {
    Json direct{
        {"tag", "direct"},
        {"protocol", "freedom"},
        {"settings", cfg.WindowsNativeTUN ? Json{{"domainStrategy", "UseIPv4"}} : Json::object()}};
    markSendThrough(direct, options);
    outbounds.push_back(std::move(direct));
  }
  // 5.
  if (cfg.WindowsNativeTUN) {
    outbounds.push_back(
        Json{{"tag", "block"}, {"protocol", "blackhole"}, {"settings", Json::object()}});
  }
  // 6.
  Json protectedOut{
      {"tag", "bootstrap-protected"}, {"protocol", "freedom"}, {"settings", Json::object()}};
  markSendThrough(protectedOut, options);
  outbounds.push_back(std::move(protectedOut));
  return outbounds;
}

// Requires options.AppleTUN to be set, since it is dereferenced without a check. It overwrites the
// log section, so it must run after the default log level has been written.
void addAppleRuntime(Json& document, const XrayCompileOptions& options) {
  document["log"] = Json{{"loglevel", "none"}};
  // The descriptor travels as a string, so FD 7 becomes "7".
  Json env{{"xray.tun.fd", std::to_string(options.AppleTUN->FD)}};
  // The direct document has an empty rule list and so nothing that would look up a geo asset; the
  // path is left out there.
  if (!options.AppleTUN->AssetPath.empty() && options.TrafficMode != "direct") {
    env["xray.location.asset"] = options.AppleTUN->AssetPath;
  }
  document["env"] = std::move(env);
  document["stats"] = Json::object();
  document["policy"] = privatePolicy();
}

// Builds the document for direct mode: a TUN inbound, one freedom outbound, no rules and no "dns"
// section. CompileWithOptions has already refused SOCKS and a missing Apple TUN, so buildInbounds
// yields the TUN alone.
Json compileAppleDirect(const RuntimeConfig& cfg, const XrayCompileOptions& options) {
  Json inbounds = buildInbounds(cfg, options);
  // Sniffed domains serve routing, and this document has no rules to apply them to.
  for (auto& inbound : inbounds) inbound.erase("sniffing");
  Json direct{
      {"tag", "direct"}, {"protocol", "freedom"}, {"settings", {{"domainStrategy", "AsIs"}}}};
  markSendThrough(direct, options);
  Json document{{"inbounds", std::move(inbounds)},
                {"outbounds", Json::array({std::move(direct)})},
                {"routing", {{"domainStrategy", "AsIs"}, {"rules", Json::array()}}}};
  addAppleRuntime(document, options);
  return document;
}

bool hasInterfaceNameFault(std::string_view name) {
  // The length of 7 is required: the set begins with a NUL, and without an explicit length the
  // view would end there and match nothing.
  return name.find_first_of(std::string_view("\0\r\n\t /\\", 7)) != std::string_view::npos;
}

// Accepts geo bootstrap only for a managed profile, without an Apple TUN, over a SOCKS inbound
// with user, password and a real port, and with at least one file to fetch. Port 0 is refused here
// although buildInbounds would replace it with 10808.
Status checkGeoBootstrap(const RuntimeConfig& cfg, const XrayCompileOptions& options) {
  const auto& sets = cfg.Routing.GeoRuleSets;
  if (cfg.IsPrivateProfile() || options.AppleTUN || !options.SOCKSInbound ||
      options.SOCKSPort < 1 || options.SOCKSPort > 65535 || options.SOCKSUser.empty() ||
      options.SOCKSPassword.empty() || !sets || sets->Files.empty()) {
    return Error("geo bootstrap requires authenticated managed SOCKS");
  }
  // One file that does not qualify rejects the whole set. The scheme must be https, the host must
  // equal kRoutingAssetHost exactly, and user info in the URL is refused.
  for (const auto& file : sets->Files) {
    auto url = base::net::Url::parse(file.URL);
    if (!url.ok() || url->scheme != "https" || url->host != kRoutingAssetHost || url->hasUserInfo) {
      return Error("geo bootstrap requires admitted download origin");
    }
  }
  return {};
}

// Puts the members of every object in byte order of their names, in place, moving the values;
// the members of keepOrderOf (a direct member of value) keep their order.
void sortMembers(Json& value, std::string_view keepOrderOf = {}) {
  // Array elements keep their positions, because the order of rules and outbounds carries meaning;
  // just the objects inside them are sorted.
  if (value.is_array()) {
    for (auto& item : value) sortMembers(item);
    return;
  }
  if (!value.is_object()) return;
  std::vector<std::pair<std::string, Json>> members;
  members.reserve(value.size());
  for (auto& [name, member] : value.items()) {
    // The exempt member is skipped as a whole, so objects nested below it keep their order too.
    if (name != keepOrderOf) {
      if (name == "outbounds" && member.is_array()) {
        // The AmneziaWG outbound's settings are a record with its own member order.
        for (auto& outbound : member) {
          const bool awg = outbound.is_object() && outbound.value("protocol", "") == "amneziawg";
          sortMembers(outbound, awg ? "settings" : "");
        }
      } else {
        sortMembers(member);
      }
    }
    members.emplace_back(name, std::move(member));
  }
  // Strings compare by byte value, so capitals come before lower case: "MTU" lands ahead of
  // "autoOutboundsInterface".
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Json sorted = Json::object();
  for (auto& [name, member] : members) sorted.emplace(std::move(name), std::move(member));
  value = std::move(sorted);
}

}  // namespace

// Writes network, security and realitySettings in all cases and adds a block for grpc or xhttp.
// Optional REALITY members are left out when empty rather than written blank.
Json buildStreamSettings(const XrayConfig& xray) {
  Json reality{{"serverName", xray.ServerName},
               {"publicKey", xray.PublicKey},
               {"shortId", xray.ShortID},
               {"fingerprint", xray.Fingerprint}};
  if (!xray.ALPN.empty()) reality["alpn"] = xray.ALPN;
  if (!isBlank(xray.SpiderX)) reality["spiderX"] = xray.SpiderX;

  std::string network = trimLower(xray.Transport.Network);
  // An empty name and "raw" both mean plain TCP. For example " RAW " is trimmed and lowered to
  // "raw" and then written as "tcp".
  if (network.empty() || network == "raw") network = "tcp";
  Json stream{{"network", network}, {"security", xray.Security}, {"realitySettings", reality}};
  if (network == "grpc") {
    Json grpc{{"serviceName", trimSpace(xray.Transport.ServiceName)}};
    if (xray.Transport.MultiMode) grpc["multiMode"] = true;
    stream["grpcSettings"] = std::move(grpc);
  } else if (network == "xhttp") {
    std::string mode = trimLower(xray.Transport.Mode);
    // An unset mode gets an explicit "packet-up", so the document does not lean on an engine
    // default.
    if (mode.empty()) mode = "packet-up";
    stream["xhttpSettings"] = Json{{"mode", mode}, {"path", trimSpace(xray.Transport.Path)}};
  }
  // The name must equal the tag buildOutbounds gives the fragment outbound, which it adds for the
  // same setting.
  if (xray.Fragment) stream["sockopt"] = Json{{"dialerProxy", "fragment-out"}};
  return stream;
}

Result<Json> buildXrayDocument(const RuntimeConfig& cfg, const XrayCompileOptions& options,
                               const std::vector<Json>& transportOutbounds) {
  const bool isPrivate = cfg.IsPrivateProfile();
  // 1.
  const Json streamSettings = cfg.Xray ? buildStreamSettings(*cfg.Xray) : Json();
  // 2.
  domesticBypassMatchers matchers = buildDomesticBypassMatchers(cfg.Routing);
  // An unset bypass default counts as false. The sets are attached before steps 5 and 7, because
  // the routing rules and the choice of a "direct" outbound are made from the same matchers.
  if (options.UseGeoRuleSets && cfg.Routing.Mode == "smart_tunnel" &&
      cfg.Routing.DomesticBypassDefault.value_or(false)) {
    matchers.GeoRuleSets = cfg.Routing.GeoRuleSets;
  }
  Json document = Json::object();
  // 3.
  document["log"] = Json{{"loglevel", "warning"}};
  // 4.
  document["dns"] = Json{
      {"tag", "dns-in"}, {"queryStrategy", "UseIPv4"}, {"servers", cfg.DNS.XrayServerEntries()}};
  // 5.
  document["routing"] = buildRoutingConfig(cfg, matchers, options);
  // 6.
  document["inbounds"] = buildInbounds(cfg, options);
  // 7.
  document["outbounds"] = buildOutbounds(cfg, options, matchers, streamSettings);
  // 8.
  if (isPrivate) {
    // Replaces the log and DNS sections written in steps 3 and 4: no logging, and the system
    // resolver instead of the configured servers. Moved ahead of those steps, this would be
    // overwritten by the managed values.
    document["log"] = Json{{"loglevel", "none"}};
    document["stats"] = Json::object();
    document["policy"] = privatePolicy();
    document["dns"] = Json{
        {"tag", "dns-in"}, {"queryStrategy", "UseIP"}, {"servers", Json::array({"localhost"})}};
  }
  // 9.
  Json& outbounds = document["outbounds"];
  // A single outbound replaces the proxy and dials by itself, so it takes the source address. With
  // no outbounds the list stays as built.
  if (transportOutbounds.size() == 1) {
    outbounds[0] = transportOutbounds[0];
    markSendThrough(outbounds[0], options);
  } else if (transportOutbounds.size() == 2) {
    // With two, the proxy dials through the fragment outbound, so the second one alone gets the
    // source address.
    outbounds[0] = transportOutbounds[0];
    Json fragment = transportOutbounds[1];
    markSendThrough(fragment, options);
    // If the typed settings already produced a fragment outbound, the block's version takes its
    // place; otherwise it goes in at index 1, ahead of dns-out. Checking the tag prevents two
    // outbounds with the same name.
    if (outbounds.size() > 1 && outbounds[1].value("tag", "") == "fragment-out") {
      outbounds[1] = std::move(fragment);
    } else {
      outbounds.insert(outbounds.begin() + 1, std::move(fragment));
    }
  }
  // 10.
  if (cfg.WindowsNativeTUN && !isPrivate) document["routing"]["domainStrategy"] = "IPOnDemand";
  // 11.
  if (options.AppleTUN) addAppleRuntime(document, options);
  // 12.
  if (cfg.DNS.Filtering || options.DNSForwarderPort > 0) {
    // Filtering without a forwarder port fails here, as does a port outside 1 to 65535 or a
    // missing SOCKS inbound. A plain resolver is not used as a fallback.
    if (options.DNSForwarderPort < 1 || options.DNSForwarderPort > 65535 || !options.SOCKSInbound) {
      return Error("DNS filtering forwarder is required");
    }
    Json& dns = document["dns"];
    // Replaces the whole server list, including the "localhost" entry of a private profile, so the
    // loopback forwarder is the one resolver left.
    dns["servers"] = Json::array(
        {Json{{"address", "127.0.0.1"}, {"port", options.DNSForwarderPort}, {"timeoutMs", 20000}}});
    dns["disableFallback"] = false;
    dns["enableParallelQuery"] = false;
    dns["useSystemHosts"] = false;
    addDNSForwarderRules(document["routing"], cfg, options.DNSForwarderPort);
    // Appended at the end, which leaves the positions of proxy and fragment-out untouched.
    outbounds.push_back(
        Json{{"tag", "filtering-loopback"}, {"protocol", "freedom"}, {"settings", Json::object()}});
  }
  // 13.
  if (options.GeoBootstrap) addGeoBootstrapRule(document["routing"]);
  return document;
}

Result<std::string> marshalXrayDocument(Json document) {
  sortMembers(document);
  // Serialising throws on text that is not valid UTF-8, for instance a stray 0xFF byte in a
  // setting; the caller gets an error value instead of an exception.
  try {
    return document.dump(2);
  } catch (const std::exception& e) {
    return Error(std::string("marshal xray config: ") + e.what());
  }
}

// The order of checks is part of the behaviour, since the caller sees just the first error.
// Nothing is built for output until the runtime and the option checks here have passed.
Result<std::string> XrayCompiler::CompileWithOptions(const XrayCompileOptions& options) const {
  const RuntimeConfig& cfg = cfg_;
  // 1-3.
  if (cfg.Protocol == "wireguard") {
    if (Status s = validatePrivateProfile(cfg, "wireguard"); !s.ok()) return s.error();
  } else if (cfg.Protocol == "amneziawg") {
    // The validator's own message is dropped in favour of one fixed code.
    if (!ValidateForAWG(cfg).ok()) return Error("awg_config_invalid");
    AWGOutboundSettings settings = awgOutboundSettings(cfg);
    settings.BindIP = options.SendThrough;
    // The rendered text is thrown away; the call is made for its errors. BindIP is set before it
    // so that a bad source address such as a loopback one is reported here.
    if (auto uapi = settings.UAPI(); !uapi.ok()) return uapi.error();
    if (!cfg.SignedTransport.empty()) return Error("awg_core_options_unsupported");
  } else {
    if (Status s = ValidateForXray(cfg); !s.ok()) return s.error();
  }
  // 4.
  if (!options.TrafficMode.empty() && options.TrafficMode != "direct") {
    return Error("invalid Xray traffic mode");
  }
  // 5.
  if (!options.PhysicalInterface.empty() &&
      (!options.AppleTUN || hasInterfaceNameFault(options.PhysicalInterface))) {
    return Error("invalid physical interface");
  }
  // 6.
  std::vector<Json> transportOutbounds;
  if (!cfg.SignedTransport.empty()) {
    // A block is refused, not ignored, when the feature is off, so a runtime never silently runs
    // without the transport it asks for.
    if (!options.SignedTransportEnabled) return Error("transport_block_disabled");
    auto outbounds = signedTransportOutbounds(cfg.SignedTransport, cfg);
    if (!outbounds.ok()) return outbounds.error();
    transportOutbounds = std::move(*outbounds);
  }
  // 7.
  if (options.GeoBootstrap) {
    if (Status s = checkGeoBootstrap(cfg, options); !s.ok()) return s.error();
  }
  // 8.
  if (cfg.WindowsNativeTUN &&
      (!options.NativeTUN || (options.SOCKSInbound && !options.GeoBootstrap))) {
    return Error("Windows native TUN requires exclusive native inbound options");
  }
  // 9.
  if (options.AppleTUN) {
    const AppleTUNOptions& apple = *options.AppleTUN;
    // Descriptor 0 is accepted. An empty asset path passes here and is refused in step 11 if geo
    // rule sets need it; a given path must be absolute and free of NUL bytes.
    if (cfg.WindowsNativeTUN || options.NativeTUN || apple.FD < 0 ||
        (!apple.AssetPath.empty() &&
         (apple.AssetPath.front() != '/' || apple.AssetPath.find('\0') != std::string::npos))) {
      return Error("invalid Apple TUN options");
    }
    if (options.SOCKSInbound && (options.DNSForwarderPort < 1 || options.SOCKSUser.empty() ||
                                 options.SOCKSPassword.empty())) {
      return Error("Apple SOCKS inbound requires authenticated DNS forwarder");
    }
  }
  // 10.
  if (options.TrafficMode == "direct") {
    // Tested before the TUN and SOCKS conditions, so a private profile gets this error whether or
    // not an Apple TUN is set.
    if (cfg.IsPrivateProfile()) return Error("private_profile_direct_mode_unsupported");
    if (!options.AppleTUN || options.SOCKSInbound || options.DNSForwarderPort != 0) {
      return Error("direct mode requires exclusive Apple TUN");
    }
    // Leaves before step 11, so direct mode needs no asset directory even when geo rule sets are
    // configured.
    return marshalXrayDocument(compileAppleDirect(cfg, options));
  }
  // 11.
  if (options.AppleTUN && cfg.Routing.GeoRuleSets && options.UseGeoRuleSets &&
      options.AppleTUN->AssetPath.empty()) {
    return Error("verified Apple routing assets required");
  }
  auto document = buildXrayDocument(cfg, options, transportOutbounds);
  if (!document.ok()) return document.error();
  // 14.
  return marshalXrayDocument(std::move(*document));
}

}  // namespace desktopruntime::config
