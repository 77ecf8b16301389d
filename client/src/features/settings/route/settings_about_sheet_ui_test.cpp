// The About sheet on a private Xvfb display in its four states, in both themes and in Russian,
// with a screenshot of each: what the pill, the line and the button say, whether the button can
// be pressed, and what pressing it runs.

#include <gtest/gtest.h>
#include <gtkmm/button.h>

#include "client/src/features/settings/presentation/testing/settings_xvfb_test.h"
#include "client/src/features/settings/route/settings_about_sheet.h"
#include "packages/ui_kit/src/components/status_pill.h"
#include "packages/ui_kit/testing/widget_tree.h"

namespace clientcore::settings {
namespace {

using base::async::Completer;
using base::async::Future;
using brisel::testing::byKey;
using brisel::testing::shownTexts;
using updates::UpdateRequirementState;

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A verdict that records a check but offers nothing, which the sheet draws as up to date.
UpdateRequirementState upToDate() {
  UpdateRequirementState v;
  v.checkedAt = base::time::UtcMicros(std::chrono::microseconds(1));
  return v;
}

UpdateRequirementState available() {
  UpdateRequirementState v = upToDate();
  v.isAvailable = true;
  v.latestVersion = "0.4.0";
  return v;
}

// Hosts one sheet in the shared offscreen window and plays the update controller through plain
// fields: verdict is what the sheet reads, pending is the check it waits for, and the two counters
// record what the button ran.
class SettingsAboutSheetUiTest : public testing::SettingsXvfbTest {
 protected:
  // The sheet leaves the window before it is destroyed. The final settle runs idle calls that are
  // still queued while the fixture exists, and they find the sheet gone.
  ~SettingsAboutSheetUiTest() override {
    if (window.get_child() != nullptr) window.remove();
    sheet.reset();
    settle();
  }

  void show(const brisel::BriselTheme& theme, bool russian) {
    use(theme);
    SettingsAboutSheetInputs in;
    in.l10n = russian ? std::shared_ptr<const l10n::AppLocalizations>(
                            std::make_shared<l10n::AppLocalizationsRu>())
                      : std::make_shared<l10n::AppLocalizationsEn>();
    // Reads the field at each call, so a test can change the verdict without building a new sheet;
    // the change shows at the next render.
    in.verdict = [this] { return verdict; };
    // Hands out the future of whatever completer pending holds at that moment, so a test that
    // needs an unanswered check replaces the completer before pressing.
    in.evaluate = [this] {
      ++evaluations;
      return pending.future();
    };
    in.onUpdate = [this] { ++updates; };
    // The old sheet must be out of the window before the assignment below destroys it.
    if (window.get_child() != nullptr) window.remove();
    sheet = std::make_unique<SettingsAboutSheet>(theme, brisel::BriselAccessibilityPreferences{},
                                                 std::move(in));
    window.set_size_request(520, 420);
    window.add(*sheet);
    window.show_all();
    settle();
  }

  // Looked up by key on each use because render destroys the old button; a reference kept across a
  // redraw would dangle.
  Gtk::Button& button() {
    auto* b = dynamic_cast<Gtk::Button*>(byKey(window, "about.checkForUpdates"));
    EXPECT_NE(b, nullptr) << "the button carries its key";
    return *b;
  }
  // The pill draws its text; what it says is its accessible name.
  std::string pill() {
    auto* pill = brisel::testing::findWidget<brisel::BriselStatusPill>(
        window, [](brisel::BriselStatusPill&) { return true; });
    if (pill == nullptr) return "";
    return atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(pill->gobj())));
  }
  // The button's name, which it keeps while a spinner stands in for its label.
  std::string buttonName() {
    return atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(button().gobj())));
  }
  // The click only queues its work on the idle loop, so nothing has happened until settle has run.
  void press() {
    button().clicked();
    settle();
  }

  std::unique_ptr<SettingsAboutSheet> sheet;
  std::optional<UpdateRequirementState> verdict;
  Completer<UpdateRequirementState> pending;
  int evaluations = 0;
  int updates = 0;
};

// Walks the four states: no verdict, checking (a check that has not answered), up to date (it
// answered with no update), update (a verdict offering one), in the given theme and language.
struct Texts {
  // The none and noUpdates texts are what the pill says; noUpdates is expected on the status line
  // too. The line text belongs to the update state and names the version that available() sets.
  const char *none, *refresh, *checkingLine, *checkingButton, *noUpdates, *line, *install;
};
constexpr Texts kEnglish{"Couldn’t check for updates.",
                         "Refresh",
                         "Checking for updates…",
                         "Checking…",
                         "No updates",
                         "Version 0.4.0 is available.",
                         "Download and install"};
constexpr Texts kRussian{"Не удалось проверить обновления.",
                         "Обновить",
                         "Ищем обновления…",
                         "Проверка…",
                         "Нет обновлений",
                         "Доступна версия 0.4.0.",
                         "Скачать и установить"};

