// The routing-asset repository with the real HTTP client on the GLib loop against the fake
// service over loopback HTTPS (its test CA), a fake clock and the cache under a temporary
// directory; disk faults through a failing file store, a full tmpfs (as root, in a private mount
// namespace) and a writer killed part-way.

#include "client/src/features/vpn/data/routing_asset_repository.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/async/clock.h"
#include "base/async/glib_event_loop.h"
#include "base/crypto/crypto.h"
#include "base/net/http/curl_http_client.h"
#include "base/text/text.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "client/src/features/vpn/data/routing_asset_test_support.h"
#include "tests/fakes/control_plane/fake_control_plane.h"

namespace clientcore::vpn {
namespace {

namespace fs = std::filesystem;
namespace http = base::net::http;
using base::async::Future;
using base::json::Json;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;
using fakes::control_plane::Fault;
using Status = RoutingAssetPrepareStatus;
using namespace std::chrono_literals;

// Exercises the way from a configuration block to a verified file on disk, and back from that file
// on a later run. The fixture's config() builds the block, serve() sets what the service answers,
// and prepare() or failureOf() starts the work and turns the loop until it ends. Each call of
// repository() makes a new instance over the same directory, so what a second one finds comes from
// disk. Time comes from one fake clock, with kPublished as the zero point for the expiry checks.
// Two store subclasses inject disk faults, and a derived fixture tests the downloader without the
// cache.
const std::chrono::sys_seconds kPublished =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 6h;
// The same name is written out in serve() and in many expected paths and messages below, so they
// change together.
constexpr const char* kId = "ru-domestic";

// A file that cannot be opened reads as an empty string, so a comparison with expected bytes fails
// where it stands instead of throwing.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
// The stream is a temporary, so the bytes are flushed and the file closed at the end of the
// statement, before the caller goes on.
void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
// lstat reports on a link itself, not its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits; if the call fails, the zeroed struct gives 0, which matches
// no mode expected here.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// An asset of `version` whose lists differ by version, so each version has its own bytes.
std::string assetBytes(int64_t version, size_t padding = 0) {
  // Tests rebuild the bytes wherever they need them or their digest, so the result has to depend
  // on the version and the padding alone. A random or timed member would give each call another
  // digest.
  testing::AssetLists lists;
  lists.suffixes = {"v" + std::to_string(version) + ".ru", "example.su"};
  Json asset = testing::signedAsset(kId, version, lists);
  // With a padding of 0 the member is left out altogether, so the step from 0 to 1 adds the
  // member's name and quotes too, not one character.
  if (padding > 0) asset["padding"] = std::string(padding, 'p');
  return asset.dump();
}

// A store that runs out of space after a number of bytes, or fails its fsync or rename; it can
// also run a hook after a rename. Used from workers: its switches are atomic.
class FaultyStore final : public RoutingAssetFileStore {
 public:
  // A negative value means no limit; 0 means full; otherwise it is the number of bytes still
  // accepted over all writes of this store.
  std::atomic<long> spaceLeft{-1};
  std::atomic<bool> failSync{false};
  std::atomic<bool> failRename{false};
  // A plain function object, to be set before the store is handed to a repository, because workers
  // call it.
  std::function<void(const std::string&)> afterRename;

  // An injected failure leaves the source file in place, so removing the temporary file is left to
  // the code under test. The hook runs after the real rename, when the target already has its new
  // content.
  void rename(const std::string& from, const std::string& to) override {
    if (failRename) {
      errno = EXDEV;
      throw base::async::FileSystemException("rename failed: injected, path = '" + from + "'");
    }
    RoutingAssetFileStore::rename(from, to);
    if (afterRename) afterRename(to);
  }

 protected:
  ssize_t writeSome(int fd, const char* data, size_t size) override {
    // Models a disk that fills up: with 1000 bytes left, a call for 4096 writes 1000 and returns
    // that short count, and the next call fails with ENOSPC. The caller therefore meets a partial
    // write before the error.
    if (spaceLeft >= 0) {
      if (spaceLeft == 0) {
        errno = ENOSPC;
        return -1;
      }
      size = std::min<size_t>(size, static_cast<size_t>(spaceLeft.load()));
      spaceLeft -= static_cast<long>(size);
    }
    return RoutingAssetFileStore::writeSome(fd, data, size);
  }
  int syncFd(int fd) override {
    // The write itself has succeeded by then, so this fault strikes when the temporary file is
    // complete but not yet known to be on disk.
    if (failSync) {
      errno = EIO;
      return -1;
    }
    return RoutingAssetFileStore::syncFd(fd);
  }
};

class RoutingAssetRepositoryTest : public ::testing::Test {
 protected:
  RoutingAssetRepositoryTest() : context_(g_main_context_new()), loop_(context_) {}
  ~RoutingAssetRepositoryTest() override {
    // Repositories are disposed before they are released, and the loop then turns for 50 ms so
    // that callbacks already queued can run while the loop and its context still exist.
    for (auto& r : repositories_) r->dispose();
    repositories_.clear();
    loop_.runUntil([] { return false; }, 50ms);
    g_main_context_unref(context_);
  }

  std::string root() const { return dir_.path() + "/routing-assets"; }
  // The layout the repository must keep: asset set, version, then the digest of the bytes as the
  // file name. Two different contents of one version therefore lie side by side.
  std::string assetPath(int64_t version, const std::string& bytes) const {
    return root() + "/" + kId + "/" + std::to_string(version) + "/" + _sha256Hex(bytes) + ".json";
  }

