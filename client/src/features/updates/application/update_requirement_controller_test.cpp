/*
 * Runs the controller inside a provider container whose platform, environment, clock, vault and
 * network client are replaced, so verdicts, stored values and request counts can be checked
 * together. A test usually seeds the vault or queues manifest answers, lets the first evaluation
 * settle, then calls the controller and compares the returned and the published state. Time moves
 * in two places: the loop drives answer delays and the elapsed stamps, while the clock drives
 * manifest age and escalation.
 */
#include "client/src/features/updates/application/update_requirement_controller.h"

#include <gtest/gtest.h>

#include "base/net/http/http_client.h"
#include "base/state/provider_container.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/features/updates/application/testing/update_test_support.h"

namespace clientcore::updates {
namespace {

using base::async::Future;
using base::net::http::testing::ScriptedAnswer;
using std::chrono::seconds;
using testing::kManifestUrl;
using testing::manifestAnswer;
using testing::manifestJson;
using State = UpdateRequirementState;

// Spelt out here rather than shared with the code under test, so a change to the stored key or the
// message makes these tests fail.
constexpr char kCacheKey[] = "vt_client_update_manifest_cache";
constexpr char kUnavailableMessage[] = "Не удалось проверить обязательное обновление приложения.";

// Owns the container on top of the fakes inherited from UpdateWorld. Answers and stored manifests
// have to be in place before the evaluation that is meant to see them.
class ControllerWorld : public testing::UpdateWorld {
 public:
  explicit ControllerWorld(std::string platform = "linux") : platform_(std::move(platform)) {}

  // Makes the container; the controller is built on the first read.
  void start() {
    platform::BuildSettings settings;
    // The download page expected in the fallback action is built on this base.
    settings.webBaseUrl = "https://vantorell.app";
    settings.apiBaseUrl = testing::kApiBase;
    container = std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
        clientPlatformProvider.overrideWithValue(platform_),
        bootstrap::appEnvironmentProvider.overrideWithValue(
            platform::AppEnvironment::fromSettings(settings)),
        bootstrap::clockProvider.overrideWithValue(std::shared_ptr<const base::time::Clock>(clock)),
        bootstrap::secureVaultProvider.overrideWithValue(
            std::shared_ptr<secure_storage::SecureVault>(vault)),
        network::controlPlaneClientProvider.overrideWithValue(
            std::shared_ptr<network::ControlPlaneClient>(client)),
    });
  }
  // Starts and waits for the first evaluation.
  State startAndSettle() {
    start();
    // controller() is the first read and therefore triggers build, whose result future() delivers.
    // value() expects that evaluation to have succeeded.
    return settle(controller().future()).value();
  }
  // Settles the first evaluation; the next manifest request is answered after 2 s.
  void startWithASlowSecondFetch() {
    // This answer is used up by the first evaluation, which leaves the delayed one for the next
    // request a test causes.
    http->enqueue(kManifestUrl, manifestAnswer());
    startAndSettle();
    auto slow = manifestAnswer();
    slow.headDelay = seconds(2);
    http->enqueue(kManifestUrl, slow);
  }
  ~ControllerWorld() {
    // The container goes first, while the loop and the fakes in the base class still exist;
    // running the loop afterwards lets work that was still suspended come to its end.
    container.reset();
    loop.runUntilIdle();
  }

  UpdateRequirementController& controller() {
    return base::state::readNotifier(*container, updateRequirementControllerProvider);
  }
  // Reads what was published, which can differ from the future a single caller holds.
  State value() { return container->read(updateRequirementControllerProvider).requireValue(); }

