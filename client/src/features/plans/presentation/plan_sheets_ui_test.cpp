// The plan picker and the plan-change sheet presented directly on a modal host over a private
// Xvfb display, each state by its keys and texts, with a screenshot of each in the dark and the
// light theme and one set in Russian.

#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/overlay.h>

#include <filesystem>

#include "base/json/json.h"
#include "client/src/features/plans/application/plans_test_support.h"
#include "client/src/features/plans/presentation/plan_sheets.h"
#include "packages/ui_kit/testing/narrow_window.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::plans {
namespace {

using base::json::Json;
using brisel::testing::byKey;
using brisel::testing::shownTexts;
using namespace testing_support;
using namespace std::chrono_literals;

// The scripted HTTP answers are keyed by these addresses. The quote address carries
// currencyCode=RUB in its query, so the plan-change requests below all ask in RUB; another
// currency would ask for a different address and miss the script.
const std::string kCatalogUrl = url("/plans/availability");
const std::string kQuoteUrl = url("/client/subscription/plan-change/quote?currencyCode=RUB");
const std::string kExecuteUrl = url("/client/subscription/plan-change/execute");

// Three lengths of one three-device plan. The quarter costs 74900 against 89700 for three 30-day
// terms, so there is a saving for the list to show. Its 90 days and 74900 agree with the
// canonicalDurationDays and nextRenewalCharge of quote(), which targets the same plan "q".
std::string catalog() {
  return Json{
      {"tariffs",
       {catalogOffer("m", 30, 3, 29900, "Семья"), catalogOffer("q", 90, 3, 74900, "Семья, квартал"),
        catalogOffer("y", 365, 3, 359900, "Семья, год")}}}
      .dump();
}

// The world's clock stands at 2027-01-15T08:00:00Z.
Json quote(const std::string& kind, const std::string& signature = "sig-1") {
  // Only the kind and the signature vary; both are pasted into the JSON unescaped, so they must be
  // plain text. The quote was issued a minute before the world's clock and expires ten minutes
  // after it, so it is still current when shown. Amounts are in hundredths: amountToday 15000 is
  // displayed as 150. effectiveAt and billingAnchor fall on different days, February 1 and
  // February 3, so a sheet showing the wrong one would be noticed.
  return Json::parse(R"({"changeKind":")" + kind + R"(","subscriptionId":"sub-1",
      "currentPlanId":"m","targetPlanId":"q","currencyCode":"RUB","amountToday":15000,
      "currentUnusedCredit":0,"targetProratedCharge":15000,"nextRenewalCharge":74900,
      "shortfall":0,"effectiveAt":"2027-02-01T12:00:00Z","billingAnchor":"2027-02-03T12:00:00Z",
      "quotedAt":"2027-01-15T07:59:00Z","quoteExpiresAt":"2027-01-15T08:10:00Z",
      "canonicalDurationDays":90,"quoteSignature":")" +
                     signature + R"("})");
}

// The envelope's subscriptionId is the one inside quote(), so the offered option belongs to the
// subscription it is listed under.
std::string optionsOf(Json q) { return Json{{"subscriptionId", "sub-1"}, {"options", {q}}}.dump(); }

// One window with its modal host, in one theme.
struct Stage {
  // The modal presenter is built from the overlay and the theme, so both must exist before it.
  // Members are initialised in the order they are declared, not in the order of this list; keep
  // theme and overlay above modal in the struct.
  explicit Stage(brisel::BriselTheme t, int width = 480, int height = 760)
      : theme(std::move(t)), modal(overlay, theme) {
    // The provider is installed for the whole screen, not for this window, so it styles whatever
    // is shown on that screen until the destructor takes it off.
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // A size request is a minimum: the offscreen window takes its size from its content, and
    // content that needs more room makes it larger than asked.
    overlay.set_size_request(width, height);
    window.add(overlay);
    overlay.add(page);
    window.show_all();
  }
  ~Stage() {
    // Without this the next variant's window would be styled by this theme as well as its own. The
    // destructor's body runs before the members go, so theme.provider() is still valid here.
    Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), theme.provider());
  }
  brisel::BriselTheme theme;
  Gtk::OffscreenWindow window;
  Gtk::Overlay overlay;
  Gtk::Box page{Gtk::ORIENTATION_VERTICAL};
  shell::ModalPresenter modal;
};

