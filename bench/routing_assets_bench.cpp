// What a routing asset costs the client, each figure beside its floor:
// - the strict reader on the largest asset (512 suffixes, 512 hosts, 2048 CIDRs, five formats)
//   beside a bare JSON parse of the same bytes (goal: within 5x);
// - a cached prepare of an 8 MiB asset (read, SHA-256, validation; warm page cache) beside a
//   bare SHA-256 plus a bare parse of the same bytes (goal: within 2x);
// - a download and verification of that asset from a local HTTPS server (in a child process, so
//   only the client's allocations are counted) beside a plain GET of the same bytes from the same
//   server into memory (goal:
//   within 2x; the cache is emptied before each run, untimed), with the peak of the heap allocated
//   through operator new while downloading (goal: under 2 x 8 MiB). The body is hashed as it
//   arrives; after the last byte the strict reading and the cache write run side by side.

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/async/glib_event_loop.h"
#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "base/net/http/curl_http_client.h"
#include "client/src/features/vpn/data/routing_asset_repository.h"
#include "client/src/features/vpn/data/routing_asset_test_support.h"
#include "tests/fakes/control_plane/fake_control_plane.h"

namespace {
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const int64_t now = liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace vpn = clientcore::vpn;
namespace http = base::net::http;
using base::json::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::chrono::sys_seconds kPublished =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 6h;

// The median of n runs of fn, in microseconds; before, when given, runs untimed ahead of each.
double medianMicros(int n, const std::function<void()>& fn,
                    const std::function<void()>& before = {}) {
  std::vector<double> runs;
  for (int i = 0; i < n; ++i) {
    if (before) before();
    const auto start = Clock::now();
    fn();
    runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

vpn::testing::AssetLists largestLists() {
  vpn::testing::AssetLists lists;
  lists.suffixes.clear();
  lists.hosts.clear();
  lists.cidrs.clear();
  for (int i = 0; i < 512; ++i) lists.suffixes.push_back("s" + std::to_string(i) + ".example.ru");
  for (int i = 0; i < 512; ++i) lists.hosts.push_back("h" + std::to_string(i) + ".example.su");
  for (int i = 0; i < 2048; ++i) {
    lists.cidrs.push_back("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
                          ".0/24");
  }
  return lists;
}

// The largest asset padded with an ignored member to exactly `size` bytes.
std::string paddedAsset(size_t size) {
  Json asset = vpn::testing::signedAsset("ru-domestic", 7, largestLists());
  asset["padding"] = "";
  const size_t base = asset.dump().size();
  asset["padding"] = std::string(size - base, 'p');
  return asset.dump();
}

clientcore::runtime::RoutingGeoAssetConfig configFor(const std::string& origin,
                                                     const std::string& bytes) {
  const std::string managed = "https://assets.vantorell.net";
  Json block = Json::object();
  vpn::testing::setGeoAssets(block, managed, "ru-domestic", 7, bytes, 6, "{}", kPublished);
  auto c = clientcore::runtime::RoutingGeoAssetConfig::fromJson(
      *base::json::readValue(block.dump()), managed);
  if (!origin.empty()) {
    c.downloadUrl = origin + c.downloadUrl->substr(managed.size());
    c.rollbackDownloadUrl = origin + c.rollbackDownloadUrl->substr(managed.size());
  }
  return c;
}

void benchReader() {
  const std::string bytes = vpn::testing::signedAsset("ru-domestic", 7, largestLists()).dump();
  const double reader =
      medianMicros(30, [&] { (void)vpn::_parseVerifiedRules(bytes, "ru-domestic", 7); });
  const double floor = medianMicros(30, [&] { (void)base::json::parse(bytes); });
  std::printf(
      "reader, largest asset (%zu bytes): %.0f us; bare parse %.0f us; ratio %.2f (goal <= 5)\n",
      bytes.size(), reader, floor, reader / floor);
}

void benchCachedPrepare(const std::string& cacheRoot) {
  base::async::FakeEventLoop loop;
  const std::string bytes = paddedAsset(vpn::kRoutingAssetMaxBytes);
  vpn::RoutingAssetRepository::Options options;
  options.clock = std::make_shared<base::async::FakeClock>(kPublished + 3h);
  options.baseDirectory = [cacheRoot] { return cacheRoot; };
  auto shared = std::make_shared<const std::string>(bytes);
  options.downloader = [shared](std::string) {
    return base::async::Future<vpn::RoutingAssetBytes>::ready(shared);
  };
  auto repository = vpn::RoutingAssetRepository::create(options);
  const auto config = configFor("", bytes);
  auto prepare = [&] {
    auto f = repository->prepareGeoAssets(config, true);
    while (!f.isDone()) loop.drain();
    if (f.error()) std::rethrow_exception(f.error());
    return f.value().status;
  };
  if (prepare() != vpn::RoutingAssetPrepareStatus::currentDownloaded) std::abort();
  if (prepare() != vpn::RoutingAssetPrepareStatus::currentCached) std::abort();
  const double cached = medianMicros(10, [&] { (void)prepare(); });
  const double floor = medianMicros(10, [&] {
    (void)base::crypto::sha256(bytes);
    (void)base::json::parse(bytes);
  });
  std::printf(
      "cached prepare, 8 MiB asset: %.0f us; bare SHA-256 + parse %.0f us; ratio %.2f (goal <= "
      "2)\n",
      cached, floor, cached / floor);
}

// The fake service in a child process: its origin and CA file come back over a pipe.
struct ServerProcess {
  pid_t pid = -1;
  std::string origin;
  std::string caFile;
  ~ServerProcess() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

void startServer(ServerProcess& out, const std::string& bytes) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  out.pid = ::fork();
  if (out.pid == 0) {
    ::close(fds[0]);
    fakes::control_plane::FakeControlPlane fake;
    fake.setDefault(0, "GET", "/routing/ru-domestic/7.json",
                    fakes::control_plane::Answer::json(200, bytes));
    const std::string line = fake.origin(0) + "\n" + fake.caFile() + "\n";
    (void)!::write(fds[1], line.data(), line.size());
    for (;;) ::pause();
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  while (std::count(text.begin(), text.end(), '\n') < 2) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) std::abort();
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  out.origin = text.substr(0, text.find('\n'));
  out.caFile = text.substr(text.find('\n') + 1);
  out.caFile.pop_back();
}

void benchDownload(const std::string& cacheRoot) {
  const std::string bytes = paddedAsset(vpn::kRoutingAssetMaxBytes);
  ServerProcess server;
  startServer(server, bytes);
  GMainContext* context = g_main_context_new();
  {
    base::async::GlibEventLoop loop(context);
    http::HttpClientOptions clientOptions;
    clientOptions.caFile = server.caFile;
    auto client = std::make_shared<http::CurlHttpClient>(loop, clientOptions);
    const auto config = configFor(server.origin, bytes);

    int64_t downloadPeak = 0;
    // When the downloader's future last completed: what follows it is verification and the cache.
    Clock::time_point lastByte{};
    int64_t baseline = 0;
    vpn::RoutingAssetRepository::Options options;
    options.clock = std::make_shared<base::async::FakeClock>(kPublished + 3h);
    options.baseDirectory = [cacheRoot] { return cacheRoot; };
    options.downloader = [client, &downloadPeak, &baseline, &lastByte](std::string url) {
      baseline = liveBytes.load();
      peakBytes.store(baseline);
      auto f = vpn::httpRoutingAssetDownloader(client, std::move(url));
      f.onComplete([&downloadPeak, &baseline, &lastByte] {
        lastByte = Clock::now();
        downloadPeak = std::max(downloadPeak, peakBytes.load() - baseline);
      });
      return f;
    };
    auto repository = vpn::RoutingAssetRepository::create(options);
    // Emptying the cache is what makes the next prepare download; it is no part of the figure.
    auto clear = [&] {
      auto cleared = repository->clearCache();
      loop.runUntil([&] { return cleared.isDone(); }, 30s);
    };
    auto verified = [&] {
      auto f = repository->prepareGeoAssets(config, true);
      loop.runUntil([&] { return f.isDone(); }, 60s);
      if (!f.isDone() || f.error() ||
          f.value().status != vpn::RoutingAssetPrepareStatus::currentDownloaded) {
        std::fprintf(stderr, "download did not verify\n");
        std::abort();
      }
    };
    auto plainGet = [&] {
      http::HttpRequest request;
      request.method = "GET";
      request.url = *config.downloadUrl;
      auto exchange = client->send(std::move(request));
      bool done = false;
      // Into memory, reserved once from the announced length, as the downloader keeps them.
      std::string received;
      auto head = exchange->head();
      loop.runUntil([&] { return head.isDone(); }, 30s);
      if (const std::string* length = head.value().header("content-length")) {
        received.reserve(std::stoul(*length));
      }
      auto sub =
          exchange->body().listen([&](const std::string& c) { received += c; },
                                  [&](std::exception_ptr) { done = true; }, [&] { done = true; });
      loop.runUntil([&] { return done; }, 60s);
      if (received.size() != bytes.size()) std::abort();
    };
    clear();
    verified();  // warm the connection and the cache root
    plainGet();
    // Interleaved, so that a change in the machine's load falls on both figures alike.
    std::vector<double> downloads;
    std::vector<double> floors;
    std::vector<double> afterLastByte;
    for (int i = 0; i < 9; ++i) {
      downloads.push_back(medianMicros(1, verified, clear));
      afterLastByte.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - lastByte).count());
      floors.push_back(medianMicros(1, plainGet));
    }
    std::sort(downloads.begin(), downloads.end());
    std::sort(floors.begin(), floors.end());
    std::sort(afterLastByte.begin(), afterLastByte.end());
    const double download = downloads[downloads.size() / 2];
    const double floor = floors[floors.size() / 2];
    std::printf(
        "download and verify, 8 MiB over loopback HTTPS: %.0f us; plain GET %.0f us; ratio %.2f "
        "(goal <= 2)\n",
        download, floor, download / floor);
    std::printf("  download and verify %.0f-%.0f us; plain GET %.0f-%.0f us (min-max of %zu)\n",
                downloads.front(), downloads.back(), floors.front(), floors.back(),
                downloads.size());
    std::printf("  of which after the last byte (verification and cache write): median %.0f us\n",
                afterLastByte[afterLastByte.size() / 2]);
    std::printf("peak heap while downloading: %.2f MiB (goal < 16 MiB)\n",
                static_cast<double>(downloadPeak) / (1024.0 * 1024.0));
    repository->dispose();
    client->close(true);
    loop.runUntil([] { return false; }, 100ms);
  }
  g_main_context_unref(context);
}

}  // namespace

// With "download", only the download and verification runs (for a profiler).
int main(int argc, char** argv) {
  const std::string root = std::filesystem::temp_directory_path() /
                           ("routing-assets-bench-" + std::to_string(::getpid()));
  const bool downloadOnly = argc > 1 && std::string_view(argv[1]) == "download";
  if (!downloadOnly) {
    benchReader();
    benchCachedPrepare(root + "/cached");
  }
  benchDownload(root + "/download");
  std::filesystem::remove_all(root);
  return 0;
}
