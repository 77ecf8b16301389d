/*
 * Prepares a routing asset by trying, in order, the current version from the disk cache, its
 * download, the rollback version from the cache and the rollback's download. Bytes are accepted
 * only when their SHA-256 matches the configuration and they parse as rules. The failure that
 * ruled out the current asset travels along as the cause and ends up in the rollback or
 * unavailable result. File work runs off the event loop, and writes, pruning, deletes and clearing
 * pass through one disk queue so that they do not interleave. The last result is remembered until
 * the repository is disposed.
 */
#include "client/src/features/vpn/data/routing_asset_repository.h"

#include <algorithm>

#include "base/async/errors.h"
#include "base/async/glib_event_loop.h"
#include "base/async/offload.h"
#include "base/net/http/curl_http_client.h"
#include "base/text/text.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/native_reconnect_authority.h"
#include "client/src/features/vpn/data/routing_asset_checks.h"

namespace clientcore::vpn {

namespace {

using base::async::Completer;
using base::async::Future;
using base::json::Json;
using base::time::UtcMicros;
using runtime::RoutingGeoAssetConfig;
using Status = RoutingAssetPrepareStatus;
namespace http = base::net::http;

// Written into each manifest under schema; _readCachedAt looks only at cached_at and does not
// compare this value.
constexpr const char* kCacheSchema = "vantorell.routing-asset-cache.v1";

// Returns the exception without throwing it, so a check can hand it back as a value, with null for
// success, and a download can settle with it.
std::exception_ptr unavailable(std::string message) {
  return std::make_exception_ptr(RoutingAssetUnavailableException(std::move(message)));
}

std::string iso(UtcMicros t) { return base::time::formatIso8601Utc(t); }

// Ids that would leave their directory once they name a path segment.
bool isSafePathSegment(const std::string& id) {
  // The explicit length 3 keeps the NUL byte in the searched set; built from the bare literal, the
  // string would end before it and only the two slashes would be found.
  return id != "." && id != ".." && id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The count is in microseconds, so 5000000 (5 s) passes and 5500000 (5.5 s) does not.
bool wholeSeconds(UtcMicros t) { return t.time_since_epoch().count() % 1000000 == 0; }

// The messages that differ between the current and the rollback check, so both share one set of
// rules. The future and expired texts end in an equals sign because the timestamp is appended to
// them.
struct FreshnessWords {
  const char* identity;
  const char* precision;
  const char* sum;
  const char* future;
  const char* expired;
};

constexpr FreshnessWords kCurrentWords{
    "routing asset freshness identity requires published_at, expires_at, and max_age_sec",
    "routing asset freshness timestamps must use whole-second precision",
    "routing asset expires_at must equal published_at + max_age_sec",
    "routing asset published_at is in the future: published_at=",
    "routing asset is expired: expires_at="};
constexpr FreshnessWords kRollbackWords{
    "routing rollback asset freshness identity requires rollback_published_at, "
    "rollback_expires_at, and max_age_sec",
    "routing rollback asset freshness timestamps must use whole-second precision",
    "routing rollback asset rollback_expires_at must equal rollback_published_at + max_age_sec",
    "routing rollback asset rollback_published_at is in the future: rollback_published_at=",
    "routing rollback asset is expired: rollback_expires_at="};

// Returns the first rule that fails, or null when the asset is fresh. With published at 0 s and a
// maximum age of 86400, expires must be exactly 86400 s; at that instant the asset is still fresh,
// and one microsecond later it is expired.
std::exception_ptr freshnessError(const std::optional<UtcMicros>& published,
                                  const std::optional<UtcMicros>& expires,
                                  const std::optional<int64_t>& maxAge, UtcMicros now,
                                  const FreshnessWords& words) {
  // Must come first, since the checks after it dereference all three values.
  if (!published || !expires || !maxAge) return unavailable(words.identity);
  if (!wholeSeconds(*published) || !wholeSeconds(*expires)) return unavailable(words.precision);
  if (*expires != *published + std::chrono::seconds(*maxAge)) return unavailable(words.sum);
  if (*published > now) return unavailable(words.future + iso(*published));
  // An instant equal to the expiry is still fresh.
  if (now > *expires) return unavailable(words.expired + iso(*expires));
  return nullptr;
}

std::exception_ptr _assetFreshnessError(const RoutingGeoAssetConfig& c, UtcMicros now) {
  return freshnessError(c.publishedAt, c.expiresAt, c.maxAgeSec, now, kCurrentWords);
}

// The rollback has its own two timestamps but shares maxAgeSec with the current asset.
std::exception_ptr _rollbackAssetFreshnessError(const RoutingGeoAssetConfig& c, UtcMicros now) {
  return freshnessError(c.rollbackPublishedAt, c.rollbackExpiresAt, c.maxAgeSec, now,
                        kRollbackWords);
}

// A null cause leaves both error members empty, as for a current asset found in the cache.
void attachCause(RoutingAssetPrepareResult& result, const std::exception_ptr& cause) {
  if (!cause) return;
  result.errorType = platform::errorClassName(cause);
  result.errorMessage = platform::errorText(cause);
}

// The identity every result of one configuration carries.
RoutingAssetPrepareResult described(const RoutingGeoAssetConfig& c, Status status) {
  // Describes the current asset whatever the status. Rollback results overwrite version and sha256
  // afterwards, while currentVersion and publishedAt stay those of the current asset.
  RoutingAssetPrepareResult r;
  r.status = status;
  r.assetSetId = c.assetSetId;
  r.version = c.version;
  r.currentVersion = c.version;
  r.sha256 = c.sha256;
  r.publishedAt = c.publishedAt;
  r.updateChannel = c.updateChannel;
  r.maxAgeSec = c.maxAgeSec;
  return r;
}

// Leaves filePath, rules and cachedAt empty, which tells a caller that there is no file to use;
// preparedAt is the moment of the decision.
RoutingAssetPrepareResult unavailableResult(const RoutingGeoAssetConfig& c, UtcMicros now,
                                            const std::exception_ptr& cause) {
  RoutingAssetPrepareResult r = described(c, Status::unavailable);
  r.preparedAt = now;
  attachCause(r, cause);
  return r;
}

// The last step when neither version can be used: a required asset turns into an exception, an
// optional one into a result that carries the cause.
RoutingAssetPrepareResult unavailableOutcome(const RoutingGeoAssetConfig& c, UtcMicros now,
                                             bool required, const std::exception_ptr& cause) {
  if (required) {
    throw RoutingAssetUnavailableException(
        "routing asset unavailable and no verified rollback cache exists: " +
        platform::errorText(cause));
  }
  return unavailableResult(c, now, cause);
}

// The thrown text names both failures. The returned result records only why the current asset
// failed; rollbackFailure is not kept in it.
RoutingAssetPrepareResult expiredRollbackResult(const RoutingGeoAssetConfig& c, UtcMicros now,
                                                bool required, const std::exception_ptr& cause,
                                                const std::exception_ptr& rollbackFailure) {
  if (required) {
    throw RoutingAssetUnavailableException("routing asset unavailable and rollback is expired: " +
                                           platform::errorText(rollbackFailure) +
                                           "; current failure: " + platform::errorText(cause));
  }
  return unavailableResult(c, now, cause);
}

// Looks for the phrase that expiredRollbackResult puts into its exception. The plain freshness
// text says "rollback asset is expired" and does not match, so rewording either message can change
// which failures _rollbackOrUnavailable passes on.
bool isExpiredRollbackFailure(const std::exception_ptr& error) {
  try {
    // An exception_ptr cannot be inspected directly, so it is rethrown here and caught by type.
    std::rethrow_exception(error);
  } catch (const RoutingAssetUnavailableException& e) {
    return std::string_view(e.what()).find("rollback is expired") != std::string_view::npos;
  } catch (...) {
    return false;
  }
}

// A file name's last segment, backslashes read as slashes, as a decimal integer.
std::optional<int64_t> versionOfName(std::string name) {
  // Accepts a bare name or a path in either slash style: "ru-domestic\7" becomes "ru-domestic/7",
  // then "7", and gives 7. The prune step keeps a directory for which no number comes back.
  std::replace(name.begin(), name.end(), '\\', '/');
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return base::text::parseDecimal(name);
}

// The cache time: the manifest's cached_at when it has one, else the file's modification time.
std::optional<UtcMicros> _readCachedAt(RoutingAssetFileStore& store, const std::string& path) {
  // Failures end here as an unknown cache time. If they escaped, the caller's own handler would
  // count a verified asset as unreadable.
  try {
    const std::string manifestPath = path + ".manifest.json";
    if (store.exists(manifestPath)) {
      std::optional<std::string> text = store.readFile(manifestPath, 64 * 1024);
      // An unread manifest becomes an empty text, which is not valid JSON, so the modification
      // time is used just as for a damaged manifest.
      auto parsed = base::json::parse(text.value_or(""));
      if (parsed.ok() && parsed->is_object()) {
        auto it = parsed->find("cached_at");
        if (it != parsed->end() && it->is_string()) {
          return base::time::parseIso8601(it->get<std::string>());
        }
      }
    }
    return store.modificationTime(path);
  } catch (...) {
    return std::nullopt;
  }
}

// Runs step; when it fails, removes the temporary file it was writing, then passes the failure on.
template <typename Step>
void removingOnFailure(RoutingAssetFileStore& store, const std::string& tmp, Step step) {
  try {
    step();
  } catch (...) {
    try {
      store.remove(tmp);
    } catch (...) {  // best effort: the next write of this path replaces it
    }
    // The inner handler has ended by now, so this rethrows the failure of step and not one raised
    // by the removal.
    throw;
  }
}

}  // namespace

// Must be called on the event loop that is to run the download. The head gets one deadline, then
// each wait for body data gets its own; settle ends the download once, with the bytes and their
// digest or with an error.
Future<RoutingAssetBytes> httpRoutingAssetDownloader(std::shared_ptr<http::HttpClient> client,
                                                     std::string url, RoutingAssetLimits limits) {
  // One state object completes the one future that holds the bytes: nothing copies them.
  struct Download : std::enable_shared_from_this<Download> {
    Completer<RoutingAssetBytes> out;
    std::string bytes;
    // Fed chunk by chunk in step with bytes, so the digest is ready as soon as the body ends and
    // _verifyAndWrite need not hash again.
    Sha256Stream digest;
    std::optional<base::async::Subscription<std::string>> subscription;
    base::async::TimerId timer = 0;
    base::async::EventLoop* loop = nullptr;
    std::shared_ptr<http::HttpExchange> exchange;
    RoutingAssetLimits limits;

    // Replaces the previous deadline, so at most one is pending. During the body it bounds the
    // silence between chunks, not the whole transfer: a slow download goes on as long as data
    // keeps arriving within the gap.
    void arm(std::chrono::milliseconds limit, const char* what) {
      loop->cancel(timer);
      // Weak, so that a pending timer does not keep the download alive.
      std::weak_ptr<Download> weak = weak_from_this();
      timer = loop->postAfter(limit, [weak, limit, what] {
        if (auto st = weak.lock()) {
          st->settle(std::make_exception_ptr(base::async::TimeoutException(what, limit)));
        }
      });
    }
    void settle(std::exception_ptr error) {
      // The first outcome wins. A timeout, a body error and the end of the body can all arrive
      // here, and completing the future twice must not happen.
      if (out.isCompleted()) return;
      loop->cancel(timer);
      // settle is often called from one of the subscription's own callbacks. Moving it into a
      // local keeps it until settle returns, and the reset is needed because a moved-from optional
      // still holds a value.
      auto keep = std::move(subscription);
      subscription.reset();
      if (error) {
        // The response may still be arriving after a timeout or a refusal, so the exchange is
        // stopped; on success the body has already ended.
        exchange->cancel();
        out.completeError(error);
        return;
      }
      std::string sha256 = digest.finishHex();
      out.complete(RoutingAssetBytes(std::make_shared<const std::string>(std::move(bytes)),
                                     std::move(sha256)));
    }
    void onHead(const http::ResponseHead& head) {
      // Other success codes are refused too: a 204 or 206 would not bring the whole document.
      if (head.status != 200) {
        settle(
            unavailable("routing asset download failed with HTTP " + std::to_string(head.status)));
        return;
      }
      // One allocation when the length is announced; never more than the cap and a byte.
      if (const std::string* length = head.header("content-length")) {
        // The header is only a hint for the reservation. A length that is negative or not a number
        // is ignored, and the true size is checked on each chunk.
        if (auto n = base::text::parseDecimal(*length); n && *n >= 0) {
          bytes.reserve(std::min(static_cast<size_t>(*n), limits.maxBytes + 1));
        }
      }
      arm(limits.gap, "routing asset body stalled");
      // The download owns the subscription and the subscription owns these callbacks, so a strong
      // pointer in them would form a cycle that keeps both alive.
      std::weak_ptr<Download> weak = weak_from_this();
      subscription.emplace(exchange->body().listen(
          [weak](const std::string& chunk) {
            auto st = weak.lock();
            if (!st || st->out.isCompleted()) return;
            st->bytes += chunk;
            // Checked after the append, so a body of exactly maxBytes is accepted and the buffer
            // passes the cap by at most one chunk before the download is refused.
            if (st->bytes.size() > st->limits.maxBytes) {
              st->settle(unavailable("routing asset exceeds maximum supported size"));
              return;
            }
            // Hashed while the next chunk is on its way, not all at once after the last.
            st->digest.update(chunk);
            st->arm(st->limits.gap, "routing asset body stalled");
          },
          [weak](std::exception_ptr error) {
            if (auto st = weak.lock()) st->settle(error);
          },
          [weak] {
            if (auto st = weak.lock()) st->settle(nullptr);
          }));
    }
  };
  auto st = std::make_shared<Download>();
  st->loop = &base::async::EventLoop::current();
  st->limits = limits;
  http::HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  // Set before the first deadline is armed, because settle cancels the exchange on an error.
  st->exchange = client->send(std::move(request));
  // The client gives no separate event for an opened request: the head waits for both steps.
  st->arm(limits.open + limits.head, "routing asset response head timed out");
  Future<http::ResponseHead> head = st->exchange->head();
  head.onComplete([st, head] {
    // A head that arrives after the timeout must stop here; onHead would otherwise subscribe to
    // the body and arm a new timer for a finished download.
    if (st->out.isCompleted()) return;
    if (auto error = head.error()) {
      st->settle(error);
      return;
    }
    st->onHead(head.value());
  });
  Future<RoutingAssetBytes> result = st->out.future();
  // The state lives until the download settles.
  result.onComplete([st] {});
  return result;
}

std::string _defaultRoutingAssetBaseDirectory(const std::string& applicationSupportDirectory) {
  return applicationSupportDirectory + "/routing-assets";
}

// What a completed write hands back: the parsed rules, the final path of the file and the cache
// time as written to its manifest.
struct RoutingAssetRepository::Verified {
  RoutingAssetRules rules;
  std::string path;
  UtcMicros cachedAt;
};

// The coroutines call shared_from_this, so the object has to be owned by a shared_ptr from the
// start.
std::shared_ptr<RoutingAssetRepository> RoutingAssetRepository::create(Options options) {
  return std::shared_ptr<RoutingAssetRepository>(new RoutingAssetRepository(std::move(options)));
}

RoutingAssetRepository::RoutingAssetRepository(Options options)
    : options_(std::move(options)),
      store_(options_.fileStore ? options_.fileStore : std::make_shared<RoutingAssetFileStore>()) {
  // now() and the write job dereference the clock without a check, so it must not stay null.
  if (!options_.clock) options_.clock = std::make_shared<base::time::SystemClock>();
}

// Built on the first download and then reused. If the factory throws, client_ stays null and the
// next call tries again.
std::shared_ptr<http::HttpClient> RoutingAssetRepository::httpClient() {
  if (disposed_) throw base::async::StateError("routing asset repository disposed");
  if (!client_) {
    if (!options_.httpClientFactory) throw base::async::StateError("no HTTP client for assets");
    client_ = options_.httpClientFactory();
    client_->setConnectTimeout(options_.limits.connect);
    client_->setProxy("");
  }
  return client_;
}

// A configured downloader takes precedence and bypasses httpClient(), including its check for
// disposal. It may return bytes without a digest, which _verifyAndWrite then works out.
Future<RoutingAssetBytes> RoutingAssetRepository::_download(const std::string& url) {
  if (options_.downloader) return options_.downloader(url);
  return httpRoutingAssetDownloader(httpClient(), url, options_.limits);
}

// The clock may be finer than a microsecond; flooring keeps the result from lying after the true
// time.
UtcMicros RoutingAssetRepository::now() const {
  return std::chrono::floor<std::chrono::microseconds>(options_.clock->now());
}

void RoutingAssetRepository::remember(const RoutingAssetPrepareResult& result) {
  if (!disposed_) lastResult_ = result;
}

void RoutingAssetRepository::dispose() {
  // Set before the close, so a preparation that fails because of it is not remembered and cannot
  // obtain a new client.
  disposed_ = true;
  if (client_) client_->close(true);
}

// For example root/ru-domestic/7/<digest>.json. With the digest in the name, a new digest for the
// same version leads to a different file. The parts go in unchecked, so prepareGeoAssets has to
// validate them first.
std::string RoutingAssetRepository::_assetFile(const std::string& root,
                                               const std::string& assetSetId, int64_t version,
                                               const std::string& sha256) const {
  return root + "/" + assetSetId + "/" + std::to_string(version) + "/" + sha256 + ".json";
}

Future<RoutingAssetPrepareResult> RoutingAssetRepository::prepareForRuntime(
    runtime::RuntimeConfig config, bool required) {
  return prepareGeoAssets(config.routing.geoAssets, required);
}

Future<RoutingAssetPrepareResult> RoutingAssetRepository::prepareGeoAssets(
    RoutingGeoAssetConfig config, bool required) {
  // Keeps the repository alive while the coroutine is suspended; the other coroutines that use
  // members after an await do the same.
  auto self = shared_from_this();
  // The dereferences of config below rely on this check. Without a usable configuration the result
  // is notConfigured, even when required is true.
  if (!config.isDownloadLaunchReady()) {
    RoutingAssetPrepareResult none;
    remember(none);
    co_return none;
  }
  const UtcMicros started = now();
  // Part of every path: the id as one segment, the versions in decimal, the digests in hex.
  if (!isSafePathSegment(*config.assetSetId) || *config.version < 0 ||
      *config.rollbackVersion < 0 || !_isSha256Hex(*config.sha256) ||
      !_isSha256Hex(*config.rollbackSha256)) {
    // The rollback has the same id: nothing of this set may become a path.
    RoutingAssetPrepareResult result = unavailableOutcome(
        config, started, required, unavailable("routing asset identity is invalid"));
    remember(result);
    co_return result;
  }
  // A current asset that is not fresh is neither looked up nor downloaded; its error goes straight
  // to the rollback as the cause.
  std::exception_ptr cause = _assetFreshnessError(config, started);
  if (!cause) {
    const std::string root = options_.baseDirectory();
    Future<std::optional<RoutingAssetPrepareResult>> cached = _readVerifiedCachedAsset(
        root, config, started, *config.sha256, Status::currentCached, *config.version, nullptr);
    std::optional<RoutingAssetPrepareResult> hit = co_await cached;
    if (hit) {
      remember(*hit);
      co_return *hit;
    }
    try {
      Future<std::shared_ptr<RoutingAssetPrepareResult>> downloading =
          _downloadCurrent(root, config);
      std::shared_ptr<RoutingAssetPrepareResult> result = co_await downloading;
      remember(*result);
      co_return std::move(*result);
    } catch (...) {
      // A coroutine may not await inside a catch handler, so the exception is stored and the
      // rollback starts after the block.
      cause = std::current_exception();
    }
  }
  Future<RoutingAssetPrepareResult> fallback = _rollbackOrUnavailable(config, required, cause);
  // When a required asset cannot be had this throws, so remember is skipped and lastResult_ keeps
  // its earlier value.
  RoutingAssetPrepareResult result = co_await fallback;
  remember(result);
  co_return result;
}

// Checks the digest first and only then starts parsing and writing, which run side by side. Bytes
// with the wrong digest never reach the disk or the parser.
Future<std::shared_ptr<RoutingAssetRepository::Verified>> RoutingAssetRepository::_verifyAndWrite(
    std::string root, RoutingAssetBytes bytes, std::string expectedSha256,
    std::string mismatchPrefix, std::string assetSetId, int64_t version) {
  auto self = shared_from_this();
  std::string actual;
  if (bytes.sha256()) {
    actual = *bytes.sha256();
  } else {
    // Hashing a large document would hold up the event loop, so it is offloaded. The lambda copies
    // the bytes handle, which keeps the data alive for the job.
    Future<std::string> hashing = base::async::offload([bytes] { return _sha256Hex(*bytes); });
    actual = co_await hashing;
  }
  if (actual != expectedSha256) {
    throw RoutingAssetUnavailableException(mismatchPrefix + "expected=" + expectedSha256 +
                                           " actual=" + actual);
  }
  Future<std::shared_ptr<RoutingAssetRules>> reading = base::async::offload([bytes, assetSetId,
                                                                             version] {
    return std::make_shared<RoutingAssetRules>(_parseVerifiedRules(*bytes, assetSetId, version));
  });
  // Awaited by the write's job, which may start a turn after a quick refusal.
  reading.onComplete([] {});
  Future<std::shared_ptr<Verified>> writing =
      _writeVerifiedAsset(root, assetSetId, bytes, expectedSha256, version, reading);
  co_return co_await writing;
}

// Each failure on this path leaves as an exception, which prepareGeoAssets turns into the cause
// for the rollback.
Future<std::shared_ptr<RoutingAssetPrepareResult>> RoutingAssetRepository::_downloadCurrent(
    std::string root, RoutingGeoAssetConfig config) {
  auto self = shared_from_this();
  Future<RoutingAssetBytes> downloading = _download(*config.downloadUrl);
  RoutingAssetBytes bytes = co_await downloading;
  Future<std::shared_ptr<Verified>> writing =
      _verifyAndWrite(root, std::move(bytes), *config.sha256,
                      "routing asset sha256 mismatch: ", *config.assetSetId, *config.version);
  std::shared_ptr<Verified> verified = co_await writing;
  const std::string& path = verified->path;
  const UtcMicros cachedAt = verified->cachedAt;
  // The rollback version is kept next to the new one, so that it can still serve from the cache if
  // the current asset later becomes unusable.
  Future<void> pruning = _pruneCachedAssetVersions(root, *config.assetSetId,
                                                   {*config.version, *config.rollbackVersion});
  co_await pruning;
  RoutingAssetPrepareResult result = described(config, Status::currentDownloaded);
  result.filePath = path;
  result.rules = std::move(verified->rules);
  result.cachedAt = cachedAt;
  result.preparedAt = cachedAt;
  co_return std::make_shared<RoutingAssetPrepareResult>(std::move(result));
}

// Freshness is judged first, since a stale rollback must not be used from the cache or the
// network. In the end an unusable rollback reports the current asset's failure as the cause.
Future<RoutingAssetPrepareResult> RoutingAssetRepository::_rollbackOrUnavailable(
    RoutingGeoAssetConfig config, bool required, std::exception_ptr cause) {
  auto self = shared_from_this();
  UtcMicros at = now();
  if (std::exception_ptr stale = _rollbackAssetFreshnessError(config, at)) {
    co_return expiredRollbackResult(config, at, required, cause, stale);
  }
  std::optional<std::string> root;
  try {
    // A failure here leaves root empty: the cache lookup is skipped, the download step fails at
    // once, and the outcome is the usual unavailable one.
    root = options_.baseDirectory();
  } catch (...) {
  }
  if (root) {
    Future<std::optional<RoutingAssetPrepareResult>> cached =
        _readVerifiedCachedAsset(*root, config, at, *config.rollbackSha256, Status::rollbackCached,
                                 *config.rollbackVersion, cause);
    std::optional<RoutingAssetPrepareResult> hit = co_await cached;
    if (hit) {
      // Reading and hashing take time, so the rollback may have expired since the first check; a
      // fresh clock reading decides.
      const UtcMicros again = now();
      if (std::exception_ptr stale = _rollbackAssetFreshnessError(config, again)) {
        co_return expiredRollbackResult(config, again, required, cause, stale);
      }
      co_return *hit;
    }
  }
  if (config.rollbackDownloadUrl) {
    std::exception_ptr passOn;
    try {
      if (!root) throw base::async::FileSystemException("routing asset cache root unavailable");
      Future<RoutingAssetPrepareResult> downloading =
          _downloadRollback(*root, config, required, cause);
      RoutingAssetPrepareResult result = co_await downloading;
      co_return result;
    } catch (...) {
      // Other rollback failures are dropped here, and the final outcome reports the current
      // asset's. An expiry is kept and rethrown outside the handler, because its message already
      // names both failures.
      if (isExpiredRollbackFailure(std::current_exception())) passOn = std::current_exception();
    }
    if (passOn) std::rethrow_exception(passOn);
  }
  co_return unavailableOutcome(config, now(), required, cause);
}

// Freshness is checked again after the download and once more after the write, since each can
// outlast the expiry. An expiry throws when the asset is required and otherwise returns an
// unavailable result.
Future<RoutingAssetPrepareResult> RoutingAssetRepository::_downloadRollback(
    std::string root, RoutingGeoAssetConfig config, bool required, std::exception_ptr cause) {
  auto self = shared_from_this();
  Future<RoutingAssetBytes> downloading = _download(*config.rollbackDownloadUrl);
  RoutingAssetBytes bytes = co_await downloading;
  UtcMicros at = now();
  if (std::exception_ptr stale = _rollbackAssetFreshnessError(config, at)) {
    co_return expiredRollbackResult(config, at, required, cause, stale);
  }
  Future<std::shared_ptr<Verified>> writing = _verifyAndWrite(
      root, std::move(bytes), *config.rollbackSha256,
      "routing rollback asset sha256 mismatch: ", *config.assetSetId, *config.rollbackVersion);
  std::shared_ptr<Verified> verified = co_await writing;
  const std::string path = verified->path;
  const UtcMicros cachedAt = verified->cachedAt;
  Future<void> pruning = _pruneCachedAssetVersions(root, *config.assetSetId,
                                                   {*config.version, *config.rollbackVersion});
  co_await pruning;
  at = now();
  if (std::exception_ptr stale = _rollbackAssetFreshnessError(config, at)) {
    // The file was fresh when its write began but is no longer usable, so it is taken out of the
    // cache before the expiry is reported.
    Future<void> deleting = _deleteFile(path);
    co_await deleting;
    co_return expiredRollbackResult(config, at, required, cause, stale);
  }
  RoutingAssetPrepareResult result = described(config, Status::rollbackDownloaded);
  // described() filled in the current version and digest; the result must name the file that is
  // really used.
  result.version = config.rollbackVersion;
  result.sha256 = config.rollbackSha256;
  result.filePath = path;
  result.rules = std::move(verified->rules);
  result.cachedAt = cachedAt;
  result.preparedAt = cachedAt;
  // Records why the current asset was not used, although this result is a success.
  attachCause(result, cause);
  co_return result;
}

// Returns nothing unless the file is present, has the expected digest and parses. No failure of
// the read itself is raised, so the caller simply moves on to its next source.
Future<std::optional<RoutingAssetPrepareResult>> RoutingAssetRepository::_readVerifiedCachedAsset(
    std::string root, RoutingGeoAssetConfig config, UtcMicros at, std::string sha256,
    RoutingAssetPrepareStatus status, int64_t version, std::exception_ptr cause) {
  auto self = shared_from_this();
  // Only mismatch leads to deletion. unreadable covers both a failed read and a document that the
  // parser refuses, and such a file stays where it is.
  enum class Found { absent, mismatch, unreadable, verified };
  struct Read {
    Found found = Found::absent;
    std::optional<RoutingAssetRules> rules;
    std::optional<UtcMicros> cachedAt;
  };
  const std::string path = _assetFile(root, *config.assetSetId, version, sha256);
  const size_t cap = options_.limits.maxBytes;
  Future<Read> reading = base::async::offload(
      [store = store_, path, sha256, id = *config.assetSetId, version, cap]() -> Read {
        Read out;
        try {
          std::optional<std::string> bytes = store->readFile(path, cap);
          if (!bytes) return out;
          // A file over the cap cannot be the asset: it counts as altered.
          if (bytes->size() > cap || _sha256Hex(*bytes) != sha256) {
            out.found = Found::mismatch;
            return out;
          }
          out.rules = _parseVerifiedRules(*bytes, id, version);
          out.cachedAt = _readCachedAt(*store, path);
          out.found = Found::verified;
        } catch (...) {
          out.found = Found::unreadable;
        }
        return out;
      });
  Read read = co_await reading;
  if (read.found == Found::mismatch) {
    // Awaited, so that the delete has run before the caller goes on to download to the same path.
    Future<void> deleting = _deleteFile(path);
    co_await deleting;
  }
  if (read.found != Found::verified) co_return std::nullopt;
  RoutingAssetPrepareResult result = described(config, status);
  result.version = version;
  result.sha256 = sha256;
  result.filePath = path;
  result.rules = std::move(read.rules);
  result.cachedAt = read.cachedAt;
  // The moment the caller judged freshness, whereas cachedAt tells when the file was stored.
  result.preparedAt = at;
  attachCause(result, cause);
  co_return result;
}

// Works out the paths and the manifest, then queues the write. The parsing behind reading is
// already under way and does not wait for the queue.
Future<std::shared_ptr<RoutingAssetRepository::Verified>>
RoutingAssetRepository::_writeVerifiedAsset(std::string root, std::string assetSetId,
                                            RoutingAssetBytes bytes, std::string sha256,
                                            int64_t version,
                                            Future<std::shared_ptr<RoutingAssetRules>> reading) {
  WritePaths at;
  at.root = root;
  at.relative = assetSetId + "/" + std::to_string(version);
  at.setDirectory = root + "/" + assetSetId;
  at.directory = root + "/" + at.relative;
  at.path = _assetFile(root, assetSetId, version, sha256);
  // Every key but the cache time, which is known once the bytes are read.
  Json manifest = Json::object();
  manifest["schema"] = kCacheSchema;
  manifest["asset_set_id"] = assetSetId;
  manifest["version"] = version;
  manifest["sha256"] = sha256;
  // The job may start after this call has returned, so it holds copies and shared pointers instead
  // of references.
  return diskQueue_.enqueue<std::shared_ptr<Verified>>(
      [store = store_, clock = options_.clock, at, bytes, manifest, reading] {
        return _writeWhileReading(store, clock, at, bytes, manifest, reading);
      });
}

// One job of the disk queue, so no other change to the cache comes between its steps: the
// ".tmp" file is written and flushed while the reader checks the same bytes (the slowest two
// steps, side by side); then the rename and the manifest. A refused document takes back the
// file and the directories the job made, leaving the cache as it was.
Future<std::shared_ptr<RoutingAssetRepository::Verified>>
RoutingAssetRepository::_writeWhileReading(std::shared_ptr<RoutingAssetFileStore> store,
                                           std::shared_ptr<const base::time::Clock> clock,
                                           WritePaths at, RoutingAssetBytes bytes, Json manifest,
                                           Future<std::shared_ptr<RoutingAssetRules>> reading) {
  // In the same directory as the target, so the rename replaces the path in one step and a reader
  // there does not see a half-written file.
  const std::string tmp = at.path + ".tmp";
  // The directories this job makes (deepest first) and the write's failure, if any.
  struct Written {
    std::vector<std::string> made;
    std::exception_ptr error;
  };
  Future<Written> writing = base::async::offload([store, at, tmp, bytes] {
    Written out;
    // Must run before createDirectories, or each directory would seem to have been there already.
    // If only the root exists, made holds the version directory and then the set directory.
    for (const std::string* d : {&at.directory, &at.setDirectory, &at.root}) {
      if (!store->exists(*d)) out.made.push_back(*d);
    }
    try {
      removingOnFailure(*store, tmp, [&] {
        store->createDirectories(at.root, at.relative);
        store->writeFile(tmp, *bytes);
      });
    } catch (...) {
      // Stored instead of thrown, so the list of new directories still reaches the code that
      // undoes a refusal.
      out.error = std::current_exception();
    }
    return out;
  });
  std::exception_ptr refused;
  std::shared_ptr<RoutingAssetRules> rules;
  UtcMicros cachedAt{};
  try {
    // Awaited before the write, but a refusal is only noted here: the write is still running and
    // its outcome has to be collected first.
    rules = co_await reading;
    cachedAt = std::chrono::floor<std::chrono::microseconds>(clock->now());
  } catch (...) {
    refused = std::current_exception();
  }
  // Waited for even after a refusal; otherwise the cleanup could run first and the write would
  // then put the file back.
  const Written written = co_await writing;
  if (refused) {
    Future<void> undoing = base::async::offload([store, tmp, made = written.made] {
      try {
        store->remove(tmp);
        // Only directories that were missing before the job are removed, so other versions already
        // in the cache are untouched.
        for (const std::string& d : made) store->removeTree(d);
      } catch (...) {  // best effort, as for a failed write
      }
    });
    co_await undoing;
    std::rethrow_exception(refused);
  }
  // The temporary file is already gone by now. A refusal takes precedence over this error when
  // both occurred.
  if (written.error) std::rethrow_exception(written.error);
  manifest["cached_at"] = iso(cachedAt);
  Future<void> finishing = base::async::offload(
      [store, directory = at.directory, path = at.path, tmp, manifestText = manifest.dump()] {
        // The asset is put in place before its manifest, so a failure while writing the manifest
        // leaves a usable file without one.
        removingOnFailure(*store, tmp, [&] { store->rename(tmp, path); });
        const std::string manifestPath = path + ".manifest.json";
        const std::string manifestTmp = manifestPath + ".tmp";
        removingOnFailure(*store, manifestTmp, [&] {
          store->writeFile(manifestTmp, manifestText);
          store->rename(manifestTmp, manifestPath);
        });
        // One flush of the directory makes both renames durable. Should a crash keep only the
        // manifest's, the asset is simply not cached; should it keep only the asset's, the file's
        // time stands in for the manifest's.
        store->syncDirectory(directory);
      });
  co_await finishing;
  co_return std::make_shared<Verified>(Verified{std::move(*rules), at.path, cachedAt});
}

// With keep = {7, 6} and directories 5, 6 and 7, only 5 is removed. Plain files and names that are
// not decimal numbers stay.
Future<void> RoutingAssetRepository::_pruneCachedAssetVersions(std::string root,
                                                               std::string assetSetId,
                                                               std::vector<int64_t> keep) {
  auto store = store_;
  return diskQueue_.enqueue<void>([=]() {
    return base::async::offload([=] {
      const std::string setDirectory = root + "/" + assetSetId;
      std::vector<RoutingAssetDirectoryEntry> entries;
      try {
        if (!store->exists(setDirectory)) return;
        entries = store->list(setDirectory);
      } catch (...) {
        // Pruning is only housekeeping: a failed listing ends it quietly, so a download that has
        // just been stored still counts as a success.
        return;
      }
      for (const auto& entry : entries) {
        if (!entry.isDirectory) continue;
        const std::optional<int64_t> v = versionOfName(entry.name);
        if (!v || std::find(keep.begin(), keep.end(), *v) != keep.end()) continue;
        try {
          store->removeTree(setDirectory + "/" + entry.name);
        } catch (...) {  // the other entries are still visited
        }
      }
    });
  });
}

// Goes through the queue so that a delete cannot fall between the steps of a write that is under
// way.
Future<void> RoutingAssetRepository::_deleteFile(std::string path) {
  auto store = store_;
  return diskQueue_.enqueue<void>([=]() {
    return base::async::offload([=] {
      try {
        store->remove(path);
      } catch (...) {  // a failure to delete is ignored
      }
    });
  });
}

Future<void> RoutingAssetRepository::clearCache() {
  // Forgotten at once, before the queued removal has run and even if that removal fails.
  if (!disposed_) lastResult_.reset();
  // Copied, so the job does not use this repository's members when it runs later.
  std::function<std::string()> baseDirectory = options_.baseDirectory;
  auto store = store_;
  return diskQueue_.enqueue<void>([=]() {
    return base::async::offload([=] {
      try {
        const std::string root = baseDirectory();
        // A cache that does not exist counts as cleared. Unlike pruning, a failure here is
        // reported to the caller, including one from baseDirectory().
        if (store->exists(root)) store->removeTree(root);
      } catch (const std::exception& e) {
        throw RoutingAssetUnavailableException(
            std::string("failed to clear routing asset cache: ") + e.what());
      }
    });
  });
}

const base::state::Provider<std::shared_ptr<RoutingAssetRepository>> routingAssetRepositoryProvider(
    "routingAssetRepositoryProvider",
    [](base::state::Ref& ref) -> std::shared_ptr<RoutingAssetRepository> {
      RoutingAssetRepository::Options options;
      options.clock = ref.read(bootstrap::clockProvider);
      // The support directory is read once, when the repository is created, and the lambda keeps
      // that value.
      options.baseDirectory = [support = ref.read(tunnel::applicationSupportDirectoryProvider)] {
        return _defaultRoutingAssetBaseDirectory(support);
      };
      // Null when the current loop is of another kind. That is raised only when a client is first
      // needed, so cached assets can be used without one.
      auto* glib = dynamic_cast<base::async::GlibEventLoop*>(&base::async::EventLoop::current());
      const std::string caFile(base::text::trimSpace(build_settings::kTestCaFile));
      // Taken out before options is moved into the repository, because the factory runs later.
      const auto connect = options.limits.connect;
      options.httpClientFactory = [glib, caFile, connect]() -> std::shared_ptr<http::HttpClient> {
        if (glib == nullptr) throw base::async::StateError("the HTTP client needs the GLib loop");
        http::HttpClientOptions client;
        client.connectTimeout = connect;
        client.proxy = "";
        client.caFile = caFile;
        return std::make_shared<http::CurlHttpClient>(*glib, client);
      };
      auto repository = RoutingAssetRepository::create(std::move(options));
      // The callback holds a strong pointer, so the repository lives at least until it has been
      // disposed.
      ref.onDispose([repository] { repository->dispose(); });
      return repository;
    });

// Yields a null pointer, so a reader has to test it before use.
const base::state::Provider<std::shared_ptr<GeoRuleSetCache>> geoRuleSetCacheProvider(
    "geoRuleSetCacheProvider",
    [](base::state::Ref&) -> std::shared_ptr<GeoRuleSetCache> { return nullptr; });

}  // namespace clientcore::vpn