  base::time::UtcMicros now() const {
    return std::chrono::floor<std::chrono::microseconds>(clock->now());
  }
  // Stores a manifest document fetched `age` ago.
  void storeManifest(std::chrono::system_clock::duration age, const base::json::Json& manifest) {
    // The entry is written for linux, so it suits a world made with the default platform.
    ClientUpdateManifestCacheEntry e{"linux",
                                     "stable",
                                     "0.3.11",
                                     network::ClientUpdateManifestResponse::fromJson(manifest),
                                     std::chrono::floor<std::chrono::microseconds>(now() - age),
                                     false};
    vault->seed(kCacheKey, base::json::writeCompact(e.toJson()));
  }
  // Fails before any HTTP answer exists, unlike a scripted 503 or 404.
  ScriptedAnswer unreachable() const {
    return ScriptedAnswer::preSendFailure(
        std::make_exception_ptr(base::net::http::SocketException("network is down", true)));
  }

  std::unique_ptr<base::state::ProviderContainer> container;

 private:
  std::string platform_;
};

TEST(UpdateRequirementController, OneEvaluationIsSharedAndEachCallerGetsItsOwnStamp) {
  ControllerWorld w;
  w.startWithASlowSecondFetch();
  // Forced, because the manifest stored a moment ago is still fresh and would otherwise answer
  // without a request.
  auto first = w.controller().evaluateForeground("shell_menu_update", true);
  w.loop.advance(seconds(1));
  // Joins one second into the two-second fetch with the same options. It therefore shares the run
  // but waits only the remaining second, hence 2000 ms and 1000 ms below.
  auto second = w.controller().evaluateForeground("app_resumed", true);
  w.loop.advance(seconds(1));
  w.loop.runUntilIdle();
  ASSERT_EQ(testing::failureOf(first), "ok");
  ASSERT_EQ(testing::failureOf(second), "ok");
  EXPECT_EQ(w.manifestRequests(), 2u) << "the initial fetch and one shared fetch";
  EXPECT_EQ(first.value().evaluationSource, "shell_menu_update");
  EXPECT_EQ(first.value().evaluationElapsedMs, 2000);
  EXPECT_EQ(second.value().evaluationSource, "app_resumed");
  EXPECT_EQ(second.value().evaluationElapsedMs, 1000);
  EXPECT_FALSE(first.value().isRequired || first.value().isAvailable);
}

TEST(UpdateRequirementController, ThePreflightWaitsBehindAForegroundEvaluation) {
  ControllerWorld w;
  w.startWithASlowSecondFetch();
  auto foreground = w.controller().evaluateForeground("shell_menu_update", true);
  // Its options differ from the foreground call's, so it cannot join that run and has to queue
  // behind it.
  auto preflight = w.controller().evaluateNow("connect_preflight", false, true);
  // Halfway through the two-second delay neither call may have finished.
  w.loop.advance(seconds(1));
  EXPECT_FALSE(foreground.isDone());
  EXPECT_FALSE(preflight.isDone());
  w.settle(preflight);
  ASSERT_EQ(testing::failureOf(preflight), "ok");
  EXPECT_TRUE(foreground.isDone());
  // The preflight is not forced, and the manifest fetched just before is well within its 900 s, so
  // no third request is made.
  EXPECT_EQ(w.manifestRequests(), 2u) << "the preflight reads the manifest just fetched";
  EXPECT_EQ(preflight.value().evaluationSource, "connect_preflight");
  EXPECT_FALSE(preflight.value().isRequired);
  // The preflight finishes last, so its stamped copy is the one left in the published state.
  EXPECT_EQ(w.value().evaluationSource, "connect_preflight");
}

TEST(UpdateRequirementController, AnUnenforcedPlatformIsAllowedWithoutReadingAnything) {
  ControllerWorld w("ios");
  const State s = w.startAndSettle();
  State allowed;
  allowed.evaluationSource = "initial";
  allowed.evaluationElapsedMs = 0;
  // Equality covers every field of the State, so a stray flag, message or action would fail here
  // too. The elapsed time is 0 because the loop's time never moves.
  EXPECT_EQ(s, allowed);
  EXPECT_TRUE(w.vault->operations().empty());
  EXPECT_TRUE(w.http->requests().empty());
}

