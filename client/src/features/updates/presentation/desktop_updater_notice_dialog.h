#pragma once

// The desktop update notice: the emblem, title and version, the body or the progress block (the
// body in bold, the bytes, the bar and the step chips), the required tile, release notes, the
// collapsed error details and the button row, drawn from the notice model and updated in place.
// It decides nothing: every button calls the action it is given. Sections come and go with a
// 220 ms size change, the emblem and title cross-fade over 160 ms, and all of it is instant when
// the desktop asks for reduced motion.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/expander.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/revealer.h>
#include <gtkmm/stack.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "client/l10n/app_localizations.h"
#include "client/src/features/updates/presentation/desktop_updater_notice_model.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/components/transition.h"
#include "packages/ui_kit/src/orb/orb.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::updates {

struct DesktopUpdaterNoticeDialogActions {
  std::function<void()> onPrimary;
  // Called by the primary button instead of onPrimary while the model is in error.
  std::function<void()> onRetry;
  std::function<void()> onRemindLater;
  std::function<void()> onDownloadManually;
  // "Close": the host closes the dialog.
  std::function<void()> onClose;
};

// One step chip: an icon and the label, in the done, active or pending look.
class DesktopUpdaterProgressChip : public Gtk::Box {
 public:
  DesktopUpdaterProgressChip(const brisel::BriselTheme& theme, bool reduceMotion);
  void render(const DesktopUpdaterProgressRow& row);
  Gtk::Label& label() { return label_; }
  const std::string& iconName() const { return iconName_; }

 private:
  const brisel::BriselTheme& theme_;
  bool reduceMotion_;
  Gtk::Image icon_;
  Gtk::Label label_;
  std::string iconName_;
  std::optional<DesktopUpdaterProgressRow> shown_;
};

class DesktopUpdaterNoticeDialog : public Gtk::Box {
 public:
  DesktopUpdaterNoticeDialog(const brisel::BriselTheme& theme,
                             brisel::BriselAccessibilityPreferences prefs,
                             DesktopUpdaterNoticeDialogActions actions);
  ~DesktopUpdaterNoticeDialog() override;

  void render(const DesktopUpdaterNoticeModel& model, const l10n::AppLocalizations& l10n);

  // The title on show (the cross-fade keeps two).
  Gtk::Label& title() { return *titles_[shownTitle_]; }
  // The body, also when the phase does not show it.
  Gtk::Label& message() { return message_; }
  Gtk::Label& detail() { return detail_; }
  Gtk::Expander& details() { return details_; }
  Gtk::Label& versionLine() { return versionLine_; }
  Gtk::Label& versionChip() { return versionChip_; }
  Gtk::Label& progressBody() { return progressBody_; }
  Gtk::ProgressBar& progressBar() { return progressBar_; }
  Gtk::Label& releaseNotes() { return notes_; }
  Gtk::Label& requiredNotice() { return required_; }
  // The header icon's name while the tile is on show.
  const std::string& headerIcon() const { return headerIcon_; }
  size_t chipCount() const { return chipsShown_; }
  DesktopUpdaterProgressChip& chip(size_t i) { return *chips_[i]; }
  // The fraction the bar is moving to; none while it is indeterminate.
  std::optional<double> barTarget() const { return barTarget_; }
  Gtk::Button& primaryButton() { return primary_; }
  Gtk::Button& remindLaterButton() { return remindLater_; }
  Gtk::Button& downloadManuallyButton() { return downloadManually_; }
  Gtk::Button& closeButton() { return close_; }

 private:
  void setAccent(brisel::BriselColor brisel::BriselColorTokens::*accent);
  void showTitle(const std::string& text);
  void moveBar(std::optional<double> fraction);
  bool onBarTick();
  Gtk::Revealer& section(Gtk::Revealer& revealer, Gtk::Widget& child);

  brisel::BriselTheme theme_;
  brisel::BriselAccessibilityPreferences prefs_;
  DesktopUpdaterNoticeDialogActions actions_;
  bool error_ = false;
  // What is on show: an equal model in the same language changes nothing.
  std::optional<DesktopUpdaterNoticeModel> shown_;
  bool shownRussian_ = false;
  brisel::BriselColor brisel::BriselColorTokens::*accent_ = nullptr;
  std::string headerIcon_;

  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Stack emblem_;
  brisel::BriselBrandMark brandMark_;
  Gtk::Box iconTile_;
  Gtk::Image headerImage_;
  Gtk::Box titleColumn_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Stack titleStack_;
  Gtk::Label titleA_;
  Gtk::Label titleB_;
  std::array<Gtk::Label*, 2> titles_{&titleA_, &titleB_};
  int shownTitle_ = 0;
  Gtk::Label deltaBadge_;
  Gtk::Label versionLine_;
  Gtk::Label versionChip_;

  Gtk::Revealer bodySection_;
  Gtk::Label message_;

  Gtk::Revealer requiredSection_;
  Gtk::Box requiredTile_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Image requiredIcon_;
  Gtk::Label required_;

  Gtk::Revealer progressSection_;
  Gtk::Box progress_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box progressHead_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label progressBody_;
  Gtk::Label progressBytes_;
  Gtk::ProgressBar progressBar_;
  Gtk::Box chipRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::array<std::unique_ptr<DesktopUpdaterProgressChip>, 3> chips_;
  size_t chipsShown_ = 0;
  std::optional<double> barTarget_;
  brisel::Transition barMotion_;
  guint barTick_ = 0;
  guint pulse_ = 0;

  Gtk::Revealer notesSection_;
  Gtk::Box notesPanel_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box notesBar_;
  Gtk::Box notesColumn_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label notesHeading_;
  Gtk::Label notes_;

  Gtk::Revealer detailsSection_;
  Gtk::Expander details_;
  Gtk::Label detail_;

  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button primary_;
  Gtk::Label primaryLabel_;
  Gtk::Button remindLater_;
  Gtk::Button downloadManually_;
  Gtk::Button close_;
};

}  // namespace clientcore::updates