TEST_F(SettingsAboutSheetUiTest, TheFourStatesInBothThemesAndInRussian) {
  struct Run {
    const char* name;
    bool isDark;
    bool russian;
    const Texts& texts;
  };
  const Run runs[] = {{"en_dark", true, false, kEnglish},
                      {"en_light", false, false, kEnglish},
                      {"ru_dark", true, true, kRussian}};
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    const std::string prefix = std::string("about_") + r.name + "_";
    // The three runs share one fixture, so the verdict, the completer and the counters start
    // afresh. The previous run's completer has already answered, and a check using it would never
    // be seen pending.
    verdict.reset();
    pending = Completer<UpdateRequirementState>();
    evaluations = 0;
    updates = 0;
    show(r.isDark ? dark : light, r.russian);

    EXPECT_EQ(sheet->state(), AboutDisplayState::noVerdict);
    auto texts = shownTexts(window);
    // Without a verdict the pill already says the check failed, although no check has been run
    // from this sheet.
    EXPECT_EQ(pill(), r.texts.none);
    EXPECT_TRUE(contains(texts, r.russian ? "Версия приложения" : "App version"));
    EXPECT_EQ(buttonName(), r.texts.refresh);
    // The fixture supplies neither version nor build, so a change of either in the application has
    // to be made here too.
    EXPECT_TRUE(contains(texts, "v0.3.11"));
    EXPECT_TRUE(contains(texts, r.russian ? "Сборка: 25" : "Build: 25"));
    EXPECT_TRUE(button().get_sensitive());
    screenshot(prefix + "no_verdict");

    press();
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(sheet->state(), AboutDisplayState::checking);
    texts = shownTexts(window);
    EXPECT_EQ(pill(), r.russian ? "Проверка" : "Checking");
    EXPECT_TRUE(contains(texts, r.texts.checkingLine));
    EXPECT_EQ(buttonName(), r.texts.checkingButton);
    EXPECT_FALSE(button().get_sensitive()) << "no second check from one sheet";
    screenshot(prefix + "checking");
    // The count must stay at 1. Even if the click got through, handleUpdateAction returns while
    // checking_ is set.
    press();
    EXPECT_EQ(evaluations, 1);

    // The controller publishes the verdict, then the check answers with it.
    verdict = upToDate();
    pending.complete(*verdict);
    settle();
    EXPECT_EQ(sheet->state(), AboutDisplayState::upToDate);
    texts = shownTexts(window);
    EXPECT_EQ(pill(), r.texts.noUpdates);
    EXPECT_TRUE(contains(texts, r.texts.noUpdates));
    EXPECT_EQ(buttonName(), r.texts.refresh);
    EXPECT_TRUE(button().get_sensitive());
    EXPECT_EQ(updates, 0);
    screenshot(prefix + "up_to_date");

    verdict = available();
    // Nothing tells the sheet that the verdict changed, so the test asks for the redraw. That
    // drawing also gives the button the new verdict, which is why the press below calls onUpdate
    // instead of starting a check.
    sheet->render();
    settle();
    EXPECT_EQ(sheet->state(), AboutDisplayState::update);
    texts = shownTexts(window);
    EXPECT_EQ(pill(), r.russian ? "Доступно" : "Available");
    EXPECT_TRUE(contains(texts, r.texts.line));
    EXPECT_EQ(buttonName(), r.texts.install);
    EXPECT_TRUE(contains(texts, r.texts.install));
    screenshot(prefix + "update");
    press();
    EXPECT_EQ(updates, 1) << "the sheet hands over to the home";
    EXPECT_EQ(evaluations, 1) << "and checks nothing";
  }
}

// A check that fails must not leave the sheet stuck: the button works again, the error is reported
// exactly once, and no update is offered.
TEST_F(SettingsAboutSheetUiTest, AFailedCheckLeavesCheckingAndReachesTheErrorHook) {
  std::vector<std::exception_ptr> uncaught;
  // Declared after the vector it writes to, so the handler is removed before the vector is
  // destroyed.
  base::async::ScopedUncaughtErrorHandler hook(
      [&uncaught](std::exception_ptr e) { uncaught.push_back(e); });
  show(dark, false);
  press();
  ASSERT_EQ(sheet->state(), AboutDisplayState::checking);
  pending.completeError(std::make_exception_ptr(std::runtime_error("manifest")));
  settle();
  // The verdict was never set and the failure published none, so the sheet returns to the state it
  // opened in.
  EXPECT_EQ(sheet->state(), AboutDisplayState::noVerdict);
  EXPECT_TRUE(button().get_sensitive());
  EXPECT_EQ(uncaught.size(), 1u);
  EXPECT_EQ(updates, 0);
}

}  // namespace
}  // namespace clientcore::settings
