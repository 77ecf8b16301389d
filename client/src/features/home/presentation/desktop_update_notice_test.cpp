/*
 * Drives the update-notice scheduler through a fake page and checks when a dialog or restart snack
 * bar appears, under which key, and which view-model call each answer makes. State changes enter
 * through the view model, the scheduler queues work as frames on the host, and alternating frames
 * with the world's loop lands the outcome in the host's recorded dialogs, models and snacks. The
 * fixture must be mounted before a notice can appear. Two table tests build a separate world and
 * host for each row, and the tests at the end check keys, toast texts and phase mapping without a
 * scheduler.
 */
#include "client/src/features/home/presentation/desktop_update_notice.h"

#include <gtest/gtest.h>

#include <deque>

#include "client/src/features/home/presentation/home_view_model_test_support.h"

namespace clientcore::home {
namespace {

using namespace testing_support;
using settings::DesktopUpdaterPhase;
using settings::DesktopUpdaterUxState;
using updates::DesktopUpdaterNoticeModel;
using updates::UpdateCta;
using updates::UpdateCtaKind;
using updates::UpdateInstallMode;

// An action the app installs itself: pressing the primary button with it keeps the dialog open to
// follow the download, and its error state offers no manual download.
UpdateCta linuxInstaller() {
  return UpdateCta{.kind = UpdateCtaKind::linuxInstaller,
                   .url = "https://download.vantorell.example/linux/vantorell.deb",
                   .label = "Установить пакет Linux (.deb)",
                   .installMode = UpdateInstallMode::downloadAndInstall,
                   .sha256 = "ab12",
                   .expectedPublisher = "Vantorell"};
}

// An action that only opens a page, so the primary button closes the dialog. It sets neither an
// install mode nor a digest, and the keys expected for it have an empty fourth field.
UpdateCta downloadPage() {
  return UpdateCta{.kind = UpdateCtaKind::directDownload,
                   .url = "https://vantorell.example/download/linux",
                   .label = "Открыть страницу загрузки Linux"};
}

// Required and available are exact opposites here, so one flag picks the kind of notice. Passing
// no action makes a verdict that yields no notice, and passing std::nullopt as the version makes
// the key say "latest".
HomeUpdateRequirementState requirement(bool required, std::optional<UpdateCta> cta,
                                       std::optional<std::string> version = "2.0.0") {
  HomeUpdateRequirementState r;
  r.required = required;
  r.available = !required;
  r.reason = required ? "Update the app to connect." : "A new version is available.";
  r.cta = std::move(cta);
  r.targetVersion = std::move(version);
  return r;
}

DesktopUpdaterUxState updaterIn(DesktopUpdaterPhase phase) {
  DesktopUpdaterUxState s;
  s.phase = phase;
  return s;
}

// The page and window as the scheduler sees them: frames run when the test says so.
class FakeHost : public DesktopUpdateNoticeHost {
 public:
  // Shared ownership keeps the session usable after the scheduler lets go of it, so a test can
  // still look at a dialog that has closed.
  struct Dialog {
    std::shared_ptr<DesktopUpdateNoticeDialogSession> session;
    bool dismissible;
  };
  struct Snack {
    std::string text;
    std::string actionLabel;
    std::function<void()> onAction;
  };

  bool mounted() const override { return isMounted; }
  // Only stores the task. The gap until frame() runs it is what lets a test change the state or
  // unmount the page between scheduling and showing.
  void afterNextFrame(std::function<void()> task) override { frames.push_back(std::move(task)); }
  // Builds the model at once and again on each session notification, so the last entry of
  // shownModels is what the newest redraw shows, while dialogs grows only when a dialog is opened.
  // The listener holds a raw pointer because a shared one, stored inside the session itself, would
  // keep the session alive for good.
  void showNoticeDialog(std::shared_ptr<DesktopUpdateNoticeDialogSession> session,
                        bool dismissible) override {
    dialogs.push_back({session, dismissible});
    shownModels.push_back(session->build());
    session->addListener([this, s = session.get()] { shownModels.push_back(s->build()); });
  }
  void showPersistentSnackBar(const std::string& text, const std::string& actionLabel,
                              std::function<void()> onAction) override {
    snacks.push_back({text, actionLabel, std::move(onAction)});
  }