// Each test gets a new world, but the variants looped over inside one test share it. Default
// answers set for one variant therefore still hold when the next begins, while queued answers are
// meant to be used up within their own step.
class PlanSheetsUiTest : public brisel::testing::XvfbTest {
 protected:
  PlanSheetsUiTest() {
    // Saving a screenshot fails if its directory is missing; creating one that already exists does
    // no harm.
    std::filesystem::create_directories(VANTORELL_PLANS_SCREENSHOTS);
    w.http->setDefault(url("/client/me"), ScriptedAnswer::json(200, meWithWindowsAuthority("m")));
  }

  // The text table and the language code are chosen together. They must agree, because the code
  // separately decides whether plans are listed under the service's own titles.
  PlanSheetLook look(const Stage& stage, bool russian) {
    // The two tables are unrelated shared_ptr types, so one branch is converted to the base
    // pointer explicitly; otherwise the conditional would have no common type.
    std::shared_ptr<const l10n::AppLocalizations> table =
        russian ? std::shared_ptr<const l10n::AppLocalizations>(
                      std::make_shared<l10n::AppLocalizationsRu>())
                : std::make_shared<l10n::AppLocalizationsEn>();
    return PlanSheetLook{table, stage.theme, {}, russian ? "ru" : "en"};
  }
  // Alternates GTK's events with the test loop, since each can give the other work: a click starts
  // a request, and its answer changes widgets. The six rounds move the loop's clock on by 600 ms
  // in all. The closing rounds then apply pending resizes, so sizes and mapping are final when a
  // test looks at them.
  void settle(Stage& stage) {
    for (int i = 0; i < 6; ++i) {
      pump();
      w.loop.runUntilIdle();
      w.loop.advance(100ms);
    }
    for (int i = 0; i < 3; ++i) {
      stage.window.check_resize();
      pump();
    }
  }
  // Also serves as the wait before the checks that follow it. The predicate never holds, so the
  // full 300 ms of real time pass; advancing the test loop alone would catch the fade half way.
  // The second settle handles whatever the fade left pending.
  void screenshot(Stage& stage, const std::string& name) {
    settle(stage);
    // The body's cross-fade runs in real time.
    brisel::testing::pumpGtkUntil([] { return false; }, std::chrono::milliseconds(300));
    settle(stage);
    stage.window.get_pixbuf()->save(std::string(VANTORELL_PLANS_SCREENSHOTS) + "/" + name + ".png",
                                    "png");
  }
  // Being in the widget tree is not enough: a Gtk::Stack keeps its hidden pages as children but
  // maps just the one it shows. Checking for mapped is what tells the loading, failed and list
  // pages apart.
  bool keyed(Stage& stage, const std::string& key) {
    Gtk::Widget* found = byKey(stage.window, key);
    return found != nullptr && found->is_visible() && found->get_mapped();
  }
  // Compares whole texts, so a label that merely contains the text does not count.
  bool shows(Stage& stage, const std::string& text) {
    const auto texts = shownTexts(stage.window);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  PlansWorld w;
};

struct Variant {
  const char* name;
  bool dark;
  bool russian;
};
// The name ends each screenshot's file name, as in picker_list_dark_en.png, so names must differ
// or one variant would overwrite another's pictures.
const Variant kVariants[] = {
    {"dark_en", true, false}, {"light_en", false, false}, {"dark_ru", true, true}};

TEST_F(PlanSheetsUiTest, PickerLoadingFailedListAndWebsite) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    const std::string suffix = std::string("_") + v.name;
    Stage stage(v.dark ? brisel::BriselTheme::dark() : brisel::BriselTheme::light());
    // The current plan "m" is what puts the "current" pill on a row, and the offer in the last
    // field is what brings the trial row.
    PlanPickerRequest request{"RUB", "m", ClientTrialOffer{true, 3, 2, std::nullopt}};

