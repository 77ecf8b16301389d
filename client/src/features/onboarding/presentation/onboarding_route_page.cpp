#include "client/src/features/onboarding/presentation/onboarding_route_page.h"

#include <glibmm/main.h>
#include <gtkmm/spinner.h>

#include <cctype>
#include <utility>
#include <vector>

#include "base/async/errors.h"
#include "client/bootstrap/bootstrap_providers.h"
#include "client/src/features/onboarding/presentation/onboarding_texts.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/scaffold.h"

namespace clientcore::onboarding {

using base::async::Future;
using brisel::setWidgetKey;

namespace {

constexpr int kColumnWidth = 420;

void addRole(Gtk::Label& label, const std::string& role) {
  label.get_style_context()->add_class(brisel::BriselTheme::roleClass(role));
}

// Texts from the service or the person are never markup: set_text only.
Gtk::Label* text(Gtk::Box& into, const std::string& value, const std::string& role) {
  auto* label = Gtk::make_managed<Gtk::Label>(value);
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_max_width_chars(48);
  addRole(*label, role);
  into.pack_start(*label, Gtk::PACK_SHRINK);
  return label;
}

// A narrow centred column on the canvas, content first and the actions below it.
class OnboardingFrame : public Gtk::Box {
 public:
  OnboardingFrame(const brisel::BriselTheme& theme)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
        column_(Gtk::ORIENTATION_VERTICAL, 16),
        content_(Gtk::ORIENTATION_VERTICAL, 12),
        actions_(Gtk::ORIENTATION_VERTICAL, 10),
        scaffold_(theme, column_, brisel::BriselScaffoldMode::home) {
    column_.set_halign(Gtk::ALIGN_CENTER);
    column_.set_size_request(kColumnWidth, -1);
    column_.set_margin_top(48);
    column_.set_margin_bottom(32);
    column_.pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
    column_.pack_end(actions_, Gtk::PACK_SHRINK);
    pack_start(scaffold_, Gtk::PACK_EXPAND_WIDGET);
  }
  Gtk::Box& content() { return content_; }
  Gtk::Box& actions() { return actions_; }

 private:
  Gtk::Box column_;
  Gtk::Box content_;
  Gtk::Box actions_;
  brisel::BriselScaffold scaffold_;
};

// A centred spinner with its accessible label.
class ProgressPage : public Gtk::Box {
 public:
  ProgressPage(const brisel::BriselTheme& theme, const std::string& label)
      : scaffold_(theme, spinner_, brisel::BriselScaffoldMode::home) {
    spinner_.set_halign(Gtk::ALIGN_CENTER);
    spinner_.set_valign(Gtk::ALIGN_CENTER);
    spinner_.start();
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(spinner_.gobj())), label.c_str());
    pack_start(scaffold_, Gtk::PACK_EXPAND_WIDGET);
  }

 private:
  Gtk::Spinner spinner_;
  brisel::BriselScaffold scaffold_;
};

}  // namespace

