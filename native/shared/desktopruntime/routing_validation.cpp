/*
 * Checks the routing section of a runtime configuration and returns the first problem found as an
 * error, with an empty status meaning success. The checks that take the whole config keep no state
 * and do not depend on each other. Geo asset metadata is compared with a URL rebuilt from its own
 * identifier and version, and with expiry times recomputed from its own dates. App rules first
 * become a plan: each executable path is reduced to one canonical drive form and duplicates are
 * dropped, then the Windows policy decides whether that plan may run.
 */
#include <set>

#include "base/net/ip.h"
#include "base/net/url.h"
#include "base/text/text.h"
#include "base/time/rfc3339_parse.h"
#include "native/shared/desktopruntime/text_checks.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime {
namespace {

using base::Error;
using base::Result;
using base::Status;
using base::text::asciiLower;
using base::text::quote;
using base::text::trimSpace;

// Puts the cause's text after the message and also hands the cause itself on, so callers see both
// what was checked and why it failed.
Error wrapped(const std::string& message, const Error& cause) {
  return Error::wrap(message + ": " + cause.message(), cause);
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Status validateRoutingMode(const RuntimeConfig& cfg) {
  // Trimming and lowering affect only this local copy. The config keeps its original spelling,
  // which is also what the unsupported-mode error quotes.
  const std::string mode = asciiLower(trimSpace(cfg.Routing.Mode));
  if (mode.empty()) return Error("routing mode is required");
  if (mode != "full_tunnel" && mode != "smart_tunnel") {
    return Error("unsupported routing mode " + quote(cfg.Routing.Mode));
  }
  return {};
}

Status validateDomesticBypassSelectors(const RuntimeConfig& cfg) {
  // 1.
  for (const auto& entry : cfg.Routing.DomesticIPCIDRs) {
    const std::string_view trimmed = trimSpace(entry);
    // Blank prefixes are skipped here, while a blank IP matcher inside a rule further down is an
    // error.
    if (trimmed.empty()) continue;
    auto prefix = base::net::IpPrefix::parse(trimmed);
    if (!prefix.ok()) {
      return wrapped("invalid routing domestic_ip_cidrs entry " + quote(entry), prefix.error());
    }
  }
  // 2.
  for (const auto& rule : cfg.Routing.XrayRoutingRules) {
    // Both comparisons are case-sensitive after trimming: " direct " passes, "Direct" does not.
    if (trimSpace(rule.Type) != "field" || trimSpace(rule.OutboundTag) != "direct") {
      return Error("routing Xray routing rules must be direct field rules");
    }
    // One kind of matcher is enough. A rule with neither would name no destination at all.
    if (rule.Domain.empty() && rule.IP.empty()) {
      return Error("routing Xray routing rules must include domain or ip matchers");
    }
    for (const auto& ip : rule.IP) {
      const std::string_view trimmed = trimSpace(ip);
      if (trimmed.empty())
        return Error("routing Xray routing rules must not include empty ip matchers");
      auto prefix = base::net::IpPrefix::parse(trimmed);
      if (!prefix.ok())
        return wrapped("invalid routing Xray ip matcher " + quote(ip), prefix.error());
    }
    // Domain matchers are only checked for being blank. Their syntax, such as a "domain:" prefix,
    // is not parsed here.
    for (const auto& domain : rule.Domain) {
      if (trimSpace(domain).empty()) {
        return Error("routing Xray routing rules must not include empty domain matchers");
      }
    }
  }
  return {};
}

Status validateRoutingGeoAssets(const RuntimeConfig& cfg) {
  // Geo assets are optional, so a config without them passes.
  if (!cfg.Routing.GeoAssets) return {};
  const RoutingGeoAssetsConfig& a = *cfg.Routing.GeoAssets;
  // 1.
  if (!isSafeRoutingAssetToken(a.AssetSetID)) {
    return Error("routing geo_assets asset_set_id is invalid");
  }
  // 2.
  if (a.Version < 1) return Error("routing geo_assets version must be positive");
  // 3.
  if (!isSHA256Hex(a.SHA256)) {
    return Error("routing geo_assets sha256 must be a SHA-256 hex digest");
  }
  // 4.
  if (!isSafeHTTPSAssetURL(a.DownloadURL)) {
    return Error("routing geo_assets download_url must be an HTTPS URL");
  }
  // 5.
  if (a.DownloadURL != routingAssetURL(a.AssetSetID, a.Version)) {
    // The comparison is on the exact string, so a URL that passed step 4 can still fail here, for
    // example with a query or a host in capitals.
    return Error("routing geo_assets download_url must use the canonical download origin and path");
  }
  // 6.
  if (a.RollbackVersion < 1 || a.RollbackVersion >= a.Version) {
    // Version 7 accepts rollbacks 1 to 6. Version 1 gets past step 2 but leaves no valid rollback,
    // so 2 is the lowest version that can pass as a whole.
    return Error("routing geo_assets rollback_version must be older than version");
  }
  // 7.
  if (!isSHA256Hex(a.RollbackSHA256)) {
    return Error("routing geo_assets rollback_sha256 must be a SHA-256 hex digest");
  }
  // 8.
  if (!isSafeHTTPSAssetURL(a.RollbackDownloadURL)) {
    return Error("routing geo_assets rollback_download_url must be an HTTPS URL");
  }
  // 9.
  if (a.RollbackDownloadURL != routingAssetURL(a.AssetSetID, a.RollbackVersion)) {
    return Error(
        "routing geo_assets rollback_download_url must use the canonical download origin and "
        "path");
  }
  // 10.
  if (a.MaxAgeSec < 1) return Error("routing geo_assets max_age_sec must be positive");
  // 11.
  auto published = parseRoutingAssetTime(a.PublishedAt, "published_at");
  // All four times must parse before steps 12 and 13, which dereference the results without
  // checking them again.
  if (!published.ok()) return published.error();
  auto expires = parseRoutingAssetTime(a.ExpiresAt, "expires_at");
  if (!expires.ok()) return expires.error();
  auto rollbackPublished = parseRoutingAssetTime(a.RollbackPublishedAt, "rollback_published_at");
  if (!rollbackPublished.ok()) return rollbackPublished.error();
  auto rollbackExpires = parseRoutingAssetTime(a.RollbackExpiresAt, "rollback_expires_at");
  if (!rollbackExpires.ok()) return rollbackExpires.error();
  // 12.
  const std::chrono::seconds maxAge(a.MaxAgeSec);
  // Instants are compared, not text, so different UTC offsets may be mixed. There is no tolerance:
  // one second off fails.
  if (*expires != *published + maxAge) {
    return Error("routing geo_assets expires_at must equal published_at + max_age_sec");
  }
  // 13.
  if (*rollbackExpires != *rollbackPublished + maxAge) {
    return Error(
        "routing geo_assets rollback_expires_at must equal rollback_published_at + max_age_sec");
  }
  // 14.
  const std::string_view channel = trimSpace(a.UpdateChannel);
  // The channel is trimmed but not lowered, so "Stable" is refused, unlike the routing mode, which
  // ignores case.
  if (channel != "lab" && channel != "beta" && channel != "stable") {
    return Error("routing geo_assets update_channel is unsupported");
  }
  return {};
}

// Trims the identifier but does not validate it; validateRoutingGeoAssets checks the token before
// calling this. Identifier " set-1 " with version 12 ends in "/routing/set-1/12.json".
std::string routingAssetURL(std::string_view assetSetID, int64_t version) {
  return "https://" + std::string(kRoutingAssetHost) + "/routing/" +
         std::string(trimSpace(assetSetID)) + "/" + std::to_string(version) + ".json";
}

bool isSafeHTTPSAssetURL(std::string_view text) {
  auto url = base::net::Url::parse(trimSpace(text));
  if (!url.ok() || url->scheme != "https" || url->host.empty()) return false;
  // A port or query is still allowed at this point. The geo asset validator narrows that further
  // with its exact comparison.
  if (url->hasUserInfo || url->hasFragment) return false;
  return isValidEndpointHost(url->hostname());
}

bool isSHA256Hex(std::string_view text) {
  const std::string_view hex = trimSpace(text);
  // A SHA-256 digest has 256 bits and each hex digit carries 4, which gives 64 digits. Either
  // letter case is accepted.
  if (hex.size() != 64) return false;
  for (char c : hex) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

Result<std::chrono::sys_seconds> parseRoutingAssetTime(std::string_view value,
                                                       std::string_view name) {
  auto t = base::time::parseRfc3339(trimSpace(value));
  if (!t.ok()) {
    return wrapped("routing geo_assets " + std::string(name) + " is invalid", t.error());
  }
  // The value decides, not the notation: ".000Z" passes and ".5Z" fails. Without this check the
  // conversion below would silently drop the fraction.
  if (t->nanos != 0) {
    return Error("routing geo_assets " + std::string(name) + " must use whole-second precision");
  }
  return std::chrono::sys_seconds(std::chrono::seconds(t->unixSeconds));
}

Status validateAppSplitTunnelRules(const RuntimeConfig& cfg) {
  // 1.
  auto plan = WindowsProcessRulePlan(cfg.Routing.AppRules);
  // The plan is built before any platform rule is looked at, so a malformed path or unknown mode
  // is reported whatever the protocol.
  if (!plan.ok()) return plan.error();
  // 2.
  if (plan->Mode == "exclude_only" || plan->Mode == "include_only") {
    // This marker is tested before the native TUN exception, so it blocks the rules even for that
    // setup.
    if (base::text::memberNameMatches(trimSpace(cfg.Routing.AppRules.PlatformSupportLevel),
                                      "windows_app_rules_not_implemented")) {
      return Error(
          "routing app_rules are marked windows_app_rules_not_implemented by the runtime bundle");
    }
    // This combination accepts both modes without a kill switch. For any other, include_only is
    // refused and exclude_only needs the kill switch.
    if (cfg.WindowsNativeTUN && cfg.Protocol == "xray.reality") return {};
    if (plan->Mode == "include_only") {
      return Error(
          "routing app_rules include_only is not supported by the Windows runtime yet; stage "
          "default-deny process allowlisting before enabling include-only app split tunneling");
    }
    if (!cfg.Policy.KillSwitch) {
      return Error(
          "routing app_rules exclude_only require kill switch on Windows so excluded executables "
          "are blocked fail-closed");
    }
  }
  // 3.
  return {};
}

Result<WindowsProcessRulePlanResult> WindowsProcessRulePlan(const AppSplitTunnelConfig& rules) {
  const std::string mode = rules.normalizedMode();
  if (mode == "none") {
    if (!rules.nonEmptyPackageIDs().empty()) {
      return Error("routing app_rules packages must be empty when mode is none on Windows");
    }
    return WindowsProcessRulePlanResult{"none", {}};
  }
  if (mode == "exclude_only" || mode == "include_only") {
    auto paths = NormalizedWindowsExecutablePaths(rules);
    if (!paths.ok()) return paths.error();
    // The raw list may hold entries and still end up here, because blank ones are skipped: {" "}
    // gives no paths.
    if (paths->empty()) {
      return Error("routing app_rules packages are required when app split tunneling is enabled");
    }
    return WindowsProcessRulePlanResult{mode, std::move(*paths)};
  }
  return Error("unsupported app split tunnel mode " + quote(rules.Mode));
}

Result<std::vector<std::string>> NormalizedWindowsExecutablePaths(
    const AppSplitTunnelConfig& rules) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& entry : rules.PackageIDs) {
    const std::string_view trimmed = trimSpace(entry);
    if (trimmed.empty()) continue;
    auto path = NormalizeWindowsExecutablePath(trimmed);
    if (!path.ok()) {
      return wrapped("invalid routing app_rules Windows executable path " + quote(entry),
                     path.error());
    }
    // The lowered path serves only as the duplicate key; the output keeps the first spelling and
    // the input order. The key is built before the path is moved from.
    if (seen.insert(asciiLower(*path)).second) out.push_back(std::move(*path));
  }
  return out;
}

Result<std::string> NormalizeWindowsExecutablePath(std::string_view text) {
  const std::string_view path = trimSpace(text);
  // 1.
  if (path.empty()) return Error("path is required");
  // 2.
  if (asciiLower(path.substr(0, 5)) == "file:") {
    auto url = base::net::Url::parse(path);
    if (!url.ok()) return wrapped("invalid file URL", url.error());
    if (url->hasQuery || url->hasFragment) {
      return Error("file URL must not include query or fragment");
    }
    if (!url->host.empty() && !base::text::memberNameMatches(url->host, "localhost")) {
      return Error("file URL host must be empty or localhost");
    }
    // "file:C:/app.exe" has no slash after the scheme, so its path arrives in the opaque part.
    if (!url->opaque.empty()) return normalizeWindowsDriveExecutablePath(url->opaque);
    // Decoding happens exactly once: "%2541" becomes "%41" and stays that way.
    auto decoded = base::net::pathUnescape(url->escapedPath());
    if (!decoded.ok()) return wrapped("invalid file URL path escaping", decoded.error());
    return normalizeWindowsDriveExecutablePath(*decoded);
  }
  // 3.
  if (path.find("://") != std::string_view::npos) {
    // No other scheme is accepted. Parsing serves only to name the scheme or report a malformed
    // URL.
    auto url = base::net::Url::parse(path);
    if (!url.ok()) return wrapped("invalid URL", url.error());
    return Error("unsupported URL scheme " + quote(url->scheme));
  }
  // 4.
  return normalizeWindowsDriveExecutablePath(path);
}

Result<std::string> normalizeWindowsDriveExecutablePath(std::string_view text) {
  const Error notAbsolute("path must be an absolute drive-qualified Windows path");
  // 1.
  std::string path(trimSpace(text));
  if (path.empty()) return Error("path is required");
  // 2.
  for (char c : path) {
    // URL paths arrive already decoded, so an escaped newline is caught too. The cast matters
    // where char is signed: bytes from 128 up would be negative and be refused as control
    // characters.
    if (static_cast<unsigned char>(c) < 32) {
      return Error("path must be a single-line Windows executable path");
    }
  }
  // 3.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // 4. A file URL's path comes as "/C:/...".
  if (path.size() > 3 && path[0] == '\\' && isAsciiLetter(path[1]) && path[2] == ':' &&
      path[3] == '\\') {
    // "/C:/a.exe" is "\C:\a.exe" after step 3 and "C:\a.exe" after this. Left in place, the
    // leading separator would fail the drive check.
    path.erase(0, 1);
  }
  // 5.
  if (path.size() < 2) return notAbsolute;
  // Slashes were already converted, so "//server/share" is caught as well.
  if (path[0] == '\\' && path[1] == '\\') {
    return Error("UNC and extended Windows paths are not supported for app rules");
  }
  if (path.size() < 4 || !isAsciiLetter(path[0]) || path[1] != ':' || path[2] != '\\') {
    return notAbsolute;
  }
  // 6.
  std::vector<std::string_view> segments;
  const std::string_view rest = std::string_view(path).substr(3);
  size_t start = 0;
  // Using <= gives a trailing separator one last, empty segment. For "a\b" start goes 0, 2, 4 and
  // the loop ends, since 4 exceeds the length 3.
  while (start <= rest.size()) {
    size_t end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view segment = rest.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    // A colon after the drive would name an alternate data stream, and Windows drops trailing
    // spaces from names, so either could make the text differ from the file really meant.
    if (trimSpace(segment).size() != segment.size() || segment == "." || segment == ".." ||
        segment.find_first_of("\"<>:|?*") != std::string_view::npos) {
      return Error("path contains an unsafe segment");
    }
    segments.push_back(segment);
  }
  // 7.
  if (segments.empty()) return Error("path must include an executable filename");
  // 8.
  const std::string last = asciiLower(segments.back());
  // A trailing separator has vanished by now, so "C:\apps\" is judged by "apps" and fails here. A
  // file named just ".exe" passes.
  if (last.size() <= 3 || !last.ends_with(".exe")) return Error("path must target a .exe file");
  // 9.
  std::string out(1, static_cast<char>(path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]));
  out += ":\\";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '\\';
    out += segments[i];
  }
  return out;
}

}  // namespace desktopruntime
