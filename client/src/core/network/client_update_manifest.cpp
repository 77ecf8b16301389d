/*
 * Reads an update manifest from JSON into typed records and writes the records back out. Small
 * readers fetch one key each and return a normalized value, return nothing or throw, and the
 * fromJson methods string them together, with the manifest calling the readers of its nested
 * appcast and artifact metadata. No record comes back half read, because the first bad value
 * throws out of the whole call. The order of the reads therefore decides which message a caller
 * sees when several values are bad.
 */
#include "client/src/core/network/client_update_manifest.h"

#include "base/async/errors.h"
#include "base/crypto/crypto.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::network {

using base::async::FormatException;
using base::json::Json;

namespace {

// The parts are joined as they are, so the second brings its own leading space: "sha256" and " is
// required" give "sha256 is required".
FormatException keyError(std::string_view key, std::string_view what) {
  return FormatException(std::string(key) + std::string(what));
}

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::string> optionalToken(const Json& json, std::string_view key) {
  auto value = _readOptionalSingleLineString(json, key, 128);
  if (!value) return std::nullopt;
  return _normalizeManifestToken(*value, key);
}

// Absent and null both mean no digest, but an empty string throws, having 0 characters instead of
// 64. Outer space and upper-case hex are accepted and normalized away, so stored digests can be
// compared as plain text.
std::optional<std::string> optionalSha256(const Json& json, std::string_view key) {
  const Json* v = _memberOf(json, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw keyError(key, " must be a string");
  std::string digest =
      base::text::asciiLower(base::text::trimSpace(v->get_ref<const std::string&>()));
  bool ok = digest.size() == 64;
  for (char c : digest) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!ok) throw keyError(key, " must be a sha256 hex digest");
  return digest;
}

std::string requiredSha256(const Json& json, std::string_view key) {
  auto value = optionalSha256(json, key);
  if (!value) throw keyError(key, " is required");
  return *value;
}

std::string requiredUrl(const Json& json, std::string_view key) {
  auto value = _readOptionalManifestUrl(json, key);
  if (!value) throw keyError(key, " is required");
  return *value;
}

// Letter case is kept, since base64 text depends on it. Line breaks are looked for after the trim,
// and text that is blank once trimmed throws instead of counting as absent.
std::optional<std::string> optionalProof(const Json& json, std::string_view key) {
  const Json* v = _memberOf(json, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw keyError(key, " must be a string");
  std::string text(base::text::trimSpace(v->get_ref<const std::string&>()));
  if (text.empty() || text.find_first_of("\r\n") != std::string::npos) {
    throw keyError(key, " contains an invalid value");
  }
  return text;
}

// Takes the standard or the URL-safe alphabet: one decoding that yields exactly the wanted number
// of bytes is enough. The bytes are only measured, and the caller gets the trimmed text back in
// whichever alphabet it arrived.
std::string requiredBase64Bytes(const Json& json, std::string_view key, size_t length) {
  auto text = optionalProof(json, key);
  if (!text) throw keyError(key, " is required");
  auto standard = base::crypto::base64Decode(*text);
  auto urlSafe = base::crypto::base64UrlDecode(*text, true);
  bool ok = (standard && standard->size() == length) || (urlSafe && urlSafe->size() == length);
  if (!ok) {
    throw keyError(key, " must be base64 encoded " + std::to_string(length) + " bytes");
  }
  return *text;
}

// "^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)+$"
bool isHostName(std::string_view host) {
  size_t labels = 0;
  size_t start = 0;
  // The bound is <= so that a trailing dot shows up as an empty last label. In "a.b." (size 4) the
  // label "b" ends at 3 and start becomes 4; that pass finds an empty label and refuses, where <
  // would leave the loop with two labels and accept.
  while (start <= host.size()) {
    size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view label = host.substr(start, end - start);
    // The empty check must stay first, because front and back are undefined on an empty view. The
    // 63 is one leading, up to 61 middle and one closing character.
    if (label.empty() || label.size() > 63 || !isLowerAlnum(label.front()) ||
        !isLowerAlnum(label.back())) {
      return false;
    }
    for (char c : label) {
      if (!isLowerAlnum(c) && c != '-') return false;
    }
    ++labels;
    start = end + 1;
    if (end == host.size()) break;
  }
  return labels >= 2;
}

std::optional<std::string> optionalHost(const Json& json) {
  const Json* v = _memberOf(json, "downloadHost");
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw FormatException("downloadHost must be a string");
  // Lower-casing has to precede the check, as isHostName accepts no upper-case letters. Only a
  // bare host passes, without scheme, user part, port or path.
  std::string host =
      base::text::asciiLower(base::text::trimSpace(v->get_ref<const std::string&>()));
  if (host.empty() || host.find_first_of("/@:") != std::string::npos || !isHostName(host)) {
    throw FormatException("downloadHost contains an invalid host");
  }
  return host;
}

std::optional<int64_t> optionalPositive(const Json& json, std::string_view key) {
  auto value = _readInt(json, key);
  if (value && *value <= 0) throw keyError(key, " must be positive");
  return value;
}

int64_t requiredPositive(const Json& json, std::string_view key) {
  auto value = optionalPositive(json, key);
  if (!value) throw keyError(key, " is required");
  return *value;
}

std::string requiredLine(const Json& json, std::string_view key) {
  return _readRequiredSingleLineString(json, key, 128);
}

// "^[a-zA-Z][a-zA-Z0-9_]*(\.[a-zA-Z][a-zA-Z0-9_]*)+$"
bool isPackageName(std::string_view name) {
  size_t parts = 0;
  size_t start = 0;
  // A name ending in a dot is refused through its empty last part: start then equals the size,
  // which substr still allows. Upper case is accepted, unlike in host labels.
  while (true) {
    size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || !isAlpha(part[0])) return false;
    for (char c : part) {
      if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    }
    ++parts;
    if (end == name.size()) break;
    start = end + 1;
  }
  return parts >= 2;
}

std::optional<bool> optionalFlag(const Json& json, std::string_view key) {
  return _readOptionalBool(json, key);
}

}  // namespace

