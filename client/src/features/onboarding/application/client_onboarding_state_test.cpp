/*
 * Runs the onboarding repository, the preflight controller and the first-run controller against an
 * in-memory vault and a fake event loop, so no real storage or timing is involved. Vault contents
 * are seeded as text, an operation is started, and the loop is drained before the result is
 * checked. The vault's operation log then proves the order of writes, which writes were shared and
 * where a failure stopped the chain. The controller tests add a provider container whose vault
 * provider is overridden, so providers, repository and test look at the same storage.
 */
#include "client/src/features/onboarding/application/client_onboarding_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "base/state/provider_container.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/onboarding/application/client_vpn_disclosure.h"
#include "client/src/features/vpn/application/auto_connect_hooks.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::onboarding {
namespace {

using base::async::Future;
using secure_storage::SecureStorageException;
using secure_storage::fakes::InMemorySecureVault;
using Op = InMemorySecureVault::Op;
using Status = ClientVpnPermissionStatus;

// Computed from the live inventory instead of a fixed string, so a change to an inventory entry
// does not break the tests that need a matching record.
std::string currentAcceptance() {
  return ClientVpnDisclosureAcceptance::forInventory(currentClientVpnDisclosureInventory())
      .encode();
}

// Well formed but not matching: 64 letters "a" pass the lowercase hex check and version 1 is
// positive, so the record parses, yet its fingerprint is not that of the current inventory. This
// separates the outdated case from the malformed one.
std::string outdatedAcceptance() {
  return ClientVpnDisclosureAcceptance{kClientVpnDisclosureSchema, 1, std::string(64, 'a')}
      .encode();
}

class OnboardingStateTest : public ::testing::Test {
 protected:
  // Drains the loop before looking at the future, then turns a stored error back into a C++
  // exception so that tests can use EXPECT_THROW. For a void future the value branch is compiled
  // out.
  template <typename T>
  T run(Future<T> future) {
    loop.runUntilIdle();
    EXPECT_TRUE(future.isDone());
    if (future.hasError()) std::rethrow_exception(future.error());
    if constexpr (!std::is_void_v<T>) return future.value();
  }

  // Uses its own vault for each call, so the seeds of one table case cannot leak into the next.
  ClientOnboardingState loadWith(const std::vector<std::pair<std::string, std::string>>& seeds) {
    auto fresh = std::make_shared<InMemorySecureVault>();
    for (const auto& [key, value] : seeds) fresh->seed(key, value);
    return run(ClientOnboardingStateRepository(fresh).load());
  }

  // Keeps the log order and drops entries that start with "read ", since the tests using it are
  // about changes to the vault and not about how often it was consulted.
  std::vector<std::string> writesAndDeletes() const {
    std::vector<std::string> out;
    for (const auto& op : vault->operations()) {
      if (op.rfind("read ", 0) != 0) out.push_back(op);
    }
    return out;
  }