  // A fresh instance has no result in memory, which is how the tests prove that a cached asset was
  // read back from disk. The fixture keeps a reference to each so that the destructor can dispose
  // it. The store argument is for fault injection.
  std::shared_ptr<RoutingAssetRepository> repository(
      std::shared_ptr<RoutingAssetFileStore> store = nullptr, RoutingAssetLimits limits = {}) {
    RoutingAssetRepository::Options options;
    options.clock = clock_;
    options.baseDirectory = [r = root()] { return r; };
    options.limits = limits;
    options.fileStore = std::move(store);
    const std::string ca = fake_.caFile();
    base::async::GlibEventLoop* loop = &loop_;
    // The factory holds the loop's address and a copy of the CA path, so it does not depend on the
    // fixture's members being reached through this.
    options.httpClientFactory = [loop, ca]() -> std::shared_ptr<http::HttpClient> {
      http::HttpClientOptions o;
      o.caFile = ca;
      return std::make_shared<http::CurlHttpClient>(*loop, o);
    };
    repositories_.push_back(RoutingAssetRepository::create(std::move(options)));
    return repositories_.back();
  }

  // The bundle's geo-asset block for current version v and rollback r, read as the client does.
  runtime::RoutingGeoAssetConfig config(int64_t v = 7, int64_t r = 6,
                                        std::chrono::sys_seconds published = kPublished) {
    return config(v, assetBytes(v), r, assetBytes(r), published);
  }
  // This form takes the bytes of both versions, for tests whose asset is padded or was signed for
  // another set; the digests in the block are then those of exactly these bytes.
  runtime::RoutingGeoAssetConfig config(int64_t v, const std::string& current, int64_t r,
                                        const std::string& rollback,
                                        std::chrono::sys_seconds published = kPublished) {
    // The bundle's reader refuses loopback hosts, so the block is read for the managed origin and
    // its two addresses then moved to the fake service (same paths).
    const std::string managed = "https://assets.vantorell.net";
    Json block = Json::object();
    testing::setGeoAssets(block, managed, kId, v, current, r, rollback, published);
    auto c =
        runtime::RoutingGeoAssetConfig::fromJson(*base::json::readValue(block.dump()), managed);
    // substr drops the managed origin and keeps the path, which is what serve() registers. The
    // digests and times stay as the reader took them.
    c.downloadUrl = fake_.origin(0) + c.downloadUrl->substr(managed.size());
    c.rollbackDownloadUrl = fake_.origin(0) + c.rollbackDownloadUrl->substr(managed.size());
    return c;
  }
  // A later call for the same version replaces the answer, which the tests use to change the
  // service's behaviour between two prepares.
  void serve(int64_t version, Answer answer) {
    fake_.setDefault(0, "GET", "/routing/ru-domestic/" + std::to_string(version) + ".json",
                     std::move(answer));
  }
  void serve(int64_t version) { serve(version, Answer::json(200, assetBytes(version))); }
  // Targets in the order of arrival since the last clearRequests(), so an equality check covers
  // both the number of requests and what they asked for.
  std::vector<std::string> assetRequests() const {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests()) out.push_back(r.target);
    return out;
  }

  // A timeout is recorded but does not stop the test, and the future comes back unfinished;
  // callers check isDone() before they take its value.
  template <typename T>
  Future<T> run(Future<T> f, std::chrono::milliseconds limit = 30s) {
    f.onComplete([] {});
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, limit));
    return f;
  }
  // On a timeout or an error the failure is recorded and an empty result returned. Its status is
  // notConfigured, so a test that waits for a real status fails there too.
  RoutingAssetPrepareResult prepare(const std::shared_ptr<RoutingAssetRepository>& repo,
                                    const runtime::RoutingGeoAssetConfig& c,
                                    bool required = false) {
    auto f = run(repo->prepareGeoAssets(c, required));
    if (!f.isDone()) return {};
    if (auto e = f.error()) {
      ADD_FAILURE() << platform::errorText(e);
      return {};
    }
    return f.value();
  }
  // Asks with the required flag set, which turns an unavailable asset into an exception instead of
  // a result. Success, the expected exception and any other one give distinct texts, so a test
  // compares a single string.
  std::string failureOf(const std::shared_ptr<RoutingAssetRepository>& repo,
                        const runtime::RoutingGeoAssetConfig& c) {
    auto f = run(repo->prepareGeoAssets(c, true));
    if (!f.isDone() || !f.error()) return "(no failure)";
    try {
      std::rethrow_exception(f.error());
    } catch (const RoutingAssetUnavailableException& e) {
      return e.what();
    } catch (...) {
      return "other: " + platform::errorText(f.error());
    }
  }
  // Caches version v as the current asset of its own bundle.
  void cacheVersion(int64_t v) {
    // The rollback named in the block is v - 1, which this helper does not serve; the current
    // asset has to succeed by itself.
    serve(v);
    auto result = prepare(repository(), config(v, v - 1));
    ASSERT_EQ(result.status, Status::currentDownloaded) << result.errorMessage.value_or("");
  }

  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  FakeControlPlane fake_;
  tunnel::testing::TempDir dir_;
  // Three hours after publication lies inside both lifetimes the tests rely on, 24 hours for the
  // current asset and 12 for the rollback.
  std::shared_ptr<base::async::FakeClock> clock_ =
      std::make_shared<base::async::FakeClock>(kPublished + 3h);
  std::vector<std::shared_ptr<RoutingAssetRepository>> repositories_;
};

