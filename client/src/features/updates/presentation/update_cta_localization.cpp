/*
 * Turns the presentation id of an update action into a button label and a description in Russian
 * or English. Each of the two public functions looks the id up in its own switch, and pick() then
 * takes one language from the pair. An action without an id skips both steps and returns its own
 * text unchanged, whatever the language.
 */
#include "client/src/features/updates/presentation/update_cta_localization.h"

namespace clientcore::updates {

namespace {

// Both pointers refer to string literals, which live as long as the program, so a pair can be
// returned by value with nothing to free.
struct Texts {
  const char* english;
  const char* russian;
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new id. The return after it covers values outside the list, where running off the end would be
// undefined.
Texts labelTexts(UpdateCtaPresentationId id) {
  using Id = UpdateCtaPresentationId;
  switch (id) {
    case Id::googlePlay:
      return {"Update in Google Play", "Обновить в Google Play"};
    case Id::ruStore:
      return {"Update in RuStore", "Обновить в RuStore"};
    case Id::androidApk:
      return {"Download update", "Скачать обновление"};
    case Id::windowsAppInstaller:
      return {"Update Vantorell", "Обновить Vantorell"};
    case Id::windowsInstaller:
      return {"Open installer", "Открыть установщик"};
    case Id::macosSparkle:
      return {"Install update", "Установить обновление"};
    // These three share a label, but descriptionTexts separates Android from the other two.
    case Id::androidDownload:
    case Id::windowsDownload:
    case Id::macosDownload:
      return {"Open download page", "Открыть страницу загрузки"};
    case Id::windowsUnavailable:
    case Id::macosUnavailable:
      return {"Update unavailable", "Обновление недоступно"};
  }
  return {"Open download page", "Открыть страницу загрузки"};
}

// Groups the ids differently from labelTexts: the two stores share one text here, and so do the
// three installers that are checked first. A new id needs a place in both switches, or it falls
// through to the download page texts.
Texts descriptionTexts(UpdateCtaPresentationId id) {
  using Id = UpdateCtaPresentationId;
  switch (id) {
    case Id::googlePlay:
    case Id::ruStore:
      return {"Install the update from the store.", "Установите обновление в магазине приложений."};
    case Id::androidApk:
      return {"Download the update from the official site and install it.",
              "Скачайте обновление с официального сайта и установите его."};
    case Id::windowsAppInstaller:
    case Id::windowsInstaller:
    case Id::macosSparkle:
      return {"We check the update before installing.", "Перед установкой проверим обновление."};
    case Id::androidDownload:
      return {"Download the latest version from the official site.",
              "Скачайте новую версию с официального сайта."};
    case Id::windowsDownload:
    case Id::macosDownload:
      return {"Download the required update from the official site.",
              "Скачайте обязательное обновление с официального сайта."};
    case Id::windowsUnavailable:
    case Id::macosUnavailable:
      return {"The update isn’t ready yet. Try again later.",
              "Обновление пока не готово. Попробуйте позже."};
  }
  return {"Download the latest version from the official site.",
          "Скачайте новую версию с официального сайта."};
}

// Any language other than Russian gets English. The chosen literal is copied into the returned
// string.
std::string pick(const l10n::AppLocalizations& l10n, Texts texts) {
  return l10n.isRussian() ? texts.russian : texts.english;
}

}  // namespace

// With ruStore and a Russian screen this gives "Обновить в RuStore", even when cta.label holds
// something else.
std::string localizedUpdateCtaLabel(const l10n::AppLocalizations& l10n, const UpdateCta& cta) {
  if (!cta.presentationId) return cta.label;
  return pick(l10n, labelTexts(*cta.presentationId));
}

std::string localizedUpdateCtaDescription(const l10n::AppLocalizations& l10n,
                                          const UpdateCta& cta) {
  if (!cta.presentationId) return cta.description;
  return pick(l10n, descriptionTexts(*cta.presentationId));
}

}  // namespace clientcore::updates
