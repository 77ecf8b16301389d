/*
 * Checks how a stored updater state, an update action and a required flag turn into the texts,
 * buttons, steps and progress of the update notice. stored() makes a state holding just a phase,
 * and model() passes it through fromUpdateRequirement with padded texts. Tests that need an error
 * message, release notes or byte counts fill the state themselves and call the factory directly.
 * The tests share only the two constant localizations, so they can run in any order.
 */
#include "client/src/features/updates/presentation/desktop_updater_notice_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/l10n/app_localizations.h"
#include "client/src/features/updates/presentation/testing/notice_test_support.h"
#include "client/src/features/updates/presentation/update_cta_localization.h"

namespace clientcore::updates {
namespace {

using settings::DesktopUpdaterPhase;
using settings::DesktopUpdaterUxState;

const l10n::AppLocalizationsEn en;
const l10n::AppLocalizationsRu ru;

using testing::downloadPage;
using testing::linuxInstaller;

// Sets the phase alone and leaves the other fields at their defaults, so a result can be traced
// back to the phase. Tests that need more set it on the returned copy.
DesktopUpdaterUxState stored(DesktopUpdaterPhase phase) {
  DesktopUpdaterUxState s;
  s.phase = phase;
  return s;
}

// The default version " 2.0.0 " and the message " A new version. " carry spaces on purpose:
// expecting "2.0.0" and "A new version." also proves that both are trimmed. The default action has
// a Russian label of its own, so an English label in the result shows that the notice supplied its
// own text.
DesktopUpdaterNoticeModel model(const l10n::AppLocalizations& l, DesktopUpdaterPhase phase,
                                bool required = false, UpdateCta cta = linuxInstaller(),
                                std::optional<std::string> version = std::string(" 2.0.0 ")) {
  return DesktopUpdaterNoticeModel::fromUpdateRequirement(cta, l, version, " A new version. ",
                                                          required, stored(phase));
}

TEST(DesktopUpdaterNoticeModel, TextsPerPhaseInBothLanguages) {
  struct Case {
    // The stored phase and the shown one differ in three rows: idle becomes updateAvailable, while
    // installed and pendingReleaseNotes both become restartReady.
    DesktopUpdaterPhase stored;
    DesktopUpdaterPhase shown;
    std::string title, body, label;
    std::string titleRu, bodyRu, labelRu;
  };
  // The message appears as the body just in the idle row, and it stays "A new version." in Russian
  // too, because it is passed through and not translated. The downloading, verifying and
  // installing rows keep the title and button label of the available state, and their body alone
  // tells the step.
  const std::vector<Case> cases = {
      {DesktopUpdaterPhase::idle, DesktopUpdaterPhase::updateAvailable, "Update available",
       "A new version.", "Download and install", "Доступно обновление", "A new version.",
       "Скачать и установить"},
      {DesktopUpdaterPhase::checking, DesktopUpdaterPhase::checking, "Checking for updates",
       "Checking 2.0.0…", "Checking…", "Проверяем обновления", "Проверяем 2.0.0…", "Проверка…"},
      {DesktopUpdaterPhase::downloading, DesktopUpdaterPhase::downloading, "Update available",
       "Downloading 2.0.0…", "Download and install", "Доступно обновление", "Скачиваем 2.0.0…",
       "Скачать и установить"},
      {DesktopUpdaterPhase::verifying, DesktopUpdaterPhase::verifying, "Update available",
       "Making sure the file is genuine…", "Download and install", "Доступно обновление",
       "Проверяем подлинность файла…", "Скачать и установить"},
      {DesktopUpdaterPhase::installing, DesktopUpdaterPhase::installing, "Update available",
       "Continue in the system installer.", "Download and install", "Доступно обновление",
       "Продолжите в системном установщике.", "Скачать и установить"},
      {DesktopUpdaterPhase::installed, DesktopUpdaterPhase::restartReady, "Update ready",
       "Version 2.0.0 is ready. Restart to finish.", "Restart", "Обновление готово",
       "Версия 2.0.0 готова. Перезапустите приложение.", "Перезапустить"},
      {DesktopUpdaterPhase::pendingReleaseNotes, DesktopUpdaterPhase::restartReady, "Update ready",
       "Version 2.0.0 is ready. Restart to finish.", "Restart", "Обновление готово",
       "Версия 2.0.0 готова. Перезапустите приложение.", "Перезапустить"},
      {DesktopUpdaterPhase::error, DesktopUpdaterPhase::error, "Update not installed",
       "The update didn’t finish. Try again.", "Try again", "Обновление не установлено",
       "Обновление не завершилось. Попробуйте ещё раз.", "Повторить"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + " / " + c.body);
    const auto e = model(en, c.stored);
    EXPECT_EQ(e.phase, c.shown);
    EXPECT_EQ(e.title, c.title);
    EXPECT_EQ(e.body, c.body);
    EXPECT_EQ(e.primaryActionLabel, c.label);
    const auto r = model(ru, c.stored);
    EXPECT_EQ(r.title, c.titleRu);
    EXPECT_EQ(r.body, c.bodyRu);
    EXPECT_EQ(r.primaryActionLabel, c.labelRu);
    EXPECT_EQ(e.targetVersion, "2.0.0");
    // The toast is present exactly when the shown phase is restartReady, and its text then equals
    // the body. The surrounding test on the optional keeps the dereference valid for the other
    // phases.
    EXPECT_EQ(e.restartToast.has_value(), c.shown == DesktopUpdaterPhase::restartReady);
    if (e.restartToast) {
      EXPECT_EQ(*e.restartToast, c.body);
    }
  }

  // Without a version.
  EXPECT_EQ(model(en, DesktopUpdaterPhase::checking, false, linuxInstaller(), " ").body,
            "Checking for updates…");
  // A missing version takes the same path as the blank " " above: the text is a separate sentence
  // without a version, not the usual one with a gap in it.
  EXPECT_EQ(model(ru, DesktopUpdaterPhase::checking, false, linuxInstaller(), std::nullopt).body,
            "Ищем обновления…");
  EXPECT_EQ(model(en, DesktopUpdaterPhase::downloading, false, linuxInstaller(), std::nullopt).body,
            "Downloading the update…");
  EXPECT_EQ(model(ru, DesktopUpdaterPhase::downloading, false, linuxInstaller(), std::nullopt).body,
            "Скачиваем обновление…");
  // An empty version counts as missing too. Body and toast must switch to the versionless sentence
  // together.
  const auto ready = model(en, DesktopUpdaterPhase::installed, false, linuxInstaller(), "");
  EXPECT_EQ(ready.body, "Restart the app to finish.");
  EXPECT_EQ(ready.restartToast, "Restart the app to finish.");
  EXPECT_EQ(model(ru, DesktopUpdaterPhase::installed, false, linuxInstaller(), "").restartToast,
            "Перезапустите приложение, чтобы завершить.");
}

TEST(DesktopUpdaterNoticeModel, RequiredOrAvailableDecidesTitleNoticeAndReminder) {
  // With required left false the update can be put off: there is a reminder button and no notice
  // about connecting.
  const auto available = model(en, DesktopUpdaterPhase::idle);
  EXPECT_EQ(available.title, "Update available");
  EXPECT_EQ(available.body, "A new version.");
  EXPECT_TRUE(available.canRemindLater);
  EXPECT_EQ(available.requiredNotice, std::nullopt);

  // The same phase with required set. The title changes, the notice appears and the reminder goes
  // away, so the flag alone decides all three.
  const auto required = model(en, DesktopUpdaterPhase::idle, true);
  EXPECT_EQ(required.title, "Update required");
  EXPECT_EQ(required.requiredNotice, "Update the app to connect.");
  EXPECT_FALSE(required.canRemindLater);
  EXPECT_EQ(model(ru, DesktopUpdaterPhase::idle, true).title, "Нужно обновление");
  EXPECT_EQ(model(ru, DesktopUpdaterPhase::idle, true).requiredNotice,
            "Обновите приложение, чтобы подключиться.");

  // A blank message gives the action's own description; an action without a managed installer
  // keeps its own label.
  const auto page = DesktopUpdaterNoticeModel::fromUpdateRequirement(
      downloadPage(), en, "2.0.0", "  ", false, stored(DesktopUpdaterPhase::idle));
  // The expected texts come from the localization helpers and not from literals. This checks which
  // source the model chooses; the wording itself is checked in the tests of those helpers.
  EXPECT_EQ(page.body, localizedUpdateCtaDescription(en, downloadPage()));
  EXPECT_EQ(page.primaryActionLabel, localizedUpdateCtaLabel(en, downloadPage()));
}

TEST(DesktopUpdaterNoticeModel, ButtonsAndStepsFollowThePhase) {
  using R = DesktopUpdaterProgressRow;
  struct Case {
    DesktopUpdaterPhase phase;
    // In each row the first flag marks the step now running and the second a step already
    // finished. A step still to come has both false.
    std::vector<R> rows;
    // One flag drives two expectations: while work is running the notice can be closed and its
    // main button is disabled, and otherwise it is the other way round.
    bool busy;
  };
  // The rows move one step per phase. In verifying, for example, Download is finished, Verify is
  // running and Install is waiting. Checking has a single step of its own, and idle, installed and
  // error show no steps.
  const std::vector<Case> cases = {
      {DesktopUpdaterPhase::idle, {}, false},
      {DesktopUpdaterPhase::checking, {{"Find", true, false}}, true},
      {DesktopUpdaterPhase::downloading,
       {{"Download", true, false}, {"Verify", false, false}, {"Install", false, false}},
       true},
      {DesktopUpdaterPhase::verifying,
       {{"Download", false, true}, {"Verify", true, false}, {"Install", false, false}},
       true},
      {DesktopUpdaterPhase::installing,
       {{"Download", false, true}, {"Verify", false, true}, {"Install", true, false}},
       true},
      {DesktopUpdaterPhase::installed, {}, false},
      {DesktopUpdaterPhase::error, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    const auto m = model(en, c.phase);
    EXPECT_EQ(m.progressRows, c.rows);
    EXPECT_EQ(m.canClose, c.busy);
    EXPECT_EQ(m.primaryActionEnabled, !c.busy);
  }
  EXPECT_EQ(
      model(ru, DesktopUpdaterPhase::verifying).progressRows,
      (std::vector<R>{
          {"Загрузка", false, true}, {"Проверка", true, false}, {"Установка", false, false}}));
  EXPECT_EQ(model(ru, DesktopUpdaterPhase::checking).progressRows,
            (std::vector<R>{{"Поиск", true, false}}));
}

TEST(DesktopUpdaterNoticeModel, ErrorsShowDetailsOnlyWhenTheySaySomething) {
  // One state is changed step by step through this test, so each check differs from the one before
  // by the fields set just above it.
  auto state = stored(DesktopUpdaterPhase::error);
  // A message made only of spaces counts as no message: the notice is still an error, but without
  // details.
  state.errorMessage = "   ";
  const auto blank = DesktopUpdaterNoticeModel::fromUpdateRequirement(linuxInstaller(), en, "2.0.0",
                                                                      "", false, state);
  EXPECT_TRUE(blank.isError);
  EXPECT_EQ(blank.errorDetails, std::nullopt);
  // The managed installer offers no manual download. The download page below does, under the same
  // error phase.
  EXPECT_FALSE(blank.canDownloadManually);

  state.errorMessage = " Linux .deb download timed out ";
  const auto page = DesktopUpdaterNoticeModel::fromUpdateRequirement(downloadPage(), en, "2.0.0",
                                                                     "", false, state);
  EXPECT_EQ(page.errorDetails, "Linux .deb download timed out");
  EXPECT_TRUE(page.canDownloadManually);
  // The body gains the manual route together with canDownloadManually, so the text doesn't mention
  // a choice that the notice doesn't offer.
  EXPECT_EQ(page.body, "The update didn’t finish. Try again or download it manually.");
  EXPECT_EQ(DesktopUpdaterNoticeModel::fromUpdateRequirement(downloadPage(), ru, "2.0.0", "", false,
                                                             state)
                .body,
            "Обновление не завершилось. Попробуйте ещё раз или скачайте вручную.");
  // Outside the error phase a stored message is not shown.
  state.phase = DesktopUpdaterPhase::downloading;
  // errorMessage still holds the timeout text here. The missing details therefore come from the
  // phase and not from an empty message.
  EXPECT_EQ(DesktopUpdaterNoticeModel::fromUpdateRequirement(downloadPage(), en, "2.0.0", "", false,
                                                             state)
                .errorDetails,
            std::nullopt);
}

TEST(DesktopUpdaterNoticeModel, ReleaseNotesAreCutWithoutSplittingACharacter) {
  auto state = stored(DesktopUpdaterPhase::pendingReleaseNotes);
  struct Case {
    std::string plain;
    // Wins over the plain notes when present, and is trimmed in the same way.
    std::optional<std::string> localized;
    std::optional<std::string> shown;
  };
  // Exactly at the limit of 1200, so it must come back unchanged. With one more "x" the text is
  // cut back to these 1200 characters and "..." is added after them, which makes 1203.
  const std::string exact(1200, 'n');
  // 1199 units, then a character of two units that does not fit whole.
  const std::string pair = std::string(1199, 'p') + "\xF0\x9F\x98\x80" + "tail";
  // The last row shows what the limit counts. The emoji is one code point but two UTF-16 units,
  // and 1199 + 2 = 1201 is over 1200, so it is dropped whole. Counting code points would give 1200
  // and wrongly keep it.
  const std::vector<Case> cases = {
      {"  plain notes ", std::nullopt, "plain notes"},
      {"plain", std::string(" localized "), "localized"},
      {"   ", std::nullopt, std::nullopt},
      {exact, std::nullopt, exact},
      {exact + "x", std::nullopt, exact + "..."},
      {pair, std::nullopt, std::string(1199, 'p') + "..."},
  };
  for (const auto& c : cases) {
    // Shortens the trace, since some of the notes are over a thousand characters long. Shorter
    // notes are printed whole.
    SCOPED_TRACE(c.plain.substr(0, 20));
    state.pendingReleaseNotes =
        settings::DesktopUpdaterPendingReleaseNotes{"2.0.0", c.plain, c.localized};
    EXPECT_EQ(DesktopUpdaterNoticeModel::fromUpdateRequirement(linuxInstaller(), en, "2.0.0", "",
                                                               false, state)
                  .releaseNotes,
              c.shown);
  }
}

TEST(DesktopUpdaterNoticeModel, ProgressLabelAndFractionStayBounded) {
  struct Case {
    std::optional<int64_t> downloaded, total, percent;
    std::optional<std::string> label;
    std::optional<double> fraction;
  };
  // One MB is 1,048,576 bytes, so 5,242,880 of 10,485,760 reads as 5.0 of 10.0 and 50%. A stored
  // percent wins over the computed one, as 42 does in the second row. Values above 100 are held at
  // 100, while a negative percent counts as none. A total of zero gives neither label nor
  // fraction, which avoids dividing by it. The INT64_MAX row would overflow if the bytes were
  // multiplied by 100 as 64-bit integers.
  const std::vector<Case> cases = {
      {5'242'880, 10'485'760, std::nullopt, "5.0 MB / 10.0 MB (50%)", 0.5},
      {5'242'880, 10'485'760, 42, "5.0 MB / 10.0 MB (42%)", 0.42},
      {std::nullopt, std::nullopt, 0, std::nullopt, 0.0},
      {std::nullopt, std::nullopt, 37, "37%", 0.37},
      {std::nullopt, std::nullopt, 140, "100%", 1.0},
      {std::nullopt, std::nullopt, -5, std::nullopt, std::nullopt},
      {20'971'520, 10'485'760, std::nullopt, "20.0 MB / 10.0 MB (100%)", 1.0},
      {-1, 10'485'760, std::nullopt, std::nullopt, 0.0},
      {1'048'576, 0, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {INT64_MAX, INT64_MAX, std::nullopt, "8796093022208.0 MB / 8796093022208.0 MB (100%)", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label.value_or("<none>"));
    auto state = stored(DesktopUpdaterPhase::downloading);
    state.downloadedBytes = c.downloaded;
    state.totalBytes = c.total;
    state.progressPercent = c.percent;
    const auto m = DesktopUpdaterNoticeModel::fromUpdateRequirement(linuxInstaller(), en, "2.0.0",
                                                                    "", false, state);
    EXPECT_EQ(m.progressBytesLabel(), c.label);
    // Must stop the test on a mismatch, because the lines below dereference the model's fraction
    // whenever one is expected. A failure here also skips the rows that follow.
    ASSERT_EQ(m.progressFraction().has_value(), c.fraction.has_value());
    if (c.fraction) {
      // Allows for rounding in the last bits, as a fraction such as 0.42 has no exact binary form.
      EXPECT_DOUBLE_EQ(*m.progressFraction(), *c.fraction);
    }
  }
}

}  // namespace
}  // namespace clientcore::updates
