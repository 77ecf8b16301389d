/*
 * Reads a geo-asset descriptor from JSON, checks it and writes it back. fromJson pulls each member
 * through a helper that yields nothing for an absent or null value and calls formatError for a
 * malformed one, then checks the members against one another: active asset, optional rollback and
 * freshness windows. URLs are normalised while reading, so the managed-address check compares a
 * settled form. Code after a formatError call uses values as if the test had passed, so it relies
 * on that call not returning.
 */
#include "client/src/core/runtime/routing_geo_asset_config.h"

#include <algorithm>

#include "client/src/core/config/build_settings.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/runtime/routing_rules.h"

namespace clientcore::runtime {

namespace {

constexpr std::string_view kPath = "routing.geo_assets.";
constexpr int64_t kMicrosPerSecond = 1000000;

// Gives error messages the full member name, so "version" becomes "routing.geo_assets.version".
std::string p(std::string_view key) { return std::string(kPath) + std::string(key); }

// An empty or blank string is an error, not the same as an absent one. The length and pattern
// apply to the trimmed text, which is also what is returned, but control characters are looked for
// in the raw text so that trimming cannot hide one at either end.
std::optional<std::string> extractOptionalNonEmptyString(const JsonValue& object,
                                                         std::string_view key,
                                                         size_t maxLength = 128,
                                                         bool tokenPattern = false) {
  const JsonValue* v = object.member(key);
  if (isAbsentOrNull(v)) return std::nullopt;
  if (!v->isString() || trimUnicode(v->text).empty())
    formatError(p(key) + " must be a non-empty string when present");
  const std::string_view trimmed = trimUnicode(v->text);
  if (textLength(trimmed) > maxLength || containsUnsafeControlCharacters(v->text)) {
    formatError(p(key) + " must be 1-" + std::to_string(maxLength) + " safe characters");
  }
  if (tokenPattern && !matchesGeoAssetToken(trimmed))
    formatError(p(key) + " contains unsupported characters");
  return std::string(trimmed);
}

std::optional<std::string> extractToken(const JsonValue& object, std::string_view key,
                                        size_t maxLength = 128) {
  return extractOptionalNonEmptyString(object, key, maxLength, true);
}

std::optional<int64_t> extractOptionalNonNegativeInt(const JsonValue& object,
                                                     std::string_view key) {
  const JsonValue* v = object.member(key);
  if (isAbsentOrNull(v)) return std::nullopt;
  auto n = v->asInt64();
  if (!n || *n < 0) formatError(p(key) + " must be a non-negative integer when present");
  return n;
}

// Zero is refused, and the upper bound is 9223372036854, the largest count of seconds that still
// fits in 64 bits as microseconds.
std::optional<int64_t> extractOptionalPositiveInt(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.member(key);
  if (isAbsentOrNull(v)) return std::nullopt;
  auto n = v->asInt64();
  // Seconds whose microseconds overflow cannot be compared with the timestamps.
  if (!n || *n <= 0 || *n > INT64_MAX / kMicrosPerSecond) {
    formatError(p(key) + " must be a positive integer when present");
  }
  return n;
}

// Returns the digest in lower case, so two spellings of one digest compare and hash as equal. A
// value that is not a string leaves the trimmed view empty and fails the same test as a wrong
// length.
std::optional<std::string> extractOptionalSha256(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.member(key);
  if (isAbsentOrNull(v)) return std::nullopt;
  const std::string_view trimmed = v->isString() ? trimUnicode(v->text) : std::string_view();
  const bool ok =
      v->isString() && !containsUnsafeControlCharacters(v->text) && trimmed.size() == 64 &&
      std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      });
  if (!ok) formatError(p(key) + " must be a 64-character SHA-256 hex string");
  return lowerAscii(trimmed);
}

bool isSafeGeoAssetHost(std::string_view host) {
  const std::string h = lowerAscii(trimUnicode(host));
  if (h.empty() || h == "localhost" || h == "127.0.0.1" || h == "::1") return false;
  if (isValidAllowedIpRoute(h)) return false;
  return isValidRoutingLabels(h, false);
}

std::optional<std::string> extractOptionalHttpsUrl(const JsonValue& object, std::string_view key) {
  auto text = extractOptionalNonEmptyString(object, key, 2048);
  if (!text) return std::nullopt;
  auto uri = clientcore::platform::Uri::parse(*text);
  // User-info and fragment must be refused before normalising, because normalizeHttpsUrl rebuilds
  // the text from scheme, host, port, path and query and would silently drop both.
  const bool ok = uri && uri->scheme == "https" && uri->hasAuthority && !uri->host.empty() &&
                  uri->userInfo.empty() && !uri->fragment && isSafeGeoAssetHost(uri->host);
  std::optional<std::string> normalized = ok ? normalizeHttpsUrl(*text) : std::nullopt;
  if (!normalized) formatError(p(key) + " must be an HTTPS URL without user-info or fragment");
  return normalized;
}

