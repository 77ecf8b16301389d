// The update verdict over the real HTTP client against the fake service, and over a real secret
// service on a session bus of the test's own.

#include <gtest/gtest.h>

#include "base/state/provider_container.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/updates/application/update_requirement_controller.h"
#include "packages/secure_storage/testing/keyring_session.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/fake_control_plane.h"
#include "tests/fakes/control_plane/fixtures.h"

namespace clientcore::updates {
namespace {

namespace fake = fakes::control_plane;
using secure_storage::fakes::SecureStorageBed;
using State = UpdateRequirementState;

// Ends in the same platform and channel that the test later passes to readCacheFor.
constexpr char kManifestTarget[] = "/v1/client/updates/linux/stable";

// The service, vault and client belong to the fixture while the container can be replaced, so
// dropping the container and making another acts as an application restart with its storage kept.
class UpdateOverServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A function-local static starts the keyring once for the whole process; later tests reuse it
    // and still assert the stored result.
    static const bool keyring = secure_storage::fakes::startKeyring();
    ASSERT_TRUE(keyring) << "the keyring never joined the bus";
    fake::answerEveryEndpoint(service, 0);
    vault = std::make_shared<secure_storage::PlatformSecureVault>(bed.makeStorage());
    auto config = network::loopbackClientConfig(bed.loop(), service.caFile(), service.baseUrl(0),
                                                {}, std::chrono::seconds(10));
    config.log = [](std::string_view) {};
    // The backoff runs in real time here, so a short first wait keeps the failing case quick.
    config.firstBackoff = std::chrono::milliseconds(20);
    client = std::make_shared<network::HttpControlPlaneClient>(config);
  }
  void TearDown() override {
    // The container's providers hold the client, so they go before it is closed. The client is
    // null when SetUp stopped at its keyring assertion.
    container.reset();
    if (client) client->close();
  }

  // A container as the application makes it, over this test's service and vault.
  void startContainer() {
    platform::BuildSettings settings;
    settings.webBaseUrl = "https://vantorell.app";
    settings.apiBaseUrl = service.baseUrl(0);
    // The casts to the interface types are needed because each provider holds a pointer to the
    // base class, not to the concrete one made here.
    container = std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
        clientPlatformProvider.overrideWithValue(std::string("linux")),
        bootstrap::appEnvironmentProvider.overrideWithValue(
            platform::AppEnvironment::fromSettings(settings)),
        bootstrap::clockProvider.overrideWithValue(
            std::shared_ptr<const base::time::Clock>(std::make_shared<base::time::SystemClock>())),
        bootstrap::secureVaultProvider.overrideWithValue(
            std::shared_ptr<secure_storage::SecureVault>(vault)),
        network::controlPlaneClientProvider.overrideWithValue(
            std::shared_ptr<network::ControlPlaneClient>(client)),
    });
  }
  UpdateRequirementController& controller() {
    return base::state::readNotifier(*container, updateRequirementControllerProvider);
  }
  template <typename T>
  T settled(base::async::Future<T> f) {
    f.onComplete([] {});
    EXPECT_TRUE(bed.settle(f, std::chrono::seconds(30)));
    // Throwing ends the test at once, which an ASSERT could not do in a function returning T.
    if (f.hasError()) throw std::runtime_error(platform::errorTypeName(f.error()));
    return f.value();
  }
  size_t manifestGets() const {
    size_t n = 0;
    for (const auto& r : service.requests()) {
      n += r.method == "GET" && r.target == kManifestTarget ? 1 : 0;
    }
    return n;
  }

  // Declared first so that its loop outlives the client and the container, which are destroyed
  // before it.
  SecureStorageBed bed;
  fake::FakeControlPlane service;
  std::shared_ptr<secure_storage::PlatformSecureVault> vault;
  std::shared_ptr<network::HttpControlPlaneClient> client;
  std::unique_ptr<base::state::ProviderContainer> container;
};

TEST_F(UpdateOverServiceTest, ConcurrentEvaluationsShareOneRequestAndTheManifestIsKept) {
  startContainer();
  auto initial = controller().future();
  // Called before the loop has been turned, so the initial evaluation is still under way and this
  // one can join its request.
  auto resumed = controller().evaluateForeground("app_resumed");
  const State first = settled(initial);
  const State second = settled(resumed);
  EXPECT_EQ(manifestGets(), 1u);
  EXPECT_FALSE(first.isRequired || first.isAvailable);
  EXPECT_FALSE(first.fromCache);
  EXPECT_EQ(first.evaluationSource, "initial");
  // The shared request does not merge the two results: each keeps its own source, while checkedAt
  // is the same for both.
  EXPECT_EQ(second.evaluationSource, "app_resumed");
  EXPECT_EQ(second.checkedAt, first.checkedAt);

  // A new application start over the same vault: the stored manifest is fresh.
  container.reset();
  // The new container starts with nothing in memory, so an unchanged request count together with
  // fromCache means the manifest came from the vault.
  startContainer();
  const State restarted = settled(controller().future());
  EXPECT_EQ(manifestGets(), 1u);
  EXPECT_TRUE(restarted.fromCache);
  EXPECT_EQ(restarted.checkedAt, first.checkedAt);
  auto repository = container->read(clientUpdateManifestRepositoryProvider);
  const auto stored = settled(repository->readCacheFor("stable", "linux"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->manifest.latestVersion, "0.3.11");
  // checkedAt is the time of the fetch, not of the evaluation, which is why it survives the
  // restart unchanged.
  EXPECT_EQ(stored->fetchedAt, *first.checkedAt);
}

TEST_F(UpdateOverServiceTest, AnUnavailableServiceGivesTheStoredManifestAsAStaleFallback) {
  startContainer();
  // This successful evaluation fills the vault; the fallback below has nothing else to draw on.
  const State first = settled(controller().future());
  ASSERT_FALSE(first.isRequired);
  service.setDefault(0, "GET", kManifestTarget,
                     fake::Answer::json(503, R"({"code":"SERVICE_UNAVAILABLE"})"));
  // The stored manifest is still fresh, and the restart above showed that a fresh one is used
  // without a request. The true argument makes the controller ask the service anyway.
  const State fallback = settled(controller().evaluateForeground("shell_menu_update", true));
  // No exact count, because the client may repeat a failed GET after its backoff.
  EXPECT_GT(manifestGets(), 1u);
  EXPECT_FALSE(fallback.isRequired);
  EXPECT_TRUE(fallback.staleFallback);
  EXPECT_TRUE(fallback.isStale);
  EXPECT_TRUE(fallback.fromCache);
  EXPECT_EQ(fallback.checkedAt, first.checkedAt);
}

}  // namespace
}  // namespace clientcore::updates

int main(int argc, char** argv) {
  // Has to run before a test starts the keyring, so that the keyring joins the private bus and not
  // the user's own.
  secure_storage::fakes::enterPrivateSecretServiceSession(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
