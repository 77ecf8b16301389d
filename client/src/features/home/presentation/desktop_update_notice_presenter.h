#pragma once

// The desktop home's update notice on the window: the dialog through the shell's modal host,
// the restart toast through its snack bar, and "after the next frame" on the page's frame clock.
// The home page feeds it its view model and, on every change of its dependencies, its string
// table.
// It is the home's, in home/presentation beside the view model it reads.

#include <gtkmm/widget.h>

#include <functional>
#include <memory>

#include "client/src/features/home/presentation/desktop_update_notice.h"
#include "client/src/features/shell/modal_presenter.h"
#include "client/src/features/shell/snack_bar_presenter.h"
#include "client/src/features/updates/presentation/desktop_updater_notice_dialog.h"

namespace clientcore::home {

class DesktopUpdateNoticePresenter final : public DesktopUpdateNoticeHost {
 public:
  // `page`, `modal` and `snackBar` must outlive the presenter.
  DesktopUpdateNoticePresenter(Gtk::Widget& page, shell::ModalPresenter& modal,
                               shell::SnackBarPresenter& snackBar, brisel::BriselTheme theme,
                               brisel::BriselAccessibilityPreferences prefs = {});
  ~DesktopUpdateNoticePresenter() override;
  DesktopUpdateNoticePresenter(const DesktopUpdateNoticePresenter&) = delete;
  DesktopUpdateNoticePresenter& operator=(const DesktopUpdateNoticePresenter&) = delete;

  // The page's initState and later view models.
  void setViewModel(std::shared_ptr<HomeViewModel> viewModel) {
    scheduler_->setViewModel(std::move(viewModel));
  }
  // The page's didChangeDependencies: the current string table.
  void didChangeDependencies(std::shared_ptr<const l10n::AppLocalizations> l10n);
  DesktopUpdateNoticeScheduler& scheduler() { return *scheduler_; }
  // The dialog on the window, if one is.
  updates::DesktopUpdaterNoticeDialog* shownDialog() const { return dialog_.get(); }

  // DesktopUpdateNoticeHost
  bool mounted() const override { return !disposed_; }
  void afterNextFrame(std::function<void()> task) override;
  void showNoticeDialog(std::shared_ptr<DesktopUpdateNoticeDialogSession> session,
                        bool dismissible) override;
  void showPersistentSnackBar(const std::string& text, const std::string& actionLabel,
                              std::function<void()> onAction) override;

 private:
  void closeDialog();

  Gtk::Widget& page_;
  shell::ModalPresenter& modal_;
  shell::SnackBarPresenter& snackBar_;
  brisel::BriselTheme theme_;
  brisel::BriselAccessibilityPreferences prefs_;
  std::shared_ptr<const l10n::AppLocalizations> l10n_;
  std::shared_ptr<DesktopUpdateNoticeScheduler> scheduler_;
  bool disposed_ = false;
  std::shared_ptr<DesktopUpdateNoticeDialogSession> session_;
  uint64_t sessionListener_ = 0;
  std::unique_ptr<updates::DesktopUpdaterNoticeDialog> dialog_;
  std::shared_ptr<shell::ModalPresenter::Presentation> presentation_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace clientcore::home