    ScriptedAnswer slow = ScriptedAnswer::json(200, catalog());
    // A silent answer keeps the request open, so the sheet is still loading after the screenshot's
    // settling.
    slow.silent = true;
    w.http->enqueue(kCatalogUrl, slow);
    auto picked =
        presentPlanPickerSheet(stage.modal, *w.container, look(stage, v.russian), request);
    screenshot(stage, "picker_loading" + suffix);
    EXPECT_TRUE(keyed(stage, "plans.loading"));
    EXPECT_TRUE(shows(stage, v.russian ? "Выберите тариф" : "Choose a plan"));
    // Dismissing a sheet completes its future with an empty optional; a caller tells "closed" from
    // "chosen" by that alone.
    stage.modal.dismissTop();
    settle(stage);
    ASSERT_TRUE(picked.isDone());
    EXPECT_FALSE(picked.value().has_value());

    // From the second variant on, the default answer here is already a good catalog. The queued
    // failures must therefore cover each attempt made before the sheet gives up, or the list would
    // appear in place of the error page.
    w.http->enqueue(kCatalogUrl, ScriptedAnswer::json(500, "{}"));
    w.http->enqueue(kCatalogUrl, ScriptedAnswer::json(500, "{}"));
    w.http->enqueue(kCatalogUrl, ScriptedAnswer::json(500, "{}"));
    w.http->enqueue(kCatalogUrl, ScriptedAnswer::json(500, "{}"));
    picked = presentPlanPickerSheet(stage.modal, *w.container, look(stage, v.russian), request);
    // Ten rounds of settle move the loop on by six seconds, leaving time for delayed attempts to
    // finish.
    for (int i = 0; i < 10; ++i) settle(stage);
    screenshot(stage, "picker_failed" + suffix);
    EXPECT_TRUE(keyed(stage, "plans.error"));
    EXPECT_TRUE(keyed(stage, "plans.openWebsite"));
    EXPECT_TRUE(shows(stage, v.russian ? "Повторить" : "Try again"));
    // Set before the click, so that the load started by the retry finds a good catalog.
    w.http->setDefault(kCatalogUrl, ScriptedAnswer::json(200, catalog()));
    auto* retry = brisel::testing::findWidget<Gtk::Button>(stage.window, [&](Gtk::Button& b) {
      return b.get_label() == (v.russian ? "Повторить" : "Try again");
    });
    ASSERT_NE(retry, nullptr);
    retry->clicked();
    settle(stage);
    screenshot(stage, "picker_list" + suffix);
    EXPECT_TRUE(keyed(stage, "plans.list"));
    EXPECT_TRUE(keyed(stage, "plans.trial"));
    EXPECT_TRUE(keyed(stage, "plans.offer.q"));
    EXPECT_TRUE(keyed(stage, "plans.savings"));
    const std::string currentPill = v.russian ? "текущий" : "current";
    EXPECT_NE(brisel::testing::findWidget<brisel::BriselStatusPill>(
                  stage.window,
                  [&](brisel::BriselStatusPill& pill) { return pill.label() == currentPill; }),
              nullptr);
    // The same offer reads differently by language: Russian takes the service's title, English
    // describes it by its device count.
    EXPECT_TRUE(shows(stage, v.russian ? "Семья" : "3 devices"));
    auto* row = dynamic_cast<Gtk::Button*>(byKey(stage.window, "plans.offer.q"));
    ASSERT_NE(row, nullptr);
    row->clicked();
    settle(stage);
    ASSERT_TRUE(picked.isDone());
    ASSERT_TRUE(picked.value().has_value());
    const auto* paid = std::get_if<PaidPlanChoice>(&*picked.value());
    ASSERT_NE(paid, nullptr);
    EXPECT_EQ(paid->planId, "q");

    // Asked for in USD, with no current plan and no trial, the same catalog leads to the website
    // button.
    picked = presentPlanPickerSheet(stage.modal, *w.container, look(stage, v.russian),
                                    PlanPickerRequest{"USD", std::nullopt, std::nullopt});
    settle(stage);
    screenshot(stage, "picker_website" + suffix);
    EXPECT_TRUE(keyed(stage, "plans.openWebsite"));
    EXPECT_FALSE(keyed(stage, "plans.trial"));
    stage.modal.dismissTop();
    settle(stage);
    w.http->setDefault(kCatalogUrl, ScriptedAnswer::json(200, catalog()));
  }
}