  // Declared first, so the loop exists before the vault and repository are created and is
  // destroyed after them.
  base::async::FakeEventLoop loop;
  std::shared_ptr<InMemorySecureVault> vault = std::make_shared<InMemorySecureVault>();
  std::shared_ptr<ClientOnboardingStateRepository> repo =
      std::make_shared<ClientOnboardingStateRepository>(vault);
};

// Flags and status follow different rules: a flag is true only for the exact text "true", while
// the status is trimmed first, so " true" reads as false but "  granted \t" reads as granted.
// Neither ignores case. The legacy flag has no effect on the loaded state.
TEST_F(OnboardingStateTest, StoredTextsReadAsTheirState) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> seeds;
    ClientOnboardingState expected;
  };
  const std::vector<Case> cases = {
      {"nothing stored", {}, {}},
      {"every fact stored",
       {{kVpnDisclosureAcceptanceKey, currentAcceptance()},
        {kOnboardingIntroSeenKey, "true"},
        {kActivationEducationSeenKey, "true"},
        {kVpnPermissionPrimerAcknowledgedKey, "true"},
        {kFirstRealConnectCompletedKey, "true"},
        {kVpnPermissionStatusKey, "granted"}},
       {true, true, true, true, true, Status::granted}},
      {"flags only for the exact text",
       {{kOnboardingIntroSeenKey, "TRUE"},
        {kActivationEducationSeenKey, " true"},
        {kVpnPermissionPrimerAcknowledgedKey, "1"},
        {kFirstRealConnectCompletedKey, "true\n"}},
       {}},
      {"status trimmed",
       {{kVpnPermissionStatusKey, "  granted \t"}},
       {.vpnPermissionStatus = Status::granted}},
      {"status denied",
       {{kVpnPermissionStatusKey, "denied"}},
       {.vpnPermissionStatus = Status::denied}},
      {"status in capitals", {{kVpnPermissionStatusKey, "GRANTED"}}, {}},
      {"status wire name of not determined", {{kVpnPermissionStatusKey, "not_determined"}}, {}},
      {"status other text", {{kVpnPermissionStatusKey, "{\"granted\":true}"}}, {}},
      {"acceptance of an earlier inventory",
       {{kVpnDisclosureAcceptanceKey, outdatedAcceptance()}},
       {}},
      {"acceptance malformed", {{kVpnDisclosureAcceptanceKey, "true"}}, {}},
      {"legacy flag alone", {{kLegacyVpnDisclosureAcceptedKey, "true"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loadWith(c.seeds), c.expected);
  }
}

TEST_F(OnboardingStateTest, LoadReadsSixKeysInOrderAndPassesVaultFailures) {
  run(repo->load());
  EXPECT_EQ(vault->operations(),
            (std::vector<std::string>{
                "read vt_vpn_disclosure_acceptance", "read vt_onboarding_intro_seen",
                "read vt_activation_education_seen", "read vt_vpn_permission_primer_acknowledged",
                "read vt_first_real_connect_completed", "read vt_vpn_permission_status"}));
  // This is the fifth of the six reads, so the failure arrives after several successful ones and
  // must still fail the whole load instead of giving a partly filled state.
  vault->failOn(Op::kRead, kFirstRealConnectCompletedKey);
  EXPECT_THROW(run(repo->load()), SecureStorageException);
}

TEST_F(OnboardingStateTest, FirstRealConnectWritesInOrder) {
  // Starting from denied shows that the last write replaces an existing status and does not merely
  // fill an empty one.
  vault->seed(kVpnPermissionStatusKey, "denied");
  run(repo->markFirstRealConnectCompleted());
  EXPECT_EQ(writesAndDeletes(),
            (std::vector<std::string>{"write vt_vpn_permission_primer_acknowledged=true",
                                      "write vt_first_real_connect_completed=true",
                                      "write vt_vpn_permission_status=granted"}));
  auto state = run(repo->load());
  EXPECT_TRUE(state.vpnPermissionPrimerAcknowledged);
  EXPECT_TRUE(state.firstRealConnectCompleted);
  EXPECT_EQ(state.vpnPermissionStatus, Status::granted);

  // A failed step stops the ones after it and reaches the caller.
  vault->clearOperations();
  vault->failOn(Op::kWrite, kFirstRealConnectCompletedKey);
  EXPECT_THROW(run(repo->markFirstRealConnectCompleted()), SecureStorageException);
  // The vault logs a write even when it fails, so the failed one is listed. The missing status
  // write is the proof that the chain stopped there.
  EXPECT_EQ(writesAndDeletes(),
            (std::vector<std::string>{"write vt_vpn_permission_primer_acknowledged=true",
                                      "write vt_first_real_connect_completed=true"}));
}

// Whatever was stored before, the outcome is the same: a current record and no legacy flag. Only
// the number of writes differs, because a current record is left untouched while the legacy delete
// still runs.
TEST_F(OnboardingStateTest, AcceptanceReplacesAnOutdatedRecordAndKeepsACurrentOne) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;
    bool rewritten;
  };
  const std::vector<Case> cases = {
      {"none", std::nullopt, true},
      {"outdated", outdatedAcceptance(), true},
      {"malformed", "{not json", true},
      {"current", currentAcceptance(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the fixture's vault because writesAndDeletes() reads that member. The fixture's
    // repo still holds the old vault, hence the separate repository built below.
    vault = std::make_shared<InMemorySecureVault>();
    if (c.stored) vault->seed(kVpnDisclosureAcceptanceKey, *c.stored);
    vault->seed(kLegacyVpnDisclosureAcceptedKey, "true");
    run(ClientOnboardingStateRepository(vault).markVpnDisclosureAccepted());
    std::vector<std::string> expected;
    if (c.rewritten)
      expected.push_back("write vt_vpn_disclosure_acceptance=" + currentAcceptance());
    expected.push_back("delete vt_vpn_disclosure_accepted");
    EXPECT_EQ(writesAndDeletes(), expected);
    EXPECT_EQ(vault->value(kVpnDisclosureAcceptanceKey), currentAcceptance());
    EXPECT_FALSE(vault->value(kLegacyVpnDisclosureAcceptedKey).has_value());
  }
}

TEST_F(OnboardingStateTest, FailingLegacyDeleteIsIgnoredButAcceptanceWriteFailureIsNot) {
  vault->failOn(Op::kDelete, kLegacyVpnDisclosureAcceptedKey);
  run(repo->markVpnDisclosureAccepted());
  EXPECT_TRUE(run(repo->load()).vpnDisclosureAccepted);

  auto failing = std::make_shared<InMemorySecureVault>();
  // The final argument limits the failure to one write, which lets the second attempt further down
  // succeed on the same vault.
  failing->failOn(Op::kWrite, kVpnDisclosureAcceptanceKey, nullptr, 1);
  ClientOnboardingStateRepository other(failing);
  EXPECT_THROW(run(other.markVpnDisclosureAccepted()), SecureStorageException);
  // The failed write is no longer pending: the next call writes again.
  run(other.markVpnDisclosureAccepted());
  EXPECT_TRUE(run(other.load()).vpnDisclosureAccepted);
}

TEST_F(OnboardingStateTest, PreflightStoresTheObservedStatusThenLoads) {
  ClientOnboardingPreflightController preflight(repo);
  auto state =
      run(preflight.refreshAfterAppActive([] { return Future<Status>::ready(Status::denied); }));
  EXPECT_EQ(state.vpnPermissionStatus, Status::denied);
  // The first logged operation is the write, so the status is stored before any key is loaded and
  // the returned state already contains it.
  EXPECT_EQ(vault->operations().front(), "write vt_vpn_permission_status=denied");

  vault->failOn(Op::kWrite, kVpnPermissionStatusKey);
  EXPECT_THROW(
      run(preflight.refreshAfterAppActive([] { return Future<Status>::ready(Status::granted); })),
      SecureStorageException);
}

// Phases of a tunnel that is up, handshaking or recovering imply that permission was given, and
// permissionRequired maps to denied. The others, error and blocked included, say nothing either
// way and give notDetermined.
TEST(OnboardingPreflightTest, TunnelPhasesGiveThePermissionStatus) {
  using tunnel::TunnelPhase;
  const std::vector<std::pair<TunnelPhase, Status>> cases = {
      {TunnelPhase::permissionRequired, Status::denied},
      {TunnelPhase::connected, Status::granted},
      {TunnelPhase::degraded, Status::granted},
      {TunnelPhase::reconnecting, Status::granted},
      {TunnelPhase::handshaking, Status::granted},
      {TunnelPhase::idle, Status::notDetermined},
      {TunnelPhase::startingHost, Status::notDetermined},
      {TunnelPhase::blocked, Status::notDetermined},
      {TunnelPhase::error, Status::notDetermined},
      {TunnelPhase::disconnecting, Status::notDetermined},
  };
  for (const auto& [phase, status] : cases) {
    SCOPED_TRACE(std::string(tunnel::tunnelPhaseName(phase)));
    tunnel::TunnelSnapshot snapshot;
    snapshot.phase = phase;
    EXPECT_EQ(ClientOnboardingPreflightController::permissionStatusFromTunnelSnapshot(snapshot),
              status);
  }
}

class FirstRunControllerTest : public OnboardingStateTest {
 protected:
  // Builds the first-run state as a watching screen would.
  void start() {
    // The cast gives the override the interface type that the provider holds, while the fixture
    // keeps the concrete type for seeding and failure injection.
    container = std::make_unique<base::state::ProviderContainer>(
        std::vector<base::state::Override>{bootstrap::secureVaultProvider.overrideWithValue(
            std::static_pointer_cast<secure_storage::SecureVault>(vault))});
    subscription =
        container->listen(clientFirstRunControllerProvider, [](const auto&, const auto&) {});
  }
  ClientFirstRunController& controller() {
    return base::state::readNotifier(*container, clientFirstRunControllerProvider);
  }
  base::state::AsyncValue<ClientFirstRunState> state() {
    return container->read(clientFirstRunControllerProvider);
  }

  // Declared before the subscription, so on destruction the subscription goes first, while its
  // container still exists.
  std::unique_ptr<base::state::ProviderContainer> container;
  base::state::ProviderSubscription subscription;
};

TEST_F(FirstRunControllerTest, AcceptBeforeTheFirstBuildWaitsForIt) {
  // Holds the first of the build's six reads, which keeps the controller in its loading state for
  // as long as the test needs.
  vault->hangOn(Op::kRead, kVpnDisclosureAcceptanceKey);
  start();
  auto accepted = controller().acceptVpnDisclosure();
  loop.runUntilIdle();
  EXPECT_TRUE(state().isLoading());
  EXPECT_FALSE(accepted.isDone());
  EXPECT_EQ(vault->hungCount(), 1u);  // only the build's read: the write waits for it
  vault->release();
  run(accepted);
  ASSERT_TRUE(state().hasValue());
  EXPECT_FALSE(state().isLoading());
  EXPECT_TRUE(state().requireValue().onboardingState.vpnDisclosureAccepted);
  // One call to acceptVpnDisclosure sets both facts, so the introduction must read as seen here
  // too.
  EXPECT_TRUE(state().requireValue().onboardingState.introSeen);
}

TEST_F(FirstRunControllerTest, ConcurrentAcceptancesWriteTheRecordOnce) {
  start();
  run(controller().future());
  // Drops the log of the first build, leaving just the operations of the two acceptances.
  vault->clearOperations();
  auto first = controller().acceptVpnDisclosure();
  auto second = controller().acceptVpnDisclosure();
  run(first);
  run(second);
  // The second call joins the acceptance write in progress, so the record and the legacy delete
  // appear once. The introduction flag is not shared in this way: each call writes it, which is
  // harmless as both write the same text.
  EXPECT_EQ(writesAndDeletes(),
            (std::vector<std::string>{"write vt_vpn_disclosure_acceptance=" + currentAcceptance(),
                                      "delete vt_vpn_disclosure_accepted",
                                      "write vt_onboarding_intro_seen=true",
                                      "write vt_onboarding_intro_seen=true"}));
  EXPECT_TRUE(state().requireValue().onboardingState.vpnDisclosureAccepted);
}

TEST_F(FirstRunControllerTest, FailuresReachTheCallerAndLeaveTheState) {
  start();
  run(controller().future());
  vault->failOn(Op::kWrite, kActivationEducationSeenKey, nullptr, 1);
  EXPECT_THROW(run(controller().markAccessEducationSeen()), SecureStorageException);
  EXPECT_FALSE(state().hasError());
  EXPECT_FALSE(state().requireValue().onboardingState.activationEducationSeen);

  run(controller().markAccessEducationSeen());
  EXPECT_TRUE(state().requireValue().onboardingState.activationEducationSeen);

  // A reload failure after the action also leaves the published state alone.
  vault->failOn(Op::kRead, kOnboardingIntroSeenKey, nullptr, 1);
  EXPECT_THROW(run(controller().acceptVpnDisclosure()), SecureStorageException);
  // The action's writes came before the failed reload, so the vault and the published state differ
  // at this point. The published state changes only after a complete load.
  EXPECT_FALSE(state().requireValue().onboardingState.vpnDisclosureAccepted);
}

TEST_F(FirstRunControllerTest, AFailedFirstBuildFailsPersistWithItsError) {
  // Fails the last read of the build, once. The vault would work again afterwards, so the empty
  // acceptance key checked at the end shows that the action never ran.
  vault->failOn(Op::kRead, kVpnPermissionStatusKey, nullptr, 1);
  start();
  auto accepted = controller().acceptVpnDisclosure();
  EXPECT_THROW(run(accepted), SecureStorageException);
  EXPECT_TRUE(state().hasError());
  EXPECT_FALSE(vault->value(kVpnDisclosureAcceptanceKey).has_value());
}

TEST_F(FirstRunControllerTest, ANewVaultGivesANewRepository) {
  start();
  run(controller().future());
  // Holding this pointer keeps the old repository alive, so a new one cannot reuse its address and
  // make the comparison below misleading.
  auto before = container->read(clientOnboardingStateRepositoryProvider);
  // Two reads without an invalidation in between give the same controller instance.
  EXPECT_EQ(container->read(clientOnboardingPreflightControllerProvider),
            container->read(clientOnboardingPreflightControllerProvider));
  container->invalidate(bootstrap::secureVaultProvider);
  EXPECT_NE(container->read(clientOnboardingStateRepositoryProvider), before);
}

}  // namespace
}  // namespace clientcore::onboarding

namespace clientcore::onboarding {
namespace {

// Enters through the provider of the VPN feature and expects the same three writes, in the same
// order, as a direct call on the repository.
TEST_F(OnboardingStateTest, CoordinatorsFirstConnectMarkWritesThroughTheRepository) {
  base::state::ProviderContainer container({bootstrap::secureVaultProvider.overrideWithValue(
      std::static_pointer_cast<secure_storage::SecureVault>(vault))});
  auto mark = container.read(vpn::onboardingFirstConnectMarkProvider);
  run(mark->markFirstRealConnectCompleted());
  EXPECT_EQ(writesAndDeletes(),
            (std::vector<std::string>{"write vt_vpn_permission_primer_acknowledged=true",
                                      "write vt_first_real_connect_completed=true",
                                      "write vt_vpn_permission_status=granted"}));
}

}  // namespace
}  // namespace clientcore::onboarding
