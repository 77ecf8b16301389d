/*
 * Checks both localization functions against expected texts written out in full, so a changed word
 * in the tables shows up here. The first test covers ids in both languages, and the second an
 * action that has none. Neither keeps state between cases.
 */
#include "client/src/features/updates/presentation/update_cta_localization.h"

#include <gtest/gtest.h>

namespace clientcore::updates {
namespace {

using Id = UpdateCtaPresentationId;

TEST(UpdateCtaLocalization, LabelsAndDescriptionsPerPresentationId) {
  struct Case {
    Id id;
    const char* labelEn;
    const char* labelRu;
    const char* descriptionEn;
    // Expected texts are plain literals. They are compared with the returned std::string by
    // content, not by address.
    const char* descriptionRu;
  };
  // Has a row for each id named in the two switches, including those that share a text there. If a
  // shared case is later split, each id is still checked by itself. A new id needs a row here, as
  // nothing in the loop would notice that it is absent.
  const std::vector<Case> cases = {
      {Id::googlePlay, "Update in Google Play", "Обновить в Google Play",
       "Install the update from the store.", "Установите обновление в магазине приложений."},
      {Id::ruStore, "Update in RuStore", "Обновить в RuStore", "Install the update from the store.",
       "Установите обновление в магазине приложений."},
      {Id::androidApk, "Download update", "Скачать обновление",
       "Download the update from the official site and install it.",
       "Скачайте обновление с официального сайта и установите его."},
      {Id::androidDownload, "Open download page", "Открыть страницу загрузки",
       "Download the latest version from the official site.",
       "Скачайте новую версию с официального сайта."},
      {Id::windowsAppInstaller, "Update Vantorell", "Обновить Vantorell",
       "We check the update before installing.", "Перед установкой проверим обновление."},
      {Id::windowsInstaller, "Open installer", "Открыть установщик",
       "We check the update before installing.", "Перед установкой проверим обновление."},
      {Id::windowsDownload, "Open download page", "Открыть страницу загрузки",
       "Download the required update from the official site.",
       "Скачайте обязательное обновление с официального сайта."},
      {Id::windowsUnavailable, "Update unavailable", "Обновление недоступно",
       "The update isn’t ready yet. Try again later.",
       "Обновление пока не готово. Попробуйте позже."},
      {Id::macosSparkle, "Install update", "Установить обновление",
       "We check the update before installing.", "Перед установкой проверим обновление."},
      {Id::macosDownload, "Open download page", "Открыть страницу загрузки",
       "Download the required update from the official site.",
       "Скачайте обязательное обновление с официального сайта."},
      {Id::macosUnavailable, "Update unavailable", "Обновление недоступно",
       "The update isn’t ready yet. Try again later.",
       "Обновление пока не готово. Попробуйте позже."},
  };
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.id));
    // The action's own texts match no row of the table. If one of the functions returned them
    // despite the id, the comparison would fail and print "own label" or "own description".
    const UpdateCta cta{
        .label = "own label", .description = "own description", .presentationId = c.id};
    EXPECT_EQ(localizedUpdateCtaLabel(en, cta), c.labelEn);
    EXPECT_EQ(localizedUpdateCtaLabel(ru, cta), c.labelRu);
    EXPECT_EQ(localizedUpdateCtaDescription(en, cta), c.descriptionEn);
    EXPECT_EQ(localizedUpdateCtaDescription(ru, cta), c.descriptionRu);
  }
}

// The action comes from the same builder that the application code offers, not from a literal, so
// this also fails if that builder starts to set an id or changes its texts.
TEST(UpdateCtaLocalization, AnActionWithoutPresentationIdKeepsItsOwnTextsInBothLanguages) {
  platform::BuildSettings settings;
  settings.webBaseUrl = "https://example.com";
  const UpdateCta linux = _linuxDirectDownloadCta(platform::AppEnvironment::fromSettings(settings));
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  // The casts give both list elements one pointer type; without them the list's type could not be
  // deduced. Going through base pointers also keeps each object's own isRussian() answer.
  for (const l10n::AppLocalizations* l10n : {static_cast<const l10n::AppLocalizations*>(&en),
                                             static_cast<const l10n::AppLocalizations*>(&ru)}) {
    SCOPED_TRACE(l10n->localeName());
    // The text is Russian in the English round as well, which is the point: without an id nothing
    // is translated.
    EXPECT_EQ(localizedUpdateCtaLabel(*l10n, linux), "Открыть страницу загрузки Linux");
    EXPECT_EQ(localizedUpdateCtaDescription(*l10n, linux),
              "Откройте официальную страницу загрузки Linux (.deb / APT) и установите обновление "
              "Vantorell.");
  }
}

}  // namespace
}  // namespace clientcore::updates