TEST_F(RoutingAssetRepositoryTest, DownloadsOnceThenServesTheVerifiedCacheWithoutARequest) {
  serve(7);
  auto repo = repository();
  const auto downloaded = prepare(repo, config());
  ASSERT_EQ(downloaded.status, Status::currentDownloaded) << downloaded.errorMessage.value_or("");
  const std::string path = assetPath(7, assetBytes(7));
  EXPECT_EQ(downloaded.filePath, path);
  EXPECT_EQ(readAll(path), assetBytes(7));
  // The clock stands still during a prepare, so both times are equal; they part once it is
  // advanced below.
  EXPECT_EQ(downloaded.cachedAt, downloaded.preparedAt);
  EXPECT_EQ(downloaded.rules, _parseVerifiedRules(assetBytes(7), kId, 7));
  // The manifest is compared as exact text, including member order. Its time is the clock's:
  // published at 06:00 plus three hours is 09:00.
  EXPECT_EQ(readAll(path + ".manifest.json"),
            R"({"schema":"vantorell.routing-asset-cache.v1","asset_set_id":"ru-domestic",)"
            R"("version":7,"sha256":")" +
                _sha256Hex(assetBytes(7)) + R"(","cached_at":"2026-12-18T09:00:00.000Z"})");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(root() + "/ru-domestic/7"), 0700u);
  EXPECT_EQ(modeOf(root() + "/ru-domestic"), 0700u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  // A plain GET: nothing but what the client always sends, no credentials.
  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/routing/ru-domestic/7.json");
  // A list of permitted names, so a header added to the client later, such as a user agent or a
  // token, fails here.
  for (const auto& [name, value] : requests[0].headers) {
    std::string lower = base::text::asciiLower(name);
    EXPECT_TRUE(lower == "host" || lower == "accept") << name << ": " << value;
  }

  fake_.clearRequests();
  // The extra hour makes the two possible sources differ: a time taken from the clock would be
  // 10:00, the manifest still says 09:00.
  clock_->advance(1h);
  const auto cached = prepare(repository(), config());
  EXPECT_EQ(cached.status, Status::currentCached);
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(cached.cachedAt, downloaded.cachedAt) << "the manifest's time";
  EXPECT_EQ(cached.rules, downloaded.rules);
}

TEST_F(RoutingAssetRepositoryTest, AConfigurationMissingAMemberTouchesNothing) {
  auto repo = repository();
  auto c = config();
  // One missing member is enough to make the whole block count as not configured. Even with the
  // required flag this is a normal result and no exception, and it is kept as the last result.
  c.updateChannel.reset();
  const auto result = prepare(repo, c, true);
  EXPECT_EQ(result, RoutingAssetPrepareResult{});
  EXPECT_EQ(result.toJson().dump(), R"({"status":"notConfigured"})");
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(repo->lastResult(), result);
}

TEST_F(RoutingAssetRepositoryTest, ACachedFileThatNoLongerMatchesIsDeletedAndDownloadedAgain) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;
  };
  // The first row keeps the length, so only the digest can reveal it; the second changes the
  // length as well; the third passes the size cap by one byte.
  const std::vector<Case> cases = {
      {"one byte altered",
       [](std::string b) {
         b[10] ^= 1;
         return b;
       }},
      {"truncated", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
      {"longer than the cap",
       [](const std::string&) { return std::string(kRoutingAssetMaxBytes + 1, ' '); }},
  };
  serve(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = assetPath(7, assetBytes(7));
    // The first row fills the cache. Later rows find the file that the row before them had
    // downloaded again, so they start from good bytes.
    if (!fs::exists(path)) cacheVersion(7);
    writeAll(path, c.damage(assetBytes(7)));
    // Cleared after the cache was filled, so the one request expected below belongs to the repair.
    fake_.clearRequests();
    const auto result = prepare(repository(), config());
    EXPECT_EQ(result.status, Status::currentDownloaded);
    EXPECT_EQ(assetRequests(), std::vector<std::string>{"/routing/ru-domestic/7.json"});
    EXPECT_EQ(readAll(path), assetBytes(7));
  }
}

TEST_F(RoutingAssetRepositoryTest, TheCapHoldsForADownloadAndForACachedFileReadBack) {
  // The asset padded to an exact length.
  auto sized = [](size_t length) {
    // Measured with one character of padding, because with none the member is missing. The probe
    // less that character is the fixed part: with a probe of 401 characters and a wanted length of
    // 1000, the padding is 1000 - 400 = 600.
    const std::string probe = assetBytes(7, 1);
    return assetBytes(7, length - (probe.size() - 1));
  };
  struct Case {
    const char* name;
    size_t length;
    Status downloaded;
    Status cached;
  };
  const std::vector<Case> cases = {
      {"exactly 8 MiB", kRoutingAssetMaxBytes, Status::currentDownloaded, Status::currentCached},
      // Downloaded in full it is refused; the same bytes in the cache are no cached asset either.
      {"one byte over", kRoutingAssetMaxBytes + 1, Status::rollbackDownloaded,
       Status::rollbackCached},
  };
  // The rollback is served so that a refused current asset ends in a fallback, whose status shows
  // which way was taken.
  serve(6);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row from an empty cache: what one row left cannot change the next.
    fs::remove_all(root());
    const std::string bytes = sized(c.length);
    ASSERT_EQ(bytes.size(), c.length);
    serve(7, Answer::json(200, bytes));
    const auto cfg = config(7, bytes, 6, assetBytes(6));
    const auto first = prepare(repository(), cfg);
    EXPECT_EQ(first.status, c.downloaded) << first.errorMessage.value_or("");
    const std::string path = assetPath(7, bytes);
    // In the row over the cap the refused download left no file, so the same bytes are put there
    // by hand. The digest in the name is right, which leaves the size as the reason to reject it.
    if (!fs::exists(path)) {
      fs::create_directories(fs::path(path).parent_path());
      writeAll(path, bytes);
    }
    const auto again = prepare(repository(), cfg);
    EXPECT_EQ(again.status, c.cached) << again.errorMessage.value_or("");
    if (c.cached != Status::currentCached) {
      EXPECT_EQ(again.errorMessage, "routing asset exceeds maximum supported size");
    }
  }
}