  // Draws one frame: runs what waited for it.
  void frame() {
    // The queue is moved out before running, so a task that asks for another frame lands in the
    // emptied queue and waits for the next call instead of changing the vector being iterated.
    auto tasks = std::move(frames);
    frames.clear();
    for (auto& task : tasks) task();
  }

  bool isMounted = true;
  std::vector<std::function<void()>> frames;
  std::vector<Dialog> dialogs;
  std::vector<DesktopUpdaterNoticeModel> shownModels;
  std::vector<Snack> snacks;
};

class DesktopUpdateNoticeTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so the scheduler can be given the host here.
  DesktopUpdateNoticeTest() { scheduler = DesktopUpdateNoticeScheduler::create(host); }
  // Disposes first, then drains the loop while the world and host still exist. A test that has
  // already disposed the scheduler reaches this too, so dispose() has to accept a second call.
  ~DesktopUpdateNoticeTest() override {
    scheduler->dispose();
    world.run();
  }

  // The page's initState and first dependencies.
  void mount(std::shared_ptr<const l10n::AppLocalizations> l10n = english) {
    scheduler->setViewModel(world.vm);
    scheduler->didChangeDependencies(std::move(l10n));
  }
  // A frame, then the loop, until neither has anything left.
  void settle() {
    // Each round covers a frame that posts loop work which in turn asks for a frame. The bound is
    // fixed, so a longer chain than four rounds would need a higher one.
    for (int i = 0; i < 4; ++i) {
      host.frame();
      world.run();
    }
  }
  // Call it only once a dialog has been shown, since back() on an empty vector is undefined. It
  // returns the newest session whether or not it is still open.
  DesktopUpdateNoticeDialogSession& openSession() { return *host.dialogs.back().session; }

  static inline const std::shared_ptr<const l10n::AppLocalizations> english =
      std::make_shared<l10n::AppLocalizationsEn>();
  static inline const std::shared_ptr<const l10n::AppLocalizations> russian =
      std::make_shared<l10n::AppLocalizationsRu>();

