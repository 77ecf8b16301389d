/*
 * Drives the update actions against a FakeHost that records confirmations, launcher requests,
 * opened addresses and settings writes, with switches that make single steps fail. Actions return
 * futures, so a test starts one, runs the fake loop until idle and then inspects the future and
 * the records. The records add up on one host, so later expectations in a test are running totals
 * unless a list is cleared. The last fixture wires the same actions into a real HomeViewModel, to
 * check how their outcomes turn into its state and texts.
 */
#include "client/src/features/home/route/home_update_actions.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "base/state/provider_container.h"
#include "client/src/core/platform/developer_log.h"
#include "client/src/features/home/route/home_route_test_support.h"

namespace clientcore::home {
namespace {

using base::async::FakeEventLoop;
using base::async::Future;
using settings::DesktopUpdaterPhase;
using testing_support::FakeHost;
using tunnel::TunnelPhase;
using updates::LinuxUpdaterLaunchStatus;
using updates::UpdateCta;
using updates::UpdateCtaKind;
using updates::UpdateInstallMode;
using updates::UpdateRequirementState;

// A managed installer, so starting it asks for confirmation. The digest is upper case and longer
// than twelve digits, which lets the confirmation test see it lowercased and cut.
UpdateCta linuxInstaller() {
  return UpdateCta{.kind = UpdateCtaKind::linuxInstaller,
                   .url = "https://vantorell.app/downloads/linux/vantorell_0.4.0_amd64.deb",
                   .label = "Установить обновление",
                   .description = "Скачаем, проверим и установим пакет.",
                   .installMode = UpdateInstallMode::downloadAndInstall,
                   .sha256 = "3F2A9C01D4E5B6A7C8D9E0F1",
                   .expectedPublisher = "Vantorell"};
}

// The counterpart that needs no consent: it opens externally and carries neither a checksum nor a
// publisher.
UpdateCta downloadPage() {
  return UpdateCta{.kind = UpdateCtaKind::directDownload,
                   .url = "https://vantorell.app/download",
                   .label = "Открыть страницу загрузки",
                   .description = "Скачайте новую версию.",
                   .installMode = UpdateInstallMode::openExternal};
}

// The two flags and the cta are set independently, so tests can build verdicts that have a flag
// but no action, or an action but no flag. Pass nullopt as the version to test texts without one.
UpdateRequirementState verdict(bool required, bool available, std::optional<UpdateCta> cta,
                               std::optional<std::string> version = "0.4.0") {
  UpdateRequirementState state;
  state.isRequired = required;
  state.isAvailable = available;
  state.cta = std::move(cta);
  state.latestVersion = std::move(version);
  return state;
}

// Check hasError() before calling: rethrowing a null exception_ptr is undefined behaviour. The
// marker text makes a wrong exception type show up in the comparison instead of ending the test.
std::string failureText(const Future<void>& f) {
  try {
    std::rethrow_exception(f.error());
  } catch (const base::async::StateError& e) {
    return e.what();
  } catch (...) {
    return "<not a StateError>";
  }
}

// Members are destroyed in reverse order, so the loop outlives the host, and the log sink goes
// before the vector it writes to.
class HomeUpdateActionsTest : public ::testing::Test {
 protected:
  // For actions expected to succeed. A failed ASSERT leaves just this helper, not the calling
  // test, so the expectations after the call still run.
  void run(Future<void> f) {
    loop.runUntilIdle();
    ASSERT_TRUE(f.isDone());
    EXPECT_FALSE(f.hasError());
  }

