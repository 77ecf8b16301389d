#pragma once

// Makes the routing asset a runtime bundle names available as a verified local file: a fresh
// verified copy from the disk cache, else a download checked against the bundle's SHA-256 and
// read strictly, else the rollback asset under the same checks, else "unavailable". Every use of
// bytes, cached or downloaded, re-hashes and re-reads them. Disk and CPU work runs on workers;
// every change to the cache runs on one serial queue.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/async/serial_queue.h"
#include "base/net/http/http_client.h"
#include "base/state/providers.h"
#include "base/time/time.h"
#include "client/src/core/runtime/runtime_config.h"
#include "client/src/features/vpn/data/routing_asset_file_store.h"
#include "client/src/features/vpn/data/routing_asset_prepare_result.h"
#include "client/src/features/vpn/data/routing_asset_rules.h"

namespace clientcore::vpn {

inline constexpr size_t kRoutingAssetMaxBytes = 8 * 1024 * 1024;

struct RoutingAssetLimits {
  // Opening the request (the client's own connect time-out of 5 s applies inside it).
  std::chrono::milliseconds open{6000};
  std::chrono::milliseconds head{6000};
  // Before each body chunk and before the end.
  std::chrono::milliseconds gap{6000};
  std::chrono::milliseconds connect{5000};
  size_t maxBytes = kRoutingAssetMaxBytes;
};

// Downloaded bytes, shared so that an 8 MiB body is never copied on its way, with their SHA-256
// when the downloader hashed them as they arrived (else the verification hashes them).
class RoutingAssetBytes {
 public:
  RoutingAssetBytes() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a downloader may give the bytes alone.
  RoutingAssetBytes(std::shared_ptr<const std::string> bytes,
                    std::optional<std::string> sha256 = std::nullopt)
      : bytes_(std::move(bytes)), sha256_(std::move(sha256)) {}
  const std::string& operator*() const { return *bytes_; }
  const std::string* operator->() const { return bytes_.get(); }
  explicit operator bool() const { return bytes_ != nullptr; }
  const std::shared_ptr<const std::string>& shared() const { return bytes_; }
  // 64 lower-case hex digits of the bytes, when known.
  const std::optional<std::string>& sha256() const { return sha256_; }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::optional<std::string> sha256_;
};

// GET url with no header and no credentials; the body's bytes and their digest, hashed chunk by
// chunk as they arrive, or "routing asset download
// failed with HTTP <status>", "routing asset exceeds maximum supported size", a time-out or the
// client's own failure. Redirects are not followed.
base::async::Future<RoutingAssetBytes> httpRoutingAssetDownloader(
    std::shared_ptr<base::net::http::HttpClient> client, std::string url,
    RoutingAssetLimits limits = {});

// <application support>/routing-assets
std::string _defaultRoutingAssetBaseDirectory(const std::string& applicationSupportDirectory);

class RoutingAssetRepository : public std::enable_shared_from_this<RoutingAssetRepository> {
 public:
  using Downloader = std::function<base::async::Future<RoutingAssetBytes>(std::string url)>;
  struct Options {
    // Made on the first download, then reused until dispose closes it.
    std::function<std::shared_ptr<base::net::http::HttpClient>()> httpClientFactory;
    // The cache root; may throw, and that failure reaches the caller of a prepare.
    std::function<std::string()> baseDirectory;
    std::shared_ptr<const base::time::Clock> clock;
    RoutingAssetLimits limits;
    // The POSIX store when null.
    std::shared_ptr<RoutingAssetFileStore> fileStore;
    // httpRoutingAssetDownloader over the repository's client when null.
    Downloader downloader;
  };
  static std::shared_ptr<RoutingAssetRepository> create(Options options);

  base::async::Future<RoutingAssetPrepareResult> prepareForRuntime(runtime::RuntimeConfig config,
                                                                   bool required);
  // With required, ends in a verified result or throws RoutingAssetUnavailableException.
  base::async::Future<RoutingAssetPrepareResult> prepareGeoAssets(
      runtime::RoutingGeoAssetConfig config, bool required);
  // Forgets the last result and deletes the cache root.
  base::async::Future<void> clearCache();
  const std::optional<RoutingAssetPrepareResult>& lastResult() const { return lastResult_; }
  // Closes the HTTP client; the last result no longer changes.
  void dispose();

