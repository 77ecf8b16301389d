/*
 * Reads and writes the updater's stored preferences and progress state as JSON, and brings the
 * progress state in line with the version now running. Reading is lenient: missing, blank or
 * mistyped members turn into defaults or empty values, and writing leaves out most of those.
 * Changes go through copyWith, which returns a new object and keeps the error fields tied to the
 * error phase. Reconciliation compares the running version with the recorded ones and builds its
 * result through the same copyWith.
 */
#include "client/src/features/settings/data/desktop_updater_state.h"

#include <array>
#include <limits>
#include <utility>

#include "base/text/text.h"
#include "client/src/core/network/control_plane_readers.h"
#include "client/src/core/runtime/reading_rules.h"
#include "client/src/features/settings/data/settings_values.h"

namespace clientcore::settings {

namespace {

using base::json::Json;
using runtime::hashField;

// The position of a row is the numeric value of its enum constant, for lookups in both directions,
// so rows must follow the order of the enum. The first name is for toString, the second is the
// stored one and has to be lower case, because input is lower-cased before the comparison.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kPhaseNames = {{
    {"idle", "idle"},
    {"checking", "checking"},
    {"updateAvailable", "update_available"},
    {"downloading", "downloading"},
    {"verifying", "verifying"},
    {"installing", "installing"},
    {"pendingReleaseNotes", "pending_release_notes"},
    {"restartReady", "restart_ready"},
    {"installed", "installed"},
    {"error", "error"},
}};

// Rows are indexed by enum value here too, so a new kind needs its row at the matching position.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kErrorKindNames = {{
    {"unknown", "unknown"},
    {"transientNetwork", "transient_network"},
    {"integrity", "integrity"},
    {"trust", "trust"},
    {"permission", "permission"},
    {"disk", "disk"},
    {"localEnvironment", "local_environment"},
}};

// The result may be null; the readers below test for that, so callers can pass it straight on.
const Json* member(const Json& object, const char* name) {
  return network::_memberOf(object, name);
}

// A text trimmed; anything else the empty text.
std::string normalizeString(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  return std::string(base::text::trimSpace(value->get_ref<const std::string&>()));
}