  FakeEventLoop loop;
  // Failed actions the tests inspect without awaiting them.
  base::async::ScopedUncaughtErrorHandler unawaited{[](std::exception_ptr) {}};
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::vector<std::string> logLines;
  platform::ScopedDeveloperLogSink logSink{[this](const platform::DeveloperLogEntry& e) {
    // The prefix filter keeps other components' lines out, so tests can compare the whole vector
    // exactly.
    if (e.message.starts_with("[HOME]")) logLines.emplace_back(e.message);
  }};
};

TEST_F(HomeUpdateActionsTest, ReconnectFlagIsSetOnlyWhileTheTunnelIsActive) {
  struct Case {
    std::optional<TunnelPhase> phase;
    bool flagged;
  };
  // Pins which phases count as active: from resolving the bundle through reconnecting the flag is
  // written, while a tunnel that is disconnecting, blocked or waiting for permission leaves the
  // settings alone.
  const Case cases[] = {
      {std::nullopt, false},
      {TunnelPhase::idle, false},
      {TunnelPhase::permissionRequired, false},
      {TunnelPhase::resolvingRuntimeBundle, true},
      {TunnelPhase::handshaking, true},
      {TunnelPhase::connected, true},
      {TunnelPhase::degraded, true},
      {TunnelPhase::reconnecting, true},
      {TunnelPhase::disconnecting, false},
      {TunnelPhase::blocked, false},
      {TunnelPhase::error, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase ? std::string(tunnel::tunnelPhaseName(*c.phase)) : "no snapshot");
    // A fresh host for each phase, so a write from one case can't satisfy or break the next.
    host = std::make_shared<FakeHost>();
    // Values set on purpose: had the action written a new state with just the flag, these two
    // fields would be lost and the comparison below would fail.
    host->storedSettings.desktopUpdaterState.phase = settings::DesktopUpdaterPhase::downloading;
    host->storedSettings.desktopUpdaterState.targetVersion = "1.2.0";
    if (c.phase) {
      host->snapshot = tunnel::TunnelSnapshot{};
      host->snapshot->phase = *c.phase;
    }
    const auto before = host->storedSettings.desktopUpdaterState;
    run(markReconnectAfterUpdateIfTunnelActive(host));
    if (!c.flagged) {
      EXPECT_TRUE(host->updaterWrites.empty());
      continue;
    }
    ASSERT_EQ(host->updaterWrites.size(), 1u);
    // The stored state is kept; only the flag is added.
    auto expected = before;
    // Setting the flag on a copy of the earlier state and comparing whole states also catches a
    // change to a field not named here.
    expected.reconnectAfterUpdate = true;
    EXPECT_EQ(host->updaterWrites[0], expected);
  }
}

TEST_F(HomeUpdateActionsTest, AFailedReconnectFlagWriteIsLoggedAndSwallowed) {
  host->snapshot = tunnel::TunnelSnapshot{};
  host->snapshot->phase = TunnelPhase::connected;
  // First the write fails, then the switch is reset and the load before it fails. Both exceptions
  // pass through the same handler, hence two identical log lines, and run() checks that neither
  // reaches the future.
  host->updaterWriteFails = true;
  run(markReconnectAfterUpdateIfTunnelActive(host));
  host->updaterWriteFails = false;
  host->settingsLoadFails = true;
  run(markReconnectAfterUpdateIfTunnelActive(host));
  EXPECT_EQ(logLines, (std::vector<std::string>{
                          "[HOME] Failed to persist post-update reconnect flag: runtime_error",
                          "[HOME] Failed to persist post-update reconnect flag: runtime_error"}));
}

TEST(HomeUpdateMappingTest, OnlyAVerdictWithAnActionCounts) {
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  struct Case {
    const char* name;
    UpdateRequirementState state;
    bool required;
    bool available;
    std::optional<std::string> en;
    std::optional<std::string> ru;
  };
  // The required text names no version, while the available text does when there is one: "0.4.0"
  // gives "Version 0.4.0 is available.", nullopt gives "Update available". The last three rows
  // miss either the action or both flags and must map to nothing.
  const Case cases[] = {
      {"required", verdict(true, false, downloadPage()), true, false, "Update the app to connect.",
       "Обновите приложение, чтобы подключиться."},
      {"available with a version", verdict(false, true, downloadPage()), false, true,
       "Version 0.4.0 is available.", "Доступна версия 0.4.0."},
      {"available without a version", verdict(false, true, downloadPage(), std::nullopt), false,
       true, "Update available", "Доступно обновление"},
      {"required without an action", verdict(true, false, std::nullopt), false, false, std::nullopt,
       std::nullopt},
      {"available without an action", verdict(false, true, std::nullopt), false, false,
       std::nullopt, std::nullopt},
      {"allowed with an action", verdict(false, false, downloadPage()), false, false, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HomeUpdateRequirementState english = mapHomeUpdateRequirement(c.state, en);
    EXPECT_EQ(english.required, c.required);
    EXPECT_EQ(english.available, c.available);
    EXPECT_EQ(english.reason, c.en);
    // The reason is produced at mapping time from the localizations passed in, so the same verdict
    // is mapped once per language.
    EXPECT_EQ(mapHomeUpdateRequirement(c.state, ru).reason, c.ru);
    if (c.required || c.available) {
      EXPECT_EQ(english.cta, c.state.cta);
      EXPECT_EQ(english.targetVersion, c.state.latestVersion);
    } else {
      // Comparing with a default state proves that no version or action leaks out of a verdict
      // that doesn't count, even though the input still holds "0.4.0".
      EXPECT_EQ(english, HomeUpdateRequirementState{});
    }
  }
}

TEST(HomeUpdateConfirmationTest, ContentHoldsDescriptionDetailsAndNote) {
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  const auto english = trustedDesktopUpdateConfirmation(en, linuxInstaller());
  EXPECT_EQ(english.title, "Install the update?");
  EXPECT_EQ(english.cancelLabel, "Cancel");
  EXPECT_EQ(english.confirmLabel, "Download and install");
  // Position 0 makes this a prefix check, so the order of description, details and note is fixed
  // too. The digest 3F2A9C01D4E5B6A7… appears as its first twelve digits in lower case, and the
  // source is the host part of the url.
  EXPECT_EQ(english.content.find("Скачаем, проверим и установим пакет.\n\n"
                                 "Publisher: Vantorell\nSHA-256: 3f2a9c01d4e5…\n"
                                 "Source: vantorell.app\n\n"),
            0u)
      << english.content;
  EXPECT_NE(english.content.find("administrator"), std::string::npos);

  auto bare = linuxInstaller();
  bare.sha256.reset();
  bare.expectedPublisher.reset();
  // This url has no host, so the source line drops out along with the publisher and checksum. With
  // the description empty as well, no blank lines may remain around the note.
  bare.url = "about:blank";
  bare.description = "";
  const auto russian = trustedDesktopUpdateConfirmation(ru, bare);
  EXPECT_EQ(russian.title, "Установить обновление?");
  EXPECT_EQ(russian.cancelLabel, "Отмена");
  EXPECT_EQ(russian.confirmLabel, "Скачать и установить");
  EXPECT_EQ(russian.content.find("\n"), std::string::npos) << "only the note is left";
  EXPECT_NE(russian.content.find("администратора"), std::string::npos);
}

TEST_F(HomeUpdateActionsTest, NothingToDoWithoutAnActionableVerdict) {
  // No verdict at all, an action with neither flag, and a flag without an action: the three ways
  // to have nothing to start.
  const std::optional<UpdateRequirementState> verdicts[] = {
      std::nullopt, verdict(false, false, linuxInstaller()), verdict(true, false, std::nullopt)};
  for (const auto& v : verdicts) {
    host->updateRequirement = v;
    // run() also checks that having nothing to do counts as success, not as a StateError. The
    // empty records after the loop cover all nine calls.
    run(openHomeUpdate(host));
    run(openHomeUpdateFallback(host));
    run(restartHomeToUpdate(host));
  }
  EXPECT_TRUE(host->confirmations.empty());
  EXPECT_TRUE(host->launcher->requests.empty());
  EXPECT_TRUE(host->launched.empty());
}

TEST_F(HomeUpdateActionsTest, LinuxInstallerStartsThroughTheLauncherAfterTheConfirmation) {
  host->updateRequirement = verdict(true, false, linuxInstaller());
  run(openHomeUpdate(host));
  ASSERT_EQ(host->confirmations.size(), 1u);
  ASSERT_EQ(host->launcher->requests.size(), 1u);
  EXPECT_EQ(host->launcher->requests[0].cta, linuxInstaller());
  // The version comes from the verdict's latestVersion, as the cta itself has none.
  EXPECT_EQ(host->launcher->requests[0].targetVersion, "0.4.0");
  EXPECT_TRUE(host->launched.empty());

  // Declined: nothing starts and the view model is told.
  host->confirmsUpdate = false;
  run(openHomeUpdate(host));
  // Running totals: the question was asked a second time, but the launcher still has its one
  // request from the first start.
  EXPECT_EQ(host->confirmations.size(), 2u);
  EXPECT_EQ(host->launcher->requests.size(), 1u);
  EXPECT_EQ(host->openUpdateCancels, 1);

  // A page that is gone declines without showing anything.
  host->confirmsUpdate = true;
  // The dialog would now be accepted, so the refusal can come just from the unmounted page. The
  // confirmation total stays at 2 while the cancellations rise to 2.
  host->isMounted = false;
  run(openHomeUpdate(host));
  EXPECT_EQ(host->confirmations.size(), 2u);
  EXPECT_EQ(host->openUpdateCancels, 2);
}

TEST_F(HomeUpdateActionsTest, ALaunchThatDoesNotStartFailsWithItsMessage) {
  struct Case {
    LinuxUpdaterLaunchStatus status;
    std::optional<std::string> message;
    bool russian;
    std::string expected;
  };
  // A message from the launcher is passed on unchanged whatever the status; without one, the text
  // follows the host's language.
  const Case cases[] = {
      {LinuxUpdaterLaunchStatus::checksumMismatch, "The package is damaged.", false,
       "The package is damaged."},
      {LinuxUpdaterLaunchStatus::launchFailed, std::nullopt, false, "Couldn’t start the update."},
      {LinuxUpdaterLaunchStatus::downloadFailed, std::nullopt, true,
       "Не удалось запустить обновление."},
  };
  for (const auto& c : cases) {
    host->updateRequirement = verdict(false, true, linuxInstaller());
    host->russian = c.russian;
    host->launcher->result.status = c.status;
    host->launcher->result.message = c.message;
    // run() expects success, so the loop is driven by hand here and the stored error is read
    // without an await.
    auto f = openHomeUpdate(host);
    loop.runUntilIdle();
    ASSERT_TRUE(f.hasError());
    EXPECT_EQ(failureText(f), c.expected);
  }

  EXPECT_EQ(updates::toString(updates::LinuxUpdaterLaunchStatus::launchFailed),
            "LinuxUpdaterLaunchStatus.launchFailed");
}

TEST_F(HomeUpdateActionsTest, OtherActionsOpenInTheBrowserWithoutAConfirmation) {
  host->updateRequirement = verdict(false, true, downloadPage());
  run(openHomeUpdate(host));
  EXPECT_EQ(host->launched, std::vector<std::string>{"https://vantorell.app/download"});
  EXPECT_TRUE(host->confirmations.empty());
  EXPECT_TRUE(host->launcher->requests.empty());

  // A browser that refuses to open is a failed start, reported with the update page's text and not
  // the download page's.
  host->browserOpens = false;
  auto f = openHomeUpdate(host);
  loop.runUntilIdle();
  ASSERT_TRUE(f.hasError());
  EXPECT_EQ(failureText(f), "Couldn’t open the update page.");

  // A Linux installer on another platform label is not this desktop's to install.
  host->browserOpens = true;
  host->launched.clear();
  // The spaces and the capital also exercise the trimming and lowercasing of the label.
  host->platform = " Windows ";
  host->updateRequirement = verdict(true, false, linuxInstaller());
  run(openHomeUpdate(host));
  EXPECT_EQ(host->launched, std::vector<std::string>{linuxInstaller().url});
  EXPECT_TRUE(host->launcher->requests.empty());
  // Consent depends on the cta, not on the platform, so the question is asked even though the
  // browser takes over.
  EXPECT_EQ(host->confirmations.size(), 1u) << "still a managed installer";
}

TEST_F(HomeUpdateActionsTest, FallbackOpensTheAddressWithoutConfirmationOrFlag) {
  // A connected tunnel and a managed installer are the conditions under which openHomeUpdate would
  // write the flag and ask, so the empty records below prove that the fallback does neither.
  host->snapshot = tunnel::TunnelSnapshot{};
  host->snapshot->phase = TunnelPhase::connected;
  host->updateRequirement = verdict(true, false, linuxInstaller());
  run(openHomeUpdateFallback(host));
  EXPECT_EQ(host->launched, std::vector<std::string>{linuxInstaller().url});
  EXPECT_TRUE(host->confirmations.empty());
  EXPECT_TRUE(host->updaterWrites.empty());
  EXPECT_TRUE(host->launcher->requests.empty());

  host->browserOpens = false;
  host->russian = true;
  auto f = openHomeUpdateFallback(host);
  loop.runUntilIdle();
  ASSERT_TRUE(f.hasError());
  // The fallback has its own text, distinct from the one openHomeUpdate uses when the browser
  // fails.
  EXPECT_EQ(failureText(f), "Не удалось открыть страницу загрузки.");
}

TEST_F(HomeUpdateActionsTest, AnUpdateStartedWhileConnectedSetsTheReconnectFlag) {
  host->updateRequirement = verdict(true, false, linuxInstaller());
  host->snapshot = tunnel::TunnelSnapshot{};
  host->snapshot->phase = TunnelPhase::connected;
  run(openHomeUpdate(host));
  // One write, made after consent and before the launch.
  ASSERT_EQ(host->updaterWrites.size(), 1u);
  EXPECT_TRUE(host->updaterWrites[0].reconnectAfterUpdate);

  // Declined: the flag is not touched.
  host->updaterWrites.clear();
  // The tunnel is still connected, so what keeps the writes empty is the refusal, which returns
  // before the flag is stored.
  host->confirmsUpdate = false;
  run(openHomeUpdate(host));
  EXPECT_TRUE(host->updaterWrites.empty());
}

TEST_F(HomeUpdateActionsTest, DismissRecordsTheIgnoreAndPassesItsFailureOn) {
  run(dismissHomeAvailableUpdate(host));
  EXPECT_EQ(host->ignores, 1);
  // The same host now fails to record the ignore. Nothing on the way catches that, so the caller's
  // future has to carry it.
  host->ignoreFails = true;
  auto f = dismissHomeAvailableUpdate(host);
  loop.runUntilIdle();
  EXPECT_TRUE(f.hasError());
}

TEST_F(HomeUpdateActionsTest, VerdictReactionFeedsTheViewModelAndAnswersTheMenuCheck) {
  HomeShellMenuUpdateCheck check;
  // Builds a verdict as the settings menu's check would leave it. The fetch time tells one check
  // from the next, so equal times stand for the same verdict delivered twice.
  auto menu = [](int64_t fetchedAt, bool available) {
    auto state =
        verdict(false, available, available ? std::optional(downloadPage()) : std::nullopt);
    state.evaluationSource = "shell_menu_update";
    state.checkedAt = base::time::UtcMicros(std::chrono::microseconds(fetchedAt));
    return state;
  };
  // The verdict found at start only reaches the view model.
  seedHomeUpdateRequirement(*host, menu(1, false));
  EXPECT_TRUE(host->snackBars.empty());
  EXPECT_EQ(host->mappedRequirements.size(), 1u);
  // Cleared so that the total of 3 below counts the reactions alone and index 2 is the last of
  // them.
  host->mappedRequirements.clear();

  reactToHomeUpdateRequirement(*host, check, menu(1, false));
  // The repeat carries the same time, 1, and must not show a second snack bar, yet it still goes
  // to the view model. The later verdict with time 2 offers an update and gets the prompt instead.
  reactToHomeUpdateRequirement(*host, check, menu(1, false));
  EXPECT_EQ(host->snackBars, std::vector<std::string>{"No updates"});
  EXPECT_EQ(host->lastDuration, std::chrono::milliseconds(3000));
  reactToHomeUpdateRequirement(*host, check, menu(2, true));
  EXPECT_EQ(host->updatePrompts, 1);
  EXPECT_EQ(host->snackBars.size(), 1u);
  ASSERT_EQ(host->mappedRequirements.size(), 3u);
  EXPECT_TRUE(host->mappedRequirements[2].available);
  EXPECT_EQ(host->mappedRequirements[2].reason, "Version 0.4.0 is available.");
}

// The route actions as the view model's update callbacks.
class HomeUpdateThroughViewModelTest : public HomeUpdateActionsTest {
 protected:
  void SetUp() override {
    // The host owns the view model and the view model owns these callbacks, so a shared_ptr
    // captured here would form a cycle and neither would be freed.
    std::weak_ptr<FakeHost> weak = host;
    auto through = [weak](Future<void> (*action)(std::shared_ptr<HomeRouteActionsHost>)) {
      return [weak, action]() -> Future<void> {
        if (auto h = weak.lock()) return action(h);
        // With the host gone there is nothing to act on, so the callback reports a finished action
        // instead of a failure.
        return Future<void>::ready();
      };
    };
    HomeViewModelArgs args;
    args.callbacks.onOpenUpdate = through(&openHomeUpdate);
    args.callbacks.onOpenUpdateFallback = through(&openHomeUpdateFallback);
    args.callbacks.onDismissAvailableUpdate = through(&dismissHomeAvailableUpdate);
    args.callbacks.onRestartToUpdate = through(&restartHomeToUpdate);
    host->viewModel = HomeViewModel::create(std::move(args));
    vm = host->viewModel;
    // The view model needs its texts before a test looks at them; the error strings expected below
    // are the English ones.
    vm->updateLocalizations(std::make_shared<l10n::AppLocalizationsEn>());
  }
  void TearDown() override { vm->dispose(); }

  void offer(UpdateRequirementState state) {
    // Both steps are needed: the actions read the verdict from the host, while the view model
    // learns of it through the reaction.
    host->updateRequirement = state;
    HomeShellMenuUpdateCheck check;
    reactToHomeUpdateRequirement(*host, check, state);
  }

  std::shared_ptr<HomeViewModel> vm;
};

TEST_F(HomeUpdateThroughViewModelTest,
       ConfirmationSkippedAfterTheDialogConfirmedAskedAgainNextTime) {
  offer(verdict(true, false, linuxInstaller()));
  // The mark is used up by the next start. The first openUpdate therefore launches without asking,
  // and the second, with no new mark, has to ask.
  vm->markDesktopUpdateConfirmedInDialog();
  run(vm->openUpdate());
  EXPECT_TRUE(host->confirmations.empty());
  EXPECT_EQ(host->launcher->requests.size(), 1u);
  // A launch that was accepted leaves the view model's updater state in the installing phase.
  EXPECT_EQ(vm->desktopUpdaterState().phase, DesktopUpdaterPhase::installing);

  run(vm->openUpdate());
  EXPECT_EQ(host->confirmations.size(), 1u);
  EXPECT_EQ(host->launcher->requests.size(), 2u);

  // Restarting runs the same start, with its confirmation.
  run(vm->restartToUpdate());
  EXPECT_EQ(host->confirmations.size(), 2u);
  EXPECT_EQ(host->launcher->requests.size(), 3u);
}

TEST_F(HomeUpdateThroughViewModelTest, CancelledConfirmationRestoresTheMirrorQuietly) {
  offer(verdict(false, true, linuxInstaller()));
  // Taken after the offer, since this is the state a cancelled start has to return to.
  const auto before = vm->desktopUpdaterState();
  host->confirmsUpdate = false;
  run(vm->openUpdate());
  // The action's future completes normally after a refusal, so the cancel mark set through the
  // host is what separates this case from a started update. No message or error may appear either.
  EXPECT_EQ(vm->desktopUpdaterState(), before);
  EXPECT_FALSE(vm->updateStatusMessage());
  EXPECT_FALSE(vm->actionError());
  EXPECT_TRUE(host->launcher->requests.empty());
}

TEST_F(HomeUpdateThroughViewModelTest, AFailedLaunchBecomesTheUpdatersErrorState) {
  offer(verdict(true, false, linuxInstaller()));
  host->launcher->result.status = LinuxUpdaterLaunchStatus::launchFailed;
  host->launcher->result.message.reset();
  // The StateError stops at the view model, so its own future succeeds. The user sees the view
  // model's general text, not the action's "Couldn’t start the update."
  run(vm->openUpdate());
  EXPECT_EQ(vm->desktopUpdaterState().phase, DesktopUpdaterPhase::error);
  EXPECT_EQ(vm->actionError(), "Couldn’t open the update. Try again.");
  EXPECT_FALSE(vm->updateStatusMessage());
}

TEST_F(HomeUpdateThroughViewModelTest, AFailedDismissalBringsTheBannerBack) {
  offer(verdict(false, true, downloadPage()));
  host->ignoreFails = true;
  run(vm->dismissAvailableUpdate());
  // The failed attempt must leave the offer visible, so that the user can dismiss it again.
  EXPECT_TRUE(vm->updateRequirement().available);
  EXPECT_EQ(vm->actionError(), "Couldn’t hide the update. Try again.");

  host->ignoreFails = false;
  run(vm->dismissAvailableUpdate());
  EXPECT_FALSE(vm->updateRequirement().available);
  // The fake counts the failed attempt too, so the total is 2.
  EXPECT_EQ(host->ignores, 2);
}

}  // namespace
}  // namespace clientcore::home
