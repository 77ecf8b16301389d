/*
 * Turns one snapshot of the customer's state into the one presentation to show: code, protection,
 * Russian texts and up to two actions. resolveCanonicalCustomerPresentation tests its rules in a
 * fixed order and returns at the first match, so the order decides which of several problems the
 * customer sees. A rule ends either in presentation, with actions written at the call, or in
 * managed, which takes them from the recovery plan for the platform. Failure reasons go through a
 * table of their own, and tunnel errors through a separate step. The functions keep no state
 * between calls.
 */
#include "client/src/features/product_truth/canonical_customer_presentation.h"

#include "base/text/text.h"
#include "client/src/features/product_truth/managed_recovery_contract.h"

namespace clientcore::product_truth {
namespace {

using Act = CustomerRecoveryAction;
using Prot = CustomerProtectionState;
using R = CustomerConnectFailureReason;
using D = ManagedRecoveryDiagnosisClass;

// Holds views of string literals only, so a row can be returned by value;
// customerConnectFailurePresentation copies the texts into strings.
struct FailureRow {
  Act primary;
  std::string_view title;
  std::string_view body;
};

// Maps a reason to its main action and Russian texts. The switch has no default, which lets a
// compiler that checks enum switches point out a new reason without a case. Such a reason would
// otherwise get the general row at the end.
FailureRow failureRow(R reason) {
  switch (reason) {
    case R::subscriptionUnverified:
      return {Act::retryConnection, "Не удалось проверить подписку",
              "Нет связи с Vantorell. Повторите чуть позже."};
    case R::subscriptionExpired:
      return {Act::renewAccess, "Подписка закончилась", "Продлите её — и защита снова включится."};
    case R::subscriptionSuspended:
      return {Act::openAccount, "Доступ приостановлен", "Подробности — в аккаунте."};
    case R::subscriptionUnavailable:
      return {Act::openAccount, "Сейчас нет доступа к VPN", "Подробности — в аккаунте."};
    case R::deviceLimit:
      return {Act::manageDevices, "Все места для устройств заняты",
              "Освободите место для этого устройства."};
    case R::deviceAllocationPending:
      return {Act::retryConnection, "Готовим доступ для устройства",
              "Это займёт до минуты. Попробуйте ещё раз."};
    case R::deviceAccessUnavailable:
      return {Act::openDiagnostics, "Не удалось подключить устройство",
              "Попробуйте позже или напишите в поддержку."};
    case R::authenticationRequired:
      return {Act::signIn, "Нужно войти", "Войдите, чтобы включить защиту."};
    case R::maintenance:
      return {Act::retryConnection, "Идут технические работы",
              "Попробуйте подключиться чуть позже."};
    case R::serverUnavailable:
      return {Act::retryConnection, "Неполадки в сервисе", "Попробуйте подключиться чуть позже."};
    case R::noServers:
      return {Act::contactSupport, "Нет доступных локаций", "Напишите в поддержку — поможем."};
    case R::noInternet:
      return {Act::retryConnection, "Нет интернета", "Подключитесь к сети и попробуйте снова."};
    case R::apiUnreachable:
      return {Act::retryConnection, "Нет связи с Vantorell",
              "Проверьте интернет или попробуйте чуть позже."};
    case R::networkRestricted:
      return {Act::retryConnection, "Система ограничила сеть",
              "Проверьте экономию трафика и ограничения сети для Vantorell."};
    case R::captivePortal:
      return {Act::openCaptivePortal, "Сеть просит вход", "Войдите в Wi-Fi и подключитесь снова."};
    case R::transportFailure:
      return {Act::retryConnection, "Повторите подключение", "Попробуйте ещё раз."};
    case R::updateRequired:
      return {Act::openUpdate, "Нужно обновление", "Установите новую версию, чтобы подключиться."};
    case R::permissionMissing:
      return {Act::openSystemSettings, "Нужно разрешение", "Разрешите Vantorell использовать VPN."};
    case R::otherVpn:
      return {Act::openSystemSettings, "Мешает другой VPN", "Отключите другой VPN в настройках."};
    case R::profileDamaged:
      return {Act::repairProfile, "VPN-профиль повреждён", "Восстановите его, чтобы подключиться."};
    // These reasons have no advice of their own and share the general row after the switch, whose
    // main action is diagnostics.
    case R::protocolUnsupported:
    case R::runtimeInvalid:
    case R::hostFailure:
    case R::protectionFailure:
    case R::unknown:
      break;
  }
  return {Act::openDiagnostics, "Не удалось подключиться", "Обновляем сведения о состоянии."};
}

// For states whose actions depend on the platform: the plan supplies both, and the protection is
// fixed at actionRequired. The three strings come in the order code, title, body, while
// presentation takes body, code, ..., title. A swap compiles without complaint, so check the order
// at each call.
CanonicalCustomerPresentation managed(const CanonicalCustomerState& state, D diagnosisClass,
                                      std::string stateCode, std::string title, std::string body) {
  const ManagedRecoveryPlan plan = resolveManagedRecoveryPlan(diagnosisClass, state.platform);
  return presentation(state, std::move(body), std::move(stateCode),
                      customerRecoveryAction(plan.primary), std::move(title), Prot::actionRequired,
                      customerRecoveryAction(plan.secondary));
}

// Last step for a tunnel in error, reached when no earlier rule claimed the state. Two codes have
// texts and actions of their own; the others get actions from the diagnosis class of the state,
// and only the transport class changes the title.
CanonicalCustomerPresentation tunnelErrorPresentation(const CanonicalCustomerState& state) {
  std::string code = safeErrorCode(state.stableErrorCode);
  // Puts the code in the tunnel group, so "abc" becomes "tunnel.abc" while "tunnel.abc" stays as
  // it is. The comparisons below and the "tunnel." fallback of the localized texts rely on this
  // prefix.
  if (!code.starts_with("tunnel.")) code = "tunnel." + code;
  if (code == "tunnel.vpn_preempted") {
    return presentation(state,
                        "Другой VPN перехватил соединение. Подключитесь снова или проверьте "
                        "настройки VPN.",
                        code, Act::retryConnection, "Подключение прервано другим VPN",
                        Prot::actionRequired, Act::openSystemSettings);
  }
  if (code == "tunnel.android_xray_socket_protect_failed") {
    return presentation(state,
                        "Система Android не подтвердила защиту исходящего сокета VPN. Повторите "
                        "подключение или проверьте настройки VPN.",
                        code, Act::retryConnection, "Требуется перезапуск защиты сокета",
                        Prot::actionRequired, Act::openDiagnostics);
  }
  const D diagnosisClass = managedRecoveryDiagnosisClassForState(state);
  return managed(
      state, diagnosisClass, code,
      diagnosisClass == D::transport ? "Повторите подключение" : "Не удалось подключиться",
      "Выберите доступное действие или откройте диагностику.");
}

// Reasons from the stable code that stay even when access is unverified or unavailable, because
// each names a definite step such as renewing or signing in. The other reasons give way to the
// general subscription ones.
bool keepsOwnReason(R reason) {
  return reason == R::subscriptionExpired || reason == R::subscriptionSuspended ||
         reason == R::deviceLimit || reason == R::authenticationRequired ||
         reason == R::updateRequired;
}

// The result points into the string passed in, so that string must outlive it. Here the argument
// is a field of the state, which lasts for the whole call; a temporary would leave a dangling
// view.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

std::string_view customerProtectionStateName(CustomerProtectionState state) {
  switch (state) {
    case Prot::protected_:
      return "protected";
    case Prot::notProtected:
      return "notProtected";
    case Prot::actionRequired:
      break;
  }
  // Serves actionRequired and also a value outside the enum, so an unexpected state is not
  // reported as protected.
  return "actionRequired";
}

// Joins code, protection and main action with "|", as in "tunnel.connected|protected|" followed by
// the action name. Title, body, target label and second action are left out, so a change in those
// alone gives the same signature.
std::string CanonicalCustomerPresentation::stateRecoverySignature() const {
  return stateCode + "|" + std::string(customerProtectionStateName(protection)) + "|" +
         std::string(customerRecoveryActionName(primaryAction));
}

// Common end of the paths in this file. Of the state it reads only the target label, which it
// copies into the result whatever the tunnel is doing.
CanonicalCustomerPresentation presentation(const CanonicalCustomerState& state, std::string body,
                                           std::string stateCode, CustomerRecoveryAction primary,
                                           std::string title, CustomerProtectionState protection,
                                           std::optional<CustomerRecoveryAction> secondary) {
  // The values are matched to fields by position, so this list must follow the order in which the
  // struct declares them. Title and body are both strings and would swap unnoticed.
  return {std::move(stateCode),      protection, std::move(title),
          std::move(body),           primary,    secondary,
          state.connectedTargetLabel};
}

CanonicalCustomerPresentation customerConnectFailurePresentation(
    const CanonicalCustomerState& state, CustomerConnectFailureReason reason) {
  const FailureRow row = failureRow(reason);
  // Diagnostics is the second action unless the row already has it as the main one; then support
  // takes its place, so the two buttons differ. For example, noInternet gives retry and
  // diagnostics, deviceAccessUnavailable gives diagnostics and support.
  return presentation(
      state, std::string(row.body), std::string(code(reason)), row.primary, std::string(row.title),
      Prot::actionRequired,
      row.primary == Act::openDiagnostics ? Act::contactSupport : Act::openDiagnostics);
}

// The first rule that matches returns, so a rule may rely on the earlier ones having failed.
// Moving one changes what is shown when several conditions hold at once.
CanonicalCustomerPresentation resolveCanonicalCustomerPresentation(
    const CanonicalCustomerState& s) {
  using A = CustomerAccessState;
  using P = CustomerPermissionState;
  using T = CustomerTunnelState;

  const R runtimeReason = customerConnectFailureReasonFromCode(view(s.runtimeAccessReasonCode));
  // Rule 6 reads the stable code's own reason, before access replaces it.
  const R stableReason = customerConnectFailureReasonFromCode(view(s.stableErrorCode));
  R failureReason = stableReason;
  // Access overrides a vague reason but not a definite one. A stable code read as noInternet with
  // unverified access becomes subscriptionUnverified, while one read as deviceLimit stays
  // deviceLimit.
  if (!keepsOwnReason(failureReason)) {
    if (s.access == A::unverified) {
      failureReason = R::subscriptionUnverified;
    } else if (s.access == A::unavailable) {
      failureReason = R::subscriptionUnavailable;
    }
  }
  // A damaged or requesting permission is not counted as missing; both have rules of their own
  // further down.
  const bool permissionMissing = s.permission == P::denied || s.permission == P::required;

  // 1-2
  if (s.update == CustomerUpdateState::unsupported) {
    return managed(s, D::update, "update.unsupported", "Эта версия устарела",
                   "Обновите Vantorell, чтобы подключиться.");
  }
  if (s.update == CustomerUpdateState::required) {
    return managed(s, D::update, "update.required", "Нужно обновление",
                   "Установите новую версию, чтобы подключиться.");
  }
  // 3-6
  if (s.access == A::suspended) {
    return presentation(s, "Подробности — в аккаунте.", "access.suspended", Act::openAccount,
                        "Доступ приостановлен", Prot::actionRequired, Act::contactSupport);
  }
  if (s.access == A::deviceLimit) {
    return managed(s, D::deviceLimit, "access.device_limit", "Все места для устройств заняты",
                   "Освободите место для этого устройства.");
  }
  // Has to come before the general rule for unavailable access, which would show a subscription
  // problem while the device is still being registered.
  if (s.access == A::unavailable && runtimeReason == R::deviceAllocationPending) {
    return presentation(
        s, "Регистрация устройства не завершилась. Повторите попытку или откройте диагностику.",
        "access.device_pending", Act::retryConnection, "Устройство пока не подключено",
        Prot::actionRequired, Act::openDiagnostics);
  }
  // Reads stableReason, not failureReason: with unavailable access the latter has already been
  // replaced by subscriptionUnavailable, as deviceAccessUnavailable is not among the reasons that
  // are kept.
  if (s.access == A::unavailable &&
      (runtimeReason == R::deviceAccessUnavailable || stableReason == R::deviceAccessUnavailable)) {
    return presentation(s,
                        "Сервер не подтвердил право подключения. Откройте диагностику или "
                        "обратитесь в поддержку.",
                        "access.device_unavailable", Act::openDiagnostics,
                        "Не удалось подтвердить доступ", Prot::actionRequired, Act::contactSupport);
  }
  // 7-10
  if (permissionMissing && s.stableErrorCode &&
      base::text::asciiLower(base::text::trimSpace(*s.stableErrorCode)) == "other_always_on_vpn") {
    // Comes before the general permission rule, which would otherwise catch this case and ask for
    // a permission without mentioning the other VPN. The code is compared trimmed and in lower
    // case, so " Other_Always_On_VPN " matches as well.
    return managed(s, D::permission, "permission.other_vpn", "Мешает другой VPN",
                   "Отключите «Постоянный VPN» у другого приложения.");
  }
  if (permissionMissing) {
    return managed(s, D::permission, "permission.required", "Нужно разрешение",
                   "Разрешите Vantorell использовать VPN.");
  }
  if (s.permission == P::damaged) {
    return managed(s, D::profile, "permission.damaged", "VPN-профиль повреждён",
                   "Восстановите его, чтобы подключиться.");
  }
  if (s.permission == P::requesting) {
    return presentation(s, "Завершите системный запрос VPN; повторное нажатие не требуется.",
                        "permission.requesting", Act::wait, "Ждём разрешения", Prot::notProtected,
                        Act::openDiagnostics);
  }
  // 11-12
  if (s.access == A::unverified || s.access == A::unavailable) {
    // By now failureReason is either a kept one or the subscription reason set from access above.
    // Unverified access with an expired-subscription code therefore still leads to renewal.
    return customerConnectFailurePresentation(s, failureReason);
  }
  // Lets a definite reason explain a failed or blocked tunnel. The six excluded reasons say too
  // little for that, so they go on to the access, service and network rules and, if none matches,
  // to the tunnel switch.
  if ((s.tunnel == T::error || s.tunnel == T::blocked) && failureReason != R::unknown &&
      failureReason != R::transportFailure && failureReason != R::hostFailure &&
      failureReason != R::protectionFailure && failureReason != R::protocolUnsupported &&
      failureReason != R::runtimeInvalid) {
    return customerConnectFailurePresentation(s, failureReason);
  }
  // 13-15
  if (s.access == A::signedOut) {
    return presentation(s, "Войдите, чтобы включить защиту.", "access.signed_out", Act::signIn,
                        "Нужно войти", Prot::actionRequired, Act::contactSupport);
  }
  // An access state still being determined is shown as checking, ahead of service, network and
  // tunnel, so being offline does not show until access is known.
  if (s.access == A::authenticating || s.access == A::unknown) {
    return presentation(s, "Это займёт пару секунд.", "access.checking", Act::wait,
                        "Проверяем подписку", Prot::notProtected, Act::contactSupport);
  }
  if (s.access == A::expired) {
    return presentation(s, "Продлите её — и защита снова включится.", "access.expired",
                        Act::renewAccess, "Подписка закончилась", Prot::actionRequired,
                        Act::contactSupport);
  }
  // 16-19
  if (s.service == CustomerServiceState::incident) {
    // Service and network are judged before the tunnel, so an incident is shown even when the
    // tunnel reports connected.
    return managed(s, D::service, "service.incident", "Сбой на стороне Vantorell",
                   "Попробуйте подключиться чуть позже.");
  }
  if (s.service == CustomerServiceState::maintenance) {
    return managed(s, D::service, "service.maintenance", "Идут технические работы",
                   "Попробуйте подключиться чуть позже.");
  }
  if (s.network == CustomerNetworkState::offline) {
    return presentation(s, "Подключитесь к сети и попробуйте снова.", "network.offline",
                        Act::retryConnection, "Нет интернета", Prot::actionRequired,
                        Act::openDiagnostics);
  }
  if (s.network == CustomerNetworkState::captive) {
    return managed(s, D::captivePortal, "network.captive", "Сеть просит вход",
                   "Войдите в Wi-Fi и подключитесь снова.");
  }
  // 20-29
  switch (s.tunnel) {
    case T::connected:
      // A running tunnel alone does not count as protection. Without sufficient proof the result
      // is actionRequired; only the return below it yields protected_.
      if (!s.connectionProof.isSufficient()) {
        return presentation(s,
                            "Туннель запущен, но обязательные доказательства маршрута, DNS или "
                            "системной защиты ещё не получены.",
                            "tunnel.proof_incomplete", Act::openDiagnostics, "Проверяем защиту",
                            Prot::actionRequired, Act::retryConnection);
      }
      // The label goes into the Russian body as it stands. localizedBody builds its own sentence
      // from connectedTargetLabel, so the label must travel in the presentation as well.
      return presentation(
          s,
          s.connectedTargetLabel
              ? "Защищённое соединение подтверждено: " + *s.connectedTargetLabel + "."
              : std::string("Трафик защищён."),
          "tunnel.connected", Act::disconnect, "Подключено", Prot::protected_,
          Act::openDiagnostics);
    case T::preparing:
    case T::connecting:
      return presentation(s, "Устанавливаем защищённое соединение.", "tunnel.connecting", Act::wait,
                          "Подключение…", Prot::notProtected, Act::openDiagnostics);
    case T::reconnecting:
      return presentation(s, "Восстанавливаем соединение.", "tunnel.reconnecting", Act::wait,
                          "Переподключение…", Prot::notProtected, Act::openDiagnostics);
    case T::disconnecting:
      return presentation(s, "Отключаем VPN.", "tunnel.disconnecting", Act::wait, "Отключение…",
                          Prot::notProtected, Act::openDiagnostics);
    case T::degraded:
      return presentation(s, "Соединение работает с перебоями.", "tunnel.degraded",
                          Act::openDiagnostics, "Защита ограничена", Prot::actionRequired,
                          Act::retryConnection);
    case T::blocked:
      return presentation(s, "Соединение заблокировано", "tunnel.blocked", Act::openDiagnostics,
                          "Требуется действие", Prot::actionRequired, Act::retryConnection);
    case T::error:
      // Gets here with one of the reasons excluded above, such as unknown or transportFailure,
      // once access, service and network have given no better explanation.
      return tunnelErrorPresentation(s);
    case T::paused:
      return presentation(s, "Защита включится сама.", "tunnel.paused", Act::resume, "На паузе",
                          Prot::notProtected);
    // Both lead to the final return, which offers to connect. A tunnel value without a case would
    // end there too.
    case T::unconfigured:
    case T::disconnected:
      break;
  }
  return presentation(s, "Готов к подключению.", "tunnel.disconnected", Act::connect,
                      "Не подключено", Prot::notProtected, Act::openDiagnostics);
}

// Prefers the candidate address, but only if the authority allows it; a missing, blank or refused
// candidate gives the fallback. The fallback itself is returned without that check, so the caller
// answers for it.
std::string resolveClientSupportDestination(const ResolvedClientCommerceAuthority& authority,
                                            std::optional<std::string_view> candidate,
                                            std::string fallback) {
  if (!candidate) return fallback;
  const std::string_view trimmed = base::text::trimSpace(*candidate);
  // The check and the result use the same trimmed text, so surrounding spaces neither cause a
  // refusal nor reach the caller. The view is copied because it points into the caller's string.
  if (!trimmed.empty() && authority.allowsSupportUrl(trimmed)) return std::string(trimmed);
  return fallback;
}

}  // namespace clientcore::product_truth
