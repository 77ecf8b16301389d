#pragma once

// What the desktop update dialog shows for one pending update: the phase as the dialog reads it,
// whether it is in error, its texts, which of its four buttons show, and the restart-ready text
// the home raises as a toast.

#include <cstdint>
#include <optional>
#include <string>

#include "client/l10n/app_localizations.h"
#include "client/src/features/settings/data/desktop_updater_state.h"
#include "client/src/features/updates/application/update_cta.h"

namespace clientcore::updates {

struct DesktopUpdaterNoticeModel {
  // The updater's phase as the dialog shows it: idle reads as update available, pending release
  // notes and installed read as restart ready.
  settings::DesktopUpdaterPhase phase = settings::DesktopUpdaterPhase::updateAvailable;
  bool isError = false;
  bool required = false;
  std::optional<std::string> version;
  UpdateCta cta;
  std::string title;
  // The update's reason.
  std::string message;
  // The failure's message in error, the progress while the updater is busy.
  std::optional<std::string> detail;
  std::optional<int64_t> progressPercent;
  std::string primaryLabel;
  bool primaryEnabled = true;
  // An available (not required) update in the update-available phase.
  bool showRemindLater = false;
  // In error, for an action without a managed installer.
  bool showDownloadManually = false;
  // While checking, downloading, verifying or installing.
  bool showClose = false;
  // Only in the restart-ready phase.
  std::optional<std::string> restartToast;

  static DesktopUpdaterNoticeModel fromUpdateRequirement(
      const UpdateCta& cta, const l10n::AppLocalizations& l10n,
      const std::optional<std::string>& version, const std::string& reason, bool required,
      const settings::DesktopUpdaterUxState& state);

  bool restartReady() const { return phase == settings::DesktopUpdaterPhase::restartReady; }
  bool busy() const;

  bool operator==(const DesktopUpdaterNoticeModel&) const = default;
};

}  // namespace clientcore::updates
