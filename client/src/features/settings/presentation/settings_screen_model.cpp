/*
 * Turns the settings state into a plain view value and carries out what a tap or switch on a row
 * asks for. settingsScreenView() derives sections, texts and visibility from the inputs without
 * changing them, and the controller calls its change callback when new inputs arrive or the view
 * model notifies. activate() sends a row id to a view model setter, an input callback or a
 * coroutine that waits on a presenter sheet. update() has to supply a view model first, since
 * without one activate() does nothing. After stop() the listener is gone and the protocol and
 * routing editors give up when they resume.
 */
#include "client/src/features/settings/presentation/settings_screen_model.h"

#include <utility>

#include "base/async/combinators.h"
#include "base/text/text.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/features/product_truth/canonical_customer_localization.h"
#include "client/src/features/vpn/application/connect_candidates.h"
#include "client/src/features/vpn/application/traffic_block_status.h"

namespace clientcore::settings {
namespace {

using base::async::Future;
using runtime::RoutingMode;
using vpn::VpnProtocolPreference;

// Russian is the single special case; any other locale gets the English text.
std::string pick(const l10n::AppLocalizations& l10n, const char* en, const char* ru) {
  return l10n.isRussian() ? ru : en;
}

// Leaves the remaining fields at their defaults: visible, no key, no value, no chevron, no switch,
// not dangerous. Callers set what differs on the returned copy.
SettingsRowView row(SettingsRowId id, std::string icon, std::string title,
                    std::optional<std::string> subtitle = std::nullopt) {
  SettingsRowView r;
  r.id = id;
  r.icon = std::move(icon);
  r.title = std::move(title);
  r.subtitle = std::move(subtitle);
  return r;
}

SettingsRowView chevronRow(SettingsRowId id, std::string icon, std::string title,
                           std::optional<std::string> subtitle = std::nullopt) {
  SettingsRowView r = row(id, std::move(icon), std::move(title), std::move(subtitle));
  r.chevron = true;
  return r;
}

// An engaged toggle is what marks a switch row, so a switch that is off holds false, while a row
// without a switch holds nullopt. Test has_value() before reading the position.
SettingsRowView switchRow(SettingsRowId id, std::string icon, std::string title,
                          std::optional<std::string> subtitle, bool on) {
  SettingsRowView r = row(id, std::move(icon), std::move(title), std::move(subtitle));
  r.toggle = on;
  return r;
}

// The switch has no default, so a compiler can warn when an enumerator is added without a text.
// The empty string after it covers a value outside the enumeration.
std::string closeActionSubtitle(DesktopCloseAction a, const l10n::AppLocalizations& l10n) {
  switch (a) {
    case DesktopCloseAction::hideToTray:
      return pick(l10n, "Window hides, VPN keeps running", "Окно скроется, VPN продолжит работать");
    case DesktopCloseAction::keepWindowVisible:
      return pick(l10n, "Window stays open", "Окно останется открытым");
    case DesktopCloseAction::quitApp:
      return pick(l10n, "Disconnect and quit", "Отключить VPN и выйти");
  }
  return {};
}

// Short form of the same choice for the row's trailing part. A new close action needs a text here,
// one in closeActionSubtitle() and a place in nextDesktopCloseAction().
std::string closeActionValue(DesktopCloseAction a, const l10n::AppLocalizations& l10n) {
  switch (a) {
    case DesktopCloseAction::hideToTray:
      return pick(l10n, "Hide", "Скрыть");
    case DesktopCloseAction::keepWindowVisible:
      return pick(l10n, "Keep open", "Не скрывать");
    case DesktopCloseAction::quitApp:
      return pick(l10n, "Quit", "Выйти");
  }
  return {};
}

}  // namespace

// Returns the first match, or nullptr if no section holds the id. Hidden rows are found too, so a
// non-null result does not mean the row is shown; check visible. The pointer refers into this
// view's own vectors and dangles once the view is destroyed or its rows are changed, so don't call
// this on a temporary view and keep the result.
const SettingsRowView* SettingsScreenView::row(SettingsRowId id) const {
  for (const auto& section : sections) {
    for (const auto& r : section.rows) {
      if (r.id == id) return &r;
    }
  }
  return nullptr;
}

// Counts selectors, not rules: two rules with 3 and 2 selectors give 5.
size_t siteSelectorCount(const runtime::LocalSiteRules& rules) {
  size_t n = 0;
  for (const auto& rule : rules.rules()) n += rule.selectorCount();
  return n;
}

// Zero gets its own word and skips the plural form. Since selectors are what is counted, a set
// whose rules hold no selectors also reads as "None".
std::string siteCountLabel(const runtime::LocalSiteRules& rules,
                           const l10n::AppLocalizations& l10n) {
  const size_t n = siteSelectorCount(rules);
  if (n == 0) return pick(l10n, "None", "Нет");
  return l10n.siteRulesCount(static_cast<int64_t>(n));
}

// The build number is trimmed before the test, so spaces alone count as blank. Version "1.2.0"
// with build " 42 " gives "Vantorell v1.2.0 (42)"; with build "  " it gives "Vantorell v1.2.0".
// The version itself is used untrimmed.
std::string settingsVersionFooter(const std::string& version, const std::string& buildNumber) {
  std::string out = "Vantorell v" + version;
  const std::string build(base::text::trimSpace(buildNumber));
  if (!build.empty()) out += " (" + build + ")";
  return out;
}

// A cycle of three: hide, keep open, quit, then hide again, so three taps return to the starting
// choice. A value outside the enumeration restarts at hideToTray.
DesktopCloseAction nextDesktopCloseAction(DesktopCloseAction action) {
  switch (action) {
    case DesktopCloseAction::hideToTray:
      return DesktopCloseAction::keepWindowVisible;
    case DesktopCloseAction::keepWindowVisible:
      return DesktopCloseAction::quitApp;
    case DesktopCloseAction::quitApp:
      return DesktopCloseAction::hideToTray;
  }
  return DesktopCloseAction::hideToTray;
}

// Both parts must hold. A saved mode other than smartTunnel gives false even on a platform where
// Fast requires the full tunnel, because there is then nothing to change.
bool fastNeedsFullRouting(const std::string& platform, RoutingMode saved) {
  return vpn::managedFastRequiresFullTunnel(platform) && saved == RoutingMode::smartTunnel;
}

// The fields are filled by position: title, body, cancel, confirm. All four are strings, so
// reordering the struct would still compile and put texts in the wrong places.
FastFullTunnelConfirmationTexts fastFullTunnelConfirmationTexts(
    const l10n::AppLocalizations& l10n) {
  return {
      pick(l10n, "Use Fast with all traffic through VPN?", "Включить «Быстрый» для всего трафика?"),
      pick(l10n,
           "Fast on Linux does not support Smart routing. This changes your saved routing mode "
           "to All traffic through VPN and selects Fast. Choose Stable to keep Smart routing.",
           "В Linux протокол «Быстрый» не поддерживает умную маршрутизацию. Будет сохранён "
           "режим «Весь трафик через VPN» и выбран «Быстрый». Чтобы сохранить умную "
           "маршрутизацию, выберите «Стабильный»."),
      pick(l10n, "Cancel", "Отмена"),
      pick(l10n, "Use Fast and Full", "Включить «Быстрый» и весь трафик")};
}

// Each section and row is added on every call; a row that doesn't apply is marked invisible rather
// than left out. The layout therefore stays the same between views, and a widget built once can be
// updated by row id. Keep that when adding a row: set visible instead of skipping push_back.
SettingsScreenView settingsScreenView(const SettingsScreenInputs& inputs,
                                      const l10n::AppLocalizations& l10n) {
  SettingsScreenView view;
  view.title = pick(l10n, "Settings", "Настройки");
  view.subtitle = pick(l10n, "Connection and support", "Подключение и поддержка");
  view.loadingLabel = pick(l10n, "Loading…", "Загрузка…");
  const SettingsViewModel* vm = inputs.viewModel.get();
  // No view model yet counts as loading. The error is taken separately below, so a view can carry
  // a banner message whether or not it is loading.
  view.loading = !vm || vm->isLoading();
  if (vm && vm->error()) view.errorMessage = SettingsErrorMessage::message(*vm->error(), l10n);
  // One local value feeds the rows below, so they describe the same state. Without a view model,
  // default settings fill them in while loading is true.
  const SettingsSnapshot snapshot = vm ? vm->snapshot() : SettingsSnapshot{};

  SettingsSectionView connection{pick(l10n, "Connection", "Подключение"), {}};
  {
    SettingsRowView customer = row(SettingsRowId::customerState, "dialog-information-symbolic", "");
    if (inputs.customerPresentation) {
      const auto& p = *inputs.customerPresentation;
      // The key includes the presentation's signature, so it changes along with that signature
      // instead of staying fixed like the other keys here.
      customer.key = "settings.customerState." + p.stateRecoverySignature();
      customer.title = product_truth::localizedTitle(p, l10n);
      customer.subtitle = product_truth::localizedBody(p, l10n);
      // The same test guards the dispatch in activate(), so the chevron appears just when a tap
      // would lead to a recovery action.
      customer.chevron =
          inputs.recoveryDispatcher && inputs.recoveryDispatcher->canDispatch(p.primaryAction);
    } else {
      customer.visible = false;
    }
    connection.rows.push_back(customer);
  }
  {
    SettingsRowView protocol = row(SettingsRowId::protocol, "network-wireless-symbolic",
                                   pick(l10n, "Protocol", "Протокол"));
    protocol.key = "settings.protocol";
    protocol.chevron = true;
    // An absent preference hides both this row and the routing row below. The value is read only
    // when there is one, as dereferencing an empty optional is undefined.
    protocol.visible = inputs.protocolPreference.has_value();
    if (inputs.protocolPreference) {
      protocol.value = protocolPreferenceLabel(l10n, *inputs.protocolPreference);
    }
    connection.rows.push_back(protocol);
    SettingsRowView routing = row(SettingsRowId::routingMode, "network-vpn-symbolic",
                                  pick(l10n, "VPN traffic", "Трафик через VPN"));
    routing.key = "settings.routingMode";
    routing.chevron = true;
    routing.visible = inputs.protocolPreference.has_value();
    routing.value = routingModeLabel(l10n, snapshot.routingMode);
    connection.rows.push_back(routing);
  }
  {
    SettingsRowView sites =
        row(SettingsRowId::siteRules, "web-browser-symbolic", pick(l10n, "Sites", "Сайты"),
            pick(l10n, "Which go through VPN and which go direct",
                 "Какие открывать через VPN, а какие напрямую"));
    sites.key = "settings.siteRules";
    sites.chevron = true;
    sites.value = siteCountLabel(snapshot.localSiteRules, l10n);
    connection.rows.push_back(sites);
  }
  {
    // Absent ad-blocking state reads as off here and as hidden below. State that is present but
    // not available also hides the row, whatever its enabled flag says.
    const bool on = inputs.adBlocking && inputs.adBlocking->enabled;
    // The tunnel snapshot carries no blocked count on this build, so no count is shown.
    SettingsRowView ads =
        switchRow(SettingsRowId::adBlocking, "action-unavailable-symbolic",
                  pick(l10n, "Block ads", "Блокировать рекламу"), std::nullopt, on);
    ads.key = "settings.adBlocking";
    ads.visible = inputs.adBlocking && inputs.adBlocking->available;
    connection.rows.push_back(ads);
  }
  connection.rows.push_back(switchRow(SettingsRowId::autoConnect, "media-playback-start-symbolic",
                                      pick(l10n, "Auto-connect", "Автоподключение"),
                                      pick(l10n, "When the app opens", "При запуске приложения"),
                                      snapshot.autoConnect));
  {
    // The switch shows what the user asked for: any mode other than off counts as on. The subtitle
    // is derived from that request together with LAN access and the tunnel snapshot, so it can
    // describe a state the switch position alone doesn't tell.
    const bool requested = snapshot.killSwitch != KillSwitchMode::off;
    const auto status =
        vpn::deriveTrafficBlockStatus(snapshot.allowLanAccess, inputs.tunnelSnapshot, requested);
    connection.rows.push_back(
        switchRow(SettingsRowId::killSwitch, "security-high-symbolic",
                  pick(l10n, "Block traffic without VPN", "Блокировка без VPN"),
                  vpn::localizedTrafficBlockSubtitle(l10n, status), requested));
  }
  connection.rows.push_back(switchRow(
      SettingsRowId::localNetwork, "network-workgroup-symbolic",
      pick(l10n, "Local network", "Локальная сеть"),
      pick(l10n, "Reach printers, TVs and other devices", "Принтеры, ТВ и другие устройства"),
      snapshot.allowLanAccess));
  view.sections.push_back(std::move(connection));

  SettingsSectionView app{pick(l10n, "App", "Приложение"), {}};
  app.rows.push_back(switchRow(SettingsRowId::openAtLogin, "system-log-out-symbolic",
                               pick(l10n, "Open at login", "Запускать при входе"),
                               pick(l10n, "When you sign in to Linux", "При входе в Linux"),
                               snapshot.launchOnStartup));
  app.rows.push_back(switchRow(SettingsRowId::startMinimized, "window-minimize-symbolic",
                               pick(l10n, "Start minimized", "Запускать свёрнутым"),
                               pick(l10n, "In the tray or menu bar", "В трее или строке меню"),
                               snapshot.startMinimized));
  {
    SettingsRowView close = row(SettingsRowId::closeAction, "window-close-symbolic",
                                pick(l10n, "When closing the window", "При закрытии окна"),
                                closeActionSubtitle(snapshot.desktopCloseAction, l10n));
    close.value = closeActionValue(snapshot.desktopCloseAction, l10n);
    close.chevron = true;
    app.rows.push_back(close);
  }
  view.sections.push_back(std::move(app));

  SettingsSectionView notifications{pick(l10n, "Notifications", "Уведомления"), {}};
  notifications.rows.push_back(
      switchRow(SettingsRowId::pushNotifications, "preferences-system-notifications-symbolic",
                pick(l10n, "Push notifications", "Push-уведомления"),
                pick(l10n, "From Vantorell and support", "От Vantorell и поддержки"),
                snapshot.pushNotifications));
  notifications.rows.push_back(
      switchRow(SettingsRowId::reminder, "alarm-symbolic", pick(l10n, "Reminder", "Напоминание"),
                pick(l10n, "7 days before your plan ends", "За 7 дней до конца подписки"),
                snapshot.reminder));
  view.sections.push_back(std::move(notifications));

  SettingsSectionView help{pick(l10n, "Help", "Помощь"), {}};
  help.rows.push_back(chevronRow(
      SettingsRowId::support, "help-browser-symbolic", pick(l10n, "Support", "Поддержка"),
      pick(l10n, "Secure form on the website", "Защищённая форма на сайте")));
  help.rows.push_back(chevronRow(SettingsRowId::diagnostics, "applications-engineering-symbolic",
                                 pick(l10n, "Diagnostics", "Диагностика"),
                                 pick(l10n, "Problem report and connection repair",
                                      "Отчёт о проблеме и исправление подключения")));
  help.rows.push_back(chevronRow(SettingsRowId::serviceStatus, "network-server-symbolic",
                                 pick(l10n, "Service status", "Статус сервиса"),
                                 pick(l10n, "Is everything working", "Работает ли сервис")));
  view.sections.push_back(std::move(help));

  SettingsSectionView documents{pick(l10n, "Documents", "Документы"), {}};
  documents.rows.push_back(chevronRow(SettingsRowId::about, "help-about-symbolic",
                                      pick(l10n, "About", "О приложении"),
                                      pick(l10n, "App version", "Версия приложения")));
  documents.rows.push_back(chevronRow(SettingsRowId::privacy, "channel-secure-symbolic",
                                      pick(l10n, "Privacy", "Конфиденциальность")));
  documents.rows.push_back(
      chevronRow(SettingsRowId::terms, "text-x-generic-symbolic",
                 pick(l10n, "Terms, renewals, and refunds", "Условия, продление и возврат"),
                 pick(l10n, "Current version", "Действующая редакция")));
  view.sections.push_back(std::move(documents));

  SettingsSectionView signOut{"", {}};
  // Has neither chevron nor switch; the danger flag sets it apart, and it sits alone in an
  // untitled section.
  SettingsRowView leave = row(SettingsRowId::signOut, "system-log-out-symbolic",
                              pick(l10n, "Sign out", "Выйти из аккаунта"));
  leave.danger = true;
  signOut.rows.push_back(leave);
  view.sections.push_back(std::move(signOut));
  view.footer = settingsVersionFooter(build_settings::kAppVersion, build_settings::kBuildNumber);
  return view;
}

// ---- Controller

std::shared_ptr<SettingsScreenController> SettingsScreenController::create(
    std::shared_ptr<SettingsScreenPresenter> presenter,
    std::shared_ptr<const l10n::AppLocalizations> l10n, std::function<void()> onChanged) {
  // The constructor is private, so std::make_shared could not reach it. Shared ownership is
  // required: shared_from_this() throws on an object no shared_ptr owns, and the weak pointer
  // taken in update() would be empty, so the listener would never fire.
  return std::shared_ptr<SettingsScreenController>(
      new SettingsScreenController(std::move(presenter), std::move(l10n), std::move(onChanged)));
}

SettingsScreenController::SettingsScreenController(
    std::shared_ptr<SettingsScreenPresenter> presenter,
    std::shared_ptr<const l10n::AppLocalizations> l10n, std::function<void()> onChanged)
    : presenter_(std::move(presenter)), l10n_(std::move(l10n)), onChanged_(std::move(onChanged)) {}

void SettingsScreenController::update(SettingsScreenInputs inputs) {
  const bool newViewModel = inputs.viewModel != inputs_.viewModel;
  // Must run before inputs_ is replaced: the listener id belongs to the old view model, which is
  // unreachable through inputs_ afterwards.
  if (newViewModel && inputs_.viewModel && listener_) inputs_.viewModel->removeListener(*listener_);
  inputs_ = std::move(inputs);
  if (newViewModel && inputs_.viewModel) {
    // The listener holds a weak pointer because the controller already owns the view model; a
    // strong one would form a cycle that keeps both alive.
    std::weak_ptr<SettingsScreenController> weak = weak_from_this();
    listener_ = inputs_.viewModel->addListener([weak] {
      if (auto self = weak.lock(); self && !self->stopped_ && self->onChanged_) self->onChanged_();
    });
    // Loading starts after the listener is added, so changes that load() announces reach the
    // screen. Passing the same view model again neither reloads nor registers a second time.
    inputs_.viewModel->load();
  }
  if (onChanged_) onChanged_();
}

// Setting stopped_ makes mounted() false, so a sign-out still in progress won't call onSignedOut.
// Resetting the id makes a second call harmless.
void SettingsScreenController::stop() {
  stopped_ = true;
  if (inputs_.viewModel && listener_) inputs_.viewModel->removeListener(*listener_);
  listener_.reset();
}

// A switch passes its new position in toggled, which is used as given; a plain tap passes nothing
// and inverts the snapshot. With autoConnect on, a tap sends false, while toggled = true sends
// true again. Rows without a switch ignore toggled. The early return applies to the page-opening
// rows too, though they don't use the view model.
void SettingsScreenController::activate(SettingsRowId row, std::optional<bool> toggled) {
  auto& vm = inputs_.viewModel;
  if (!vm) return;
  const SettingsSnapshot& s = vm->snapshot();
  // Calling an empty std::function throws std::bad_function_call, so an unset callback makes the
  // row do nothing.
  auto call = [](const std::function<void()>& f) {
    if (f) f();
  };
  switch (row) {
    case SettingsRowId::customerState:
      if (inputs_.customerPresentation && inputs_.recoveryDispatcher &&
          inputs_.recoveryDispatcher->canDispatch(inputs_.customerPresentation->primaryAction)) {
        inputs_.recoveryDispatcher->dispatch(inputs_.customerPresentation->primaryAction);
      }
      return;
    case SettingsRowId::protocol:
      if (inputs_.protocolPreference) _editProtocol(*inputs_.protocolPreference);
      return;
    case SettingsRowId::routingMode:
      _editRoutingMode();
      return;
    case SettingsRowId::siteRules:
      _editSiteRules();
      return;
    case SettingsRowId::adBlocking:
      if (inputs_.onAdBlockingChanged) {
        inputs_.onAdBlockingChanged(
            toggled.value_or(!(inputs_.adBlocking && inputs_.adBlocking->enabled)));
      }
      return;
    case SettingsRowId::autoConnect:
      vm->setAutoConnect(toggled.value_or(!s.autoConnect));
      return;
    case SettingsRowId::killSwitch:
      // No negation, unlike the neighbours: "is it off now" is already the wanted new state. Off
      // gives true, and any other mode gives false.
      vm->setKillSwitchEnabled(toggled.value_or(s.killSwitch == KillSwitchMode::off));
      return;
    case SettingsRowId::localNetwork:
      vm->setAllowLanAccess(toggled.value_or(!s.allowLanAccess));
      return;
    case SettingsRowId::openAtLogin:
      vm->setLaunchOnStartup(toggled.value_or(!s.launchOnStartup));
      return;
    case SettingsRowId::startMinimized:
      vm->setStartMinimized(toggled.value_or(!s.startMinimized));
      return;
    case SettingsRowId::closeAction:
      vm->setDesktopCloseAction(nextDesktopCloseAction(s.desktopCloseAction));
      return;
    case SettingsRowId::pushNotifications:
      vm->setPushNotifications(toggled.value_or(!s.pushNotifications));
      return;
    case SettingsRowId::reminder:
      vm->setReminder(toggled.value_or(!s.reminder));
      return;
    case SettingsRowId::support:
      return call(inputs_.onOpenSupport);
    case SettingsRowId::diagnostics:
      return call(inputs_.onOpenDiagnostics);
    case SettingsRowId::serviceStatus:
      return call(inputs_.onOpenServiceStatus);
    case SettingsRowId::about:
      return call(inputs_.onOpenAbout);
    case SettingsRowId::privacy:
      return call(inputs_.onOpenPrivacy);
    case SettingsRowId::terms:
      return call(inputs_.onOpenTerms);
    case SettingsRowId::signOut:
      _handleSignOut();
      return;
  }
}

Future<void> SettingsScreenController::_handleSignOut() { return signOutOf(shared_from_this()); }

// Static, with the controller passed by value, so the coroutine frame owns a reference and the
// controller outlives each suspension. A member coroutine would hold only a raw this. The three
// editors below follow the same pattern.
Future<void> SettingsScreenController::signOutOf(std::shared_ptr<SettingsScreenController> self) {
  // A local copy, because update() may swap the view model during the wait. The error checked
  // afterwards then comes from the model that was asked to sign out.
  auto vm = self->inputs_.viewModel;
  if (!vm) co_return;
  Future<void> leaving = vm->signOut();
  co_await leaving;
  // A failed sign-out leaves its error on the view model, and the follow-up is skipped.
  if (self->mounted() && !vm->error() && self->inputs_.onSignedOut) self->inputs_.onSignedOut();
}

Future<void> SettingsScreenController::_editProtocol(VpnProtocolPreference current) {
  return editProtocolOf(shared_from_this(), current);
}

// Runs in stages: refresh availability, show the sheet, confirm if routing must change, then
// apply. The screen may go away during any wait, so mounted() is checked again before the next
// step that needs it.
Future<void> SettingsScreenController::editProtocolOf(
    std::shared_ptr<SettingsScreenController> self, VpnProtocolPreference current) {
  bool fastAvailable = self->inputs_.fastProtocolAvailable;
  if (self->inputs_.onRefreshFastProtocolAvailability) {
    try {
      Future<bool> refresh =
          base::async::callAsFuture(self->inputs_.onRefreshFastProtocolAvailability);
      // Caps the wait before the sheet opens at kFastAvailabilityRefreshLimit, 5 seconds. Running
      // out of time lands in the catch below, which keeps the value from the inputs.
      Future<bool> limited = base::async::timeout(refresh, kFastAvailabilityRefreshLimit);
      fastAvailable = co_await limited;
    } catch (...) {  // slow or failing: the last known answer stands
    }
  }
  if (!self->mounted()) co_return;
  auto vm = self->inputs_.viewModel;
  // Computed after the refresh, so it uses the routing mode saved at that moment. The same answer
  // goes to the sheet and decides below whether to ask for confirmation, which keeps the two
  // consistent.
  const bool needsFull =
      vm && fastNeedsFullRouting(self->inputs_.platform, vm->snapshot().routingMode);
  ProtocolSheetArgs args{self->inputs_.tvMode, fastAvailable, needsFull, current};
  Future<std::optional<VpnProtocolPreference>> showing = self->presenter_->showProtocolSheet(args);
  const std::optional<VpnProtocolPreference> choice = co_await showing;
  if (!choice || !self->mounted()) co_return;
  // Choosing Fast while smart routing is saved takes its own path and returns before
  // onProtocolSelected. Declining the confirmation calls neither callback, so protocol and routing
  // both stay as they were.
  if (*choice == VpnProtocolPreference::fast && needsFull) {
    Future<bool> asking = self->presenter_->confirmFastFullTunnel();
    const bool confirmed = co_await asking;
    if (!confirmed || !self->mounted()) co_return;
    if (self->inputs_.onConfirmFastFullTunnel) {
      Future<void> applying = base::async::callAsFuture(self->inputs_.onConfirmFastFullTunnel);
      co_await applying;
    }
    if (!self->mounted() || !vm) co_return;
    // The combined change went through a callback rather than through the view model, so the model
    // is loaded again before the flow ends.
    Future<void> reloading = vm->load();
    co_await reloading;
    co_return;
  }
  // Reached for any choice that needs no routing change, including picking the current protocol
  // again.
  if (self->inputs_.onProtocolSelected) {
    Future<void> selecting = base::async::callAsFuture(self->inputs_.onProtocolSelected, *choice);
    co_await selecting;
  }
}

Future<void> SettingsScreenController::_editRoutingMode() {
  return editRoutingOf(shared_from_this());
}

Future<void> SettingsScreenController::editRoutingOf(
    std::shared_ptr<SettingsScreenController> self) {
  auto vm = self->inputs_.viewModel;
  if (!vm) co_return;
  // Smart routing is ruled out only when Fast is the preference and the platform requires the full
  // tunnel for it. An absent preference doesn't equal fast, so smart routing stays available then.
  const bool smartAvailable = !(self->inputs_.protocolPreference == VpnProtocolPreference::fast &&
                                vpn::managedFastRequiresFullTunnel(self->inputs_.platform));
  RoutingModeSheetArgs args{self->inputs_.tvMode, vm->snapshot().routingMode, smartAvailable};
  Future<std::optional<RoutingMode>> showing = self->presenter_->showRoutingModeSheet(args);
  const std::optional<RoutingMode> choice = co_await showing;
  if (!choice || !self->mounted()) co_return;
  if (*choice == RoutingMode::smartTunnel && !smartAvailable) co_return;  // a stale choice
  Future<void> setting = vm->setRoutingMode(*choice);
  co_await setting;
}

Future<void> SettingsScreenController::_editSiteRules() { return editSitesOf(shared_from_this()); }

Future<void> SettingsScreenController::editSitesOf(std::shared_ptr<SettingsScreenController> self) {
  auto vm = self->inputs_.viewModel;
  if (!vm) co_return;
  Future<std::optional<runtime::LocalSiteRules>> showing =
      self->presenter_->showSiteRulesSheet(vm->snapshot().localSiteRules);
  const std::optional<runtime::LocalSiteRules> rules = co_await showing;
  // nullopt means the sheet gave no result, and the saved rules stay. An engaged but empty rule
  // set is a real answer and is saved, which clears the list.
  if (!rules) co_return;
  Future<void> saving = vm->setLocalSiteRules(*rules);
  co_await saving;
}

}  // namespace clientcore::settings
