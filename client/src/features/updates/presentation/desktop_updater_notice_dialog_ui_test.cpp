// The desktop update notice on a private Xvfb display, in the shell's modal host: every phase of
// the model in the dark and light themes, in English and Russian, each with its keys and a
// screenshot; what each phase shows and which action each button runs; the motion settling where
// the model says; and every phase in the narrowest window at large text.

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/overlay.h>
#include <gtkmm/settings.h>

#include <filesystem>
#include <functional>

#include "client/src/features/shell/modal_presenter.h"
#include "client/src/features/updates/presentation/desktop_updater_notice_dialog.h"
#include "client/src/features/updates/presentation/testing/notice_test_support.h"
#include "packages/ui_kit/testing/keyed_reads.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::updates {
namespace {

using settings::DesktopUpdaterPhase;
using settings::DesktopUpdaterUxState;
using std::chrono::milliseconds;

const l10n::AppLocalizationsEn kEn;
const l10n::AppLocalizationsRu kRu;

using testing::downloadPage;
using testing::linuxInstaller;

// One state of the model as the home builds it from the stored updater state.
struct State {
  // The name is the lookup key for state() and also the tail of the screenshot's file name, so it
  // has to stay unique within kStates.
  const char* name;
  DesktopUpdaterPhase phase;
  bool required = false;
  // Picks the call to action: true uses linuxInstaller(), false uses downloadPage(), which is what
  // brings up the manual download button in error.
  bool managed = true;
  // Set by default, so a state has to pass std::nullopt to test the texts that carry no version
  // number.
  std::optional<std::string> version = std::string("2.0.0");
  // Left empty together with total and percent, these stand for a download whose progress is
  // unknown, which is a different case from a reported 0.
  std::optional<int64_t> downloaded = std::nullopt;
  std::optional<int64_t> total = std::nullopt;
  std::optional<int64_t> percent = std::nullopt;
  bool delta = false;
  std::optional<std::string> error = std::nullopt;
  std::optional<std::string> notes = std::nullopt;
};

// Goes through the same factory as production code. show() renders its result and
// EveryPhaseInEveryLook builds it a second time as the expectation, so that test compares the
// dialog with the model, while the tests holding literal strings check the texts themselves.
DesktopUpdaterNoticeModel modelOf(const State& s, const l10n::AppLocalizations& l) {
  DesktopUpdaterUxState ux;
  ux.phase = s.phase;
  ux.downloadedBytes = s.downloaded;
  ux.totalBytes = s.total;
  ux.progressPercent = s.percent;
  ux.isDeltaUpdate = s.delta;
  ux.errorMessage = s.error;
  if (s.notes) {
    ux.pendingReleaseNotes = settings::DesktopUpdaterPendingReleaseNotes{
        .version = "2.0.0", .releaseNotes = *s.notes, .localizedReleaseNotes = std::nullopt};
  }
  // The required message is word for word the English requiredNotice, and the other message
  // becomes the model's body in the available phase. Changing either literal also changes what
  // AnAvailableUpdateShowsTheBrandMarkAndNoBody proves.
  return DesktopUpdaterNoticeModel::fromUpdateRequirement(
      s.managed ? linuxInstaller() : downloadPage(), l, s.version,
      s.required ? "Update the app to connect." : "Version 2.0.0 is available.", s.required, ux);
}

// Far below the model's 1200 unit limit and without outer spaces, so the notes have to reach the
// dialog unchanged, line break included.
const std::string kNotes =
    "Faster reconnects after sleep.\nThe location list remembers where you scrolled.";

// The phases are the stored ones, before the model maps them: idle is shown as update available
// and pendingReleaseNotes as restart ready. Byte counts are whole multiples of 1048576 so that
// labels come out round: 5242880 of 10485760 reads as 5.0 MB of 10.0 MB, 50%.
const State kStates[] = {
    {.name = "available", .phase = DesktopUpdaterPhase::idle},
    {.name = "required", .phase = DesktopUpdaterPhase::updateAvailable, .required = true},
    {.name = "checking", .phase = DesktopUpdaterPhase::checking, .version = std::nullopt},
    {.name = "downloading_bytes",
     .phase = DesktopUpdaterPhase::downloading,
     .downloaded = 5242880,
     .total = 10485760},
    {.name = "downloading_percent", .phase = DesktopUpdaterPhase::downloading, .percent = 42},
    {.name = "downloading_unknown", .phase = DesktopUpdaterPhase::downloading},
    {.name = "downloading_delta",
     .phase = DesktopUpdaterPhase::downloading,
     .downloaded = 1048576,
     .total = 4194304,
     .delta = true},
    {.name = "verifying", .phase = DesktopUpdaterPhase::verifying, .delta = true},
    {.name = "installing", .phase = DesktopUpdaterPhase::installing},
    {.name = "restart_ready", .phase = DesktopUpdaterPhase::pendingReleaseNotes, .notes = kNotes},
    {.name = "error_managed",
     .phase = DesktopUpdaterPhase::error,
     .error = "Linux .deb download failed with HTTP 503"},
    {.name = "error_download_page",
     .phase = DesktopUpdaterPhase::error,
     .managed = false,
     .error = "Couldn’t open the update page."},
};

struct Look {
  const char* name;
  bool dark;
  bool russian;
};

const Look kLooks[] = {{"dark_en", true, false},
                       {"light_en", false, false},
                       {"dark_ru", true, true},
                       {"light_ru", false, true}};

// One counter for each dialog callback. open() sets them back to zero, so expectations count
// clicks since the last open() and not since the start of the test.
struct Calls {
  int primary = 0, retry = 0, remind = 0, manual = 0, close = 0;
};

// Holds one dialog at a time. A test calls open() for a fresh window, then show() once or several
// times to render states into it; close() takes everything down and is called by both open() and
// the destructor.
class DesktopUpdaterNoticeDialogUiTest : public brisel::testing::XvfbTest {
 protected:
  DesktopUpdaterNoticeDialogUiTest() {
    std::filesystem::create_directories(VANTORELL_UPDATES_SCREENSHOTS);
  }
  // Teardown runs here, while the window, the overlay and the dialog are still whole, because
  // close() needs them in a fixed order that plain member destruction would not follow.
  ~DesktopUpdaterNoticeDialogUiTest() override { close(); }

