/*
 * Picks the English or Russian title, body and button label that a customer reads. Title and body
 * go by the state code: first an exact match in a constant table, then one shared pair for other
 * codes that start with "tunnel.", and last the text the presentation already carries. A connected
 * tunnel with a target label skips the lookup for its body, which names the place. Button labels
 * ignore the state code and are indexed by the numeric value of the action.
 */
#include "client/src/features/product_truth/canonical_customer_localization.h"

#include <array>
#include <string_view>

#include "client/src/features/vpn/presentation/vpn_location_localization.h"

namespace clientcore::product_truth {
namespace {

// The views point at string literals, which live for the whole run, so a row can be copied or
// pointed to freely. A view of a temporary string must not be stored here.
struct Texts {
  std::string_view title;
  std::string_view body;
};

// Both languages sit in one row, so one lookup by code serves either. A pair left out would still
// compile and show as empty text.
struct StateTexts {
  std::string_view code;
  Texts english;
  Texts russian;
};

// One row per state code that has texts of its own.
constexpr std::array<StateTexts, 34> kStateTexts = {{
    {"access.unverified",
     {"Couldn't check your subscription", "No connection to Vantorell. Try again in a moment."},
     {"Не удалось проверить подписку", "Нет связи с Vantorell. Повторите чуть позже."}},
    {"access.unavailable",
     {"No VPN access right now", "Details are in your account."},
     {"Сейчас нет доступа к VPN", "Подробности — в аккаунте."}},
    {"access.device_pending",
     {"Setting up this device", "It takes up to a minute. Try again shortly."},
     {"Готовим доступ для устройства", "Это займёт до минуты. Попробуйте ещё раз."}},
    {"access.device_unavailable",
     {"Couldn't connect this device", "Try again later or contact support."},
     {"Не удалось подключить устройство", "Попробуйте позже или напишите в поддержку."}},
    {"network.api_unreachable",
     {"No connection to Vantorell", "Check your internet or try again a little later."},
     {"Нет связи с Vantorell", "Проверьте интернет или попробуйте чуть позже."}},
    {"network.restricted",
     {"The system restricted this network", "Check data saver and network limits for Vantorell."},
     {"Система ограничила сеть", "Проверьте экономию трафика и ограничения сети для Vantorell."}},
    {"update.unsupported",
     {"This version is out of date", "Update Vantorell to connect."},
     {"Эта версия устарела", "Обновите Vantorell, чтобы подключиться."}},
    {"update.required",
     {"Update required", "Install the new version to connect."},
     {"Нужно обновление", "Установите новую версию, чтобы подключиться."}},
    {"access.suspended",
     {"Access suspended", "See the details in your account."},
     {"Доступ приостановлен", "Подробности — в аккаунте."}},
    {"access.device_limit",
     {"All device slots are in use", "Free up a place for this device."},
     {"Все места для устройств заняты", "Освободите место для этого устройства."}},
    {"permission.required",
     {"VPN permission required", "Allow Vantorell to use VPN."},
     {"Нужно разрешение", "Разрешите Vantorell использовать VPN."}},
    {"permission.other_vpn",
     {"Another VPN is in the way", "Turn off the other VPN in Settings."},
     {"Мешает другой VPN", "Отключите другой VPN в настройках."}},
    {"permission.damaged",
     {"The VPN profile is damaged", "Repair it to connect."},
     {"VPN-профиль повреждён", "Восстановите его, чтобы подключиться."}},
    {"permission.requesting",
     {"Waiting for permission", "Confirm the request in the system dialog."},
     {"Ждём разрешения", "Подтвердите запрос в системном окне."}},
    {"access.signed_out",
     {"Sign-in required", "Sign in to turn on protection."},
     {"Нужно войти", "Войдите, чтобы включить защиту."}},
    {"access.checking",
     {"Checking your plan", "This takes a moment."},
     {"Проверяем подписку", "Это займёт пару секунд."}},
    {"access.expired",
     {"Your plan has ended", "Renew it to turn protection back on."},
     {"Подписка закончилась", "Продлите её — и защита снова включится."}},
    {"service.incident",
     {"Service issue", "Try connecting again a little later."},
     {"Неполадки в сервисе", "Попробуйте подключиться чуть позже."}},
    {"service.no_servers",
     {"Service issue", "No locations available. Contact support and we’ll help."},
     {"Неполадки в сервисе", "Нет доступных локаций. Напишите в поддержку — поможем."}},
    {"service.maintenance",
     {"Maintenance in progress", "Try connecting again a little later."},
     {"Идут технические работы", "Попробуйте подключиться чуть позже."}},
    {"network.offline",
     {"No internet connection", "Connect to a network and try again."},
     {"Нет интернета", "Подключитесь к сети и попробуйте снова."}},
    {"network.captive",
     {"This network needs sign-in", "Sign in to the Wi-Fi, then connect again."},
     {"Сеть просит вход", "Войдите в Wi-Fi и подключитесь снова."}},
    {"tunnel.proof_incomplete",
     {"Checking protection", "One moment."},
     {"Проверяем защиту", "Ещё секунду."}},
    {"tunnel.connected",
     {"Connected", "Your traffic is protected."},
     {"Подключено", "Трафик защищён."}},
    {"tunnel.connecting",
     {"Connecting…", "Setting up a protected connection."},
     {"Подключение…", "Устанавливаем защищённое соединение."}},
    {"tunnel.reconnecting",
     {"Reconnecting…", "Restoring the connection."},
     {"Переподключение…", "Восстанавливаем соединение."}},
    {"tunnel.disconnecting",
     {"Disconnecting…", "Turning the VPN off."},
     {"Отключение…", "Отключаем VPN."}},
    {"tunnel.degraded",
     {"Protection limited", "The connection is unstable."},
     {"Защита ограничена", "Соединение работает с перебоями."}},
    {"tunnel.blocked",
     {"Action required", "The connection is blocked"},
     {"Требуется действие", "Соединение заблокировано"}},
    {"tunnel.handshake_timeout",
     {"Try connecting again", "The server didn’t respond. Try again."},
     {"Повторите подключение", "Сервер не ответил. Попробуйте снова."}},
    {"tunnel.vpn_preempted",
     {"Interrupted by another VPN",
      "Another VPN app took over the connection. Reconnect or check your system VPN settings."},
     {"Подключение прервано другим VPN",
      "Другой VPN перехватил соединение. Подключитесь снова или проверьте настройки VPN."}},
    {"tunnel.android_xray_socket_protect_failed",
     {"Socket protection restart required",
      "Android did not confirm outbound VPN socket protection. Reconnect or check your system VPN "
      "settings."},
     {"Требуется перезапуск защиты сокета",
      "Система Android не подтвердила защиту исходящего сокета VPN. Повторите подключение или "
      "проверьте настройки VPN."}},
    {"tunnel.disconnected",
     {"Not connected", "Ready to connect."},
     {"Не подключено", "Готов к подключению."}},
    {"tunnel.paused",
     {"Paused", "Protection turns back on by itself."},
     {"На паузе", "Защита включится сама."}},
}};

// Codes of the tunnel without texts of their own read the same everywhere.
constexpr Texts kTunnelFallbackEnglish = {"Couldn’t connect", "Try again."};
constexpr Texts kTunnelFallbackRussian = {"Не удалось подключиться", "Попробуйте ещё раз."};

// Returns a pointer into the constant tables, or null when the code has no text here and the
// caller must use its own. "tunnel.paused" finds its row, "tunnel.abc" gets the shared tunnel
// pair, and "service.abc" gives null.
const Texts* textsFor(std::string_view code, bool russian) {
  for (const auto& row : kStateTexts) {
    if (row.code == code) return russian ? &row.russian : &row.english;
  }
  // Must stay after the loop: tested first, it would hide rows such as "tunnel.connected" behind
  // the general failure text. The prefix includes the dot, so "tunnels" does not qualify.
  if (code.starts_with("tunnel."))
    return russian ? &kTunnelFallbackRussian : &kTunnelFallbackEnglish;
  return nullptr;
}

// Nothing in a row says which action it belongs to; its position in kActionLabels decides that.
struct ActionLabel {
  std::string_view english;
  std::string_view russian;
};

// Rows follow the numeric order of CustomerRecoveryAction, because the value is used as the index:
// value 0 reads "Connect", value 3 "Wait". An action inserted in the middle of the enum needs its
// row at the same place, or the later buttons show a neighbour's label. Too many rows fail to
// compile, but too few leave empty labels at the end.
constexpr std::array<ActionLabel, kCustomerRecoveryActionCount> kActionLabels = {{
    {"Connect", "Подключиться"},
    {"Disconnect", "Отключить"},
    {"Resume", "Возобновить"},
    {"Wait", "Подождать"},
    {"Sign in", "Войти"},
    {"Open account", "Открыть аккаунт"},
    {"Renew plan", "Продлить подписку"},
    {"Manage devices", "Управлять устройствами"},
    {"Update", "Обновить"},
    {"Open settings", "Открыть настройки"},
    {"Repair profile", "Восстановить профиль"},
    {"Check status", "Проверить статус"},
    {"Open network sign-in", "Открыть вход в сеть"},
    {"Change location", "Сменить локацию"},
    {"Try again", "Повторить"},
    {"Open diagnostics", "Открыть диагностику"},
    {"Contact support", "Написать в поддержку"},
}};

}  // namespace

// For a code that textsFor knows, the table wins in Russian too, so changing a title where the
// presentation is built does not change what is returned here. The presentation's own title serves
// only the codes that get null.
std::string localizedTitle(const CanonicalCustomerPresentation& p,
                           const l10n::AppLocalizations& l10n) {
  const Texts* texts = textsFor(p.stateCode, l10n.isRussian());
  return texts ? std::string(texts->title) : p.title;
}

// Follows the same lookup as localizedTitle, except for a connected tunnel with a target label,
// whose body is put together on the spot.
std::string localizedBody(const CanonicalCustomerPresentation& p,
                          const l10n::AppLocalizations& l10n) {
  // Has to come before the lookup, since "tunnel.connected" has a row and would give the general
  // sentence without the place. With no label the condition is false and that row is used.
  if (p.stateCode == "tunnel.connected" && p.connectedTargetLabel) {
    // The body in p is not reused here: it is a Russian sentence around the raw label, so the text
    // is built again with the country name in the reader's language.
    return std::string(l10n.isRussian() ? "Трафик защищён · " : "Your traffic is protected · ") +
           vpn::localizedVpnRuntimeCountryName(l10n, *p.connectedTargetLabel);
  }
  const Texts* texts = textsFor(p.stateCode, l10n.isRussian());
  return texts ? std::string(texts->body) : p.body;
}

std::string localizedCustomerRecoveryAction(const l10n::AppLocalizations& l10n,
                                            CustomerRecoveryAction action) {
  // operator[] of std::array does not check the index, so the value has to lie between 0 and
  // kCustomerRecoveryActionCount - 1. There is no fallback label for an action outside the table.
  const ActionLabel& label = kActionLabels[static_cast<size_t>(action)];
  return std::string(l10n.isRussian() ? label.russian : label.english);
}

}  // namespace clientcore::product_truth