// Missing, mistyped and blank values all give none, so a present result is never empty.
std::optional<std::string> normalizeRequiredString(const Json* value) {
  std::string text = normalizeString(value);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> normalizeRequiredString(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string text(base::text::trimSpace(*value));
  if (text.empty()) return std::nullopt;
  return text;
}

// An integer as it is, a text holding one, else 0. Numbers written with a fraction or beyond
// the 64-bit range are not integers here.
int64_t readInt(const Json* value) {
  if (value == nullptr) return 0;
  // Unsigned numbers are handled before the signed branch so that one above the signed maximum
  // gives 0 rather than a wrapped negative value.
  if (value->is_number_unsigned()) {
    uint64_t n = value->get<uint64_t>();
    return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0
                                                                          : static_cast<int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  // " 42 " gives 42, and a text that does not parse gives 0, the same as a missing value.
  if (value->is_string()) {
    return base::text::parseDecimal(base::text::trimSpace(value->get_ref<const std::string&>()))
        .value_or(0);
  }
  return 0;
}

int64_t nonNegativeInt(int64_t n) { return n < 0 ? 0 : n; }

// Zero counts as not known, so 0 and negative numbers both give none.
std::optional<int64_t> positiveIntOrNull(int64_t n) {
  if (n < 1) return std::nullopt;
  return n;
}

std::optional<base::time::UtcMicros> parseUtcInstant(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view text = base::text::trimSpace(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return base::time::parseIso8601(text);
}

// Only a real boolean counts; a text "false" or a number 0 gives the fallback.
bool readFlag(const Json* value, bool fallback) {
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

template <typename Enum, size_t N>
Enum fromWire(const std::array<std::pair<std::string_view, std::string_view>, N>& names,
              const std::string& wire, Enum fallback) {
  // The row index is cast to the enum, so "checking" at index 1 gives the constant with value 1. A
  // name not in the table gives the fallback.
  for (size_t i = 0; i < N; ++i) {
    if (names[i].second == wire) return static_cast<Enum>(i);
  }
  return fallback;
}

}  // namespace

// Indexes the table without a range check, so the phase must be one of the enum's constants.
std::string_view desktopUpdaterPhaseWireName(DesktopUpdaterPhase phase) {
  return kPhaseNames[static_cast<size_t>(phase)].second;
}

std::string toString(DesktopUpdaterPhase phase) {
  return "DesktopUpdaterPhase." + std::string(kPhaseNames[static_cast<size_t>(phase)].first);
}

std::string_view desktopUpdaterErrorKindWireName(DesktopUpdaterErrorKind kind) {
  return kErrorKindNames[static_cast<size_t>(kind)].second;
}

std::string toString(DesktopUpdaterErrorKind kind) {
  return "DesktopUpdaterErrorKind." + std::string(kErrorKindNames[static_cast<size_t>(kind)].first);
}

// Accepts the skipped version from two places, the JSON object and an older separate value, and
// prefers the one in the JSON.
DesktopUpdaterPreferences DesktopUpdaterPreferences::fromStored(
    const std::optional<std::string>& storedJson,
    const std::optional<std::string>& legacySkippedVersion) {
  DesktopUpdaterPreferences prefs;
  // When nothing can be decoded, the flags keep the defaults of a new object, and the older value
  // below is still considered.
  if (auto json = decodeStoredObject(storedJson)) {
    prefs.autoCheck = readFlag(member(*json, "auto_check"), true);
    prefs.autoInstall = readFlag(member(*json, "auto_install"), true);
    prefs.remindOnUpdate = readFlag(member(*json, "remind_on_update"), true);
    prefs.skippedVersion = normalizeRequiredString(member(*json, "skipped_version"));
  }
  // Reached with or without JSON, so a blank "skipped_version" in the object also lets the older
  // value through.
  if (!prefs.skippedVersion) prefs.skippedVersion = normalizeRequiredString(legacySkippedVersion);
  return prefs;
}

Json DesktopUpdaterPreferences::toJson() const {
  Json json = Json::object();
  json["auto_check"] = autoCheck;
  // Written from the constant and not read back by fromStored, so editing the stored number
  // changes nothing.
  json["check_interval_hours"] = kCheckIntervalHours;
  json["auto_install"] = autoInstall;
  json["remind_on_update"] = remindOnUpdate;
  if (skippedVersion) json["skipped_version"] = *skippedVersion;
  return json;
}

// An absent flag keeps its present value, while an explicit false is applied, because the test is
// for presence and not for truth.
DesktopUpdaterPreferences DesktopUpdaterPreferences::copyWith(const Changes& changes) const {
  DesktopUpdaterPreferences copy = *this;
  if (changes.autoCheck) copy.autoCheck = *changes.autoCheck;
  if (changes.autoInstall) copy.autoInstall = *changes.autoInstall;
  if (changes.remindOnUpdate) copy.remindOnUpdate = *changes.remindOnUpdate;
  // A blank text is ignored like an absent one, so this method cannot clear the skipped version.
  if (auto skipped = normalizeRequiredString(changes.skippedVersion)) copy.skippedVersion = skipped;
  return copy;
}

size_t DesktopUpdaterPreferences::hash() const {
  size_t h = 0;
  hashField(h, autoCheck);
  hashField(h, kCheckIntervalHours);
  hashField(h, autoInstall);
  hashField(h, remindOnUpdate);
  hashField(h, skippedVersion);
  return h;
}

// The version is the one required member: without it the notes are dropped as a whole. Missing
// notes become an empty text, but blank localised notes become none.
std::optional<DesktopUpdaterPendingReleaseNotes> DesktopUpdaterPendingReleaseNotes::fromJson(
    const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto version = normalizeRequiredString(member(json, "version"));
  if (!version) return std::nullopt;
  return DesktopUpdaterPendingReleaseNotes{
      std::move(*version), normalizeString(member(json, "release_notes")),
      normalizeRequiredString(member(json, "localized_release_notes"))};
}

// Trims again on writing, since an object need not have come from fromJson.
Json DesktopUpdaterPendingReleaseNotes::toJson() const {
  Json json = Json::object();
  json["version"] = std::string(base::text::trimSpace(version));
  json["release_notes"] = std::string(base::text::trimSpace(releaseNotes));
  if (localizedReleaseNotes) {
    json["localized_release_notes"] = std::string(base::text::trimSpace(*localizedReleaseNotes));
  }
  return json;
}

size_t DesktopUpdaterPendingReleaseNotes::hash() const {
  size_t h = 0;
  hashField(h, version);
  hashField(h, releaseNotes);
  hashField(h, localizedReleaseNotes);
  return h;
}

// Builds the state member by member, so one bad value costs only that member. The phase is read
// first because it decides whether notes and error details are taken at all.
DesktopUpdaterUxState DesktopUpdaterUxState::fromStored(
    const std::optional<std::string>& storedJson) {
  DesktopUpdaterUxState state;
  auto decoded = decodeStoredObject(storedJson);
  if (!decoded) return state;
  const Json& json = *decoded;

  // An unknown or missing phase becomes idle, which in turn drops stored notes and error details.
  state.phase =
      fromWire(kPhaseNames, base::text::asciiLower(normalizeString(member(json, "phase"))),
               DesktopUpdaterPhase::idle);
  // Notes make sense only once a version is ready or installed; stored with "downloading", for
  // example, they are ignored.
  bool keepsNotes = state.phase == DesktopUpdaterPhase::pendingReleaseNotes ||
                    state.phase == DesktopUpdaterPhase::restartReady ||
                    state.phase == DesktopUpdaterPhase::installed;
  if (const Json* notes = member(json, "pending_release_notes"); keepsNotes && notes != nullptr) {
    state.pendingReleaseNotes = DesktopUpdaterPendingReleaseNotes::fromJson(*notes);
  }
  state.lastRunVersion = normalizeRequiredString(member(json, "last_run_version"));
  state.targetVersion = normalizeRequiredString(member(json, "target_version"));
  state.restartReadyVersion = normalizeRequiredString(member(json, "restart_ready_version"));
  state.installedVersion = normalizeRequiredString(member(json, "installed_version"));
  // The error belongs to the error phase alone; a stale one elsewhere is not carried.
  if (state.phase == DesktopUpdaterPhase::error) {
    state.errorMessage = normalizeRequiredString(member(json, "error_message"));
    state.errorKind = fromWire(kErrorKindNames,
                               base::text::asciiLower(normalizeString(member(json, "error_kind"))),
                               DesktopUpdaterErrorKind::unknown);
    // A stored attempt of -3 becomes 0, whereas a delay of 0 or less becomes none.
    state.retryAttempt = nonNegativeInt(readInt(member(json, "retry_attempt")));
    state.retryDelayMs = positiveIntOrNull(readInt(member(json, "retry_delay_ms")));
    state.nextRetryAt = parseUtcInstant(member(json, "next_retry_at"));
  }
  // A stored 0 reads as none, so "nothing yet" and "not known" are the same after loading.
  state.downloadedBytes = positiveIntOrNull(readInt(member(json, "downloaded_bytes")));
  state.totalBytes = positiveIntOrNull(readInt(member(json, "total_bytes")));
  state.progressPercent = positiveIntOrNull(readInt(member(json, "progress_percent")));
  state.isDeltaUpdate = readFlag(member(json, "is_delta_update"), false);
  state.reconnectAfterUpdate = readFlag(member(json, "reconnect_after_update"), false);
  return state;
}

// Empty optionals, the unknown error kind and false flags are left out, as fromStored gives the
// same values for absent members. The phase and the retry attempt are always written.
Json DesktopUpdaterUxState::toJson() const {
  Json json = Json::object();
  json["phase"] = std::string(desktopUpdaterPhaseWireName(phase));
  if (lastRunVersion) json["last_run_version"] = *lastRunVersion;
  if (targetVersion) json["target_version"] = *targetVersion;
  if (pendingReleaseNotes) json["pending_release_notes"] = pendingReleaseNotes->toJson();
  if (restartReadyVersion) json["restart_ready_version"] = *restartReadyVersion;
  if (installedVersion) json["installed_version"] = *installedVersion;
  if (errorMessage) json["error_message"] = *errorMessage;
  if (errorKind != DesktopUpdaterErrorKind::unknown) {
    json["error_kind"] = std::string(desktopUpdaterErrorKindWireName(errorKind));
  }
  json["retry_attempt"] = retryAttempt;
  if (retryDelayMs) json["retry_delay_ms"] = *retryDelayMs;
  if (nextRetryAt) json["next_retry_at"] = base::time::formatIso8601Utc(*nextRetryAt);
  if (downloadedBytes) json["downloaded_bytes"] = *downloadedBytes;
  if (totalBytes) json["total_bytes"] = *totalBytes;
  if (progressPercent) json["progress_percent"] = *progressPercent;
  if (isDeltaUpdate) json["is_delta_update"] = true;
  if (reconnectAfterUpdate) json["reconnect_after_update"] = true;
  return json;
}

// Works on a copy, with the members still holding the old values for comparison. Where a field has
// a clear flag, the flag wins over a new value given with it.
DesktopUpdaterUxState DesktopUpdaterUxState::copyWith(const Changes& changes) const {
  DesktopUpdaterUxState copy = *this;
  copy.phase = changes.phase.value_or(phase);

  // Leaving the error phase clears the error details even if the caller does not ask for it. Going
  // from error to checking resets them, while staying in error keeps them.
  bool resetError = changes.clearErrorMessage || (phase == DesktopUpdaterPhase::error &&
                                                  copy.phase != DesktopUpdaterPhase::error);
  if (resetError) {
    copy.errorMessage.reset();
    copy.errorKind = DesktopUpdaterErrorKind::unknown;
    copy.retryAttempt = 0;
    copy.retryDelayMs.reset();
    copy.nextRetryAt.reset();
  } else {
    // Reached only when the error details are kept, so an attempt number given together with a
    // reset has no effect.
    if (changes.retryAttempt) copy.retryAttempt = nonNegativeInt(*changes.retryAttempt);
    if (changes.clearRetryDelayMs) copy.retryDelayMs.reset();
    if (changes.clearNextRetryAt) copy.nextRetryAt.reset();
  }

  // Order of choice: the clear flag, then a new text that is not blank, then the old value. A
  // blank text therefore never erases a version.
  auto version = [](bool clear, const std::optional<std::string>& given,
                    const std::optional<std::string>& old) -> std::optional<std::string> {
    if (clear) return std::nullopt;
    auto normalized = normalizeRequiredString(given);
    return normalized ? normalized : old;
  };
  copy.lastRunVersion = version(false, changes.lastRunVersion, lastRunVersion);
  copy.targetVersion = version(changes.clearTargetVersion, changes.targetVersion, targetVersion);
  copy.restartReadyVersion =
      version(changes.clearRestartReadyVersion, changes.restartReadyVersion, restartReadyVersion);
  copy.installedVersion =
      version(changes.clearInstalledVersion, changes.installedVersion, installedVersion);

  if (changes.clearPendingReleaseNotes) copy.pendingReleaseNotes.reset();

  // Given numbers are taken as they are, without the rule of fromStored that turns 0 into none.
  auto count = [](bool clear, std::optional<int64_t> given, std::optional<int64_t> old) {
    return clear ? std::nullopt : (given ? given : old);
  };
  copy.downloadedBytes =
      count(changes.clearDownloadedBytes, changes.downloadedBytes, downloadedBytes);
  copy.totalBytes = count(changes.clearTotalBytes, changes.totalBytes, totalBytes);
  copy.progressPercent =
      count(changes.clearProgressPercent, changes.progressPercent, progressPercent);

  copy.isDeltaUpdate = changes.isDeltaUpdate.value_or(isDeltaUpdate);
  copy.reconnectAfterUpdate = changes.reconnectAfterUpdate.value_or(reconnectAfterUpdate);
  return copy;
}

// Looks for the first version that is not blank, with the installed one ahead of the target. This
// order differs from that in reconcileDesktopUpdaterState, which puts the restart-ready version
// first and does not look at the installed one.
std::optional<std::string> DesktopUpdaterUxState::effectiveTargetVersion() const {
  for (const auto* candidate : {&installedVersion, &targetVersion, &restartReadyVersion}) {
    if (auto trimmed = normalizeRequiredString(*candidate)) return trimmed;
  }
  if (pendingReleaseNotes) return pendingReleaseNotes->version;
  return std::nullopt;
}

// Folds the fields into h one after another; a field added to the state needs its own line here to
// affect the hash.
size_t DesktopUpdaterUxState::hash() const {
  size_t h = 0;
  hashField(h, phase);
  hashField(h, lastRunVersion);
  hashField(h, targetVersion);
  hashField(h, pendingReleaseNotes);
  hashField(h, restartReadyVersion);
  hashField(h, installedVersion);
  hashField(h, errorMessage);
  hashField(h, errorKind);
  hashField(h, retryAttempt);
  hashField(h, retryDelayMs);
  hashField(h, nextRetryAt);
  hashField(h, downloadedBytes);
  hashField(h, totalBytes);
  hashField(h, progressPercent);
  hashField(h, isDeltaUpdate);
  hashField(h, reconnectAfterUpdate);
  return h;
}

DesktopUpdaterUxState reconcileDesktopUpdaterState(const DesktopUpdaterUxState& state,
                                                   std::string_view runningVersion) {
  // Without a running version there is nothing to compare, so no recorded data is thrown away.
  if (runningVersion.empty()) return state;
  std::string running(runningVersion);

  // The version the update was meant to reach: the restart-ready one, else the target, else that
  // of the pending notes.
  std::optional<std::string> candidate = state.restartReadyVersion;
  if (!candidate) candidate = state.targetVersion;
  if (!candidate && state.pendingReleaseNotes) candidate = state.pendingReleaseNotes->version;

  // Outside restartReady, only a changed version calls for action. A first run with no recorded
  // version, or another start of the same version, leaves the state alone.
  if (state.phase != DesktopUpdaterPhase::restartReady &&
      (!state.lastRunVersion || *state.lastRunVersion == running)) {
    return state;
  }
  // An absent candidate never equals the running version, so it falls through to the next check.
  if (candidate == running) {
    // Notes are kept only if they belong to the version now running; notes for another version are
    // cleared below.
    bool notesForRunning =
        state.pendingReleaseNotes && state.pendingReleaseNotes->version == running;
    return state.copyWith({.phase = DesktopUpdaterPhase::installed,
                           .lastRunVersion = running,
                           .installedVersion = running,
                           .retryAttempt = 0,
                           .clearTargetVersion = true,
                           .clearPendingReleaseNotes = !notesForRunning,
                           .clearRestartReadyVersion = true,
                           .clearErrorMessage = true,
                           .clearRetryDelayMs = true,
                           .clearNextRetryAt = true});
  }
  // The running version changed to something other than the candidate, or no candidate is known,
  // so the recorded update no longer applies. Everything about it is cleared, and the running
  // version is recorded.
  if (state.lastRunVersion != running || !candidate) {
    return state.copyWith({.phase = DesktopUpdaterPhase::idle,
                           .lastRunVersion = running,
                           .retryAttempt = 0,
                           .clearTargetVersion = true,
                           .clearPendingReleaseNotes = true,
                           .clearRestartReadyVersion = true,
                           .clearInstalledVersion = true,
                           .clearErrorMessage = true,
                           .clearRetryDelayMs = true,
                           .clearNextRetryAt = true});
  }
  // Left over is a restart-ready state whose last run is still the running version: the restart
  // into the new version has not happened yet, so the state must survive.
  return state;
}

}  // namespace clientcore::settings
