/*
 * Pins the exact wording and the fallbacks of the status texts. The table tests for phases, error
 * codes and labels call the function under test once with the English and once with the Russian
 * localization; the others build a snapshot or pass single values. The rows reach the edges where
 * a fallback begins: a phase or code without a text, padded or absent names, and an address
 * without a separator.
 */
#include "client/src/features/home/presentation/home_status_texts.h"

#include <gtest/gtest.h>

namespace clientcore::home {
namespace {

using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;

// Shared by the tests below; const, so no test can alter the wording another one sees.
const l10n::AppLocalizationsEn en;
const l10n::AppLocalizationsRu ru;

TEST(HomeStatusTextsTest, ConnectingDetailByPhase) {
  struct Case {
    TunnelPhase phase;
    std::string english;
    std::string russian;
  };
  // The idle row reaches the default branch. Its English text equals the handshaking one, so only
  // the Russian column tells the two branches apart.
  const Case cases[] = {
      {TunnelPhase::resolvingRuntimeBundle, "Preparing…", "Подготовка…"},
      {TunnelPhase::installingProfile, "Setting up VPN…", "Настраиваем VPN…"},
      {TunnelPhase::startingHost, "Starting VPN…", "Запускаем VPN…"},
      {TunnelPhase::armingKillSwitch, "Securing connection…", "Защищаем соединение…"},
      {TunnelPhase::handshaking, "Connecting…", "Подключаемся…"},
      {TunnelPhase::reconnecting, "Reconnecting…", "Восстанавливаем соединение…"},
      {TunnelPhase::disconnecting, "Disconnecting…", "Отключаемся…"},
      {TunnelPhase::idle, "Connecting…", "Подключение…"},
  };
  for (const auto& c : cases) {
    // Names the phase on a failure; the English text would not do, as two rows share it.
    SCOPED_TRACE(tunnel::tunnelPhaseName(c.phase));
    EXPECT_EQ(homeConnectingPhaseDetail(en, c.phase), c.english);
    EXPECT_EQ(homeConnectingPhaseDetail(ru, c.phase), c.russian);
  }
}

TEST(HomeStatusTextsTest, DegradedLineByCode) {
  struct Case {
    std::optional<TunnelErrorCode> code;
    std::string english;
    std::string russian;
  };
  // The last two rows expect the same text by different routes: engineCrashed takes the default
  // case, while nullopt never enters the switch. dnsMismatch and routeMismatch share a text but
  // have a row each, so losing either case label is noticed.
  const Case cases[] = {
      {TunnelErrorCode::networkUnavailable, "VPN is on, but there’s no internet.",
       "VPN включён, но интернета нет."},
      {TunnelErrorCode::networkChanged, "Network changed. Reconnecting…",
       "Сеть сменилась. Переподключаемся…"},
      {TunnelErrorCode::networkCaptivePortal, "This network needs sign-in. Sign in to the Wi-Fi.",
       "Сеть просит вход. Войдите в Wi-Fi."},
      {TunnelErrorCode::dnsMismatch, "VPN is on, but the connection check failed.",
       "VPN включён, но проверка соединения не прошла."},
      {TunnelErrorCode::routeMismatch, "VPN is on, but the connection check failed.",
       "VPN включён, но проверка соединения не прошла."},
      {TunnelErrorCode::handshakeTimeout, "The server didn’t respond.", "Сервер не ответил."},
      {TunnelErrorCode::engineCrashed, "VPN is on, but the connection is unstable.",
       "VPN включён, но соединение нестабильно."},
      {std::nullopt, "VPN is on, but the connection is unstable.",
       "VPN включён, но соединение нестабильно."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(homeDegradedCodeMessage(en, c.code), c.english);
    EXPECT_EQ(homeDegradedCodeMessage(ru, c.code), c.russian);
  }
}

TEST(HomeStatusTextsTest, TransportAndRoutingLabels) {
  struct Case {
    std::optional<std::string> transport;
    bool privateServer;
    std::optional<std::string> english;
    std::optional<std::string> russian;
  };
  // The same name gives different labels by server kind: "amneziawg" is "Fast" when managed and
  // "AmneziaWG" when private. An unknown or absent name turns into "Stable" in the managed rows,
  // while an absent or padded one gives no label in the private rows.
  const Case cases[] = {
      {"amneziawg", false, "Fast", "Быстрый"},
      {"xray.reality", false, "Stable", "Стабильный"},
      {"something-new", false, "Stable", "Стабильный"},
      {std::nullopt, false, "Stable", "Стабильный"},
      {"wireguard", true, "WireGuard", "WireGuard"},
      {"amneziawg", true, "AmneziaWG", "AmneziaWG"},
      {"xray.reality", true, "VLESS · REALITY", "VLESS · REALITY"},
      {" wireguard ", true, std::nullopt, std::nullopt},
      {std::nullopt, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transport.value_or("-"));
    EXPECT_EQ(homeActiveTransportLabel(en, c.transport, c.privateServer), c.english);
    EXPECT_EQ(homeActiveTransportLabel(ru, c.transport, c.privateServer), c.russian);
  }
  EXPECT_EQ(homeActiveRoutingModeLabel(en, true), "Routes from configuration");
  EXPECT_EQ(homeActiveRoutingModeLabel(ru, false), "Автоматически");

  // The mode lookup trims, in contrast to the private labels above, and "wireguard" has a label
  // but no mode.
  EXPECT_EQ(transportModeFromSnapshotProtocol(" amneziawg "), vpn::VpnTransportMode::fast);
  EXPECT_EQ(transportModeFromSnapshotProtocol("xray.vless.reality"), vpn::VpnTransportMode::stable);
  EXPECT_EQ(transportModeFromSnapshotProtocol("wireguard"), std::nullopt);
  EXPECT_EQ(transportModeFromSnapshotProtocol(std::nullopt), std::nullopt);
}

TEST(HomeStatusTextsTest, FastTransportAwaitingTheServer) {
  tunnel::TunnelSnapshot snapshot;
  snapshot.phase = TunnelPhase::connected;
  // The two protocol fields disagree, so the true result below proves that selectedProtocol is the
  // one used.
  snapshot.protocol = "xray.reality";
  snapshot.selectedProtocol = "amneziawg";
  EXPECT_TRUE(isFastConnectedAwaitingWireGuardProof(snapshot));
  // Each variant starts from a copy of the waiting snapshot and changes one field, so a false
  // result has a single cause.
  auto withBytes = snapshot;
  withBytes.bytesDown = 1;
  EXPECT_FALSE(isFastConnectedAwaitingWireGuardProof(withBytes));
  auto stable = snapshot;
  // With the selection gone, "xray.reality" from protocol takes over and maps to stable.
  stable.selectedProtocol.reset();
  EXPECT_FALSE(isFastConnectedAwaitingWireGuardProof(stable));
  auto handshaking = snapshot;
  handshaking.phase = TunnelPhase::handshaking;
  EXPECT_FALSE(isFastConnectedAwaitingWireGuardProof(handshaking));
}

TEST(HomeStatusTextsTest, MaskedExitAddress) {
  struct Case {
    std::optional<std::string> address;
    std::optional<std::string> masked;
  };
  const Case cases[] = {
      {"203.0.113.45", "203.0.113.xxx"}, {"10.8.0.2", "10.8.0.xxx"},
      {"2001:db8::1", "2001:db8::xxxx"}, {"::ffff:192.0.2.7", "::ffff:192.0.2.xxx"},
      {"localhost", "localhost"},        {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.value_or("-"));
    EXPECT_EQ(maskExitAddress(c.address), c.masked);
  }
}

TEST(HomeStatusTextsTest, PermissionAndUnavailableTexts) {
  EXPECT_EQ(homePermissionRecoveryTitle(en), "Allow VPN access");
  EXPECT_EQ(homePermissionRecoveryTitle(ru), "Разрешите VPN");
  EXPECT_EQ(homePermissionRecoveryBody(en),
            "Confirm the request in the system window and try again.");
  EXPECT_EQ(homePermissionRecoveryBody(ru),
            "Подтвердите запрос в системном окне и попробуйте снова.");
  // The platform reasons are checked in one language each; a reason outside them must still give a
  // text.
  EXPECT_EQ(homeManagedClientUnavailableDetail(en, "linux_client_not_mvp"),
            "Not available on Linux yet");
  EXPECT_EQ(homeManagedClientUnavailableDetail(ru, "ios_packet_tunnel_not_ready"),
            "На iOS пока недоступно");
  EXPECT_EQ(homeManagedClientUnavailableDetail(en, ""), "Not available on this device yet");
}

}  // namespace
}  // namespace clientcore::home