TEST_F(RoutingAssetRepositoryTest, FreshnessOfTheCurrentAsset) {
  // Version 7 is cached at a time when it is valid, so the rows below test the time checks and not
  // the download.
  cacheVersion(7);
  serve(6);
  struct Case {
    const char* name;
    std::chrono::sys_seconds published;
    std::chrono::system_clock::time_point now;
    Status want;
    std::string cause;
  };
  // The expiry moment itself still counts as valid, and a publication time ahead of the clock is
  // refused even by a second. The cached copy does not help in that case: the rollback is fetched.
  const std::vector<Case> cases = {
      {"now equal to expires_at", kPublished, kPublished + 24h, Status::currentCached, ""},
      {"published one second in the future", kPublished, kPublished - 1s,
       Status::rollbackDownloaded,
       "routing asset published_at is in the future: published_at=2026-12-18T06:00:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_->set(c.now);
    const auto result = prepare(repository(), config(7, 6, c.published));
    EXPECT_EQ(result.status, c.want);
    if (!c.cause.empty()) {
      EXPECT_EQ(result.errorType, "RoutingAssetUnavailableException");
      EXPECT_EQ(result.errorMessage, c.cause);
      EXPECT_EQ(result.version, 6);
      EXPECT_EQ(result.currentVersion, 7);
    }
  }
  // One second after the expiry both assets are stale (the rollback expired twelve hours before).
  clock_->set(kPublished + 24h + 1s);
  // The clock has passed both limits, 18:00 for the rollback and 06:00 on the next day for the
  // current asset. Without the required flag the message gives the current asset's failure alone.
  const auto stale = prepare(repository(), config());
  EXPECT_EQ(stale.status, Status::unavailable);
  EXPECT_EQ(stale.errorMessage, "routing asset is expired: expires_at=2026-12-19T06:00:00.000Z");
  EXPECT_FALSE(stale.filePath);
  EXPECT_FALSE(stale.rules);
  EXPECT_FALSE(stale.cachedAt);
  EXPECT_EQ(stale.toTelemetryJson()["failureClass"], "expired");
  // With the flag the exception joins both causes, the rollback's first and the current asset's
  // after it.
  EXPECT_EQ(failureOf(repository(), config()),
            "routing asset unavailable and rollback is expired: routing rollback asset is "
            "expired: rollback_expires_at=2026-12-18T18:00:00.000Z; current failure: routing "
            "asset is expired: expires_at=2026-12-19T06:00:00.000Z");
  EXPECT_TRUE(fs::exists(assetPath(7, assetBytes(7)))) << "expiry deletes nothing";
}

TEST_F(RoutingAssetRepositoryTest, RollbackCachedDownloadedOrNeither) {
  serve(7, Answer::json(404, R"({"code":"gone"})"));
  // Neither can be had.
  serve(6, Answer::json(404, "{}"));
  auto repo = repository();
  // The same situation is asked for twice: without the flag it gives a result that names the
  // current version, with it an exception. The exception does not replace the last result.
  const auto none = prepare(repo, config());
  EXPECT_EQ(none.status, Status::unavailable);
  EXPECT_EQ(none.errorMessage, "routing asset download failed with HTTP 404");
  EXPECT_EQ(none.version, 7);
  EXPECT_EQ(none.sha256, _sha256Hex(assetBytes(7)));
  EXPECT_EQ(failureOf(repo, config()),
            "routing asset unavailable and no verified rollback cache exists: routing asset "
            "download failed with HTTP 404");
  EXPECT_EQ(repo->lastResult(), none) << "a prepare that throws keeps the last result";

  // The rollback downloaded, then found in the cache.
  serve(6);
  // The flag makes no difference once a rollback is available. The result carries the rollback's
  // version and digest, but the error is still the reason why the current asset failed.
  const auto downloaded = prepare(repo, config(), true);
  EXPECT_EQ(downloaded.status, Status::rollbackDownloaded);
  EXPECT_EQ(downloaded.version, 6);
  EXPECT_EQ(downloaded.sha256, _sha256Hex(assetBytes(6)));
  EXPECT_EQ(downloaded.filePath, assetPath(6, assetBytes(6)));
  EXPECT_EQ(downloaded.errorMessage, "routing asset download failed with HTTP 404");
  fake_.clearRequests();
  const auto cached = prepare(repo, config(), true);
  EXPECT_EQ(cached.status, Status::rollbackCached);
  // A cached rollback does not stop the current version from being tried first; the rollback
  // itself costs no request.
  EXPECT_EQ(assetRequests(), std::vector<std::string>{"/routing/ru-domestic/7.json"});
  const Json telemetry = cached.toTelemetryJson();
  EXPECT_EQ(telemetry["fallbackVersion"], 6);
  EXPECT_EQ(telemetry["failureClass"], "not_found");

  // Bytes that are not the named ones.
  serve(7, Answer::json(200, assetBytes(8)));
  // The path is version 7's but the bytes are version 8's, a well-formed asset with another
  // digest. The digest decides, and the message gives both values.
  const auto mismatch = prepare(repo, config());
  EXPECT_EQ(mismatch.status, Status::rollbackCached);
  EXPECT_EQ(mismatch.errorMessage,
            "routing asset sha256 mismatch: expected=" + _sha256Hex(assetBytes(7)) +
                " actual=" + _sha256Hex(assetBytes(8)));
}

TEST_F(RoutingAssetRepositoryTest, ARollbackStaleAfterItsWriteDeletesOnlyItsOwnFile) {
  serve(7, Answer::json(404, "{}"));
  serve(6);
  // Another cached file of version 6 (an earlier digest) in the same directory.
  fs::create_directories(root() + "/ru-domestic/6");
  // Sixty-four characters is the length of a SHA-256 in hex, so the name has the form of a cached
  // asset's.
  const std::string neighbour = root() + "/ru-domestic/6/" + std::string(64, 'e') + ".json";
  writeAll(neighbour, "older");
  auto store = std::make_shared<FaultyStore>();
  const std::string rollbackPath = assetPath(6, assetBytes(6));
  auto clock = clock_;
  // Moves the clock past the rollback's 12 hours at the moment its file lands, which places the
  // expiry between the write and the check after it. The path test keeps renames to other targets,
  // such as the manifest, from setting it off.
  store->afterRename = [clock, rollbackPath](const std::string& to) {
    if (to == rollbackPath) clock->set(kPublished + 12h + 1s);
  };
  const auto result = prepare(repository(store), config());
  EXPECT_EQ(result.status, Status::unavailable);
  EXPECT_EQ(result.errorMessage, "routing asset download failed with HTTP 404");
  // Clean-up covers the stale asset file alone: its manifest and the other file in the directory
  // stay.
  EXPECT_FALSE(fs::exists(rollbackPath));
  EXPECT_TRUE(fs::exists(rollbackPath + ".manifest.json"));
  EXPECT_EQ(readAll(neighbour), "older");
}

TEST_F(RoutingAssetRepositoryTest, PruneKeepsTheCurrentAndRollbackVersionsAndOtherNames) {
  // Version 8 is newer than the current one and still goes: what counts is whether the block names
  // the version, not which is higher. The name x is no version and is left alone.
  for (const char* name : {"5", "8", "x"}) {
    fs::create_directories(root() + "/ru-domestic/" + name);
    writeAll(root() + "/ru-domestic/" + name + "/a.json", "a");
  }
  fs::create_directories(root() + "/ru-domestic/6");
  // A number as a name is not enough; an entry must also be a directory to be pruned.
  writeAll(root() + "/ru-domestic/9", "a file named like a version");
  serve(7);
  ASSERT_EQ(prepare(repository(), config()).status, Status::currentDownloaded);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(root() + "/ru-domestic")) {
    left.insert(e.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"6", "7", "9", "x"}));
}