  // Destruction runs in reverse order, so the scheduler reference is released before the host and
  // the world it works with.
  HomeVmWorld world;
  FakeHost host;
  std::shared_ptr<DesktopUpdateNoticeScheduler> scheduler;
};

TEST_F(DesktopUpdateNoticeTest, RequiredUpdateShowsOneDialogAfterTheFrameThatCannotBeTappedAway) {
  world.vm->updateUpdateRequirement(requirement(true, downloadPage()));
  EXPECT_TRUE(host.frames.empty()) << "nothing before the page's dependencies are known";

  mount();
  // Mounting makes two calls on the scheduler, yet only one task may be waiting.
  ASSERT_EQ(host.frames.size(), 1u);
  EXPECT_TRUE(host.dialogs.empty()) << "shown only after the next frame";
  settle();
  ASSERT_EQ(host.dialogs.size(), 1u);
  EXPECT_FALSE(host.dialogs[0].dismissible);
  EXPECT_TRUE(scheduler->noticeOpen());
  EXPECT_EQ(host.shownModels.back().body, "Update the app to connect.");
  // The fields are the kind of notice, the target version, the action's URL, one that is empty for
  // this action, and the updater phase as stored. The phase is "idle" here although the model
  // built from it shows updateAvailable.
  EXPECT_EQ(*scheduler->lastNoticeKey(),
            "required|2.0.0|https://vantorell.example/download/linux||idle");

  // Closing it and rebuilding the page with the same state shows nothing again.
  openSession().onDismiss();
  settle();
  EXPECT_FALSE(scheduler->noticeOpen());
  // Two different triggers, new dependencies and a view-model notification that has nothing to do
  // with updates. Neither changes the key, so neither may reopen the dialog.
  scheduler->didChangeDependencies(english);
  world.vm->updateRescueAttempt(true);
  settle();
  EXPECT_EQ(host.dialogs.size(), 1u);
  EXPECT_EQ(world.openUpdateCall->calls, 0);
}

TEST_F(DesktopUpdateNoticeTest, AvailableUpdateDismissedByTappingOutsideDoesNothingElse) {
  world.vm->updateUpdateRequirement(requirement(false, downloadPage()));
  mount();
  settle();
  ASSERT_EQ(host.dialogs.size(), 1u);
  EXPECT_TRUE(host.dialogs[0].dismissible);
  EXPECT_TRUE(host.shownModels.back().canRemindLater);

  openSession().onDismiss();
  settle();
  // Call counts cannot be negative, so a sum of zero proves that none of the four calls was made.
  EXPECT_EQ(world.openUpdateCall->calls + world.dismissCall->calls + world.fallbackCall->calls +
                world.restartCall->calls,
            0);
  EXPECT_EQ(host.dialogs.size(), 1u);
}

TEST_F(DesktopUpdateNoticeTest, RemindMeLaterOnlyClosesTheDialog) {
  world.vm->updateUpdateRequirement(requirement(false, downloadPage()));
  mount();
  settle();
  openSession().onRemindLater();
  settle();
  EXPECT_FALSE(scheduler->noticeOpen());
  // This is the call that hiding a version makes in the answer table, so zero separates "later"
  // from "not this version".
  EXPECT_EQ(world.dismissCall->calls, 0) << "the version is not ignored";
  EXPECT_EQ(world.openUpdateCall->calls, 0);
  EXPECT_TRUE(world.vm->availableUpdateCta().has_value()) << "the banner stays";
  // It returns with a settings-menu check, not with the next notification.
  world.vm->updateRescueAttempt(true);
  settle();
  EXPECT_EQ(host.dialogs.size(), 1u);
  world.vm->requestDesktopUpdatePrompt();
  settle();
  EXPECT_EQ(host.dialogs.size(), 2u);
}

TEST_F(DesktopUpdateNoticeTest, SettingsMenuCheckShowsTheSameNoticeAgain) {
  world.vm->updateUpdateRequirement(requirement(true, downloadPage()));
  mount();
  settle();
  openSession().onDismiss();
  settle();
  const auto key = scheduler->lastNoticeKey();

  // The request opens the second dialog, not a new key: the key compares equal before and after,
  // while the count of seen requests becomes 1.
  world.vm->requestDesktopUpdatePrompt();
  settle();
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_EQ(scheduler->lastNoticeKey(), key);
  EXPECT_EQ(scheduler->seenPromptRequests(), 1);
}

TEST_F(DesktopUpdateNoticeTest, RestartReadyShowsTheToastFirstThenTheDialogAtTheNextNotification) {
  world.vm->updateUpdateRequirement(requirement(false, downloadPage()));
  mount();
  settle();
  // The first dialog has to be closed before the phase changes, because a change that arrives
  // under an open dialog is taken as seen and would produce no toast.
  openSession().onDismiss();
  settle();

  // The stored phase is part of the key, so its last field goes from idle to restart_ready and the
  // same version counts as a new notice.
  world.vm->updateDesktopUpdaterState(updaterIn(DesktopUpdaterPhase::restartReady));
  settle();
  ASSERT_EQ(host.snacks.size(), 1u);
  EXPECT_EQ(host.snacks[0].text, "Version 2.0.0 is ready. Restart to finish.");
  EXPECT_EQ(host.snacks[0].actionLabel, "Restart");
  EXPECT_EQ(host.dialogs.size(), 1u) << "the toast alone in that change";
  // The toast key is the notice key with "|toast" appended, so the toast and the dialog are
  // remembered separately.
  EXPECT_EQ(*scheduler->lastToastKey(),
            "available|2.0.0|https://vantorell.example/download/linux||restart_ready|toast");

  // At this notification the toast key is already known but the dialog for the new phase has not
  // been shown, so only the dialog follows.
  world.vm->updateRescueAttempt(true);
  settle();
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_TRUE(host.shownModels.back().restartReady());
  ASSERT_EQ(host.snacks.size(), 1u) << "a toast once per key";

  // The action is taken from the stored snack bar, and the restart is counted after the loop has
  // run.
  host.snacks[0].onAction();
  world.run();
  EXPECT_EQ(world.restartCall->calls, 1);
}

TEST_F(DesktopUpdateNoticeTest, LanguageSwitchShowsDialogAndToastAgainInTheNewLanguage) {
  world.vm->updateUpdateRequirement(requirement(false, downloadPage()));
  // The installed phase also counts as ready to restart, so mounting gives the toast first and the
  // next notification gives the dialog.
  world.vm->updateDesktopUpdaterState(updaterIn(DesktopUpdaterPhase::installed));
  mount();
  settle();
  ASSERT_EQ(host.snacks.size(), 1u);
  world.vm->updateRescueAttempt(true);
  settle();
  ASSERT_EQ(host.dialogs.size(), 1u);
  openSession().onDismiss();
  settle();

  // The world and the scheduler are switched separately. The keys carry no language field, so the
  // repeats below come from the switch itself and not from a changed key.
  world.russian();
  scheduler->didChangeDependencies(russian);
  settle();
  ASSERT_EQ(host.snacks.size(), 2u);
  EXPECT_EQ(host.snacks[1].text, "Версия 2.0.0 готова. Перезапустите приложение.");
  EXPECT_EQ(host.snacks[1].actionLabel, "Перезапустить");
  // The flag was set to true above, so false makes this a further change that brings the dialog
  // after the toast.
  world.vm->updateRescueAttempt(false);
  settle();
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_EQ(host.shownModels.back().primaryActionLabel, "Перезапустить");
}

TEST_F(DesktopUpdateNoticeTest, LanguageSwitchWhileTheDialogIsOpenRedrawsItAndNeverOpensASecond) {
  world.vm->updateUpdateRequirement(requirement(true, downloadPage()));
  mount();
  settle();
  ASSERT_EQ(host.dialogs.size(), 1u);
  EXPECT_EQ(host.shownModels.back().title, "Update required");

  world.russian();
  scheduler->didChangeDependencies(russian);
  settle();
  EXPECT_EQ(host.dialogs.size(), 1u);
  // The new title comes from a redraw through the session's listener: shownModels has grown while
  // dialogs still holds one entry.
  EXPECT_EQ(host.shownModels.back().title, "Нужно обновление");

  openSession().onDismiss();
  settle();
  EXPECT_EQ(host.dialogs.size(), 1u) << "what was seen under the open dialog counts as shown";
}

TEST_F(DesktopUpdateNoticeTest, ChangesUnderAnOpenDialogNeverCauseAToastOrSecondDialogAfterwards) {
  world.vm->updateUpdateRequirement(requirement(false, downloadPage()));
  mount();
  settle();
  // With the dialog closed this phase would bring a toast. Here the open dialog takes it over, and
  // the new key counts as shown once the dialog is dismissed.
  world.vm->updateDesktopUpdaterState(updaterIn(DesktopUpdaterPhase::restartReady));
  settle();
  EXPECT_TRUE(host.snacks.empty());
  EXPECT_TRUE(host.shownModels.back().restartReady()) << "the open dialog follows the state";

  openSession().onDismiss();
  settle();
  world.vm->updateRescueAttempt(true);
  settle();
  EXPECT_TRUE(host.snacks.empty());
  EXPECT_EQ(host.dialogs.size(), 1u);
}

TEST_F(DesktopUpdateNoticeTest, FrameRechecksTheNoticeAndThePage) {
  world.vm->updateUpdateRequirement(requirement(false, downloadPage()));
  mount();
  ASSERT_EQ(host.frames.size(), 1u);
  // The update went away between scheduling and the frame: nothing is shown.
  world.vm->updateUpdateRequirement(HomeUpdateRequirementState{});
  settle();
  EXPECT_TRUE(host.dialogs.empty());

  // A different version gives a different key, so this notice is shown although the one before it
  // was withdrawn.
  world.vm->updateUpdateRequirement(requirement(false, downloadPage(), "2.1.0"));
  settle();
  ASSERT_EQ(host.dialogs.size(), 1u);
  EXPECT_NE(scheduler->lastNoticeKey()->find("2.1.0"), std::string::npos);
  openSession().onDismiss();
  settle();

  // An unmounted page shows nothing.
  world.vm->requestDesktopUpdatePrompt();
  // The page goes away after the request but before its frame, so the check for a mounted page has
  // to be made when the frame runs.
  host.isMounted = false;
  settle();
  EXPECT_EQ(host.dialogs.size(), 1u);
}

TEST_F(DesktopUpdateNoticeTest, ManagedInstallerKeepsTheDialogOpenAndFollowsTheDownload) {
  world.vm->updateUpdateRequirement(requirement(false, linuxInstaller()));
  // Holding the call leaves it unfinished until finish(), so the state in the middle of the
  // download can be examined.
  world.openUpdateCall->hold = true;
  mount();
  settle();
  ASSERT_EQ(host.dialogs.size(), 1u);

  openSession().onPrimary();
  world.run();
  EXPECT_TRUE(scheduler->noticeOpen());
  EXPECT_EQ(world.openUpdateCall->calls, 1);
  EXPECT_TRUE(world.vm->consumeDesktopUpdateDialogConfirmation());
  // While the call is pending the dialog can be closed but its primary button is disabled, the
  // same pairing the phase table expects for downloading.
  EXPECT_EQ(host.shownModels.back().phase, DesktopUpdaterPhase::downloading);
  EXPECT_TRUE(host.shownModels.back().canClose);
  EXPECT_FALSE(host.shownModels.back().primaryActionEnabled);

  // The end of the call must neither close the dialog nor open another one.
  world.openUpdateCall->finish();
  settle();
  EXPECT_EQ(host.dialogs.size(), 1u);
  EXPECT_TRUE(scheduler->noticeOpen());
}

TEST_F(DesktopUpdateNoticeTest, AnswerTable) {
  struct Case {
    const char* name;
    DesktopUpdateNoticeAction action;
    bool required;
    // A pointer to member lets each row name the counter it expects in a world that is created
    // later. Null means that no call may be made.
    std::shared_ptr<ScriptedCall> HomeVmWorld::*call;
  };
  // The enumerator called unused is live: it leads to dismissCall, the call that hides the
  // version.
  const Case cases[] = {
      {"open required", DesktopUpdateNoticeAction::open, true, &HomeVmWorld::openUpdateCall},
      {"open available", DesktopUpdateNoticeAction::open, false, &HomeVmWorld::openUpdateCall},
      {"retry", DesktopUpdateNoticeAction::retry, false, &HomeVmWorld::openUpdateCall},
      {"third member hides the version", DesktopUpdateNoticeAction::unused, false,
       &HomeVmWorld::dismissCall},
      {"remind me later", DesktopUpdateNoticeAction::remindLater, false, nullptr},
      {"fallback", DesktopUpdateNoticeAction::fallbackDownload, false, &HomeVmWorld::fallbackCall},
      {"restart", DesktopUpdateNoticeAction::restart, false, &HomeVmWorld::restartCall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world for each row starts the counters at zero, so one row's calls cannot satisfy
    // the next.
    HomeVmWorld w;
    FakeHost h;
    auto s = DesktopUpdateNoticeScheduler::create(h);
    w.vm->updateUpdateRequirement(requirement(c.required, downloadPage()));
    s->setViewModel(w.vm);
    s->didChangeDependencies(english);
    const auto notice = s->currentNotice();
    ASSERT_TRUE(notice);
    // Hands the answer over directly with the current notice. No frame has run, so no dialog is
    // involved and only the mapping from action to call is tested.
    s->carryOut(c.action, *notice);
    w.run();
    const int total = w.openUpdateCall->calls + w.dismissCall->calls + w.fallbackCall->calls +
                      w.restartCall->calls;
    if (c.call == nullptr) {
      EXPECT_EQ(total, 0);
    } else {
      // One call on the expected counter and one in total together prove that the other three
      // stayed at zero.
      EXPECT_EQ((w.*c.call)->calls, 1);
      EXPECT_EQ(total, 1);
    }
    s->dispose();
  }
}

TEST_F(DesktopUpdateNoticeTest, DialogButtonsCloseWithTheirActions) {
  struct Case {
    const char* name;
    DesktopUpdaterPhase phase;
    std::function<void(DesktopUpdateNoticeDialogSession&)> press;
    std::shared_ptr<ScriptedCall> HomeVmWorld::*call;
  };
  // The same primary button leads to different calls by phase: updateAvailable and error reach
  // openUpdateCall, restartReady reaches restartCall.
  const Case cases[] = {
      {"primary opens the page", DesktopUpdaterPhase::updateAvailable,
       [](auto& s) { s.onPrimary(); }, &HomeVmWorld::openUpdateCall},
      {"primary restarts when ready", DesktopUpdaterPhase::restartReady,
       [](auto& s) { s.onPrimary(); }, &HomeVmWorld::restartCall},
      {"primary retries in error", DesktopUpdaterPhase::error, [](auto& s) { s.onPrimary(); },
       &HomeVmWorld::openUpdateCall},
      {"download manually", DesktopUpdaterPhase::error, [](auto& s) { s.onDownloadManually(); },
       &HomeVmWorld::fallbackCall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HomeVmWorld w;
    FakeHost h;
    auto s = DesktopUpdateNoticeScheduler::create(h);
    w.vm->updateUpdateRequirement(requirement(true, downloadPage()));
    w.vm->updateDesktopUpdaterState(updaterIn(c.phase));
    s->setViewModel(w.vm);
    s->didChangeDependencies(english);
    // Shows the notice without going through the frame queue, so the dialog exists at once and
    // frame() is not needed.
    s->showDesktopUpdateNotice(*s->currentNotice());
    ASSERT_EQ(h.dialogs.size(), 1u);
    c.press(*h.dialogs[0].session);
    w.run();
    // With the page-opening action each of these presses also closes the dialog, unlike the
    // managed installer, which keeps it open.
    EXPECT_FALSE(s->noticeOpen());
    EXPECT_EQ((w.*c.call)->calls, 1);
    s->dispose();
  }
}

TEST_F(DesktopUpdateNoticeTest, DisposeClosesAnOpenDialogWithoutAction) {
  world.vm->updateUpdateRequirement(requirement(false, downloadPage()));
  mount();
  settle();
  ASSERT_TRUE(scheduler->noticeOpen());
  scheduler->dispose();
  world.run();
  EXPECT_FALSE(scheduler->noticeOpen());
  EXPECT_EQ(world.openUpdateCall->calls, 0);
  // After dispose() a prompt request must have no effect, even when a frame is drawn.
  world.vm->requestDesktopUpdatePrompt();
  host.frame();
  EXPECT_EQ(host.dialogs.size(), 1u);
}

TEST(DesktopUpdateNoticeKeyTest, ActionWithoutVersionOrDigest) {
  HomeVmWorld world;
  // Without a version the key says "latest", and the toast uses a sentence that names no version.
  world.vm->updateUpdateRequirement(requirement(false, downloadPage(), std::nullopt));
  world.vm->updateDesktopUpdaterState(updaterIn(DesktopUpdaterPhase::pendingReleaseNotes));
  l10n::AppLocalizationsEn en;
  auto notice = desktopUpdateNotice(*world.vm, en);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->key(),
            "available|latest|https://vantorell.example/download/linux||pending_release_notes");
  auto toast = restartReadyToast(*notice, en);
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->text, "Restart the app to finish.");
  l10n::AppLocalizationsRu ru;
  EXPECT_EQ(restartReadyToast(*notice, ru)->text, "Перезапустите приложение, чтобы завершить.");

  // A verdict without an action is no notice; a blank reason falls back to the title text.
  world.vm->updateUpdateRequirement(requirement(true, std::nullopt));
  EXPECT_FALSE(desktopUpdateNotice(*world.vm, en));
  auto blank = requirement(true, downloadPage());
  // Two spaces count as blank, so the reason becomes the title text in the language passed in,
  // here Russian.
  blank.reason = "  ";
  world.vm->updateUpdateRequirement(blank);
  EXPECT_EQ(desktopUpdateNotice(*world.vm, ru)->reason, "Нужно обновление");
}

TEST(DesktopUpdaterNoticeModelTest, PhaseMappingAndButtons) {
  struct Case {
    // Stored is the updater's own phase and shown is the one the dialog presents. Idle becomes
    // updateAvailable, pendingReleaseNotes and installed become restartReady, and the other rows
    // keep their phase.
    DesktopUpdaterPhase stored;
    bool required;
    UpdateCta cta;
    DesktopUpdaterPhase shown;
    // Rows fill these by position, so their order matters. Remind later appears only for an idle,
    // available update; manual download only for an error with the download page; close only for
    // checking, downloading, verifying and installing.
    bool error, remindLater, downloadManually, close, toast;
  };
  const Case cases[] = {
      {DesktopUpdaterPhase::idle, false, downloadPage(), DesktopUpdaterPhase::updateAvailable,
       false, true, false, false, false},
      {DesktopUpdaterPhase::idle, true, downloadPage(), DesktopUpdaterPhase::updateAvailable, false,
       false, false, false, false},
      {DesktopUpdaterPhase::checking, false, linuxInstaller(), DesktopUpdaterPhase::checking, false,
       false, false, true, false},
      {DesktopUpdaterPhase::downloading, false, linuxInstaller(), DesktopUpdaterPhase::downloading,
       false, false, false, true, false},
      {DesktopUpdaterPhase::verifying, true, linuxInstaller(), DesktopUpdaterPhase::verifying,
       false, false, false, true, false},
      {DesktopUpdaterPhase::installing, true, linuxInstaller(), DesktopUpdaterPhase::installing,
       false, false, false, true, false},
      {DesktopUpdaterPhase::pendingReleaseNotes, false, linuxInstaller(),
       DesktopUpdaterPhase::restartReady, false, false, false, false, true},
      {DesktopUpdaterPhase::installed, false, linuxInstaller(), DesktopUpdaterPhase::restartReady,
       false, false, false, false, true},
      {DesktopUpdaterPhase::restartReady, true, linuxInstaller(), DesktopUpdaterPhase::restartReady,
       false, false, false, false, true},
      {DesktopUpdaterPhase::error, false, downloadPage(), DesktopUpdaterPhase::error, true, false,
       true, false, false},
      {DesktopUpdaterPhase::error, false, linuxInstaller(), DesktopUpdaterPhase::error, true, false,
       false, false, false},
  };
  l10n::AppLocalizationsEn en;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(settings::desktopUpdaterPhaseWireName(c.stored)) +
                 (c.required ? " required" : " available"));
    const auto model = DesktopUpdaterNoticeModel::fromUpdateRequirement(
        c.cta, en, "2.0.0", "reason", c.required, updaterIn(c.stored));
    EXPECT_EQ(model.phase, c.shown);
    EXPECT_EQ(model.isError, c.error);
    EXPECT_EQ(model.canRemindLater, c.remindLater);
    EXPECT_EQ(model.canDownloadManually, c.downloadManually);
    EXPECT_EQ(model.canClose, c.close);
    EXPECT_EQ(model.restartToast.has_value(), c.toast);
    // The primary button is disabled in exactly the phases that offer close, so the table needs no
    // column for it.
    EXPECT_EQ(model.primaryActionEnabled, !c.close);
  }
}

}  // namespace
}  // namespace clientcore::home
