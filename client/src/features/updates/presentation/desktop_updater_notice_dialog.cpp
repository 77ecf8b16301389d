#include "client/src/features/updates/presentation/desktop_updater_notice_dialog.h"

#include <atk/atk.h>

#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::updates {

namespace {

void styleText(Gtk::Label& label, const std::string& role) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.get_style_context()->add_class(brisel::BriselTheme::roleClass(role));
}

}  // namespace

DesktopUpdaterNoticeDialog::DesktopUpdaterNoticeDialog(const brisel::BriselTheme& theme,
                                                       brisel::BriselAccessibilityPreferences,
                                                       DesktopUpdaterNoticeDialogActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), actions_(std::move(actions)) {
  styleText(title_, "title-medium");
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(title_.gobj())), ATK_ROLE_HEADING);
  styleText(message_, "body-medium");
  styleText(detail_, "body-small");
  brisel::followTextColor(message_, theme, &brisel::BriselColorTokens::secondaryText);
  pack_start(title_, false, false);
  pack_start(message_, false, false);
  pack_start(detail_, false, false);

  buttons_.set_spacing(8);
  buttons_.set_margin_top(8);
  primary_.get_style_context()->add_class("suggested-action");
  for (Gtk::Button* button : {&primary_, &remindLater_, &downloadManually_, &close_}) {
    buttons_.pack_start(*button, false, false);
  }
  pack_start(buttons_, false, false);

  primary_.signal_clicked().connect([this] {
    // In error the primary button retries.
    if (error_) {
      if (actions_.onRetry) actions_.onRetry();
    } else if (actions_.onPrimary) {
      actions_.onPrimary();
    }
  });
  remindLater_.signal_clicked().connect([this] {
    if (actions_.onRemindLater) actions_.onRemindLater();
  });
  downloadManually_.signal_clicked().connect([this] {
    if (actions_.onDownloadManually) actions_.onDownloadManually();
  });
  close_.signal_clicked().connect([this] {
    if (actions_.onClose) actions_.onClose();
  });
  show_all();
}

DesktopUpdaterNoticeDialog::~DesktopUpdaterNoticeDialog() = default;

void DesktopUpdaterNoticeDialog::render(const DesktopUpdaterNoticeModel& model,
                                        const l10n::AppLocalizations& l10n) {
  const bool ru = l10n.isRussian();
  error_ = model.isError;
  if (title_.get_text() != model.title) title_.set_text(model.title);
  if (message_.get_text() != model.body) message_.set_text(model.body);
  message_.set_visible(!model.body.empty());
  detail_.set_text(model.errorDetails.value_or(""));
  detail_.set_visible(model.errorDetails.has_value());
  primary_.set_label(model.primaryActionLabel);
  primary_.set_sensitive(model.primaryActionEnabled);
  remindLater_.set_label(ru ? "Напомнить позже" : "Remind me later");
  remindLater_.set_visible(model.canRemindLater);
  downloadManually_.set_label(ru ? "Скачать вручную" : "Download manually");
  downloadManually_.set_visible(model.canDownloadManually);
  close_.set_label(ru ? "Закрыть" : "Close");
  close_.set_visible(model.canClose);
}

}  // namespace clientcore::updates
