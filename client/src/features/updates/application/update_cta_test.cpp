/*
 * Checks which update action a Linux client is offered: the verified installer for a manifest that
 * passes the URL, digest and platform checks, or the web download page for one that does not. The
 * helpers build an environment from a web base and a manifest that qualifies, and the tests then
 * spoil or pad single fields before resolving. Most calls go through the platform resolvers, while
 * some call the Linux functions directly to show that both routes agree. The last tests cover
 * values derived from a finished action and the platforms for which resolving throws.
 */
#include "client/src/features/updates/application/update_cta.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/text/text.h"

namespace clientcore::updates {
namespace {

// Exactly 64 hex digits, the length the installer path demands; the cases with 63 digits and with
// a trailing "g" show that both length and alphabet count.
constexpr char kDigest[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr char kInstallerLabel[] = "Установить пакет Linux (.deb)";
constexpr char kInstallerDescription[] =
    "Vantorell скачает официальный .deb пакет, проверит SHA-256 и издателя, затем запустит "
    "системную установку через pkexec dpkg.";
constexpr char kPageLabel[] = "Открыть страницу загрузки Linux";
constexpr char kPageDescription[] =
    "Откройте официальную страницу загрузки Linux (.deb / APT) и установите обновление Vantorell.";

// Only the web base varies between tests, because it decides both the download page address and
// which package hosts are accepted.
platform::AppEnvironment environment(const std::string& webBase) {
  platform::BuildSettings settings;
  settings.webBaseUrl = webBase;
  settings.apiBaseUrl = "https://api.example.com/v1";
  return platform::AppEnvironment::fromSettings(settings);
}

// Qualifies for the installer when given a good URL. It sets no publisher, artifact kind or
// install mode, so a test that leaves them alone sees the resolver's defaults. Passing nullopt
// gives a manifest without a download.
network::ClientUpdateManifestResponse manifest(std::optional<std::string> url) {
  network::ClientUpdateManifestResponse m;
  m.platform = "linux";
  m.channel = "stable";
  m.latestVersion = "0.4.0";
  m.minSupportedVersion = "0.3.0";
  m.downloadUrl = std::move(url);
  m.sha256 = kDigest;
  return m;
}

// Each case alters one field of a manifest that would otherwise get the installer, so a failure
// points at a single check. One failed check is enough to fall back to the page; nothing is
// reported as an error.
TEST(LinuxUpdateCta, InstallerOnlyWhenEveryTrustCheckHolds) {
  struct Case {
    const char* name;
    std::function<void(network::ClientUpdateManifestResponse&)> change;
    bool installer;
  };
  // The inner lambda outlives this call, so it captures the pointer by value. That works because
  // the arguments are string literals, which live as long as the program.
  auto url = [](const char* u) {
    return [u](network::ClientUpdateManifestResponse& m) { m.downloadUrl = u; };
  };
  // The accepted rows mark how far the checks bend: a subdomain, an explicit port 443, any letter
  // case in the extension, and a first path segment that equals "linux" once decoded, trimmed and
  // lowered. The rejected rows sit just beyond: "badexample.com" ends in the same letters as the
  // apex but lacks the dot before it, and "/apps/linux/" has the right segment in second place.
  const std::vector<Case> cases = {
      {"apex host", url("https://example.com/linux/vantorell_0.4.0_amd64.deb"), true},
      {"www host", url("https://www.example.com/linux/vantorell.deb"), true},
      {"subdomain of the apex", url("https://download.example.com/linux/vantorell.deb"), true},
      {"port 443 written", url("https://example.com:443/linux/vantorell.deb"), true},
      {"capital DEB", url("https://example.com/linux/VANTORELL.DEB"), true},
      {"first segment Linux padded", url("https://example.com/%20Linux%20/vantorell.deb"), true},
      {"blanks around the URL", url("  https://example.com/linux/vantorell.deb  "), true},
      {"upper-case digest", [](auto& m) { m.sha256 = std::string(64, 'A'); }, true},
      {"other host", url("https://example.org/linux/vantorell.deb"), false},
      {"host only ending in the apex", url("https://badexample.com/linux/vantorell.deb"), false},
      {"port 8443", url("https://example.com:8443/linux/vantorell.deb"), false},
      {"user information", url("https://user@example.com/linux/vantorell.deb"), false},
      {"http", url("http://example.com/linux/vantorell.deb"), false},
      {"not a package", url("https://example.com/linux/vantorell.rpm"), false},
      {"linux second", url("https://example.com/apps/linux/vantorell.deb"), false},
      {"no URL", [](auto& m) { m.downloadUrl.reset(); }, false},
      {"blank URL", url("   "), false},
      {"URL that does not parse", url("https://[::1/linux/vantorell.deb"), false},
      {"63 digits", [](auto& m) { m.sha256 = std::string(63, 'a'); }, false},
      {"non-hex letter", [](auto& m) { m.sha256 = std::string(63, 'a') + "g"; }, false},
      {"no digest", [](auto& m) { m.sha256.reset(); }, false},
      {"manifest for windows", [](auto& m) { m.platform = "windows"; }, false},
  };
  // Pairs a web base with the page it must yield. A path in the base is kept and its trailing
  // slash is not doubled, so "/portal/" gives "/portal/apps/linux". Under the "www" base the apex
  // and its other subdomains must still be accepted as package hosts.
  const std::vector<std::pair<std::string, std::string>> bases = {
      {"https://www.example.com", "https://www.example.com/apps/linux"},
      {"https://example.com", "https://example.com/apps/linux"},
      {"https://example.com/portal/", "https://example.com/portal/apps/linux"},
  };
  for (const auto& [base, page] : bases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(base + ": " + c.name);
      // Built afresh for each case, so one case's change cannot leak into the next.
      auto m = manifest("https://example.com/linux/vantorell_0.4.0_amd64.deb");
      c.change(m);
      const UpdateCta cta = resolvePlatformUpdateCta(AndroidDistributionChannel::direct,
                                                     environment(base), m, "linux");
      if (c.installer) {
        EXPECT_EQ(toString(cta.kind), "UpdateCtaKind.linuxInstaller");
        // The action carries the trimmed URL, not the manifest's raw text. Dereferencing is fine
        // here because the rows that clear the URL do not expect an installer.
        EXPECT_EQ(cta.url, std::string(base::text::trimSpace(*m.downloadUrl)));
        // The digest keeps its letter case: 64 capital "A"s come back as capitals.
        EXPECT_EQ(cta.sha256, m.sha256);
        EXPECT_EQ(toString(cta.installMode), "UpdateInstallMode.downloadAndInstall");
      } else {
        EXPECT_EQ(toString(cta.kind), "UpdateCtaKind.directDownload");
        // The rejected URL must not survive into the fallback; the address comes from the web base
        // alone.
        EXPECT_EQ(cta.url, page);
        EXPECT_EQ(cta.sha256, std::nullopt);
        EXPECT_EQ(toString(cta.installMode), "UpdateInstallMode.openExternal");
      }
      EXPECT_EQ(cta.presentationId, std::nullopt);
    }
  }
}

TEST(LinuxUpdateCta, TheTwoActionsCarryTheirTextsDefaultsAndDerivedProperties) {
  const auto env = environment("https://www.example.com");
  auto m = manifest("https://example.com/linux/vantorell.deb");
  // Calls the Linux resolver directly, without the platform dispatch used above.
  const UpdateCta installer = _resolveLinuxUpdateCta(env, m);
  EXPECT_EQ(installer.label, kInstallerLabel);
  EXPECT_EQ(installer.description, kInstallerDescription);
  // The manifest leaves these three fields unset, so the values seen here are the defaults.
  EXPECT_EQ(installer.expectedPublisher, "Vantorell");
  EXPECT_EQ(installer.artifactKind, "linux_deb");
  EXPECT_EQ(installer.artifactInstallMode, "verified_helper");
  EXPECT_TRUE(installer.usesManagedInstaller());
  EXPECT_FALSE(installer.isManualInstall());
  EXPECT_EQ(installer.sourceHost(), "example.com");

  // Values from the manifest replace the defaults once their outer blanks are gone; the blank
  // inside the publisher stays.
  m.expectedPublisher = "  Vantorell Packaging ";
  m.artifactKind = " deb_amd64 ";
  m.installMode = " system_helper ";
  // Two blanks, 64 digits and one blank make 67 characters, so this passes only if trimming comes
  // before the length check.
  m.sha256 = std::string("  ") + kDigest + " ";
  const UpdateCta own = _resolveLinuxUpdateCta(env, m);
  EXPECT_EQ(own.expectedPublisher, "Vantorell Packaging");
  EXPECT_EQ(own.artifactKind, "deb_amd64");
  EXPECT_EQ(own.artifactInstallMode, "system_helper");
  EXPECT_EQ(own.sha256, kDigest);

  // The fallback needs no manifest, and its platform name is matched without regard to blanks or
  // case.
  const UpdateCta page =
      resolvePlatformFallbackUpdateCta(AndroidDistributionChannel::direct, env, " Linux ");
  // Compares whole values, so the dispatcher may not add or change a field on the way.
  EXPECT_EQ(page, _linuxDirectDownloadCta(env));
  EXPECT_EQ(page.label, kPageLabel);
  EXPECT_EQ(page.description, kPageDescription);
  EXPECT_EQ(page.url, "https://www.example.com/apps/linux");
  EXPECT_FALSE(page.usesManagedInstaller());
  EXPECT_TRUE(page.isManualInstall());
  EXPECT_EQ(page.sourceHost(), "www.example.com");
}

TEST(LinuxUpdateCta, AnUnusableWebBaseStillGivesTheDownloadPage) {
  // This base has no scheme. The package URL would pass under the bases used earlier, yet the
  // result is the page, joined as plain text with a single slash.
  const auto env = environment("example.com/");
  const UpdateCta cta =
      resolvePlatformUpdateCta(AndroidDistributionChannel::direct, env,
                               manifest("https://example.com/linux/v.deb"), "linux");
  EXPECT_EQ(toString(cta.kind), "UpdateCtaKind.directDownload");
  EXPECT_EQ(cta.url, "example.com/apps/linux");
}

TEST(UpdateCtaProperties, ManualInstallSourceHostAndPrintedForms) {
  // The same "about:blank" address gives different answers by kind: a direct download needs a real
  // address to count as a manual install, an APK does not.
  UpdateCta placeholder{.kind = UpdateCtaKind::directDownload, .url = "about:blank"};
  EXPECT_FALSE(placeholder.isManualInstall());
  EXPECT_EQ(placeholder.sourceHost(), std::nullopt);
  UpdateCta apk{.kind = UpdateCtaKind::androidDirectApk, .url = "about:blank"};
  EXPECT_TRUE(apk.isManualInstall());
  UpdateCta store{.kind = UpdateCtaKind::store, .url = "https://example.com/app"};
  EXPECT_FALSE(store.isManualInstall());
  // The host is read after trimming and is returned in lower case.
  UpdateCta padded{.url = "  https://Download.EXAMPLE.com/x  "};
  EXPECT_EQ(padded.sourceHost(), "download.example.com");
  UpdateCta sparkle{.kind = UpdateCtaKind::macosInstaller,
                    .installMode = UpdateInstallMode::sparkleAppcast};
  EXPECT_TRUE(sparkle.usesManagedInstaller());
  // The kind alone does not make an action managed: a Linux installer with the store-managed mode
  // is not.
  UpdateCta storeManaged{.kind = UpdateCtaKind::linuxInstaller,
                         .installMode = UpdateInstallMode::storeManaged};
  EXPECT_FALSE(storeManaged.usesManagedInstaller());

  // Two spellings exist for the same enumerators: snake case for diagnostics, and type name plus
  // enumerator for toString.
  EXPECT_EQ(diagnosticsName(UpdateCtaKind::linuxInstaller), "linux_installer");
  EXPECT_EQ(diagnosticsName(UpdateCtaKind::androidDirectApk), "android_direct_apk");
  EXPECT_EQ(diagnosticsName(UpdateInstallMode::downloadAndInstall), "download_and_install");
  EXPECT_EQ(diagnosticsName(UpdateInstallMode::sparkleAppcast), "sparkle_appcast");
  EXPECT_EQ(toString(UpdateCtaPresentationId::macosUnavailable),
            "UpdateCtaPresentationId.macosUnavailable");
  EXPECT_EQ(toString(AndroidDistributionChannel::rustore), "AndroidDistributionChannel.rustore");
}

TEST(UpdateCtaPlatforms, AndroidChannelAndPlatformsThisClientDoesNotServe) {
  EXPECT_EQ(resolveAndroidDistributionChannel(" Play "), AndroidDistributionChannel::play);
  EXPECT_EQ(resolveAndroidDistributionChannel("RUSTORE"), AndroidDistributionChannel::rustore);
  // A name that is not a known store falls back to the direct channel instead of failing.
  EXPECT_EQ(resolveAndroidDistributionChannel("stable"), AndroidDistributionChannel::direct);
  const auto env = environment("https://example.com");
  // An unserved platform throws rather than giving a page, in both resolvers. EXPECT_THROW also
  // accepts exceptions derived from logic_error.
  EXPECT_THROW(resolvePlatformUpdateCta(AndroidDistributionChannel::direct, env,
                                        manifest(std::nullopt), "macos"),
               std::logic_error);
  EXPECT_THROW(resolvePlatformFallbackUpdateCta(AndroidDistributionChannel::direct, env, "ios"),
               std::logic_error);
}

}  // namespace
}  // namespace clientcore::updates