TEST_F(PlanSheetsUiTest, PlanChangeLoadingImmediateScheduledFailedAndPriceUpdated) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    const std::string suffix = std::string("_") + v.name;
    Stage stage(v.dark ? brisel::BriselTheme::dark() : brisel::BriselTheme::light());
    const PlanChangeRequest request{"q", v.russian ? "Семья, квартал" : "3 devices", "RUB"};
    // The expected texts hold no-break spaces, and shows() compares exactly, so an ordinary space
    // would not match. The currency mark follows the amount in Russian and precedes it in English.
    const std::string headline = v.russian ? "Сегодня 150\u00a0\u20bd" : "Today RUB\u00a0150";

    ScriptedAnswer slow = ScriptedAnswer::json(200, optionsOf(quote("immediate")));
    slow.silent = true;
    w.http->enqueue(kQuoteUrl, slow);
    auto outcome =
        presentPlanChangeSheet(stage.modal, *w.container, look(stage, v.russian), request);
    screenshot(stage, "change_loading" + suffix);
    // The confirm button lies outside the stack that switches between progress and quote, so it is
    // on screen while the headline is not.
    EXPECT_TRUE(keyed(stage, "planChange.confirm"));
    EXPECT_FALSE(keyed(stage, "planChange.headline"));
    stage.modal.dismissTop();
    settle(stage);

    w.http->setDefault(kQuoteUrl, ScriptedAnswer::json(200, optionsOf(quote("immediate"))));
    outcome = presentPlanChangeSheet(stage.modal, *w.container, look(stage, v.russian), request);
    screenshot(stage, "change_immediate" + suffix);
    EXPECT_TRUE(keyed(stage, "planChange.headline"));
    EXPECT_TRUE(shows(stage, headline));
    // A refusal with a code the sheet has no special text for gives the general message and leaves
    // the sheet open for another try.
    w.http->enqueue(kExecuteUrl, ScriptedAnswer::json(409, R"({"code":"boom"})"));
    auto* confirm = byKey(stage.window, "planChange.confirm");
    ASSERT_NE(confirm, nullptr);
    auto* button =
        brisel::testing::findWidget<Gtk::Button>(*confirm, [](Gtk::Button&) { return true; });
    ASSERT_NE(button, nullptr);
    button->clicked();
    settle(stage);
    screenshot(stage, "change_failed" + suffix);
    EXPECT_TRUE(shows(stage, v.russian ? "Не получилось. Попробуйте ещё раз"
                                       : "Something went wrong. Try again"));
    // The quote went stale: the fresh one is shown with its price updated.
    w.http->enqueue(kExecuteUrl,
                    ScriptedAnswer::json(409, R"({"code":"plan_change_quote_stale"})"));
    // The new default must be in place before the click, because the stale reply makes the sheet
    // ask for a quote again. Only the signature differs: the amount is still 15000, so the
    // "updated" note comes from the stale reply, not from comparing prices.
    w.http->setDefault(kQuoteUrl,
                       ScriptedAnswer::json(200, optionsOf(quote("immediate", "sig-2"))));
    // Looked up afresh because the sheet owns its button and a render may replace it, which would
    // leave the earlier pointer dangling.
    confirm = byKey(stage.window, "planChange.confirm");
    button = brisel::testing::findWidget<Gtk::Button>(*confirm, [](Gtk::Button&) { return true; });
    button->clicked();
    settle(stage);
    screenshot(stage, "change_price_updated" + suffix);
    EXPECT_TRUE(shows(stage, v.russian ? "Цена обновилась" : "The price was updated"));
    stage.modal.dismissTop();
    settle(stage);
    ASSERT_TRUE(outcome.isDone());
    EXPECT_FALSE(outcome.value().has_value());

    w.http->setDefault(kQuoteUrl, ScriptedAnswer::json(200, optionsOf(quote("scheduled"))));
    outcome = presentPlanChangeSheet(stage.modal, *w.container, look(stage, v.russian), request);
    screenshot(stage, "change_scheduled" + suffix);
    // The date comes from effectiveAt, 2027-02-01T12:00:00Z. Noon UTC stays on February 1 in time
    // zones from twelve hours behind to eleven ahead.
    EXPECT_TRUE(shows(stage, v.russian ? "С 1 февраля" : "From February 1"));
    stage.modal.dismissTop();
    settle(stage);
  }
}

