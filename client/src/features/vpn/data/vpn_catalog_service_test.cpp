// The catalog repository over the real control-plane client and HTTP client on the GLib loop,
// against the fake service, with the real session repository: what reaches the service, what the
// vault keeps, and what a sign-out leaves.

#include <gtest/gtest.h>

#include "base/async/clock.h"
#include "base/async/glib_event_loop.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/features/session/data/session_repository.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/fake_control_plane.h"

namespace clientcore::vpn {
namespace {

using namespace std::chrono_literals;
using base::async::Future;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;

// The fake is given its answers for this path, and the test also compares it with the target of
// each recorded request, so a changed route shows up in both places.
constexpr char kCatalogPath[] = "/v1/client/vpn/catalog";
// The country code is lower case here on purpose of the check below, which expects "DE" back.
// Optional fields other than the load are left out, so they must come through as absent.
constexpr char kBody[] =
    R"({"updated_at":"2026-12-01T00:00:00Z","servers":[{"id":"de-1","display_name":"Frankfurt",)"
    R"("country_code":"de","city":"Frankfurt","protocols":["xray.reality"],"load_percent":30,)"
    R"("capabilities":{"Streaming":true}}]})";

// Works on its own copy of the answer, so the one passed in keeps its headers. An answer not
// passed through here gets no ETag from the test.
Answer withTag(Answer answer, const std::string& tag) {
  answer.headers.emplace_back("ETag", tag);
  return answer;
}

// Members are initialised in declaration order: the context must come before the loop built on it,
// and the clock and the vault have their initialisers so that they exist before the constructor
// body hands them out.
class VpnCatalogServiceTest : public ::testing::Test {
 protected:
  // One clock goes to the client, the session repository and the catalog, so a single advance()
  // moves time for all three. The session and catalog repositories likewise share one vault, which
  // is what lets a sign-out reach the catalog's keys.
  VpnCatalogServiceTest() : context_(g_main_context_new()), loop_(context_) {
    network::ControlPlaneClientConfig config = network::loopbackClientConfig(
        loop_, fake_.caFile(), fake_.baseUrl(0), {}, std::chrono::seconds(15));
    config.log = [](std::string_view) {};
    config.clock = clock_;
    client_ = std::make_shared<network::HttpControlPlaneClient>(config);
    session::SessionRepository::Dependencies deps;
    deps.client = client_;
    deps.vault = vault_;
    deps.clock = clock_;
    deps.log = [](std::string_view) {};
    sessions_ = session::SessionRepository::create(std::move(deps));
    catalog_ = VpnCatalogRepository::create({client_, vault_, clock_, sessions_});

    // Both times lie beyond the fake clock: it starts at 1'800'000'000 s, and the nearer one is
    // 2'000'000'000 s. The 301 s step in the first test therefore passes neither of them.
    session::SessionRecord record{"at-1",
                                  "rt-1",
                                  base::time::UtcMicros(2'000'000'000'000'000us),
                                  base::time::UtcMicros(2'100'000'000'000'000us),
                                  "s1",
                                  "d1",
                                  std::vector<std::string>{"vpn"}};
    auto stored = run(sessions_->_persistSession(record, sessions_->generation(),
                                                 session::StoredAuthMethod::browserAuth));
    // An EXPECT is used because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(stored.error(), nullptr);
  }
  // The catalog is disposed first, while the client and the session repository it was built with
  // still exist. The context reference is given up last, after the objects that ran on its loop
  // have been shut down.
  ~VpnCatalogServiceTest() override {
    catalog_->dispose();
    client_->close();
    client_.reset();
    sessions_.reset();
    g_main_context_unref(context_);
  }
  // Turns the loop on this thread until the future is done, for at most 30 s. A timeout is
  // recorded as a failure but does not stop the test: the future is returned still pending.
  template <typename T>
  Future<T> run(Future<T> f) {
    f.onComplete([] {});
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(30)));
    return f;
  }
  // A missing request or header becomes a marker in angle brackets, so a comparison fails with
  // readable text instead of reading out of range. The header pointer leads into the local copy of
  // the requests, hence the returned string is a copy.
  std::string sent(size_t i, const char* name) const {
    auto requests = fake_.requests();
    if (i >= requests.size()) return "<no request>";
    const std::string* value = requests[i].header(name);
    return value ? *value : "<absent>";
  }

