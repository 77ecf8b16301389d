#pragma once

// The one concrete action a client-update verdict offers: open a store or download page, or
// download and install a verified package. A managed installer action is produced only when the
// manifest's download passes every trust check; otherwise the official download page is offered.

#include <optional>
#include <string>
#include <string_view>

#include "client/src/core/network/client_update_manifest.h"
#include "client/src/core/platform/app_environment.h"

namespace clientcore::updates {

enum class UpdateCtaKind {
  store,
  directDownload,
  androidDirectApk,
  windowsInstaller,
  macosInstaller,
  linuxInstaller,
};

enum class UpdateInstallMode { openExternal, storeManaged, downloadAndInstall, sparkleAppcast };

// Which localised label and description the screens show for an action.
enum class UpdateCtaPresentationId {
  googlePlay,
  ruStore,
  androidApk,
  androidDownload,
  windowsAppInstaller,
  windowsInstaller,
  windowsDownload,
  windowsUnavailable,
  macosSparkle,
  macosDownload,
  macosUnavailable,
};

enum class AndroidDistributionChannel { direct, rustore, play };

// "UpdateCtaKind.linuxInstaller", "UpdateInstallMode.openExternal", ...
std::string toString(UpdateCtaKind kind);
std::string toString(UpdateInstallMode mode);
std::string toString(UpdateCtaPresentationId id);
std::string toString(AndroidDistributionChannel channel);
// The forms diagnostics write: "linux_installer", "download_and_install", ...
std::string_view diagnosticsName(UpdateCtaKind kind);
std::string_view diagnosticsName(UpdateInstallMode mode);

struct UpdateCta {
  UpdateCtaKind kind = UpdateCtaKind::directDownload;
  std::string url = "";
  // Default (Russian) texts of the button and of its explanatory line.
  std::string label = "";
  std::string description = "";
  // None keeps label and description as the texts to show.
  std::optional<UpdateCtaPresentationId> presentationId = std::nullopt;
  UpdateInstallMode installMode = UpdateInstallMode::openExternal;
  std::optional<std::string> sha256 = std::nullopt;
  std::optional<std::string> expectedPublisher = std::nullopt;
  std::optional<std::string> artifactKind = std::nullopt;
  std::optional<std::string> artifactInstallMode = std::nullopt;
  std::optional<std::string> appcastUrl = std::nullopt;
  std::optional<std::string> appcastSha256 = std::nullopt;
  std::optional<std::string> sparkleEdSignature = std::nullopt;
  std::optional<std::string> sparklePublicEdKey = std::nullopt;
  bool verifyAppcastBeforeExtraction = false;

  // Run by the platform's updater after the user confirms publisher, digest and source.
  bool usesManagedInstaller() const;
  // The user installs it by hand: an APK, or a download page (not the "about:" placeholder).
  bool isManualInstall() const;
  // The address's host, trimmed and lower-cased; none when there is none.
  std::optional<std::string> sourceHost() const;

  bool operator==(const UpdateCta&) const = default;
};

// The action for a verdict built from the manifest. Only "linux" is served by this client; any
// other platform name is a programming error (std::logic_error).
UpdateCta resolvePlatformUpdateCta(AndroidDistributionChannel androidChannel,
                                   const platform::AppEnvironment& environment,
                                   const network::ClientUpdateManifestResponse& manifest,
                                   std::string_view platform);
// The action when no manifest is known; the same platform rule.
UpdateCta resolvePlatformFallbackUpdateCta(AndroidDistributionChannel androidChannel,
                                           const platform::AppEnvironment& environment,
                                           std::string_view platform);
// "play" and "rustore" (trimmed, any case) name their stores; anything else is direct.
AndroidDistributionChannel resolveAndroidDistributionChannel(std::string_view channel);

// HTTPS on port 443 without user information, on the web base URL's host, its apex or a
// subdomain of the apex.
bool _isTrustedDownloadUrl(std::string_view url, const platform::AppEnvironment& environment);
UpdateCta _resolveLinuxUpdateCta(const platform::AppEnvironment& environment,
                                 const network::ClientUpdateManifestResponse& manifest);
UpdateCta _linuxDirectDownloadCta(const platform::AppEnvironment& environment);
// The web base URL with "apps" and the platform word appended to its path.
std::string _downloadPageUrl(const platform::AppEnvironment& environment,
                             std::string_view platformWord);

}  // namespace clientcore::updates
