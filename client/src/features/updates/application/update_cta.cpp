#include "client/src/features/updates/application/update_cta.h"

#include "base/net/url.h"
#include "base/text/text.h"

namespace clientcore::updates {

bool UpdateCta::usesManagedInstaller() const {
  const bool managedMode = installMode == UpdateInstallMode::downloadAndInstall ||
                           installMode == UpdateInstallMode::sparkleAppcast;
  const bool installerKind = kind == UpdateCtaKind::windowsInstaller ||
                             kind == UpdateCtaKind::macosInstaller ||
                             kind == UpdateCtaKind::linuxInstaller;
  return managedMode && installerKind;
}

std::optional<std::string> UpdateCta::sourceHost() const {
  auto parsed = base::net::Url::parse(base::text::trimSpace(url));
  if (!parsed.ok()) return std::nullopt;
  std::string host = base::text::asciiLower(base::text::trimSpace(parsed->hostname()));
  if (host.empty()) return std::nullopt;
  return host;
}

std::string localizedUpdateCtaLabel(const l10n::AppLocalizations&, const UpdateCta& cta) {
  return cta.label;
}

std::string localizedUpdateCtaDescription(const l10n::AppLocalizations&, const UpdateCta& cta) {
  return cta.description;
}

}  // namespace clientcore::updates
