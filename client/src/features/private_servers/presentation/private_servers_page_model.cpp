/*
 * Runs the page's loads, list changes and tunnel actions as coroutines, derives what the page
 * draws from the state they leave, and words snack bars and import errors in two languages. A
 * public method first checks whether its action is allowed now, then hands a shared Core to a
 * coroutine. List changes wait for their modal's answer and pass through storeIn, which reloads
 * the list after success; connecting and disconnecting pass through tunnelActionIn, which leaves
 * the list alone. After a wait, shown is tested before Core is written again. onChanged tells the
 * owner to query the model anew.
 */
#include "client/src/features/private_servers/presentation/private_servers_page_model.h"

#include "client/src/features/private_servers/presentation/private_servers_texts.h"

namespace clientcore::private_servers {

using base::async::Future;

// Shared with every running action, so a late result finds the page closed instead of freed.
struct PrivateServersPageModel::Core {
  std::shared_ptr<PrivateServerRepository> repository;
  PrivateServersPageInputs inputs;
  PrivateServersPagePresenters presenters;
  std::function<void()> onChanged;
  // Goes from true to false once, in the model's destructor. From then on changed() and snack()
  // are silent and resumed coroutines stop writing here.
  bool shown = true;

  // No value until a load succeeds, which differs from an empty list. A later failed load leaves
  // the old list here, so loadFailed has to be checked before this is shown.
  std::optional<std::vector<PrivateServerProfile>> profiles;
  bool loadFailed = false;
  // Has meaning only beside loadFailed: it decides whether a reset is offered.
  bool loadFoundDamage = false;
  bool storing = false;
  // The server whose connect or disconnect is running. Having a value is what counts as busy,
  // whatever the id.
  std::optional<std::string> pendingProfileId;
  // The repository's selection as last read; a private connect selects its server.
  std::optional<std::string> selectedProfileId;

