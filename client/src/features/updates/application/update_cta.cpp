/*
 * Turns an update manifest into the single action offered to the user. The Linux resolver runs the
 * manifest through a chain of checks on address, platform, file path and digest, and the first one
 * that fails yields the download page action instead of an error. Only a manifest that passes them
 * all gives a managed installer action, with defaults filled in for blank optional fields. The
 * fallback entry point goes straight to the download page, whose address is built from the
 * environment's web base URL. The functions keep no state, so the result depends only on the
 * arguments.
 */
#include "client/src/features/updates/application/update_cta.h"

#include <stdexcept>
#include <vector>

#include "base/text/text.h"
#include "client/src/core/platform/uri.h"

namespace clientcore::updates {

namespace {

using platform::Uri;

constexpr std::string_view kLinuxInstallerLabel = "Установить пакет Linux (.deb)";
// Tells the user that the digest and publisher are checked and that pkexec dpkg does the install,
// so it has to change whenever those steps do.
constexpr std::string_view kLinuxInstallerDescription =
    "Vantorell скачает официальный .deb пакет, проверит SHA-256 и издателя, затем запустит "
    "системную установку через pkexec dpkg.";
constexpr std::string_view kLinuxDownloadLabel = "Открыть страницу загрузки Linux";
constexpr std::string_view kLinuxDownloadDescription =
    "Откройте официальную страницу загрузки Linux (.deb / APT) и установите обновление Vantorell.";

std::string lowerTrimmed(std::string_view s) {
  return base::text::asciiLower(base::text::trimSpace(s));
}

// Blank text counts as absent, which lets callers use value_or for defaults: a publisher of "  "
// becomes none here and then "Vantorell" in the installer action.
std::optional<std::string> _trimIfPresent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed(base::text::trimSpace(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Both letter cases pass and the text isn't
// normalised, so whatever compares the digest later receives it in the manifest's own case.
bool _isSha256Hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool _manifestPlatformMatches(const network::ClientUpdateManifestResponse& manifest,
                              std::string_view platform) {
  return lowerTrimmed(manifest.platform) == platform;
}

// The path's non-empty segments as written.
std::vector<std::string_view> rawPathSegments(std::string_view path) {
  // The views point into the caller's path, so that string must outlive the result.
  // "/linux//a.deb" gives "linux" and "a.deb", because the empty pieces around the slashes are
  // dropped.
  std::vector<std::string_view> segments;
  size_t start = 0;
  // start may equal the size after a trailing slash: for "/linux/" it reaches 7, where substr
  // still returns an empty view, and the missing slash then ends the loop. Past the size, substr
  // would throw.
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    std::string_view raw = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!raw.empty()) segments.push_back(raw);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Finds the first segment that isn't blank once decoded, trimmed and lower-cased.
// "/%20/Linux/a.deb" gives "linux", since the "%20" segment decodes to a space and is skipped.
std::optional<std::string> _firstArtifactPathSegment(const Uri& uri) {
  for (std::string_view raw : rawPathSegments(uri.path)) {
    // Splitting comes before decoding, so an encoded slash stays inside its segment. A segment
    // that can't be decoded is used as written.
    const std::string segment = platform::decodePathSegment(raw).value_or(std::string(raw));
    std::string trimmed = lowerTrimmed(segment);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

// Compares the whole segment, not a prefix: "/linux/a.deb" matches "linux", but "/linux-old/a.deb"
// doesn't. The name must be given in lower case, and a path without segments never matches.
bool _artifactPathStartsWith(const Uri& uri, std::string_view name) {
  return _firstArtifactPathSegment(uri) == std::optional<std::string>(std::string(name));
}

}  // namespace

// The switch has no default, so compilers that check enum switches can point out a missing case.
// The return after it covers values outside the enumerators and matches the default kind in
// UpdateCta. The overloads below follow the same pattern.
std::string toString(UpdateCtaKind kind) {
  switch (kind) {
    case UpdateCtaKind::store:
      return "UpdateCtaKind.store";
    case UpdateCtaKind::directDownload:
      return "UpdateCtaKind.directDownload";
    case UpdateCtaKind::androidDirectApk:
      return "UpdateCtaKind.androidDirectApk";
    case UpdateCtaKind::windowsInstaller:
      return "UpdateCtaKind.windowsInstaller";
    case UpdateCtaKind::macosInstaller:
      return "UpdateCtaKind.macosInstaller";
    case UpdateCtaKind::linuxInstaller:
      return "UpdateCtaKind.linuxInstaller";
  }
  return "UpdateCtaKind.directDownload";
}

std::string toString(UpdateInstallMode mode) {
  switch (mode) {
    case UpdateInstallMode::openExternal:
      return "UpdateInstallMode.openExternal";
    case UpdateInstallMode::storeManaged:
      return "UpdateInstallMode.storeManaged";
    case UpdateInstallMode::downloadAndInstall:
      return "UpdateInstallMode.downloadAndInstall";
    case UpdateInstallMode::sparkleAppcast:
      return "UpdateInstallMode.sparkleAppcast";
  }
  return "UpdateInstallMode.openExternal";
}

std::string toString(UpdateCtaPresentationId id) {
  switch (id) {
    case UpdateCtaPresentationId::googlePlay:
      return "UpdateCtaPresentationId.googlePlay";
    case UpdateCtaPresentationId::ruStore:
      return "UpdateCtaPresentationId.ruStore";
    case UpdateCtaPresentationId::androidApk:
      return "UpdateCtaPresentationId.androidApk";
    case UpdateCtaPresentationId::androidDownload:
      return "UpdateCtaPresentationId.androidDownload";
    case UpdateCtaPresentationId::windowsAppInstaller:
      return "UpdateCtaPresentationId.windowsAppInstaller";
    case UpdateCtaPresentationId::windowsInstaller:
      return "UpdateCtaPresentationId.windowsInstaller";
    case UpdateCtaPresentationId::windowsDownload:
      return "UpdateCtaPresentationId.windowsDownload";
    case UpdateCtaPresentationId::windowsUnavailable:
      return "UpdateCtaPresentationId.windowsUnavailable";
    case UpdateCtaPresentationId::macosSparkle:
      return "UpdateCtaPresentationId.macosSparkle";
    case UpdateCtaPresentationId::macosDownload:
      return "UpdateCtaPresentationId.macosDownload";
    case UpdateCtaPresentationId::macosUnavailable:
      return "UpdateCtaPresentationId.macosUnavailable";
  }
  return "UpdateCtaPresentationId.androidDownload";
}

std::string toString(AndroidDistributionChannel channel) {
  switch (channel) {
    case AndroidDistributionChannel::direct:
      return "AndroidDistributionChannel.direct";
    case AndroidDistributionChannel::rustore:
      return "AndroidDistributionChannel.rustore";
    case AndroidDistributionChannel::play:
      return "AndroidDistributionChannel.play";
  }
  return "AndroidDistributionChannel.direct";
}

// These names are separate from toString, so a change to one form doesn't alter the other. The
// views refer to string literals and stay valid for the whole run.
std::string_view diagnosticsName(UpdateCtaKind kind) {
  switch (kind) {
    case UpdateCtaKind::store:
      return "store";
    case UpdateCtaKind::directDownload:
      return "direct_download";
    case UpdateCtaKind::androidDirectApk:
      return "android_direct_apk";
    case UpdateCtaKind::windowsInstaller:
      return "windows_installer";
    case UpdateCtaKind::macosInstaller:
      return "macos_installer";
    case UpdateCtaKind::linuxInstaller:
      return "linux_installer";
  }
  return "direct_download";
}

std::string_view diagnosticsName(UpdateInstallMode mode) {
  switch (mode) {
    case UpdateInstallMode::openExternal:
      return "open_external";
    case UpdateInstallMode::storeManaged:
      return "store_managed";
    case UpdateInstallMode::downloadAndInstall:
      return "download_and_install";
    case UpdateInstallMode::sparkleAppcast:
      return "sparkle_appcast";
  }
  return "open_external";
}

// Both halves are needed: androidDirectApk with downloadAndInstall is false because of its kind,
// and linuxInstaller with openExternal is false because of its mode.
bool UpdateCta::usesManagedInstaller() const {
  const bool managedMode = installMode == UpdateInstallMode::downloadAndInstall ||
                           installMode == UpdateInstallMode::sparkleAppcast;
  const bool installerKind = kind == UpdateCtaKind::windowsInstaller ||
                             kind == UpdateCtaKind::macosInstaller ||
                             kind == UpdateCtaKind::linuxInstaller;
  return managedMode && installerKind;
}

// An APK is manual whatever its address. For a direct download only a parsed "about" address is
// excluded, so one that can't be parsed still counts as manual.
bool UpdateCta::isManualInstall() const {
  if (kind == UpdateCtaKind::androidDirectApk) return true;
  if (kind != UpdateCtaKind::directDownload) return false;
  const auto parsed = Uri::parse(url);
  return !(parsed && parsed->scheme == "about");
}

std::optional<std::string> UpdateCta::sourceHost() const {
  auto parsed = Uri::parse(base::text::trimSpace(url));
  if (!parsed) return std::nullopt;
  std::string host = lowerTrimmed(parsed->host);
  if (host.empty()) return std::nullopt;
  return host;
}

AndroidDistributionChannel resolveAndroidDistributionChannel(std::string_view channel) {
  const std::string name = lowerTrimmed(channel);
  if (name == "play") return AndroidDistributionChannel::play;
  if (name == "rustore") return AndroidDistributionChannel::rustore;
  return AndroidDistributionChannel::direct;
}

UpdateCta resolvePlatformUpdateCta(AndroidDistributionChannel,
                                   const platform::AppEnvironment& environment,
                                   const network::ClientUpdateManifestResponse& manifest,
                                   std::string_view platform) {
  // The name is normalised first, so " Linux " is accepted. The Android channel is unnamed because
  // it has no effect on the result.
  const std::string name = lowerTrimmed(platform);
  if (name == "linux") return _resolveLinuxUpdateCta(environment, manifest);
  throw std::logic_error("no update action for platform " + name);
}

UpdateCta resolvePlatformFallbackUpdateCta(AndroidDistributionChannel,
                                           const platform::AppEnvironment& environment,
                                           std::string_view platform) {
  const std::string name = lowerTrimmed(platform);
  if (name == "linux") return _linuxDirectDownloadCta(environment);
  throw std::logic_error("no fallback update action for platform " + name);
}

// Decides whether a package address may lead to a managed install. Anything that can't be parsed,
// in the address or in the configured base, is a refusal, so a bad base URL turns installer
// actions into download page actions.
bool _isTrustedDownloadUrl(std::string_view url, const platform::AppEnvironment& environment) {
  const auto uri = Uri::parse(url);
  if (!uri || uri->scheme.empty() || !uri->hasAuthority || !uri->userInfo.empty()) return false;
  // An address without a port passes, as does an explicit 443, while 8443 is refused.
  if (uri->port && *uri->port != 443) return false;
  if (base::text::asciiLower(uri->scheme) != "https") return false;
  const auto base = Uri::parse(environment.effectiveWebBaseUrl());
  if (!base || !base->hasAuthority || base->host.empty()) return false;
  const std::string baseHost = base::text::asciiLower(base->host);
  const std::string apex = baseHost.starts_with("www.") ? baseHost.substr(4) : baseHost;
  const std::string host = base::text::asciiLower(uri->host);
  // The dot in front of the apex keeps the match on a label boundary: without it "myvantorell.app"
  // would also end with "vantorell.app".
  return host == baseHost || host == apex || host.ends_with("." + apex);
}

// A refused manifest looks the same to the caller whichever check failed, as the reason isn't
// reported. A new check belongs before the final return and should fall back in the same way.
UpdateCta _resolveLinuxUpdateCta(const platform::AppEnvironment& environment,
                                 const network::ClientUpdateManifestResponse& manifest) {
  const auto downloadUrl = _trimIfPresent(manifest.downloadUrl);
  if (!downloadUrl) return _linuxDirectDownloadCta(environment);
  const auto uri = Uri::parse(*downloadUrl);
  if (!uri) return _linuxDirectDownloadCta(environment);
  if (!_manifestPlatformMatches(manifest, "linux")) return _linuxDirectDownloadCta(environment);
  if (!_isTrustedDownloadUrl(*downloadUrl, environment))
    return _linuxDirectDownloadCta(environment);
  // Tests the path, not the whole address, so "/linux/a.deb?v=1" passes and "/linux/get?f=a.deb"
  // doesn't.
  if (!base::text::asciiLower(uri->path).ends_with(".deb")) {
    return _linuxDirectDownloadCta(environment);
  }
  if (!_artifactPathStartsWith(*uri, "linux")) return _linuxDirectDownloadCta(environment);
  const auto sha256 = _trimIfPresent(manifest.sha256);
  if (!sha256 || !_isSha256Hex(*sha256)) return _linuxDirectDownloadCta(environment);
  // Designated initialisers must follow the order in which UpdateCta declares its fields. Those
  // not listed keep their defaults, so presentationId stays unset and the Russian texts given here
  // are the ones to show.
  return UpdateCta{
      .kind = UpdateCtaKind::linuxInstaller,
      .url = *downloadUrl,
      .label = std::string(kLinuxInstallerLabel),
      .description = std::string(kLinuxInstallerDescription),
      .installMode = UpdateInstallMode::downloadAndInstall,
      .sha256 = sha256,
      .expectedPublisher = _trimIfPresent(manifest.expectedPublisher).value_or("Vantorell"),
      .artifactKind = _trimIfPresent(manifest.artifactKind).value_or("linux_deb"),
      .artifactInstallMode = _trimIfPresent(manifest.installMode).value_or("verified_helper"),
  };
}

// Carries no digest or publisher, and its kind and mode both keep usesManagedInstaller() false.
UpdateCta _linuxDirectDownloadCta(const platform::AppEnvironment& environment) {
  return UpdateCta{
      .kind = UpdateCtaKind::directDownload,
      .url = _downloadPageUrl(environment, "linux"),
      .label = std::string(kLinuxDownloadLabel),
      .description = std::string(kLinuxDownloadDescription),
      .installMode = UpdateInstallMode::openExternal,
  };
}

std::string _downloadPageUrl(const platform::AppEnvironment& environment,
                             std::string_view platformWord) {
  const std::string baseText = environment.effectiveWebBaseUrl();
  const auto base = Uri::parse(base::text::trimSpace(baseText));
  std::string path;
  if (base) {
    // Rebuilding from the non-empty segments avoids doubled slashes: a base path of "/ru/" becomes
    // "/ru", and the result is "/ru/apps/linux". Segments aren't decoded, so existing escapes
    // survive unchanged.
    for (std::string_view segment : rawPathSegments(base->path)) path += "/" + std::string(segment);
  }
  path += "/apps/" + std::string(platformWord);
  if (!base || !base->hasAuthority) {
    // Start-up validated the base already; an unusable one still yields an address to open.
    std::string trimmed(base::text::trimSpace(baseText));
    while (trimmed.ends_with('/')) trimmed.pop_back();
    return trimmed + "/apps/" + std::string(platformWord);
  }
  std::string out = base->origin() + path;
  // The base's query and fragment go back on after the extended path, in that order: "/ru?a=1#top"
  // becomes "/ru/apps/linux?a=1#top".
  if (base->query) out += "?" + *base->query;
  if (base->fragment) out += "#" + *base->fragment;
  return out;
}

}  // namespace clientcore::updates
