/*
 * Derives settled answers from raw model fields, such as default prefixes, a merged resolver list
 * and the split-tunnel state, and tests single strings against fixed rules. Derived values are
 * computed afresh on each call, and nothing is cached in the model. The pattern checks go through
 * matches and one shared Patterns object, which is built once and then only read.
 */
#include "native/shared/desktopruntime/runtime_config.h"

#include <re2/re2.h>

#include <cstdlib>
#include <set>

#include "base/net/ip.h"
#include "base/text/text.h"
#include "native/shared/desktopruntime/text_checks.h"

namespace desktopruntime {
namespace {

using base::text::asciiLower;
using base::text::trimSpace;

// RE2 anchors: "$" matches only at the very end of the text, so a final line feed never matches.
struct Patterns {
  RE2 privateProfileID{
      "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"};
  RE2 sessionToken{"^[A-Za-z0-9_.-]{1,128}$"};
  // The optional tail lets one character stand alone yet makes a longer label end in a letter or
  // digit, so "a" matches and "a-" fails.
  RE2 dnsLabel{"^[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?$"};
  RE2 realityShortID{"^(?:[0-9a-fA-F]{2}){0,8}$"};
  RE2 safeURLPath{"^/[A-Za-z0-9._~!$&'()*+,;=:@%/-]*$"};

  Patterns() {
    // A pattern that does not compile is a build fault: stop rather than match nothing.
    if (!privateProfileID.ok() || !sessionToken.ok() || !dnsLabel.ok() || !realityShortID.ok() ||
        !safeURLPath.ok()) {
      std::abort();
    }
  }
};

const Patterns& patterns() {
  // Never deleted, so the patterns stay usable while other static objects are destroyed at exit.
  // Being local to the function, the object is also built in time if other start-up code calls in
  // first.
  static const Patterns* const kPatterns = new Patterns();
  return *kPatterns;
}

bool matches(const RE2& re, std::string_view text) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re);
}

// Compiled when the program starts, not on first use.
[[maybe_unused]] const Patterns& kCompiledAtStart = patterns();

}  // namespace

bool matchesPrivateProfileID(std::string_view text) {
  return matches(patterns().privateProfileID, text);
}
bool matchesSessionToken(std::string_view text) { return matches(patterns().sessionToken, text); }
bool matchesDNSLabel(std::string_view text) { return matches(patterns().dnsLabel, text); }
bool matchesRealityShortID(std::string_view text) {
  return matches(patterns().realityShortID, text);
}
bool matchesSafeURLPath(std::string_view text) { return matches(patterns().safeURLPath, text); }

std::string RuntimeConfig::SelectedEndpointHost() const {
  if (!Server.BootstrapIPs.empty()) return Server.BootstrapIPs.front();
  return Server.Host;
}

bool RuntimeConfig::IsPrivateProfile() const {
  return Source == kRuntimeSourcePrivateProfile && Schema == kPrivateProfileSchemaV1;
}

bool RuntimeConfig::IsSmartAWG() const {
  return Protocol == "amneziawg" && Routing.Mode == "smart_tunnel" && ExecutionLane == "xray-awg";
}

std::vector<std::string> RuntimeConfig::AllowedIPsOrDefault() const {
  if (!Routing.AllowedIPs.empty()) return Routing.AllowedIPs;
  // Letter case is ignored here but blanks are not trimmed, so " full_tunnel" gets an empty list.
  if (!base::text::memberNameMatches(Routing.Mode, "full_tunnel")) return {};
  if (Routing.IPv6) return {"0.0.0.0/0", "::/0"};
  return {"0.0.0.0/0"};
}

std::vector<std::string> DNSConfig::XrayServerEntries() const {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::vector<std::string>& list) {
    for (const auto& entry : list) {
      const std::string_view trimmed = trimSpace(entry);
      if (trimmed.empty()) continue;
      if (!seen.insert(asciiLower(trimmed)).second) continue;
      out.emplace_back(trimmed);
    }
  };
  // Secure servers go first, so their spelling and position win over a repeat in Servers.
  add(SecureServers);
  add(Servers);
  return out;
}

std::string AppSplitTunnelConfig::normalizedMode() const {
  std::string mode = asciiLower(trimSpace(Mode));
  return mode.empty() ? "none" : mode;
}

std::vector<std::string> AppSplitTunnelConfig::nonEmptyPackageIDs() const {
  std::vector<std::string> out;
  // The views point into PackageIDs, which stays unchanged during the loop. Unlike resolver
  // entries, IDs that differ only in letter case are kept apart.
  std::set<std::string_view> seen;
  for (const auto& id : PackageIDs) {
    const std::string_view trimmed = trimSpace(id);
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

bool AppSplitTunnelConfig::IsActive() const {
  const std::string mode = normalizedMode();
  return (mode == "exclude_only" || mode == "include_only") && !nonEmptyPackageIDs().empty();
}

bool HasDirectPath(const std::optional<LocalSiteRules>& rules) {
  if (!rules) return false;
  // This mode counts as direct even with an empty rule list.
  if (rules->Mode == "only_selected") return true;
  for (const auto& rule : rules->Rules) {
    if (rule.Action == "direct") return true;
  }
  return false;
}

bool isValidEndpointHost(std::string_view text) {
  const std::string_view host = trimSpace(text);
  if (host.empty() || host.size() > 253) return false;
  // Literals are accepted before the label rules, which "2001:db8::1" could not meet.
  if (base::net::isIpLiteral(host)) return true;
  if (host.find_first_of("/?#@_*") != std::string_view::npos) return false;
  if (host.front() == '.' || host.back() == '.') return false;
  return hasHostNameLabels(host);
}

bool isSafeRoutingAssetToken(std::string_view text) {
  const std::string_view token = trimSpace(text);
  if (token.empty() || token.size() > 128) return false;
  for (char c : token) {
    // A blank inside the token fails, as in "set 1". Only the ends were trimmed, and the caller's
    // own text still has its outer blanks.
    if (!isAsciiAlnum(c) && c != '_' && c != '.' && c != ':' && c != '-') return false;
  }
  return true;
}

}  // namespace desktopruntime