std::optional<Instant> extractOptionalDateTime(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.member(key);
  if (isAbsentOrNull(v)) return std::nullopt;
  if (!v->isString() || trimUnicode(v->text).empty())
    formatError(p(key) + " must be an ISO 8601 date-time string");
  if (containsUnsafeControlCharacters(v->text))
    formatError(p(key) + " must be a safe single-line string");
  const std::string_view trimmed = trimUnicode(v->text);
  // Without an offset the text names no single instant, and the freshness checks below compare
  // instants exactly.
  if (!hasExplicitUtcOffset(trimmed)) formatError(p(key) + " must include an explicit UTC offset");
  auto t = parseIso8601(trimmed);
  if (!t) formatError(p(key) + " is not a valid ISO 8601 date-time");
  return t;
}

// Counts microseconds: half a second past the second leaves a remainder of 500000 and fails. An
// absent time passes, so callers need not test for presence.
bool isWholeSecond(const std::optional<Instant>& t) {
  return !t || t->time_since_epoch().count() % kMicrosPerSecond == 0;
}

Instant plusSeconds(Instant t, int64_t seconds) { return t + std::chrono::seconds(seconds); }

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  // Moves one segment at a time from the input to the output; each pass shortens the input, so the
  // loop ends. For "/a/b/../c" the output grows to "/a/b", the "/.." step cuts it back to "/a" and
  // leaves "/c" to read, and the result is "/a/c".
  std::string output;
  std::string in(input);
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in == "/.." ? "/" : in.substr(3);
      // Takes back the last segment written together with its slash. With nothing written yet the
      // output stays empty, so ".." cannot climb above the root.
      const size_t cut = output.rfind('/');
      output.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // The search skips a leading slash, since that slash belongs to the segment being moved;
      // starting at 0 would find it at once and move nothing, looping forever.
      const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      output += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return output;
}

// Leaves out port 443 for https so that an origin written with the default port equals one written
// without it. Other ports, such as 8443, stay part of the origin.
std::string originOf(const clientcore::platform::Uri& uri) {
  std::string out = uri.scheme + "://" + uri.host;
  if (uri.port && !(uri.scheme == "https" && *uri.port == 443))
    out += ":" + std::to_string(*uri.port);
  return out;
}

}  // namespace

std::string_view defaultManagedRoutingAssetOrigin() {
  return clientcore::build_settings::kRoutingAssetOrigin;
}

// Does not test the scheme; extractOptionalHttpsUrl has done so before it calls this.
std::optional<std::string> normalizeHttpsUrl(std::string_view text) {
  auto uri = clientcore::platform::Uri::parse(text);
  if (!uri || !uri->hasAuthority) return std::nullopt;
  std::string out = originOf(*uri) + removeDotSegments(uri->path);
  if (uri->query) out += "?" + *uri->query;
  return out;
}

// Here path is the member name used in messages, not a part of the URL. For asset set "base" and
// version 7 the only accepted URL path is "/routing/base/7.json". Dot segments are removed from
// the URL's side only, so an asset set id of ".." can never match.
void validateManagedRoutingAssetUrl(std::string_view url, std::string_view path,
                                    std::string_view assetSetId, int64_t version,
                                    std::string_view requiredOrigin) {
  const std::string expected =
      "/routing/" + std::string(assetSetId) + "/" + std::to_string(version) + ".json";
  auto uri = clientcore::platform::Uri::parse(url);
  if (!uri || removeDotSegments(uri->path) != expected || uri->query) {
    formatError(std::string(path) + " must use the exact " + expected + " path without a query");
  }
  auto required = clientcore::platform::Uri::parse(requiredOrigin);
  // The URL is known to have parsed by now; an origin that does not parse is reported as a
  // mismatch.
  if (!required || originOf(*uri) != originOf(*required)) {
    formatError(std::string(path) + " must use managed origin " + std::string(requiredOrigin));
  }
}