  // Owned by the fixture: created in the initialiser list and released in the destructor.
  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  FakeControlPlane fake_;
  std::shared_ptr<base::async::FakeClock> clock_ = std::make_shared<base::async::FakeClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  std::shared_ptr<network::HttpControlPlaneClient> client_;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault_ =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::shared_ptr<session::SessionRepository> sessions_;
  std::shared_ptr<VpnCatalogRepository> catalog_;
  platform::ScopedConsolePrintSink quiet_{[](std::string_view) {}};
};

TEST_F(VpnCatalogServiceTest, EntityTagsCarryTheCacheAcrossFetches) {
  // One answer for each expected request, in order. If the fresh read further down made a request,
  // it would use up the 304 and upset every later step.
  fake_.enqueue(0, "GET", kCatalogPath, withTag(Answer::json(200, kBody), "\"v1\""));
  fake_.enqueue(0, "GET", kCatalogPath, withTag(Answer::json(304, ""), "\"v2\""));
  fake_.enqueue(0, "GET", kCatalogPath, Answer::json(200, kBody));

  auto first = run(catalog_->fetchForCurrentSession(300s));
  ASSERT_EQ(first.error(), nullptr);
  ASSERT_EQ(first.value().servers().size(), 1u);
  EXPECT_EQ(first.value().servers()[0].countryCode, "DE");
  EXPECT_EQ(first.value().locations()[0].activeCapabilityBadges(),
            (std::vector<std::string_view>{"Streaming"}));
  // The quotes are part of the tag and are stored with it, so it can be sent back unchanged.
  EXPECT_EQ(vault_->value(kCatalogEtagKey), "\"v1\"");

  // Fresh: served from the vault without a request.
  auto cached = run(catalog_->fetchIfStale("at-1", 300s));
  ASSERT_EQ(cached.error(), nullptr);
  // No time has passed, so an age of 0 s is under the 300 s limit and the count stays at 1.
  EXPECT_EQ(fake_.requests().size(), 1u);

  // Stale: the stored tag goes out and a 304 confirms the cache under the new tag.
  clock_->advance(301s);
  auto confirmed = run(catalog_->fetchIfStale("at-1", 300s));
  ASSERT_EQ(confirmed.error(), nullptr);
  // The 304 has an empty body, so these servers can only come from the copy kept earlier.
  EXPECT_EQ(confirmed.value(), first.value());
  EXPECT_EQ(vault_->value(kCatalogEtagKey), "\"v2\"");
  // A 304 also renews the fetch time, here to 1'800'000'301 s. Otherwise the confirmed cache would
  // still count as stale.
  EXPECT_EQ(vault_->value(kCatalogFetchedAtKey),
            base::time::formatIso8601Utc(
                std::chrono::time_point_cast<std::chrono::microseconds>(clock_->now())));

  // An answer without a tag leaves no stored tag.
  auto untagged = run(catalog_->fetch("at-1"));
  ASSERT_EQ(untagged.error(), nullptr);
  // Keeping "v2" would pair the new body with a tag the service did not give for it.
  EXPECT_EQ(vault_->value(kCatalogEtagKey), std::nullopt);

  // An ASSERT, since the loop below indexes three requests.
  ASSERT_EQ(fake_.requests().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fake_.requests()[i].method, "GET");
    EXPECT_EQ(fake_.requests()[i].target, kCatalogPath);
    EXPECT_EQ(sent(i, "authorization"), "Bearer at-1");
    EXPECT_EQ(sent(i, "x-vantorell-catalog-country-only"), "1");
  }
  // Each request carries the tag of the answer before it: none, then "v1", then "v2". The last one
  // comes from fetch(), which sends the stored tag too.
  EXPECT_EQ(sent(0, "if-none-match"), "<absent>");
  EXPECT_EQ(sent(1, "if-none-match"), "\"v1\"");
  EXPECT_EQ(sent(2, "if-none-match"), "\"v2\"");
}

TEST_F(VpnCatalogServiceTest, SignOutRemovesTheAccountKeysAndKeepsTheMigrationMarker) {
  fake_.enqueue(0, "GET", kCatalogPath, withTag(Answer::json(200, kBody), "\"v1\""));
  ASSERT_EQ(run(catalog_->fetchForCurrentSession(300s)).error(), nullptr);
  ASSERT_EQ(run(catalog_->persistSelection("DE", VpnProtocolPreference::fast, "de-1")).error(),
            nullptr);
  ASSERT_EQ(run(catalog_->setFavoriteCountry("DE", true)).error(), nullptr);
  ASSERT_EQ(run(catalog_->recordConnectedLocation("de-1", [] {})).error(), nullptr);
  // Written straight into the vault, after the repository calls, so that this key is also present
  // when sign-out runs.
  vault_->seed(kSelectedProtocolKey, "amneziawg");

  const char* accountKeys[] = {kCatalogSnapshotKey,  kCatalogEtagKey,
                               kCatalogFetchedAtKey, kSelectedCountryCodeKey,
                               kSelectedServerIdKey, kSelectedTransportModeKey,
                               kSelectedProtocolKey, kSavedLocationsKey};
  // Checked before the sign-out, because a key that was never written would pass the absence check
  // below without proving anything.
  for (const char* key : accountKeys) ASSERT_TRUE(vault_->value(key).has_value()) << key;

  ASSERT_EQ(run(sessions_->logout()).error(), nullptr);
  for (const char* key : accountKeys) EXPECT_FALSE(vault_->value(key).has_value()) << key;
  // The test does not seed this marker, so its value was written by the code under test and has
  // outlived the sign-out.
  EXPECT_EQ(vault_->value(kProtocolPreferenceMigratedKey), "1");

  // With the marker kept, the next read starts from the automatic preference and migrates
  // nothing again.
  auto after = run(catalog_->restoreSelection());
  ASSERT_EQ(after.error(), nullptr);
  EXPECT_EQ(after.value(),
            (VpnSelection{std::nullopt, std::nullopt, VpnProtocolPreference::automatic}));
}

}  // namespace
}  // namespace clientcore::vpn
