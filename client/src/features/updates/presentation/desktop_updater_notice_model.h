#pragma once

// What the desktop update notice shows for one pending update: the phase as the dialog reads it,
// its texts, step chips, byte counts, which of its buttons show, and the restart-ready text the
// home raises as a toast. Rebuilt by its host whenever the inputs change.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/l10n/app_localizations.h"
#include "client/src/features/settings/data/desktop_updater_state.h"
#include "client/src/features/updates/application/update_cta.h"

namespace clientcore::updates {

struct DesktopUpdaterProgressRow {
  std::string label;
  bool active = false;
  bool done = false;
  bool operator==(const DesktopUpdaterProgressRow&) const = default;
};

struct DesktopUpdaterNoticeModel {
  // The updater's phase as the dialog shows it: idle reads as update available, pending release
  // notes and installed read as restart ready.
  settings::DesktopUpdaterPhase phase = settings::DesktopUpdaterPhase::updateAvailable;
  std::string title;
  std::string body;
  std::string primaryActionLabel;
  // False while checking, downloading, verifying or installing.
  bool primaryActionEnabled = true;
  // The step chips; empty outside the four busy phases.
  std::vector<DesktopUpdaterProgressRow> progressRows;
  std::optional<std::string> targetVersion;
  // The updater's error, only in the error phase and only when it says something.
  std::optional<std::string> errorDetails;
  std::optional<std::string> releaseNotes;
  // Only in the restart-ready phase.
  std::optional<std::string> restartToast;
  std::optional<std::string> requiredNotice;
  bool isError = false;
  // An available (not required) update in the update-available phase.
  bool canRemindLater = false;
  // In error, for an action without a managed installer.
  bool canDownloadManually = false;
  // While checking, downloading, verifying or installing.
  bool canClose = false;
  std::optional<int64_t> downloadedBytes;
  std::optional<int64_t> totalBytes;
  std::optional<int64_t> progressPercent;
  bool isDeltaUpdate = false;
  // The action the primary button and the manual download take.
  UpdateCta cta;

  static DesktopUpdaterNoticeModel fromUpdateRequirement(
      const UpdateCta& cta, const l10n::AppLocalizations& l10n,
      const std::optional<std::string>& latestVersion, const std::string& message,
      bool updateRequired, const settings::DesktopUpdaterUxState& uxState);

  // "5.0 MB / 10.0 MB (50%)", "42%", or none.
  std::optional<std::string> progressBytesLabel() const;
  // 0..1, or none when nothing is known.
  std::optional<double> progressFraction() const;

  bool restartReady() const { return phase == settings::DesktopUpdaterPhase::restartReady; }
  bool busy() const { return canClose; }

  bool operator==(const DesktopUpdaterNoticeModel&) const = default;
};

}  // namespace clientcore::updates
