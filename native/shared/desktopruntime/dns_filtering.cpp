/*
 * Turns the dns.filtering JSON text into a checked profile. ParseDNSFiltering decodes the text and
 * runs Validate on the result, which needs only the profile itself. ValidateBaselineServers
 * compares a profile with the runtime's resolver list; it does not repeat Validate's rules, so
 * call it on a profile that has already passed them. An absent profile passes both.
 */
#include "native/shared/desktopruntime/dns_filtering.h"

#include <set>

#include "base/json/tokens.h"
#include "base/net/ip.h"
#include "base/net/url.h"
#include "base/text/text.h"
#include "native/shared/desktopruntime/json_binding.h"

namespace desktopruntime {
namespace {

using base::Error;
using base::Status;

Error invalid() { return Error("invalid dns.filtering"); }

// An empty port passes because the URL then uses its scheme's default. The digit scan refuses
// signs and blanks whatever parseDecimal accepts; 1 and 65535 pass, 0 and 65536 do not.
bool validResolverPort(std::string_view port) {
  if (port.empty()) return true;
  auto n = base::text::parseDecimal(port);
  return port.find_first_not_of("0123456789") == std::string_view::npos && n && *n >= 1 &&
         *n <= 65535;
}

}  // namespace

base::Result<std::optional<DNSFiltering>> ParseDNSFiltering(std::string_view raw) {
  // 1.
  if (raw.empty()) return std::optional<DNSFiltering>();
  // 2.
  auto value = base::json::readValue(raw);
  if (!value.ok()) return invalid();
  DNSFiltering filtering;
  const DecodeContext tolerant{raw, UnknownMembers::kIgnore, AWGMode::kNormal};
  if (!decodeInto(*value, tolerant, filtering).ok()) return invalid();
  // 3.
  std::optional<DNSFiltering> parsed(std::move(filtering));
  if (Status s = Validate(parsed); !s.ok()) return s.error();
  return parsed;
}

Status Validate(const std::optional<DNSFiltering>& filtering) {
  if (!filtering) return {};
  const DNSFiltering& f = *filtering;
  // 1.
  if (f.Profile != "ads" || f.Version != 1 || f.Fallback != "baseline" ||
      f.ResolverGroups.size() < 3 || f.ResolverGroups.size() > 8) {
    return invalid();
  }
  std::set<std::string> seenURLs;
  for (size_t g = 0; g < f.ResolverGroups.size(); ++g) {
    // Index 0 must be the ads group and later ones baseline, so the minimum of three groups leaves
    // at least two fallback groups.
    const DNSResolverGroup& group = f.ResolverGroups[g];
    // 2.
    if (group.Profile != (g == 0 ? "ads" : "baseline")) return invalid();
    if (group.SecureServers.empty() || group.SecureServers.size() > 4) return invalid();
    if (group.BootstrapServers.empty() || group.BootstrapServers.size() > 8) return invalid();
    for (const auto& bootstrap : group.BootstrapServers) {
      if (!base::net::isIpLiteral(bootstrap)) return invalid();
    }
    // 3.
    for (const auto& server : group.SecureServers) {
      auto url = base::net::Url::parse(server);
      if (!url.ok()) return invalid();
      if (url->scheme != "https") return invalid();
      const std::string host = url->hostname();
      // An address with a zone is an address too: resolvers are named by host name.
      if (host.empty() || base::net::IpAddress::parse(host).ok()) return invalid();
      if (url->hasUserInfo || url->hasQuery || url->hasFragment) return invalid();
      if (url->path.empty() || url->path == "/") return invalid();
      // The set spans all groups and compares exact text, so two paths on one host pass here.
      if (!seenURLs.insert(server).second) return invalid();
      if (!validResolverPort(url->port())) return invalid();
    }
  }
  return {};
}

Status ValidateBaselineServers(const std::optional<DNSFiltering>& filtering,
                               const std::vector<std::string>& secureServers) {
  if (!filtering) return {};
  const std::set<std::string_view> runtimeServers(secureServers.begin(), secureServers.end());
  std::set<std::string> seenHosts;
  for (size_t g = 0; g < filtering->ResolverGroups.size(); ++g) {
    for (const auto& server : filtering->ResolverGroups[g].SecureServers) {
      // Group 0 is exempt: its resolvers need not be among the runtime's own.
      if (g > 0 && !runtimeServers.contains(server)) return invalid();
      auto url = base::net::Url::parse(server);
      if (!url.ok()) return invalid();
      // Case is folded and the port left out, so BASE1.example and base1.example:443 count as one
      // host.
      if (!seenHosts.insert(base::text::asciiLower(url->hostname())).second) return invalid();
    }
  }
  return {};
}

}  // namespace desktopruntime
