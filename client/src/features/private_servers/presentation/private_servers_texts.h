#pragma once

// The wording of the "My servers" page in English and Russian; a screen picks one with
// AppLocalizations::isRussian().

#include <string_view>

#include "client/src/features/private_servers/presentation/private_servers_page_model.h"

namespace clientcore::private_servers {

struct Phrase {
  std::string_view en;
  std::string_view ru;
  std::string_view in(bool russian) const { return russian ? ru : en; }
};

namespace texts {

inline constexpr Phrase kTitle{"My servers", "Мои серверы"};
inline constexpr Phrase kIntroduction{
    "Connect to a personal or office VPN using its configuration. Profiles stay on this device.",
    "Подключайтесь к личному или офисному VPN по его конфигурации. Профили сохраняются на этом "
    "устройстве."};
inline constexpr Phrase kLoadFailed{
    "Could not access saved servers. Unlock your device and try again.",
    "Не удалось открыть сохранённые серверы. Разблокируйте устройство и попробуйте снова."};
inline constexpr Phrase kTryAgain{"Try again", "Повторить"};
inline constexpr Phrase kEmpty{"Add a server to connect to your own VPN.",
                               "Добавьте сервер для подключения к своему VPN."};
inline constexpr Phrase kRename{"Rename", "Переименовать"};
inline constexpr Phrase kDelete{"Delete", "Удалить"};
inline constexpr Phrase kConnect{"Connect", "Подключиться"};
inline constexpr Phrase kDisconnect{"Disconnect", "Отключить"};
inline constexpr Phrase kAddServer{"Add server", "Добавить сервер"};
inline constexpr Phrase kDeleteTitle{"Delete server?", "Удалить сервер?"};
inline constexpr Phrase kDeleteBody{
    "The configuration and keys will be removed from this device. The server itself will not "
    "change.",
    "Конфигурация и ключи будут удалены с этого устройства. Сам сервер не изменится."};
inline constexpr Phrase kCancel{"Cancel", "Отмена"};
inline constexpr Phrase kReset{"Remove saved servers", "Удалить сохранённые серверы"};
inline constexpr Phrase kResetTitle{"Remove saved servers?", "Удалить сохранённые серверы?"};
inline constexpr Phrase kResetBody{
    "The saved list can't be read. It will be kept aside on this device and a new empty list "
    "started.",
    "Сохранённый список не читается. Он будет отложен на этом устройстве, и начнётся новый пустой "
    "список."};
inline constexpr Phrase kRemove{"Remove", "Удалить"};

}  // namespace texts

// Stable keys of the page's controls.
inline constexpr std::string_view kAddKey = "private-servers.add";
inline constexpr std::string_view kResetKey = "private-servers.reset";
inline constexpr std::string_view kPermissionSettingsKey = "private-servers.permission-settings";

Phrase snackText(PrivateServersSnack snack);

}  // namespace clientcore::private_servers
