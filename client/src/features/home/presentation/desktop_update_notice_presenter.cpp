/*
 * Puts the scheduler's notices on the window and feeds the user's answers back to the dialog
 * session. Showing a notice builds the dialog from the session, redraws it when the session
 * reports a change, and takes it down when the session closes. Callbacks that can outlast the
 * presenter check a shared alive flag before they touch it.
 */
#include "client/src/features/home/presentation/desktop_update_notice_presenter.h"

#include <glibmm/main.h>

namespace clientcore::home {

DesktopUpdateNoticePresenter::DesktopUpdateNoticePresenter(
    Gtk::Widget& page, shell::ModalPresenter& modal, shell::SnackBarPresenter& snackBar,
    brisel::BriselTheme theme, brisel::BriselAccessibilityPreferences prefs)
    : page_(page),
      modal_(modal),
      snackBar_(snackBar),
      theme_(std::move(theme)),
      prefs_(prefs),
      scheduler_(DesktopUpdateNoticeScheduler::create(*this)) {}

// Clearing the flag first turns queued frame tasks and the session's closing callback into no-ops.
// That callback can then no longer take the dialog off, so it is closed here directly.
DesktopUpdateNoticePresenter::~DesktopUpdateNoticePresenter() {
  *alive_ = false;
  disposed_ = true;
  scheduler_->dispose();
  closeDialog();
}

void DesktopUpdateNoticePresenter::didChangeDependencies(
    std::shared_ptr<const l10n::AppLocalizations> l10n) {
  // Stored before the scheduler is told, because a language change redraws an open dialog at once
  // with this table.
  l10n_ = l10n;
  scheduler_->didChangeDependencies(std::move(l10n));
}

void DesktopUpdateNoticePresenter::afterNextFrame(std::function<void()> task) {
  std::weak_ptr<bool> alive = alive_;
  // The tick comes before the frame is drawn; the idle turn after it comes once it is.
  page_.add_tick_callback([alive, task](const Glib::RefPtr<Gdk::FrameClock>&) {
    Glib::signal_idle().connect_once([alive, task] {
      auto held = alive.lock();
      if (held && *held) task();
    });
    // Returning false removes the tick callback, so the task runs once.
    return false;
  });
}

void DesktopUpdateNoticePresenter::showNoticeDialog(
    std::shared_ptr<DesktopUpdateNoticeDialogSession> session, bool dismissible) {
  closeDialog();
  session_ = session;
  std::weak_ptr<DesktopUpdateNoticeDialogSession> weak = session;
  // Turns a session method into a button callback that does nothing once the session is gone.
  auto call = [weak](void (DesktopUpdateNoticeDialogSession::*action)()) {
    return [weak, action] {
      if (auto s = weak.lock()) ((*s).*action)();
    };
  };
  dialog_ = std::make_unique<updates::DesktopUpdaterNoticeDialog>(
      theme_, prefs_,
      updates::DesktopUpdaterNoticeDialogActions{
          call(&DesktopUpdateNoticeDialogSession::onPrimary),
          call(&DesktopUpdateNoticeDialogSession::onRetry),
          call(&DesktopUpdateNoticeDialogSession::onRemindLater),
          call(&DesktopUpdateNoticeDialogSession::onDownloadManually),
          call(&DesktopUpdateNoticeDialogSession::onDismiss)});
  const updates::DesktopUpdaterNoticeModel model = session->build();
  dialog_->render(model, *l10n_);
  sessionListener_ = session->addListener([this] {
    if (dialog_ && session_ && l10n_) dialog_->render(session_->build(), *l10n_);
  });
  presentation_ = modal_.presentDialog(
      *dialog_, model.title,
      [weak] {
        if (auto s = weak.lock()) s->onDismiss();
      },
      [dismissible] { return dismissible; });
  std::weak_ptr<bool> alive = alive_;
  session->closed().onComplete([this, alive, weak] {
    auto held = alive.lock();
    if (!held || !*held) return;
    // Compares sessions so that the late closing of an earlier one does not take down a newer
    // dialog.
    if (session_ && session_ == weak.lock()) closeDialog();
  });
}

// Harmless when nothing is open. The listener goes first so no redraw reaches a dying dialog, and
// the presentation closes before the dialog it was given by reference is destroyed.
void DesktopUpdateNoticePresenter::closeDialog() {
  if (session_ && sessionListener_ != 0) session_->removeListener(sessionListener_);
  sessionListener_ = 0;
  if (presentation_) presentation_->close();
  presentation_.reset();
  dialog_.reset();
  session_.reset();
}

void DesktopUpdateNoticePresenter::showPersistentSnackBar(const std::string& text,
                                                          const std::string& actionLabel,
                                                          std::function<void()> onAction) {
  snackBar_.show(text, std::nullopt,
                 shell::SnackBarPresenter::Action{actionLabel, std::move(onAction)});
}

}  // namespace clientcore::home
