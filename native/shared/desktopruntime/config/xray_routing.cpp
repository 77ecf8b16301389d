/*
 * Builds the Xray routing section as JSON. The engine acts on the first rule that matches, so the
 * order in which rules are appended is the policy itself. buildDomesticBypassMatchers cleans the
 * configured selectors, and buildRoutingConfig combines them with the site rules and the Windows
 * rules into one list. addDNSForwarderRules and addGeoBootstrapRule then edit that finished
 * section by putting rules in front, so they need its output, and whichever runs last ends up
 * first. No state is kept between calls.
 */
#include "native/shared/desktopruntime/config/xray_routing.h"

#include <algorithm>
#include <set>

#include "base/net/url.h"
#include "base/text/text.h"
#include "native/shared/desktopruntime/config/text_fold.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime::config {
namespace {

using base::json::Json;
using base::text::trimSpace;

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

// Removes at most one dot: ".ru" gives "ru", but "..ru" gives ".ru". The result is a view into the
// argument's storage, which must outlive it.
std::string_view withoutLeadingDot(std::string_view s) {
  if (!s.empty() && s.front() == '.') s.remove_prefix(1);
  return s;
}

// Keeps the order of first appearance, so the generated lists follow the configured order.
void addOnce(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

std::vector<std::string> prefixed(std::string_view prefix, const std::vector<std::string>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(std::string(prefix) + item);
  return out;
}

// Conditions added to one rule must all hold for it to match, so alternatives such as a name or an
// address range need a rule each.
Json fieldRule(std::string_view outboundTag) {
  return Json{{"type", "field"}, {"outboundTag", outboundTag}};
}

// TCP from the SOCKS inbound through the tunnel: the daemon's own encrypted DNS and downloads.
Json socksTCPRule(std::string_view port) {
  Json rule = fieldRule("proxy");
  rule["inboundTag"] = Json::array({"socks-in"});
  rule["network"] = "tcp";
  rule["port"] = port;
  return rule;
}

// Site rules are written in both smart and full tunnel modes, so their ranges influence the
// strategy in either.
bool anyLocalSiteIPRanges(const RoutingConfig& routing) {
  if (!routing.LocalSiteRules) return false;
  return std::any_of(routing.LocalSiteRules->Rules.begin(), routing.LocalSiteRules->Rules.end(),
                     [](const LocalSiteRule& r) { return !r.IPCIDR.empty(); });
}

// Tells whether a smart-tunnel rule needs a destination address. Asset rules are searched one by
// one because a rule may hold domains alone. Geosite sets match names and do not count.
bool smartHasIPCondition(const RoutingConfig& routing, const domesticBypassMatchers& m) {
  if (!m.IPs.empty()) return true;
  if (m.GeoRuleSets && !m.GeoRuleSets->DirectGeoip.empty()) return true;
  if (std::any_of(m.Rules.begin(), m.Rules.end(),
                  [](const XrayRoutingRule& r) { return !r.IP.empty(); })) {
    return true;
  }
  return anyLocalSiteIPRanges(routing);
}

// The TUN options matter only next to a SOCKS inbound: without one the tag is "tun" even when
// neither option is set.
Json inboundTags(const XrayCompileOptions& options) {
  if (!options.SOCKSInbound) return Json::array({"tun"});
  if (options.NativeTUN || options.AppleTUN) return Json::array({"socks-in", "tun"});
  return Json::array({"socks-in"});
}

void addWindowsRules(Json& rules, const RuntimeConfig& cfg) {
  // Goes ahead of the process and site rules, so an IPv6 destination is blocked even for a process
  // listed as direct.
  Json v6 = fieldRule("block");
  v6["ip"] = Json::array({"::/0"});
  rules.push_back(std::move(v6));
  // Also ahead of the process rules, so AllowLAN decides for these ranges whichever application
  // opens the connection.
  Json lan = fieldRule(cfg.Routing.AllowLAN ? "direct" : "block");
  lan["ip"] = Json::array(
      {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16", "127.0.0.0/8"});
  rules.push_back(std::move(lan));
  auto plan = WindowsProcessRulePlan(cfg.Routing.AppRules);
  // When the plan fails, names no path or has another mode, the two address rules above stay and
  // other traffic goes on to the later rules.
  if (!plan.ok() || plan->Paths.empty()) return;
  if (plan->Mode != "exclude_only" && plan->Mode != "include_only") return;
  const bool include = plan->Mode == "include_only";
  Json processes = Json::array();
  for (std::string path : plan->Paths) {
    // The loop variable is a copy, so the plan keeps its own spelling; C:\Apps\a.exe is written as
    // C:/Apps/a.exe.
    std::replace(path.begin(), path.end(), '\\', '/');
    processes.push_back(std::move(path));
  }
  Json rule = fieldRule(include ? "proxy" : "direct");
  rule["inboundTag"] = Json::array({"tun"});
  rule["process"] = std::move(processes);
  rules.push_back(std::move(rule));
  // Include mode needs a second rule to send the remaining TUN traffic around the tunnel. It takes
  // all TCP and UDP from "tun", so the site, smart and catch-all rules no longer see that traffic.
  // In exclude mode unlisted processes fall through to them.
  if (include) {
    Json rest = fieldRule("direct");
    rest["inboundTag"] = Json::array({"tun"});
    rest["network"] = "tcp,udp";
    rules.push_back(std::move(rest));
  }
}

void addLocalSiteRules(Json& rules, const LocalSiteRules& siteRules) {
  // One site rule becomes up to three engine rules, since names and ranges in a single one would
  // have to match together.
  for (const LocalSiteRule& r : siteRules.Rules) {
    // An action other than "direct", such as "vpn", selects the tunnel.
    const std::string_view target = r.Action == "direct" ? "direct" : "proxy";
    if (!r.Domain.empty()) {
      Json rule = fieldRule(target);
      rule["domain"] = prefixed("full:", r.Domain);
      rules.push_back(std::move(rule));
    }
    if (!r.DomainSuffix.empty()) {
      Json rule = fieldRule(target);
      rule["domain"] = prefixed("domain:", r.DomainSuffix);
      rules.push_back(std::move(rule));
    }
    if (!r.IPCIDR.empty()) {
      Json rule = fieldRule(target);
      rule["ip"] = r.IPCIDR;
      rules.push_back(std::move(rule));
    }
  }
}

void addSmartTunnelRules(Json& rules, const domesticBypassMatchers& m) {
  // The proxy set comes first so that a name also covered by a direct matcher below still uses the
  // tunnel.
  if (m.GeoRuleSets && !m.GeoRuleSets->ProxyGeosite.empty()) {
    Json rule = fieldRule("proxy");
    rule["domain"] = prefixed("geosite:", m.GeoRuleSets->ProxyGeosite);
    rules.push_back(std::move(rule));
  }
  if (!m.Rules.empty()) {
    for (const XrayRoutingRule& r : m.Rules) {
      Json rule{{"type", r.Type}, {"outboundTag", r.OutboundTag}};
      if (!r.Domain.empty()) rule["domain"] = r.Domain;
      if (!r.IP.empty()) rule["ip"] = r.IP;
      rules.push_back(std::move(rule));
    }
  } else {
    if (!m.Domains.empty()) {
      Json rule = fieldRule("direct");
      rule["domain"] = m.Domains;
      rules.push_back(std::move(rule));
    }
    if (!m.IPs.empty()) {
      Json rule = fieldRule("direct");
      rule["ip"] = m.IPs;
      rules.push_back(std::move(rule));
    }
  }
  if (m.GeoRuleSets) {
    if (!m.GeoRuleSets->DirectGeosite.empty()) {
      Json rule = fieldRule("direct");
      rule["domain"] = prefixed("geosite:", m.GeoRuleSets->DirectGeosite);
      rules.push_back(std::move(rule));
    }
    if (!m.GeoRuleSets->DirectGeoip.empty()) {
      Json rule = fieldRule("direct");
      rule["ip"] = prefixed("geoip:", m.GeoRuleSets->DirectGeoip);
      rules.push_back(std::move(rule));
    }
  }
}

}  // namespace

bool hasDomesticBypass(const RoutingConfig& routing) {
  // An absent switch counts as off. The blank checks below mirror those in
  // buildDomesticBypassMatchers, so true means at least one matcher will come out; change them
  // together.
  if (!routing.DomesticBypassDefault.value_or(false)) return false;
  if (!routing.XrayRoutingRules.empty()) return true;
  for (const auto& suffix : routing.DomesticDomainSuffixes) {
    if (!isBlank(withoutLeadingDot(suffix))) return true;
  }
  for (const auto& host : routing.DomesticExceptionHosts) {
    if (!isBlank(host)) return true;
  }
  for (const auto& range : routing.DomesticIPCIDRs) {
    if (!isBlank(range)) return true;
  }
  return false;
}

domesticBypassMatchers buildDomesticBypassMatchers(const RoutingConfig& routing) {
  domesticBypassMatchers m;
  // 1.
  if (!hasDomesticBypass(routing)) return m;
  // 2.
  if (!routing.XrayRoutingRules.empty()) {
    m.Rules = routing.XrayRoutingRules;
    return m;
  }
  // 3. The dot is removed before trimming, as the selectors are written without blanks.
  for (const auto& suffix : routing.DomesticDomainSuffixes) {
    // lowered owns the text that domain views, so it must stay a named local. "RU" and ".ru" both
    // end as "domain:ru", stored once; "." leaves nothing and is skipped.
    const std::string lowered = lowerText(suffix);
    const std::string_view domain = trimSpace(withoutLeadingDot(lowered));
    if (!domain.empty()) addOnce(m.Domains, "domain:" + std::string(domain));
  }
  for (const auto& host : routing.DomesticExceptionHosts) {
    const std::string domain = trimLower(host);
    if (!domain.empty()) addOnce(m.Domains, "domain:" + domain);
  }
  for (const auto& range : routing.DomesticIPCIDRs) {
    std::string ip = trimLower(range);
    if (!ip.empty()) addOnce(m.IPs, std::move(ip));
  }
  return m;
}

Json buildRoutingConfig(const RuntimeConfig& cfg, const domesticBypassMatchers& matchers,
                        const XrayCompileOptions& options) {
  const Json tags = inboundTags(options);
  Json rules = Json::array();
  // A private profile returns early with two rules: the mode, the site rules and the Windows rules
  // are not consulted.
  if (cfg.IsPrivateProfile()) {
    Json dns = fieldRule("bootstrap-protected");
    dns["inboundTag"] = Json::array({"dns-in"});
    Json all = fieldRule("proxy");
    all["inboundTag"] = tags;
    all["network"] = "tcp,udp";
    rules.push_back(std::move(dns));
    rules.push_back(std::move(all));
    return Json{{"domainStrategy", "AsIs"}, {"rules", std::move(rules)}};
  }
  const RoutingConfig& routing = cfg.Routing;
  // 1.
  Json dnsIn = fieldRule("proxy");
  dnsIn["inboundTag"] = Json::array({"dns-in"});
  rules.push_back(std::move(dnsIn));
  // 2.
  Json dnsOut = fieldRule("dns-out");
  dnsOut["inboundTag"] = tags;
  dnsOut["network"] = "tcp,udp";
  dnsOut["port"] = "53";
  rules.push_back(std::move(dnsOut));
  // 3.
  if (cfg.WindowsNativeTUN) addWindowsRules(rules, cfg);
  // 4.
  if (routing.LocalSiteRules) addLocalSiteRules(rules, *routing.LocalSiteRules);
  // 5.
  const bool smart = routing.Mode == "smart_tunnel";
  if (smart) addSmartTunnelRules(rules, matchers);
  // 6.
  const bool onlySelected =
      routing.LocalSiteRules && routing.LocalSiteRules->Mode == "only_selected";
  // Without an inbound or address condition this takes all TCP and UDP still unmatched, so it has
  // to stay last.
  Json catchAll = fieldRule(onlySelected ? "direct" : "proxy");
  catchAll["network"] = "tcp,udp";
  rules.push_back(std::move(catchAll));

  std::string strategy;
  // AsIs matches by name without resolving, which is enough when no smart rule needs an address.
  // IPOnDemand resolves as soon as an address rule is met, IPIfNonMatch only after no rule has
  // matched. An Apple tunnel is never given IPOnDemand.
  if (smart) {
    strategy = !smartHasIPCondition(routing, matchers) ? "AsIs"
               : options.AppleTUN                      ? "IPIfNonMatch"
                                                       : "IPOnDemand";
  } else {
    strategy = options.AppleTUN                ? "IPIfNonMatch"
               : anyLocalSiteIPRanges(routing) ? "IPOnDemand"
                                               : "IPIfNonMatch";
  }
  return Json{{"domainStrategy", strategy}, {"rules", std::move(rules)}};
}

void addDNSForwarderRules(Json& routing, const RuntimeConfig& cfg, int64_t forwarderPort) {
  std::vector<DNSResolverGroup> groups;
  // Filtering groups replace the plain server lists; without filtering those lists form one group,
  // so the loop serves both cases.
  if (cfg.DNS.Filtering) {
    groups = cfg.DNS.Filtering->ResolverGroups;
  } else {
    groups.push_back({"", cfg.DNS.SecureServers, cfg.DNS.BootstrapServers});
  }
  std::vector<std::string> domains;    // D
  std::set<std::string> ports;         // P
  std::vector<std::string> tcpPorts;   // L
  std::vector<std::string> bootstrap;  // B
  for (const DNSResolverGroup& group : groups) {
    for (const auto& server : group.SecureServers) {
      // The validators admit only well-formed resolver URLs; anything else names no host.
      auto url = base::net::Url::parse(server);
      if (!url.ok()) continue;
      domains.push_back("full:" + url->hostname());
      std::string port = url->port().empty() ? "443" : url->port();
      ports.insert(port);
      // The set took its copy first, because port may be moved away here. Port 53 is held back for
      // a rule of its own: 443, 8443 and 53 leave 443 and 8443 in tcpPorts.
      if (port != "53") addOnce(tcpPorts, std::move(port));
    }
    bootstrap.insert(bootstrap.end(), group.BootstrapServers.begin(), group.BootstrapServers.end());
  }
  std::string portList;
  for (size_t i = 0; i < tcpPorts.size(); ++i) {
    if (i > 0) portList += ",";
    portList += tcpPorts[i];
  }
  Json front = Json::array();
  if (!domains.empty() && !tcpPorts.empty()) {
    Json rule = socksTCPRule(portList);
    rule["domain"] = domains;
    front.push_back(std::move(rule));
  }
  if (!domains.empty() && ports.count("53") > 0) {
    Json rule = socksTCPRule("53");
    // On port 53 this rule takes just TLS; a plain DNS query fails the condition and goes on to
    // the later rules.
    rule["protocol"] = Json::array({"tls"});
    rule["domain"] = domains;
    front.push_back(std::move(rule));
  }
  if (!bootstrap.empty() && !tcpPorts.empty()) {
    Json rule = socksTCPRule(portList);
    rule["ip"] = bootstrap;
    front.push_back(std::move(rule));
  }
  // Must precede the section's own dns-in rule, which would otherwise take the query meant for the
  // local forwarder.
  Json loopback = fieldRule("filtering-loopback");
  loopback["inboundTag"] = Json::array({"dns-in"});
  loopback["ip"] = Json::array({"127.0.0.1"});
  loopback["port"] = std::to_string(forwarderPort);
  front.push_back(std::move(loopback));

  // The earlier rules keep their order behind the new ones. A second call would add the front
  // rules again.
  Json& rules = routing["rules"];
  for (auto& rule : rules) front.push_back(std::move(rule));
  rules = std::move(front);
}

void addGeoBootstrapRule(Json& routing) {
  Json rule = socksTCPRule("443");
  rule["domain"] = Json::array({"full:" + std::string(kRoutingAssetHost)});
  Json& rules = routing["rules"];
  // Call this after addDNSForwarderRules, which would otherwise put its own rules ahead of this
  // one.
  rules.insert(rules.begin(), std::move(rule));
}

}  // namespace desktopruntime::config