TEST(UpdateRequirementController, FirstStartOfflineRequiresAnUpdateWithTheDownloadPage) {
  ControllerWorld w;
  // Every request fails and the vault holds no manifest, so evaluateMain throws and
  // evaluateFallback finds nothing to stand in.
  w.http->setDefault(kManifestUrl, w.unreachable());
  const State s = w.startAndSettle();
  EXPECT_TRUE(s.isRequired);
  EXPECT_TRUE(s.metadataUnavailable);
  EXPECT_EQ(s.message, kUnavailableMessage);
  EXPECT_EQ(toString(s.escalationStage), "UpdateEscalationStage.required");
  ASSERT_TRUE(s.cta.has_value());
  EXPECT_EQ(toString(s.cta->kind), "UpdateCtaKind.directDownload");
  EXPECT_EQ(s.cta->url, "https://vantorell.app/apps/linux");
  // No manifest was ever seen, so there is neither a version to name nor a fetch time.
  EXPECT_EQ(s.latestVersion, std::nullopt);
  EXPECT_EQ(s.checkedAt, std::nullopt);
  EXPECT_EQ(s.evaluationSource, "initial");
}

TEST(UpdateRequirementController, AStaleStoredManifestStandsInForTheForegroundButNotThePreflight) {
  ControllerWorld w;
  // Seven hours is past even the six-hour foreground limit, so the evaluations below all have to
  // try a fetch, and each gets the 503.
  w.storeManifest(std::chrono::hours(7), manifestJson());
  w.http->setDefault(kManifestUrl, ScriptedAnswer::json(503, R"({"code":"UNAVAILABLE"})"));
  w.startAndSettle();
  auto foreground = w.settle(w.controller().evaluateForeground("app_resumed"));
  ASSERT_EQ(testing::failureOf(foreground), "ok");
  EXPECT_FALSE(foreground.value().isRequired);
  EXPECT_FALSE(foreground.value().isAvailable);
  EXPECT_TRUE(foreground.value().staleFallback);
  EXPECT_TRUE(foreground.value().isStale);
  EXPECT_TRUE(foreground.value().fromCache);

  // The stored manifest and the 503 are the same as before; only requireFreshPositive turns the
  // allowed verdict into a block.
  auto preflight = w.settle(w.controller().evaluateNow("connect_preflight", false, true));
  ASSERT_EQ(testing::failureOf(preflight), "ok");
  EXPECT_TRUE(preflight.value().isRequired);
  EXPECT_TRUE(preflight.value().metadataUnavailable);
  EXPECT_EQ(preflight.value().message, kUnavailableMessage);
}

TEST(UpdateRequirementController, ThePreflightTrustsAStoredManifestFor15Minutes) {
  ControllerWorld w;
  // Ten minutes is within the six hours of the first evaluation and the 900 s of the preflight, so
  // neither makes a request.
  w.storeManifest(std::chrono::minutes(10), manifestJson());
  w.startAndSettle();
  auto at10 = w.settle(w.controller().evaluateNow("connect_preflight", false, true));
  ASSERT_EQ(testing::failureOf(at10), "ok");
  EXPECT_FALSE(at10.value().isRequired);
  EXPECT_TRUE(at10.value().fromCache);
  EXPECT_EQ(w.manifestRequests(), 0u);

  // Ten and five minutes make exactly 900 s. The request expected below shows that an age equal to
  // the limit already counts as stale.
  w.clock->advance(std::chrono::minutes(5));
  w.http->enqueue(kManifestUrl, manifestAnswer());
  auto at15 = w.settle(w.controller().evaluateNow("connect_preflight", false, true));
  ASSERT_EQ(testing::failureOf(at15), "ok");
  EXPECT_FALSE(at15.value().isRequired);
  EXPECT_FALSE(at15.value().fromCache);
  EXPECT_EQ(w.manifestRequests(), 1u);
}

