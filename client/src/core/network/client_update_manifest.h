#pragma once

// The update manifest of one platform and channel: versions, the blocked ones, and where and how
// to get the package, read strictly and written back in the same keys for the update cache.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace clientcore::network {

struct ClientUpdateArtifactMetadata {
  std::optional<std::string> architecture;
  std::optional<std::string> fileName;
  std::optional<int64_t> sizeBytes;
  std::optional<std::string> packageName;
  std::optional<int64_t> versionCode;

  static ClientUpdateArtifactMetadata fromJson(const base::json::Json& json);
  base::json::Json toJson() const;
  bool operator==(const ClientUpdateArtifactMetadata&) const = default;
};

struct ClientUpdateSparkleExtractionProof {
  std::string path;
  std::string sha256;
  int64_t sizeBytes = 0;
  std::string extractedMarker;

  static ClientUpdateSparkleExtractionProof fromJson(const base::json::Json& json);
  base::json::Json toJson() const;
  bool operator==(const ClientUpdateSparkleExtractionProof&) const = default;
};

struct ClientUpdateAppcastResponse {
  std::string url;
  std::string sha256;
  std::string shortVersion;
  std::string enclosureUrl;
  std::string enclosureSha256;
  int64_t enclosureSizeBytes = 0;
  std::string sparkleEdSignature;
  std::string sparklePublicEdKey;
  bool verifyBeforeExtraction = true;
  ClientUpdateSparkleExtractionProof extractionProof;
  std::optional<std::string> sparkleVersion;
  std::optional<std::string> sparkleShortVersion;

  static ClientUpdateAppcastResponse fromJson(const base::json::Json& json);
  base::json::Json toJson() const;
  bool operator==(const ClientUpdateAppcastResponse&) const = default;
};

struct ClientUpdateManifestResponse {
  std::string schema;
  std::string platform;
  std::string channel;
  std::string latestVersion;
  std::string minSupportedVersion;
  std::vector<std::string> blockedVersions;
  bool forceUpdate = false;
  std::optional<std::string> downloadUrl;
  std::optional<std::string> downloadHost;
  std::optional<std::string> sha256;
  std::optional<std::string> expectedPublisher;
  std::optional<std::string> artifactKind;
  std::optional<int64_t> artifactSizeBytes;
  std::optional<ClientUpdateArtifactMetadata> artifactMetadata;
  std::optional<std::string> installMode;
  std::optional<ClientUpdateAppcastResponse> appcast;
  std::optional<std::string> signingCertSha256;
  std::optional<int64_t> versionCode;
  std::optional<std::string> releaseNotesUrl;
  int64_t rolloutPercent = 0;

  // The first failure ends the read: FormatException, or TypeError for a non-boolean flag.
  static ClientUpdateManifestResponse fromJson(const base::json::Json& json);
  base::json::Json toJson() const;
  bool operator==(const ClientUpdateManifestResponse&) const = default;
};

// Trimmed, lower-cased, matching "^[a-z0-9][a-z0-9._-]*$"; else
// "<label> contains an invalid value".
std::string _normalizeManifestToken(std::string_view text, std::string_view label);

}  // namespace clientcore::network
