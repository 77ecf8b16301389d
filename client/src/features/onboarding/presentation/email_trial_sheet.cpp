/*
 * Draws the free-trial sheet and puts it on the modal host. Clicks and the Enter key go to the
 * model, which calls the e-mail trial controller through the flow functions; controller state
 * comes back through the subscription to the model, whose changed event redraws the body. Each
 * redraw throws away the body's labels and buttons but keeps the two entry fields, which are
 * members. A successful trial travels the same way to the close event, which ends the presentation
 * and runs its closed callback once.
 */
#include "client/src/features/onboarding/presentation/email_trial_sheet.h"

#include <glibmm/main.h>

#include <utility>

#include "client/src/features/session/application/email_trial_controller.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::onboarding {

using brisel::setWidgetKey;

namespace {

// The label is managed, so the box owns it and the next redraw destroys it; the returned pointer
// is for immediate styling only.
Gtk::Label* addText(Gtk::Box& into, const std::string& value, const std::string& role) {
  // The address is the person's own text: never markup.
  auto* label = Gtk::make_managed<Gtk::Label>(value);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_xalign(0);
  label->get_style_context()->add_class(brisel::BriselTheme::roleClass(role));
  into.pack_start(*label, Gtk::PACK_SHRINK);
  return label;
}

}  // namespace

EmailTrialSheet::EmailTrialSheet(const brisel::BriselTheme& theme,
                                 base::state::ProviderContainer& container, bool russian,
                                 brisel::BriselAccessibilityPreferences prefs,
                                 std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16),
      theme_(theme),
      russian_(russian),
      prefs_(prefs),
      email_("Email"),
      code_(russian ? "Или вставьте код из письма" : "Or paste the code from the email") {
  EmailTrialSheetFlow flow;
  flow.request = [&container](std::string email) {
    return base::state::readNotifier(container, session::emailTrialControllerProvider)
        .request(std::move(email));
  };
  flow.submitToken = [&container](std::string text) {
    return base::state::readNotifier(container, session::emailTrialControllerProvider)
        .submitToken(std::move(text));
  };
  // Read afresh on each call, so the model never works from a stored copy of the controller's
  // state.
  flow.state = [&container] { return container.read(session::emailTrialControllerProvider); };
  EmailTrialSheetModel::Events events;
  // These events capture this while a pending request can keep the model alive longer than the
  // sheet; dispose() in the destructor is what stops them from being used afterwards.
  events.changed = [this] { render(); };
  events.close = std::move(close);
  events.clearCode = [this] { code_.set_text(""); };
  // Must be held by a shared_ptr, because the model calls shared_from_this when it sends or
  // submits. It also has to exist before the subscription below, whose listener dereferences it.
  model_ = std::make_shared<EmailTrialSheetModel>(std::move(flow), std::move(events));
  subscription_ = container.listen(
      session::emailTrialControllerProvider,
      [this](const auto&, const session::EmailTrialState& next) { model_->onFlowState(next); });

  title_.set_text(russian ? "Попробовать бесплатно" : "Try for free");
  title_.set_xalign(0);
  title_.get_style_context()->add_class(brisel::BriselTheme::roleClass("headline-small"));
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(body_, Gtk::PACK_SHRINK);

  email_.set_placeholder_text("Email");
  email_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  email_.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_LOWERCASE);
  email_.set_activates_default(false);
  setWidgetKey(email_, "emailTrial.email");
  email_.signal_activate().connect([this] { send(); });
  code_.set_placeholder_text(russian ? "Или вставьте код из письма"
                                     : "Or paste the code from the email");
  code_.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK);
  setWidgetKey(code_, "emailTrial.code");
  code_.signal_activate().connect([this] { submitCode(); });
  // The first drawing may already show the code stage, if a request was pending when the model was
  // built.
  render();
}

// The subscription goes first so that no state change reaches a model being shut down. The fields
// are then taken out of the body because they are members, not managed widgets, and body_ is
// destroyed before them. The field not currently shown has no parent, hence the null check.
EmailTrialSheet::~EmailTrialSheet() {
  subscription_.close();
  model_->dispose();
  for (Gtk::Entry* field : {static_cast<Gtk::Entry*>(&email_), static_cast<Gtk::Entry*>(&code_)}) {
    if (auto* parent = field->get_parent()) parent->remove(*field);
  }
}

