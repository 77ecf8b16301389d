#pragma once

// The one concrete action a client-update verdict offers: open a store or download page, or
// download and install a verified package.
// It lives in updates/application beside the controllers that offer it.

#include <optional>
#include <string>

#include "client/l10n/app_localizations.h"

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

struct UpdateCta {
  UpdateCtaKind kind = UpdateCtaKind::directDownload;
  std::string url = "";
  // Default (Russian) texts of the button and of its explanatory line.
  std::string label = "";
  std::string description = "";
  UpdateInstallMode installMode = UpdateInstallMode::openExternal;
  std::optional<std::string> sha256 = std::nullopt;
  std::optional<std::string> expectedPublisher = std::nullopt;

  // Run by the platform's updater after the user confirms publisher, digest and source.
  bool usesManagedInstaller() const;
  // The address's host, trimmed and lower-cased; none when there is none.
  std::optional<std::string> sourceHost() const;

  bool operator==(const UpdateCta&) const = default;
};

// The button label and the description line in the table's language. No action carries
// localised texts of its own yet, so both are the action's own.
std::string localizedUpdateCtaLabel(const l10n::AppLocalizations& l10n, const UpdateCta& cta);
std::string localizedUpdateCtaDescription(const l10n::AppLocalizations& l10n, const UpdateCta& cta);

}  // namespace clientcore::updates