TEST_F(RoutingAssetRepositoryTest, CacheTimeFromTheManifestOrTheFile) {
  cacheVersion(7);
  const std::string path = assetPath(7, assetBytes(7));
  // A manifest that is there but has no readable time gives no time at all. The file's own time is
  // used only when the manifest is missing, as the next step shows.
  writeAll(path + ".manifest.json", R"({"cached_at":"yesterday"})");
  EXPECT_FALSE(prepare(repository(), config()).cachedAt);
  fs::remove(path + ".manifest.json");
  const auto mtime = fs::last_write_time(path);
  const auto result = prepare(repository(), config());
  ASSERT_TRUE(result.cachedAt);
  // The result is compared in microseconds, so the finer part of the file system's time is cut off
  // first.
  const auto want =
      std::chrono::floor<std::chrono::microseconds>(std::chrono::file_clock::to_sys(mtime));
  EXPECT_EQ(result.cachedAt->time_since_epoch(), want.time_since_epoch());
}

TEST_F(RoutingAssetRepositoryTest, IdentitiesThatCouldNotBePathsAndVersionZero) {
  // The directory lies beside the cache root, so an id of ".." joined to the root would lead to
  // its parent and to this file.
  const std::string sentinel = dir_.path() + "/sentinel";
  fs::create_directories(sentinel);
  writeAll(sentinel + "/keep.json", "keep");
  struct Case {
    std::string name;
    std::function<void(runtime::RoutingGeoAssetConfig&)> change;
  };
  std::vector<Case> cases;
  // The last id is given its length of 3, because otherwise the string would end at the zero byte
  // and become a plain "a".
  for (std::string id :
       {std::string(".."), std::string("."), std::string("a\\b"), std::string("a\0b", 3)}) {
    cases.push_back({"id " + id, [id](auto& c) { c.assetSetId = id; }});
  }
  // Made without the bundle's reader, which refuses them itself.
  cases.push_back({"version -1", [](auto& c) { c.version = -1; }});
  cases.push_back({"rollback version -1", [](auto& c) { c.rollbackVersion = -1; }});
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The block is built with valid values and changed afterwards, so a single member is wrong in
    // each row.
    auto c = config();
    row.change(c);
    auto repo = repository();
    const auto result = prepare(repo, c);
    EXPECT_EQ(result.status, Status::unavailable);
    EXPECT_EQ(result.errorMessage, "routing asset identity is invalid");
    EXPECT_EQ(failureOf(repo, c),
              "routing asset unavailable and no verified rollback cache exists: routing asset "
              "identity is invalid");
  }
  // A configuration made without the bundle's reader: digests enter paths only as hex.
  auto c = config();
  c.rollbackSha256 = "../../sentinel/keep";
  EXPECT_EQ(prepare(repository(), c).errorMessage, "routing asset identity is invalid");
  // Checked after all the rows: the identity is refused before any request is sent and before the
  // cache directory is created.
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(readAll(sentinel + "/keep.json"), "keep");

  // Version 0 is a version like any other, as the current asset and as the rollback.
  {
    SCOPED_TRACE("version 0 as the current asset");
    auto zero = config();
    zero.version = 0;
    zero.sha256 = _sha256Hex(assetBytes(0));
    zero.downloadUrl = fake_.origin(0) + "/routing/ru-domestic/0.json";
    serve(0);
    const auto current = prepare(repository(), zero);
    EXPECT_EQ(current.status, Status::currentDownloaded) << current.errorMessage.value_or("");
    EXPECT_EQ(current.filePath, assetPath(0, assetBytes(0)));
    EXPECT_EQ(prepare(repository(), zero).status, Status::currentCached);
  }
  {
    SCOPED_TRACE("version 0 as the rollback");
    // The block above cached version 0, and with that file in place the rollback would be found
    // instead of downloaded. Its answer from the service is still registered.
    fs::remove_all(root());
    serve(1, Answer::json(404, "{}"));
    const auto rollback = prepare(repository(), config(1, 0));
    EXPECT_EQ(rollback.status, Status::rollbackDownloaded) << rollback.errorMessage.value_or("");
    EXPECT_EQ(rollback.version, 0);
    EXPECT_EQ(prepare(repository(), config(1, 0)).status, Status::rollbackCached);
  }
}

