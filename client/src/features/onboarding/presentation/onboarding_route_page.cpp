/*
 * Builds the onboarding page and swaps its bodies: loading, failure, VPN disclosure, access and
 * completion. `render` reads the first-run and session providers and picks the body; changes in
 * providers, view model and sign-in controls reach it through `scheduleRender`, which folds them
 * into one idle turn. A successful activation or sign-in sets `advanced_`, and a render with the
 * disclosure accepted then leaves for "/home". The code field, pairing panel and error line belong
 * to the page and move between bodies, so they are detached before a body is destroyed. Coroutines
 * and idle callbacks check a shared `alive` flag before touching the page after a wait.
 */
#include "client/src/features/onboarding/presentation/onboarding_route_page.h"

#include <glibmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/async/errors.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/core/runtime/reading_rules.h"
#include "client/src/features/onboarding/presentation/onboarding_texts.h"
#include "client/src/features/product_truth/canonical_customer_localization.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "packages/ui_kit/src/accessibility/live_region_widget.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/components/scaffold.h"
#include "packages/ui_kit/src/orb/orb.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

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
  // Managed, so the box it is packed into owns it. The returned pointer is good only while that
  // box keeps the label, which on the access step ends with the next redraw.
  auto* label = Gtk::make_managed<Gtk::Label>(value);
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_max_width_chars(48);
  addRole(*label, role);
  into.pack_start(*label, Gtk::PACK_SHRINK);
  return label;
}

void danger(Gtk::Label& label, const brisel::BriselTheme& theme) {
  brisel::followTextColor(label, theme, &brisel::BriselColorTokens::danger);
}

// The brand mark over the product name, on one line; smaller on the sign-in page.
void addBrand(Gtk::Box& into, const brisel::BriselTheme& theme, bool compact) {
  auto* brand = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, compact ? 8 : 12);
  auto* mark = Gtk::make_managed<brisel::BriselBrandMark>(compact ? 48 : 72, theme.tokens());
  mark->set_halign(Gtk::ALIGN_CENTER);
  brand->pack_start(*mark, Gtk::PACK_SHRINK);
  auto* name = Gtk::make_managed<Gtk::Label>("Vantorell");
  addRole(*name, compact ? "headline-small" : "headline-large");
  name->set_single_line_mode(true);
  brand->pack_start(*name, Gtk::PACK_SHRINK);
  into.pack_start(*brand, Gtk::PACK_SHRINK);
}

// A narrow centred column on the canvas, content first and the actions below it.
class OnboardingFrame : public Gtk::Box {
 public:
  OnboardingFrame(const brisel::BriselTheme& theme)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
        column_(Gtk::ORIENTATION_VERTICAL, 16),
        content_(Gtk::ORIENTATION_VERTICAL, 12),
        actions_(Gtk::ORIENTATION_VERTICAL, 10),
        scaffold_(theme, scroll_, brisel::BriselScaffoldMode::home) {
    // A step taller than the window scrolls: asked for whole, it would hold the window taller
    // than its smallest size at large text. The viewport gives a short step the whole height.
    scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll_.set_shadow_type(Gtk::SHADOW_NONE);
    scroll_.set_propagate_natural_height(true);
    scroll_.set_vexpand(true);
    scroll_.add(column_);
    column_.set_halign(Gtk::ALIGN_CENTER);
    // A minimum, not a cap. With horizontal scrolling off it is also the least width the scrolled
    // window asks for.
    column_.set_size_request(kColumnWidth, -1);
    column_.set_margin_top(48);
    column_.set_margin_bottom(32);
    // The actions follow the text: pinned to the bottom of a tall window they would stand
    // apart from what they answer, across an empty stretch.
    column_.pack_start(content_, Gtk::PACK_SHRINK);
    actions_.set_margin_top(16);
    column_.pack_start(actions_, Gtk::PACK_SHRINK);
    pack_start(scaffold_, Gtk::PACK_EXPAND_WIDGET);
  }
  Gtk::Box& content() { return content_; }
  Gtk::Box& actions() { return actions_; }
  void clearActions() {
    // `get_children` returns a copy, so removing inside the loop is fine. The buttons are managed
    // and go away with their removal.
    for (Gtk::Widget* child : actions_.get_children()) actions_.remove(*child);
  }
  // Empties both columns for a redraw, leaving the widgets the page owns where they are: taken
  // out and put back, a live region would be announced again.
  void clear(const std::vector<Gtk::Widget*>& keep) {
    // Only direct children are compared with `keep`: a kept widget nested in a removed child would
    // leave with it. Null entries, for a panel or error line not made yet, match no child.
    for (Gtk::Box* box : {&content_, &actions_}) {
      for (Gtk::Widget* child : box->get_children()) {
        if (std::find(keep.begin(), keep.end(), child) == keep.end()) box->remove(*child);
      }
    }
  }

