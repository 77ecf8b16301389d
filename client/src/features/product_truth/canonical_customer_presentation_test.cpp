/*
 * Checks the path from a customer's state to the words and buttons on the screen. A state or a
 * connect failure reason becomes a presentation, and the localisers then choose English or Russian
 * texts by its state code, with the stored Russian texts as the fallback. The resolver cases start
 * from one calm state and change a few fields, so a result can be traced to that change. Further
 * tables pin the texts of single codes, the action labels and names, the recovery plans by
 * platform and the choice of support link. The tables of failure reasons and action labels must
 * match their enum counts, so a new value there needs a new row.
 */
#include "client/src/features/product_truth/canonical_customer_presentation.h"

#include <gtest/gtest.h>

#include <functional>

#include "client/src/features/product_truth/canonical_customer_localization.h"

namespace clientcore::product_truth {
namespace {

using Act = CustomerRecoveryAction;
using Prot = CustomerProtectionState;
using R = CustomerConnectFailureReason;
using A = CustomerAccessState;
using T = CustomerTunnelState;
using P = CustomerPermissionState;

// Both localisers are constant and shared by the tests below; the same presentation is passed to
// each, so a difference in the result comes from the language alone.
const l10n::AppLocalizationsEn kEn;
const l10n::AppLocalizationsRu kRu;

// The neutral starting point: unchanged, it resolves to "tunnel.disconnected" with the connect
// action, as the case "29 disconnected" shows. A case can therefore set just the fields it is
// about. Changing a default here shifts the meaning of the cases that rely on it.
CanonicalCustomerState calmState() {
  CanonicalCustomerState s;
  s.access = A::active;
  // The platform decides the actions for a damaged VPN profile: Linux gets diagnostics and
  // support, so the macOS case has to override this field to see the repair action.
  s.platform = ManagedRecoveryPlatform::linux;
  s.tunnel = T::disconnected;
  // The label is in Russian on purpose of the data: if it leaked untranslated into an English
  // text, the Cyrillic check further down would fail.
  s.targetLabel = "Автоматически";
  return s;
}

// The proof that turns a connected tunnel into "tunnel.connected"; without it the same tunnel
// gives "tunnel.proof_incomplete". The last entry is notApplicable, so a proof that does not apply
// does not hold the connection back. The values are positional and must follow the field order of
// CustomerConnectionProof.
CustomerConnectionProof sufficientProof() {
  return {true, true, CustomerProofState::observed, CustomerProofState::observed,
          CustomerProofState::notApplicable};
}

// Runs one state through each failure reason and compares both the texts stored in the
// presentation and the localised ones. The two can differ: for noServers the stored title says
// that there are no locations, while the localised title is the general service issue and the
// missing locations move to the body.
TEST(FailurePresentationTest, AllReasons) {
  // Column order here is English title and body, then Russian title and body. The table of state
  // codes further down puts both titles before both bodies, so rows cannot be copied between them
  // as they are.
  struct Row {
    R reason;
    std::string code;
    Act primary;
    // Not optional, unlike the field it is compared with: a failure has to offer a second action,
    // and an empty secondaryAction fails the comparison.
    Act secondary;
    std::string storedTitle, storedBody;
    std::string enTitle, enBody, ruTitle, ruBody;
  };
  // Shared by the five tunnel codes at the end of the table that have no texts of their own and
  // get the general "tunnel." wording. The apostrophe is the curly one, while some rows use the
  // straight one; strings are compared byte for byte, so the two are not interchangeable.
  const std::string tunnelEnTitle = "Couldn’t connect", tunnelEnBody = "Try again.";
  const std::string tunnelRuTitle = "Не удалось подключиться", tunnelRuBody = "Попробуйте ещё раз.";
  const Row rows[] = {
      {R::subscriptionUnverified, "access.unverified", Act::retryConnection, Act::openDiagnostics,
       "Не удалось проверить подписку", "Нет связи с Vantorell. Повторите чуть позже.",
       "Couldn't check your subscription", "No connection to Vantorell. Try again in a moment.",
       "Не удалось проверить подписку", "Нет связи с Vantorell. Повторите чуть позже."},
      {R::subscriptionExpired, "access.expired", Act::renewAccess, Act::openDiagnostics,
       "Подписка закончилась", "Продлите её — и защита снова включится.", "Your plan has ended",
       "Renew it to turn protection back on.", "Подписка закончилась",
       "Продлите её — и защита снова включится."},
      {R::subscriptionSuspended, "access.suspended", Act::openAccount, Act::openDiagnostics,
       "Доступ приостановлен", "Подробности — в аккаунте.", "Access suspended",
       "See the details in your account.", "Доступ приостановлен", "Подробности — в аккаунте."},
      {R::subscriptionUnavailable, "access.unavailable", Act::openAccount, Act::openDiagnostics,
       "Сейчас нет доступа к VPN", "Подробности — в аккаунте.", "No VPN access right now",
       "Details are in your account.", "Сейчас нет доступа к VPN", "Подробности — в аккаунте."},
      {R::deviceLimit, "access.device_limit", Act::manageDevices, Act::openDiagnostics,
       "Все места для устройств заняты", "Освободите место для этого устройства.",
       "All device slots are in use", "Free up a place for this device.",
       "Все места для устройств заняты", "Освободите место для этого устройства."},
      {R::deviceAllocationPending, "access.device_pending", Act::retryConnection,
       Act::openDiagnostics, "Готовим доступ для устройства",
       "Это займёт до минуты. Попробуйте ещё раз.", "Setting up this device",
       "It takes up to a minute. Try again shortly.", "Готовим доступ для устройства",
       "Это займёт до минуты. Попробуйте ещё раз."},
      {R::deviceAccessUnavailable, "access.device_unavailable", Act::openDiagnostics,
       Act::contactSupport, "Не удалось подключить устройство",
       "Попробуйте позже или напишите в поддержку.", "Couldn't connect this device",
       "Try again later or contact support.", "Не удалось подключить устройство",
       "Попробуйте позже или напишите в поддержку."},
      {R::authenticationRequired, "access.signed_out", Act::signIn, Act::openDiagnostics,
       "Нужно войти", "Войдите, чтобы включить защиту.", "Sign-in required",
       "Sign in to turn on protection.", "Нужно войти", "Войдите, чтобы включить защиту."},
      {R::maintenance, "service.maintenance", Act::retryConnection, Act::openDiagnostics,
       "Идут технические работы", "Попробуйте подключиться чуть позже.", "Maintenance in progress",
       "Try connecting again a little later.", "Идут технические работы",
       "Попробуйте подключиться чуть позже."},
      {R::serverUnavailable, "service.incident", Act::retryConnection, Act::openDiagnostics,
       "Неполадки в сервисе", "Попробуйте подключиться чуть позже.", "Service issue",
       "Try connecting again a little later.", "Неполадки в сервисе",
       "Попробуйте подключиться чуть позже."},
      {R::noServers, "service.no_servers", Act::contactSupport, Act::openDiagnostics,
       "Нет доступных локаций", "Напишите в поддержку — поможем.", "Service issue",
       "No locations available. Contact support and we’ll help.", "Неполадки в сервисе",
       "Нет доступных локаций. Напишите в поддержку — поможем."},
      {R::noInternet, "network.offline", Act::retryConnection, Act::openDiagnostics,
       "Нет интернета", "Подключитесь к сети и попробуйте снова.", "No internet connection",
       "Connect to a network and try again.", "Нет интернета",
       "Подключитесь к сети и попробуйте снова."},
      {R::apiUnreachable, "network.api_unreachable", Act::retryConnection, Act::openDiagnostics,
       "Нет связи с Vantorell", "Проверьте интернет или попробуйте чуть позже.",
       "No connection to Vantorell", "Check your internet or try again a little later.",
       "Нет связи с Vantorell", "Проверьте интернет или попробуйте чуть позже."},
      {R::networkRestricted, "network.restricted", Act::retryConnection, Act::openDiagnostics,
       "Система ограничила сеть", "Проверьте экономию трафика и ограничения сети для Vantorell.",
       "The system restricted this network", "Check data saver and network limits for Vantorell.",
       "Система ограничила сеть", "Проверьте экономию трафика и ограничения сети для Vantorell."},
      {R::captivePortal, "network.captive", Act::openCaptivePortal, Act::openDiagnostics,
       "Сеть просит вход", "Войдите в Wi-Fi и подключитесь снова.", "This network needs sign-in",
       "Sign in to the Wi-Fi, then connect again.", "Сеть просит вход",
       "Войдите в Wi-Fi и подключитесь снова."},
      {R::transportFailure, "tunnel.handshake_timeout", Act::retryConnection, Act::openDiagnostics,
       "Повторите подключение", "Попробуйте ещё раз.", "Try connecting again",
       "The server didn’t respond. Try again.", "Повторите подключение",
       "Сервер не ответил. Попробуйте снова."},
      {R::updateRequired, "update.required", Act::openUpdate, Act::openDiagnostics,
       "Нужно обновление", "Установите новую версию, чтобы подключиться.", "Update required",
       "Install the new version to connect.", "Нужно обновление",
       "Установите новую версию, чтобы подключиться."},
      {R::permissionMissing, "permission.required", Act::openSystemSettings, Act::openDiagnostics,
       "Нужно разрешение", "Разрешите Vantorell использовать VPN.", "VPN permission required",
       "Allow Vantorell to use VPN.", "Нужно разрешение", "Разрешите Vantorell использовать VPN."},
      {R::otherVpn, "permission.other_vpn", Act::openSystemSettings, Act::openDiagnostics,
       "Мешает другой VPN", "Отключите другой VPN в настройках.", "Another VPN is in the way",
       "Turn off the other VPN in Settings.", "Мешает другой VPN",
       "Отключите другой VPN в настройках."},
      {R::profileDamaged, "permission.damaged", Act::repairProfile, Act::openDiagnostics,
       "VPN-профиль повреждён", "Восстановите его, чтобы подключиться.",
       "The VPN profile is damaged", "Repair it to connect.", "VPN-профиль повреждён",
       "Восстановите его, чтобы подключиться."},
      {R::protocolUnsupported, "tunnel.protocol_unsupported", Act::openDiagnostics,
       Act::contactSupport, "Не удалось подключиться", "Обновляем сведения о состоянии.",
       tunnelEnTitle, tunnelEnBody, tunnelRuTitle, tunnelRuBody},
      {R::runtimeInvalid, "tunnel.runtime_invalid", Act::openDiagnostics, Act::contactSupport,
       "Не удалось подключиться", "Обновляем сведения о состоянии.", tunnelEnTitle, tunnelEnBody,
       tunnelRuTitle, tunnelRuBody},
      {R::hostFailure, "tunnel.start_failed", Act::openDiagnostics, Act::contactSupport,
       "Не удалось подключиться", "Обновляем сведения о состоянии.", tunnelEnTitle, tunnelEnBody,
       tunnelRuTitle, tunnelRuBody},
      {R::protectionFailure, "tunnel.protection_failed", Act::openDiagnostics, Act::contactSupport,
       "Не удалось подключиться", "Обновляем сведения о состоянии.", tunnelEnTitle, tunnelEnBody,
       tunnelRuTitle, tunnelRuBody},
      {R::unknown, "tunnel.error", Act::openDiagnostics, Act::contactSupport,
       "Не удалось подключиться", "Обновляем сведения о состоянии.", tunnelEnTitle, tunnelEnBody,
       tunnelRuTitle, tunnelRuBody},
  };
  // Stops the test before the loop when the number of rows differs from the number of reasons, so
  // a reason added to the enum cannot go by without a row. The table has 25 rows now.
  ASSERT_EQ(std::size(rows), static_cast<size_t>(kCustomerConnectFailureReasonCount));
  auto state = calmState();
  // Set although the tunnel is disconnected, to show that the label is copied into a failure
  // presentation whatever the reason is.
  state.connectedTargetLabel = "Germany";
  for (const auto& row : rows) {
    // Adds the state code to the message of a failed check. The checks in the loop are EXPECTs, so
    // one bad row does not hide the ones after it.
    SCOPED_TRACE(row.code);
    auto p = customerConnectFailurePresentation(state, row.reason);
    EXPECT_EQ(p.stateCode, row.code);
    // The same for all reasons, which is why the rows have no column for it.
    EXPECT_EQ(p.protection, Prot::actionRequired);
    // The action follows from the reason and not from the platform: the state here is on Linux,
    // yet profileDamaged gives repairProfile. The resolver gives openDiagnostics for
    // "permission.damaged" on Linux.
    EXPECT_EQ(p.primaryAction, row.primary);
    EXPECT_EQ(p.secondaryAction, row.secondary);
    // The stored texts are checked apart from the localised ones below. For transportFailure the
    // stored body is just "Попробуйте ещё раз.", while the Russian localiser also says that the
    // server did not respond.
    EXPECT_EQ(p.title, row.storedTitle);
    EXPECT_EQ(p.body, row.storedBody);
    EXPECT_EQ(p.connectedTargetLabel, "Germany");
    EXPECT_EQ(localizedTitle(p, kEn), row.enTitle);
    EXPECT_EQ(localizedBody(p, kEn), row.enBody);
    EXPECT_EQ(localizedTitle(p, kRu), row.ruTitle);
    EXPECT_EQ(localizedBody(p, kRu), row.ruBody);
  }
}

// The expected result of a resolver case. The body is not part of it; the bodies are covered by
// the tests after this one. The second action is optional because a paused tunnel offers only
// resume.
struct Want {
  std::string code;
  Prot protection;
  Act primary;
  std::optional<Act> secondary;
  std::string storedTitle;
};

// Resolves the state and compares field by field, so a failure names the field that differs. It
// does not say which case ran: the caller has to set a SCOPED_TRACE first.
void expectPresentation(const CanonicalCustomerState& state, const Want& want) {
  auto p = resolveCanonicalCustomerPresentation(state);
  EXPECT_EQ(p.stateCode, want.code);
  EXPECT_EQ(p.protection, want.protection);
  EXPECT_EQ(p.primaryAction, want.primary);
  EXPECT_EQ(p.secondaryAction, want.secondary);
  EXPECT_EQ(p.title, want.storedTitle);
}

// The number in a case name is the place of its rule in the resolver's order. Most cases trigger
// one rule; some set fields that would also satisfy a later rule and so pin which one wins. Moving
// a rule in the resolver can break those cases even when its own result stays the same.
TEST(PresentationResolverTest, OneCasePerRule) {
  struct Case {
    const char* name;
    // Receives a fresh calm state and changes it in place. Fields it leaves alone keep the values
    // from calmState().
    std::function<void(CanonicalCustomerState&)> change;
    Want want;
  };
  const Case cases[] = {
      {"1 unsupported",
       [](auto& s) { s.update = CustomerUpdateState::unsupported; },
       {"update.unsupported", Prot::actionRequired, Act::openUpdate, Act::contactSupport,
        "Эта версия устарела"}},
      {"2 required while connected",
       [](auto& s) {
         // With this tunnel and proof alone the result would be "tunnel.connected", as in case 21.
         // A required update still wins, so a working connection does not hide it.
         s.update = CustomerUpdateState::required;
         s.tunnel = T::connected;
         s.connectionProof = sufficientProof();
       },
       {"update.required", Prot::actionRequired, Act::openUpdate, Act::contactSupport,
        "Нужно обновление"}},
      {"3 suspended outranks device limit and permission",
       [](auto& s) {
         // The permission set here would by itself give "permission.required", as in case 8, and
         // the tunnel is in error as well. Suspended access is reported first, since granting the
         // permission would not bring the access back.
         s.access = A::suspended;
         s.permission = P::required;
         s.tunnel = T::error;
       },
       {"access.suspended", Prot::actionRequired, Act::openAccount, Act::contactSupport,
        "Доступ приостановлен"}},
      {"4 device limit",
       [](auto& s) { s.access = A::deviceLimit; },
       {"access.device_limit", Prot::actionRequired, Act::manageDevices, Act::contactSupport,
        "Все места для устройств заняты"}},
      {"5 device pending",
       [](auto& s) {
         // Both fields are needed. The last case of the table sets the same reason code with
         // active access and ends at "tunnel.disconnected".
         s.access = A::unavailable;
         s.runtimeAccessReasonCode = "device_slot_pending_reconciliation";
       },
       {"access.device_pending", Prot::actionRequired, Act::retryConnection, Act::openDiagnostics,
        "Устройство пока не подключено"}},
      {"6 device unavailable by runtime reason",
       [](auto& s) {
         // A different reason code with the same access state: the device counts as refused and
         // not as pending, so the first action changes from a retry to diagnostics.
         s.access = A::unavailable;
         s.runtimeAccessReasonCode = "VPN_SCOPE_DENIED";
       },
       {"access.device_unavailable", Prot::actionRequired, Act::openDiagnostics,
        Act::contactSupport, "Не удалось подтвердить доступ"}},
      {"6 device unavailable by the stable code before replacement",
       [](auto& s) {
         // No runtime reason is set here; the stable error code alone is enough to reach the same
         // result. It has to be recognised before rule 11, which would otherwise handle
         // unavailable access and report a general access problem.
         s.access = A::unavailable;
         s.stableErrorCode = "runtime_device_provider_blocked";
       },
       {"access.device_unavailable", Prot::actionRequired, Act::openDiagnostics,
        Act::contactSupport, "Не удалось подтвердить доступ"}},
      {"7 other vpn in capitals with blanks",
       [](auto& s) {
         // The code is matched without regard to case and surrounding blanks: "
         // OTHER_ALWAYS_ON_VPN " is taken as other_always_on_vpn. It makes the result more exact
         // than the plain missing permission, because the customer has to turn off the other VPN.
         s.permission = P::denied;
         s.stableErrorCode = "  OTHER_ALWAYS_ON_VPN ";
       },
       {"permission.other_vpn", Prot::actionRequired, Act::openSystemSettings, Act::openDiagnostics,
        "Мешает другой VPN"}},
      {"8 permission required",
       [](auto& s) { s.permission = P::required; },
       {"permission.required", Prot::actionRequired, Act::openSystemSettings, Act::openDiagnostics,
        "Нужно разрешение"}},
      {"9 damaged profile on Linux",
       [](auto& s) { s.permission = P::damaged; },
       {"permission.damaged", Prot::actionRequired, Act::openDiagnostics, Act::contactSupport,
        "VPN-профиль повреждён"}},
      {"9 damaged profile on macOS",
       [](auto& s) {
         // The same damage as in the case before, on another platform. Here the first action
         // becomes repairProfile and diagnostics move to second place, in line with the profile
         // plans tested at the end.
         s.permission = P::damaged;
         s.platform = ManagedRecoveryPlatform::macos;
       },
       {"permission.damaged", Prot::actionRequired, Act::repairProfile, Act::openDiagnostics,
        "VPN-профиль повреждён"}},
      {"10 requesting",
       [](auto& s) { s.permission = P::requesting; },
       {"permission.requesting", Prot::notProtected, Act::wait, Act::openDiagnostics,
        "Ждём разрешения"}},
      {"11 unverified with expired code",
       [](auto& s) {
         // The access state says only that the check failed, but the error code knows more, so the
         // result is "access.expired". The second action is openDiagnostics here, while access
         // that is plainly expired, case 15, offers contactSupport.
         s.access = A::unverified;
         s.stableErrorCode = "subscription_expired";
       },
       {"access.expired", Prot::actionRequired, Act::renewAccess, Act::openDiagnostics,
        "Подписка закончилась"}},
      {"11 unverified without a code",
       [](auto& s) { s.access = A::unverified; },
       {"access.unverified", Prot::actionRequired, Act::retryConnection, Act::openDiagnostics,
        "Не удалось проверить подписку"}},
      {"11 unavailable with a transport code becomes unavailable",
       [](auto& s) {
         // A transport code says nothing about the subscription, so it is not used to explain the
         // missing access and the general "access.unavailable" is shown. With active access and a
         // tunnel in error the same code gives "tunnel.handshake_timeout", see case 27.
         s.access = A::unavailable;
         s.stableErrorCode = "handshake_timeout";
       },
       {"access.unavailable", Prot::actionRequired, Act::openAccount, Act::openDiagnostics,
        "Сейчас нет доступа к VPN"}},
      {"12 expired access, error with network_unavailable",
       [](auto& s) {
         // The code of the failed tunnel comes before the expired access, which alone gives
         // "access.expired" in case 15. The customer is told about the missing internet first.
         s.access = A::expired;
         s.tunnel = T::error;
         s.stableErrorCode = "network_unavailable";
       },
       {"network.offline", Prot::actionRequired, Act::retryConnection, Act::openDiagnostics,
        "Нет интернета"}},
      {"12 blocked with a sign-in code",
       [](auto& s) {
         // Access is still active in this state; the sign-in prompt comes from the error code
         // alone. A blocked tunnel without a code gives "tunnel.blocked", see case 26.
         s.tunnel = T::blocked;
         s.stableErrorCode = "authentication_failed";
       },
       {"access.signed_out", Prot::actionRequired, Act::signIn, Act::openDiagnostics,
        "Нужно войти"}},
      {"13 signed out",
       [](auto& s) { s.access = A::signedOut; },
       {"access.signed_out", Prot::actionRequired, Act::signIn, Act::contactSupport,
        "Нужно войти"}},
      {"14 authenticating",
       [](auto& s) { s.access = A::authenticating; },
       {"access.checking", Prot::notProtected, Act::wait, Act::contactSupport,
        "Проверяем подписку"}},
      {"14 unknown",
       [](auto& s) { s.access = A::unknown; },
       {"access.checking", Prot::notProtected, Act::wait, Act::contactSupport,
        "Проверяем подписку"}},
      {"15 expired",
       [](auto& s) { s.access = A::expired; },
       {"access.expired", Prot::actionRequired, Act::renewAccess, Act::contactSupport,
        "Подписка закончилась"}},
      {"16 incident",
       [](auto& s) { s.service = CustomerServiceState::incident; },
       {"service.incident", Prot::actionRequired, Act::openStatus, Act::contactSupport,
        "Сбой на стороне Vantorell"}},
      {"17 maintenance",
       [](auto& s) { s.service = CustomerServiceState::maintenance; },
       {"service.maintenance", Prot::actionRequired, Act::openStatus, Act::contactSupport,
        "Идут технические работы"}},
      {"18 offline",
       [](auto& s) { s.network = CustomerNetworkState::offline; },
       {"network.offline", Prot::actionRequired, Act::retryConnection, Act::openDiagnostics,
        "Нет интернета"}},
      {"19 captive",
       [](auto& s) { s.network = CustomerNetworkState::captive; },
       {"network.captive", Prot::actionRequired, Act::openCaptivePortal, Act::retryConnection,
        "Сеть просит вход"}},
      {"20 connected without proof",
       [](auto& s) { s.tunnel = T::connected; },
       {"tunnel.proof_incomplete", Prot::actionRequired, Act::openDiagnostics, Act::retryConnection,
        "Проверяем защиту"}},
      {"21 connected",
       [](auto& s) {
         // The one case of the table that expects the protected state. It takes both fields: case
         // 20 sets only the tunnel and gets actionRequired.
         s.tunnel = T::connected;
         s.connectionProof = sufficientProof();
       },
       {"tunnel.connected", Prot::protected_, Act::disconnect, Act::openDiagnostics, "Подключено"}},
      {"22 preparing",
       [](auto& s) { s.tunnel = T::preparing; },
       {"tunnel.connecting", Prot::notProtected, Act::wait, Act::openDiagnostics, "Подключение…"}},
      {"22 connecting",
       [](auto& s) { s.tunnel = T::connecting; },
       {"tunnel.connecting", Prot::notProtected, Act::wait, Act::openDiagnostics, "Подключение…"}},
      {"23 reconnecting",
       [](auto& s) { s.tunnel = T::reconnecting; },
       {"tunnel.reconnecting", Prot::notProtected, Act::wait, Act::openDiagnostics,
        "Переподключение…"}},
      {"24 disconnecting",
       [](auto& s) { s.tunnel = T::disconnecting; },
       {"tunnel.disconnecting", Prot::notProtected, Act::wait, Act::openDiagnostics,
        "Отключение…"}},
      {"25 degraded",
       [](auto& s) { s.tunnel = T::degraded; },
       {"tunnel.degraded", Prot::actionRequired, Act::openDiagnostics, Act::retryConnection,
        "Защита ограничена"}},
      {"26 blocked",
       [](auto& s) { s.tunnel = T::blocked; },
       {"tunnel.blocked", Prot::actionRequired, Act::openDiagnostics, Act::retryConnection,
        "Требуется действие"}},
      {"27 error with handshake time-out",
       [](auto& s) {
         // The resolver offers a change of location as the second action here. The failure
         // presentation has the same state code for transportFailure but offers diagnostics
         // instead, so the state code alone does not fix the actions.
         s.tunnel = T::error;
         s.stableErrorCode = "handshake_timeout";
       },
       {"tunnel.handshake_timeout", Prot::actionRequired, Act::retryConnection, Act::changeLocation,
        "Повторите подключение"}},
      {"27 error vpn preempted",
       [](auto& s) {
         // Has its own title and leads to the system settings as the second action, as another VPN
         // holding the connection is dealt with there.
         s.tunnel = T::error;
         s.stableErrorCode = "vpn_preempted";
       },
       {"tunnel.vpn_preempted", Prot::actionRequired, Act::retryConnection, Act::openSystemSettings,
        "Подключение прервано другим VPN"}},
      {"27 error socket protection",
       [](auto& s) {
         // This code is kept whole after the "tunnel." prefix, and the localisers have texts under
         // exactly that longer key. Renaming it on one side would drop the customer to the general
         // tunnel texts.
         s.tunnel = T::error;
         s.stableErrorCode = "android_xray_socket_protect_failed";
       },
       {"tunnel.android_xray_socket_protect_failed", Prot::actionRequired, Act::retryConnection,
        Act::openDiagnostics, "Требуется перезапуск защиты сокета"}},
      {"27 error with an unknown code",
       [](auto& s) {
         // An unknown code is not carried into the state code: the result is "tunnel.error" and
         // not "tunnel.weird". Only known codes can therefore reach the localisers this way.
         s.tunnel = T::error;
         s.stableErrorCode = "weird";
       },
       {"tunnel.error", Prot::actionRequired, Act::openDiagnostics, Act::contactSupport,
        "Не удалось подключиться"}},
      {"27 error with route mismatch",
       [](auto& s) {
         // The code is kept in the state code, but the title is the general one. What it changes
         // is the order of actions: another location comes first and a retry second, the reverse
         // of a handshake time-out.
         s.tunnel = T::error;
         s.stableErrorCode = "route_mismatch";
       },
       {"tunnel.route_mismatch", Prot::actionRequired, Act::changeLocation, Act::retryConnection,
        "Не удалось подключиться"}},
      {"27 error with a public network code gets the tunnel prefix",
       [](auto& s) {
         // The raw code is first mapped to its public form and then prefixed: network_changed
         // becomes network.constrained and ends as "tunnel.network.constrained". The prefix
         // matters, since the localisers give their general tunnel texts to codes that start with
         // "tunnel.".
         s.tunnel = T::error;
         s.stableErrorCode = "network_changed";
       },
       {"tunnel.network.constrained", Prot::actionRequired, Act::retryConnection,
        Act::changeLocation, "Повторите подключение"}},
      {"28 paused",
       [](auto& s) { s.tunnel = T::paused; },
       {"tunnel.paused", Prot::notProtected, Act::resume, std::nullopt, "На паузе"}},
      {"29 unconfigured",
       [](auto& s) { s.tunnel = T::unconfigured; },
       {"tunnel.disconnected", Prot::notProtected, Act::connect, Act::openDiagnostics,
        "Не подключено"}},
      {"29 disconnected",
       [](auto&) {},
       {"tunnel.disconnected", Prot::notProtected, Act::connect, Act::openDiagnostics,
        "Не подключено"}},
      {"device pending with access active is not rule 5",
       [](auto& s) { s.runtimeAccessReasonCode = "device_slot_pending_reconciliation"; },
       {"tunnel.disconnected", Prot::notProtected, Act::connect, Act::openDiagnostics,
        "Не подключено"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so changes made by one case cannot reach the next and the order of
    // the table does not matter.
    auto state = calmState();
    c.change(state);
    expectPresentation(state, c.want);
  }
}

// Covers what the case table leaves out: the stored body, how the label of the connected location
// gets into it, and the signature.
TEST(PresentationResolverTest, ConnectedBodyAndTransportTitle) {
  auto state = calmState();
  state.tunnel = T::connected;
  state.connectionProof = sufficientProof();
  EXPECT_EQ(resolveCanonicalCustomerPresentation(state).body, "Трафик защищён.");
  // The label is in Russian and the stored body uses it as it is. The localisers build their own
  // sentence from the label, so English shows "Germany" for it and not the Russian word from the
  // body.
  state.connectedTargetLabel = "Германия";
  auto connected = resolveCanonicalCustomerPresentation(state);
  EXPECT_EQ(connected.body, "Защищённое соединение подтверждено: Германия.");
  EXPECT_EQ(localizedBody(connected, kEn), "Your traffic is protected · Germany");
  EXPECT_EQ(localizedBody(connected, kRu), "Трафик защищён · Германия");
  // The signature holds the code, the protection and the first action, but not the label. Moving
  // from one country to another while connected therefore leaves it unchanged.
  EXPECT_EQ(connected.stateRecoverySignature(), "tunnel.connected|protected|disconnect");
  // The whole label goes to the country localiser, which leaves a "country, city" text alone.
  state.connectedTargetLabel = "Germany, Berlin";
  EXPECT_EQ(localizedBody(resolveCanonicalCustomerPresentation(state), kRu),
            "Трафик защищён · Germany, Berlin");

  auto timeout = calmState();
  timeout.tunnel = T::error;
  timeout.stableErrorCode = "handshake_timeout";
  auto p = resolveCanonicalCustomerPresentation(timeout);
  // The stored body is a general hint, while the localised title in the next check is picked by
  // the state code. The two sources are independent, and a change to one does not update the
  // other.
  EXPECT_EQ(p.body, "Выберите доступное действие или откройте диагностику.");
  EXPECT_EQ(localizedTitle(p, kEn), "Try connecting again");
  EXPECT_EQ(p.stateRecoverySignature(), "tunnel.handshake_timeout|actionRequired|retryConnection");
}

// Builds presentations by hand, without the resolver, so it tests only the lookup from state code
// to text.
TEST(PresentationTextsTest, EveryStateCodeInBothLanguages) {
  struct Row {
    // Both titles come first, then both bodies, each pair in the order English, Russian. All
    // columns are strings, so values put in the wrong order still compile and show up only as
    // failed checks.
    std::string code, enTitle, ruTitle, enBody, ruBody;
  };
  const Row rows[] = {
      {"access.unverified", "Couldn't check your subscription", "Не удалось проверить подписку",
       "No connection to Vantorell. Try again in a moment.",
       "Нет связи с Vantorell. Повторите чуть позже."},
      {"access.unavailable", "No VPN access right now", "Сейчас нет доступа к VPN",
       "Details are in your account.", "Подробности — в аккаунте."},
      {"access.device_pending", "Setting up this device", "Готовим доступ для устройства",
       "It takes up to a minute. Try again shortly.", "Это займёт до минуты. Попробуйте ещё раз."},
      {"access.device_unavailable", "Couldn't connect this device",
       "Не удалось подключить устройство", "Try again later or contact support.",
       "Попробуйте позже или напишите в поддержку."},
      {"network.api_unreachable", "No connection to Vantorell", "Нет связи с Vantorell",
       "Check your internet or try again a little later.",
       "Проверьте интернет или попробуйте чуть позже."},
      {"network.restricted", "The system restricted this network", "Система ограничила сеть",
       "Check data saver and network limits for Vantorell.",
       "Проверьте экономию трафика и ограничения сети для Vantorell."},
      {"update.unsupported", "This version is out of date", "Эта версия устарела",
       "Update Vantorell to connect.", "Обновите Vantorell, чтобы подключиться."},
      {"update.required", "Update required", "Нужно обновление",
       "Install the new version to connect.", "Установите новую версию, чтобы подключиться."},
      {"access.suspended", "Access suspended", "Доступ приостановлен",
       "See the details in your account.", "Подробности — в аккаунте."},
      {"access.device_limit", "All device slots are in use", "Все места для устройств заняты",
       "Free up a place for this device.", "Освободите место для этого устройства."},
      {"permission.required", "VPN permission required", "Нужно разрешение",
       "Allow Vantorell to use VPN.", "Разрешите Vantorell использовать VPN."},
      {"permission.other_vpn", "Another VPN is in the way", "Мешает другой VPN",
       "Turn off the other VPN in Settings.", "Отключите другой VPN в настройках."},
      {"permission.damaged", "The VPN profile is damaged", "VPN-профиль повреждён",
       "Repair it to connect.", "Восстановите его, чтобы подключиться."},
      {"permission.requesting", "Waiting for permission", "Ждём разрешения",
       "Confirm the request in the system dialog.", "Подтвердите запрос в системном окне."},
      {"access.signed_out", "Sign-in required", "Нужно войти", "Sign in to turn on protection.",
       "Войдите, чтобы включить защиту."},
      {"access.checking", "Checking your plan", "Проверяем подписку", "This takes a moment.",
       "Это займёт пару секунд."},
      {"access.expired", "Your plan has ended", "Подписка закончилась",
       "Renew it to turn protection back on.", "Продлите её — и защита снова включится."},
      {"service.incident", "Service issue", "Неполадки в сервисе",
       "Try connecting again a little later.", "Попробуйте подключиться чуть позже."},
      {"service.no_servers", "Service issue", "Неполадки в сервисе",
       "No locations available. Contact support and we’ll help.",
       "Нет доступных локаций. Напишите в поддержку — поможем."},
      {"service.maintenance", "Maintenance in progress", "Идут технические работы",
       "Try connecting again a little later.", "Попробуйте подключиться чуть позже."},
      {"network.offline", "No internet connection", "Нет интернета",
       "Connect to a network and try again.", "Подключитесь к сети и попробуйте снова."},
      {"network.captive", "This network needs sign-in", "Сеть просит вход",
       "Sign in to the Wi-Fi, then connect again.", "Войдите в Wi-Fi и подключитесь снова."},
      {"tunnel.proof_incomplete", "Checking protection", "Проверяем защиту", "One moment.",
       "Ещё секунду."},
      {"tunnel.connected", "Connected", "Подключено", "Your traffic is protected.",
       "Трафик защищён."},
      {"tunnel.connecting", "Connecting…", "Подключение…", "Setting up a protected connection.",
       "Устанавливаем защищённое соединение."},
      {"tunnel.reconnecting", "Reconnecting…", "Переподключение…", "Restoring the connection.",
       "Восстанавливаем соединение."},
      {"tunnel.disconnecting", "Disconnecting…", "Отключение…", "Turning the VPN off.",
       "Отключаем VPN."},
      {"tunnel.degraded", "Protection limited", "Защита ограничена", "The connection is unstable.",
       "Соединение работает с перебоями."},
      {"tunnel.blocked", "Action required", "Требуется действие", "The connection is blocked",
       "Соединение заблокировано"},
      {"tunnel.handshake_timeout", "Try connecting again", "Повторите подключение",
       "The server didn’t respond. Try again.", "Сервер не ответил. Попробуйте снова."},
      {"tunnel.vpn_preempted", "Interrupted by another VPN", "Подключение прервано другим VPN",
       "Another VPN app took over the connection. Reconnect or check your system VPN settings.",
       "Другой VPN перехватил соединение. Подключитесь снова или проверьте настройки VPN."},
      {"tunnel.android_xray_socket_protect_failed", "Socket protection restart required",
       "Требуется перезапуск защиты сокета",
       "Android did not confirm outbound VPN socket protection. Reconnect or check your system VPN "
       "settings.",
       "Система Android не подтвердила защиту исходящего сокета VPN. Повторите подключение или "
       "проверьте "
       "настройки VPN."},
      {"tunnel.disconnected", "Not connected", "Не подключено", "Ready to connect.",
       "Готов к подключению."},
      {"tunnel.paused", "Paused", "На паузе", "Protection turns back on by itself.",
       "Защита включится сама."},
      // Fallbacks: a "tunnel." code without texts of its own, and any other code.
      {"tunnel.kill_switch_failed", "Couldn’t connect", "Не удалось подключиться", "Try again.",
       "Попробуйте ещё раз."},
      {"Tunnel.Connected", "stored title", "stored title", "stored body", "stored body"},
      {"custom.thing", "stored title", "stored title", "stored body", "stored body"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    // The label stays empty, so "tunnel.connected" gives the plain sentence without the " ·
    // Germany" ending that the test above expects.
    CanonicalCustomerPresentation p;
    p.stateCode = row.code;
    // Marker texts that no localiser would produce. For a code with texts of its own they must not
    // appear; for an unknown code such as "custom.thing" they must come back unchanged in both
    // languages. "Tunnel.Connected" also returns them, so codes are compared with regard to case
    // and the "tunnel." fallback does not catch it.
    p.title = "stored title";
    p.body = "stored body";
    EXPECT_EQ(localizedTitle(p, kEn), row.enTitle);
    EXPECT_EQ(localizedTitle(p, kRu), row.ruTitle);
    EXPECT_EQ(localizedBody(p, kEn), row.enBody);
    EXPECT_EQ(localizedBody(p, kRu), row.ruBody);
  }
}

// Looks for the bytes 0xD0 and 0xD1, with which the Russian letters start in UTF-8: "А" is D0 90
// and "ё" is D1 91. Neither value can be a continuation byte, so a curly apostrophe, E2 80 99, or
// an ellipsis does not count as a hit. An empty text gives false.
bool hasCyrillic(const std::string& text) {
  // The bytes must be read as unsigned: where char is signed, 0xD0 would be -48 and would not
  // equal 208, so the function would find nothing.
  for (unsigned char c : text) {
    if (c == 0xD0 || c == 0xD1) return true;
  }
  return false;
}

// Every state code the resolver and the failure presentation can produce reads in English.
TEST(PresentationTextsTest, EveryProducibleCodeHasEnglishTexts) {
  std::vector<CanonicalCustomerState> states;
  // The error codes to combine with the states: no code, an unknown one, the wire names of all
  // tunnel errors and the public codes. The lists come from the product code, so a code added
  // there is covered without a change here.
  const std::vector<std::optional<std::string>> codes = [] {
    std::vector<std::optional<std::string>> out = {std::nullopt, "weird"};
    // Walks the enum by number, which needs its values to run from 0 without gaps up to the count.
    for (int i = 0; i < tunnel::kTunnelErrorCodeCount; ++i) {
      out.emplace_back(std::string(tunnel::wireName(static_cast<tunnel::TunnelErrorCode>(i))));
    }
    for (auto code : publicErrorCodes()) out.emplace_back(std::string(code));
    // Added by hand, as the resolver has a result of its own for this code; see the socket
    // protection case above.
    out.emplace_back("android_xray_socket_protect_failed");
    return out;
  }();
  // Combines each access state with each tunnel state and each code, since the result can depend
  // on all three. The bounds name the last values of the enums: a value declared after unavailable
  // or error would not be visited until the bound is moved.
  for (int access = 0; access <= static_cast<int>(A::unavailable); ++access) {
    for (int tunnelState = 0; tunnelState <= static_cast<int>(T::error); ++tunnelState) {
      for (const auto& code : codes) {
        auto s = calmState();
        s.access = static_cast<A>(access);
        s.tunnel = static_cast<T>(tunnelState);
        s.stableErrorCode = code;
        states.push_back(s);
      }
    }
  }
  // The remaining fields are changed one at a time on a calm state. With active access and a
  // disconnected tunnel nothing else competes with them, so their own state codes come out.
  for (auto update : {CustomerUpdateState::required, CustomerUpdateState::unsupported}) {
    auto s = calmState();
    s.update = update;
    states.push_back(s);
  }
  for (auto permission : {P::required, P::denied, P::damaged, P::requesting}) {
    auto s = calmState();
    s.permission = permission;
    states.push_back(s);
  }
  for (auto service : {CustomerServiceState::incident, CustomerServiceState::maintenance}) {
    auto s = calmState();
    s.service = service;
    states.push_back(s);
  }
  for (auto network : {CustomerNetworkState::offline, CustomerNetworkState::captive}) {
    auto s = calmState();
    s.network = network;
    states.push_back(s);
  }
  std::vector<CanonicalCustomerPresentation> presentations;
  for (const auto& s : states) presentations.push_back(resolveCanonicalCustomerPresentation(s));
  // Failure reasons do not pass through the resolver and bring codes it may not give, such as
  // "service.no_servers", so they are added separately.
  for (int r = 0; r < kCustomerConnectFailureReasonCount; ++r) {
    presentations.push_back(customerConnectFailurePresentation(calmState(), static_cast<R>(r)));
  }
  for (const auto& p : presentations) {
    SCOPED_TRACE(p.stateCode);
    // Works because the stored texts are Russian: when a state code has no English text and is not
    // caught by the "tunnel." fallback, the localiser returns the stored text and the Cyrillic
    // letters give it away.
    EXPECT_FALSE(hasCyrillic(localizedTitle(p, kEn)));
    EXPECT_FALSE(hasCyrillic(localizedBody(p, kEn)));
  }
}

// Pins the button texts in both languages and the language-free names of the same actions.
TEST(PresentationTextsTest, ActionLabels) {
  const std::vector<std::tuple<Act, std::string, std::string>> labels = {
      {Act::connect, "Connect", "Подключиться"},
      {Act::disconnect, "Disconnect", "Отключить"},
      {Act::resume, "Resume", "Возобновить"},
      {Act::wait, "Wait", "Подождать"},
      {Act::signIn, "Sign in", "Войти"},
      {Act::openAccount, "Open account", "Открыть аккаунт"},
      {Act::renewAccess, "Renew plan", "Продлить подписку"},
      {Act::manageDevices, "Manage devices", "Управлять устройствами"},
      {Act::openUpdate, "Update", "Обновить"},
      {Act::openSystemSettings, "Open settings", "Открыть настройки"},
      {Act::repairProfile, "Repair profile", "Восстановить профиль"},
      {Act::openStatus, "Check status", "Проверить статус"},
      {Act::openCaptivePortal, "Open network sign-in", "Открыть вход в сеть"},
      {Act::changeLocation, "Change location", "Сменить локацию"},
      {Act::retryConnection, "Try again", "Повторить"},
      {Act::openDiagnostics, "Open diagnostics", "Открыть диагностику"},
      {Act::contactSupport, "Contact support", "Написать в поддержку"},
  };
  // Holds the table to one row per action, 17 now. An action added to the enum stops the test here
  // until it has its labels.
  ASSERT_EQ(labels.size(), static_cast<size_t>(kCustomerRecoveryActionCount));
  for (const auto& [action, en, ru] : labels) {
    SCOPED_TRACE(en);
    EXPECT_EQ(localizedCustomerRecoveryAction(kEn, action), en);
    EXPECT_EQ(localizedCustomerRecoveryAction(kRu, action), ru);
  }
  // The position in this list is the enum value, so the list must follow the declaration order:
  // index 4 has to be signIn. The label table above names its values and does not depend on the
  // order.
  const std::vector<std::string> names = {"connect",
                                          "disconnect",
                                          "resume",
                                          "wait",
                                          "signIn",
                                          "openAccount",
                                          "renewAccess",
                                          "manageDevices",
                                          "openUpdate",
                                          "openSystemSettings",
                                          "repairProfile",
                                          "openStatus",
                                          "openCaptivePortal",
                                          "changeLocation",
                                          "retryConnection",
                                          "openDiagnostics",
                                          "contactSupport"};
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(customerRecoveryActionName(static_cast<Act>(i)), names[i]);
  }
  // The enumerator ends in an underscore because the plain word is a C++ keyword, but the name
  // must be without it. This name is the middle part of the signature, as in
  // "tunnel.connected|protected|disconnect".
  EXPECT_EQ(customerProtectionStateName(Prot::protected_), "protected");
  EXPECT_EQ(customerProtectionStateName(Prot::notProtected), "notProtected");
  EXPECT_EQ(customerProtectionStateName(Prot::actionRequired), "actionRequired");
}

// Checks the plans in three steps: diagnoses with one plan for all platforms, the profile
// diagnosis whose plan depends on the platform, and the translation of a plan's actions into
// customer actions.
TEST(ManagedRecoveryPlanTest, EveryClassAndPlatform) {
  using D = ManagedRecoveryDiagnosisClass;
  using M = ManagedRecoveryAction;
  using Pl = ManagedRecoveryPlatform;
  const std::vector<Pl> platforms = {Pl::android, Pl::ios,   Pl::macos,
                                     Pl::windows, Pl::linux, Pl::unknown};
  // For a diagnosis whose plan must not depend on the platform: it asks for the plan on each
  // listed platform, unknown included, and expects the same pair. The profile diagnosis cannot go
  // through it.
  auto expectAll = [&](D d, M primary, M secondary) {
    for (auto pl : platforms) {
      SCOPED_TRACE(static_cast<int>(pl));
      EXPECT_EQ(resolveManagedRecoveryPlan(d, pl), (ManagedRecoveryPlan{primary, secondary}));
    }
  };
  // These pairs reappear in the resolver cases. For example, transport gives a retry and then a
  // change of location, as the handshake time-out does, and deviceLimit gives device management
  // and then support, as in case 4.
  expectAll(D::permission, M::openSystemSettings, M::openDiagnostics);
  expectAll(D::captivePortal, M::openCaptivePortal, M::retryConnection);
  expectAll(D::serverLocation, M::changeLocation, M::retryConnection);
  expectAll(D::transport, M::retryConnection, M::changeLocation);
  expectAll(D::update, M::openUpdate, M::contactSupport);
  expectAll(D::deviceLimit, M::manageDevices, M::contactSupport);
  expectAll(D::service, M::openStatus, M::contactSupport);
  expectAll(D::setup, M::openDiagnostics, M::contactSupport);
  expectAll(D::unknown, M::openDiagnostics, M::contactSupport);
  // Android and Windows lead to the system settings, iOS and macOS to the repair action. Linux and
  // an unknown platform offer neither and fall back to diagnostics and support, the same pair as
  // for an unknown diagnosis.
  const std::vector<std::pair<Pl, ManagedRecoveryPlan>> profile = {
      {Pl::android, {M::openSystemSettings, M::openDiagnostics}},
      {Pl::windows, {M::openSystemSettings, M::openDiagnostics}},
      {Pl::ios, {M::repairProfile, M::openDiagnostics}},
      {Pl::macos, {M::repairProfile, M::openDiagnostics}},
      {Pl::linux, {M::openDiagnostics, M::contactSupport}},
      {Pl::unknown, {M::openDiagnostics, M::contactSupport}},
  };
  for (const auto& [pl, plan] : profile) {
    EXPECT_EQ(resolveManagedRecoveryPlan(D::profile, pl), plan) << static_cast<int>(pl);
  }
  // The wire codes use underscores, unlike the names returned by customerRecoveryActionName():
  // "open_status" here, "openStatus" there. Customer actions such as connect, wait or signIn have
  // no row, as these plans do not contain them.
  const std::vector<std::tuple<M, std::string, Act>> actions = {
      {M::openSystemSettings, "open_system_settings", Act::openSystemSettings},
      {M::repairProfile, "repair_profile", Act::repairProfile},
      {M::openCaptivePortal, "open_captive_portal", Act::openCaptivePortal},
      {M::changeLocation, "change_location", Act::changeLocation},
      {M::retryConnection, "retry_connection", Act::retryConnection},
      {M::openUpdate, "open_update", Act::openUpdate},
      {M::manageDevices, "manage_devices", Act::manageDevices},
      {M::openStatus, "open_status", Act::openStatus},
      {M::openDiagnostics, "open_diagnostics", Act::openDiagnostics},
      {M::contactSupport, "contact_support", Act::contactSupport},
  };
  for (const auto& [m, wire, customer] : actions) {
    EXPECT_EQ(wireCode(m), wire);
    EXPECT_EQ(customerRecoveryAction(m), customer);
  }
}

// Covers both parts of the decision: whether anything is left after trimming, and whether the
// authority allows the link.
TEST(SupportDestinationTest, TrimsOrFallsBack) {
  // Default-constructed, with no permission granted explicitly. The help page is still accepted
  // under it and the billing page is not, so the refusal depends on the link and not only on the
  // authority.
  const ResolvedClientCommerceAuthority closed;
  // Three blanks trim to nothing and count the same as a missing candidate in the next check.
  EXPECT_EQ(resolveClientSupportDestination(closed, "   ", "https://fallback/"),
            "https://fallback/");
  EXPECT_EQ(resolveClientSupportDestination(closed, std::nullopt, "https://fallback/"),
            "https://fallback/");
  // The result is the trimmed link, without the two blanks on either side. The short fallback "f"
  // makes it plain which of the two came back.
  EXPECT_EQ(resolveClientSupportDestination(closed, "  https://vantorell.app/help  ", "f"),
            "https://vantorell.app/help");
  EXPECT_EQ(resolveClientSupportDestination(closed, "https://vantorell.app/billing", "f"), "f");
  // Positional flags in the field order of ResolvedClientCommerceAuthority; only the third is set.
  // That is enough for the billing link, refused just above, to be returned in trimmed form.
  const ResolvedClientCommerceAuthority managed{false, false, true};
  EXPECT_EQ(resolveClientSupportDestination(managed, " https://vantorell.app/billing ", "f"),
            "https://vantorell.app/billing");
}

}  // namespace
}  // namespace clientcore::product_truth
