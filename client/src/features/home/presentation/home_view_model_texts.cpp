// Every text of the home's status area, in English and Russian. Once the customer state has a
// presentation, title and line are its own, except while a connect is held and during the
// post-connect proof grace (the view model's own phase texts fill those), and after a connect
// failed for a known reason (then the failure's presentation speaks).

#include "base/text/text.h"
#include "client/src/core/tunnel/vpn_platform_contract.h"
#include "client/src/features/home/presentation/home_status_texts.h"
#include "client/src/features/home/presentation/home_texts.h"
#include "client/src/features/home/presentation/home_view_model.h"
#include "client/src/features/product_truth/canonical_customer_localization.h"

namespace clientcore::home {
namespace {

using product_truth::CustomerProtectionState;
using product_truth::CustomerRecoveryAction;
using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;

}  // namespace

std::optional<std::string> HomeViewModel::_transport() const { return snapshotTransport(_snapshot); }

// Goes through customerPresentation(), which yields a presentation even when the stored
// _customerPresentation is empty. That makes it usable as the last resort of statusLabel().
std::string HomeViewModel::_presentationTitle() const {
  return product_truth::localizedTitle(customerPresentation(), *_localizations);
}

std::string HomeViewModel::_presentationBody() const {
  return product_truth::localizedBody(customerPresentation(), *_localizations);
}

std::string HomeViewModel::_managedClientUnavailableDetail() const {
  const auto& contract = tunnel::vpnPlatformContractForLabel(_platformLabel);
  return homeManagedClientUnavailableDetail(*_localizations,
                                            contract.unavailableReason.value_or(""));
}

// The first matching step wins, so the order of the steps is the priority of the texts.
// statusDetail() opens with the same two checks, which keeps title and line in agreement; change
// them together.
std::string HomeViewModel::statusLabel() const {
  const auto& l10n = *_localizations;
  const HomeDisplayPhase phase = displayPhase();
  // 1.
  if (usesPrivateServer() && phase == HomeDisplayPhase::connected) {
    return homeText(l10n, "Connected", "Подключено");
  }
  // 2.
  if (_isManagedClientRuntimeUnavailable() &&
      (phase == HomeDisplayPhase::disconnected || phase == HomeDisplayPhase::error)) {
    return homeText(l10n, "Unavailable", "Недоступно");
  }
  // 3.
  if (!_connectFailureReason) {
    // While either holds, the stored presentation is passed over, and the snapshot and reconnect
    // label are asked first.
    const bool ownTexts = _isHoldingPendingConnectPhase() || _isInPostConnectProofGrace();
    if (!ownTexts && _customerPresentation) {
      return product_truth::localizedTitle(*_customerPresentation, l10n);
    }
    // Tested before disconnecting, so a reconnect that first takes the tunnel down keeps one
    // title: with _reconnectLabel set and the snapshot in disconnecting, this still says
    // "Reconnecting…". The label's own wording appears only in statusDetail().
    if (_reconnectLabel || _snapshot.phase == TunnelPhase::reconnecting) {
      return homeText(l10n, "Reconnecting…", "Переподключение…");
    }
    if (_snapshot.phase == TunnelPhase::disconnecting) {
      return homeText(l10n, "Disconnecting…", "Отключение…");
    }
    // With a stored presentation, this point is reached only under ownTexts, and the title then
    // comes from customerPresentation() below.
    if (!_customerPresentation && phase == HomeDisplayPhase::connected) {
      return homeText(l10n, "Connected", "Подключено");
    }
  }
  // 4.
  return _presentationTitle();
}

std::string HomeViewModel::statusDetail() const {
  const auto& l10n = *_localizations;
  const HomeDisplayPhase phase = displayPhase();
  // 1.
  if (usesPrivateServer() && phase == HomeDisplayPhase::connected) {
    // An empty transport compares unequal to the literal, so a private server whose transport is
    // not reported gets the configuration text.
    return _transport() == "xray.reality"
               ? homeText(l10n, "Internet traffic through this server",
                          "Интернет-трафик через этот сервер")
               : homeText(l10n, "Routes from configuration", "Маршруты из конфигурации");
  }
  // 2.
  if (_isManagedClientRuntimeUnavailable() &&
      (phase == HomeDisplayPhase::disconnected || phase == HomeDisplayPhase::error)) {
    return _managedClientUnavailableDetail();
  }
  // 3.
  if (_shouldShowRescueConnectingDetail()) {
    return homeText(l10n, "Your network is getting in the way — trying another route…",
                    "Сеть мешает подключению — пробуем другой путь…");
  }
  // 4.
  if (!_connectFailureReason) {
    // Same condition as in statusLabel(); if the two differed, the title could come from one
    // source and the line from another.
    const bool ownTexts = _isHoldingPendingConnectPhase() || _isInPostConnectProofGrace();
    if (!ownTexts && _customerPresentation) {
      return product_truth::localizedBody(*_customerPresentation, l10n);
    }
    // A required update, known from the requirement or from the error code, skips the phase texts.
    // Its reason is shown if there is one, otherwise the presentation's body in the last step.
    if (!_updateRequirement.required &&
        _snapshot.lastErrorCode != TunnelErrorCode::updateRequired) {
      // Comes before the reconnect label, so a reconnect that ended in a handshake timeout shows
      // the timeout rather than the reconnect text.
      if ((_snapshot.phase == TunnelPhase::error || _snapshot.phase == TunnelPhase::blocked) &&
          _snapshot.lastErrorCode == TunnelErrorCode::handshakeTimeout) {
        return homeText(l10n, "The server didn’t respond. Try again.",
                        "Сервер не ответил. Попробуйте снова.");
      }
      if (_reconnectLabel) return *_reconnectLabel;
      // Each case returns. A display phase not listed here would drop through to the
      // presentation's body.
      switch (phase) {
        case HomeDisplayPhase::disconnected:
          return _disconnectedDetail();
        case HomeDisplayPhase::connecting:
          return _connectingDetail();
        case HomeDisplayPhase::degraded:
          return degradedMessage();
        case HomeDisplayPhase::connected:
          return _connectedDetail();
        case HomeDisplayPhase::error:
          return _errorDetail();
      }
    } else if (_updateRequirement.reason) {
      return *_updateRequirement.reason;
    }
  }
  // 5.
  return _presentationBody();
}

// Rescue text gives way to everything that asks something of the user: an update, the VPN
// permission or the account. It also yields to a tunnel that is shutting down and to a held
// connect, which has its own "Preparing…" text.
bool HomeViewModel::_shouldShowRescueConnectingDetail() const {
  return _rescueAttemptInProgress && displayPhase() == HomeDisplayPhase::connecting &&
         !_requiresUpdateAttention() && !requiresVpnPermission() && !requiresAccountAttention() &&
         _snapshot.phase != TunnelPhase::disconnecting && !_isHoldingPendingConnectPhase();
}

std::string HomeViewModel::_connectingDetail() const {
  const auto& l10n = *_localizations;
  // Checked before the snapshot's phase, so a held connect says "Preparing…" whatever phase the
  // last snapshot carries.
  if (_isHoldingPendingConnectPhase()) return homeText(l10n, "Preparing…", "Подготовка…");
  if (_shouldShowRescueConnectingDetail()) {
    return homeText(l10n, "Your network is getting in the way — trying another route…",
                    "Сеть мешает подключению — пробуем другой путь…");
  }
  return homeConnectingPhaseDetail(l10n, _snapshot.phase);
}

std::string HomeViewModel::_disconnectedDetail() const {
  const auto& l10n = *_localizations;
  const std::string tapToConnect =
      homeText(l10n, "Tap to connect", "Нажмите, чтобы подключиться");
  // 1.
  if (usesPrivateServer() && !requiresVpnPermission()) return tapToConnect;
  // 2.
  const bool subscriptionAllows = !_subscription || _subscription->verified ||
                                  _subscription->canConnect == true;
  // No subscription at all, a verified one, or canConnect equal to true lets the flow in. An
  // unverified one with canConnect false or empty goes to the presentation's body, as does a
  // pending device allocation. A verified subscription with canConnect false does enter, and the
  // account checks below may still replace the tap hint.
  if (subscriptionAllows && !_isDeviceAllocationPending()) {
    if (_isManagedClientRuntimeUnavailable()) return _managedClientUnavailableDetail();
    if (_snapshot.phase == TunnelPhase::permissionRequired) {
      return homeText(l10n, "Allow VPN in the system window to connect.",
                      "Разрешите VPN в системном окне, чтобы подключиться.");
    }
    // Asked before requiresAccountAttention(), so a customer without a subscription is told to
    // choose a plan and not to renew one.
    if (isMissingSubscription()) {
      return homeText(l10n, "Choose a plan or activate a purchase in Account",
                      "Выберите тариф или активируйте покупку в аккаунте");
    }
    if (requiresAccountAttention()) {
      return homeText(l10n, "Renew in Account", "Продлите подписку в аккаунте");
    }
    return tapToConnect;
  }
  // 3.
  return _presentationBody();
}

// Joins the known parts with " · ". Location and transport may be missing while the routing mode
// is added regardless: with neither of them and no wait for the server, the line is the routing
// mode alone.
std::string HomeViewModel::_connectedDetail() const {
  // Looks at the snapshot itself, so a degraded tunnel gets its warning even if this is reached
  // through the connected display phase.
  if (_snapshot.phase == TunnelPhase::degraded) return degradedMessage();
  std::vector<std::string> parts;
  if (auto location = connectedLocationLabel()) parts.push_back(std::move(*location));
  parts.push_back(activeRoutingModeLabel());
  if (auto transport = activeTransportLabel()) parts.push_back(std::move(*transport));
  if (isFastConnectedAwaitingWireGuardProof(_snapshot)) {
    parts.push_back(homeText(*_localizations, "waiting for the server", "ждём ответа сервера"));
  }
  std::string joined;
  for (const auto& part : parts) {
    // Tests the text built so far and not the index, so empty leading parts leave no separator at
    // the front.
    if (!joined.empty()) joined += " · ";
    joined += part;
  }
  return joined;
}

std::string HomeViewModel::_errorDetail() const {
  // The platform recovery details of other systems are not built here.
  if (_snapshot.lastErrorCode == TunnelErrorCode::updateRequired && _updateRequirement.reason) {
    return *_updateRequirement.reason;
  }
  return _presentationBody();
}

std::string HomeViewModel::degradedMessage() const {
  // Connected but short of proof and without an error code: no code can explain the state, so the
  // presentation does. Once a code is set, the same snapshot gets the message for that code
  // instead.
  if (_snapshot.phase == TunnelPhase::connected &&
      !canonicalCustomerState().connectionProof.isSufficient() && !_snapshot.lastErrorCode) {
    return _presentationBody();
  }
  // The code may be empty here, for example in a degraded phase without an error, so the text
  // function has to accept that.
  return homeDegradedCodeMessage(*_localizations, _snapshot.lastErrorCode);
}

std::string HomeViewModel::disconnectedHintLabel() const {
  const auto& l10n = *_localizations;
  if (_isManagedClientRuntimeUnavailable()) {
    return homeText(l10n, "Not available on this device yet", "На этом устройстве пока недоступно");
  }
  if (_snapshot.phase == TunnelPhase::permissionRequired) {
    if (auto label = permissionRecoveryActionLabel()) return *label;
    // Taken whenever permissionRecoveryActionLabel() is empty, which is what it returns below.
    return product_truth::localizedCustomerRecoveryAction(l10n,
                                                          CustomerRecoveryAction::openSystemSettings);
  }
  // Only connect and wait have wording of their own here; other actions, such as openDiagnostics,
  // use the shared recovery action label.
  const CustomerRecoveryAction primary = customerPresentation().primaryAction;
  if (primary == CustomerRecoveryAction::connect) {
    return homeText(l10n, "Tap to connect", "Нажмите, чтобы подключиться");
  }
  if (primary == CustomerRecoveryAction::wait) {
    return homeText(l10n, "No action required", "Действие не требуется");
  }
  return product_truth::localizedCustomerRecoveryAction(l10n, primary);
}

std::string HomeViewModel::activeRoutingModeLabel() const {
  return homeActiveRoutingModeLabel(*_localizations, usesPrivateServer());
}

std::optional<std::string> HomeViewModel::activeTransportLabel() const {
  const bool privateServer = usesPrivateServer();
  auto transport = _transport();
  // A transport reported by the snapshot wins. Only when it is absent does the private server's
  // configured protocol stand in, so the label can name a transport before the tunnel reports one.
  if (privateServer && !transport && _privateServer) {
    transport = std::string(private_servers::wireName(_privateServer->protocol()));
  }
  return homeActiveTransportLabel(*_localizations, transport, privateServer);
}

// Uses the reported transport without the private server fallback of activeTransportLabel(), so
// that label can have a value while the badge stays hidden. A transport of spaces alone counts as
// none.
bool HomeViewModel::showActiveTransportBadge() const {
  const auto transport = _transport();
  return displayPhase() == HomeDisplayPhase::connected && transport &&
         !base::text::trimSpace(*transport).empty();
}

std::optional<std::string> HomeViewModel::maskedIp() const {
  // An exit address still present in the snapshot is not shown once the display phase leaves
  // connected.
  if (displayPhase() != HomeDisplayPhase::connected) return std::nullopt;
  return maskExitAddress(_snapshot.exitIp);
}

std::optional<std::string> HomeViewModel::productTruthSupportHint() const {
  // In these states no hint is given, whatever the presentation says. Otherwise only
  // actionRequired protection yields one, and its text is the presentation's body.
  if (requiresAccountAttention() || _requiresUpdateAttention() || requiresVpnPermission() ||
      displayPhase() == HomeDisplayPhase::error) {
    return std::nullopt;
  }
  const auto presentation = customerPresentation();
  if (presentation.protection != CustomerProtectionState::actionRequired) return std::nullopt;
  return product_truth::localizedBody(presentation, *_localizations);
}

std::string HomeViewModel::permissionRecoveryTitle() const {
  return homePermissionRecoveryTitle(*_localizations);
}

std::string HomeViewModel::permissionRecoveryBody() const {
  return homePermissionRecoveryBody(*_localizations);
}

// Empty for every state, matching the two answers of false below. If this starts returning a
// label, disconnectedHintLabel() will show it in place of the system settings action.
std::optional<std::string> HomeViewModel::permissionRecoveryActionLabel() const {
  return std::nullopt;
}

bool HomeViewModel::canOpenSystemVpnPermissionSettings() const { return false; }

bool HomeViewModel::canRetryVpnPermission() const { return false; }

}  // namespace clientcore::home
