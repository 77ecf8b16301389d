/*
 * Drives the diagnostics view model through report assembly, upload, network check, local repair
 * and the stable-mode switch, and checks the state it publishes, the console lines it prints and
 * the requests that leave it. The fixture runs on a fake event loop, so waits of seconds pass in
 * virtual time. A test scripts the controller, daemon, vault or permission requester first, then
 * calls open(), which builds a container and clears the record of published states, and then puts
 * each operation through finish(). finish() demands a future without error, so failures are looked
 * for in the state's message codes or in the recorded lines. The helper functions behind the
 * summaries and the repair are tested without the fixture.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_view_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/async/clock.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/diagnostics/presentation/diagnostics_view_model_metadata.h"
#include "client/src/features/product_truth/client_status_taxonomy.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/settings/presentation/settings_providers.h"
#include "client/src/features/updates/application/testing/scripted_update_requirement.h"
#include "client/src/features/vpn/application/testing/coordinator_world.h"
#include "client/src/features/vpn/data/routing_asset_file_store.h"
#include "client/src/features/vpn/data/routing_asset_repository.h"

namespace clientcore::diagnostics {
namespace {

namespace fs = std::filesystem;
using base::async::Completer;
using base::async::Future;
using base::json::Json;
using tunnel::TunnelPhase;
using Code = DiagnosticsMessageCode;
using Vault = secure_storage::fakes::InMemorySecureVault;
using namespace std::chrono;

// Leaving channelBlocked out keeps it empty, which is a different answer from false: the host said
// nothing about the channel.
vpn::ForegroundNotificationPermissionStatus permissionStatus(
    bool granted, std::optional<bool> channelBlocked = std::nullopt) {
  vpn::ForegroundNotificationPermissionStatus s;
  s.checked = true;
  s.granted = granted;
  s.channelBlocked = channelBlocked;
  return s;
}

// Answers each status read with the next completer the test holds, or at once.
class HeldPermission final : public vpn::ForegroundNotificationPermissionRequester {
 public:
  // Shares the path of currentStatus(), so hold and fail act on both calls in the same way.
  Future<vpn::ForegroundNotificationPermissionStatus> ensurePermission() override {
    return currentStatus();
  }
  Future<vpn::ForegroundNotificationPermissionStatus> currentStatus() override {
    ++reads;
    // Tested before hold: with both flags set, the read fails at once and no completer is queued.
    if (fail)
      return Future<vpn::ForegroundNotificationPermissionStatus>::failed(
          std::make_exception_ptr(std::runtime_error("host silent")));
    if (hold) {
      // A deque keeps its earlier elements in place when it grows, so a completer the test already
      // refers to stays valid while later reads add more. The index in held is the order of the
      // reads.
      held.emplace_back();
      return held.back().future();
    }
    return Future<vpn::ForegroundNotificationPermissionStatus>::ready(answer);
  }
  vpn::ForegroundNotificationPermissionStatus answer = permissionStatus(true);
  bool hold = false;
  bool fail = false;
  int reads = 0;
  std::deque<Completer<vpn::ForegroundNotificationPermissionStatus>> held;
};

// A routing-asset store whose tree deletion fails, as a cache directory that cannot go.
class StuckStore final : public vpn::RoutingAssetFileStore {
 public:
  // Answers yes for every path, so code that looks before it deletes still goes on to removeTree()
  // and meets the failure.
  bool exists(const std::string&) override { return true; }
  void removeTree(const std::string& path) override {
    throw std::runtime_error("cannot remove " + path);
  }
};

// The view model over the coordinator's world: the real bridge over the fake daemon, the
// scripted controller, the real settings, session and catalog over an in-memory vault, the real
// exporter on a private directory; console lines and published states are recorded.
class DiagnosticsViewModelTest : public ::testing::Test, public vpn::testing::CoordinatorWorld {
 protected:
  void SetUp() override {
    // The process id and the test name together give each test its own directory, so tests running
    // in parallel processes do not share files.
    root = fs::temp_directory_path() /
           ("diag-vm-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a directory left by an earlier run that ended early could have
    // the same name.
    fs::remove_all(root);
    fs::create_directories(root);
    // The diagnostics value is itself JSON text inside the JSON answer, hence the dump(): the
    // client has to parse twice, first the answer and then this string.
    daemon.setDefault(
        "exportDiagnostics",
        fakes::daemon::FakeDaemon::json(
            {{"ok", true},
             {"diagnostics",
              Json{{"platform", "linux"}, {"daemon", {{"version", "1.0"}}}, {"interface", "vt0"}}
                  .dump()}}));
  }
  void TearDown() override {
    // The listener goes first so that disposal cannot record states. The loop then runs whatever
    // disposal left queued, and the files are deleted last, when that work can no longer need
    // them.
    stateListener.close();
    if (container) container->dispose();
    loop.runUntilIdle();
    fs::remove_all(root);
  }

  std::vector<base::state::Override> diagnosticsOverrides() {
    // The lambda holds its own copy of the path. SetUp() does not create the bundles directory,
    // and the disposal test relies on that: the directory exists only once a bundle has been
    // written.
    auto exporter = std::make_shared<DiagnosticsFileExporter>(
        [dir = (root / "bundles").string()] { return dir; },
        std::shared_ptr<const base::time::Clock>(wall));
    std::vector<base::state::Override> o{
        network::controlPlaneClientProvider.overrideWithValue(
            std::shared_ptr<network::ControlPlaneClient>(client)),
        tunnel::applicationSupportDirectoryProvider.overrideWithValue((root / "support").string()),
        diagnosticsFileExporterProvider.overrideWithValue(exporter),
        vpn::foregroundNotificationPermissionRequesterProvider.overrideWithValue(
            std::shared_ptr<vpn::ForegroundNotificationPermissionRequester>(permission)),
        updates::testing::scriptedUpdateRequirement(),
    };
    // The entries are moved out, so a test has to fill extra before open(), and one filling serves
    // one open() only.
    for (auto& e : extra) o.push_back(std::move(e));
    return o;
  }

  // Builds the view model and waits for its first state.
  DiagnosticsViewModel& open() {
    // open() may be called again within a test. The old subscription is closed before start() sets
    // up the next container, so that the old one adds nothing to published.
    stateListener.close();
    start(diagnosticsOverrides());
    stateListener = container->listen(
        diagnosticsViewModelProvider,
        [this](const auto&, const base::state::AsyncValue<DiagnosticsViewState>& v) {
          // A loading value can still carry the previous state, so isLoading() is tested as well;
          // otherwise a rebuild would record an old state as a new one.
          if (const auto* s = v.valueOrNull(); s && !v.isLoading()) published.push_back(*s);
        });
    settle(container->element(diagnosticsViewModelProvider).future());
    // The states of the build itself are dropped, so a test counts only what its own operations
    // publish. The console lines are kept, so a test that expects none also covers the opening.
    published.clear();
    return vm();
  }
  DiagnosticsViewModel& vm() {
    return base::state::readNotifier(*container, diagnosticsViewModelProvider);
  }
  // Returns a copy, which stays as it was while the view model moves on. If there is no value the
  // test is marked failed, and the default state keeps the caller from reading through a null
  // pointer.
  DiagnosticsViewState state() {
    auto v = container->read(diagnosticsViewModelProvider);
    EXPECT_NE(v.valueOrNull(), nullptr);
    return v.valueOrNull() ? *v.valueOrNull() : DiagnosticsViewState{};
  }
  // Runs the loop until the operation is done, timed waits included. The ASSERT macros return from
  // this helper only, so the calling test goes on after a failure here.
  void finish(Future<void> f) {
    run(f);
    ASSERT_TRUE(loop.drain());
    loop.runUntilIdle();
    ASSERT_TRUE(f.isDone());
    EXPECT_FALSE(f.hasError());
  }
  static SupportPacketIntake intake() {
    return SupportPacketIntake(SupportIssueType::connection,
                               product_truth::resolveClientStatusPresentation({}));
  }
  std::vector<base::net::http::testing::RecordedRequest> requestsTo(const std::string& path) const {
    std::vector<base::net::http::testing::RecordedRequest> out;
    for (const auto& r : http->requests()) {
      // The whole address is compared, so a request with a query string added to the path would
      // not be found.
      if (r.url == session::testing_support::url(path.c_str())) out.push_back(r);
    }
    return out;
  }
  // Consent is given elsewhere (the repository only withdraws it); seeded as that flow stores it.
  void giveConsent() { vault->seed("vt_diagnostics_consent", "true"); }

  fs::path root;
  // Shared with the container, so a test can change the answer, hold it or make it fail after
  // open().
  std::shared_ptr<HeldPermission> permission = std::make_shared<HeldPermission>();
  std::vector<base::state::Override> extra;
  base::state::ProviderSubscription stateListener;
  std::vector<DiagnosticsViewState> published;
  std::vector<std::string> lines;
  // Declared after lines and therefore destroyed before it: the sink is gone by the time the
  // vector it writes to is. Keep this order when adding members.
  platform::ScopedConsolePrintSink sink{[this](std::string_view l) { lines.emplace_back(l); }};
};

TEST_F(DiagnosticsViewModelTest, BuildReadsTheLiveStatusAndTheListenerKeepsItCurrent) {
  // The controller's records are set before open(), because this part of the test is about what
  // the build itself reads.
  controller->initialSnapshot = tunnel::idleTunnelSnapshot();
  controller->runtimeRefresh.supported = true;
  controller->telemetry.hasAttempt = true;
  settle(settings::SettingsRepository(vault).setAllowLanAccess(true));
  open();
  DiagnosticsViewState s = state();
  EXPECT_TRUE(s.settings.allowLanAccess);
  EXPECT_TRUE(s.runtimeRefresh.supported);
  EXPECT_TRUE(s.connectTelemetry.hasAttempt);
  EXPECT_EQ(s.foregroundNotificationPermission, permission->answer);
  EXPECT_EQ(s.protocolPreference, vpn::VpnProtocolPreference::automatic);
  EXPECT_FALSE(s.exportedJson || s.exportError || s.networkCheck || s.isExporting);
  EXPECT_EQ(vm().buildGeneration(), 1u);

  // Setting the field tells nobody. The snapshot published next is what makes the listener read
  // the records again, so the probe arrives together with the new phase.
  controller->probe.hasProbe = true;
  controller->publish(tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::connected}));
  loop.runUntilIdle();
  s = state();
  EXPECT_EQ(s.tunnelSnapshot.phase, TunnelPhase::connected);
  EXPECT_TRUE(s.connectivityProbe.hasProbe);
  EXPECT_TRUE(s.settings.allowLanAccess) << "the listener leaves the rest";

  container->invalidate(diagnosticsViewModelProvider);
  EXPECT_EQ(vm().buildGeneration(), 3u) << "moved by the disposal and by the rebuild";
}

// The failing read must not fail the build: open() still gets a state, and the permission in it
// equals a default-constructed status.
TEST_F(DiagnosticsViewModelTest, UnreadableNotificationStatusIsNothingKnown) {
  permission->fail = true;
  open();
  EXPECT_EQ(state().foregroundNotificationPermission,
            vpn::ForegroundNotificationPermissionStatus{});
}

// The first refresh is still waiting for its permission answer when the second begins. Its result
// is then outdated and must be dropped, so two refreshes give one published state.
TEST_F(DiagnosticsViewModelTest, OverlappingRefreshesPublishOnceWithTheLaterValues) {
  DiagnosticsViewModel& model = open();
  permission->hold = true;
  Future<void> first = model.refreshSystemStatus();
  loop.runUntilIdle();
  // Saved between the two refreshes, so the published state can be told to hold the settings as
  // they were for the second one.
  settle(settings::SettingsRepository(vault).setLaunchOnStartup(true));
  Future<void> second = model.refreshSystemStatus();
  loop.runUntilIdle();
  // Both refreshes must have asked for themselves; a second one that merely joined the first would
  // leave a single completer, and held[1] below would not exist.
  ASSERT_EQ(permission->held.size(), 2u);
  // The older answer comes first, at a moment when nothing newer has been published yet. It has to
  // be dropped because a later refresh has started, not because one has finished.
  permission->held[0].complete(permissionStatus(false));
  permission->held[1].complete(permissionStatus(true, true));
  finish(first);
  finish(second);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_TRUE(published[0].settings.launchOnStartup);
  EXPECT_EQ(published[0].foregroundNotificationPermission.channelBlocked, true);
  // Dropping an outdated result is normal and prints nothing.
  EXPECT_TRUE(lines.empty());
}

TEST_F(DiagnosticsViewModelTest, FailingSettingsLoadKeepsTheStateAndPrintsTheLine) {
  DiagnosticsViewModel& model = open();
  const DiagnosticsViewState before = state();
  // Set after open(), since the build loads the settings too. One unreadable key is enough to fail
  // the whole refresh, so no partly refreshed state is published.
  vault->failOn(Vault::Op::kRead, "vt_routing_mode");
  finish(model.refreshSystemStatus());
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(state().settings.routingMode, before.settings.routingMode);
  ASSERT_EQ(lines.size(), 1u);
  // rfind() with position 0 can match only at the start, which makes this a starts-with test. The
  // rest of the line depends on the error and is left open.
  EXPECT_EQ(lines[0].rfind("[DIAGNOSTICS] System status refresh unavailable: ", 0), 0u) << lines[0];
}

TEST_F(DiagnosticsViewModelTest, AssembledReportCarriesTheMetadataAndIsPostedOnlyWithConsent) {
  // The pass without consent has to come first: consent is seeded into the vault that both passes
  // share and is not taken back.
  for (bool consent : {false, true}) {
    SCOPED_TRACE(consent ? "consent" : "no consent");
    if (consent) giveConsent();
    // The controller serves both passes, so the events traced in the first are removed before the
    // second report is built.
    controller->stateTrace.events.clear();
    DiagnosticsViewModel& model = open();
    finish(model.assembleBundle(intake()));
    const DiagnosticsViewState s = state();
    ASSERT_TRUE(s.exportedJson.has_value());
    // The file is asserted before its path is read below; on failure the message shows the report
    // that could not be written.
    ASSERT_TRUE(s.exportedFile.has_value()) << *s.exportedJson;
    EXPECT_TRUE(fs::is_regular_file(s.exportedFile->path));
    auto report = base::json::parse(*s.exportedJson);
    ASSERT_TRUE(report && report->is_object());
    // The key "build" would sort before "format", so this holds only while the JSON type keeps the
    // order of insertion and the report writes its format first.
    EXPECT_EQ(report->begin().key(), "format");
    EXPECT_EQ((*report)["client_platform"], "linux");
    for (const char* key :
         {"build", "client_update_manifest", "subscription_refresh", "runtime_refresh",
          "connect_telemetry", "connectivity_probe", "state_trace",
          "foreground_notification_permission", "traffic_block_without_vpn", "support_summary",
          "network_diagnosis", "quick_summary", "product_settings", "privacy"}) {
      EXPECT_TRUE(report->contains(key)) << key;
    }
    EXPECT_FALSE(report->contains("network_restriction_check")) << "no check was run";
    // The report is built and saved in both passes and records the consent it was made under; only
    // the post to the server depends on it.
    EXPECT_EQ((*report)["product_settings"]["diagnostics_consent"], consent);
    EXPECT_EQ((*report)["product_settings"]["selected_transport_mode"], "stable");
    EXPECT_EQ(requestsTo("/client/network-diagnosis").size(), consent ? 1u : 0u);
  }
}

// Reads four bytes, lowest first: 50 4b 03 04 gives 0x50 | 0x4b00 | 0x030000 | 0x04000000 =
// 0x04034b50. The step through uint8_t matters where char is signed, since a byte above 0x7f would
// otherwise spread its sign over the higher bits. The caller makes sure that at + 3 is within the
// text.
uint32_t le32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

TEST_F(DiagnosticsViewModelTest, DaemonExportBecomesALinuxBundleWithoutTheSnapshotSecrets) {
  const std::string address = "203.0.113.77";
  const std::string session = "sess-9f8e7d6c5b4a3f2e";
  // The address is planted twice, with a port inside the snapshot and bare in a free line of log
  // text. Leaving out the snapshot's field would therefore not be enough to pass; the text has to
  // be cleared as well.
  daemon.setDefault(
      "exportDiagnostics",
      fakes::daemon::FakeDaemon::json(
          {{"ok", true},
           {"diagnostics", Json{{"platform", "linux"},
                                {"daemon", {{"version", "1.0"}}},
                                {"tunnel_snapshot",
                                 {{"phase", "connected"},
                                  {"server_endpoint", address + ":443"},
                                  {"session_id", session}}},
                                {"last_log_line", "handshake with " + address + " ok"}}
                               .dump()}}));
  DiagnosticsViewModel& model = open();
  finish(model.assembleBundle(intake()));
  const DiagnosticsViewState s = state();
  ASSERT_TRUE(s.exportedFile.has_value()) << s.exportedJson.value_or("<none>");
  // Opened as binary so that the archive's bytes arrive unchanged, since offsets are computed on
  // them below.
  std::ifstream in(s.exportedFile->path, std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(in)), {});
  // Searching the raw archive means something only because its entries are stored uncompressed; in
  // a compressed one the secrets could be present and still not be found.
  for (const std::string& secret : {address, session}) {
    EXPECT_EQ(zip.find(secret), std::string::npos) << secret;
    EXPECT_EQ(s.exportedJson->find(secret), std::string::npos) << secret;
    EXPECT_EQ(s.exportedSupportPacketJson->find(secret), std::string::npos) << secret;
  }
  // The archive is stored: the manifest's bytes follow its local header's name.
  const size_t name = zip.find("manifest.json");
  ASSERT_NE(name, std::string::npos);
  // A ZIP local header has 30 fixed bytes before the file name. The first match of the name is
  // taken to be the one in that header, not the one in the directory at the archive's end, and the
  // signature check on the next line confirms it.
  const size_t header = name - 30;
  ASSERT_EQ(le32(zip, header), 0x04034b50u);
  // 13 is the length of "manifest.json", so the data is taken to start right after the name, with
  // no extra field between. Offset 18 of the header holds the compressed size, which for a stored
  // entry is the size of the data.
  auto manifest = base::json::parse(zip.substr(name + 13, le32(zip, header + 18)));
  ASSERT_TRUE(manifest && manifest->is_object());
  EXPECT_EQ((*manifest)["platform"], "linux");
  // The export is the last thing asked of the daemon: building the bundle from its answer sends no
  // further call.
  EXPECT_EQ(daemon.methods().back(), "exportDiagnostics");
}

// An update verdict that has not come yet.
class SlowUpdateRequirement final : public updates::testing::ScriptedUpdateRequirementController {
 public:
  // The build stays pending until the test completes first, so one object covers both the missing
  // verdict and the late one.
  Future<State> build(base::state::Ref&) override { return first.future(); }
  Completer<State> first;
};

TEST_F(DiagnosticsViewModelTest, UpdateBlockReadsTheVerdictOrIsUnavailableAfterTwoSeconds) {
  auto slow = std::make_shared<SlowUpdateRequirement>();
  // The factory returns the object the test holds, so completing slow->first reaches the
  // controller inside the container.
  extra.push_back(updates::updateRequirementControllerProvider.overrideWith(
      [slow]() -> std::shared_ptr<updates::UpdateRequirementController> { return slow; }));
  DiagnosticsViewModel& model = open();
  const auto started = loop.now();
  finish(model.assembleBundle(intake()));
  // Assembly gives the verdict two seconds and then goes on without it, so a silent update service
  // delays a report but cannot block it.
  EXPECT_GE(loop.now() - started, seconds(2)) << "waited for the verdict in virtual time";
  auto report = base::json::parse(*state().exportedJson);
  ASSERT_TRUE(report);
  // The whole block is compared, so the fallback may not carry further keys, such as a version
  // nobody has confirmed.
  EXPECT_EQ((*report)["client_update_manifest"],
            (Json{{"platform", "linux"}, {"enforced", true}, {"status", "unavailable"}}));
  EXPECT_EQ((*report)["quick_summary"]["last_sync_freshness"], "unknown")
      << "the subscription refresh was never checked";

  updates::UpdateRequirementState required;
  required.isRequired = true;
  required.latestVersion = "9.0.0";
  required.cta = updates::UpdateCta{};
  required.cta->kind = updates::UpdateCtaKind::linuxInstaller;
  required.cta->url = "https://downloads.vantorell.app/linux/vantorell.deb";
  required.cta->sha256 = std::string(64, 'b');
  // Giving up after two seconds did not cancel the controller's build. Completing it now lets the
  // second report read the verdict from the same container, without another open().
  slow->first.complete(required);
  finish(model.assembleBundle(intake()));
  report = base::json::parse(*state().exportedJson);
  ASSERT_TRUE(report);
  const Json& update = (*report)["client_update_manifest"];
  EXPECT_EQ(update["status"], "required");
  EXPECT_EQ(update["latest_version"], "9.0.0");
  EXPECT_EQ(update["cta_kind"], "linux_installer");
  // Only the host of the download address goes into the report; the path to the installer is left
  // out.
  EXPECT_EQ(update["cta_host"], "downloads.vantorell.app");
  // The two flags are compared with each other, not with a fixed value: the rule tested here is
  // that they agree.
  EXPECT_EQ(update["trusted_desktop_updater"], update["managed_installer"]);
  const Json& attention = (*report)["quick_summary"]["attention"];
  EXPECT_NE(std::find(attention.begin(), attention.end(), "update_required"), attention.end())
      << attention.dump();
}

TEST_F(DiagnosticsViewModelTest, UnreadableControllerStillGivesTheSummaries) {
  controller->statusReadError = std::make_exception_ptr(std::runtime_error("gone"));
  DiagnosticsViewModel& model = open();
  // The view model still builds when the controller cannot be read, and its records stay at their
  // defaults.
  EXPECT_FALSE(state().runtimeRefresh.supported);
  // Lines printed while opening are dropped, so the one looked for below has to come from
  // assembling the report.
  lines.clear();
  finish(model.assembleBundle(intake()));
  auto report = base::json::parse(*state().exportedJson);
  ASSERT_TRUE(report);
  // The block is left out rather than filled with defaults, so a reader of the report does not
  // take them for measured values. The summaries below are still made without it.
  EXPECT_FALSE(report->contains("runtime_refresh"));
  for (const char* key : {"support_summary", "network_diagnosis", "quick_summary"}) {
    EXPECT_TRUE(report->contains(key)) << key;
  }
  // The line names the kind of error and not its text: "gone" does not appear in it.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[DIAGNOSTICS] Tunnel controller metadata unavailable: runtime_error"),
            lines.end());
}

TEST(QuickSummaryHelpers, AttentionCheckIdsAndFreshness) {
  // The smallest support summary these cases need. An empty signal stands for a category without
  // further detail.
  auto summary = [](const char* category, const char* signal = "") {
    return Json{{"category", category}, {"primary_signal", signal}};
  };
  const Json current{{"status", "current"}};
  const Json required{{"status", "required"}};
  vpn::ForegroundNotificationPermissionStatus granted = permissionStatus(true);
  vpn::ForegroundNotificationPermissionStatus denied = permissionStatus(false);
  using List = std::vector<std::string>;
  EXPECT_EQ(_quickSummaryAttention(granted, summary("connection_ok"), current), List{});
  // The flags come in a fixed order, permission before update, and the comparison of the lists
  // depends on it.
  EXPECT_EQ(_quickSummaryAttention(denied, summary("connection_ok"), required),
            (List{"permission_attention", "update_required"}));
  // The category alone raises the flag, even though the permission itself is granted; either
  // source is enough.
  EXPECT_EQ(_quickSummaryAttention(granted, summary("permission"), current),
            List{"permission_attention"});
  // The signal decides within the subscription category: the device limit has a flag of its own,
  // which replaces the general account flag that "expired" gets in the next case.
  EXPECT_EQ(
      _quickSummaryAttention(granted, summary("subscription", "device_limit_reached"), current),
      List{"device_limit_attention"});
  EXPECT_EQ(_quickSummaryAttention(granted, summary("subscription", "expired"), current),
            List{"account_attention"});
  EXPECT_EQ(_quickSummaryCheckIds(summary("network_path")), List{"client.route.degraded_proof"});
  EXPECT_EQ(_quickSummaryCheckIds(summary("permission")),
            List{"client.runtime.permission_state_divergence"});
  // A category without a matching check gives an empty list, not a placeholder id.
  EXPECT_EQ(_quickSummaryCheckIds(summary("update")), List{});

  // Left at its defaults, this status stands for a subscription that was never checked.
  subscription::SubscriptionRefreshStatus never;
  subscription::SubscriptionRefreshStatus fresh;
  fresh.checked = true;
  fresh.isStale = false;
  subscription::SubscriptionRefreshStatus stale = fresh;
  stale.isStale = true;
  vpn::RuntimeRefreshStatus idle, due;
  due.due = true;
  // With nothing checked there is nothing to call old, so the answer is "unknown" even though the
  // runtime refresh is due.
  EXPECT_EQ(_quickSummaryFreshness(due, never, Json{{"status", "unavailable"}}), "unknown");
  EXPECT_EQ(_quickSummaryFreshness(idle, fresh, current), "fresh");
  // From here on one old source is enough: a stale subscription, a due runtime refresh and an
  // unavailable update verdict each turn "fresh" into "stale" by themselves.
  EXPECT_EQ(_quickSummaryFreshness(idle, stale, current), "stale");
  EXPECT_EQ(_quickSummaryFreshness(due, fresh, current), "stale");
  EXPECT_EQ(_quickSummaryFreshness(idle, fresh, Json{{"status", "unavailable"}}), "stale");
}

TEST_F(DiagnosticsViewModelTest, DisposalDuringTheExportPublishesAndPostsNothing) {
  // With consent given, a missing post can only come from the disposal and not from the consent
  // rule.
  giveConsent();
  fakes::daemon::FakeDaemon::Answer slow = fakes::daemon::FakeDaemon::json(
      {{"ok", true}, {"diagnostics", Json{{"platform", "linux"}}.dump()}});
  // Keeps the export open for three virtual seconds, so that the invalidation below falls in the
  // middle of it.
  slow.delay = seconds(3);
  daemon.queue("exportDiagnostics", slow);
  DiagnosticsViewModel& model = open();
  Future<void> assembling = model.assembleBundle(intake());
  loop.runUntilIdle();
  // The daemon has not answered yet, so the only state published so far is the one that marks the
  // export as running.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_TRUE(published[0].isExporting);
  container->invalidate(diagnosticsViewModelProvider);
  published.clear();
  finish(assembling);
  // The rebuilt view model may publish states of its own, so the test does not demand an empty
  // list, only that none of them carries the abandoned report.
  for (const DiagnosticsViewState& s : published) EXPECT_FALSE(s.exportedJson.has_value());
  EXPECT_TRUE(requestsTo("/client/network-diagnosis").empty());
  EXPECT_FALSE(fs::exists(root / "bundles")) << "no bundle written after disposal";
}

TEST_F(DiagnosticsViewModelTest, UploadWithoutAFileNeedsAReportAndSendsNothing) {
  DiagnosticsViewModel& model = open();
  // Called without a report assembled before it. The refusal is a message code in the state, while
  // the future itself ends without an error, as finish() requires.
  finish(model.uploadBundle());
  EXPECT_EQ(state().uploadError, Code::uploadNeedsReport);
  EXPECT_TRUE(requestsTo("/client/diagnostics/support-bundles").empty());
}

// ---- Network check

network::NetworkRestrictionCheck offlineCheck(std::string name) {
  // The probes are replaced below by ones that fail at once, so the tests need no network and do
  // not wait for timeouts.
  network::NetworkRestrictionCheck check(std::move(name), "192.0.2.1");
  auto fail = [] { return std::make_exception_ptr(std::runtime_error("offline")); };
  // The closures take their own copy of fail, because they leave this function inside the returned
  // check; a reference to the local would dangle.
  check.readVolume = [fail](const std::string&, int64_t, milliseconds) {
    return Future<int64_t>::failed(fail());
  };
  check.exchangeStun = [fail](const std::string&, uint16_t, const network::ProbeBytes&,
                              milliseconds) { return Future<network::ProbeBytes>::failed(fail()); };
  check.lookupSystem = [fail](const std::string&) {
    return Future<network::AddressList>::failed(fail());
  };
  // Copied after lookupSystem has been replaced. Placed earlier, this line would copy the lookup
  // the check was constructed with.
  check.lookupEncrypted = check.lookupSystem;
  check.sniProbe.handshakeRunner = [fail](const std::string&, uint16_t, const network::ProbeBytes&,
                                          milliseconds) {
    return Future<network::ProbeBytes>::failed(fail());
  };
  return check;
}

TEST_F(DiagnosticsViewModelTest, NetworkCheckFlagsAnActiveTunnelAndDropsTheEarlierReport) {
  extra.push_back(networkRestrictionCheckProvider.overrideWith([](base::state::Ref&) {
    return std::make_shared<const network::NetworkRestrictionCheck>(offlineCheck("edge.example"));
  }));
  DiagnosticsViewModel& model = open();
  // Gives the first pass a report to lose. By the second pass it is already gone, and only the
  // tunnel flag is new there.
  finish(model.assembleBundle(intake()));
  ASSERT_TRUE(state().exportedFile.has_value());
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected);
    // The check takes its tunnel flag from the phase, so the snapshot is published and the loop
    // run before the check starts.
    controller->publish(tunnel::idleTunnelSnapshot().copyWith(
        {.phase = connected ? TunnelPhase::connected : TunnelPhase::idle}));
    loop.runUntilIdle();
    published.clear();
    finish(model.runNetworkCheck());
    ASSERT_FALSE(published.empty());
    EXPECT_TRUE(published.front().isCheckingNetwork);
    const DiagnosticsViewState s = state();
    EXPECT_FALSE(s.isCheckingNetwork);
    ASSERT_TRUE(s.networkCheck.has_value());
    EXPECT_EQ(s.networkCheck->tunnelActive, connected);
    // Every probe failed, yet the check ends normally and still has a result for the name filter:
    // a failing probe is a finding and not an error of the check.
    EXPECT_TRUE(s.networkCheck->sniFilter.has_value());
    // The earlier report does not contain this check, so its text, its file and its support packet
    // are dropped together.
    EXPECT_FALSE(s.exportedJson || s.exportedFile || s.exportedSupportPacketJson);
  }
  // The next report carries the check.
  finish(model.assembleBundle(intake()));
  auto report = base::json::parse(*state().exportedJson);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->contains("network_restriction_check"));
}

TEST_F(DiagnosticsViewModelTest, FailingNetworkCheckKeepsTheEarlierResult) {
  int builds = 0;
  extra.push_back(networkRestrictionCheckProvider.overrideWith(
      [&builds](base::state::Ref&) -> std::shared_ptr<const network::NetworkRestrictionCheck> {
        // The first build sees 0 and succeeds; the second sees 1 and throws. The provider itself
        // fails then, before any probe is run.
        if (builds++ > 0) throw std::runtime_error("no check");
        return std::make_shared<const network::NetworkRestrictionCheck>(offlineCheck(""));
      }));
  DiagnosticsViewModel& model = open();
  finish(model.runNetworkCheck());
  ASSERT_TRUE(state().networkCheck.has_value());
  const auto checkedAt = state().networkCheck->checkedAt;
  // Without this the provider would hand out the check it has already built, and the failing
  // second build would not take place.
  container->invalidate(networkRestrictionCheckProvider);
  finish(model.runNetworkCheck());
  // The running flag has to be cleared on the failing path too, or the state would show a check
  // that never ends.
  EXPECT_FALSE(state().isCheckingNetwork);
  ASSERT_TRUE(state().networkCheck.has_value());
  EXPECT_EQ(state().networkCheck->checkedAt, checkedAt);
}

TEST_F(DiagnosticsViewModelTest, TheCheckUsesTheSessionServerNameOrThePublicResolver) {
  open();
  EXPECT_EQ(container->read(sessionSniProvider), std::nullopt);
  // Without a session's server name the check falls back to a public DNS resolver, so that it
  // still has a name and an address to test.
  EXPECT_EQ(container->read(networkRestrictionCheckProvider)->serverName, "one.one.one.one");
  EXPECT_EQ(container->read(networkRestrictionCheckProvider)->serverAddress, "1.1.1.1");
  // The surrounding blanks and the line break are trimmed off: this value is read back as
  // "edge.example".
  controller->serverName = "  edge.example \n";
  // The name becomes visible with the next published snapshot; setting the controller's field
  // alone announces nothing.
  controller->publish(tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::connected}));
  loop.runUntilIdle();
  EXPECT_EQ(container->read(sessionSniProvider), "edge.example");
  EXPECT_EQ(container->read(networkRestrictionCheckProvider)->serverName, "edge.example");
  // Only blanks are left after a session: trimmed, they count as no name, and the provider gives
  // nullopt rather than an empty string.
  controller->serverName = "   ";
  controller->publish(tunnel::idleTunnelSnapshot());
  loop.runUntilIdle();
  EXPECT_EQ(container->read(sessionSniProvider), std::nullopt);
}

// ---- Local repair

TEST(LocalConnectionRepair, PhasesThatBlockTheRepair) {
  // Repair is allowed in the phases where the tunnel is at rest, which include "blocked" and
  // "error", and refused from the start of a connection until the disconnect has ended. The table
  // is written by hand, so a new phase has to be added here to be covered.
  const std::pair<TunnelPhase, bool> cases[] = {
      {TunnelPhase::idle, false},
      {TunnelPhase::permissionRequired, false},
      {TunnelPhase::blocked, false},
      {TunnelPhase::error, false},
      {TunnelPhase::resolvingRuntimeBundle, true},
      {TunnelPhase::installingProfile, true},
      {TunnelPhase::startingHost, true},
      {TunnelPhase::armingKillSwitch, true},
      {TunnelPhase::handshaking, true},
      {TunnelPhase::connected, true},
      {TunnelPhase::degraded, true},
      {TunnelPhase::reconnecting, true},
      {TunnelPhase::disconnecting, true},
  };
  for (const auto& [phase, blocked] : cases) {
    EXPECT_EQ(isLocalConnectionRepairBlocked(phase), blocked) << tunnel::tunnelPhaseName(phase);
  }
  // The name is trimmed and compared without regard to case, so " macOS " counts as Apple's
  // platform; an empty name counts as none.
  for (const auto& [platform, runs] : std::vector<std::pair<std::string, bool>>{
           {"ios", true}, {" macOS ", true}, {"linux", false}, {"android", false}, {"", false}}) {
    EXPECT_EQ(shouldRunAppleNativeRepairForClientPlatform(platform), runs) << platform;
  }
}

TEST(LocalConnectionRepair, DetailLineOfTheHostRepair) {
  // No host repair gives no line at all, which is the case on Linux.
  EXPECT_EQ(buildLocalConnectionRepairDetail(std::nullopt), std::nullopt);
  tunnel_api::AppleNetworkExtensionRepairResult r;
  r.action = "reset_profile";
  r.profileResetCount = 2;
  r.profileReloadCount = 1;
  EXPECT_EQ(buildLocalConnectionRepairDetail(r),
            "Apple NetworkExtension: action=reset_profile \u00b7 reset=2 \u00b7 reload=1");
  // An empty reason is treated like a missing one and adds no "reason=" part, while the error code
  // is appended after the two counts.
  r.reason = "";
  r.errorCode = "E9";
  EXPECT_EQ(buildLocalConnectionRepairDetail(r),
            "Apple NetworkExtension: action=reset_profile \u00b7 reset=2 \u00b7 reload=1 \u00b7 "
            "error=E9");
}

TEST(LocalConnectionRepair, StepsReportTheHostFailureOverTheCleanupFailure) {
  base::async::FakeEventLoop loop;
  std::vector<std::string> lines;
  platform::ScopedConsolePrintSink sink{[&](std::string_view l) { lines.emplace_back(l); }};
  auto failing = [](const char* what) { return std::make_exception_ptr(std::runtime_error(what)); };
  tunnel_api::AppleNetworkExtensionRepairResult repaired;
  repaired.action = "repaired";
  struct Case {
    const char* name;
    bool runHost, hostFails, cleanupFails;
    const char* error;  // what the steps fail with, null for success
    bool line;
  };
  const Case cases[] = {
      {"linux", false, false, false, nullptr, false},
      {"linux cleanup fails", false, false, true, "cleanup", false},
      {"host ok", true, false, false, nullptr, false},
      {"host fails", true, true, false, "host", false},
      {"cleanup fails", true, false, true, "cleanup", false},
      {"both fail", true, true, true, "host", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    int hostCalls = 0, cleanups = 0;
    // The host repair comes first, and only when runHost is set; the clean-up follows however the
    // first step ended.
    auto steps = runLocalConnectionRepairSteps(
        [&]() -> Future<tunnel_api::AppleNetworkExtensionRepairResult> {
          ++hostCalls;
          if (c.hostFails) {
            return Future<tunnel_api::AppleNetworkExtensionRepairResult>::failed(failing("host"));
          }
          return Future<tunnel_api::AppleNetworkExtensionRepairResult>::ready(repaired);
        },
        [&]() -> Future<void> {
          ++cleanups;
          return c.cleanupFails ? Future<void>::failed(failing("cleanup")) : Future<void>::ready();
        },
        c.runHost);
    steps.onComplete([] {});
    loop.runUntilIdle();
    ASSERT_TRUE(steps.isDone());
    EXPECT_EQ(hostCalls, c.runHost ? 1 : 0);
    EXPECT_EQ(cleanups, 1) << "the clean-up always runs";
    // When both steps fail, the caller gets the host's error, as the "both fail" row demands.
    if (c.error) {
      ASSERT_TRUE(steps.hasError());
      try {
        std::rethrow_exception(steps.error());
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    } else {
      ASSERT_FALSE(steps.hasError());
      // Success carries the host's result, or an empty value if the host repair was not run, so a
      // caller can tell the two apart.
      EXPECT_EQ(steps.value().has_value(), c.runHost);
    }
    // The clean-up error is printed only when the host's error hides it; on its own it already
    // reaches the caller through the future.
    EXPECT_EQ(lines.size(), c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_EQ(lines[0],
                "[DIAGNOSTICS] Local cache cleanup after Apple repair failure also failed: "
                "runtime_error");
    }
  }
}

TEST(LocalConnectionRepair, CachesAreClearedInOrderAndAFailureStopsThem) {
  base::async::FakeEventLoop loop;
  std::vector<std::string> order;
  std::string failAt;
  auto step = [&](std::string name) -> CacheCleanupAction {
    // name is copied because the parameter ends when step() returns. order and failAt are held by
    // reference, so changing failAt later also changes the actions built before.
    return [&, name]() -> Future<void> {
      order.push_back(name);
      if (name == failAt)
        return Future<void>::failed(std::make_exception_ptr(std::runtime_error(name)));
      return Future<void>::ready();
    };
  };
  // The position in this list decides the order in which the caches are cleared.
  LocalConnectionCaches caches{step("subscription"), step("manifest"), step("catalog"),
                               step("routing")};
  Future<void> all = clearLocalConnectionCaches(caches);
  loop.runUntilIdle();
  EXPECT_FALSE(all.hasError());
  EXPECT_EQ(order, (std::vector<std::string>{"subscription", "manifest", "catalog", "routing"}));
  order.clear();
  failAt = "manifest";
  Future<void> stopped = clearLocalConnectionCaches(caches);
  stopped.onComplete([] {});
  loop.runUntilIdle();
  EXPECT_TRUE(stopped.hasError());
  // The clearing is sequential: after "manifest" fails, the catalog and routing actions are not
  // even started.
  EXPECT_EQ(order, (std::vector<std::string>{"subscription", "manifest"}));
}

TEST_F(DiagnosticsViewModelTest, RepairWhileTheTunnelRunsAsksToDisconnectAndClearsNothing) {
  controller->initialSnapshot =
      tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::connected});
  DiagnosticsViewModel& model = open();
  // A report is made first so that the test can show the refused repair leaves it in place.
  finish(model.assembleBundle(intake()));
  finish(model.repairLocalConnectionState());
  const DiagnosticsViewState s = state();
  // The refusal is reported as a message code and the future ends normally. It comes before any
  // clearing, so nothing has to be undone.
  EXPECT_EQ(s.localRepairError, Code::repairDisconnectFirst);
  EXPECT_FALSE(s.isRepairingLocalState);
  EXPECT_TRUE(s.exportedJson.has_value()) << "nothing cleared";
  EXPECT_EQ(controller->operations(), std::vector<std::string>{}) << "no host refresh";
}

TEST_F(DiagnosticsViewModelTest, RepairOnLinuxClearsTheCachesAndRefreshesTheSnapshot) {
  for (bool refreshFails : {false, true}) {
    SCOPED_TRACE(refreshFails ? "bridge fallback" : "controller refresh");
    // An error phase does not block the repair, and it differs from the idle snapshot of the fake
    // daemon, so the refreshed snapshot can be recognised below.
    controller->initialSnapshot =
        tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::error});
    // Seeded again in each pass, because the repair of the first pass has removed it.
    vault->seed("vt_vpn_catalog_snapshot", "{}");
    DiagnosticsViewModel& model = open();
    finish(model.assembleBundle(intake()));
    if (refreshFails) {
      // Only the next refresh fails. The repair must still succeed by reading the snapshot over
      // the bridge.
      controller->failNext("refreshHostSnapshot",
                           std::make_exception_ptr(std::runtime_error("host read")));
    }
    published.clear();
    // Marks where the repair's requests begin, so those of opening and exporting are not counted
    // below.
    const size_t refreshesBefore = daemon.requests().size();
    finish(model.repairLocalConnectionState());
    // At least two states: the one marking the repair as running, then the finished one.
    ASSERT_GE(published.size(), 2u);
    EXPECT_TRUE(published.front().isRepairingLocalState);
    const DiagnosticsViewState s = state();
    EXPECT_FALSE(s.isRepairingLocalState);
    EXPECT_EQ(s.localRepairMessage, Code::repairSuccess);
    EXPECT_FALSE(s.localRepairError.has_value());
    EXPECT_FALSE(s.localRepairDetail.has_value()) << "no host repair on Linux";
    EXPECT_FALSE(s.exportedJson || s.exportedFile || s.exportedSupportPacketJson);
    EXPECT_FALSE(s.subscriptionRefresh.checked);
    EXPECT_FALSE(vault->value("vt_vpn_catalog_snapshot").has_value()) << "catalog cache cleared";
    ASSERT_FALSE(controller->calls().empty());
    EXPECT_EQ(controller->calls().back().operation, "refreshHostSnapshot");
    // The argument tells the host why the refresh is asked for, and it is the same whether the
    // call succeeds or fails.
    EXPECT_EQ(controller->calls().back().argument, "diagnostics_local_repair");
    // Both paths end in the host's snapshot: the fake daemon's idle one.
    EXPECT_EQ(s.tunnelSnapshot.phase, TunnelPhase::idle);
    std::vector<std::string> methods;
    for (size_t i = refreshesBefore; i < daemon.requests().size(); ++i) {
      methods.push_back(daemon.requests()[i].method);
    }
    // One snapshot read in either pass: the bridge stands in for the controller's failed refresh
    // and does not add a second read to a successful one.
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "getSnapshot"), 1);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "repairAppleNetworkExtension"), 0);
  }
}

TEST_F(DiagnosticsViewModelTest, FailingRoutingAssetCleanupIsARepairFailure) {
  extra.push_back(vpn::routingAssetRepositoryProvider.overrideWith(
      [this](base::state::Ref&) -> std::shared_ptr<vpn::RoutingAssetRepository> {
        vpn::RoutingAssetRepository::Options options;
        options.clock = wall;
        options.baseDirectory = [dir = (root / "assets").string()] { return dir; };
        // Everything else in this repository is the real code; only the deletion fails, and its
        // exception has to travel through the cache clean-up into the repair's result.
        options.fileStore = std::make_shared<StuckStore>();
        return vpn::RoutingAssetRepository::create(std::move(options));
      }));
  DiagnosticsViewModel& model = open();
  finish(model.assembleBundle(intake()));
  finish(model.repairLocalConnectionState());
  const DiagnosticsViewState s = state();
  // One cache that cannot be cleared makes the whole repair a failure, and no success message or
  // detail is left beside the error.
  EXPECT_EQ(s.localRepairError, Code::repairFailed);
  EXPECT_FALSE(s.localRepairMessage || s.localRepairDetail);
  EXPECT_FALSE(s.isRepairingLocalState);
  EXPECT_TRUE(s.exportedJson.has_value()) << "a failed repair keeps the report";
}

// ---- Stable mode

TEST_F(DiagnosticsViewModelTest, StableModeIsSavedThenShownAndAFailureLeavesTheState) {
  DiagnosticsViewModel& model = open();
  finish(model.applyRecommendedStableMode());
  EXPECT_EQ(state().protocolPreference, vpn::VpnProtocolPreference::stable);
  EXPECT_TRUE(vault->value("vt_selected_protocol").has_value() ||
              vault->value("vt_selected_transport_mode").has_value());
  // Read back through the catalog, which shows that the stored value is the one a later start
  // would restore and not merely that something was written.
  auto restored = settle(catalog->restoreSelection());
  EXPECT_EQ(restored.value().protocolPreference, vpn::VpnProtocolPreference::stable);

  // Both keys are made to fail, because the checks above leave open which of them holds the
  // choice.
  vault->failOn(Vault::Op::kWrite, "vt_selected_protocol");
  vault->failOn(Vault::Op::kWrite, "vt_selected_transport_mode");
  DiagnosticsViewModel& again = open();
  // Taken after the second open(), which runs over the same vault and therefore starts from what
  // was saved before.
  const auto before = state().protocolPreference;
  lines.clear();
  finish(again.applyRecommendedStableMode());
  // The choice is saved before it is shown, so a failed write publishes nothing, not even for a
  // moment.
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(state().protocolPreference, before);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[DIAGNOSTICS] Failed to persist Stable mode recommendation: ", 0), 0u)
      << lines[0];
}

}  // namespace
}  // namespace clientcore::diagnostics
