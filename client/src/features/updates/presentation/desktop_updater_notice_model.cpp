/*
 * Turns the stored updater state, the call to action and the language into the finished values the
 * update notice displays. fromUpdateRequirement() first reduces the phase to the ones the dialog
 * knows and settles the target version, then small pure helpers derive texts, step rows and button
 * flags from those two results. Raw progress numbers are copied over unchecked, and the two
 * progress accessors bound them when asked. Nothing is kept between calls, so equal inputs give
 * equal models.
 */
#include "client/src/features/updates/presentation/desktop_updater_notice_model.h"

#include <algorithm>
#include <cstdio>

#include "base/text/text.h"
#include "client/src/core/text/utf16.h"
#include "client/src/features/updates/presentation/update_cta_localization.h"

namespace clientcore::updates {

using settings::DesktopUpdaterPhase;

namespace {

// Counted in UTF-16 code units, not bytes: Cyrillic letters take two bytes in UTF-8 but one unit
// here, so both languages get the same room.
constexpr size_t kReleaseNotesMaxUnits = 1200;

// The helpers below expect a phase that has passed through here. Given a raw idle or installed
// they would not fail, but installed would fall into their default branches and read as an
// available update.
DesktopUpdaterPhase shownPhase(DesktopUpdaterPhase phase) {
  switch (phase) {
    case DesktopUpdaterPhase::idle:
      return DesktopUpdaterPhase::updateAvailable;
    case DesktopUpdaterPhase::pendingReleaseNotes:
    case DesktopUpdaterPhase::installed:
      return DesktopUpdaterPhase::restartReady;
    default:
      return phase;
  }
}

// The single source for two opposite flags: while busy the notice can be closed and its primary
// button is off, otherwise the reverse.
bool isBusy(DesktopUpdaterPhase phase) {
  return phase == DesktopUpdaterPhase::checking || phase == DesktopUpdaterPhase::downloading ||
         phase == DesktopUpdaterPhase::verifying || phase == DesktopUpdaterPhase::installing;
}

// Folds absent, empty and blank text into one case, so callers need only test the optional: "
// 2.0.0 " gives "2.0.0" and "   " gives none.
std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t(base::text::trimSpace(*text));
  if (t.empty()) return std::nullopt;
  return t;
}

std::string titleForPhase(bool ru, DesktopUpdaterPhase phase, bool updateRequired) {
  switch (phase) {
    case DesktopUpdaterPhase::checking:
      return ru ? "Проверяем обновления" : "Checking for updates";
    case DesktopUpdaterPhase::error:
      return ru ? "Обновление не установлено" : "Update not installed";
    case DesktopUpdaterPhase::restartReady:
      return ru ? "Обновление готово" : "Update ready";
    default:
      // Also reached while downloading, verifying and installing, so the title stays the same from
      // the offer until the restart or an error.
      if (updateRequired) return ru ? "Нужно обновление" : "Update required";
      return ru ? "Доступно обновление" : "Update available";
  }
}

// Serves both as the body of the restart-ready phase and as the toast, which keeps the two in the
// same words.
std::string restartReadyToast(bool ru, const std::optional<std::string>& version) {
  if (!version) {
    return ru ? "Перезапустите приложение, чтобы завершить." : "Restart the app to finish.";
  }
  return ru ? "Версия " + *version + " готова. Перезапустите приложение."
            : "Version " + *version + " is ready. Restart to finish.";
}

std::string bodyForPhase(const l10n::AppLocalizations& l10n, DesktopUpdaterPhase phase,
                         const std::string& message, const UpdateCta& cta,
                         const std::optional<std::string>& version) {
  const bool ru = l10n.isRussian();
  // Stands in for the version in the download text: "Downloading 2.0.0…" when it is known,
  // "Downloading the update…" when not.
  const std::string q = version.value_or(ru ? "обновление" : "the update");
  switch (phase) {
    case DesktopUpdaterPhase::checking:
      if (!version) return ru ? "Ищем обновления…" : "Checking for updates…";
      return (ru ? "Проверяем " : "Checking ") + *version + "…";
    case DesktopUpdaterPhase::downloading:
      return (ru ? "Скачиваем " : "Downloading ") + q + "…";
    case DesktopUpdaterPhase::verifying:
      return ru ? "Проверяем подлинность файла…" : "Making sure the file is genuine…";
    case DesktopUpdaterPhase::installing:
      return ru ? "Продолжите в системном установщике." : "Continue in the system installer.";
    case DesktopUpdaterPhase::restartReady:
      return restartReadyToast(ru, version);
    case DesktopUpdaterPhase::error:
      // Only the wording for an action without a managed installer mentions a manual download,
      // matching canDownloadManually, which shows that button in the same case. Change the two
      // together.
      if (cta.usesManagedInstaller()) {
        return ru ? "Обновление не завершилось. Попробуйте ещё раз."
                  : "The update didn’t finish. Try again.";
      }
      return ru ? "Обновление не завершилось. Попробуйте ещё раз или скачайте вручную."
                : "The update didn’t finish. Try again or download it manually.";
    // For an available update the caller's message wins, and the description of the action fills
    // in when that message is blank.
    default: {
      const std::string trimmed(base::text::trimSpace(message));
      if (!trimmed.empty()) return trimmed;
      return localizedUpdateCtaDescription(l10n, cta);
    }
  }
}

std::string primaryActionLabelFor(const l10n::AppLocalizations& l10n, DesktopUpdaterPhase phase,
                                  const UpdateCta& cta) {
  const bool ru = l10n.isRussian();
  switch (phase) {
    case DesktopUpdaterPhase::checking:
      return ru ? "Проверка…" : "Checking…";
    case DesktopUpdaterPhase::error:
      return ru ? "Повторить" : "Try again";
    case DesktopUpdaterPhase::restartReady:
      return ru ? "Перезапустить" : "Restart";
    // Covers the available phase and also downloading, verifying and installing, where the button
    // keeps its label and is merely disabled.
    default:
      if (cta.usesManagedInstaller()) return ru ? "Скачать и установить" : "Download and install";
      return localizedUpdateCtaLabel(l10n, cta);
  }
}

std::vector<DesktopUpdaterProgressRow> progressRowsFor(bool ru, DesktopUpdaterPhase phase) {
  if (phase == DesktopUpdaterPhase::checking) return {{ru ? "Поиск" : "Find", true, false}};
  // Position of the running step, with -1 for phases that have none and so get no rows.
  int step = -1;
  if (phase == DesktopUpdaterPhase::downloading) step = 0;
  if (phase == DesktopUpdaterPhase::verifying) step = 1;
  if (phase == DesktopUpdaterPhase::installing) step = 2;
  if (step < 0) return {};
  const char* labels[3][2] = {
      {"Download", "Загрузка"}, {"Verify", "Проверка"}, {"Install", "Установка"}};
  std::vector<DesktopUpdaterProgressRow> rows;
  // Rows before the step are done, the step itself is active, later ones are neither. For
  // verifying, step is 1: Download is done, Verify active, Install pending.
  for (int i = 0; i < 3; ++i) rows.push_back({labels[i][ru ? 1 : 0], i == step, i < step});
  return rows;
}

// Cut by UTF-16 code units, as the screens count, and never inside a surrogate pair.
std::optional<std::string> releaseNotesForState(const settings::DesktopUpdaterUxState& state) {
  if (!state.pendingReleaseNotes) return std::nullopt;
  const auto& notes = *state.pendingReleaseNotes;
  const std::string chosen = notes.localizedReleaseNotes.value_or(notes.releaseNotes);
  const std::string trimmed(base::text::trimSpace(chosen));
  if (trimmed.empty()) return std::nullopt;
  // Measured after trimming. Text of exactly 1200 units passes whole; a longer one is cut to at
  // most 1200 and gets three dots on top.
  if (clientcore::text::utf16Length(trimmed) <= kReleaseNotesMaxUnits) return trimmed;
  return std::string(clientcore::text::utf16Prefix(trimmed, kReleaseNotesMaxUnits)) + "...";
}

// Divides by 1048576 and keeps one decimal, so 5242880 gives "5.0" and 7864320 gives "7.5".
std::string megabytes(int64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

}  // namespace

DesktopUpdaterNoticeModel DesktopUpdaterNoticeModel::fromUpdateRequirement(
    const UpdateCta& cta, const l10n::AppLocalizations& l10n,
    const std::optional<std::string>& latestVersion, const std::string& message,
    bool updateRequired, const settings::DesktopUpdaterUxState& uxState) {
  const bool ru = l10n.isRussian();
  DesktopUpdaterNoticeModel model;
  // Comes first, as nearly everything below reads the mapped phase and not the stored one.
  model.phase = shownPhase(uxState.phase);
  model.targetVersion = trimmedOrNone(uxState.effectiveTargetVersion());
  // The updater's own target wins; the latest known version is used only when that is missing or
  // blank. Must be settled before the body and the toast, which quote it.
  if (!model.targetVersion) model.targetVersion = trimmedOrNone(latestVersion);
  model.cta = cta;
  model.body = bodyForPhase(l10n, model.phase, message, cta, model.targetVersion);
  model.title = titleForPhase(ru, model.phase, updateRequired);
  model.primaryActionLabel = primaryActionLabelFor(l10n, model.phase, cta);
  model.progressRows = progressRowsFor(ru, model.phase);
  model.canClose = isBusy(model.phase);
  model.primaryActionEnabled = !model.canClose;
  model.isError = model.phase == DesktopUpdaterPhase::error;
  // An error message left in the state during another phase is ignored.
  if (model.isError) model.errorDetails = trimmedOrNone(uxState.errorMessage);
  // Not tied to a phase here: notes appear whenever the state holds some that aren't blank.
  model.releaseNotes = releaseNotesForState(uxState);
  if (model.restartReady()) model.restartToast = restartReadyToast(ru, model.targetVersion);
  if (updateRequired) {
    model.requiredNotice =
        ru ? "Обновите приложение, чтобы подключиться." : "Update the app to connect.";
  }
  model.canRemindLater = !updateRequired && model.phase == DesktopUpdaterPhase::updateAvailable;
  model.canDownloadManually = model.isError && !cta.usesManagedInstaller();
  model.downloadedBytes = uxState.downloadedBytes;
  model.totalBytes = uxState.totalBytes;
  model.progressPercent = uxState.progressPercent;
  model.isDeltaUpdate = uxState.isDeltaUpdate;
  return model;
}

std::optional<std::string> DesktopUpdaterNoticeModel::progressBytesLabel() const {
  // Both counts must be above zero, which also rules out dividing by zero. A reported percentage
  // wins over the computed one, which rounds down: 5242880 * 100 / 10485760 = 50. Above INT64_MAX
  // / 100 the multiplication would overflow, so 100 is taken instead.
  if (downloadedBytes && totalBytes && *downloadedBytes > 0 && *totalBytes > 0) {
    // Percentages beyond the range (a report over 100, or downloaded above total) stay bounded.
    const int64_t percent = std::clamp<int64_t>(
        progressPercent
            ? *progressPercent
            : (*downloadedBytes > INT64_MAX / 100 ? 100 : *downloadedBytes * 100 / *totalBytes),
        0, 100);
    return megabytes(*downloadedBytes) + " MB / " + megabytes(*totalBytes) + " MB (" +
           std::to_string(percent) + "%)";
  }
  // With no usable byte counts the percentage stands alone. 0 gives no label, 42 gives "42%" and
  // 130 gives "100%".
  if (progressPercent && *progressPercent >= 1) {
    return std::to_string(std::min<int64_t>(*progressPercent, 100)) + "%";
  }
  return std::nullopt;
}

std::optional<double> DesktopUpdaterNoticeModel::progressFraction() const {
  // Unlike the label, 0 counts as known here, so a bar can stand empty with no text beside it. A
  // negative report is passed over in favour of the byte counts.
  if (progressPercent && *progressPercent >= 0) {
    return static_cast<double>(std::min<int64_t>(*progressPercent, 100)) / 100.0;
  }
  if (downloadedBytes && totalBytes && *totalBytes > 0) {
    // Clamped because more bytes than the total may be reported: 12 of 10 gives 1.0 and not 1.2.
    return std::clamp(static_cast<double>(*downloadedBytes) / static_cast<double>(*totalBytes), 0.0,
                      1.0);
  }
  return std::nullopt;
}

}  // namespace clientcore::updates
