/*
 * Looks up the name and the two texts of a settings failure in one constant table, indexed by the
 * enum's numeric value. The name, English and Russian lookups all read the same row, so one edit
 * there covers them together. The language is chosen only when a message is built.
 */
#include "client/src/features/settings/presentation/settings_error.h"

namespace clientcore::settings {
namespace {

// The fields are views into string literals, which live as long as the program, so english() and
// russian() can hand them out without copying.
struct Texts {
  std::string_view name;
  std::string_view english;
  std::string_view russian;
};

// Rows must follow the order of SettingsError, because the position is the key:
// killSwitchUpdateFailed has value 1 and reads the second row. Two swapped rows still compile and
// show the wrong text. A row too many fails to compile, but a missing one leaves empty texts at
// the end, so change the enum, kSettingsErrorCount and this table together.
constexpr Texts kTexts[kSettingsErrorCount] = {
    {"loadFailed", "Couldn’t load settings.", "Не удалось загрузить настройки."},
    {"killSwitchUpdateFailed", "Couldn’t change blocking without VPN.",
     "Не удалось изменить блокировку без VPN."},
    {"lanUpdateFailed", "Couldn’t change local network access.",
     "Не удалось изменить доступ к локальной сети."},
    {"lanReconnectFailed", "Saved, but couldn’t reconnect.",
     "Сохранено, но переподключиться не удалось."},
    {"routingUpdateFailed", "Couldn’t change the mode.", "Не удалось сменить режим."},
    {"routingReconnectRequired", "Saved. Reconnect to apply.",
     "Сохранено. Переподключитесь, чтобы применить."},
    {"fastRequiresFullTunnel",
     "Fast on Linux requires All traffic through VPN. Choose Stable to use Smart routing, or "
     "select Fast again and confirm Full routing.",
     "В Linux «Быстрый» требует режима «Весь трафик через VPN». Для умной маршрутизации "
     "выберите «Стабильный» или выберите «Быстрый» ещё раз и подтвердите смену режима."},
    {"splitTunnelUpdateFailed", "Couldn’t change per-app VPN.",
     "Не удалось изменить VPN для приложений."},
    {"splitTunnelReconnectRequired", "Saved. Reconnect to apply.",
     "Сохранено. Переподключитесь, чтобы применить."},
    {"siteRulesUpdateFailed", "Couldn't save sites.", "Не удалось сохранить сайты."},
    {"diagnosticsCleanupFailed", "Saved, but local data couldn’t be cleared.",
     "Сохранено, но локальные данные очистить не удалось."},
    {"launchAtLoginUpdateFailed", "Couldn’t change open at login.",
     "Не удалось изменить запуск при входе."},
    {"startMinimizedUpdateFailed", "Couldn’t change start minimized.",
     "Не удалось изменить запуск в свёрнутом виде."},
    {"closeButtonUpdateFailed", "Couldn’t change the window closing setting.",
     "Не удалось изменить настройку закрытия окна."},
    {"autoConnectUpdateFailed", "Couldn’t change auto-connect.",
     "Не удалось изменить автоподключение."},
    {"notificationsUpdateFailed", "Couldn’t change notifications.",
     "Не удалось изменить настройку уведомлений."},
    {"notificationsRegistrationDeferred", "Saved. We’ll finish setting up notifications later.",
     "Сохранено. Уведомления подключим чуть позже."},
    {"reminderUpdateFailed", "Couldn’t change the reminder.", "Не удалось изменить напоминание."},
    {"signOutFailed", "Couldn’t sign out.", "Не удалось выйти."},
};

// No range check is made: error must be a declared member, which gives an index from 0 to 18.
const Texts& textsOf(SettingsError error) { return kTexts[static_cast<int>(error)]; }

}  // namespace

std::string toString(SettingsError error) {
  return "SettingsError." + std::string(textsOf(error).name);
}

std::string_view SettingsErrorMessage::english(SettingsError error) {
  return textsOf(error).english;
}

std::string_view SettingsErrorMessage::russian(SettingsError error) {
  return textsOf(error).russian;
}

std::string SettingsErrorMessage::message(SettingsError error, const l10n::AppLocalizations& l10n) {
  return std::string(l10n.isRussian() ? russian(error) : english(error));
}

}  // namespace clientcore::settings
