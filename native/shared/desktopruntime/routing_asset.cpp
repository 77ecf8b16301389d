/*
 * Decides whether a routing asset may be used and turns its JSON document into direct routing
 * rules. VerifyRoutingAssetBytes first ties the asset to the current or the rollback metadata
 * entry and checks that entry's times against the clock, then hands the bytes to
 * parseRoutingAssetBytes. That step checks size and digest before it decodes anything, compares
 * the document with the asset, and builds the rules through RoutingAssetDomainMatchers. No state
 * is kept between calls, and failures come back as one of two fixed messages.
 */
#include "native/shared/desktopruntime/routing_asset.h"

#include <chrono>
#include <compare>

#include "base/crypto/crypto.h"
#include "base/json/tokens.h"
#include "base/text/text.h"
#include "base/time/rfc3339_parse.h"
#include "native/shared/desktopruntime/json_binding.h"

namespace desktopruntime {
namespace {

using base::Error;
using base::Result;
using base::Status;
using base::text::asciiLower;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// An instant as whole seconds and nanoseconds since the epoch. Kept apart rather than as one
// nanosecond count so that far-off times such as year 9999 cannot overflow.
struct Instant {
  int64_t seconds = 0;
  int64_t nanos = 0;  // 0..999999999
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// Rounds down, not toward zero, so nanos stays in its range before the epoch too: half a second
// before it becomes seconds -1 and nanos 500000000.
Instant instantOf(std::chrono::system_clock::time_point t) {
  const auto sinceEpoch = t.time_since_epoch();
  const auto whole = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  return {whole.count(),
          std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - whole).count()};
}

Result<Instant> parseInstant(std::string_view text) {
  auto t = base::time::parseRfc3339(text);
  if (!t.ok()) return t.error();
  return Instant{t->unixSeconds, t->nanos};
}

// Whether the time from since to now, with fractions, is at most maxSeconds.
bool elapsedAtMost(const Instant& since, const Instant& now, int64_t maxSeconds) {
  int64_t seconds = now.seconds - since.seconds;
  int64_t nanos = now.nanos - since.nanos;
  // Borrows one second when the fractions go negative. From 10:59:59.5 to 12:00:00 the raw
  // difference is 3601 s and -500000000 ns, which becomes 3600 s and 500000000 ns, just over a
  // maximum of 3600.
  if (nanos < 0) {
    --seconds;
    nanos += kNanosPerSecond;
  }
  return seconds < maxSeconds || (seconds == maxSeconds && nanos == 0);
}

// The members of the asset document the daemon reads; others are ignored.
struct RoutingAssetContent {
  std::string ProfileID;
  int64_t Version = 0;
  std::string Mode;
  std::vector<std::string> DomainSuffixes;
  std::vector<std::string> ExceptionHosts;
  std::vector<std::string> IPCIDRs;
};

Result<RoutingAssetContent> decodeContent(std::string_view content) {
  auto value = base::json::readValue(content);
  if (!value.ok()) return value.error();
  if (!value->isObject()) return Error("routing asset is not an object");
  RoutingAssetContent out;
  // Ignoring unknown members lets a document carry extra ones, such as notes, and still decode.
  const DecodeContext ctx{content, UnknownMembers::kIgnore, AWGMode::kNormal};
  Status s =
      decodeObject(*value, ctx,
                   {field("profile_id", out.ProfileID), field("version", out.Version),
                    field("mode", out.Mode), field("domain_suffixes", out.DomainSuffixes),
                    field("exception_hosts", out.ExceptionHosts), field("ip_cidrs", out.IPCIDRs)});
  if (!s.ok()) return s.error();
  return out;
}

}  // namespace

Result<RoutingAssetBytes> VerifyRoutingAssetBytes(const VerifiedRoutingAsset& asset,
                                                  const RoutingAssetMetadata& metadata,
                                                  std::string_view content,
                                                  const base::time::Clock& clock) {
  if (Status s = validateRoutingAssetIdentity(asset, metadata, clock); !s.ok()) return s.error();
  return parseRoutingAssetBytes(asset, metadata, content);
}

Status validateRoutingAssetIdentity(const VerifiedRoutingAsset& asset,
                                    const RoutingAssetMetadata& metadata,
                                    const base::time::Clock& clock) {
  // 1.
  const std::string digest = asciiLower(asset.SHA256);
  // Version and digest must match within the same entry; the current version with the rollback
  // digest matches neither.
  const bool current = asset.Version == metadata.Version && digest == asciiLower(metadata.SHA256);
  const bool rollback =
      asset.Version == metadata.RollbackVersion && digest == asciiLower(metadata.RollbackSHA256);
  // 2.
  if (asset.AssetSetID.empty() || asset.AssetSetID != metadata.AssetSetID ||
      !(current || rollback) || asset.SHA256.size() != 64) {
    // A SHA-256 digest in hexadecimal has 64 characters. Without the length test, an empty or
    // cut-off digest would pass wherever the metadata held the same text.
    return Error(std::string(kRoutingAssetIdentityMismatch));
  }
  // 3. The current entry wins when both match.
  const std::string& publishedAt = current ? metadata.PublishedAt : metadata.RollbackPublishedAt;
  const std::string& expiresAt = current ? metadata.ExpiresAt : metadata.RollbackExpiresAt;
  // Read once, so that expiry and age are judged at the same instant.
  const Instant now = instantOf(clock.now());
  // 4.
  if (!expiresAt.empty()) {
    auto expires = parseInstant(expiresAt);
    // An expiry equal to now already counts as expired, and one that cannot be parsed is refused,
    // not skipped.
    if (!expires.ok() || !(*expires > now)) return Error(std::string(kInvalidRoutingAsset));
  }
  // 5. A publication time in the future passes.
  if (metadata.MaxAgeSec >= 1 && !publishedAt.empty()) {
    auto published = parseInstant(publishedAt);
    if (!published.ok() || !elapsedAtMost(*published, now, metadata.MaxAgeSec)) {
      return Error(std::string(kInvalidRoutingAsset));
    }
  }
  return {};
}

Result<RoutingAssetBytes> parseRoutingAssetBytes(const VerifiedRoutingAsset& asset,
                                                 const RoutingAssetMetadata& metadata,
                                                 std::string_view content) {
  const Error invalid{std::string(kInvalidRoutingAsset)};
  // 1.
  if (content.empty() || content.size() > kMaxRoutingAssetBytes) return invalid;
  // 2.
  const auto digest = base::crypto::sha256(content);
  // The digest compared here is the asset's own; validateRoutingAssetIdentity is what ties it to
  // the metadata.
  if (base::crypto::hexEncode(digest.data(), digest.size()) != asciiLower(asset.SHA256)) {
    return invalid;
  }
  // 3.
  auto decoded = decodeContent(content);
  if (!decoded.ok()) return invalid;
  const RoutingAssetContent& doc = *decoded;
  // The version is compared with the asset's, not metadata.Version, so that a rollback document
  // can pass.
  if (doc.ProfileID != metadata.AssetSetID || doc.Version != asset.Version ||
      doc.Mode != "smart_tunnel") {
    return invalid;
  }
  // Looks at the lists as written: a single blank suffix passes here and later yields no rule.
  if (doc.DomainSuffixes.empty() && doc.ExceptionHosts.empty() && doc.IPCIDRs.empty()) {
    return invalid;
  }
  // 4.
  std::vector<std::string> matchers =
      RoutingAssetDomainMatchers(doc.ExceptionHosts, doc.DomainSuffixes);
  // 5.
  RoutingAssetBytes out;
  out.content = std::string(content);
  RoutingConfig& routing = out.routing;
  if (!matchers.empty()) {
    routing.XrayRoutingRules.push_back(
        {.Type = "field", .Domain = std::move(matchers), .IP = {}, .OutboundTag = "direct"});
  }
  // Ranges get a rule of their own because Xray requires all conditions within one rule to hold;
  // joined with the domains, a connection would have to match both.
  if (!doc.IPCIDRs.empty()) {
    routing.XrayRoutingRules.push_back(
        {.Type = "field", .Domain = {}, .IP = doc.IPCIDRs, .OutboundTag = "direct"});
  }
  // 6.
  routing.DomesticBypassDefault = true;
  // These lists keep the document's spelling, blanks and leading dots included; only the matchers
  // are normalized.
  routing.DomesticDomainSuffixes = doc.DomainSuffixes;
  routing.DomesticExceptionHosts = doc.ExceptionHosts;
  routing.DomesticIPCIDRs = doc.IPCIDRs;
  return out;
}

std::vector<std::string> RoutingAssetDomainMatchers(
    const std::vector<std::string>& exceptionHosts,
    const std::vector<std::string>& domainSuffixes) {
  std::vector<std::string> matchers;
  matchers.reserve(exceptionHosts.size() + domainSuffixes.size());
  // Exception hosts match exactly their own names, not their subdomains.
  for (const auto& host : exceptionHosts) matchers.push_back("full:" + host);
  for (const auto& suffix : domainSuffixes) {
    std::string_view name = base::text::trimSpace(suffix);
    // Trimming comes first so that the dot is found: " .su " gives "su". Only one dot goes, so
    // "..ru" gives ".ru", and "." leaves nothing and is dropped.
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    if (!name.empty()) matchers.push_back("domain:" + std::string(name));
  }
  return matchers;
}

}  // namespace desktopruntime