TEST(UpdateRequirementController, AStoredBlockIsAlwaysCheckedAgain) {
  for (bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "the service lifted it" : "the service cannot be asked");
    ControllerWorld w;
    // At one minute old the entry is fresh enough to be used, so the single request counted below
    // is the re-check of the block and not an ordinary refresh.
    w.storeManifest(std::chrono::minutes(1), manifestJson("0.4.0", "0.4.0"));
    if (reachable) {
      w.http->enqueue(kManifestUrl, manifestAnswer());
    } else {
      // The 404 makes the re-check throw. The stored block must then stand, with only the
      // exception's type name printed.
      w.http->enqueue(kManifestUrl, ScriptedAnswer::json(404, R"({"code":"NOT_FOUND"})"));
    }
    const State s = w.startAndSettle();
    EXPECT_EQ(w.manifestRequests(), 1u);
    if (reachable) {
      EXPECT_FALSE(s.isRequired);
      EXPECT_FALSE(s.fromCache);
      EXPECT_TRUE(w.printed.empty());
    } else {
      EXPECT_TRUE(s.isRequired);
      EXPECT_EQ(s.message, "Текущая версия устарела. Минимально поддерживаемая версия: 0.4.0.");
      EXPECT_EQ(s.latestVersion, "0.4.0");
      EXPECT_TRUE(s.fromCache);
      EXPECT_EQ(w.printed,
                std::vector<std::string>{"[CLIENT-UPDATE] re-check of cached block failed: "
                                         "clientcore::network::ControlPlaneException"});
    }
  }
}

TEST(UpdateRequirementController, TheRuntimeFloorHoldsUntilTheProviderIsRebuilt) {
  ControllerWorld w;
  w.http->setDefault(kManifestUrl, manifestAnswer());
  const State allowed = w.startAndSettle();
  ASSERT_FALSE(allowed.cta.has_value());
  // The published verdict is allowed and has no action, so the floor has to supply the fallback
  // action and set metadataUnavailable, while checkedAt is carried over.
  w.controller().requireRuntimeUpdate();
  State floor = w.value();
  EXPECT_TRUE(floor.isRequired);
  EXPECT_TRUE(floor.metadataUnavailable);
  EXPECT_EQ(floor.evaluationSource, "runtime_update_required");
  ASSERT_TRUE(floor.cta.has_value());
  EXPECT_EQ(floor.cta->url, "https://vantorell.app/apps/linux");
  EXPECT_EQ(floor.checkedAt, allowed.checkedAt);

  // The forced fetch succeeds and would allow the client, yet the floor raises the result and
  // replaces the caller's source.
  auto later = w.settle(w.controller().evaluateForeground("app_resumed", true));
  EXPECT_TRUE(later.value().isRequired);
  EXPECT_EQ(later.value().evaluationSource, "runtime_update_required");
  EXPECT_EQ(w.value(), later.value());

  // The rebuild runs build again, which clears the flag, so the same manifest now gives an allowed
  // verdict.
  w.container->invalidate(updateRequirementControllerProvider);
  const State rebuilt = w.settle(w.controller().future()).value();
  EXPECT_FALSE(rebuilt.isRequired);
  EXPECT_EQ(rebuilt.evaluationSource, "initial");
}

