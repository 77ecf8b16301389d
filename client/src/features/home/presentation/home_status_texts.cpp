/*
 * Turns tunnel phases, error codes, protocol names and reason codes into short lines in English or
 * Russian, and masks the exit address. The functions keep no state, and the translated wording
 * goes through pick. snapshotTransport chooses the transport name that
 * transportModeFromSnapshotProtocol maps to a mode, and the check for a fast connection without a
 * handshake builds on both. Phases, error codes and reason codes without a text of their own get a
 * general line instead of an empty one.
 */
#include "client/src/features/home/presentation/home_status_texts.h"

#include "base/text/text.h"
#include "client/src/features/home/presentation/home_texts.h"

namespace clientcore::home {
namespace {

using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;

std::string pick(const l10n::AppLocalizations& l10n, std::string_view en, std::string_view ru) {
  return homeText(l10n, en, ru);
}

}  // namespace

// Phases without a case, idle among them, share the default. Its Russian text differs from the
// handshaking one although the English is the same, so merging the two branches would change what
// Russian users see.
std::string homeConnectingPhaseDetail(const l10n::AppLocalizations& l10n, TunnelPhase phase) {
  switch (phase) {
    case TunnelPhase::resolvingRuntimeBundle:
      return pick(l10n, "Preparing…", "Подготовка…");
    case TunnelPhase::installingProfile:
      return pick(l10n, "Setting up VPN…", "Настраиваем VPN…");
    case TunnelPhase::startingHost:
      return pick(l10n, "Starting VPN…", "Запускаем VPN…");
    case TunnelPhase::armingKillSwitch:
      return pick(l10n, "Securing connection…", "Защищаем соединение…");
    case TunnelPhase::handshaking:
      return pick(l10n, "Connecting…", "Подключаемся…");
    case TunnelPhase::reconnecting:
      return pick(l10n, "Reconnecting…", "Восстанавливаем соединение…");
    case TunnelPhase::disconnecting:
      return pick(l10n, "Disconnecting…", "Отключаемся…");
    default:
      return pick(l10n, "Connecting…", "Подключение…");
  }
}

// Two routes lead to the last return: no code skips the switch, and a code without a case, such as
// engineCrashed, breaks out of it. A newly added error code therefore shows the unstable text
// until it gets a case here.
std::string homeDegradedCodeMessage(const l10n::AppLocalizations& l10n,
                                    std::optional<TunnelErrorCode> code) {
  if (code) {
    switch (*code) {
      case TunnelErrorCode::networkUnavailable:
        return pick(l10n, "VPN is on, but there’s no internet.", "VPN включён, но интернета нет.");
      case TunnelErrorCode::networkValidationLost:
        return pick(l10n, "The network has no internet yet. Waiting…",
                    "В сети пока нет интернета. Ждём…");
      case TunnelErrorCode::networkSuspended:
        return pick(l10n, "The network paused. Waiting…",
                    "Сеть временно не передаёт данные. Ждём…");
      case TunnelErrorCode::networkRestricted:
        return pick(l10n, "Android restricted this network. Waiting…",
                    "Android ограничил эту сеть. Ждём…");
      case TunnelErrorCode::networkBlocked:
        return pick(l10n, "Android blocked the app’s network access. Waiting…",
                    "Android закрыл приложению доступ к сети. Ждём…");
      case TunnelErrorCode::networkChanged:
        return pick(l10n, "Network changed. Reconnecting…", "Сеть сменилась. Переподключаемся…");
      case TunnelErrorCode::networkDnsRouteChanged:
        return pick(l10n, "Network settings changed. Updating…",
                    "Настройки сети изменились. Обновляем…");
      case TunnelErrorCode::networkCaptivePortal:
        return pick(l10n, "This network needs sign-in. Sign in to the Wi-Fi.",
                    "Сеть просит вход. Войдите в Wi-Fi.");
      // Both mismatches give the same text, so the line doesn't tell a DNS problem from a route
      // problem.
      case TunnelErrorCode::dnsMismatch:
      case TunnelErrorCode::routeMismatch:
        return pick(l10n, "VPN is on, but the connection check failed.",
                    "VPN включён, но проверка соединения не прошла.");
      case TunnelErrorCode::handshakeTimeout:
        return pick(l10n, "The server didn’t respond.", "Сервер не ответил.");
      default:
        break;
    }
  }
  return pick(l10n, "VPN is on, but the connection is unstable.",
              "VPN включён, но соединение нестабильно.");
}

std::optional<std::string> snapshotTransport(const tunnel::TunnelSnapshot& snapshot) {
  // Presence decides, not content: a selectedProtocol that is set wins even when its string is
  // empty.
  return snapshot.selectedProtocol ? snapshot.selectedProtocol : snapshot.protocol;
}

std::optional<vpn::VpnTransportMode> transportModeFromSnapshotProtocol(
    const std::optional<std::string>& protocol) {
  if (!protocol) return std::nullopt;
  const std::string_view trimmed = base::text::trimSpace(*protocol);
  // Names must match in full after trimming: " amneziawg " gives fast, while "wireguard" gives
  // nullopt.
  if (trimmed == "amneziawg") return vpn::VpnTransportMode::fast;
  if (trimmed == "xray.reality" || trimmed == "xray.vless.reality") {
    return vpn::VpnTransportMode::stable;
  }
  return std::nullopt;
}

std::optional<std::string> homeActiveTransportLabel(const l10n::AppLocalizations& l10n,
                                                    const std::optional<std::string>& transport,
                                                    bool privateServer) {
  // On a managed server an absent or unfamiliar transport still gets a label: "something-new"
  // shows as "Stable". Only the private branch below can return nullopt.
  if (!privateServer) {
    const bool fast = transport && vpn::transportModeFromLegacyProtocol(*transport) ==
                                       vpn::VpnTransportMode::fast;
    return fast ? pick(l10n, "Fast", "Быстрый") : pick(l10n, "Stable", "Стабильный");
  }
  if (!transport) return std::nullopt;
  // Matched without trimming, unlike the mode lookup above: " wireguard " yields no label.
  if (*transport == "wireguard") return "WireGuard";
  if (*transport == "amneziawg") return "AmneziaWG";
  if (*transport == "xray.reality") return "VLESS · REALITY";
  return std::nullopt;
}

std::string homeActiveRoutingModeLabel(const l10n::AppLocalizations& l10n, bool privateServer) {
  return privateServer ? pick(l10n, "Routes from configuration", "Маршруты из конфигурации")
                       : pick(l10n, "Automatic", "Автоматически");
}

// The conditions must hold together. With protocol "xray.reality" but selectedProtocol "amneziawg"
// the mode is fast; a single received byte, a handshake time or another phase makes the result
// false. An unknown transport gives nullopt, which never equals fast.
bool isFastConnectedAwaitingWireGuardProof(const tunnel::TunnelSnapshot& snapshot) {
  return snapshot.phase == TunnelPhase::connected &&
         transportModeFromSnapshotProtocol(snapshotTransport(snapshot)) ==
             vpn::VpnTransportMode::fast &&
         !snapshot.lastHandshakeAt && snapshot.bytesUp == 0 && snapshot.bytesDown == 0;
}

std::optional<std::string> maskExitAddress(const std::optional<std::string>& address) {
  if (!address || address->empty()) return std::nullopt;
  const std::string& text = *address;
  const size_t dot = text.rfind('.');
  if (dot != std::string::npos) return text.substr(0, dot) + ".xxx";
  const size_t colon = text.rfind(':');
  // The + 1 keeps the colon itself: in "2001:db8::1" the last one is at index 9, so the first 10
  // characters stay and "xxxx" follows.
  if (colon != std::string::npos) return text.substr(0, colon + 1) + "xxxx";
  // Text with neither separator, such as "localhost", comes back unchanged.
  return text;
}

std::string homePermissionRecoveryTitle(const l10n::AppLocalizations& l10n) {
  return pick(l10n, "Allow VPN access", "Разрешите VPN");
}

std::string homePermissionRecoveryBody(const l10n::AppLocalizations& l10n) {
  return pick(l10n, "Confirm the request in the system window and try again.",
              "Подтвердите запрос в системном окне и попробуйте снова.");
}

std::string homeManagedClientUnavailableDetail(const l10n::AppLocalizations& l10n,
                                               std::string_view reasonCode) {
  // Reason codes are matched exactly; one that fits neither check gets the general device text.
  if (reasonCode == "ios_packet_tunnel_not_ready") {
    return pick(l10n, "Not available on iOS yet", "На iOS пока недоступно");
  }
  if (reasonCode == "linux_client_not_mvp") {
    return pick(l10n, "Not available on Linux yet", "На Linux пока недоступно");
  }
  return pick(l10n, "Not available on this device yet", "На этом устройстве пока недоступно");
}

}  // namespace clientcore::home