 private:
  struct Verified;
  explicit RoutingAssetRepository(Options options);

  std::shared_ptr<base::net::http::HttpClient> httpClient();
  base::async::Future<RoutingAssetBytes> _download(const std::string& url);
  base::time::UtcMicros now() const;
  void remember(const RoutingAssetPrepareResult& result);
  std::string _assetFile(const std::string& root, const std::string& assetSetId, int64_t version,
                         const std::string& sha256) const;

  base::async::Future<std::optional<RoutingAssetPrepareResult>> _readVerifiedCachedAsset(
      std::string root, runtime::RoutingGeoAssetConfig config, base::time::UtcMicros now,
      std::string sha256, RoutingAssetPrepareStatus status, int64_t version,
      std::exception_ptr cause);
  // Shared, so that the result and its rules are not copied on their way out.
  base::async::Future<std::shared_ptr<RoutingAssetPrepareResult>> _downloadCurrent(
      std::string root, runtime::RoutingGeoAssetConfig config);
  base::async::Future<RoutingAssetPrepareResult> _rollbackOrUnavailable(
      runtime::RoutingGeoAssetConfig config, bool required, std::exception_ptr cause);
  base::async::Future<RoutingAssetPrepareResult> _downloadRollback(
      std::string root, runtime::RoutingGeoAssetConfig config, bool required,
      std::exception_ptr cause);
  // Checks the digest, then reads the bytes strictly while they are written to the cache: the
  // rules, the file and the time they were verified, or the first failure in that order (digest,
  // reading, writing). A refused asset leaves nothing on disk.
  base::async::Future<std::shared_ptr<Verified>> _verifyAndWrite(
      std::string root, RoutingAssetBytes bytes, std::string expectedSha256,
      std::string mismatchPrefix, std::string assetSetId, int64_t version);
  base::async::Future<std::shared_ptr<Verified>> _writeVerifiedAsset(
      std::string root, std::string assetSetId, RoutingAssetBytes bytes, std::string sha256,
      int64_t version, base::async::Future<std::shared_ptr<RoutingAssetRules>> reading);
  struct WritePaths {
    std::string root;
    std::string relative;  // "<asset set id>/<version>"
    std::string setDirectory;
    std::string directory;
    std::string path;
  };
  static base::async::Future<std::shared_ptr<Verified>> _writeWhileReading(
      std::shared_ptr<RoutingAssetFileStore> store, std::shared_ptr<const base::time::Clock> clock,
      WritePaths at, RoutingAssetBytes bytes, base::json::Json manifest,
      base::async::Future<std::shared_ptr<RoutingAssetRules>> reading);
  base::async::Future<void> _pruneCachedAssetVersions(std::string root, std::string assetSetId,
                                                      std::vector<int64_t> keep);
  base::async::Future<void> _deleteFile(std::string path);

  Options options_;
  std::shared_ptr<RoutingAssetFileStore> store_;
  std::shared_ptr<base::net::http::HttpClient> client_;
  base::async::SerialQueue diskQueue_;
  std::optional<RoutingAssetPrepareResult> lastResult_;
  bool disposed_ = false;
};

// The one repository: a direct HTTP client (no proxy, connect 5 s) trusting the build's test CA
// when one is set, the cache under the application-support directory, the clock of clockProvider.
extern const base::state::Provider<std::shared_ptr<RoutingAssetRepository>>
    routingAssetRepositoryProvider;

// Separate geo rule sets are not prepared in this system: the provider always gives none.
class GeoRuleSetCache {
 public:
  virtual ~GeoRuleSetCache() = default;
};
extern const base::state::Provider<std::shared_ptr<GeoRuleSetCache>> geoRuleSetCacheProvider;

}  // namespace clientcore::vpn