  void open(bool dark, bool reduceMotion, int width = 560, int height = 760) {
    // Lets a test call open() inside a loop: the previous dialog, window and style provider are
    // gone before new ones are made. On the first call the members are null and close() skips what
    // isn't there.
    close();
    // Replaced only after close() has destroyed the dialog and the presenter, since both were
    // built with a reference to the old theme.
    theme = std::make_unique<brisel::BriselTheme>(dark ? brisel::BriselTheme::dark()
                                                       : brisel::BriselTheme::light());
    // Kept as its own reference because close() must remove this same provider from the screen
    // later.
    provider = theme->provider();
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    window = std::make_unique<Gtk::OffscreenWindow>();
    window->set_size_request(width, height);
    overlay = std::make_unique<Gtk::Overlay>();
    // The overlay gets the same request as the window, so the modal host has the full size to lay
    // the card out in.
    overlay->set_size_request(width, height);
    page.set_text("home");
    // The page is a plain member and not remade, so the same label is added to each new overlay in
    // turn.
    overlay->add(page);
    window->add(*overlay);
    window->show_all();
    modal = std::make_unique<shell::ModalPresenter>(*overlay, *theme);
    brisel::BriselAccessibilityPreferences prefs;
    prefs.reduceMotion = reduceMotion;
    // The callbacks are matched by position: primary, retry, remind, manual, close. Reordering the
    // fields of DesktopUpdaterNoticeDialogActions without changing this list would send clicks to
    // the wrong counters, with no type error, as the lambdas look alike.
    dialog = std::make_unique<DesktopUpdaterNoticeDialog>(
        *theme, prefs,
        DesktopUpdaterNoticeDialogActions{[this] { ++calls.primary; }, [this] { ++calls.retry; },
                                          [this] { ++calls.remind; }, [this] { ++calls.manual; },
                                          [this] { ++calls.close; }});
    calls = {};
  }
  void show(const State& s, const l10n::AppLocalizations& l) {
    const DesktopUpdaterNoticeModel m = modelOf(s, l);
    dialog->render(m, l);
    // Presents only on the first call after open(). Later calls render into the dialog already on
    // screen, which is how the tests exercise a change of phase. The title handed to the presenter
    // is therefore that of the first state shown.
    if (!presentation) presentation = modal->presentDialog(*dialog, m.title, [] {});
    settle();
  }
  // Order matters: the presentation is closed and given time to finish while its dialog and
  // presenter still exist, then the dialog goes, then the presenter that sits on the overlay, and
  // the overlay and the window last.
  void close() {
    if (presentation) presentation->close();
    presentation.reset();
    settle();
    dialog.reset();
    modal.reset();
    // Takes the overlay out of the window before the overlay is destroyed.
    if (window) window->remove();
    overlay.reset();
    window.reset();
    if (provider) {
      // The provider is installed on the whole screen and not on the window, so without this a
      // dark provider would still apply when the next look is light.
      Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), provider);
    }
    provider.reset();
    settle();
  }
  // The predicate is never true, so each pump runs for its full time. The resize check in between
  // applies pending layout, and the last 20 ms let its results be drawn. The window may be null,
  // because close() settles once more after dropping it.
  void settle(milliseconds d = milliseconds(40)) {
    brisel::testing::pumpGtkUntil([] { return false; }, d);
    if (window) window->check_resize();
    brisel::testing::pumpGtkUntil([] { return false; }, milliseconds(20));
  }
  void screenshot(const std::string& name) {
    settle();
    window->get_pixbuf()->save(
        std::string(VANTORELL_UPDATES_SCREENSHOTS) + "/update_notice_" + name + ".png", "png");
  }
  Gtk::Widget* keyed(const std::string& key) {
    return brisel::testing::keyedUnder(window.get(), key);
  }
  bool drawn(const std::string& key) { return brisel::testing::drawnUnder(window.get(), key); }
  bool shows(const std::string& text) { return brisel::testing::showsText(*window, text); }
  // Returns an empty string when the label is missing or not mapped, so an expected "" means that
  // no byte text is visible, even if the widget still holds an old one.
  std::string bytesLabel() {
    auto* label = dynamic_cast<Gtk::Label*>(keyed("updater.notice.progressBytes"));
    return label != nullptr && label->get_mapped() ? std::string(label->get_text()) : "";
  }

  std::unique_ptr<brisel::BriselTheme> theme;
  Glib::RefPtr<Gtk::CssProvider> provider;
  std::unique_ptr<Gtk::OffscreenWindow> window;
  std::unique_ptr<Gtk::Overlay> overlay;
  Gtk::Label page;
  std::unique_ptr<shell::ModalPresenter> modal;
  std::unique_ptr<DesktopUpdaterNoticeDialog> dialog;
  std::shared_ptr<shell::ModalPresenter::Presentation> presentation;
  Calls calls;
};