// The picker and the plan change sheet in the narrowest window at large text, in both
// languages; the change sheet grows by its error line and keeps its padding below its answer.
TEST_F(PlanSheetsUiTest, BothSheetsFitTheNarrowestWindowAtLargeText) {
  brisel::testing::LargeTextScale largeText;
  const int width = brisel::testing::kNarrowestWindowWidth;
  const int height = brisel::testing::kNarrowestWindowHeight;
  // Entries 0 and 2 are dark_en and dark_ru. The Stage below is dark whatever the variant says, so
  // reordering kVariants would put wrong names on the pictures.
  for (const auto& v : {kVariants[0], kVariants[2]}) {
    SCOPED_TRACE(v.name);
    const std::string suffix = std::string("_") + v.name;
    Stage stage(brisel::BriselTheme::dark(), width, height);
    settle(stage);
    // Checked with no sheet open: if the bare window were already wider than asked, the fitting
    // checks would measure the wrong width.
    ASSERT_EQ(stage.window.get_allocated_width(), width);
    // Takes the screenshot first because that settles the layout; measured earlier, the sheet
    // could still have its old size. lastKey names the lowest widget that has to fit. A failed
    // ASSERT in here leaves just the lambda, not the test.
    auto fits = [&](const char* lastKey, const std::string& name) {
      SCOPED_TRACE(name);
      screenshot(stage, name + suffix);
      Gtk::Widget* last = byKey(stage.window, lastKey);
      ASSERT_NE(last, nullptr) << lastKey;
      ASSERT_NE(stage.modal.topFrame(), nullptr);
      brisel::testing::expectFitsTheWindow(stage.window, width, height, *stage.modal.topFrame(),
                                           *last);
    };

    w.http->setDefault(kCatalogUrl, ScriptedAnswer::json(200, catalog()));
    auto picked = presentPlanPickerSheet(
        stage.modal, *w.container, look(stage, v.russian),
        PlanPickerRequest{"RUB", "m", ClientTrialOffer{true, 3, 2, std::nullopt}});
    fits("plans.offer.y", "narrow_picker_list");
    stage.modal.dismissTop();
    settle(stage);

    const PlanChangeRequest request{"q", v.russian ? "Семья, квартал" : "3 devices", "RUB"};
    w.http->setDefault(kQuoteUrl, ScriptedAnswer::json(200, optionsOf(quote("immediate"))));
    auto outcome =
        presentPlanChangeSheet(stage.modal, *w.container, look(stage, v.russian), request);
    fits("planChange.confirm", "narrow_change_immediate");
    // The space between the button's bottom edge and the sheet's. Both boxes are in window
    // coordinates, so the result does not depend on where the sheet stands: a frame ending at 600
    // and a button ending at 568 give 32.
    auto below = [&] {
      const Gdk::Rectangle frame =
          brisel::testing::boxInWindow(*stage.modal.topFrame(), stage.window);
      const Gdk::Rectangle confirm =
          brisel::testing::boxInWindow(*byKey(stage.window, "planChange.confirm"), stage.window);
      return frame.get_y() + frame.get_height() - (confirm.get_y() + confirm.get_height());
    };
    const int plainHeight = stage.modal.topFrame()->get_allocated_height();
    const int plainBelow = below();
    w.http->enqueue(kExecuteUrl, ScriptedAnswer::json(409, R"({"code":"boom"})"));
    auto* button = brisel::testing::findWidget<Gtk::Button>(
        *byKey(stage.window, "planChange.confirm"), [](Gtk::Button&) { return true; });
    ASSERT_NE(button, nullptr);
    button->clicked();
    settle(stage);
    // Makes sure the error line is really there before the heights are compared.
    ASSERT_TRUE(shows(stage, v.russian ? "Не получилось. Попробуйте ещё раз"
                                       : "Something went wrong. Try again"));
    fits("planChange.confirm", "narrow_change_failed");
    // The sheet has to grow for the error line; an unchanged space below the button shows that the
    // line did not eat into the padding.
    EXPECT_GT(stage.modal.topFrame()->get_allocated_height(), plainHeight);
    EXPECT_EQ(below(), plainBelow);
    stage.modal.dismissTop();
    settle(stage);
  }
}

}  // namespace
}  // namespace clientcore::plans