// Manifest tokens share the rules of runtime tokens, so a change to _normalizeRuntimeToken also
// changes which platform, channel, artifactKind and installMode values are accepted.
std::string _normalizeManifestToken(std::string_view text, std::string_view label) {
  return _normalizeRuntimeToken(text, label);
}

ClientUpdateArtifactMetadata ClientUpdateArtifactMetadata::fromJson(const Json& json) {
  ClientUpdateArtifactMetadata out;
  if (auto arch = _readOptionalSingleLineString(json, "architecture", 128)) {
    out.architecture = base::text::asciiLower(*arch);
  }
  out.fileName = _readOptionalSingleLineString(json, "fileName", 128);
  // The name must stay a single path component: no separators, no colon as in a drive prefix, and
  // neither directory name. Dots inside it, as in "app..pkg", are accepted.
  if (out.fileName && (*out.fileName == "." || *out.fileName == ".." ||
                       out.fileName->find_first_of("/\\:") != std::string::npos)) {
    throw FormatException("fileName contains an unsafe file name");
  }
  out.sizeBytes = _readNonNegativeInt(json, "sizeBytes");
  out.packageName = _readOptionalSingleLineString(json, "packageName", 128);
  if (out.packageName && !isPackageName(*out.packageName)) {
    throw FormatException("packageName contains an invalid Android package name");
  }
  // Zero is refused here, whereas the manifest's own versionCode is read by _readNonNegativeInt.
  out.versionCode = optionalPositive(json, "versionCode");
  return out;
}

Json ClientUpdateArtifactMetadata::toJson() const {
  Json out = Json::object();
  out["architecture"] = _optionalJson(architecture);
  out["fileName"] = _optionalJson(fileName);
  out["sizeBytes"] = _optionalJson(sizeBytes);
  out["packageName"] = _optionalJson(packageName);
  out["versionCode"] = _optionalJson(versionCode);
  return out;
}

