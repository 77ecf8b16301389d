#pragma once

// Judges this build's version against the service's update manifest: allowed, available or
// required, and how far an offered update has escalated. Pure functions, fail-closed: a manifest
// that cannot be read against this build requires an update rather than waving the build through.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time/iso8601.h"
#include "client/src/core/network/client_update_manifest.h"

namespace clientcore::updates {

enum class UpdatePolicyDecisionKind { allowed, available, required };

// The policy produces passive to required; none marks verdicts that offer nothing.
enum class UpdateEscalationStage { none, passive, banner, modal, required };

// "UpdatePolicyDecisionKind.required", "UpdateEscalationStage.banner".
std::string toString(UpdatePolicyDecisionKind kind);
std::string toString(UpdateEscalationStage stage);

struct UpdateEnforcementDecision {
  UpdatePolicyDecisionKind kind = UpdatePolicyDecisionKind::allowed;
  std::optional<std::string> message;
  // The manifest's latestVersion as received; only for an available decision.
  std::optional<std::string> availableVersion;

  bool operator==(const UpdateEnforcementDecision&) const = default;
};

inline constexpr std::string_view kCannotVerifyUpdateMessage =
    "Невозможно проверить совместимость версии приложения.";
inline constexpr std::string_view kMandatoryUpdateMessage =
    "Требуется обязательное обновление приложения.";
inline constexpr std::string_view kUnsupportedVersionMessage =
    "Эта версия приложения больше не поддерживается.";

// A Semantic Versioning 2.0.0 version; build metadata is read and dropped.
struct SemVer {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::optional<std::string> prerelease;

  // The trimmed text as a whole, or none when it is not a version.
  static std::optional<SemVer> tryParse(std::string_view text);
  // Precedence: negative, zero or positive.
  int compareTo(const SemVer& other) const;
  bool operator==(const SemVer&) const = default;
};

// True or false for a readable expression of blank-separated comparators, none when unreadable.
std::optional<bool> _matchesBlockedVersion(std::string_view expression, const SemVer& version);

// The decision for this build's own version; never throws.
UpdateEnforcementDecision evaluateUpdateEnforcement(
    std::string_view channel, std::string_view platform,
    const network::ClientUpdateManifestResponse& manifest);

bool isClientUpdateEnforcedPlatform(std::string_view platform);

UpdateEscalationStage resolveUpdateEscalationStage(
    std::optional<base::time::UtcMicros> firstDetectedAt, base::time::UtcMicros now);

// The version trimmed, or none when empty or only zeros ("0", "0.0", "00.0.0").
std::optional<std::string> _publishedVersion(std::string_view version);

}  // namespace clientcore::updates

template <>
struct std::hash<clientcore::updates::SemVer> {
  size_t operator()(const clientcore::updates::SemVer& v) const noexcept;
};
