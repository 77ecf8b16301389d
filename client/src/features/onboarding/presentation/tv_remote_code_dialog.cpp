/*
 * Builds the TV code dialog and reports how it ended through a single callback. The confirm
 * button, the cancel button and the field's activate signal all lead to finish, which passes on
 * the field's text or, for cancel, no value. The text is neither trimmed nor validated here, so
 * that is left to the receiver of the answer.
 */
#include "client/src/features/onboarding/presentation/tv_remote_code_dialog.h"

#include <utility>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::onboarding {

using brisel::setWidgetKey;

TvRemoteCodeDialog::TvRemoteCodeDialog(const brisel::BriselTheme& theme, bool russian,
                                       brisel::BriselAccessibilityPreferences prefs,
                                       const std::string& initialText, Answer answer)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), answer_(std::move(answer)) {
  setWidgetKey(*this, "onboarding.tvCodeDialog");
  title_.set_text(russian ? "Ввод кода с пульта ТВ" : "Enter code with TV remote");
  title_.set_xalign(0);
  title_.get_style_context()->add_class(brisel::BriselTheme::roleClass("title-large"));
  explanation_.set_text(
      russian ? "Введите код активации или ссылку настройки из личного кабинета или Telegram-бота."
              : "Enter the activation code or setup link from your account or Telegram bot.");
  explanation_.set_xalign(0);
  explanation_.set_line_wrap(true);
  // Without a width limit the wrapped label could ask for a very wide dialog.
  explanation_.set_max_width_chars(40);
  explanation_.get_style_context()->add_class(brisel::BriselTheme::roleClass("body-small"));
  brisel::followTextColor(explanation_, theme, &brisel::BriselColorTokens::secondaryText);
  field_.set_text(initialText);
  setWidgetKey(field_, "onboarding.tvDialogActivationCodeField");
  field_.setAccessibleName(russian ? "Код активации" : "Activation code");
  // The keyboard's done action confirms, like the confirm button.
  field_.signal_activate().connect([this] { finish(field_.get_text()); });

  // Managed widgets belong to the container they are packed into, so the buttons need no members
  // and are destroyed with the dialog.
  auto* cancel = Gtk::make_managed<brisel::BriselSecondaryButton>(
      prefs, russian ? "Отмена" : "Cancel", [this] { finish(std::nullopt); });
  setWidgetKey(*cancel, "onboarding.tvCodeDialogCancel");
  auto* confirm = Gtk::make_managed<brisel::BriselPrimaryButton>(
      prefs, russian ? "Подтвердить" : "Confirm", [this] { finish(field_.get_text()); });
  setWidgetKey(*confirm, "onboarding.tvCodeDialogSubmit");
  // Gives both buttons the same width, however long their labels are in either language.
  buttons_.set_homogeneous(true);
  buttons_.pack_start(*cancel, Gtk::PACK_EXPAND_WIDGET);
  buttons_.pack_start(*confirm, Gtk::PACK_EXPAND_WIDGET);

  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(explanation_, Gtk::PACK_SHRINK);
  pack_start(field_, Gtk::PACK_SHRINK);
  pack_start(buttons_, Gtk::PACK_SHRINK);
  show_all();
}

// The exchange empties answer_ before the callback runs, so a second press finds nothing to call.
// The callback then lives in a temporary, not in the dialog, and can destroy the dialog while it
// runs. For that reason no member may be touched after the call.
void TvRemoteCodeDialog::finish(std::optional<std::string> text) {
  // One answer only; the owner takes the dialog down in it.
  if (answer_) std::exchange(answer_, {})(std::move(text));
}

}  // namespace clientcore::onboarding