// Members are read first and related afterwards, so a malformed member is reported before any
// conflict between members. The order of the later checks matters too: the URL checks at the end
// dereference members whose presence the earlier ones establish.
RoutingGeoAssetConfig RoutingGeoAssetConfig::fromJson(const JsonValue& o,
                                                      std::string_view managedOrigin) {
  RoutingGeoAssetConfig c;
  c.assetSetId = extractToken(o, "asset_set_id");
  c.version = extractOptionalNonNegativeInt(o, "version");
  c.sha256 = extractOptionalSha256(o, "sha256");
  c.downloadUrl = extractOptionalHttpsUrl(o, "download_url");
  c.rollbackDownloadUrl = extractOptionalHttpsUrl(o, "rollback_download_url");
  c.rollbackVersion = extractOptionalNonNegativeInt(o, "rollback_version");
  c.rollbackSha256 = extractOptionalSha256(o, "rollback_sha256");
  c.publishedAt = extractOptionalDateTime(o, "published_at");
  c.rollbackPublishedAt = extractOptionalDateTime(o, "rollback_published_at");
  c.rollbackExpiresAt = extractOptionalDateTime(o, "rollback_expires_at");
  c.updateChannel = extractToken(o, "update_channel", 64);
  c.maxAgeSec = extractOptionalPositiveInt(o, "max_age_sec");
  c.proofSchema = extractToken(o, "proof_schema");
  c.sourceSetId = extractToken(o, "source_set_id");
  c.expiresAt = extractOptionalDateTime(o, "expires_at");
  c.stalePolicy = extractToken(o, "stale_policy");
  c.probeContract = extractToken(o, "probe_contract");
  c.sourceDigest = extractOptionalSha256(o, "source_digest");
  c.sourceRevision = extractOptionalNonEmptyString(o, "source_revision", 2048);
  c.probeContractId = extractToken(o, "probe_contract_id");
  c.freshnessGate = extractToken(o, "freshness_gate");
  c.verificationRef = extractOptionalNonEmptyString(o, "verification_ref", 512);

  if (!isWholeSecond(c.publishedAt) || !isWholeSecond(c.expiresAt)) {
    formatError("routing.geo_assets current freshness timestamps must use whole-second precision");
  }
  if (!isWholeSecond(c.rollbackPublishedAt) || !isWholeSecond(c.rollbackExpiresAt)) {
    formatError("routing.geo_assets rollback freshness timestamps must use whole-second precision");
  }
  // Checked only when all three are given: published at 12:00:00 with a maximum age of 3600 must
  // expire at exactly 13:00:00, not merely by then.
  if (c.publishedAt && c.expiresAt && c.maxAgeSec &&
      *c.expiresAt != plusSeconds(*c.publishedAt, *c.maxAgeSec)) {
    formatError("routing.geo_assets.expires_at must equal published_at + max_age_sec");
  }
  // The active asset is all or nothing: a count of 0 means none is described, 4 means it is
  // complete, and 1 to 3 is an error.
  const int activeCount =
      (c.assetSetId ? 1 : 0) + (c.version ? 1 : 0) + (c.sha256 ? 1 : 0) + (c.downloadUrl ? 1 : 0);
  if (activeCount != 0 && activeCount != 4) {
    formatError(
        "routing.geo_assets requires asset_set_id, version, sha256, and download_url together");
  }
  if (c.rollbackVersion.has_value() != c.rollbackSha256.has_value()) {
    formatError(
        "routing.geo_assets rollback_version and rollback_sha256 must be provided together");
  }
  if (c.rollbackDownloadUrl && !c.rollbackVersion) {
    formatError("routing.geo_assets rollback_download_url requires rollback metadata");
  }
  if (c.rollbackPublishedAt.has_value() != c.rollbackExpiresAt.has_value()) {
    formatError(
        "routing.geo_assets rollback_published_at and rollback_expires_at must be provided "
        "together");
  }
  // The two rollback times are known to be both present or both absent here, so testing one covers
  // the pair.
  if (c.rollbackPublishedAt && !c.rollbackVersion) {
    formatError("routing.geo_assets rollback publication identity requires rollback metadata");
  }
  if (c.rollbackPublishedAt && c.rollbackExpiresAt && c.maxAgeSec &&
      *c.rollbackExpiresAt != plusSeconds(*c.rollbackPublishedAt, *c.maxAgeSec)) {
    formatError(
        "routing.geo_assets.rollback_expires_at must equal rollback_published_at + max_age_sec");
  }
  if (c.rollbackVersion && activeCount != 4) {
    formatError("routing.geo_assets rollback metadata requires a complete active asset");
  }
  // Strictly older: with version 7, a rollback version of 6 passes and 7 fails.
  if (c.version && c.rollbackVersion && *c.rollbackVersion >= *c.version) {
    formatError("routing.geo_assets.rollback_version must be older than version");
  }
  if (c.publishedAt && c.rollbackPublishedAt && *c.rollbackPublishedAt >= *c.publishedAt) {
    formatError("routing.geo_assets.rollback_published_at must be older than published_at");
  }
  if (activeCount == 4) {
    validateManagedRoutingAssetUrl(*c.downloadUrl, "routing.geo_assets.download_url", *c.assetSetId,
                                   *c.version, managedOrigin);
  }
  if (c.rollbackDownloadUrl) {
    // downloadUrl is certain to be set: a rollback URL requires a rollback version, which in turn
    // requires the complete active asset. The rollback must share the active URL's origin, already
    // matched to managedOrigin, and uses the same asset set id with its own version.
    auto active = clientcore::platform::Uri::parse(*c.downloadUrl);
    validateManagedRoutingAssetUrl(*c.rollbackDownloadUrl,
                                   "routing.geo_assets.rollback_download_url", *c.assetSetId,
                                   *c.rollbackVersion, originOf(*active));
  }
  return c;
}