void EmailTrialSheet::send() {
  // A failure the controller raises instead of publishing goes on to the global error hook.
  model_->send(email_.get_text());
}

void EmailTrialSheet::submitCode() { model_->submitCode(code_.get_text()); }

void EmailTrialSheet::render() {
  const bool ru = russian_;
  const bool codeStage = model_->codeStage();
  // Managed children die on removal; the entry fields are only detached and keep their text.
  for (Gtk::Widget* child : body_.get_children()) body_.remove(*child);

  if (!codeStage) {
    body_.pack_start(email_, Gtk::PACK_SHRINK);
  } else {
    addText(body_, model_->sentMessage(ru), "body-medium");
    body_.pack_start(code_, Gtk::PACK_SHRINK);
    auto* change = Gtk::make_managed<brisel::BriselSecondaryButton>(
        prefs_, ru ? "Изменить адрес" : "Change address",
        model_->busy() ? std::function<void()>() : [this] { model_->changeEmail(); });
    setWidgetKey(*change, "emailTrial.changeEmail");
    body_.pack_start(*change, Gtk::PACK_SHRINK);
    // Without a known address, as when the sheet opened on an earlier pending request, there is
    // nothing to send again. Otherwise resending reads email_, which keeps its text while it is
    // off the screen.
    if (model_->sentTo()) {
      auto* resend = Gtk::make_managed<brisel::BriselSecondaryButton>(
          prefs_, model_->resendLabel(ru),
          model_->resendEnabled() ? [this] { send(); } : std::function<void()>());
      setWidgetKey(*resend, "emailTrial.resend");
      body_.pack_start(*resend, Gtk::PACK_SHRINK);
    }
  }
  if (auto error = model_->errorText(ru)) {
    auto* line = addText(body_, *error, "body-small");
    brisel::followTextColor(*line, theme_, &brisel::BriselColorTokens::danger);
    setWidgetKey(*line, "emailTrial.error");
  }
  auto* primary = Gtk::make_managed<brisel::BriselPrimaryButton>(
      prefs_, codeStage ? (ru ? "Продолжить" : "Continue") : (ru ? "Получить ссылку" : "Get link"),
      model_->busy() ? std::function<void()>() : std::function<void()>([this, codeStage] {
        codeStage ? submitCode() : send();
      }),
      std::nullopt, model_->busy());
  setWidgetKey(*primary, "emailTrial.primary");
  body_.pack_start(*primary, Gtk::PACK_SHRINK);
  // Freshly made GTK 3 widgets start hidden, so every redraw has to show them.
  body_.show_all();

  // Focus is taken once per visit to the address stage. Later redraws, such as one for a refused
  // address, leave it where the person put it, and passing through the code stage arms it again.
  if (!codeStage && focusEmail_) {
    email_.grab_focus();
    focusEmail_ = false;
  }
  if (codeStage) focusEmail_ = true;
}

// Both callbacks below capture this, so the object has to stay at its address; its unique_ptr
// member and declared destructor already rule out copying and moving.
EmailTrialSheetPresentation::EmailTrialSheetPresentation(
    shell::ModalPresenter& modal, const brisel::BriselTheme& theme,
    base::state::ProviderContainer& container, bool russian,
    brisel::BriselAccessibilityPreferences prefs, std::function<void()> closed)
    : closed_(std::move(closed)) {
  sheet_ = std::make_unique<EmailTrialSheet>(theme, container, russian, prefs, [this] { close(); });
  sheet_->show_all();
  presentation_ =
      modal.presentSheet(*sheet_, russian ? "Попробовать бесплатно" : "Try for free", [this] {
        if (closed_) std::exchange(closed_, {})();
      });
}

// Closes while sheet_ and closed_ still exist, since the dismissal callback uses closed_ and the
// host was given a reference to the sheet.
EmailTrialSheetPresentation::~EmailTrialSheetPresentation() {
  if (presentation_) presentation_->close();
  presentation_.reset();
}

void EmailTrialSheetPresentation::close() {
  if (presentation_) presentation_->close();
  // If the dismissal callback already ran closed_, it was emptied there and this does nothing;
  // whichever comes first runs it.
  if (closed_) std::exchange(closed_, {})();
}

}  // namespace clientcore::onboarding
