/*
 * Checks the bundle cache against an in-memory vault, with a fake event loop and a clock that the
 * tests move by hand. Most cases store or seed an entry, run the returned future to its end
 * through CacheWorld, and then look at the answer and at the raw JSON left in the vault. The last
 * case holds vault reads back to make several operations overlap.
 */
#include "client/src/features/vpn/application/runtime_bundle_cache.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "client/src/features/vpn/application/testing/connect_pipeline_world.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::vpn {
namespace {

using base::json::Json;
using runtime::RoutingMode;
using testing::runtimeTestBundle;

// The test world's start time in the cache's own unit; the test bundles count as unexpired at this
// moment.
const base::time::UtcMicros kNow =
    base::time::UtcMicros(std::chrono::duration_cast<std::chrono::microseconds>(
        testing::kConnectWorldStart.time_since_epoch()));

// The clock and the vault are declared before the cache because the cache is built from them. Its
// clock function captures this object's address, so a world has to stay where it was made.
struct CacheWorld {
  template <typename T>
  T run(base::async::Future<T> f) {
    f.onComplete([] {});
    loop.runUntilIdle();
    EXPECT_TRUE(f.isDone());
    if constexpr (!std::is_void_v<T>) return f.value();
  }
  Json stored() const {
    // A missing entry gives a null document, which differs from an entry holding an empty object.
    auto v = vault->value(kRuntimeBundleCacheKey);
    return v ? Json::parse(*v) : Json();
  }
  base::async::FakeEventLoop loop;
  base::time::UtcMicros now = kNow;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  RuntimeBundleCache cache{vault, [this] { return now; }};
};

// A test bundle with one member of the runtime object replaced.
std::string withMember(const std::string& bundle, const std::string& path, Json value) {
  Json root = Json::parse(bundle);
  // The path is a JSON pointer: "/xray/server_name" reaches the member server_name inside the
  // object xray.
  root[Json::json_pointer(path)] = std::move(value);
  return root.dump();
}

TEST(RuntimeBundleCache, OneStoreWritesLatestAndBothTargetKeysInOrder) {
  CacheWorld w;
  const std::string bundle = runtimeTestBundle("xray_reality_full_tunnel");
  EXPECT_TRUE(w.run(w.cache.store(bundle, "xray.reality", RoutingMode::fullTunnel, "de-fra-01")));
  Json stored = w.stored();
  std::vector<std::string> keys;
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  // The order can be compared because the document type keeps members as they were inserted;
  // sorted by name, "entries" would come first.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "latest", "entries"}));
  EXPECT_EQ(stored["latest"], bundle);
  EXPECT_EQ(stored["entries"]["de-fra-01|xray.reality|full_tunnel"], bundle);
  EXPECT_EQ(stored["entries"]["de-fra-01|xray.reality"], bundle);
  EXPECT_EQ(w.run(w.cache.readValid("xray.reality", "de-fra-01", RoutingMode::fullTunnel)), bundle);
  // No key exists for this protocol, so the search falls through to "latest", which is refused
  // because its own protocol differs. The next check fails in the same way on the server id.
  EXPECT_EQ(w.run(w.cache.readValid("amneziawg", "de-fra-01")), std::nullopt);
  EXPECT_EQ(w.run(w.cache.readValid("xray.reality", "other")), std::nullopt);
}

TEST(RuntimeBundleCache, UnusableBundlesAreNeverStoredOrRead) {
  const std::string bundle = runtimeTestBundle("xray_reality_full_tunnel");
  struct Row {
    const char* name;
    std::string text;
  };
  std::vector<Row> rows = {
      {"xhttp transport", withMember(bundle, "/xray/transport", Json{{"network", "xhttp"}})},
      {"not json", "{nope"},
      {"not an object", "[1]"},
      {"blank server name", withMember(bundle, "/xray/server_name", " ")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CacheWorld w;
    EXPECT_FALSE(
        w.run(w.cache.store(row.text, "xray.reality", RoutingMode::fullTunnel, "de-fra-01")));
    // The bundle is refused before the vault is touched, so not even an empty cache object may
    // appear.
    EXPECT_FALSE(w.vault->value(kRuntimeBundleCacheKey).has_value());
    // Seeded by hand, the same text is still not served.
    w.vault->seed(kRuntimeBundleCacheKey, Json{{"schema", kRuntimeBundleCacheSchema},
                                               {"latest", row.text},
                                               {"entries", {{"de-fra-01|xray.reality", row.text}}}}
                                              .dump());
    // No mode is given, so both seeded places are tried, the short key and then "latest", and each
    // must be refused. readNow() has no server name check of its own, so the last row relies on
    // the strict config reader.
    EXPECT_EQ(w.run(w.cache.readValid("xray.reality", "de-fra-01")), std::nullopt);
  }
}

TEST(RuntimeBundleCache, ShortKeyServesOnlyTheRoutingModeAsked) {
  CacheWorld w;
  const std::string full = runtimeTestBundle("xray_reality_full_tunnel");
  w.vault->seed(kRuntimeBundleCacheKey, Json{{"schema", kRuntimeBundleCacheSchema},
                                             {"entries", {{"de-fra-01|xray.reality", full}}}}
                                            .dump());
  // The short key is found, but the bundle under it is full tunnel, so the comparison of modes has
  // to turn it away.
  EXPECT_EQ(w.run(w.cache.readValid("xray.reality", "de-fra-01", RoutingMode::smartTunnel)),
            std::nullopt);
  EXPECT_EQ(w.run(w.cache.readValid("xray.reality", "de-fra-01", RoutingMode::fullTunnel)), full);
}

TEST(RuntimeBundleCache, ExpiredEntriesAreEvictedAndTheKeyGoesWhenNothingIsLeft) {
  CacheWorld w;
  const std::string bundle = runtimeTestBundle("xray_reality_full_tunnel");
  w.run(w.cache.store(bundle, "xray.reality", RoutingMode::fullTunnel, "de-fra-01"));
  // Three hours on, the bundle has expired under the short key and under "latest". The read then
  // starts the eviction itself, finds nothing to keep and removes the vault key.
  w.now += std::chrono::hours(3);
  EXPECT_EQ(w.run(w.cache.readValid("xray.reality", "de-fra-01")), std::nullopt);
  EXPECT_FALSE(w.vault->value(kRuntimeBundleCacheKey).has_value());
}

TEST(RuntimeBundleCache, OlderFormsAndDamagedEntries) {
  const std::string bundle = runtimeTestBundle("xray_reality_full_tunnel");
  {
    SCOPED_TRACE("a bundle stored by itself");
    CacheWorld w;
    // The entry has neither "entries" nor "latest", so the bundle can only be served through the
    // check for older documents.
    w.vault->seed(kRuntimeBundleCacheKey, bundle);
    EXPECT_EQ(w.run(w.cache.readValid("xray.reality", "de-fra-01")), bundle);
  }
  {
    SCOPED_TRACE("non-text members are dropped by the next store");
    CacheWorld w;
    w.vault->seed(kRuntimeBundleCacheKey, Json{{"schema", kRuntimeBundleCacheSchema},
                                               {"entries", {{"x|y", 5}, {"a|b", Json::array()}}}}
                                              .dump());
    EXPECT_EQ(w.run(w.cache.readValid("xray.reality", "de-fra-01")), std::nullopt);
    w.run(w.cache.store(bundle, "xray.reality", RoutingMode::fullTunnel, "de-fra-01"));
    // The number and the array are gone; what remains is the new bundle under its full key and its
    // short key.
    EXPECT_EQ(w.stored()["entries"].size(), 2u);
  }
  {
    SCOPED_TRACE("an entry that is not JSON is deleted by eviction");
    CacheWorld w;
    w.vault->seed(kRuntimeBundleCacheKey, "not json");
    w.run(w.cache.evictExpired(w.now));
    EXPECT_FALSE(w.vault->value(kRuntimeBundleCacheKey).has_value());
  }
}

TEST(RuntimeBundleCache, ConcurrentStoreAndEvictionLoseNoEntry) {
  CacheWorld w;
  const std::string fra = runtimeTestBundle("xray_reality_full_tunnel");
  const std::string awg = runtimeTestBundle("amneziawg_full_tunnel");
  // Stops the first store between its read and its write, the point where an operation running
  // alongside could read the old entry and later overwrite the new one.
  w.vault->hangOn(secure_storage::fakes::InMemorySecureVault::Op::kRead, kRuntimeBundleCacheKey);
  auto first = w.cache.store(fra, "xray.reality", RoutingMode::fullTunnel, "de-fra-01");
  auto evicting = w.cache.evictExpired(w.now);
  // Taken from the bundle itself, so that the key used for storing agrees with the server the
  // bundle names.
  const std::string awgServer =
      runtime::RuntimeConfig::fromJson(*base::json::readValue(awg)).server.serverId;
  auto second = w.cache.store(awg, "amneziawg", RoutingMode::fullTunnel, awgServer);
  w.loop.runUntilIdle();
  // Later operations may hang on their own reads, so releasing and running the loop repeats until
  // no call is held back.
  while (w.vault->hungCount() > 0) {
    w.vault->release();
    w.loop.runUntilIdle();
  }
  w.run(first);
  w.run(evicting);
  w.run(second);
  Json entries = w.stored()["entries"];
  // Both must be present: the second store has to start from what the first one wrote, and the
  // eviction between them must keep the unexpired bundle.
  EXPECT_TRUE(entries.contains("de-fra-01|xray.reality"));
  EXPECT_TRUE(entries.contains(awgServer + "|amneziawg"));
}

}  // namespace
}  // namespace clientcore::vpn