TEST_F(RoutingAssetRepositoryTest, LinksAreDeletedAsLinksNeverThroughThem) {
  const std::string sentinel = dir_.path() + "/sentinel";
  fs::create_directories(sentinel + "/inner");
  writeAll(sentinel + "/inner/keep.json", "keep");
  fs::create_directories(root() + "/ru-domestic");
  // The name 5 is one the prune would remove if it were a directory. Following the link would
  // empty a directory outside the cache.
  fs::create_directory_symlink(sentinel, root() + "/ru-domestic/5");
  serve(7);
  auto repo = repository();
  ASSERT_EQ(prepare(repo, config()).status, Status::currentDownloaded);
  EXPECT_TRUE(fs::is_symlink(root() + "/ru-domestic/5")) << "a link is no version directory";
  EXPECT_EQ(readAll(sentinel + "/inner/keep.json"), "keep");

  // A link or FIFO at the asset path is no cached asset and is replaced, not written through.
  const std::string path = assetPath(7, assetBytes(7));
  fs::remove(path);
  // The target holds other bytes. Writing through the link would destroy them, so the replacement
  // has to happen at the path itself.
  fs::create_symlink(sentinel + "/inner/keep.json", path);
  EXPECT_EQ(prepare(repository(), config()).status, Status::currentDownloaded);
  EXPECT_FALSE(fs::is_symlink(path));
  // Even a link to exactly the right bytes is no cached asset.
  writeAll(sentinel + "/inner/same.json", assetBytes(7));
  fs::remove(path);
  fs::create_symlink(sentinel + "/inner/same.json", path);
  fake_.clearRequests();
  EXPECT_EQ(prepare(repository(), config()).status, Status::currentDownloaded);
  EXPECT_EQ(assetRequests(), std::vector<std::string>{"/routing/ru-domestic/7.json"});
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(readAll(sentinel + "/inner/same.json"), assetBytes(7));
  fs::remove(path);
  // Opening a FIFO for reading normally blocks until a writer comes, so this step also shows that
  // the check of the cached path does not hang on it.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(prepare(repository(), config()).status, Status::currentDownloaded);
  EXPECT_EQ(readAll(path), assetBytes(7));
  EXPECT_EQ(readAll(sentinel + "/inner/keep.json"), "keep");

  // clearCache forgets the result and removes the root; a link as root goes as a link.
  auto cleared = run(repo->clearCache());
  EXPECT_FALSE(cleared.error());
  EXPECT_FALSE(repo->lastResult());
  EXPECT_FALSE(fs::exists(root()));
  // Removing the root has to take away the link and leave what it points to.
  fs::create_directory_symlink(sentinel, root());
  EXPECT_FALSE(run(repo->clearCache()).error());
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(readAll(sentinel + "/inner/keep.json"), "keep");
}

TEST_F(RoutingAssetRepositoryTest, AWarmUpAndAConnectPreparingTogetherBothEndVerified) {
  // The lambda is called on the spot to build the answer. The delay before the head keeps the
  // first download open while the second prepare starts.
  serve(7, [] {
    Answer a = Answer::json(200, assetBytes(7, 2 * 1024 * 1024));
    a.delayBeforeHead = 50ms;
    return a;
  }());
  auto repo = repository();
  auto c = config(7, assetBytes(7, 2 * 1024 * 1024), 6, assetBytes(6));
  // Both are started before the loop turns, so neither can find the other's finished file at its
  // start. They write the same asset to the same path, and the digest of the final file shows that
  // their writes did not mix.
  auto warm = repo->prepareGeoAssets(c, false);
  auto connect = repo->prepareGeoAssets(c, true);
  run(warm);
  run(connect);
  ASSERT_FALSE(warm.error());
  ASSERT_FALSE(connect.error());
  EXPECT_EQ(warm.value().status, Status::currentDownloaded);
  EXPECT_EQ(connect.value().status, Status::currentDownloaded);
  EXPECT_EQ(_sha256Hex(readAll(*connect.value().filePath)), *c.sha256);
  EXPECT_FALSE(fs::exists(*connect.value().filePath + ".tmp"));
}

TEST_F(RoutingAssetRepositoryTest, ADisposedRepositoryKeepsItsLastResult) {
  serve(7);
  auto repo = repository();
  const auto first = prepare(repo, config());
  repo->dispose();
  auto c = config();
  // Without dispose() such a block would set the last result to notConfigured, as an earlier test
  // shows. The first result still being there proves that a disposed repository records nothing.
  c.version.reset();
  auto after = run(repo->prepareGeoAssets(c, false));
  EXPECT_EQ(repo->lastResult(), first);
}

// ---- the downloader ----------------------------------------------------------------------------

class RoutingAssetDownloaderTest : public RoutingAssetRepositoryTest {
 protected:
  // Returns the body with an empty text, or no body with the error's class and message, so a test
  // can check both parts in one comparison. Each call has its own client, closed once the future
  // has ended.
  std::pair<std::optional<std::string>, std::string> download(const std::string& url,
                                                              RoutingAssetLimits limits = {}) {
    http::HttpClientOptions o;
    o.caFile = fake_.caFile();
    auto client = std::make_shared<http::CurlHttpClient>(loop_, o);
    auto f = run(httpRoutingAssetDownloader(client, url, limits));
    client->close(true);
    if (!f.isDone()) return {std::nullopt, "(not done)"};
    if (auto e = f.error()) {
      return {std::nullopt, platform::errorClassName(e) + ": " + platform::errorText(e)};
    }
    return {*f.value(), ""};
  }
  std::string url(int64_t v) const {
    return fake_.origin(0) + "/routing/ru-domestic/" + std::to_string(v) + ".json";
  }
};

