/*
 * Holds fixed English and Russian wordings side by side as compile-time constants, so a screen
 * needs no lookup table or loading step to show one. A caller takes a constant from texts, passes
 * its language flag to in() and gets a view of the chosen string. The control keys are plain
 * strings outside that scheme, the same in both languages. The two functions at the end turn an
 * enum value into wording: one hands back both languages, the other a single text.
 */
#pragma once

// The wording of the "My servers" page in English and Russian; a screen picks one with
// AppLocalizations::isRussian().

#include <string_view>

#include "client/l10n/app_localizations.h"
#include "client/src/features/private_servers/presentation/private_servers_page_model.h"

namespace clientcore::private_servers {

// A pair of views that own no characters. The constants below point at string literals, which live
// for the whole program, so a Phrase or the result of in() can be copied and kept freely. A Phrase
// built from a temporary string would dangle.
struct Phrase {
  std::string_view en;
  std::string_view ru;
  // There is no fallback between languages: a Phrase given only its English text would return an
  // empty view for true. For example, kCancel.in(true) gives "Отмена" and kCancel.in(false) gives
  // "Cancel".
  std::string_view in(bool russian) const { return russian ? ru : en; }
};

namespace texts {

inline constexpr Phrase kTitle{"My servers", "Мои серверы"};
// Adjacent literals are joined with nothing between them, so the space before a closing quote
// keeps two words apart. The comma after the English text is what starts the Russian one; without
// it both would merge into en and leave ru empty.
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
// A card's state under its name, and the name its menu button is announced by (after the
// server's name).
inline constexpr Phrase kSelected{"Selected", "Выбран"};
inline constexpr Phrase kConnected{"Connected", "Подключён"};
// The leading colon and space belong to the phrase, since it is appended directly: a server named
// Home is announced as "Home: more actions".
inline constexpr Phrase kMoreActions{": more actions", ": другие действия"};
inline constexpr Phrase kDeleteTitle{"Delete server?", "Удалить сервер?"};
inline constexpr Phrase kDeleteBody{
    "The configuration and keys will be removed from this device. The server itself will not "
    "change.",
    "Конфигурация и ключи будут удалены с этого устройства. Сам сервер не изменится."};
inline constexpr Phrase kCancel{"Cancel", "Отмена"};
inline constexpr Phrase kReset{"Remove saved servers", "Удалить сохранённые серверы"};
inline constexpr Phrase kResetTitle{"Remove saved servers?", "Удалить сохранённые серверы?"};
// Promises that the unreadable list is set aside, not erased, unlike kDeleteBody, which says the
// configuration and keys are removed. Keep each wording in step with what its action does.
inline constexpr Phrase kResetBody{
    "The saved list can't be read. It will be kept aside on this device and a new empty list "
    "started.",
    "Сохранённый список не читается. Он будет отложен на этом устройстве, и начнётся новый пустой "
    "список."};
// Russian uses the same word here as in kDelete while English differs, so the two constants can't
// be merged.
inline constexpr Phrase kRemove{"Remove", "Удалить"};

// The import sheet and the rename dialog.
inline constexpr Phrase kSheetTitle{"Add your server", "Добавить свой сервер"};
inline constexpr Phrase kReviewTitle{"Review server", "Проверьте сервер"};
inline constexpr Phrase kSheetIntroduction{
    "Import a WireGuard or AmneziaWG configuration, or a VLESS Reality link provided by your "
    "server administrator.",
    "Импортируйте конфигурацию WireGuard или AmneziaWG либо ссылку VLESS Reality, полученную от "
    "администратора сервера."};
inline constexpr Phrase kChooseFile{"Choose configuration file", "Выбрать файл конфигурации"};
inline constexpr Phrase kPaste{"Paste configuration", "Вставить конфигурацию"};
inline constexpr Phrase kServerName{"Server name", "Название сервера"};
// The limit of 80 is written out in both languages, so a change to the accepted length means
// editing both strings.
inline constexpr Phrase kNameHint{"Enter a name of up to 80 characters.",
                                  "Введите название длиной до 80 символов."};
inline constexpr Phrase kProtocol{"Protocol", "Протокол"};
inline constexpr Phrase kServerAddress{"Server address", "Адрес сервера"};
inline constexpr Phrase kRoutes{"Routes from configuration", "Маршруты из конфигурации"};
inline constexpr Phrase kAllTraffic{"Internet traffic through this server",
                                    "Интернет-трафик через этот сервер"};
inline constexpr Phrase kDnsRow{"DNS from configuration", "DNS из конфигурации"};
inline constexpr Phrase kSystemDns{"System DNS", "Системный DNS"};
inline constexpr Phrase kRouteNote{
    "Only the listed routes use this VPN. A server address does not guarantee a fixed public IP.",
    "Через VPN идут только указанные маршруты. Адрес сервера не гарантирует постоянный внешний "
    "IP."};
// Tells the user that saving and connecting are separate steps, which holds only while saving
// starts no connection.
inline constexpr Phrase kKeysNote{
    "Keys are stored securely on this device. Saving does not connect.",
    "Ключи хранятся защищённо на этом устройстве. Сохранение не запускает подключение."};
inline constexpr Phrase kSave{"Save", "Сохранить"};
inline constexpr Phrase kChooseAnother{"Choose another configuration",
                                       "Выбрать другую конфигурацию"};
// After the error's text, when one setting's value was refused: its name as the text writes it.
inline constexpr Phrase kRefusedSetting{"Refused setting: ", "Отклонённый параметр: "};
// Names both the file and the copied text, so it fits a failure from either source.
inline constexpr Phrase kReadFailed{
    "Could not read the configuration. Choose the file or copy the configuration again.",
    "Не удалось прочитать конфигурацию. Выберите файл или скопируйте конфигурацию заново."};

}  // namespace texts

// Stable keys of the page's controls.
inline constexpr std::string_view kAddKey = "private-servers.add";
// Keys stay untranslated so that a control keeps the same identity when the language changes.
inline constexpr std::string_view kResetKey = "private-servers.reset";
inline constexpr std::string_view kPermissionSettingsKey = "private-servers.permission-settings";
inline constexpr std::string_view kFileKey = "private-servers.file";
inline constexpr std::string_view kPasteKey = "private-servers.paste";
inline constexpr std::string_view kNameKey = "private-servers.name";
inline constexpr std::string_view kSaveKey = "private-servers.save";
inline constexpr std::string_view kImportErrorKey = "private-servers.import-error";

// Returns both wordings, so the caller still has to choose with in(). _errorLabel instead takes
// the localizations and returns one text.
Phrase snackText(PrivateServersSnack snack);

// The line the import sheet shows for a failed parse.
std::string_view _errorLabel(const l10n::AppLocalizations& l10n, PrivateServerImportError error);

}  // namespace clientcore::private_servers