ClientUpdateSparkleExtractionProof ClientUpdateSparkleExtractionProof::fromJson(const Json& json) {
  ClientUpdateSparkleExtractionProof out;
  out.path = requiredLine(json, "path");
  out.sha256 = requiredSha256(json, "sha256");
  out.sizeBytes = requiredPositive(json, "sizeBytes");
  out.extractedMarker = requiredLine(json, "extractedMarker");
  return out;
}

Json ClientUpdateSparkleExtractionProof::toJson() const {
  Json out = Json::object();
  out["path"] = path;
  out["sha256"] = sha256;
  out["sizeBytes"] = sizeBytes;
  out["extractedMarker"] = extractedMarker;
  return out;
}

ClientUpdateAppcastResponse ClientUpdateAppcastResponse::fromJson(const Json& json) {
  ClientUpdateAppcastResponse out;
  out.url = requiredUrl(json, "url");
  out.sha256 = requiredSha256(json, "sha256");
  out.shortVersion = requiredLine(json, "shortVersion");
  out.enclosureUrl = requiredUrl(json, "enclosureUrl");
  out.enclosureSha256 = requiredSha256(json, "enclosureSha256");
  out.enclosureSizeBytes = requiredPositive(json, "enclosureSizeBytes");
  // 64 and 32 bytes are the sizes of an Ed25519 signature and public key; only encoding and length
  // are checked at this point.
  out.sparkleEdSignature = requiredBase64Bytes(json, "sparkleEdSignature", 64);
  out.sparklePublicEdKey = requiredBase64Bytes(json, "sparklePublicEdKey", 32);
  // Leaving the flag out means true, so a manifest has to say false explicitly.
  out.verifyBeforeExtraction = optionalFlag(json, "verifyBeforeExtraction").value_or(true);
  out.sparkleVersion = _readOptionalSingleLineString(json, "sparkleVersion", 128);
  out.sparkleShortVersion = _readOptionalSingleLineString(json, "sparkleShortVersion", 128);
  out.extractionProof =
      ClientUpdateSparkleExtractionProof::fromJson(_readJsonMap(json, "extractionProof"));
  return out;
}

Json ClientUpdateAppcastResponse::toJson() const {
  Json out = Json::object();
  out["url"] = url;
  out["sha256"] = sha256;
  out["shortVersion"] = shortVersion;
  out["enclosureUrl"] = enclosureUrl;
  out["enclosureSha256"] = enclosureSha256;
  out["enclosureSizeBytes"] = enclosureSizeBytes;
  out["sparkleEdSignature"] = sparkleEdSignature;
  out["sparklePublicEdKey"] = sparklePublicEdKey;
  out["verifyBeforeExtraction"] = verifyBeforeExtraction;
  out["extractionProof"] = extractionProof.toJson();
  out["sparkleVersion"] = _optionalJson(sparkleVersion);
  out["sparkleShortVersion"] = _optionalJson(sparkleShortVersion);
  return out;
}

