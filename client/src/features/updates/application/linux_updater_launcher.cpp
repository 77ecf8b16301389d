#include "client/src/features/updates/application/linux_updater_launcher.h"

namespace clientcore::updates {

std::string toString(LinuxUpdaterLaunchStatus status) {
  switch (status) {
    case LinuxUpdaterLaunchStatus::launched:
      return "LinuxUpdaterLaunchStatus.launched";
    case LinuxUpdaterLaunchStatus::invalidRequest:
      return "LinuxUpdaterLaunchStatus.invalidRequest";
    case LinuxUpdaterLaunchStatus::downloadFailed:
      return "LinuxUpdaterLaunchStatus.downloadFailed";
    case LinuxUpdaterLaunchStatus::checksumMismatch:
      return "LinuxUpdaterLaunchStatus.checksumMismatch";
    case LinuxUpdaterLaunchStatus::packageRejected:
      return "LinuxUpdaterLaunchStatus.packageRejected";
    case LinuxUpdaterLaunchStatus::launchFailed:
      return "LinuxUpdaterLaunchStatus.launchFailed";
  }
  return "LinuxUpdaterLaunchStatus.launchFailed";
}

base::async::Future<LinuxUpdaterLaunchResult> UnavailableLinuxUpdaterLauncher::launch(
    LinuxUpdaterLaunchRequest) {
  return base::async::Future<LinuxUpdaterLaunchResult>::ready(LinuxUpdaterLaunchResult{});
}

const base::state::Provider<std::shared_ptr<LinuxUpdaterLauncher>> linuxUpdaterLauncherProvider(
    "linuxUpdaterLauncherProvider", [](base::state::Ref&) -> std::shared_ptr<LinuxUpdaterLauncher> {
      return std::make_shared<UnavailableLinuxUpdaterLauncher>();
    });

}  // namespace clientcore::updates
