/*
 * Turns a platform label into a fixed record of what the client says and supports on that system:
 * permission texts, an optional update text, a row of flags and two lists of strings. The records
 * are constants built once at start-up, and vpnPlatformContractForLabel is the one way to reach
 * them from outside. A label it does not recognise gets the fallback record, so a caller has no
 * missing result to handle.
 */
#include "client/src/core/tunnel/vpn_platform_contract.h"

#include "base/text/text.h"

namespace clientcore::tunnel {
namespace {

// Shared by the Android, macOS and Windows records. It has to stay above them, because objects at
// namespace scope are initialised in the order in which one file defines them.
const std::string kSignedUpdateText =
    "Обновления скачиваются только после вашего действия и проходят проверку подписи перед "
    "установкой.";

// The values are matched by position, and six bare flags stand in a row: reordering the fields of
// the type would change their meaning here without a compile error.
const VpnPlatformContract kAndroid{
    VpnPlatformKind::android,
    "android",
    "Системный VPN-диалог",
    "Android покажет профиль Vantorell при первом подключении; Always-on и «Блокировать без VPN» "
    "включаются только в системных VPN-настройках.",
    kSignedUpdateText,
    true,
    true,
    true,
    true,
    true,
    true,
    std::nullopt,
    {"https-manifest", "sha256", "package-signature", "user-visible-prompt"},
    {"android.net.VpnService.prepare", "android.net.VpnService.Builder.addDnsServer",
     "android.net.VpnService.Builder.addRoute",
     "android.net.VpnService.Builder.addAllowedApplication",
     "android.net.VpnService.Builder.addDisallowedApplication",
     "Google Play VPN policy: no traffic monetization"},
};

// Has no update text, and with it an empty first list and a false fifth flag. Those three go
// together in each record of this file.
const VpnPlatformContract kIos{
    VpnPlatformKind::ios,
    "ios",
    "Системный VPN-запрос",
    "iOS покажет профиль Vantorell; разрешение подтверждается только в системном окне, без "
    "скрытого старта туннеля.",
    std::nullopt,
    false,
    false,
    false,
    true,
    false,
    true,
    std::nullopt,
    {},
    {"NEPacketTunnelProvider.startTunnel", "NETunnelProvider.setTunnelNetworkSettings",
     "NEDNSSettings.matchDomains", "NEIPv4Settings.includedRoutes", "NEIPv4Settings.excludedRoutes",
     "MDM Per-App VPN managed apps only"},
};

// Carries the same six flags as Windows; the two differ in their texts and lists.
const VpnPlatformContract kMacos{
    VpnPlatformKind::macos,
    "macos",
    "Разрешение macOS",
    "При первом подключении macOS может попросить разрешить Vantorell. Это стандартный системный "
    "запрос.",
    kSignedUpdateText,
    false,
    false,
    false,
    true,
    true,
    true,
    std::nullopt,
    {"https-manifest", "sha256", "Developer ID", "pkgutil --check-signature", "spctl Gatekeeper",
     "notarization", "quarantine provenance preserved"},
    {"NEPacketTunnelProvider", "NETunnelProvider.setTunnelNetworkSettings",
     "NEDNSSettings.matchDomains", "Sparkle EdDSA appcast pattern",
     "Apple Developer ID notarization"},
};

const VpnPlatformContract kWindows{
    VpnPlatformKind::windows,
    "windows",
    "Системный туннель",
    "Vantorell держит статус в окне и трее; пользователь видит активный туннель, retry, update и "
    "recovery-состояния.",
    kSignedUpdateText,
    false,
    false,
    false,
    true,
    true,
    true,
    std::nullopt,
    {"https-manifest", "sha256", "publisher-signature", "--source-type appinstaller",
     "MSIX AppInstaller auto-update settings"},
    {"Windows Filtering Platform classify/callout model", "MSIX App Installer auto-update settings",
     "winget/AppInstaller source-type validation"},
};

// Its flags match those of iOS, and it has no update text either.
const VpnPlatformContract kLinux{
    VpnPlatformKind::linux,
    "linux",
    "Системное разрешение VPN",
    "Linux-клиент должен запускать туннель только через явное действие пользователя и доступный "
    "системный helper.",
    std::nullopt,
    false,
    false,
    false,
    true,
    false,
    true,
    std::nullopt,
    {},
    {"iproute2 route/domain split", "systemd helper gate"},
};

// The only record with all six flags false, and the only one to fill the optional slot before the
// lists, with a reason code.
const VpnPlatformContract kUnknown{
    VpnPlatformKind::unknown,
    "unknown",
    "Системное разрешение VPN",
    "ОС покажет профиль Vantorell перед созданием защищённого подключения.",
    std::nullopt,
    false,
    false,
    false,
    false,
    false,
    false,
    "managed_runtime_platform_unsupported",
    {},
    {"fallback contract"},
};

}  // namespace

// Returns a reference to one of the constants above, so callers may keep it without copying.
const VpnPlatformContract& vpnPlatformContractForLabel(std::string_view label) {
  // Trimming and lowering come first, so " Darwin " is looked up as "darwin" and gives the macOS
  // record.
  const std::string key = base::text::asciiLower(base::text::trimSpace(label));
  if (key == "android") return kAndroid;
  if (key == "ios" || key == "iphone" || key == "ipad" || key == "ipados") return kIos;
  if (key == "macos" || key == "darwin" || key == "mac") return kMacos;
  // Whole labels are compared, not prefixes: "win32" matches, but "windows 11" falls through to
  // the unknown record.
  if (key == "windows" || key == "win32") return kWindows;
  if (key == "linux") return kLinux;
  return kUnknown;
}

}  // namespace clientcore::tunnel
