#pragma once

// The Linux updater: downloads, verifies and installs the client's Debian package for an update
// action. Until the package updater lands, every launch answers that nothing was started.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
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

// Starts nothing: launch failed, without a message of its own (the caller's generic text is the
// one to show).
class UnavailableLinuxUpdaterLauncher final : public LinuxUpdaterLauncher {
 public:
  base::async::Future<LinuxUpdaterLaunchResult> launch(LinuxUpdaterLaunchRequest request) override;
};

extern const base::state::Provider<std::shared_ptr<LinuxUpdaterLauncher>>
    linuxUpdaterLauncherProvider;

}  // namespace clientcore::updates