// Compares contents, as the right side is a std::string. An unknown name throws, so a renamed
// state fails the test that asks for it. The reference points into kStates; a test that wants a
// variant copies it first.
const State& state(const std::string& name) {
  for (const State& s : kStates) {
    if (s.name == name) return s;
  }
  throw std::logic_error(name);
}

// Every state in every look: what the phase shows, with a screenshot each.
TEST_F(DesktopUpdaterNoticeDialogUiTest, EveryPhaseInEveryLook) {
  // Four looks by twelve states gives 48 dialogs and as many screenshots, each opened afresh so
  // that nothing carries over from the state before.
  for (const Look& look : kLooks) {
    // The casts give both branches one common base type; the two language classes are siblings,
    // and the conditional could not pick a type without them.
    const l10n::AppLocalizations& l = look.russian
                                          ? static_cast<const l10n::AppLocalizations&>(kRu)
                                          : static_cast<const l10n::AppLocalizations&>(kEn);
    for (const State& s : kStates) {
      SCOPED_TRACE(std::string(look.name) + " " + s.name);
      // Motion is reduced so that the short settle in show() is enough to reach the final look;
      // MotionSettlesOnTheNewPhase covers the animated route.
      open(look.dark, /*reduceMotion=*/true);
      show(s, l);
      const DesktopUpdaterNoticeModel m = modelOf(s, l);
      const bool available = m.phase == DesktopUpdaterPhase::updateAvailable;
      EXPECT_EQ(drawn("brand_mark"), available);
      EXPECT_TRUE(shows(m.title));
      EXPECT_EQ(dialog->primaryButton().is_sensitive(), m.primaryActionEnabled);
      EXPECT_EQ(dialog->remindLaterButton().get_mapped(), m.canRemindLater);
      EXPECT_EQ(dialog->downloadManuallyButton().get_mapped(), m.canDownloadManually);
      EXPECT_EQ(dialog->closeButton().get_mapped(), m.canClose);
      EXPECT_EQ(dialog->versionChip().get_mapped(), m.targetVersion.has_value());
      if (m.requiredNotice) {
        EXPECT_TRUE(shows(*m.requiredNotice));
      }
      // The model gives one row while checking, three while downloading, verifying or installing,
      // and none otherwise, so this also proves that chips are absent outside the busy phases.
      EXPECT_EQ(dialog->chipCount(), m.progressRows.size());
      for (size_t i = 0; i < m.progressRows.size(); ++i) {
        EXPECT_TRUE(dialog->chip(i).label().get_mapped());
        EXPECT_EQ(dialog->chip(i).label().get_text(), m.progressRows[i].label);
      }
      EXPECT_EQ(dialog->details().get_mapped(), m.errorDetails.has_value());
      EXPECT_EQ(dialog->releaseNotes().get_mapped(), m.releaseNotes.has_value());
      screenshot(std::string(look.name) + "_" + s.name);
    }
  }
}