 private:
  Gtk::Box column_;
  Gtk::Box content_;
  Gtk::Box actions_;
  Gtk::ScrolledWindow scroll_;
  // Declared last because its constructor receives `scroll_`, which must exist by then; it is also
  // destroyed before the widgets it shows.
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
    // A spinner has no text of its own, so the label goes to its accessible object and is not
    // drawn.
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(spinner_.gobj())), label.c_str());
    pack_start(scaffold_, Gtk::PACK_EXPAND_WIDGET);
  }

 private:
  Gtk::Spinner spinner_;
  brisel::BriselScaffold scaffold_;
};

}  // namespace

// The order matters: the presenters need `host_`, and `render` at the end needs `l10n_`,
// `viewModel_` and `controls_`. The listeners are attached before the controls exist, which works
// because they only book an idle render and never draw directly.
OnboardingRoutePage::OnboardingRoutePage(const brisel::BriselTheme& theme,
                                         base::state::ProviderContainer& container,
                                         OnboardingRoutePageInputs inputs,
                                         brisel::BriselAccessibilityPreferences prefs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      theme_(theme),
      container_(container),
      inputs_(std::move(inputs)),
      prefs_(prefs),
      main_(Gtk::ORIENTATION_VERTICAL) {
  if (inputs_.russian) {
    l10n_ = std::make_unique<l10n::AppLocalizationsRu>();
  } else {
    l10n_ = std::make_unique<l10n::AppLocalizationsEn>();
  }
  host_.add(main_);
  pack_start(host_, Gtk::PACK_EXPAND_WIDGET);
  modal_ = std::make_unique<shell::ModalPresenter>(host_, theme_, prefs_);
  snackBar_ = std::make_unique<shell::SnackBarPresenter>(host_, theme_, prefs_);
  // The three provider listeners ignore the values they are given; `render` reads the providers
  // afresh, so it sees the latest state however many changes came before it.
  tvMode_ =
      container_.listen(tvModeProvider, [this](const auto&, const auto&) { scheduleRender(); });
  firstRun_ = container_.listen(clientFirstRunControllerProvider,
                                [this](const auto&, const auto&) { scheduleRender(); });
  session_ = container_.listen(session::sessionControllerProvider,
                               [this](const auto&, const auto&) { scheduleRender(); });
  viewModel_ = std::make_shared<OnboardingViewModel>(
      [this, alive = alive_](ActivationSubmissionRequest request) {
        // The view model is shared and can call this after the page is gone. It then gets a
        // finished unexpectedError result, and `container_` is not touched.
        if (!*alive) {
          return Future<ActivationSubmissionResult>::ready(
              {std::nullopt, ActivationSubmissionStatus::unexpectedError, std::nullopt});
        }
        return _activationAndAdvanceCallback(std::move(request));
      },
      ActivationSetupInputParser::instance());
  viewModelListener_ = viewModel_->addListener([this] { scheduleRender(); });
  setWidgetKey(codeField_, "onboarding.activationCodeField");
  codeField_.setAccessibleName(inputs_.russian ? "Код активации" : "Activation code");
  codeField_.signal_changed().connect([this] { handleCodeEdited(); });
  // `submit()` returns a callable and the second pair of parentheses runs it.
  codeField_.signal_activate().connect([this] { viewModel_->submit()(); });

  // The controls outlive no page: they are disposed with it, so their actions may hold `this`.
  OnboardingSignInActions actions;
  actions.browserSignIn = [this] {
    snackBar_->hide();
    return _signInAndAdvance(inputs_.browserSignIn);
  };
  // An absent input stays an empty action. Wrapped in a lambda it would look present, and calling
  // the empty function inside would throw.
  if (inputs_.devSignIn) {
    actions.devSignIn = [this] { return _signInAndAdvance(inputs_.devSignIn); };
  }
  if (inputs_.shortcutSignIn) {
    actions.shortcutSignIn = [this] { return _legacyShortcutSignIn(inputs_.shortcutSignIn); };
  }
  // Automatic sign-in is armed only when there is a shortcut action for it to run.
  actions.autoDevSignIn = inputs_.autoDevSignIn && static_cast<bool>(inputs_.shortcutSignIn);
  OnboardingSignInControls::Events events;
  events.changed = [this] { scheduleRender(); };
  events.browserSignInFailed = [this](std::exception_ptr failure) {
    showMessage(browserSignInErrorMessage(failure, inputs_.russian, inputs_.supportHandle));
  };
  events.devSignInFailed = [this] { showMessage(genericErrorText(inputs_.russian)); };
  controls_ = std::make_shared<OnboardingSignInControls>(std::move(actions), std::move(events));
  render();
}

// `alive_` goes false first, so whatever the following steps set off already sees the page as
// gone. The page's own widgets are detached last, once nothing can place them again, so that no
// body is destroyed with them inside.
OnboardingRoutePage::~OnboardingRoutePage() {
  *alive_ = false;
  controls_->dispose();
  closeTvRemoteCodeDialog();
  // Dropped while `modal_` and the theme it was built over still exist.
  emailTrial_.reset();
  viewModel_->removeListener(viewModelListener_);
  viewModel_->dispose();
  detachKept(nullptr);
}

// Folds a burst of changes into one redraw. If the view model and the first-run provider both
// change in one turn, the first call books the idle callback and the second returns at the flag.
void OnboardingRoutePage::scheduleRender() {
  // Providers announce changes while they build: reading them back waits for the next turn.
  if (renderPending_) return;
  renderPending_ = true;
  Glib::signal_idle().connect_once([this, alive = alive_] {
    if (!*alive) return;
    // Cleared before `render`, not after it: a change announced while the page is drawing must be
    // able to book another turn.
    renderPending_ = false;
    render();
  });
}

// Picks the body by the first rule that fits: loading, failed, disclosure, complete, access. The
// disclosure comes before completion, so a person who is already signed in but has not accepted it
// still sees it. May run at any time and any number of times, so each step must bear being shown
// again.
void OnboardingRoutePage::render() {
  const auto firstRun = container_.read(clientFirstRunControllerProvider);
  const auto session = container_.read(session::sessionControllerProvider);
  // A reload that still holds an earlier value keeps the current step on screen. The spinner is
  // for a load with no value at all, and no value without loading counts as a failure.
  if (firstRun.isLoading() && !firstRun.hasValue()) return showLoading();
  if (!firstRun.hasValue()) return showFailed();

  bool signedIn =
      session.hasValue() && session.requireValue().status == session::SessionStatus::authenticated;
  // `advanced_` records a success made on this page, so completion does not depend on the session
  // provider having reported it yet.
  bool done = advanced_ || signedIn;
  std::exception_ptr signInError;
  if (!done) {
    // The error kept inside the session's value wins over the provider's own. Neither is looked at
    // once the person is through, so an old failure does not follow a success.
    if (session.hasValue()) signInError = session.requireValue().browserSignInError;
    if (!signInError && session.hasError()) signInError = session.error();
  }
  // The screen of the steps exists from here on; its automatic sign-in is armed once.
  controls_->scheduleAutoQuickDevSignIn();
  if (!firstRun.requireValue().onboardingState.vpnDisclosureAccepted) return showDisclosure();
  if (done) return showComplete();
  showAccess(signInError);
}

// With a new body given, widgets already placed in it stay and those still in the old body are
// taken out. With null, each of them leaves its parent. A widget without a parent is skipped.
void OnboardingRoutePage::detachKept(Gtk::Widget* keepIn) {
  // The field, the panel and the error line outlive the bodies they are placed in.
  std::vector<Gtk::Widget*> kept{&codeField_};
  if (tvPanel_) kept.push_back(tvPanel_.get());
  if (signInErrorRegion_) kept.push_back(signInErrorRegion_.get());
  for (Gtk::Widget* widget : kept) {
    auto* parent = widget->get_parent();
    if (parent == nullptr) continue;
    if (keepIn != nullptr && widget->is_ancestor(*keepIn)) continue;
    parent->remove(*widget);
  }
}

void OnboardingRoutePage::replaceBody(std::unique_ptr<Gtk::Widget> body) {
  // Must come before the old body goes: the assignment below destroys it, and the page's widgets
  // still have to be usable in the new one.
  detachKept(body.get());
  // The body is owned by the unique_ptr and not managed, so this only unparents it; the assignment
  // that follows deletes it.
  if (body_) main_.remove(*body_);
  body_ = std::move(body);
  main_.pack_start(*body_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

void OnboardingRoutePage::showLoading() {
  // `shown_` names the step on screen. The disclosure and access steps compare it with their own
  // name to decide whether the existing frame can be reused, so each step must set it.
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
  // The press only invalidates the provider. The page's listener on it brings the redraw.
  auto* retry = Gtk::make_managed<brisel::BriselSecondaryButton>(
      prefs_, inputs_.russian ? "Повторить" : "Try again",
      [this] { container_.invalidate(clientFirstRunControllerProvider); });
  setWidgetKey(*retry, "onboarding.restoreRetry");
  frame->actions().pack_start(*retry, Gtk::PACK_SHRINK);
  replaceBody(std::move(frame));
}

void OnboardingRoutePage::showDisclosure() {
  const bool ru = inputs_.russian;
  // A redraw keeps the shown step's text, so its live region is announced once.
  if (auto* shownFrame =
          shown_ == "vpnDisclosure" ? dynamic_cast<OnboardingFrame*>(body_.get()) : nullptr) {
    // Only the buttons are rebuilt, because the label and handler of the developer sign-in follow
    // the busy flags. The text depends on the language alone.
    shownFrame->clearActions();
    addDisclosureActions(shownFrame->actions());
    shownFrame->show_all();
    return;
  }
  shown_ = "vpnDisclosure";
  auto frame = std::make_unique<OnboardingFrame>(theme_);
  addBrand(frame->content(), theme_, false);
  const std::string title = ru ? "Как работает VPN" : "How the VPN works";
  const std::string body = ru ? "Vantorell защищает трафик этого устройства через VPN."
                              : "Vantorell protects this device’s traffic over a VPN.";
  // Title and body share a box so that one live region covers them both.
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  text(*texts, title, "display-small");
  auto* bodyLabel = text(*texts, body, "body-medium");
  brisel::followTextColor(*bodyLabel, theme_, &brisel::BriselColorTokens::secondaryText);
  frame->content().pack_start(
      *Gtk::make_managed<brisel::BriselLiveRegion<std::string>>(*texts, shown_, title, body),
      Gtk::PACK_SHRINK);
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
  addDisclosureActions(frame->actions());
  replaceBody(std::move(frame));
}

void OnboardingRoutePage::addDisclosureActions(Gtk::Box& actions) {
  const bool ru = inputs_.russian;
  auto* accept = Gtk::make_managed<brisel::BriselPrimaryButton>(
      prefs_, ru ? "Понятно" : "Got it", [this, alive = alive_] {
        // Only a failure is handled here. Leaving the step is up to `render`, which runs again
        // when the first-run provider announces a change.
        auto accepting = base::state::readNotifier(container_, clientFirstRunControllerProvider)
                             .acceptVpnDisclosure();
        // The callback receives no result, so it holds a copy of the future to read the error
        // from.
        accepting.onComplete([this, alive, accepting] {
          if (*alive && accepting.hasError()) {
            showMessage(browserSignInErrorMessage(accepting.error(), inputs_.russian,
                                                  inputs_.supportHandle));
          }
        });
      });
  // On the control itself, where a screen reader finds it.
  setWidgetKey(accept->button(), "onboarding.acceptVpnDisclosure");
  actions.pack_start(*accept, Gtk::PACK_SHRINK);
  addDevSignInButton(actions);
}

void OnboardingRoutePage::showAccess(const std::exception_ptr& signInError) {
  const bool ru = inputs_.russian;
  // In TV mode the code entry shows from the start (also when the mode is switched on later).
  if (tvMode()) showCodeEntry_ = true;
  // A redraw of the access step keeps its frame, so the pairing panel in it stays mapped.
  auto* frame = shown_ == "access" ? dynamic_cast<OnboardingFrame*>(body_.get()) : nullptr;
  // `fresh` owns a frame only when a new one is built, while `frame` points at whichever is being
  // filled. At the end `fresh` decides between swapping the body and just showing the new
  // children.
  std::unique_ptr<OnboardingFrame> fresh;
  if (frame == nullptr) {
    fresh = std::make_unique<OnboardingFrame>(theme_);
    frame = fresh.get();
  } else {
    // The field sits inside the activation card, which `clear` drops, so it has to come out first.
    // The panel and the error line are direct children of the content box and can stay put.
    if (auto* parent = codeField_.get_parent()) parent->remove(codeField_);
    frame->clear({tvPanel_.get(), signInErrorRegion_.get()});
  }
  shown_ = "access";
  addBrand(frame->content(), theme_, true);
  text(frame->content(), ru ? "Вход в Vantorell" : "Sign in to Vantorell", "title-large");
  auto* subtitle = text(frame->content(),
                        ru ? "Войдите или зарегистрируйтесь в браузере — и вернитесь в приложение."
                           : "Sign in or sign up in the browser, then come back.",
                        "body-medium");
  brisel::followTextColor(*subtitle, theme_, &brisel::BriselColorTokens::secondaryText);
  // Called as soon as the subtitle is packed, because the line is positioned relative to it. What
  // is packed later falls below both.
  placeSignInError(
      frame->content(), *subtitle,
      signInError ? std::optional(browserSignInErrorMessage(signInError, ru, inputs_.supportHandle))
                  : std::nullopt);
  if (const auto& limit = controls_->browserDeviceLimit()) {
    addBrowserDeviceLimitCard(frame->content(), *limit);
  }
  std::string label = signInError
                          ? (ru ? "Повторить вход" : "Try signing in again")
                          : (ru ? "Войти или создать аккаунт" : "Sign in or create account");
  std::function<void()> signIn;
  // No handler is passed while the developer sign-in runs, so a press cannot start a second
  // sign-in beside it. The lambda holds its own shared pointer to the controls, not the page.
  if (!controls_->devBusy()) signIn = [controls = controls_] { controls->handleBrowserSignIn(); };
  auto* primary = Gtk::make_managed<brisel::BriselPrimaryButton>(
      prefs_, label, std::move(signIn), std::nullopt, controls_->browserBusy());
  setWidgetKey(*primary, "onboarding.browserSignIn");
  frame->actions().pack_start(*primary, Gtk::PACK_SHRINK);
  if (freeTrialAllowed()) {
    auto* trial = Gtk::make_managed<brisel::BriselSecondaryButton>(
        prefs_, ru ? "Попробовать бесплатно" : "Try for free", [this] { showEmailTrialSheet(); });
    setWidgetKey(*trial, "onboarding.emailTrial");
    frame->actions().pack_start(*trial, Gtk::PACK_SHRINK);
  }
  // Either the card or the button that reveals it, not both. `showCodeEntry_` is not reset when TV
  // mode goes off, so an opened code entry stays open.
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
  addDevSignInButton(frame->actions());
  if (fresh) {
    replaceBody(std::move(fresh));
  } else {
    frame->show_all();
  }
}

// Shows, updates or takes away the sign-in error directly below `after`, which must already be a
// child of `content`. Without a message the region only leaves its parent; the page keeps it for
// the next error.
void OnboardingRoutePage::placeSignInError(Gtk::Box& content, Gtk::Widget& after,
                                           const std::optional<std::string>& message) {
  if (!message) {
    if (signInErrorRegion_) {
      if (auto* parent = signInErrorRegion_->get_parent()) parent->remove(*signInErrorRegion_);
    }
    return;
  }
  // One line for the page's life, so a screen reader hears each new message once and a redraw
  // says nothing.
  if (!signInErrorRegion_) {
    signInErrorLabel_ = std::make_unique<Gtk::Label>(*message);
    signInErrorLabel_->set_line_wrap(true);
    signInErrorLabel_->set_justify(Gtk::JUSTIFY_CENTER);
    signInErrorLabel_->set_max_width_chars(48);
    addRole(*signInErrorLabel_, "body-medium");
    danger(*signInErrorLabel_, theme_);
    signInErrorRegion_ = std::make_unique<brisel::BriselLiveRegion<std::string>>(
        *signInErrorLabel_, *message, *message, "");
    setWidgetKey(*signInErrorRegion_, "onboarding.signInError");
  } else {
    // The visible text and the value given to the live region change together, so what is heard
    // matches what is seen.
    signInErrorLabel_->set_text(*message);
    signInErrorRegion_->update(*message, *message, "");
  }
  if (signInErrorRegion_->get_parent() != &content) {
    if (auto* parent = signInErrorRegion_->get_parent()) parent->remove(*signInErrorRegion_);
    content.pack_start(*signInErrorRegion_, Gtk::PACK_SHRINK);
  }
  // Taken after the region has been packed, so both positions come from the same list.
  const std::vector<Gtk::Widget*> children = content.get_children();
  const auto at = [&](Gtk::Widget* w) {
    return static_cast<int>(std::find(children.begin(), children.end(), w) - children.begin());
  };
  const int line = at(signInErrorRegion_.get());
  const int previous = at(&after);
  // Moving a child from before `after` shifts `after` down by one. New frame: brand 0, title 1,
  // subtitle 2, error 3, so the target is 2 + 1 = 3. Redraw with the error kept at 0 and the
  // subtitle at 3: the target is 3, since the subtitle drops to 2 when the error is lifted out.
  content.reorder_child(*signInErrorRegion_, line < previous ? previous : previous + 1);
  signInErrorRegion_->show_all();
}

void OnboardingRoutePage::showComplete() {
  shown_ = "complete";
  replaceBody(std::make_unique<ProgressPage>(theme_, inputs_.russian ? "Загрузка…" : "Loading…"));
  // Renders may come again before the route changes; the flag lets only the first one book the
  // navigation.
  if (leaving_) return;
  leaving_ = true;
  // After the current frame, so the router is not re-entered from its own listener.
  Glib::signal_idle().connect_once([this, alive = alive_] {
    if (*alive && inputs_.go) inputs_.go("/home");
  });
}

void OnboardingRoutePage::showMessage(const std::string& value) {
  snackBar_->show(value);
  // The bar exists only once `show` has run, and there may be none, in which case no key is set.
  if (auto* bar = snackBar_->shownBar()) setWidgetKey(*bar, "onboarding.message");
}

void OnboardingRoutePage::addDevSignInButton(Gtk::Box& into) {
  if (!controls_->hasDevSignIn()) return;
  std::function<void()> run;
  // Withheld while either sign-in runs. The button itself stays, so its label can still report
  // progress.
  if (!controls_->devBusy() && !controls_->browserBusy()) {
    run = [controls = controls_] { controls->handleQuickDevSignIn(); };
  }
  auto* dev = Gtk::make_managed<brisel::BriselSecondaryButton>(
      prefs_, controls_->devButtonLabel(inputs_.russian, inputs_.devLoginLabel), std::move(run));
  setWidgetKey(*dev, "onboarding.quickDevSignIn");
  into.pack_start(*dev, Gtk::PACK_SHRINK);
}

void OnboardingRoutePage::handleCodeEdited() {
  // The field itself keeps white space out, typed or pasted.
  viewModel_->updateCode(codeField_.get_text().raw());
}

bool OnboardingRoutePage::tvMode() const { return container_.read(tvModeProvider); }

bool OnboardingRoutePage::freeTrialAllowed() const {
  const auto contract = container_.read(product_truth::compiledClientProductContractProvider);
  // Without a contract no trial is offered. With one, the trial button depends on the purchase
  // capability.
  return contract && contract->allows(product_truth::ClientCapability::purchase);
}

void OnboardingRoutePage::showEmailTrialSheet() {
  // A second press while the sheet is up does nothing. A sheet that has closed but is not dropped
  // yet is replaced by the assignment below.
  if (emailTrial_ && emailTrial_->shown()) return;
  // The closed sheet is dropped on a later turn: it may be closing from inside its own handler.
  emailTrial_ = std::make_unique<EmailTrialSheetPresentation>(
      *modal_, theme_, container_, inputs_.russian, prefs_, [this, alive = alive_] {
        Glib::signal_idle().connect_once([this, alive] {
          // `shown()` is asked again because a new sheet may have been opened between the close
          // and this turn; without the check that new sheet would be dropped in place of the old
          // one.
          if (*alive && emailTrial_ && !emailTrial_->shown()) emailTrial_.reset();
        });
      });
}

void OnboardingRoutePage::openTvRemoteCodeDialog() {
  if (tvDialog_) return;
  tvDialog_ = std::make_unique<TvRemoteCodeDialog>(theme_, inputs_.russian, prefs_,
                                                   codeField_.get_text().raw(),
                                                   [this](std::optional<std::string> text) {
                                                     // The dialog this callback was given to is closed
                                                     // first, yet it is deleted only on a later turn, so
                                                     // the remaining lines do not run inside a destroyed
                                                     // object. A null text means no code was confirmed,
                                                     // and the field keeps what it had.
                                                     closeTvRemoteCodeDialog();
                                                     if (!text) return;
                                                     // The confirmed code goes into the card's
                                                     // field and is submitted at once.
                                                     codeField_.set_text(*text);
                                                     handleCodeEdited();
                                                     viewModel_->submit()();
                                                   });
  // Dismissal through the presenter ends in the same function as the dialog's own buttons, so
  // there is one way of closing.
  tvDialogPresentation_ = modal_->presentDialog(
      *tvDialog_, inputs_.russian ? "Ввод кода с пульта ТВ" : "Enter code with TV remote",
      [this] { closeTvRemoteCodeDialog(); });
  // Comes after presenting, as a widget can take the focus only once it is in a window.
  tvDialog_->field().grab_focus();
}

void OnboardingRoutePage::closeTvRemoteCodeDialog() {
  // The member is emptied before `close()` because closing may call back into this function. The
  // inner call then finds no presentation, releases the dialog and returns, and the outer call
  // stops at the null `tvDialog_`. The dialog is thus queued for deletion once.
  if (tvDialogPresentation_) std::exchange(tvDialogPresentation_, {})->close();
  if (!tvDialog_) return;
  // Dropped on a later turn: the dialog's own button may be the one closing it.
  auto* gone = tvDialog_.release();
  // Captures the raw pointer and not the page, so the dialog is freed even if the page is
  // destroyed before this turn.
  Glib::signal_idle().connect_once([gone] { delete gone; });
}

// Fills the access step with the code entry: in TV mode the pairing panel and the remote-entry
// button, then the field, any error, the activate button and, when the view model has one, the
// device-limit list. The card is built anew on each redraw, while the panel and the field are the
// page's and only move.
void OnboardingRoutePage::addActivationCard(Gtk::Box& into) {
  const bool ru = inputs_.russian;
  const bool tv = tvMode();
  if (tv) {
    // The pairing panel heads the card; it is the page's own, kept across redraws.
    if (!tvPanel_) {
      tvPanel_ = std::make_unique<session::TvPairingPanel>(
          container_, container_.read(bootstrap::appEnvironmentProvider).effectiveWebBaseUrl(),
          *l10n_, theme_, prefs_);
    }
    if (tvPanel_->get_parent() == nullptr) into.pack_start(*tvPanel_, Gtk::PACK_SHRINK);
    // On a redraw the kept panel stands ahead of the brand and title, which were packed after it.
    // Moving it to the last place, index 5 of 6 children for example, puts it below them, and the
    // card packed later goes under it.
    into.reorder_child(*tvPanel_, static_cast<int>(into.get_children().size()) - 1);
  } else if (tvPanel_) {
    // Leaving TV mode only unparents the panel. It is kept, so switching the mode on again reuses
    // it.
    if (auto* parent = tvPanel_->get_parent()) parent->remove(*tvPanel_);
  }
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  setWidgetKey(*card, "onboarding.activationFallback");
  text(*card, ru ? "Код из Telegram-бота" : "Code from the Telegram bot", "title-medium");
  text(*card,
       ru ? "Вставьте код из " + inputs_.supportHandle + " или отсканируйте QR."
          : "Paste the code from " + inputs_.supportHandle + " or scan its QR.",
       "body-small");
  if (tv) {
    // The trimmed copy only decides whether anything was entered; the label shows the field's own
    // text. An empty field gives "Enter code with TV remote", and AB12 gives "Code: AB12".
    std::string typed(runtime::trimUnicode(codeField_.get_text().raw()));
    std::string label = typed.empty()
                            ? (ru ? "Ввести код с пульта ТВ" : "Enter code with TV remote")
                            : (ru ? "Код: " : "Code: ") + codeField_.get_text().raw();
    std::function<void()> open;
    if (!viewModel_->submitting()) open = [this] { openTvRemoteCodeDialog(); };
    auto* remote = Gtk::make_managed<brisel::BriselSecondaryButton>(prefs_, label, std::move(open),
                                                                    "input-keyboard-symbolic");
    setWidgetKey(*remote, "onboarding.tvPopupCodeEdit");
    card->pack_start(*remote, Gtk::PACK_SHRINK);
  }
  // When a new frame is being filled the field may still sit in the old body, and GTK refuses to
  // pack a widget that already has a parent.
  if (auto* parent = codeField_.get_parent()) parent->remove(codeField_);
  codeField_.set_sensitive(!viewModel_->submitting());
  card->pack_start(codeField_, Gtk::PACK_SHRINK);
  // What the service's refusal says about the connection, else the code's own problem.
  std::optional<std::string> error;
  // A connection failure takes precedence, and the code's own error is looked up only without one.
  // Either may yield no text, and then no error label is added.
  if (auto presentation = viewModel_->connectFailurePresentation()) {
    error = product_truth::localizedBody(*presentation, *l10n_);
  } else {
    error = activationErrorText(viewModel_->errorCode(), ru);
  }
  if (error) {
    auto* label = text(*card, *error, "body-small");
    label->set_lines(3);
    danger(*label, theme_);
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

// Shows the limit met when activating a code, with a way to swap a device. At the limit, say 5 of
// 5 with `overLimitBy` 0, each active device gets a Replace button. Over it, say 7 of 5 with
// `overLimitBy` 2, there is a warning and no Replace button, as trading one device for another
// would still leave 7.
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
    danger(*over, theme_);
  } else if (!state.activeDevices.empty()) {
    // The invitation speaks of devices below, so at the limit it appears only when there are some
    // to list.
    text(*list, invite, "body-small");
  }
  if (state.canManageDevices) {
    std::function<void()> manage;
    // While a submission or replacement runs the button gets no handler.
    if (!busy) manage = [this] { handleManageDevices(); };
    auto* button = Gtk::make_managed<brisel::BriselPrimaryButton>(
        prefs_, ru ? "Управлять устройствами" : "Manage devices", std::move(manage));
    setWidgetKey(*button, "onboarding.activationManageDevices");
    list->pack_start(*button, Gtk::PACK_SHRINK);
  }
  if (state.overLimitBy == 0) {
    for (const auto& device : state.activeDevices) {
      // Names and platforms come from the service: plain text, any length, wrapped.
      text(*list, device.deviceName + " · " + device.platform, "body-medium");
      // The id is copied into the handler, because the button outlives this call and `state` is
      // only borrowed from the caller. The whole list turns insensitive while one replacement
      // runs, and each button then reads "Replacing…".
      auto* replace = Gtk::make_managed<brisel::BriselSecondaryButton>(
          prefs_, busy ? (ru ? "Заменяем…" : "Replacing…") : (ru ? "Заменить" : "Replace"),
          [this, id = device.deviceId] { viewModel_->replaceDevice(id); });
      replace->set_sensitive(!busy);
      // The device id makes the key differ from row to row.
      setWidgetKey(*replace, "onboarding.replaceDevice." + device.deviceId);
      list->pack_start(*replace, Gtk::PACK_SHRINK);
    }
  }
  into.pack_start(*list, Gtk::PACK_SHRINK);
}

// The counterpart for a browser sign-in that met the limit. It lists no devices and replaces none:
// a slot is freed in the account, after which the sign-in is tried again. Managing and retrying
// appear only where the state allows them.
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
    danger(*over, theme_);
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
        controls_->browserBusy() ? (ru ? "Проверяем…" : "Checking…")
                                 : (ru ? "Повторить вход" : "Try signing in again"),
        [controls = controls_] { controls->handleBrowserSignIn(); });
    retry->set_sensitive(!controls_->browserBusy());
    setWidgetKey(*retry, "onboarding.retryBrowserSignIn");
    card->pack_start(*retry, Gtk::PACK_SHRINK);
  }
  into.pack_start(*card, Gtk::PACK_SHRINK);
}