  // Three independent sources: a list change, a tunnel action, and the host's own work. With
  // hostBusy set, for example, connect() is refused even though nothing runs in this model.
  bool busy() const { return storing || pendingProfileId || inputs.hostBusy; }
  void changed() const {
    if (shown && onChanged) onChanged();
  }
  void snack(PrivateServersSnack which) const {
    if (shown && presenters.showSnack) presenters.showSnack(which);
  }
};

namespace {

using Core = PrivateServersPageModel::Core;

// Catches what the repository throws and turns it into state, so storeIn can await it without a
// handler and still get to clear storing.
Future<void> loadIn(std::shared_ptr<Core> core) {
  try {
    Future<std::vector<PrivateServerProfile>> pending = core->repository->list();
    std::vector<PrivateServerProfile> profiles = co_await pending;
    if (!core->shown) co_return;
    // The list stands without the mark when the selection cannot be read.
    std::optional<std::string> selected;
    // Needs its own handler: without it, a failed selection read would reach the outer ones and
    // replace a good list with the failure view.
    try {
      Future<std::optional<PrivateServerProfile>> reading = core->repository->getSelected();
      const std::optional<PrivateServerProfile> profile = co_await reading;
      if (profile) selected = profile->id();
    } catch (...) {
    }
    if (!core->shown) co_return;
    // Written after both reads have ended, so no redraw between them can pair a new list with an
    // old selection. An unreadable selection clears the earlier mark.
    core->selectedProfileId = std::move(selected);
    core->profiles = std::move(profiles);
    core->loadFailed = false;
    core->loadFoundDamage = false;
  } catch (const PrivateServerStorageException& e) {
    if (!core->shown) co_return;
    core->loadFailed = true;
    // The exception itself tells damage from other storage trouble; damage is what lets
    // resetOffered() become true.
    core->loadFoundDamage = e.recordDamaged();
  } catch (...) {
    if (!core->shown) co_return;
    core->loadFailed = true;
    // Resets what an earlier load may have found, so an unrelated error does not offer to reset
    // the stored record.
    core->loadFoundDamage = false;
  }
  core->changed();
}

// The frame of every change to the list: busy while the action and the reload run; a failed
// action gets its snack bar and keeps the list read before it.
Future<void> storeIn(std::shared_ptr<Core> core, std::function<Future<void>()> action) {
  // Set before the action starts, so busy() already refuses a second one while this one is
  // suspended.
  core->storing = true;
  core->changed();
  bool failed = false;
  std::optional<PrivateServersSnack> snack;
  try {
    // Called inside the try, so an action that throws before returning its future is handled like
    // one whose future fails.
    Future<void> running = action();
    co_await running;
  } catch (const PrivateServerLimitException&) {
    failed = true;
    snack = PrivateServersSnack::limitReached;
  } catch (...) {
    failed = true;
    snack = PrivateServersSnack::storageFailed;
  }
  if (snack) core->snack(*snack);
  if (!failed) {
    // Runs with storing still set: the redraw from loadIn shows the new list with its controls
    // still busy, and the one at the end frees them. If the reload itself fails, the page turns to
    // the failure view without a snack bar.
    Future<void> reload = loadIn(core);
    co_await reload;
  }
  if (!core->shown) co_return;
  core->storing = false;
  core->changed();
}

// The shared pointer is taken by value so that it lives in the coroutine's frame and keeps Core
// alive while the sheet is open, even if the model goes first.
Future<void> addIn(std::shared_ptr<Core> core) {
  Future<std::optional<PrivateServerProfile>> sheet = core->presenters.openImportSheet();
  std::optional<PrivateServerProfile> profile = co_await sheet;
  if (!profile || !core->shown) co_return;
  auto repository = core->repository;
  Future<void> stored = storeIn(core, [repository, p = *profile] { return repository->save(p); });
  co_await stored;
}

// The profile is a copy because the caller's reference need not last until the dialog answers.
Future<void> renameIn(std::shared_ptr<Core> core, PrivateServerProfile profile) {
  Future<std::optional<std::string>> dialog = core->presenters.openRenameDialog(profile.name());
  std::optional<std::string> name = co_await dialog;
  if (!name || !core->shown) co_return;
  auto repository = core->repository;
  Future<void> stored = storeIn(
      core, [repository, id = profile.id(), n = *name] { return repository->rename(id, n); });
  co_await stored;
}

Future<void> removeIn(std::shared_ptr<Core> core, PrivateServerProfile profile) {
  Future<std::optional<bool>> dialog = core->presenters.confirmDelete();
  const std::optional<bool> confirmed = co_await dialog;
  // Comparing with true treats a dismissed dialog (none) and a refusal (false) alike. busy() is
  // asked again because the host may have become busy through setHostState while the question
  // stood open.
  if (confirmed != true || !core->shown || core->busy()) co_return;
  // Deletion goes through the opener's callback rather than the repository; the reload in storeIn
  // then shows the result.
  auto onDelete = core->inputs.onDelete;
  Future<void> stored = storeIn(core, [onDelete, profile] { return onDelete(profile); });
  co_await stored;
}

Future<void> resetIn(std::shared_ptr<Core> core) {
  Future<std::optional<bool>> dialog = core->presenters.confirmReset();
  const std::optional<bool> confirmed = co_await dialog;
  if (confirmed != true || !core->shown || core->busy()) co_return;
  auto repository = core->repository;
  // After success the reload clears loadFailed, which withdraws the reset offer. After a failure
  // the flags stay, so it can be tried again.
  Future<void> stored = storeIn(core, [repository] { return repository->resetDamaged(); });
  co_await stored;
}

// Marks one card as pending for the length of the action. It does not touch the active mark, which
// comes from setHostState. Without a failureSnack, a failure ends silently here.
Future<void> tunnelActionIn(std::shared_ptr<Core> core, std::string id,
                            std::function<Future<void>()> action,
                            std::optional<PrivateServersSnack> failureSnack) {
  core->pendingProfileId = id;
  core->changed();
  try {
    Future<void> running = action();
    co_await running;
  } catch (...) {
    if (failureSnack) core->snack(*failureSnack);
  }
  if (!core->shown) co_return;
  core->pendingProfileId.reset();
  core->changed();
}

}  // namespace

// Core is filled completely before the first load starts, since loadIn uses the repository at
// once.
PrivateServersPageModel::PrivateServersPageModel(
    std::shared_ptr<PrivateServerRepository> repository, PrivateServersPageInputs inputs,
    PrivateServersPagePresenters presenters, std::function<void()> onChanged)
    : core_(std::make_shared<Core>()) {
  core_->repository = std::move(repository);
  core_->inputs = std::move(inputs);
  core_->presenters = std::move(presenters);
  core_->onChanged = std::move(onChanged);
  (void)load();
}

// Cancels nothing: a save under way runs on, holding its own share of Core, and its outcome is no
// longer reported.
PrivateServersPageModel::~PrivateServersPageModel() { core_->shown = false; }

void PrivateServersPageModel::setHostState(std::optional<std::string> activeProfileId,
                                           bool hostBusy) {
  // Copied before the move below, and skipped when no tunnel is active. After "a" is connected and
  // then disconnected, card "a" loses its active mark but keeps the selected one.
  if (activeProfileId) core_->selectedProfileId = activeProfileId;
  core_->inputs.activeProfileId = std::move(activeProfileId);
  core_->inputs.hostBusy = hostBusy;
  core_->changed();
}

// Not held back by busy(). On a retry loadFailed stays set until the read ends, so the failure
// view remains instead of the loading one.
Future<void> PrivateServersPageModel::load() { return loadIn(core_); }

// A refused call returns a finished future, so the caller cannot tell it from a cancelled sheet.
Future<void> PrivateServersPageModel::add() {
  if (!addEnabled()) return Future<void>::ready();
  return addIn(core_);
}

Future<void> PrivateServersPageModel::rename(const PrivateServerProfile& profile) {
  if (busy()) return Future<void>::ready();
  return renameIn(core_, profile);
}

Future<void> PrivateServersPageModel::remove(const PrivateServerProfile& profile) {
  if (busy()) return Future<void>::ready();
  return removeIn(core_, profile);
}

Future<void> PrivateServersPageModel::resetDamaged() {
  if (!resetOffered() || busy()) return Future<void>::ready();
  return resetIn(core_);
}

// The callback is copied into the action, so the running coroutine does not depend on the model.
// With onOpenSystemSettings set, no snack is passed and the permission card stands in for it.
Future<void> PrivateServersPageModel::connect(const PrivateServerProfile& profile) {
  if (busy()) return Future<void>::ready();
  auto onConnect = core_->inputs.onConnect;
  // Where the system has yet to allow the tunnel, its card says why a connect failed.
  const auto snack = core_->inputs.onOpenSystemSettings
                         ? std::nullopt
                         : std::optional(PrivateServersSnack::connectFailed);
  return tunnelActionIn(
      core_, profile.id(), [onConnect, profile] { return onConnect(profile); }, snack);
}

// onDisconnect receives no profile; the id serves only to mark the pending card. Unlike connect, a
// failure gets its snack bar even when the permission card is shown.
Future<void> PrivateServersPageModel::disconnect(const PrivateServerProfile& profile) {
  if (busy()) return Future<void>::ready();
  return tunnelActionIn(core_, profile.id(), core_->inputs.onDisconnect,
                        PrivateServersSnack::disconnectFailed);
}

bool PrivateServersPageModel::busy() const { return core_->busy(); }

PrivateServersPageModel::Body PrivateServersPageModel::body() const {
  // Comes first because a failed reload keeps the old list: with two profiles still held, the page
  // must show the failure, not two cards.
  if (core_->loadFailed) return Body::failure;
  if (!core_->profiles) return Body::loading;
  return core_->profiles->empty() ? Body::empty : Body::list;
}

bool PrivateServersPageModel::addEnabled() const {
  // An empty list that was read successfully allows adding; a list not yet read, or a failed load,
  // does not.
  return !busy() && core_->profiles.has_value() && !core_->loadFailed;
}

bool PrivateServersPageModel::resetOffered() const {
  return core_->loadFailed && core_->loadFoundDamage;
}

bool PrivateServersPageModel::permissionCardShown() const {
  // The cast is needed because std::function converts to bool only explicitly, and a return
  // statement does not count as such.
  return static_cast<bool>(core_->inputs.onOpenSystemSettings);
}

std::vector<PrivateServerCard> PrivateServersPageModel::cards() const {
  std::vector<PrivateServerCard> out;
  if (body() != Body::list) return out;
  for (const auto& p : *core_->profiles) {
    // Values follow the card's member order; the last three are all bools (active, pending,
    // selected), so a swap would still compile. An id of "7" gives the keys "private-server.7" and
    // "private-server.connect.7". An optional without a value equals no id, so with no tunnel no
    // card is active.
    out.push_back(
        PrivateServerCard{p, "private-server." + p.id(), "private-server.connect." + p.id(),
                          std::string(protocolLabel(p.protocol())) + " \u00B7 " + p.endpointLabel(),
                          core_->inputs.activeProfileId == p.id(),
                          core_->pendingProfileId == p.id(), core_->selectedProfileId == p.id()});
  }
  return out;
}

std::string_view protocolLabel(PrivateServerProtocol protocol) {
  switch (protocol) {
    case PrivateServerProtocol::wireGuard:
      return "WireGuard";
    case PrivateServerProtocol::amneziaWg:
      return "AmneziaWG";
    // Leaves the switch for the final return, which also gives a value outside the enumerators a
    // label. Without a default, compilers can warn when a new protocol lacks its case.
    case PrivateServerProtocol::vlessReality:
      break;
  }
  return "VLESS + Reality";
}

Phrase snackText(PrivateServersSnack snack) {
  switch (snack) {
    case PrivateServersSnack::limitReached:
      return {
          "The limit for saved profiles has been reached. Remove a profile before adding "
          "another.",
          "Достигнут лимит сохранённых профилей. Удалите один профиль, прежде чем добавить "
          "новый."};
    case PrivateServersSnack::storageFailed:
      // A failed change shares its wording with a failed load, so editing that text alters both.
      return texts::kLoadFailed;
    case PrivateServersSnack::connectFailed:
      return {"Could not connect to this server. Check the configuration and server availability.",
              "Не удалось подключиться к этому серверу. Проверьте конфигурацию и доступность "
              "сервера."};
    case PrivateServersSnack::disconnectFailed:
      break;
  }
  return {"Could not disconnect. Try again.", "Не удалось отключиться. Попробуйте ещё раз."};
}

// Starts from the general message and lets specific errors replace it. The result is a view that
// outlives the local phrase, so the texts must stay string literals.
std::string_view _errorLabel(const l10n::AppLocalizations& l10n, PrivateServerImportError error) {
  Phrase phrase{
      "This configuration is incomplete or invalid. Ask the server administrator for a new "
      "configuration.",
      "Конфигурация неполная или некорректная. Запросите новую у администратора сервера."};
  switch (error) {
    case PrivateServerImportError::tooLarge:
      // The limit is plain text in both languages and is not read from the parser; if the parser's
      // limit changes, edit both.
      phrase = {"The configuration is too large. Choose a file smaller than 64 KB.",
                "Конфигурация слишком большая. Выберите файл размером менее 64 КБ."};
      break;
    case PrivateServerImportError::unsupportedDirective:
      phrase = {
          "The configuration contains unsupported or duplicate settings. Shell commands and "
          "automatic setup scripts cannot be imported.",
          "В конфигурации есть неподдерживаемые или повторяющиеся параметры. Команды "
          "оболочки и скрипты настройки импортировать нельзя."};
      break;
    case PrivateServerImportError::multiplePeers:
      phrase = {
          "This configuration contains multiple peers. Import a configuration with one "
          "server.",
          "В конфигурации несколько пиров. Импортируйте конфигурацию с одним сервером."};
      break;
    case PrivateServerImportError::unsupportedTransport:
      phrase = {
          "Only VLESS with Reality over TCP is supported for this link. Other transports "
          "cannot be imported.",
          "Для этой ссылки поддерживается только VLESS с Reality через TCP. Другие "
          "транспорты импортировать нельзя."};
      break;
    case PrivateServerImportError::unsupportedProtocol:
      phrase = {"Choose a WireGuard or AmneziaWG .conf file, or a VLESS Reality link.",
                "Выберите файл .conf для WireGuard или AmneziaWG либо ссылку VLESS Reality."};
      break;
    case PrivateServerImportError::unsupportedAmneziaVersion:
      phrase = {
          "This AmneziaWG configuration uses an unsupported version or is missing required "
          "settings. Request a complete AmneziaWG 3.1 configuration.",
          "Эта конфигурация AmneziaWG использует неподдерживаемую версию или не содержит "
          "обязательных параметров. Запросите полную конфигурацию AmneziaWG 3.1."};
      break;
    case PrivateServerImportError::unprotectedDns:
      phrase = {
          "The configured DNS server is outside the VPN routes. Ask your administrator to "
          "include it in AllowedIPs, or provide a configuration using system DNS.",
          "Указанный DNS-сервер не входит в маршруты VPN. Попросите администратора включить "
          "его в AllowedIPs или предоставить конфигурацию с системным DNS."};
      break;
    // These keep the general message set at the top, as would a new error without its own case.
    case PrivateServerImportError::invalidFormat:
    case PrivateServerImportError::missingField:
    case PrivateServerImportError::invalidField:
      break;
  }
  return phrase.in(l10n.isRussian());
}

}  // namespace clientcore::private_servers