TEST_F(DesktopUpdaterNoticeDialogUiTest, AnAvailableUpdateShowsTheBrandMarkAndNoBody) {
  for (bool required : {false, true}) {
    SCOPED_TRACE(required ? "required" : "available");
    open(true, true);
    State s = state("available");
    s.required = required;
    show(s, kEn);
    EXPECT_TRUE(drawn("brand_mark"));
    // The model does carry a body here, namely the message from modelOf(); it is the dialog that
    // leaves it out. The next line checks the text as well as the widget.
    EXPECT_FALSE(dialog->message().get_mapped()) << "no body for an available update";
    EXPECT_FALSE(shows("Version 2.0.0 is available."));
    EXPECT_EQ(shows("Update the app to connect."), required) << "the required tile";
    EXPECT_TRUE(dialog->primaryButton().is_sensitive());
    EXPECT_EQ(dialog->remindLaterButton().get_mapped(), !required);
    EXPECT_TRUE(shows("Vantorell v2.0.0"));
    EXPECT_TRUE(shows("v2.0.0"));
    dialog->primaryButton().clicked();
    // A required update can't be put off, so the button is hidden and the count has to stay 0.
    if (!required) dialog->remindLaterButton().clicked();
    EXPECT_EQ(calls.primary, 1);
    EXPECT_EQ(calls.retry, 0);
    EXPECT_EQ(calls.remind, required ? 0 : 1);
  }
}