TEST(UpdateRequirementController, AnIgnoredVersionStaysHiddenUntilDay21) {
  ControllerWorld w;
  // A default answer is needed because the clock later jumps by days, past the six-hour limit, and
  // each evaluation then fetches again.
  w.http->setDefault(kManifestUrl, manifestAnswer("0.4.0"));
  const State available = w.startAndSettle();
  ASSERT_TRUE(available.isAvailable);
  EXPECT_EQ(available.latestVersion, "0.4.0");
  EXPECT_EQ(available.firstDetectedAt, w.now());
  EXPECT_EQ(toString(available.escalationStage), "UpdateEscalationStage.passive");
  ASSERT_TRUE(available.cta.has_value());
  EXPECT_EQ(toString(available.cta->kind), "UpdateCtaKind.linuxInstaller");

  w.settle(w.controller().ignoreAvailableUpdate());
  State ignored = w.value();
  EXPECT_TRUE(ignored.updateIgnored);
  EXPECT_FALSE(ignored.isAvailable || ignored.isRequired);
  EXPECT_EQ(ignored.message, "Доступное обновление Vantorell 0.4.0 скрыто.");
  EXPECT_EQ(ignored.cta, std::nullopt);
  EXPECT_EQ(ignored.evaluationSource, "dismiss_update");
  EXPECT_EQ(ignored.evaluationElapsedMs, 0);
  // The first-seen time survives dismissal.
  EXPECT_EQ(ignored.firstDetectedAt, available.firstDetectedAt);

  // 20 days and 23 hours are 503 hours, one short of 21 days, so the version is still hidden.
  w.clock->advance(std::chrono::hours(24 * 20 + 23));
  auto day20 = w.settle(w.controller().evaluateForeground("app_resumed"));
  EXPECT_TRUE(day20.value().updateIgnored);
  EXPECT_FALSE(day20.value().isAvailable);

  // The 504th hour completes day 21. The stage becomes required and the stored ignore no longer
  // applies, although the verdict is still isAvailable and not isRequired.
  w.clock->advance(std::chrono::hours(1));
  auto day21 = w.settle(w.controller().evaluateForeground("app_resumed"));
  EXPECT_TRUE(day21.value().isAvailable);
  EXPECT_FALSE(day21.value().updateIgnored);
  EXPECT_EQ(toString(day21.value().escalationStage), "UpdateEscalationStage.required");
}

TEST(UpdateRequirementController, IgnoreDoesNothingUnlessAnAvailableVersionIsStored) {
  {
    SCOPED_TRACE("the write fails");
    ControllerWorld w;
    // The failed write must not reach the caller as an exception: the future ends normally and the
    // offer stays visible.
    w.vault->failOn(secure_storage::fakes::InMemorySecureVault::Op::kWrite,
                    "vt_client_update_ignored_version");
    w.http->setDefault(kManifestUrl, manifestAnswer("0.4.0"));
    const State available = w.startAndSettle();
    auto ignoring = w.settle(w.controller().ignoreAvailableUpdate());
    EXPECT_EQ(testing::failureOf(ignoring), "ok");
    EXPECT_EQ(w.value(), available);
  }
  // Latest and minimum version are equal in both rounds, so the verdict is allowed or required but
  // not available, and ignoreFrom returns before it writes anything.
  for (const char* latest : {"0.3.11", "0.3.12"}) {
    SCOPED_TRACE(std::string("latest ") + latest);
    ControllerWorld w;
    w.http->setDefault(kManifestUrl, manifestAnswer(latest, latest));
    const State before = w.startAndSettle();
    w.vault->clearOperations();
    w.settle(w.controller().ignoreAvailableUpdate());
    EXPECT_EQ(w.value(), before);
    EXPECT_EQ(w.vault->value("vt_client_update_ignored_version"), std::nullopt);
  }
}

TEST(UpdateRequirementController, InvalidationCancelsTheRunningCallerAndEvaluatesAfresh) {
  ControllerWorld w;
  w.startWithASlowSecondFetch();
  auto running = w.controller().evaluateForeground("shell_menu_update", true);
  running.onComplete([] {});
  w.loop.advance(seconds(1));
  // One second into the two-second fetch, the old run is still suspended when its generation ends.
  w.container->invalidate(updateRequirementControllerProvider);
  auto rebuilt = w.settle(w.controller().future());
  // The old fetch is allowed to finish; the generation check that follows it then throws, so the
  // caller gets a cancellation and not a verdict.
  w.settle(running);
  EXPECT_EQ(testing::failureOf(running), "clientcore::updates::UpdateEvaluationCancelled");
  ASSERT_EQ(testing::failureOf(rebuilt), "ok");
  EXPECT_EQ(rebuilt.value().evaluationSource, "initial");
  // The cancelled caller published nothing, so the rebuilt evaluation's value is still in place.
  EXPECT_EQ(w.value().evaluationSource, "initial");
}

}  // namespace
}  // namespace clientcore::updates
