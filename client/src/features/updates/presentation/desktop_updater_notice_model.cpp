#include "client/src/features/updates/presentation/desktop_updater_notice_model.h"

#include "base/text/text.h"
#include "client/src/features/updates/presentation/update_cta_localization.h"

namespace clientcore::updates {

using settings::DesktopUpdaterPhase;

namespace {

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

}  // namespace

bool DesktopUpdaterNoticeModel::busy() const {
  return phase == DesktopUpdaterPhase::checking || phase == DesktopUpdaterPhase::downloading ||
         phase == DesktopUpdaterPhase::verifying || phase == DesktopUpdaterPhase::installing;
}

DesktopUpdaterNoticeModel DesktopUpdaterNoticeModel::fromUpdateRequirement(
    const UpdateCta& cta, const l10n::AppLocalizations& l10n,
    const std::optional<std::string>& version, const std::string& reason, bool required,
    const settings::DesktopUpdaterUxState& state) {
  const bool ru = l10n.isRussian();
  DesktopUpdaterNoticeModel model;
  model.phase = shownPhase(state.phase);
  model.isError = model.phase == DesktopUpdaterPhase::error;
  model.required = required;
  if (version) {
    const std::string trimmed(base::text::trimSpace(*version));
    if (!trimmed.empty()) model.version = trimmed;
  }
  model.cta = cta;
  model.message = reason;
  model.showClose = model.busy();
  model.showRemindLater = !required && model.phase == DesktopUpdaterPhase::updateAvailable;
  model.showDownloadManually = model.isError && !cta.usesManagedInstaller();

  if (model.restartReady()) {
    model.restartToast =
        model.version ? (ru ? "Версия " + *model.version + " готова. Перезапустите приложение."
                            : "Version " + *model.version + " is ready. Restart to finish.")
                      : (ru ? "Перезапустите приложение, чтобы завершить."
                            : "Restart the app to finish.");
  }

  if (model.restartReady()) {
    model.title = ru ? "Обновление готово" : "Update ready";
  } else if (required) {
    model.title = ru ? "Нужно обновление" : "Update required";
  } else {
    model.title = ru ? "Доступно обновление" : "Update available";
  }

  switch (model.phase) {
    case DesktopUpdaterPhase::checking:
      model.primaryLabel = ru ? "Проверка…" : "Checking…";
      model.primaryEnabled = false;
      break;
    case DesktopUpdaterPhase::downloading:
      model.primaryLabel = ru ? "Загрузка…" : "Downloading…";
      model.primaryEnabled = false;
      model.progressPercent = state.progressPercent;
      if (state.progressPercent) model.detail = std::to_string(*state.progressPercent) + "%";
      break;
    case DesktopUpdaterPhase::verifying:
      model.primaryLabel = ru ? "Проверка пакета…" : "Verifying…";
      model.primaryEnabled = false;
      break;
    case DesktopUpdaterPhase::installing:
      model.primaryLabel = ru ? "Установка…" : "Installing…";
      model.primaryEnabled = false;
      break;
    case DesktopUpdaterPhase::restartReady:
      model.primaryLabel = ru ? "Перезапустить" : "Restart";
      model.detail = model.restartToast;
      break;
    case DesktopUpdaterPhase::error:
      model.primaryLabel = ru ? "Повторить" : "Try again";
      model.detail = state.errorMessage;
      break;
    default: {
      const std::string label(base::text::trimSpace(localizedUpdateCtaLabel(l10n, cta)));
      model.primaryLabel = label.empty() ? (ru ? "Обновить" : "Update") : label;
      break;
    }
  }
  return model;
}

}  // namespace clientcore::updates
