/*
 * Checks how the home view model carries an app update from requirement to launch: the requirement
 * sets a mirrored updater state, opening a managed installer moves that state forward, and
 * failures end in an action error. The calls of HomeVmWorld can be held, finished or failed, so
 * tests can read the state while an action is pending and again after run() has let the result
 * arrive. The closing tests cover the status texts for each action kind and the installer and host
 * rules of UpdateCta.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "client/src/features/home/presentation/home_view_model.h"
#include "client/src/features/home/presentation/home_view_model_test_support.h"

namespace clientcore::home {
namespace {

using namespace testing_support;
using product_truth::CustomerRecoveryAction;
using settings::DesktopUpdaterPhase;
using updates::UpdateCta;
using updates::UpdateCtaKind;
using updates::UpdateInstallMode;

// Together the kind and downloadAndInstall make usesManagedInstaller() true, which is what lets
// the updater mirror move. Each call builds a new but equal value, so tests can pass "the same"
// action twice.
UpdateCta linuxInstaller() {
  return UpdateCta{.kind = UpdateCtaKind::linuxInstaller,
                   .url = "https://download.vantorell.example/linux/vantorell.deb",
                   .label = "Установить пакет Linux (.deb)",
                   .description = "Проверим и установим.",
                   .installMode = UpdateInstallMode::downloadAndInstall,
                   .sha256 = "ab12",
                   .expectedPublisher = "Vantorell"};
}

// Leaves install mode, digest and publisher unset, so this action counts as a plain page to open
// and not as a managed installer.
UpdateCta downloadPage() {
  return UpdateCta{.kind = UpdateCtaKind::directDownload,
                   .url = "https://vantorell.example/download/linux",
                   .label = "Открыть страницу загрузки Linux"};
}

// Sets exactly one of required and available. The version appears in the reason only for an
// available update: requirement(false, cta) reads "Version 2.0.0 is available.", while a required
// one keeps the same reason for any version.
HomeUpdateRequirementState requirement(bool required, std::optional<UpdateCta> cta,
                                       std::string version = "2.0.0") {
  HomeUpdateRequirementState r;
  r.required = required;
  r.available = !required;
  r.reason = required ? "Update the app to connect." : "Version " + version + " is available.";
  r.cta = std::move(cta);
  r.targetVersion = version;
  return r;
}

// Equality decides whether a new requirement is ignored, so a field missing from it would leave
// the screen with old content. Eleven edits, each to one field, must all be seen by both the
// comparison and the hash.
TEST(HomeUpdateRequirementStateTest, EqualityAndHashCoverWhatTheScreensShow) {
  const auto base = requirement(true, linuxInstaller());
  auto sameShown = base;
  EXPECT_EQ(sameShown, base);
  EXPECT_EQ(sameShown.hash(), base.hash());
  EXPECT_EQ(HomeUpdateRequirementState(), HomeUpdateRequirementState());

  struct Case {
    std::string name;
    HomeUpdateRequirementState changed;
  };
  std::vector<Case> cases;
  // Edits a fresh copy of base each time, so changes do not add up and the edits after "no action"
  // still have a cta to reach into.
  auto with = [&](std::string name, auto edit) {
    auto c = base;
    edit(c);
    cases.push_back({std::move(name), std::move(c)});
  };
  with("flag", [](auto& r) { r.available = true; });
  with("reason", [](auto& r) { r.reason = "other"; });
  with("version", [](auto& r) { r.targetVersion = "2.0.1"; });
  with("no action", [](auto& r) { r.cta.reset(); });
  with("kind", [](auto& r) { r.cta->kind = UpdateCtaKind::directDownload; });
  with("address", [](auto& r) { r.cta->url += "?x"; });
  with("label", [](auto& r) { r.cta->label = "x"; });
  with("description", [](auto& r) { r.cta->description = "x"; });
  with("install mode", [](auto& r) { r.cta->installMode = UpdateInstallMode::openExternal; });
  with("digest", [](auto& r) { r.cta->sha256 = "cd34"; });
  with("publisher", [](auto& r) { r.cta->expectedPublisher.reset(); });
  // Seeded with the base hash, so an edited field that hash() ignores would add nothing to the
  // set.
  std::unordered_set<size_t> hashes{base.hash()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.changed, base);
    hashes.insert(c.changed.hash());
  }
  // Eleven cases and the base give 12 hashes, which also requires the cases to differ from one
  // another.
  EXPECT_EQ(hashes.size(), cases.size() + 1);
}

// A repeated equal requirement must be a no-op, or a routine refresh would wipe the error the user
// is still reading. A requirement that differs, even just in version, clears the error and starts
// the mirror afresh.
TEST(HomeViewModelUpdateTest, SameRequirementTwiceKeepsTheUpdateError) {
  HomeVmWorld world;
  world.vm->updateUpdateRequirement(requirement(true, linuxInstaller()));
  EXPECT_FALSE(world.vm->canConnect());
  world.openUpdateCall->failure = plainFailure();
  world.vm->openUpdate();
  world.run();
  ASSERT_EQ(world.vm->actionError(), "Couldn’t open the update. Try again.");
  EXPECT_EQ(world.vm->actionErrorRecoveryAction(), CustomerRecoveryAction::openUpdate);

  // Taken after the failure has been handled, so its own notifications do not count.
  const int before = world.notifications;
  world.vm->updateUpdateRequirement(requirement(true, linuxInstaller()));
  EXPECT_EQ(world.notifications, before);
  EXPECT_TRUE(world.vm->actionError());

  world.vm->updateUpdateRequirement(requirement(true, linuxInstaller(), "2.0.1"));
  EXPECT_FALSE(world.vm->actionError());
  // A required update starts in idle, unlike an available one, which starts in updateAvailable.
  EXPECT_EQ(world.vm->desktopUpdaterState().phase, DesktopUpdaterPhase::idle);
  EXPECT_EQ(world.vm->desktopUpdaterState().targetVersion, "2.0.1");
}

// The mirror follows the requirement in both directions: an offered installer fills it and a
// requirement without an action empties it.
TEST(HomeViewModelUpdateTest, NewRequirementResetsTheMirror) {
  HomeVmWorld world;
  world.vm->updateUpdateRequirement(requirement(false, linuxInstaller()));
  EXPECT_EQ(world.vm->desktopUpdaterState().phase, DesktopUpdaterPhase::updateAvailable);
  EXPECT_EQ(world.vm->availableUpdateCta(), linuxInstaller());
  EXPECT_EQ(world.vm->availableUpdateReason(), "Version 2.0.0 is available.");
  // Still flagged as available, but with no action there is nothing to offer, so the state goes
  // back to its default, target version included.
  world.vm->updateUpdateRequirement(requirement(false, std::nullopt));
  EXPECT_EQ(world.vm->desktopUpdaterState(), settings::DesktopUpdaterUxState());
  EXPECT_FALSE(world.vm->availableUpdateCta());
}

TEST(HomeViewModelUpdateTest, ManagedInstallerMarksDownloadingThenInstalling) {
  HomeVmWorld world;
  world.vm->updateUpdateRequirement(requirement(true, linuxInstaller()));
  // Keeps the launch pending, since the downloading phase and its message exist only until the
  // call completes.
  world.openUpdateCall->hold = true;
  world.vm->openRequiredUpdate();
  EXPECT_EQ(world.vm->desktopUpdaterState().phase, DesktopUpdaterPhase::downloading);
  EXPECT_EQ(world.vm->desktopUpdaterState().targetVersion, "2.0.0");
  EXPECT_EQ(world.vm->updateStatusMessage(),
            "Downloading and checking the update. The installer will open by itself.");
  EXPECT_TRUE(world.vm->updateActionInFlight());
  // One update action at a time.
  world.vm->openRequiredUpdate();
  // The second request was made while the first was still held, so it must be dropped and not
  // queued.
  EXPECT_EQ(world.openUpdateCall->calls, 1);

  // finish() releases the held call and run() lets the view model take in the result; the checks
  // below need both.
  world.openUpdateCall->finish();
  world.run();
  EXPECT_EQ(world.vm->desktopUpdaterState().phase, DesktopUpdaterPhase::installing);
  EXPECT_EQ(world.vm->updateStatusMessage(), "Installer started. Finish it and reopen the app.");
  EXPECT_FALSE(world.vm->updateActionInFlight());
}

// Same launch as in the previous test, but the updater reports verifying while the call is
// pending. The completed launch must not overwrite that with installing.
TEST(HomeViewModelUpdateTest, LaunchKeepsALaterUpdaterPhase) {
  HomeVmWorld world;
  world.vm->updateUpdateRequirement(requirement(true, linuxInstaller()));
  world.openUpdateCall->hold = true;
  world.vm->openUpdate();
  settings::DesktopUpdaterUxState verifying;
  verifying.phase = DesktopUpdaterPhase::verifying;
  world.vm->updateDesktopUpdaterState(verifying);
  world.openUpdateCall->finish();
  world.run();
  EXPECT_EQ(world.vm->desktopUpdaterState().phase, DesktopUpdaterPhase::verifying);
}

TEST(HomeViewModelUpdateTest, CancelledConfirmationRestoresTheMirror) {
  HomeVmWorld world;
  world.vm->updateUpdateRequirement(requirement(false, linuxInstaller()));
  // A copy from before the launch, so the whole state can be compared and not just its phase.
  const auto before = world.vm->desktopUpdaterState();
  world.openUpdateCall->hold = true;
  world.vm->openUpdate();
  EXPECT_EQ(world.vm->desktopUpdaterState().phase, DesktopUpdaterPhase::downloading);
  // The mark has to be set before the call finishes. The call itself ends without a failure, so
  // the mark alone tells a cancellation from a started installer.
  world.vm->markOpenUpdateCancelled();
  world.openUpdateCall->finish();
  world.run();
  EXPECT_EQ(world.vm->desktopUpdaterState(), before);
  EXPECT_FALSE(world.vm->updateStatusMessage());
  EXPECT_FALSE(world.vm->actionError());
}

// A failed launch shows in two places: the mirror keeps the phase, attempt count, target version
// and message, and the action error holds the sentence for the user.
TEST(HomeViewModelUpdateTest, FailedLaunchRecordsTheUpdaterError) {
  HomeVmWorld world;
  world.vm->updateUpdateRequirement(requirement(false, linuxInstaller()));
  world.openUpdateCall->failure = plainFailure("checksum mismatch");
  world.vm->openUpdate();
  world.run();
  const auto& state = world.vm->desktopUpdaterState();
  EXPECT_EQ(state.phase, DesktopUpdaterPhase::error);
  // Counts the failed launch itself, so the first failure already gives 1.
  EXPECT_EQ(state.retryAttempt, 1);
  EXPECT_EQ(state.targetVersion, "2.0.0");
  EXPECT_TRUE(state.errorMessage.has_value());
  EXPECT_FALSE(world.vm->updateStatusMessage());
  EXPECT_EQ(world.vm->actionError(), "Couldn’t start the update. Try again.");
  world.russian();
  // The fake call still has its failure set, so this second launch fails too and yields the
  // Russian sentence.
  world.vm->openUpdate();
  world.run();
  EXPECT_EQ(world.vm->actionError(), "Не удалось запустить обновление. Попробуйте ещё раз.");
}

// Opening a web page says nothing about an installer, so the mirror must stay equal to its first
// value through a pending open, a finished one, a failed one and a failed restart.
TEST(HomeViewModelUpdateTest, DirectDownloadLeavesTheMirrorAlone) {
  HomeVmWorld world;
  world.vm->updateUpdateRequirement(requirement(false, downloadPage()));
  const auto mirror = world.vm->desktopUpdaterState();
  world.openUpdateCall->hold = true;
  world.vm->openUpdate();
  EXPECT_EQ(world.vm->desktopUpdaterState(), mirror);
  EXPECT_EQ(world.vm->updateStatusMessage(), "Opening the update page.");
  world.openUpdateCall->finish();
  world.run();
  EXPECT_EQ(world.vm->desktopUpdaterState(), mirror);
  EXPECT_FALSE(world.vm->updateStatusMessage());

  // With the hold off, the next calls complete within run() and need no finish().
  world.openUpdateCall->hold = false;
  world.openUpdateCall->failure = plainFailure();
  world.restartCall->failure = plainFailure();
  world.vm->openUpdate();
  world.run();
  world.vm->restartToUpdate();
  world.run();
  EXPECT_EQ(world.vm->desktopUpdaterState(), mirror);
}

// The banner is hidden at once, before the dismissal is known to have worked, so a failure has to
// put the same requirement back and explain why it returned.
TEST(HomeViewModelUpdateTest, FailedDismissalBringsTheBannerBack) {
  HomeVmWorld world;
  const auto available = requirement(false, downloadPage());
  world.vm->updateUpdateRequirement(available);
  world.dismissCall->hold = true;
  world.vm->dismissAvailableUpdate();
  EXPECT_EQ(world.vm->updateRequirement(), HomeUpdateRequirementState());
  world.dismissCall->fail(plainFailure());
  world.run();
  EXPECT_EQ(world.vm->updateRequirement(), available);
  EXPECT_EQ(world.vm->actionError(), "Couldn’t hide the update. Try again.");
  EXPECT_EQ(world.vm->actionErrorRecoveryAction(), CustomerRecoveryAction::openUpdate);
}

// Restoring the dismissed requirement blindly would replace the 3.0.0 one that arrived in the
// meantime, so the restore applies only if nothing newer has come.
TEST(HomeViewModelUpdateTest, FailedDismissalKeepsANewerRequirement) {
  HomeVmWorld world;
  world.vm->updateUpdateRequirement(requirement(false, downloadPage()));
  world.dismissCall->hold = true;
  world.vm->dismissAvailableUpdate();
  const auto newer = requirement(true, linuxInstaller(), "3.0.0");
  world.vm->updateUpdateRequirement(newer);
  world.dismissCall->fail(plainFailure());
  world.run();
  EXPECT_EQ(world.vm->updateRequirement(), newer);
}

TEST(HomeViewModelUpdateTest, FallbackAndRestart) {
  HomeVmWorld world;
  world.vm->openFallbackUpdate();
  world.run();
  // Without a requirement there is no page to fall back to, so the call is not made.
  EXPECT_EQ(world.fallbackCall->calls, 0);

  world.vm->updateUpdateRequirement(requirement(true, linuxInstaller()));
  world.fallbackCall->hold = true;
  world.vm->openFallbackUpdate();
  EXPECT_EQ(world.vm->updateStatusMessage(), "Opening the download page.");
  // Ends the held call with a failure; the status message must go away and the error take its
  // place.
  world.fallbackCall->fail(plainFailure());
  world.run();
  EXPECT_FALSE(world.vm->updateStatusMessage());
  EXPECT_EQ(world.vm->actionError(), "Couldn’t open the download page. Try again.");

  world.restartCall->failure = plainFailure();
  world.vm->restartToUpdate();
  world.run();
  EXPECT_EQ(world.vm->actionError(), "Couldn’t start the update. Try again.");
  // The action here is a managed installer, so a failed restart does reach the mirror, unlike in
  // the direct download test.
  EXPECT_EQ(world.vm->desktopUpdaterState().phase, DesktopUpdaterPhase::error);
}

// Each prompt request counts and notifies, even when two come in a row. The dialog confirmation
// works the other way: it can be consumed once, reading false, then true after the mark, then
// false again.
TEST(HomeViewModelUpdateTest, PromptCounterAndDialogConfirmation) {
  HomeVmWorld world;
  const int before = world.notifications;
  world.vm->requestDesktopUpdatePrompt();
  world.vm->requestDesktopUpdatePrompt();
  EXPECT_EQ(world.vm->desktopUpdatePromptRequests(), 2);
  EXPECT_EQ(world.notifications, before + 2);

  EXPECT_FALSE(world.vm->consumeDesktopUpdateDialogConfirmation());
  world.vm->markDesktopUpdateConfirmedInDialog();
  EXPECT_TRUE(world.vm->consumeDesktopUpdateDialogConfirmation());
  EXPECT_FALSE(world.vm->consumeDesktopUpdateDialogConfirmation());
}

// These functions take just the language and the action, so no world is needed. The wording goes
// by kind: a store page has an opening text but no success text, and no action means no text.
TEST(HomeUpdateStatusTextTest, ByActionKind) {
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  EXPECT_EQ(homeUpdateActionStatus(ru, linuxInstaller()),
            "Скачиваем и проверяем обновление. Установщик откроется сам.");
  EXPECT_EQ(homeUpdateSuccessStatus(ru, linuxInstaller()),
            "Установщик запущен. Завершите установку и перезапустите приложение.");
  // Only the kind is changed from the download page, so the different wording can come from
  // nothing else.
  UpdateCta apk = downloadPage();
  apk.kind = UpdateCtaKind::androidDirectApk;
  EXPECT_EQ(homeUpdateActionStatus(en, apk), "Opening the official download.");
  EXPECT_EQ(homeUpdateSuccessStatus(en, apk), "Download started. Install the file when it’s done.");
  UpdateCta store = downloadPage();
  store.kind = UpdateCtaKind::store;
  EXPECT_EQ(homeUpdateActionStatus(ru, store), "Открываем страницу обновления.");
  EXPECT_FALSE(homeUpdateSuccessStatus(en, store));
  EXPECT_FALSE(homeUpdateActionStatus(en, std::nullopt));
}

// A managed installer needs the install mode as well as the kind: switching the same action to
// openExternal is enough to lose it.
TEST(UpdateCtaTest, ManagedInstallerAndSourceHost) {
  EXPECT_TRUE(linuxInstaller().usesManagedInstaller());
  UpdateCta external = linuxInstaller();
  external.installMode = UpdateInstallMode::openExternal;
  EXPECT_FALSE(external.usesManagedInstaller());
  EXPECT_FALSE(downloadPage().usesManagedInstaller());
  EXPECT_EQ(linuxInstaller().sourceHost(), "download.vantorell.example");
  UpdateCta upper = downloadPage();
  // The host is taken after trimming and is lowercased without scheme, port or path, so this
  // address gives the plain lowercase name checked below.
  upper.url = " https://Download.Vantorell.EXAMPLE:443/x ";
  EXPECT_EQ(upper.sourceHost(), "download.vantorell.example");
  // A valid address with no host part, for which the result must be empty instead of a made-up
  // name.
  upper.url = "about:blank";
  EXPECT_FALSE(upper.sourceHost());
}

}  // namespace
}  // namespace clientcore::home
