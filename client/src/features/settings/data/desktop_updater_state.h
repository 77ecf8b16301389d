#pragma once

// The desktop updater's two stored records: the person's update preferences and the updater's
// own progress, which must survive the relaunch an installation causes. Readers are lenient:
// stored text that cannot be read gives the defaults.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/time/iso8601.h"

namespace clientcore::settings {

struct DesktopUpdaterPreferences {
  // Not a field anyone can change; the stored JSON carries it as a constant.
  static constexpr int kCheckIntervalHours = 6;

  bool autoCheck = true;
  bool autoInstall = true;
  bool remindOnUpdate = true;
  // Trimmed and not empty when present.
  std::optional<std::string> skippedVersion;

  // storedJson is the text under "vt_desktop_updater_preferences"; legacySkippedVersion the
  // version the update notice ignored (used only when the preferences skip none).
  static DesktopUpdaterPreferences fromStored(
      const std::optional<std::string>& storedJson,
      const std::optional<std::string>& legacySkippedVersion);
  base::json::Json toJson() const;

  struct Changes {
    std::optional<bool> autoCheck = std::nullopt;
    std::optional<bool> autoInstall = std::nullopt;
    std::optional<bool> remindOnUpdate = std::nullopt;
    // Blank after trimming keeps the old one.
    std::optional<std::string> skippedVersion = std::nullopt;
  };
  DesktopUpdaterPreferences copyWith(const Changes& changes) const;

  size_t hash() const;
  bool operator==(const DesktopUpdaterPreferences&) const = default;
};

enum class DesktopUpdaterPhase {
  idle,
  checking,
  updateAvailable,
  downloading,
  verifying,
  installing,
  pendingReleaseNotes,
  restartReady,
  installed,
  error,
};

std::string_view desktopUpdaterPhaseWireName(DesktopUpdaterPhase phase);
// "DesktopUpdaterPhase.restartReady": for logs only.
std::string toString(DesktopUpdaterPhase phase);

enum class DesktopUpdaterErrorKind {
  unknown,
  transientNetwork,
  integrity,
  trust,
  permission,
  disk,
  localEnvironment,
};

std::string_view desktopUpdaterErrorKindWireName(DesktopUpdaterErrorKind kind);
std::string toString(DesktopUpdaterErrorKind kind);

struct DesktopUpdaterPendingReleaseNotes {
  std::string version;
  std::string releaseNotes;
  std::optional<std::string> localizedReleaseNotes;

  // None unless the object names a version.
  static std::optional<DesktopUpdaterPendingReleaseNotes> fromJson(const base::json::Json& json);
  base::json::Json toJson() const;
  size_t hash() const;
  bool operator==(const DesktopUpdaterPendingReleaseNotes&) const = default;
};

struct DesktopUpdaterUxState {
  DesktopUpdaterPhase phase = DesktopUpdaterPhase::idle;
  std::optional<std::string> lastRunVersion;
  std::optional<std::string> targetVersion;
  std::optional<DesktopUpdaterPendingReleaseNotes> pendingReleaseNotes;
  std::optional<std::string> restartReadyVersion;
  std::optional<std::string> installedVersion;
  std::optional<std::string> errorMessage;
  DesktopUpdaterErrorKind errorKind = DesktopUpdaterErrorKind::unknown;
  int64_t retryAttempt = 0;
  std::optional<int64_t> retryDelayMs;
  std::optional<base::time::UtcMicros> nextRetryAt;
  std::optional<int64_t> downloadedBytes;
  std::optional<int64_t> totalBytes;
  std::optional<int64_t> progressPercent;
  bool isDeltaUpdate = false;
  bool reconnectAfterUpdate = false;

  // The text under "vt_desktop_updater_ux_state"; anything unreadable gives the default state.
  static DesktopUpdaterUxState fromStored(const std::optional<std::string>& storedJson);
  base::json::Json toJson() const;

  struct Changes {
    std::optional<DesktopUpdaterPhase> phase = std::nullopt;
    std::optional<std::string> lastRunVersion = std::nullopt;
    std::optional<std::string> targetVersion = std::nullopt;
    std::optional<std::string> restartReadyVersion = std::nullopt;
    std::optional<std::string> installedVersion = std::nullopt;
    std::optional<int64_t> retryAttempt = std::nullopt;
    std::optional<int64_t> downloadedBytes = std::nullopt;
    std::optional<int64_t> totalBytes = std::nullopt;
    std::optional<int64_t> progressPercent = std::nullopt;
    std::optional<bool> isDeltaUpdate = std::nullopt;
    std::optional<bool> reconnectAfterUpdate = std::nullopt;
    bool clearTargetVersion = false;
    bool clearPendingReleaseNotes = false;
    bool clearRestartReadyVersion = false;
    bool clearInstalledVersion = false;
    bool clearErrorMessage = false;
    bool clearRetryDelayMs = false;
    bool clearNextRetryAt = false;
    bool clearDownloadedBytes = false;
    bool clearTotalBytes = false;
    bool clearProgressPercent = false;
  };
  // Leaving the error phase, or clearing the message, resets the whole error.
  DesktopUpdaterUxState copyWith(const Changes& changes) const;

  // The version this state is about: installed, else target, else restart-ready (trimmed, when
  // not blank), else the pending release notes' version as stored.
  std::optional<std::string> effectiveTargetVersion() const;

  size_t hash() const;
  bool operator==(const DesktopUpdaterUxState&) const = default;
};

// Settles a state written before a relaunch against the version now running: the update took
// effect (installed), or the state belongs to another version and starts again (idle). An empty
// running version leaves the state as it is.
DesktopUpdaterUxState reconcileDesktopUpdaterState(const DesktopUpdaterUxState& state,
                                                   std::string_view runningVersion);

}  // namespace clientcore::settings
