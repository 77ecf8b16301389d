// Prints the Linux updater's throughput and memory beside sha256sum of the same file, each
// figure with its goal:
//   download <MiB/s> floor <MiB/s> ratio <x> (goal >= 0.50: met)
//   peak_rss_growth_mib <n> (goal < 16: met)
//   rehash <MiB/s> floor <MiB/s> time_vs_floor <x> (goal <= 1.50: met)
// The fake service runs in a child process, so the memory figure is the client's alone.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/net/http/curl_http_client.h"
#include "base/process/process.h"
#include "client/src/features/updates/application/linux_updater_launcher.h"
#include "client/src/features/updates/application/testing/linux_updater_test_support.h"
#include "tests/fakes/control_plane/fake_control_plane.h"

namespace {

using namespace clientcore::updates;
using Clock = std::chrono::steady_clock;

constexpr size_t kBytes = 256u << 20;
constexpr double kMiB = 1024.0 * 1024.0;

// The goals: at least half of sha256sum's throughput while downloading, the package never held
// whole, and the re-hash of a kept file within 1.5 times sha256sum's time.
constexpr double kDownloadGoal = 0.5;
constexpr double kGrowthGoalMiB = 16;
constexpr double kRehashGoal = 1.5;

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

double peakRssMiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
  }
  return 0;
}

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Throughput of sha256sum over the file, in MiB/s.
double sha256sumRate(const std::string& path) {
  base::process::SystemProcessRunner runner;
  const auto start = Clock::now();
  auto r = runner.run({.program = "sha256sum", .args = {path}},
                      base::process::deadlineIn(std::chrono::minutes(5)));
  if (!r.ok() || !r->succeeded()) return 0;
  return static_cast<double>(kBytes) / kMiB / seconds(start);
}

int gStopChild = -1;

std::string warmPackage() {
  std::string body(64 * 1024, 'w');
  return body;
}

int run(testing::LoopFixture& fixture, testing::TempDir& temp, const std::string& origin,
        const std::string& caFile, const std::string& digest) {
  LinuxDebDownloaderOptions options;
  options.httpClientFactory = [&]() -> std::shared_ptr<base::net::http::HttpClient> {
    base::net::http::HttpClientOptions o;
    o.caFile = caFile;
    return std::make_shared<base::net::http::CurlHttpClient>(fixture.loop(), o);
  };
  const LinuxUpdaterTarget target =
      IoLinuxUpdaterLauncher::targetPath(temp.path(), std::string("bench"), digest);
  const std::string url = origin + "/pkg/v.deb";

  // A small package first: the one-time set-up of TLS, the worker pool and the allocator's
  // arenas is not what the goal is about, which is the package never being held whole.
  const double coldBaseline = peakRssMiB();
  const std::string warmBody = warmPackage();
  const std::string warmDigest = testing::sha256Hex(warmBody);
  auto warm = downloadDebInstaller(
      options, origin + "/pkg/warm.deb",
      IoLinuxUpdaterLauncher::targetPath(temp.path(), std::string("warm"), warmDigest), warmDigest);
  if (!fixture.settle(warm) || warm.hasError()) {
    std::printf("warm-up download failed\n");
    return 1;
  }
  const double baseline = peakRssMiB();
  auto start = Clock::now();
  auto download = downloadDebInstaller(options, url, target, digest);
  if (!fixture.settle(download) || download.hasError()) {
    std::printf("download failed\n");
    return 1;
  }
  const double downloadRate = static_cast<double>(kBytes) / kMiB / seconds(start);
  const double growth = peakRssMiB() - baseline;
  const double floor = sha256sumRate(target.path());
  const double ratio = floor > 0 ? downloadRate / floor : 0.0;
  std::printf("download %.1f MiB/s floor %.1f MiB/s ratio %.2f (goal >= %.2f: %s)\n", downloadRate,
              floor, ratio, kDownloadGoal, verdict(ratio >= kDownloadGoal));
  std::printf("peak_rss_growth_mib %.1f (goal < %.0f: %s) from_before_first_request %.1f\n", growth,
              kGrowthGoalMiB, verdict(growth < kGrowthGoalMiB), peakRssMiB() - coldBaseline);

  // The kept file is verified again without a request (the service would answer anything).
  start = Clock::now();
  auto rehash = downloadDebInstaller(options, url, target, digest);
  if (!fixture.settle(rehash) || rehash.hasError()) {
    std::printf("rehash failed\n");
    return 1;
  }
  const double rehashRate = static_cast<double>(kBytes) / kMiB / seconds(start);
  const double rehashFloor = sha256sumRate(target.path());
  const double timeVsFloor = rehashRate > 0 ? rehashFloor / rehashRate : 0.0;
  std::printf("rehash %.1f MiB/s floor %.1f MiB/s time_vs_floor %.2f (goal <= %.2f: %s)\n",
              rehashRate, rehashFloor, timeVsFloor, kRehashGoal,
              verdict(rehashRate > 0 && timeVsFloor <= kRehashGoal));
  return 0;
}

// The service runs in a child process, so the peak resident memory measured here is the client's
// alone. The child writes its origin and CA file on the pipe and serves until the pipe closes.
pid_t serveInChild(const std::string& digestOut, std::string& origin, std::string& caFile) {
  int toParent[2];
  int toChild[2];
  if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(toParent[0]);
    ::close(toChild[1]);
    std::string body(kBytes, '\0');
    for (size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i >> 12);
    testing::writeFile(digestOut, testing::sha256Hex(body));
    fakes::control_plane::FakeControlPlane fake(
        fakes::control_plane::FakeControlPlane::Options{.origins = 1});
    fakes::control_plane::Answer answer;
    answer.headers = {{"content-type", "application/vnd.debian.binary-package"}};
    answer.body = std::move(body);
    fake.setDefault(0, "GET", "/pkg/v.deb", std::move(answer));
    fakes::control_plane::Answer warm;
    warm.body = warmPackage();
    fake.setDefault(0, "GET", "/pkg/warm.deb", std::move(warm));
    const std::string line = fake.origin(0) + "\n" + fake.caFile() + "\n";
    if (::write(toParent[1], line.data(), line.size()) < 0) ::_exit(1);
    char c;
    while (::read(toChild[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  std::string got;
  char buf[512];
  ssize_t n;
  while (std::count(got.begin(), got.end(), '\n') < 2 &&
         (n = ::read(toParent[0], buf, sizeof buf)) > 0) {
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(toParent[0]);
  const size_t eol = got.find('\n');
  origin = got.substr(0, eol);
  caFile = got.substr(eol + 1, got.find('\n', eol + 1) - eol - 1);
  gStopChild = toChild[1];
  return pid;
}

}  // namespace

int main() {
  testing::TempDir temp;
  std::string origin, caFile;
  const pid_t server = serveInChild(temp.path() + "/digest", origin, caFile);
  if (server <= 0 || origin.empty()) {
    std::printf("service failed\n");
    return 1;
  }
  const std::string digest = testing::readFile(temp.path() + "/digest");
  testing::LoopFixture fixture;
  int result = run(fixture, temp, origin, caFile, digest);
  ::close(gStopChild);
  ::waitpid(server, nullptr, 0);
  return result;
}