OnboardingRoutePage::OnboardingRoutePage(const brisel::BriselTheme& theme,
                                         base::state::ProviderContainer& container,
                                         OnboardingRoutePageInputs inputs,
                                         brisel::BriselAccessibilityPreferences prefs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      theme_(theme),
      container_(container),
      inputs_(std::move(inputs)),
      prefs_(prefs) {
  firstRun_ = container_.listen(clientFirstRunControllerProvider,
                                [this](const auto&, const auto&) { scheduleRender(); });
  session_ = container_.listen(session::sessionControllerProvider,
                               [this](const auto&, const auto&) { scheduleRender(); });
  viewModel_ = std::make_shared<OnboardingViewModel>(
      [this, alive = alive_](ActivationSubmissionRequest request) {
        if (!*alive) {
          return Future<ActivationSubmissionResult>::ready(
              {std::nullopt, ActivationSubmissionStatus::unexpectedError, std::nullopt});
        }
        return _activationAndAdvanceCallback(std::move(request));
      },
      ActivationSetupInputParser::instance());
  viewModelListener_ = viewModel_->addListener([this] { scheduleRender(); });
  codeField_.set_alignment(0.5);
  codeField_.set_placeholder_text("VT-XXXX-XXXX");
  codeField_.set_input_hints(Gtk::INPUT_HINT_UPPERCASE_CHARS | Gtk::INPUT_HINT_NO_SPELLCHECK);
  codeField_.get_style_context()->add_class(brisel::BriselTheme::roleClass("title-medium"));
  setWidgetKey(codeField_, "onboarding.activationCodeField");
  codeField_.signal_changed().connect([this] { handleCodeEdited(); });
  codeField_.signal_activate().connect([this] { viewModel_->submit()(); });
  render();
}

OnboardingRoutePage::~OnboardingRoutePage() {
  *alive_ = false;
  viewModel_->removeListener(viewModelListener_);
  viewModel_->dispose();
  if (auto* parent = codeField_.get_parent()) parent->remove(codeField_);
}

void OnboardingRoutePage::scheduleRender() {
  // Providers announce changes while they build: reading them back waits for the next turn.
  if (renderPending_) return;
  renderPending_ = true;
  Glib::signal_idle().connect_once([this, alive = alive_] {
    if (!*alive) return;
    renderPending_ = false;
    render();
  });
}

void OnboardingRoutePage::render() {
  const auto firstRun = container_.read(clientFirstRunControllerProvider);
  const auto session = container_.read(session::sessionControllerProvider);
  if (firstRun.isLoading() && !firstRun.hasValue()) return showLoading();
  if (!firstRun.hasValue()) return showFailed();

  bool signedIn =
      session.hasValue() && session.requireValue().status == session::SessionStatus::authenticated;
  bool done = advanced_ || signedIn;
  std::exception_ptr signInError;
  if (!done) {
    if (session.hasValue()) signInError = session.requireValue().browserSignInError;
    if (!signInError && session.hasError()) signInError = session.error();
  }
  if (!firstRun.requireValue().onboardingState.vpnDisclosureAccepted) return showDisclosure();
  if (done) return showComplete();
  showAccess(signInError);
}

void OnboardingRoutePage::replaceBody(std::unique_ptr<Gtk::Widget> body) {
  if (auto* parent = codeField_.get_parent(); parent != nullptr && body.get() != parent) {
    // The field outlives the body it was placed in.
    if (!codeField_.is_ancestor(*body)) parent->remove(codeField_);
  }
  if (body_) remove(*body_);
  body_ = std::move(body);
  pack_start(*body_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

void OnboardingRoutePage::showLoading() {
  shown_ = "loading";
  replaceBody(std::make_unique<ProgressPage>(theme_, inputs_.russian ? "Загрузка…" : "Loading…"));
}

void OnboardingRoutePage::showFailed() {
  shown_ = "failed";
  auto frame = std::make_unique<OnboardingFrame>(theme_);
  text(frame->content(),
       inputs_.russian ? "Не удалось загрузить данные. Попробуйте ещё раз."
                       : "Couldn’t load your data. Please try again.",
       "body-large");
  auto* retry = Gtk::make_managed<brisel::BriselSecondaryButton>(
      prefs_, inputs_.russian ? "Повторить" : "Try again",
      [this] { container_.invalidate(clientFirstRunControllerProvider); });
  setWidgetKey(*retry, "onboarding.restoreRetry");
  frame->actions().pack_start(*retry, Gtk::PACK_SHRINK);
  replaceBody(std::move(frame));
}

void OnboardingRoutePage::showDisclosure() {
  shown_ = "vpnDisclosure";
  const bool ru = inputs_.russian;
  auto frame = std::make_unique<OnboardingFrame>(theme_);
  text(frame->content(), "Vantorell", "headline-large");
  text(frame->content(), ru ? "Как работает VPN" : "How the VPN works", "display-small");
  text(frame->content(),
       ru ? "Vantorell защищает трафик этого устройства через VPN."
          : "Vantorell protects this device’s traffic over a VPN.",
       "body-medium");
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  setWidgetKey(*card, "onboarding.vpnDataUseDisclosure");
  const std::vector<std::pair<const char*, std::string>> lines = {
      {"network-vpn-symbolic", ru ? "Трафик шифруется и идёт через наши серверы."
                                  : "Your traffic is encrypted and goes through our servers."},
      {"view-conceal-symbolic", ru ? "Мы не продаём данные и не читаем ваши сообщения."
                                   : "We don’t sell data or read your messages."},
      {"emblem-system-symbolic", ru ? "При первом подключении система спросит разрешение."
                                    : "Your system asks for permission on the first connection."},
  };
  for (const auto& [icon, line] : lines) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    row->pack_start(*Gtk::make_managed<Gtk::Image>(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR),
                    Gtk::PACK_SHRINK);
    auto* label = Gtk::make_managed<Gtk::Label>(line);
    label->set_line_wrap(true);
    label->set_xalign(0);
    addRole(*label, "body-medium");
    row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    card->pack_start(*row, Gtk::PACK_SHRINK);
  }
  frame->content().pack_start(*card, Gtk::PACK_SHRINK);
  auto* accept = Gtk::make_managed<brisel::BriselPrimaryButton>(
      prefs_, ru ? "Понятно" : "Got it", [this, alive = alive_] {
        auto accepting = base::state::readNotifier(container_, clientFirstRunControllerProvider)
                             .acceptVpnDisclosure();
        accepting.onComplete([this, alive, accepting] {
          if (*alive && accepting.hasError()) {
            showMessage(browserSignInErrorMessage(accepting.error(), inputs_.russian,
                                                  inputs_.supportHandle));
          }
        });
      });
  setWidgetKey(*accept, "onboarding.acceptVpnDisclosure");
  frame->actions().pack_start(*accept, Gtk::PACK_SHRINK);
  replaceBody(std::move(frame));
}

void OnboardingRoutePage::showAccess(const std::exception_ptr& signInError) {
  shown_ = "access";
  const bool ru = inputs_.russian;
  auto frame = std::make_unique<OnboardingFrame>(theme_);
  text(frame->content(), "Vantorell", "headline-small");
  text(frame->content(), ru ? "Вход в Vantorell" : "Sign in to Vantorell", "title-large");
  text(frame->content(),
       ru ? "Войдите или зарегистрируйтесь в браузере — и вернитесь в приложение."
          : "Sign in or sign up in the browser, then come back.",
       "body-medium");
  if (signInError) {
    auto* error =
        text(frame->content(), browserSignInErrorMessage(signInError, ru, inputs_.supportHandle),
             "body-medium");
    error->get_style_context()->add_class("brisel-danger");
    setWidgetKey(*error, "onboarding.signInError");
  }
  if (browserDeviceLimit_) addBrowserDeviceLimitCard(frame->content(), *browserDeviceLimit_);
  std::string label = signInError
                          ? (ru ? "Повторить вход" : "Try signing in again")
                          : (ru ? "Войти или создать аккаунт" : "Sign in or create account");
  auto* primary = Gtk::make_managed<brisel::BriselPrimaryButton>(
      prefs_, label, [this] { handleBrowserSignIn(); }, std::nullopt, browserBusy_);
  setWidgetKey(*primary, "onboarding.browserSignIn");
  frame->actions().pack_start(*primary, Gtk::PACK_SHRINK);
  if (showCodeEntry_) {
    addActivationCard(frame->content());
  } else {
    auto* haveCode = Gtk::make_managed<brisel::BriselSecondaryButton>(
        prefs_, ru ? "У меня есть код из Telegram" : "I have a code from Telegram", [this] {
          showCodeEntry_ = true;
          scheduleRender();
        });
    setWidgetKey(*haveCode, "onboarding.haveCode");
    frame->actions().pack_start(*haveCode, Gtk::PACK_SHRINK);
  }
  if (message_) {
    auto* message = text(frame->actions(), *message_, "body-medium");
    setWidgetKey(*message, "onboarding.message");
  }
  replaceBody(std::move(frame));
}

void OnboardingRoutePage::showComplete() {
  shown_ = "complete";
  replaceBody(std::make_unique<ProgressPage>(theme_, inputs_.russian ? "Загрузка…" : "Loading…"));
  if (leaving_) return;
  leaving_ = true;
  // After the current frame, so the router is not re-entered from its own listener.
  Glib::signal_idle().connect_once([this, alive = alive_] {
    if (*alive && inputs_.go) inputs_.go("/home");
  });
}

void OnboardingRoutePage::showMessage(const std::string& value) {
  message_ = value;
  render();
}

void OnboardingRoutePage::handleBrowserSignIn() {
  if (browserBusy_ || !inputs_.browserSignIn) return;
  browserBusy_ = true;
  message_.reset();
  render();
  auto signingIn = _signInAndAdvance(inputs_.browserSignIn);
  signingIn.onComplete([this, alive = alive_, signingIn] {
    if (!*alive) return;
    browserBusy_ = false;
    if (!signingIn.hasError()) {
      browserDeviceLimit_.reset();
      render();
      return;
    }
    // A full device list shows its card instead of a message.
    auto mapped = mapActivationError(signingIn.error());
    if (mapped.status == ActivationSubmissionStatus::deviceLimitExceeded &&
        mapped.deviceLimitState) {
      browserDeviceLimit_ = mapped.deviceLimitState;
      render();
      return;
    }
    showMessage(
        browserSignInErrorMessage(signingIn.error(), inputs_.russian, inputs_.supportHandle));
  });
}

void OnboardingRoutePage::handleCodeEdited() {
  if (filtering_) return;
  // No white space ever enters the field, typed or pasted.
  std::string typed = codeField_.get_text();
  std::string kept;
  for (char c : typed) {
    if (!std::isspace(static_cast<unsigned char>(c))) kept += c;
  }
  if (kept != typed) {
    filtering_ = true;
    codeField_.set_text(kept);
    codeField_.set_position(-1);
    filtering_ = false;
  }
  viewModel_->updateCode(kept);
}

void OnboardingRoutePage::addActivationCard(Gtk::Box& into) {
  const bool ru = inputs_.russian;
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  setWidgetKey(*card, "onboarding.activationFallback");
  text(*card, ru ? "Код из Telegram-бота" : "Code from the Telegram bot", "title-medium");
  text(*card,
       ru ? "Вставьте код из " + inputs_.supportHandle + " или отсканируйте QR."
          : "Paste the code from " + inputs_.supportHandle + " or scan its QR.",
       "body-small");
  if (auto* parent = codeField_.get_parent()) parent->remove(codeField_);
  codeField_.set_sensitive(!viewModel_->submitting());
  card->pack_start(codeField_, Gtk::PACK_SHRINK);
  if (auto error = activationErrorText(viewModel_->errorCode(), ru)) {
    auto* label = text(*card, *error, "body-small");
    label->set_lines(3);
    label->get_style_context()->add_class("brisel-danger");
    setWidgetKey(*label, "onboarding.activationError");
  }
  bool submitting = viewModel_->submitting();
  auto* activate = Gtk::make_managed<brisel::BriselSecondaryButton>(
      prefs_,
      submitting ? (ru ? "Проверяем код…" : "Checking code…")
                 : (ru ? "Активировать код" : "Activate code"),
      [this] { viewModel_->submit()(); });
  activate->set_sensitive(!submitting);
  setWidgetKey(*activate, "onboarding.activateCode");
  card->pack_start(*activate, Gtk::PACK_SHRINK);
  if (const auto& state = viewModel_->deviceLimitState()) addDeviceLimitList(*card, *state);
  into.pack_start(*card, Gtk::PACK_SHRINK);
}

void OnboardingRoutePage::addDeviceLimitList(Gtk::Box& into,
                                             const ActivationDeviceLimitState& state) {
  const bool ru = inputs_.russian;
  const bool busy = viewModel_->submitting();
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  setWidgetKey(*list, "onboarding.deviceLimitRecovery");
  text(*list, ru ? "Лимит устройств исчерпан" : "Device limit reached", "title-small");
  std::string occupied = std::to_string(state.occupiedDeviceCount);
  std::string limit = std::to_string(state.deviceLimit);
  text(*list,
       ru ? "Занято " + occupied + " из " + limit + " устройств."
          : occupied + " of " + limit + " devices in use.",
       "body-small");
  if (state.unmanagedOccupancyCount > 0) {
    text(*list,
         externalOccupancyText(state.unmanagedOccupancyCount, ru) +
             (ru ? " другими приложениями." : " by other apps."),
         "body-small");
  }
  const std::string invite = ru ? "Замените устройство ниже или освободите место в аккаунте."
                                : "Replace a device below or free a slot in Account.";
  if (state.overLimitBy > 0) {
    auto* over = text(*list,
                      (ru ? "Превышение лимита: " : "Device limit exceeded by ") +
                          std::to_string(state.overLimitBy) + ". " + invite,
                      "body-small");
    over->get_style_context()->add_class("brisel-danger");
  } else if (!state.activeDevices.empty()) {
    text(*list, invite, "body-small");
  }
  if (state.overLimitBy == 0) {
    for (const auto& device : state.activeDevices) {
      // Names and platforms come from the service: plain text, any length, wrapped.
      text(*list, device.deviceName + " · " + device.platform, "body-medium");
      auto* replace = Gtk::make_managed<brisel::BriselSecondaryButton>(
          prefs_, busy ? (ru ? "Заменяем…" : "Replacing…") : (ru ? "Заменить" : "Replace"),
          [this, id = device.deviceId] { viewModel_->replaceDevice(id); });
      replace->set_sensitive(!busy);
      setWidgetKey(*replace, "onboarding.replaceDevice." + device.deviceId);
      list->pack_start(*replace, Gtk::PACK_SHRINK);
    }
  }
  into.pack_start(*list, Gtk::PACK_SHRINK);
}

void OnboardingRoutePage::addBrowserDeviceLimitCard(Gtk::Box& into,
                                                    const ActivationDeviceLimitState& state) {
  const bool ru = inputs_.russian;
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  setWidgetKey(*card, "onboarding.browserDeviceLimitRecovery");
  text(*card, ru ? "Лимит устройств исчерпан" : "Device limit reached", "title-small");
  std::string occupied = std::to_string(state.occupiedDeviceCount);
  std::string limit = std::to_string(state.deviceLimit);
  text(*card,
       ru ? "Занято " + occupied + " из " + limit + " устройств."
          : occupied + " of " + limit + " devices in use.",
       "body-medium");
  if (state.unmanagedOccupancyCount > 0) {
    text(*card,
         externalOccupancyText(state.unmanagedOccupancyCount, ru) +
             (ru ? " другими приложениями." : " by other apps."),
         "body-small");
  }
  if (state.overLimitBy > 0) {
    auto* over = text(*card,
                      (ru ? "Превышение лимита: " : "Device limit exceeded by ") +
                          std::to_string(state.overLimitBy) + ".",
                      "body-small");
    over->get_style_context()->add_class("brisel-danger");
  }
  text(*card,
       ru ? "Все места для устройств заняты. Освободите одно в личном кабинете."
          : "All device slots are in use. Free one in your account.",
       "body-small");
  if (state.canManageDevices) {
    auto* manage = Gtk::make_managed<brisel::BriselPrimaryButton>(
        prefs_,
        openingDevices_ ? (ru ? "Открываем…" : "Opening…")
                        : (ru ? "Управлять устройствами" : "Manage devices"),
        [this] { handleManageDevices(); }, std::nullopt, openingDevices_);
    setWidgetKey(*manage, "onboarding.manageDevices");
    card->pack_start(*manage, Gtk::PACK_SHRINK);
  }
  if (state.retrySupported) {
    auto* retry = Gtk::make_managed<brisel::BriselSecondaryButton>(
        prefs_,
        browserBusy_ ? (ru ? "Проверяем…" : "Checking…")
                     : (ru ? "Повторить вход" : "Try signing in again"),
        [this] { handleBrowserSignIn(); });
    retry->set_sensitive(!browserBusy_);
    setWidgetKey(*retry, "onboarding.retryBrowserSignIn");
    card->pack_start(*retry, Gtk::PACK_SHRINK);
  }
  into.pack_start(*card, Gtk::PACK_SHRINK);
}

void OnboardingRoutePage::handleManageDevices() {
  if (openingDevices_) return;
  openingDevices_ = true;
  render();
  auto opening = _openDeviceManagement();
  opening.onComplete([this, alive = alive_, opening] {
    if (!*alive) return;
    openingDevices_ = false;
    if (opening.hasError()) {
      showMessage(inputs_.russian ? "Не удалось открыть управление устройствами. Попробуйте ещё "
                                    "раз или напишите в поддержку."
                                  : "Couldn’t open device management. Try again or contact "
                                    "support.");
    } else {
      render();
    }
  });
}

Future<void> OnboardingRoutePage::_openDeviceManagement() {
  auto url =
      deviceManagementUrl(container_.read(bootstrap::appEnvironmentProvider).effectiveWebBaseUrl());
  if (!url) throw base::async::StateError("device_management_url_unavailable");
  Future<bool> launching =
      container_.read(session::browser_auth_broker::openExternalUrlProvider)(*url);
  bool opened = co_await launching;
  if (!opened) throw base::async::StateError("device_management_launch_failed");
}

Future<ActivationSubmissionResult> OnboardingRoutePage::_activationAndAdvanceCallback(
    ActivationSubmissionRequest request) {
  std::shared_ptr<bool> alive = alive_;
  Future<ActivationSubmissionResult> activating =
      container_.read(activateCodeCallbackProvider)(std::move(request));
  ActivationSubmissionResult result = co_await activating;
  if (!*alive || result.status != ActivationSubmissionStatus::success) co_return result;
  Future<void> marking = base::state::readNotifier(container_, clientFirstRunControllerProvider)
                             .markAccessEducationSeen();
  co_await marking;
  if (!*alive) co_return result;
  advanced_ = true;
  scheduleRender();
  co_return result;
}

Future<void> OnboardingRoutePage::_signInAndAdvance(std::function<Future<void>()> action) {
  std::shared_ptr<bool> alive = alive_;
  Future<void> signingIn = action();
  co_await signingIn;
  if (!*alive) co_return;
  Future<void> marking = base::state::readNotifier(container_, clientFirstRunControllerProvider)
                             .markAccessEducationSeen();
  co_await marking;
  if (!*alive) co_return;
  advanced_ = true;
  render();
}

}  // namespace clientcore::onboarding
