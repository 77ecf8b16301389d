#pragma once

// The Linux updater: downloads the client's Debian package for an update action over HTTPS,
// checks its digest and publisher, and starts the privileged install step through the system's
// privilege prompt. It does not wait for the installation.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/async/future.h"
#include "base/fs/unique_fd.h"
#include "base/net/http/http_client.h"
#include "base/process/process.h"
#include "base/state/providers.h"
#include "client/src/features/updates/application/update_cta.h"

namespace clientcore::updates {

struct LinuxUpdaterLaunchRequest {
  UpdateCta cta;
  std::optional<std::string> targetVersion;
};

enum class LinuxUpdaterLaunchStatus {
  launched,
  invalidRequest,
  downloadFailed,
  checksumMismatch,
  packageRejected,
  launchFailed,
};

// "LinuxUpdaterLaunchStatus.launchFailed".
std::string toString(LinuxUpdaterLaunchStatus status);

struct LinuxUpdaterLaunchResult {
  LinuxUpdaterLaunchStatus status = LinuxUpdaterLaunchStatus::launchFailed;
  std::optional<std::string> filePath;
  // 0 when no process was started.
  int64_t processId = 0;
  std::optional<std::string> message;
};

class LinuxUpdaterLauncher {
 public:
  virtual ~LinuxUpdaterLauncher() = default;
  virtual base::async::Future<LinuxUpdaterLaunchResult> launch(
      LinuxUpdaterLaunchRequest request) = 0;
};

// 512 MiB: the largest package the client accepts, declared or received.
inline constexpr uint64_t kLinuxDebMaxBytes = 536'870'912;
inline constexpr const char* kLinuxUpdateInstallStepPath =
    "/usr/lib/vantorell/sbin/vantorell-update-install";

struct LinuxUpdaterDownloadResult {
  std::string filePath;
  // Lower-case hexadecimal.
  std::string sha256;
};

// The opened "vantorell-updates" directory and the package's name in it. Every file operation
// goes through the descriptor, so a directory swapped after the checks is never written to.
struct LinuxUpdaterTarget {
  std::shared_ptr<base::fs::UniqueFd> directory;
  std::string directoryPath;
  std::string fileName;
  std::string path() const { return directoryPath + "/" + fileName; }
  std::string partName() const { return fileName + ".part"; }
};

// The downloaded bytes do not have the expected digest. Only this failure of a download is a
// checksum mismatch; any other one is a download failure whatever its text says.
class LinuxDebChecksumMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LinuxDebMetadataCheck {
  bool accepted = false;
  std::optional<std::string> message;
};

// The package's name for a version (none: "latest") and the expected digest:
// "vantorell-0.4.0-3f2a9c01d4e5.deb".
std::string linuxDebFileName(const std::optional<std::string>& targetVersion,
                             const std::string& expectedSha256);

// Whether the Maintainer field in the standard output of `dpkg-deb -f <file> Package
// Maintainer` names the publisher, without regard to case. The package name and any other line
// count for nothing.
bool linuxDebMaintainerNamesPublisher(const std::string& dpkgDebOutput,
                                      const std::string& publisher);

using LinuxDebDownload = std::function<base::async::Future<LinuxUpdaterDownloadResult>(
    const std::string& url, const LinuxUpdaterTarget& target, const std::string& expectedSha256)>;
using LinuxProcessStarter = std::function<base::Result<int>(const base::process::Command&)>;

struct LinuxDebDownloaderOptions {
  std::function<std::shared_ptr<base::net::http::HttpClient>()> httpClientFactory;
  uint64_t sizeLimit = kLinuxDebMaxBytes;
  // How long the body may send nothing before the download gives up.
  std::chrono::milliseconds idleLimit{60'000};
};

// The download of one package into the target directory: a verified earlier file is answered
// without a request; otherwise the body is streamed to "<name>.part" (written and hashed on
// workers, never held whole), checked against the digest and renamed into place.
base::async::Future<LinuxUpdaterDownloadResult> downloadDebInstaller(
    const LinuxDebDownloaderOptions& options, const std::string& url,
    const LinuxUpdaterTarget& target, const std::string& expectedSha256);

struct LinuxUpdaterLauncherOptions {
  LinuxDebDownload download;
  std::shared_ptr<base::process::ProcessRunner> runner;
  LinuxProcessStarter starter;
  std::function<std::string()> tempDirectory;
  std::string installStepPath = kLinuxUpdateInstallStepPath;
  std::chrono::milliseconds metadataDeadline{30'000};
};

class IoLinuxUpdaterLauncher final : public LinuxUpdaterLauncher {
 public:
  explicit IoLinuxUpdaterLauncher(LinuxUpdaterLauncherOptions options);

  base::async::Future<LinuxUpdaterLaunchResult> launch(LinuxUpdaterLaunchRequest request) override;

  // The message of the first failing check, or none.
  static std::optional<std::string> validateRequest(const LinuxUpdaterLaunchRequest& request);
  // Opens (making it when missing) "vantorell-updates" in the temporary directory; an entry
  // that is not this user's private directory is an error.
  static LinuxUpdaterTarget targetPath(const std::string& tempDirectory,
                                       const std::optional<std::string>& targetVersion,
                                       const std::string& expectedSha256);
  base::async::Future<LinuxDebMetadataCheck> verifyDebMetadata(const std::string& filePath,
                                                               const std::string& publisher);

 private:
  LinuxUpdaterLauncherOptions options_;
};

extern const base::state::Provider<std::shared_ptr<LinuxUpdaterLauncher>>
    linuxUpdaterLauncherProvider;

}  // namespace clientcore::updates