TEST_F(RoutingAssetDownloaderTest, StatusSizeAndStalls) {
  auto generated = [](size_t n) {
    Answer a;
    a.generatedBytes = n;
    return a;
  };
  serve(1, generated(kRoutingAssetMaxBytes));
  serve(2, generated(kRoutingAssetMaxBytes + 1));
  serve(3, [] {
    // The target is on another host; a client that followed it would report something other than
    // HTTP 301.
    Answer a;
    a.status = 301;
    a.headers = {{"Location", "https://elsewhere.example/routing/ru-domestic/3.json"}};
    return a;
  }());
  serve(4, Answer::json(404, "{}"));
  serve(5, [] {
    Answer a;
    // The answer has 4096 bytes but stops after 1024, so the head and some data arrive before the
    // silence begins.
    a.body = std::string(4096, 'x');
    a.stallAfterBytes = 1024;
    return a;
  }());
  auto [exact, exactError] = download(url(1));
  ASSERT_TRUE(exact) << exactError;
  EXPECT_EQ(exact->size(), kRoutingAssetMaxBytes);
  struct Case {
    const char* name;
    std::string url;
    std::string error;
  };
  RoutingAssetLimits shortGap;
  // Far shorter than the five seconds allowed below, so the test tells this limit from a longer
  // one that would also end the download in time.
  shortGap.gap = 300ms;
  const std::vector<Case> cases = {
      {"one byte over 8 MiB", url(2),
       "RoutingAssetUnavailableException: routing asset exceeds maximum supported size"},
      {"a redirect is not followed", url(3),
       "RoutingAssetUnavailableException: routing asset download failed with HTTP 301"},
      {"not found", url(4),
       "RoutingAssetUnavailableException: routing asset download failed with HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(download(c.url).second, c.error);
  }
  // The pause in the middle of the body outlasts the gap limit (the fake holds it until it stops).
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(download(url(5), shortGap).second, "TimeoutException: routing asset body stalled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Five downloads and five requests: neither the redirect nor the failures caused another one.
  EXPECT_EQ(assetRequests().size(), 5u);
  // A reset connection surfaces as the client's own failure.
  fake_.enqueueFault(Fault::kReset);
  auto [none, reset] = download(fake_.faultBaseUrl() + "/routing/ru-domestic/6.json");
  EXPECT_FALSE(none);
  // Either class is accepted, because a reset may be noticed on the socket or as an answer that
  // was cut short.
  EXPECT_TRUE(reset.starts_with("SocketException") || reset.starts_with("HttpProtocolException"))
      << reset;
}

// ---- disk faults -------------------------------------------------------------------------------

TEST_F(RoutingAssetRepositoryTest, AFailedWriteFallsBackAndKeepsTheEarlierVersion) {
  // The faults strike at three successive points: during the write, when the file is synced and
  // when it takes its final name. The outcome must be the same for all three.
  struct Case {
    const char* name;
    std::function<void(FaultyStore&)> fault;
  };
  const std::vector<Case> cases = {
      {"no space after 1000 bytes", [](FaultyStore& s) { s.spaceLeft = 1000; }},
      {"fsync fails", [](FaultyStore& s) { s.failSync = true; }},
      {"rename fails", [](FaultyStore& s) { s.failRename = true; }},
  };
  // Version 7 is in the cache first, so it can serve as the rollback when writing version 8 fails.
  cacheVersion(7);
  serve(8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<FaultyStore>();
    c.fault(*store);
    const auto result = prepare(repository(store), config(8, 7));
    EXPECT_EQ(result.status, Status::rollbackCached);
    EXPECT_EQ(result.errorType, "FileSystemException");
    EXPECT_FALSE(fs::exists(assetPath(8, assetBytes(8))));
    EXPECT_FALSE(fs::exists(assetPath(8, assetBytes(8)) + ".tmp"));
    // Read by a new repository with an ordinary store, as the current asset this time, to show
    // that the failed write did not harm the file.
    const auto earlier = prepare(repository(), config(7, 6));
    EXPECT_EQ(earlier.status, Status::currentCached);
    EXPECT_EQ(readAll(*earlier.filePath), assetBytes(7));
  }
}

// The reader checks the bytes while they are being written; bytes it refuses leave the cache as
// it was, and its refusal is the cause even when the write fails as well.
TEST_F(RoutingAssetRepositoryTest, AnAssetTheReaderRefusesLeavesTheCacheAsItWas) {
  // The block is given the digest of these very bytes, so they pass the digest check and are
  // refused for the set they name.
  const std::string refused = testing::signedAsset("other-set", 8, {}).dump();
  const std::string why =
      "routing asset profile_id mismatch: expected=ru-domestic actual=other-set";
  {
    SCOPED_TRACE("nothing cached: no cache root is left behind");
    serve(8, Answer::json(200, refused));
    // Version 7 is neither cached nor served at this point, so there is no fallback and the status
    // is unavailable.
    const auto result = prepare(repository(), config(8, refused, 7, assetBytes(7)));
    EXPECT_EQ(result.status, Status::unavailable);
    EXPECT_EQ(result.errorMessage, why);
    EXPECT_FALSE(fs::exists(root()));
  }
  cacheVersion(7);
  struct Case {
    const char* name;
    std::function<void(FaultyStore&)> fault;
  };
  const std::vector<Case> cases = {
      {"the write succeeds", [](FaultyStore&) {}},
      {"the write fails too", [](FaultyStore& s) { s.failSync = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<FaultyStore>();
    c.fault(*store);
    serve(8, Answer::json(200, refused));
    const auto result = prepare(repository(store), config(8, refused, 7, assetBytes(7)));
    EXPECT_EQ(result.status, Status::rollbackCached);
    // In the second row the sync fails as well, which by itself would give a FileSystemException;
    // the reader's refusal has to win.
    EXPECT_EQ(result.errorType, "RoutingAssetUnavailableException");
    EXPECT_EQ(result.errorMessage, why);
    EXPECT_FALSE(fs::exists(root() + "/ru-domestic/8"));
    EXPECT_EQ(prepare(repository(), config(7, 6)).status, Status::currentCached);
  }
}

TEST_F(RoutingAssetRepositoryTest, AFullTmpfsInTheMiddleOfAWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  fs::create_directories(root());
  ASSERT_EQ(::mount("tmpfs", root().c_str(), "tmpfs", 0, "size=128k,mode=0700"), 0)
      << std::strerror(errno);
  // Unmounts when the test body is left, also through a failed assertion, and so before the
  // fixture removes its temporary directory. The detach flag lets it succeed while something
  // inside is still in use.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{root()};
  cacheVersion(7);
  // Far larger than what is left of the tmpfs.
  const std::string big = assetBytes(8, 512 * 1024);
  serve(8, Answer::json(200, big));
  auto c = config(8, big, 7, assetBytes(7));
  const auto result = prepare(repository(), c);
  EXPECT_EQ(result.status, Status::rollbackCached);
  EXPECT_EQ(result.errorType, "FileSystemException");
  EXPECT_NE(result.errorMessage.value_or("").find("No space left on device"), std::string::npos)
      << result.errorMessage.value_or("");
  EXPECT_FALSE(fs::exists(assetPath(8, big) + ".tmp"));
  EXPECT_EQ(prepare(repository(), config(7, 6)).status, Status::currentCached);
}

// Writes the asset's ".tmp" in a child that is killed after its first few kilobytes.
class StallingStore final : public RoutingAssetFileStore {
 public:
  explicit StallingStore(int notify) : notify_(notify) {}

 protected:
  ssize_t writeSome(int fd, const char* data, size_t size) override {
    // Writes are cut to 4096 bytes, so two full ones reach 8192 and the third call reports to the
    // parent and waits to be killed. The pipe makes the moment certain without relying on time.
    if (written_ >= 8192) {
      char c = 1;
      (void)!::write(notify_, &c, 1);
      for (;;) ::pause();
    }
    const ssize_t n = RoutingAssetFileStore::writeSome(fd, data, std::min<size_t>(size, 4096));
    if (n > 0) written_ += static_cast<size_t>(n);
    return n;
  }

 private:
  int notify_;
  size_t written_ = 0;
};

// Leaves a real half-written file at the given path, as a crash would: the child gets no chance to
// clean up. The directory must exist already.
void killWriterPartWay(const std::string& tmp, const std::string& bytes) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child ends with _exit and does not return into the test runner, where it would go on with
  // the parent's tests. If the write ends early, its exit code makes the signal check below fail.
  if (child == 0) {
    ::close(pipeFds[0]);
    StallingStore store(pipeFds[1]);
    try {
      store.writeFile(tmp, bytes);
    } catch (...) {
    }
    ::_exit(3);
  }
  ::close(pipeFds[1]);
  char c = 0;
  // The parent has closed its writing end, so if the child dies without reporting, this read
  // returns 0 and the assertion fails instead of waiting forever.
  ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);
  ::close(pipeFds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(tmp));
  // Shorter than the whole proves that the file is truly partial; about 8 KiB were written of more
  // than 64.
  ASSERT_LT(fs::file_size(tmp), bytes.size());
}

TEST_F(RoutingAssetRepositoryTest, AWriterKilledPartWayLeavesNoHalfFileInUse) {
  const std::string big = assetBytes(7, 64 * 1024);
  auto c = config(7, big, 6, assetBytes(6));
  serve(7, Answer::json(200, big));
  const std::string path = assetPath(7, big);
  fs::create_directories(fs::path(path).parent_path());
  {
    SCOPED_TRACE("nothing cached before: downloaded again");
    // The leftover bears the name the repository uses for its own temporary file, so it has to be
    // overwritten or replaced, not taken for finished work.
    killWriterPartWay(path + ".tmp", big);
    const auto result = prepare(repository(), c);
    EXPECT_EQ(result.status, Status::currentDownloaded);
    EXPECT_EQ(readAll(path), big);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
  {
    SCOPED_TRACE("the previous file cached: served as it is");
    // Relies on the block above, which left the verified file in place. A leftover beside it must
    // neither hide it nor cause a download.
    killWriterPartWay(path + ".tmp", big);
    fake_.clearRequests();
    const auto result = prepare(repository(), c);
    EXPECT_EQ(result.status, Status::currentCached);
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_EQ(readAll(*result.filePath), big);
  }
}

// The downloader hashes the body as it arrives; its digest is the body's own.
TEST_F(RoutingAssetDownloaderTest, BodyComesWithItsDigest) {
  Answer generated;
  // The 17 extra bytes give 3145745, no multiple of a usual buffer size, so the last piece is a
  // partial one that the running digest must include.
  generated.generatedBytes = 3 * 1024 * 1024 + 17;
  serve(1, generated);
  http::HttpClientOptions o;
  o.caFile = fake_.caFile();
  auto client = std::make_shared<http::CurlHttpClient>(loop_, o);
  auto f = run(httpRoutingAssetDownloader(client, url(1)));
  client->close(true);
  ASSERT_TRUE(f.isDone());
  ASSERT_FALSE(f.error());
  ASSERT_TRUE(f.value().sha256().has_value());
  // Computed afresh over the finished body and compared in hex, so the digest made during the
  // download is checked against an independent one.
  const auto digest = base::crypto::sha256(*f.value());
  EXPECT_EQ(*f.value().sha256(), base::crypto::hexEncode(digest.data(), digest.size()));
  EXPECT_EQ(f.value()->size(), *generated.generatedBytes);
}

}  // namespace
}  // namespace clientcore::vpn

int main(int argc, char** argv) {
  // The tmpfs of the disk-full case is mounted in a mount namespace of this process alone.
  if (::geteuid() == 0) {
    // This has to come before any thread is started, because unshare moves the calling thread and
    // later ones inherit its namespace. Marking the tree private is needed too: a new namespace
    // can still share mount events, and the tmpfs would then appear outside.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      std::perror("mount namespace");
      // The run stops here, since without its own namespace the disk-full test would mount in the
      // system's. Without root this block is left out and that test skips itself.
      return 1;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
