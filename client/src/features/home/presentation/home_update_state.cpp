/*
 * Decides when two update states count as the same, and gives the lines for an update action
 * before and after it starts. Equality and hash read the same fields; a field added to the hash
 * must also be compared, or equal states could hash differently and break unordered containers.
 * The two status functions sort an action into installer, direct APK or anything else.
 */
#include "client/src/features/home/presentation/home_update_state.h"

#include <tuple>

#include "base/hash.h"
#include "client/src/features/home/presentation/home_texts.h"

namespace clientcore::home {
namespace {

using updates::UpdateCta;
using updates::UpdateCtaKind;

// What the screens show of an action; absent actions compare equal.
auto ctaShownFields(const std::optional<UpdateCta>& cta) {
  using Shown = std::tuple<UpdateCtaKind, std::string, std::string, std::string,
                           updates::UpdateInstallMode, std::optional<std::string>,
                           std::optional<std::string>>;
  // Both returns need one type for auto to be deduced, hence the empty optional<Shown> in place of
  // std::nullopt.
  if (!cta) return std::optional<Shown>();
  return std::optional<Shown>(Shown{cta->kind, cta->url, cta->label, cta->description,
                                    cta->installMode, cta->sha256, cta->expectedPublisher});
}

// The kinds grouped here share one text while starting and one after the start.
bool installerKind(UpdateCtaKind kind) {
  return kind == UpdateCtaKind::windowsInstaller || kind == UpdateCtaKind::macosInstaller ||
         kind == UpdateCtaKind::linuxInstaller;
}

}  // namespace

// The action is compared through its tuple, so a change in any of those fields, such as a new
// sha256 under the same label, makes the states differ.
bool HomeUpdateRequirementState::operator==(const HomeUpdateRequirementState& other) const {
  return required == other.required && available == other.available &&
         reason == other.reason && targetVersion == other.targetVersion &&
         ctaShownFields(cta) == ctaShownFields(other.cta);
}

size_t HomeUpdateRequirementState::hash() const {
  size_t seed = 0;
  base::hashField(seed, required);
  base::hashField(seed, available);
  base::hashField(seed, reason);
  base::hashField(seed, targetVersion);
  // Presence is mixed in by itself; the action's fields follow only when there is one, as an empty
  // optional must not be dereferenced.
  base::hashField(seed, cta.has_value());
  if (cta) {
    base::hashField(seed, static_cast<int>(cta->kind));
    base::hashField(seed, cta->url);
    base::hashField(seed, cta->label);
    base::hashField(seed, cta->description);
    base::hashField(seed, static_cast<int>(cta->installMode));
    base::hashField(seed, cta->sha256);
    base::hashField(seed, cta->expectedPublisher);
  }
  return seed;
}

std::optional<std::string> homeUpdateActionStatus(const l10n::AppLocalizations& l10n,
                                                  const std::optional<UpdateCta>& cta) {
  if (!cta) return std::nullopt;
  if (installerKind(cta->kind)) {
    return homeText(l10n, "Downloading and checking the update. The installer will open by itself.",
                    "Скачиваем и проверяем обновление. Установщик откроется сам.");
  }
  if (cta->kind == UpdateCtaKind::androidDirectApk) {
    return homeText(l10n, "Opening the official download.", "Открываем официальную загрузку.");
  }
  // Reached by each kind that is neither an installer nor the direct APK.
  return homeText(l10n, "Opening the update page.", "Открываем страницу обновления.");
}

std::optional<std::string> homeUpdateSuccessStatus(const l10n::AppLocalizations& l10n,
                                                   const std::optional<UpdateCta>& cta) {
  if (!cta) return std::nullopt;
  if (installerKind(cta->kind)) {
    return homeText(l10n, "Installer started. Finish it and reopen the app.",
                    "Установщик запущен. Завершите установку и перезапустите приложение.");
  }
  if (cta->kind == UpdateCtaKind::androidDirectApk) {
    return homeText(l10n, "Download started. Install the file when it’s done.",
                    "Загрузка началась. Установите файл, когда он скачается.");
  }
  // The remaining kinds have no line here, so a caller must handle nullopt even when it passed an
  // action.
  return std::nullopt;
}

}  // namespace clientcore::home
