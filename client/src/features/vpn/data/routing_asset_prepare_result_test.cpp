// The prepare result's three JSON forms for every status (kept as a golden), the failure classes
// telemetry reports, and the age arithmetic.

#include "client/src/features/vpn/data/routing_asset_prepare_result.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "client/src/features/vpn/data/routing_asset_test_support.h"

namespace clientcore::vpn {
namespace {

using base::json::Json;
using base::time::UtcMicros;
using Status = RoutingAssetPrepareStatus;
using namespace std::chrono_literals;

// The name is resolved against the test data directory given at build time, so the test does not
// depend on the working directory.
std::string golden(const std::string& name, const std::string& actual) {
  return testing::goldenFile(std::string(ROUTING_ASSET_TESTDATA_DIR) + "/" + name, actual);
}

// A fixed midnight in UTC. The other times in these tests are offsets from it or from a time built
// on it, so each expected age can be worked out by hand.
const UtcMicros kPublished = UtcMicros(std::chrono::sys_days{std::chrono::year{2026} / 12 / 18});
// Both have the 64 characters of a SHA-256 in hex, with a different letter each, so a form that
// mixed up the current and the rollback digest would show it.
const std::string kSha(64, 'a');
const std::string kRollbackSha(64, 'b');

// The three address ranges are what the ip_cidr_count check further down counts.
RoutingAssetRules smartRules() {
  RoutingAssetRules r;
  r.mode = runtime::RoutingMode::smartTunnel;
  r.domainSuffixes = {"ru", "example.su"};
  r.exceptionHosts = {"gosuslugi.ru"};
  r.ipCidrs = {"5.255.255.0/24", "2a00::/16", "10.0.0.0/8"};
  return r;
}

RoutingAssetPrepareResult described(Status status) {
  RoutingAssetPrepareResult r;
  r.status = status;
  r.assetSetId = "ru-domestic";
  r.version = 7;
  r.currentVersion = 7;
  r.sha256 = kSha;
  r.publishedAt = kPublished;
  r.updateChannel = "stable";
  r.maxAgeSec = 86400;
  // Three hours after publication is 10800 s, the currentAge expected below; the extra 250
  // microseconds must be cut off and not rounded up.
  r.preparedAt = kPublished + 3h + 250us;
  return r;
}

// Only version and sha256 change for a rollback. currentVersion stays 7 while version becomes 6,
// which lets the telemetry check tell fallbackVersion from the current one.
RoutingAssetPrepareResult verified(Status status, bool rollback) {
  RoutingAssetPrepareResult r = described(status);
  if (rollback) {
    r.version = 6;
    r.sha256 = kRollbackSha;
    r.errorType = "RoutingAssetUnavailableException";
    r.errorMessage = "routing asset download failed with HTTP 404";
  }
  // Nothing is expected to exist at this path, so the file check in the diagnostics form gives the
  // same answer on each run of the golden test.
  r.filePath = "/var/empty/routing-assets/ru-domestic/" + std::to_string(*r.version) + "/" +
               *r.sha256 + ".json";
  r.rules = smartRules();
  // This is 29.50025 s before preparedAt (3 h + 250 us less 2 h 59 min 30.5 s), so the cache age
  // comes out as 29 whole seconds.
  r.cachedAt = kPublished + 2h + 59min + 30s + 500ms;
  return r;
}

TEST(RoutingAssetPrepareResult, ThreeFormsOfEveryStatus) {
  RoutingAssetPrepareResult unavailable = described(Status::unavailable);
  unavailable.errorType = "TimeoutException";
  unavailable.errorMessage = "Future not completed";
  const std::vector<RoutingAssetPrepareResult> results = {
      RoutingAssetPrepareResult{},
      verified(Status::currentCached, false),
      verified(Status::currentDownloaded, false),
      verified(Status::rollbackCached, true),
      verified(Status::rollbackDownloaded, true),
      unavailable,
  };
  Json all = Json::array();
  for (const auto& r : results) {
    all.push_back({{"json", r.toJson()},
                   {"telemetry", r.toTelemetryJson()},
                   {"diagnostics", r.toDiagnosticsJson()}});
  }
  const std::string text = all.dump(2) + "\n";
  EXPECT_EQ(text, golden("prepare_results.json", text));

  // Members that hold no value are left out of the JSON and not written as null; telemetry still
  // adds a failureClass.
  EXPECT_EQ(results[0].toJson().dump(), R"({"status":"notConfigured"})");
  EXPECT_EQ(results[0].toTelemetryJson().dump(),
            R"({"status":"notConfigured","failureClass":"none"})");
  EXPECT_EQ(results[2].toTelemetryJson().dump(),
            R"({"status":"currentDownloaded","profile":"ru-domestic","currentVersion":7,)"
            R"("currentAge":10800,"failureClass":"none"})");
  const Json rollback = results[3].toTelemetryJson();
  EXPECT_EQ(rollback["fallbackVersion"], 6);
  EXPECT_EQ(rollback["failureClass"], "not_found");
}

// Matching ignores case, and a missing message differs from an empty one: with no type either, the
// first gives none and the second invalid_asset.
TEST(RoutingAssetPrepareResult, FailureClasses) {
  struct Case {
    std::optional<std::string> type;
    std::optional<std::string> message;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"RoutingAssetUnavailableException", "routing asset is expired: expires_at=x", "expired"},
      {std::nullopt, "Routing Rollback Asset Is EXPIRED", "expired"},
      {"RoutingAssetUnavailableException", "routing asset sha256 mismatch: expected=a actual=b",
       "hash_mismatch"},
      {"RoutingAssetUnavailableException", "routing asset download failed with HTTP 404",
       "not_found"},
      {std::nullopt, std::nullopt, "none"},
      {"RoutingAssetUnavailableException", "routing asset download failed with HTTP 503",
       "download_failed"},
      {"SocketException", "SocketException: CDN edge refused", "download_failed"},
      {"TimeoutException", "Future not completed", "invalid_asset"},
      {"FormatException", std::nullopt, "invalid_asset"},
      {std::nullopt, "", "invalid_asset"},
      // The first rule that applies wins.
      {"X", "sha256 mismatch after download failed; asset expired", "expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.value_or("(no message)"));
    EXPECT_EQ(_telemetryFailureClass(c.type, c.message), c.want);
  }
}

TEST(RoutingAssetPrepareResult, AgesAndTheLocalFile) {
  // 1.999 s is cut to 1, and a reversed pair gives 0 instead of -1.
  EXPECT_EQ(_nonNegativeSecondsBetween(kPublished, kPublished + 1999ms), 1);
  EXPECT_EQ(_nonNegativeSecondsBetween(kPublished + 1s, kPublished), 0);
  RoutingAssetPrepareResult future = described(Status::unavailable);
  // Published 5 s after it was prepared, as with a clock that runs behind, so both forms must
  // report age 0.
  future.publishedAt = *future.preparedAt + 5s;
  EXPECT_EQ(future.toTelemetryJson()["currentAge"], 0);
  EXPECT_EQ(future.toDiagnosticsJson()["asset_age_seconds"], 0);

  char path[] = "/tmp/routing-asset-XXXXXX";
  // mkstemp creates the file and writes its real name into path. Only its existence matters, so
  // the descriptor is closed at once.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  RoutingAssetPrepareResult cached = verified(Status::currentCached, false);
  cached.filePath = path;
  const Json present = cached.toDiagnosticsJson();
  EXPECT_EQ(present["verified_local_file"], true);
  // The report says whether the file exists but must not reveal where it is.
  EXPECT_FALSE(present.contains("file_path"));
  EXPECT_EQ(present["ip_cidr_count"], 3);
  EXPECT_EQ(present["cache_age_seconds"], 29);
  ::unlink(path);
  // The same object now gives the other answer, which shows that the file system is asked on each
  // call and nothing is remembered.
  EXPECT_EQ(cached.toDiagnosticsJson()["verified_local_file"], false);
}

}  // namespace
}  // namespace clientcore::vpn