TEST_F(DesktopUpdaterNoticeDialogUiTest, TheProgressBlockFollowsWhatIsKnownOfTheDownload) {
  State zeroPercent = state("downloading_percent");
  // Zero separates the two readings of progress: progressFraction() accepts it and gives 0.0, so
  // the bar is drawn, while progressBytesLabel() wants at least 1 and gives nothing.
  zeroPercent.percent = 0;
  struct Case {
    const char* name;
    State state;
    bool bar;
    std::optional<double> target;
    std::string bytes;
  };
  const Case cases[] = {
      {"bytes", state("downloading_bytes"), true, 0.5, "5.0 MB / 10.0 MB (50%)"},
      {"percentage only", state("downloading_percent"), true, 0.42, "42%"},
      {"a percentage of 0", zeroPercent, true, 0.0, ""},
      {"neither", state("downloading_unknown"), false, std::nullopt, ""},
      {"installing", state("installing"), false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(false, true);
    show(c.state, kEn);
    EXPECT_EQ(drawn("updater.notice.progressBar"), c.bar);
    EXPECT_EQ(bytesLabel(), c.bytes);
    // Cases without a bar have no target, so reading it outside this branch would dereference an
    // empty optional.
    if (c.bar) {
      ASSERT_TRUE(dialog->barTarget().has_value());
      EXPECT_DOUBLE_EQ(*dialog->barTarget(), *c.target);
      // With motion reduced the bar must already stand at its target, with no travel left after
      // show().
      EXPECT_DOUBLE_EQ(dialog->progressBar().get_fraction(), *c.target);
    }
    // The busy body sits in the block, in bold, never twice.
    EXPECT_TRUE(dialog->progressBody().get_mapped());
    EXPECT_FALSE(dialog->message().get_mapped());
    EXPECT_EQ(dialog->chipCount(), 3u);
  }
}

TEST_F(DesktopUpdaterNoticeDialogUiTest, CheckingShowsOneActiveChipAndOffersClose) {
  open(true, true);
  // This state has no version, which selects the general text; with version 2.0.0 the body would
  // read "Checking 2.0.0…".
  show(state("checking"), kEn);
  EXPECT_TRUE(dialog->progressBody().get_mapped());
  EXPECT_EQ(dialog->progressBody().get_text(), "Checking for updates…");
  ASSERT_EQ(dialog->chipCount(), 1u);
  EXPECT_EQ(dialog->chip(0).label().get_text(), "Find");
  EXPECT_EQ(dialog->chip(0).iconName(), "folder-download-symbolic") << "the running step";
  EXPECT_FALSE(drawn("updater.notice.progressBar"));
  EXPECT_TRUE(dialog->closeButton().get_mapped());
  EXPECT_FALSE(dialog->primaryButton().is_sensitive());
  EXPECT_TRUE(shows("Checking…"));
  EXPECT_EQ(dialog->headerIcon(), "software-update-available-symbolic");
  dialog->closeButton().clicked();
  EXPECT_EQ(calls.close, 1);
}

TEST_F(DesktopUpdaterNoticeDialogUiTest, VerifyingChipsAreDoneActiveAndPending) {
  open(false, true);
  show(state("verifying"), kRu);
  ASSERT_EQ(dialog->chipCount(), 3u);
  // Verifying is the second of three steps, so the step before it is done, its own is active and
  // the one after it waits. The order of this table is the order of the chips on screen.
  const std::pair<const char*, const char*> want[] = {{"Загрузка", "emblem-ok-symbolic"},
                                                      {"Проверка", "folder-download-symbolic"},
                                                      {"Установка", "alarm-symbolic"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(dialog->chip(i).label().get_text(), want[i].first);
    EXPECT_EQ(dialog->chip(i).iconName(), want[i].second);
  }
  EXPECT_EQ(dialog->headerIcon(), "folder-download-symbolic");
  EXPECT_FALSE(dialog->primaryButton().is_sensitive());
}

TEST_F(DesktopUpdaterNoticeDialogUiTest, AnErrorRetriesFoldsItsDetailsAndOffersTheManualWay) {
  for (bool managed : {true, false}) {
    SCOPED_TRACE(managed ? "managed" : "download page");
    open(true, true);
    const State& s = state(managed ? "error_managed" : "error_download_page");
    show(s, kEn);
    EXPECT_EQ(dialog->headerIcon(), "dialog-warning-symbolic");
    EXPECT_TRUE(shows("Update not installed"));
    EXPECT_TRUE(dialog->message().get_mapped());
    EXPECT_TRUE(dialog->details().get_mapped());
    EXPECT_FALSE(dialog->details().get_expanded()) << "folded until asked for";
    // The detail label is looked at only after the expander is open and the layout has settled,
    // since a folded child isn't mapped.
    dialog->details().set_expanded(true);
    settle();
    EXPECT_TRUE(dialog->detail().get_mapped());
    EXPECT_EQ(dialog->detail().get_text(), *s.error);
    EXPECT_TRUE(dialog->detail().get_selectable());
    EXPECT_EQ(dialog->downloadManuallyButton().get_mapped(), !managed);
    dialog->primaryButton().clicked();
    // The manual button is clicked only where it shows, for the state without a managed installer;
    // the count for the managed one must stay 0.
    if (!managed) dialog->downloadManuallyButton().clicked();
    EXPECT_EQ(calls.retry, 1);
    EXPECT_EQ(calls.primary, 0) << "in error the primary button retries";
    EXPECT_EQ(calls.manual, managed ? 0 : 1);
  }

  // Without an error message there are no details to fold.
  open(true, true);
  State blank = state("error_managed");
  // Three spaces are trimmed to nothing by the model, so a blank message counts the same as none.
  blank.error = "   ";
  show(blank, kEn);
  EXPECT_FALSE(dialog->details().get_mapped());
}

TEST_F(DesktopUpdaterNoticeDialogUiTest, TheDeltaBadgeShowsOnlyWhileDownloading) {
  open(true, true);
  show(state("downloading_delta"), kRu);
  EXPECT_TRUE(drawn("updater.notice.deltaBadge"));
  EXPECT_TRUE(shows("Быстрое дельта-обновление"));
  EXPECT_FALSE(dialog->versionLine().get_mapped());
  EXPECT_TRUE(dialog->versionChip().get_mapped()) << "the chip stays";

  // The verifying state also has its delta flag set, so the badge must vanish because of the phase
  // and not because the flag was cleared. This renders into the open dialog, which tests the badge
  // being taken away again.
  show(state("verifying"), kRu);
  EXPECT_FALSE(drawn("updater.notice.deltaBadge"));
  EXPECT_TRUE(shows("Vantorell v2.0.0"));
}

TEST_F(DesktopUpdaterNoticeDialogUiTest, RestartReadyShowsTheReleaseNotesInThePhaseColour) {
  open(false, true);
  show(state("restart_ready"), kEn);
  EXPECT_EQ(dialog->headerIcon(), "emblem-ok-symbolic");
  EXPECT_TRUE(shows("What’s new"));
  // The notes must match in full, as text this short gets neither cut nor an ellipsis.
  EXPECT_EQ(dialog->releaseNotes().get_text(), kNotes);
  EXPECT_TRUE(dialog->releaseNotes().get_selectable());
  EXPECT_TRUE(shows("Restart"));
  dialog->primaryButton().clicked();
  EXPECT_EQ(calls.primary, 1);
}

// With motion on, a phase change moves the bar, swaps the emblem and the title, and shows and
// hides sections over their durations, ending exactly where the model says.
TEST_F(DesktopUpdaterNoticeDialogUiTest, MotionSettlesOnTheNewPhase) {
  // The only test that opens with motion on, hence the longer settles of 400 ms and the polling
  // below.
  open(true, /*reduceMotion=*/false);
  show(state("available"), kEn);
  settle(milliseconds(400));
  EXPECT_TRUE(drawn("brand_mark"));

  State s = state("downloading_bytes");
  show(s, kEn);
  s.downloaded = 7864320;
  // A second report follows the first at once. The target has to jump to 7864320 / 10485760 = 0.75
  // straight away, while the drawn fraction may take its time, which is why it is polled for up to
  // two seconds.
  show(s, kEn);
  EXPECT_DOUBLE_EQ(*dialog->barTarget(), 0.75);
  EXPECT_TRUE(brisel::testing::pumpGtkUntil(
      [&] { return std::abs(dialog->progressBar().get_fraction() - 0.75) < 1e-9; },
      milliseconds(2000)));
  settle(milliseconds(400));
  EXPECT_FALSE(drawn("brand_mark"));
  // Available and downloading share this title, so it must survive the change of phase; the step
  // to the error state below is the one that swaps it.
  EXPECT_EQ(dialog->title().get_text(), "Update available");
  EXPECT_FALSE(dialog->message().get_mapped());

  show(state("error_managed"), kEn);
  settle(milliseconds(400));
  EXPECT_FALSE(dialog->progressBody().get_mapped());
  EXPECT_TRUE(dialog->message().get_mapped());
  EXPECT_TRUE(shows("Update not installed"));
  EXPECT_FALSE(shows("Update available")) << "the old title has faded out";
  screenshot("motion_settled_error");
}

// Every phase in the narrowest window at large text: the card stays inside the window and its
// buttons stay drawn (GTK's warnings are fatal here, so a layout it cannot make ends the test).
TEST_F(DesktopUpdaterNoticeDialogUiTest, EveryPhaseFitsTheNarrowestWindowAtLargeText) {
  // GTK counts this setting in 1024ths of a dot per inch, so 1.5 * 96 * 1024 = 147456 means text
  // at one and a half times the usual 96 dpi. It applies beyond this window, so the old value is
  // kept and put back at the end.
  auto settings = Gtk::Settings::get_default();
  const int dpi = settings->property_gtk_xft_dpi().get_value();
  settings->property_gtk_xft_dpi().set_value(static_cast<int>(1.5 * 96 * 1024));
  for (bool russian : {false, true}) {
    const l10n::AppLocalizations& l = russian ? static_cast<const l10n::AppLocalizations&>(kRu)
                                              : static_cast<const l10n::AppLocalizations&>(kEn);
    for (const State& s : kStates) {
      SCOPED_TRACE(std::string(russian ? "ru " : "en ") + s.name);
      open(true, true, 420, 620);
      show(s, l);
      // Checked first because the limits below are measured in overlay coordinates: had the
      // content pushed the overlay wider than 420, fitting inside it would prove nothing.
      ASSERT_EQ(overlay->get_allocated_width(), 420);
      Gtk::Widget* frame = modal->topFrame();
      ASSERT_NE(frame, nullptr);
      int x = 0, y = 0;
      // Maps the card's top left corner into the overlay; adding the allocated size gives the far
      // edges, so all four sides are tested.
      ASSERT_TRUE(frame->translate_coordinates(*overlay, 0, 0, x, y));
      EXPECT_GE(x, 0);
      EXPECT_GE(y, 0);
      EXPECT_LE(x + frame->get_allocated_width(), 420);
      EXPECT_LE(y + frame->get_allocated_height(), 620);
      EXPECT_TRUE(dialog->primaryButton().get_mapped());
      int bx = 0, by = 0;
      // A button can overflow even when it is mapped, for instance under a long Russian label, so
      // its right edge is measured too.
      ASSERT_TRUE(dialog->primaryButton().translate_coordinates(*overlay, 0, 0, bx, by));
      EXPECT_LE(bx + dialog->primaryButton().get_allocated_width(), 420);
      screenshot(std::string("narrow_") + (russian ? "ru_" : "en_") + s.name);
    }
  }
  settings->property_gtk_xft_dpi().set_value(dpi);
}

}  // namespace
}  // namespace clientcore::updates