// Absent members are left out rather than written as null; fromJson reads both alike. Times come
// out in UTC, so an offset given in the input is not kept.
JsonValue RoutingGeoAssetConfig::toJson() const {
  JsonValue o = jsonObject();
  auto text = [&](const char* key, const std::optional<std::string>& v) {
    if (v) putMember(o, key, jsonString(*v));
  };
  auto integer = [&](const char* key, const std::optional<int64_t>& v) {
    if (v) putMember(o, key, jsonInteger(*v));
  };
  auto time = [&](const char* key, const std::optional<Instant>& v) {
    if (v) putMember(o, key, jsonString(formatIso8601Utc(*v)));
  };
  text("asset_set_id", assetSetId);
  integer("version", version);
  text("sha256", sha256);
  text("download_url", downloadUrl);
  text("rollback_download_url", rollbackDownloadUrl);
  integer("rollback_version", rollbackVersion);
  text("rollback_sha256", rollbackSha256);
  time("published_at", publishedAt);
  time("rollback_published_at", rollbackPublishedAt);
  time("rollback_expires_at", rollbackExpiresAt);
  text("update_channel", updateChannel);
  integer("max_age_sec", maxAgeSec);
  text("proof_schema", proofSchema);
  text("source_set_id", sourceSetId);
  time("expires_at", expiresAt);
  text("stale_policy", stalePolicy);
  text("probe_contract", probeContract);
  text("source_digest", sourceDigest);
  text("source_revision", sourceRevision);
  text("probe_contract_id", probeContractId);
  text("freshness_gate", freshnessGate);
  text("verification_ref", verificationRef);
  return o;
}

// A single member is enough, even one outside the active asset, because the comparison is with a
// wholly empty descriptor.
bool RoutingGeoAssetConfig::isConfigured() const { return !(*this == RoutingGeoAssetConfig{}); }

// Tests presence alone and relies on fromJson for the values. A rollback with its own URL and
// times is required here, although fromJson accepts an asset without one. Expiry is not compared
// with the current time.
bool RoutingGeoAssetConfig::isDownloadLaunchReady() const {
  return downloadUrl && rollbackDownloadUrl && assetSetId && version && sha256 && publishedAt &&
         expiresAt && maxAgeSec && updateChannel && rollbackVersion && rollbackSha256 &&
         rollbackPublishedAt && rollbackExpiresAt;
}

// An absent optional never equals a text, so a missing schema or stale policy gives false.
bool RoutingGeoAssetConfig::hasRoutingProofIdentity() const {
  return proofSchema == "vantorell.routing-proof.v1" && sourceSetId &&
         stalePolicy == "fail_closed_with_verified_rollback" && probeContract;
}

// Must agree with the defaulted operator==: equal descriptors need equal hashes. A member added to
// the struct joins the comparison by itself but has to be added here by hand to affect the hash.
size_t RoutingGeoAssetConfig::hash() const {
  size_t h = 0;
  hashField(h, assetSetId);
  hashField(h, version);
  hashField(h, sha256);
  hashField(h, downloadUrl);
  hashField(h, rollbackDownloadUrl);
  hashField(h, rollbackVersion);
  hashField(h, rollbackSha256);
  hashField(h, publishedAt);
  hashField(h, rollbackPublishedAt);
  hashField(h, rollbackExpiresAt);
  hashField(h, updateChannel);
  hashField(h, maxAgeSec);
  hashField(h, proofSchema);
  hashField(h, sourceSetId);
  hashField(h, expiresAt);
  hashField(h, stalePolicy);
  hashField(h, probeContract);
  hashField(h, sourceDigest);
  hashField(h, sourceRevision);
  hashField(h, probeContractId);
  hashField(h, freshnessGate);
  hashField(h, verificationRef);
  return h;
}

}  // namespace clientcore::runtime