ClientUpdateManifestResponse ClientUpdateManifestResponse::fromJson(const Json& json) {
  // An empty list is fine, but a missing one throws instead of being read as nothing blocked. This
  // list and rollout are checked first, so their messages come ahead of one about a missing
  // schema.
  const Json* blocked = _memberOf(json, "blockedVersions");
  if (blocked == nullptr || !blocked->is_array()) {
    throw FormatException("blockedVersions is required");
  }
  const Json* rolloutValue = _memberOf(json, "rollout");
  if (rolloutValue == nullptr || !rolloutValue->is_object()) {
    throw FormatException("rollout is required");
  }
  Json rollout = _readObjectMap(*rolloutValue, "rollout");
  const Json* percent = _memberOf(rollout, "percent");
  // A percent written as 50.0 is a floating-point value and is refused just like a missing one.
  if (percent == nullptr || !percent->is_number_integer()) {
    throw FormatException("rollout.percent is required");
  }
  ClientUpdateManifestResponse out;
  // Unsigned values are compared as uint64_t, so 18446744073709551615 is judged at its own size
  // and not as the -1 it would become in int64_t. Signed values need the lower bound too. After
  // this check the conversion below loses nothing.
  if (percent->is_number_unsigned()
          ? percent->get<uint64_t>() > 100
          : (percent->get<int64_t>() < 0 || percent->get<int64_t>() > 100)) {
    throw FormatException("rollout.percent must be in 0..100");
  }
  out.rolloutPercent = percent->get<int64_t>();
  if (auto appcast = readOptionalJsonMap(json, "appcast")) {
    out.appcast = ClientUpdateAppcastResponse::fromJson(*appcast);
  }
  out.schema = _readRequiredString(json, "schema");
  out.platform = _readRequiredString(json, "platform");
  out.channel = _readRequiredString(json, "channel");
  out.latestVersion = _readRequiredString(json, "latestVersion");
  out.minSupportedVersion = _readRequiredString(json, "minSupportedVersion");
  // Normalizing waits until all five required strings are read, so a missing latestVersion is
  // reported before a malformed platform.
  out.platform = _normalizeManifestToken(out.platform, "platform");
  out.channel = _normalizeManifestToken(out.channel, "channel");
  // Entries keep their order, duplicates and surrounding spaces, so " 1.0" stays different from
  // "1.0". One empty entry rejects the whole manifest.
  for (const auto& v : *blocked) {
    if (!v.is_string() || v.get_ref<const std::string&>().empty()) {
      throw FormatException("blockedVersions must contain strings");
    }
    out.blockedVersions.push_back(v.get<std::string>());
  }
  out.forceUpdate = optionalFlag(json, "forceUpdate").value_or(false);
  // The download fields are optional independently of each other: a URL without a digest still
  // reads, so users of the record must handle each one being unset.
  out.downloadUrl = _readOptionalManifestUrl(json, "downloadUrl");
  out.downloadHost = optionalHost(json);
  out.sha256 = optionalSha256(json, "sha256");
  out.expectedPublisher = optionalProof(json, "expectedPublisher");
  out.artifactKind = optionalToken(json, "artifactKind");
  out.artifactSizeBytes = _readNonNegativeInt(json, "artifactSizeBytes");
  if (auto metadata = readOptionalJsonMap(json, "artifactMetadata")) {
    out.artifactMetadata = ClientUpdateArtifactMetadata::fromJson(*metadata);
  }
  out.installMode = optionalToken(json, "installMode");
  out.signingCertSha256 = optionalSha256(json, "signingCertSha256");
  out.versionCode = _readNonNegativeInt(json, "versionCode");
  out.releaseNotesUrl = _readOptionalManifestUrl(json, "releaseNotesUrl");
  return out;
}

Json ClientUpdateManifestResponse::toJson() const {
  Json out = Json::object();
  out["schema"] = schema;
  out["platform"] = platform;
  out["channel"] = channel;
  out["latestVersion"] = latestVersion;
  out["minSupportedVersion"] = minSupportedVersion;
  out["blockedVersions"] = blockedVersions;
  out["forceUpdate"] = forceUpdate;
  out["downloadUrl"] = _optionalJson(downloadUrl);
  out["downloadHost"] = _optionalJson(downloadHost);
  out["sha256"] = _optionalJson(sha256);
  out["expectedPublisher"] = _optionalJson(expectedPublisher);
  out["artifactKind"] = _optionalJson(artifactKind);
  out["artifactSizeBytes"] = _optionalJson(artifactSizeBytes);
  out["artifactMetadata"] = artifactMetadata ? artifactMetadata->toJson() : Json();
  out["installMode"] = _optionalJson(installMode);
  // An unset appcast is written as null, because an empty object would read back as a present
  // appcast and fail on its missing fields.
  out["appcast"] = appcast ? appcast->toJson() : Json();
  // These two keys are left out when unset, while the other optional fields keep their key.
  if (signingCertSha256) out["signingCertSha256"] = *signingCertSha256;
  if (versionCode) out["versionCode"] = *versionCode;
  out["releaseNotesUrl"] = _optionalJson(releaseNotesUrl);
  // Goes back into the nested shape, since fromJson looks for percent inside a rollout object.
  out["rollout"] = Json::object({{"percent", rolloutPercent}});
  return out;
}

}  // namespace clientcore::network