// Starts opening the account's device page, one attempt at a time. Both device-limit cards lead
// here, so the guard on `openingDevices_` covers a press on either.
void OnboardingRoutePage::handleManageDevices() {
  if (openingDevices_) return;
  openingDevices_ = true;
  // Drawn at once, before the work begins, so the browser card shows "Opening…" while the launch
  // is under way.
  render();
  auto opening = _openDeviceManagement();
  opening.onComplete([this, alive = alive_, opening] {
    // The external launch may finish after the page has been left; none of its members may be
    // touched then.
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
  // In a coroutine a throw does not reach the caller directly but ends up in the returned future,
  // where `handleManageDevices` finds it through `hasError`. A refused launch below takes the same
  // way.
  if (!url) throw base::async::StateError("device_management_url_unavailable");
  Future<bool> launching =
      container_.read(session::browser_auth_broker::openExternalUrlProvider)(*url);
  bool opened = co_await launching;
  if (!opened) throw base::async::StateError("device_management_launch_failed");
}

// Runs the activation for the view model and moves the page on when it succeeds. The result is
// passed back unchanged in each case, so the view model can show a refusal itself.
Future<ActivationSubmissionResult> OnboardingRoutePage::_activationAndAdvanceCallback(
    ActivationSubmissionRequest request) {
  // A local copy lives in the coroutine's frame, so the flag can be read after a wait even when
  // the page, and `alive_` with it, is gone.
  std::shared_ptr<bool> alive = alive_;
  Future<ActivationSubmissionResult> activating =
      container_.read(activateCodeCallbackProvider)(std::move(request));
  ActivationSubmissionResult result = co_await activating;
  // The result is still returned when the page has gone, since the view model is waiting for it.
  // Anything but a success ends here without advancing.
  if (!*alive || result.status != ActivationSubmissionStatus::success) co_return result;
  Future<void> marking = base::state::readNotifier(container_, clientFirstRunControllerProvider)
                             .markAccessEducationSeen();
  // Recorded before advancing: if this wait throws, `advanced_` stays false and the page does not
  // leave.
  co_await marking;
  if (!*alive) co_return result;
  advanced_ = true;
  // The view model has not received its result yet, so the drawing waits for a later turn.
  scheduleRender();
  co_return result;
}

// Unlike the other sign-ins, this one does not mark the access education as seen. The test at the
// end needs that flag still unset, and marking it first would make the branch unreachable.
Future<void> OnboardingRoutePage::_legacyShortcutSignIn(std::function<Future<void>()> action) {
  std::shared_ptr<bool> alive = alive_;
  Future<void> signingIn = action();
  co_await signingIn;
  if (!*alive) co_return;
  advanced_ = true;
  render();
  const auto firstRun = container_.read(clientFirstRunControllerProvider);
  // Without a settled first-run value there are no flags to judge by, and a later change of the
  // provider brings its own render.
  if (!firstRun.hasValue() || firstRun.isLoading()) co_return;
  const ClientOnboardingState& state = firstRun.requireValue().onboardingState;
  // True only for a first run where nothing has been recorded. With the disclosure not accepted,
  // the render above has stopped at that step and did not reach `showComplete`, so this branch
  // navigates by itself.
  if (!state.introSeen && !state.vpnDisclosureAccepted && !state.activationEducationSeen &&
      !state.vpnPermissionPrimerAcknowledged && !state.firstRealConnectCompleted &&
      state.vpnPermissionStatus == ClientVpnPermissionStatus::notDetermined && inputs_.go) {
    inputs_.go("/home");
  }
}

// Runs a sign-in, records the access education and then draws the completed state. `action` is
// taken by value, so the coroutine owns the function object for as long as the sign-in may need
// it. When the sign-in throws, the rest is skipped and the failure travels in the returned future
// to the controls.
Future<void> OnboardingRoutePage::_signInAndAdvance(std::function<Future<void>()> action) {
  std::shared_ptr<bool> alive = alive_;
  Future<void> signingIn = action();
  co_await signingIn;
  if (!*alive) co_return;
  Future<void> marking = base::state::readNotifier(container_, clientFirstRunControllerProvider)
                             .markAccessEducationSeen();
  co_await marking;
  // Checked again because the page can disappear during the second wait just as during the first.
  if (!*alive) co_return;
  advanced_ = true;
  render();
}

}  // namespace clientcore::onboarding
