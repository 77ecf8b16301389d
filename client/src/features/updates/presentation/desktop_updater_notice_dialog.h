#pragma once

// The desktop update dialog: title, the update's reason, the progress or failure line and its
// buttons (the primary one, "Remind me later", "Download manually", "Close"), drawn from the
// notice model and updated in place.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>

#include "client/l10n/app_localizations.h"
#include "client/src/features/updates/presentation/desktop_updater_notice_model.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::updates {

struct DesktopUpdaterNoticeDialogActions {
  std::function<void()> onPrimary;
  // Called by the primary button instead of onPrimary while the model is in error.
  std::function<void()> onRetry;
  std::function<void()> onRemindLater;
  std::function<void()> onDownloadManually;
  std::function<void()> onClose;
};

class DesktopUpdaterNoticeDialog : public Gtk::Box {
 public:
  DesktopUpdaterNoticeDialog(const brisel::BriselTheme& theme,
                             brisel::BriselAccessibilityPreferences prefs,
                             DesktopUpdaterNoticeDialogActions actions);
  ~DesktopUpdaterNoticeDialog() override;

  void render(const DesktopUpdaterNoticeModel& model, const l10n::AppLocalizations& l10n);

  Gtk::Label& title() { return title_; }
  Gtk::Label& message() { return message_; }
  Gtk::Label& detail() { return detail_; }
  Gtk::Button& primaryButton() { return primary_; }
  Gtk::Button& remindLaterButton() { return remindLater_; }
  Gtk::Button& downloadManuallyButton() { return downloadManually_; }
  Gtk::Button& closeButton() { return close_; }

 private:
  DesktopUpdaterNoticeDialogActions actions_;
  bool error_ = false;
  Gtk::Label title_;
  Gtk::Label message_;
  Gtk::Label detail_;
  Gtk::Box buttons_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button primary_;
  Gtk::Button remindLater_;
  Gtk::Button downloadManually_;
  Gtk::Button close_;
};

}  // namespace clientcore::updates
