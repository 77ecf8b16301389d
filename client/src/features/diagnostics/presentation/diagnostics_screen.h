#pragma once

// The Diagnostics page: the desktop frame around a loading indicator, the load error, or the
// four panels (report with the support form, repair, network check, technical details). Built
// once; render() updates it in place from the view model's state. Every operation goes through
// the actions it is given; copies, links and notices stay with the page.

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/expander.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/grid.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/textview.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/src/features/diagnostics/presentation/diagnostics_panels.h"
#include "client/src/features/diagnostics/presentation/diagnostics_screen_model.h"
#include "client/src/features/diagnostics/presentation/raw_text_view.h"
#include "client/src/features/diagnostics/presentation/system_proof_items.h"
#include "client/src/features/shell/desktop_shell_scaffold.h"
#include "client/src/features/shell/snack_bar_presenter.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/accessibility/live_region_widget.h"
#include "packages/ui_kit/src/components/text_field.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::diagnostics {

// The page's frame: title, subtitle, the Settings tab and the back link to Settings.
shell::DesktopShellScaffoldInputs diagnosticsFrame(bool russian);

struct DiagnosticsScreenInputs {
  // The frame with its tab actions (Home, Account, Settings, back).
  shell::DesktopShellScaffoldInputs frame;
  bool russian = false;
  std::string supportUrl;
  std::string statusUrl;
  // The platform's URL opener; none answers false.
  std::function<base::async::Future<bool>(std::string)> openExternalUrl;
  // The clipboard; none: the display's clipboard.
  std::function<base::async::Future<void>(std::string)> copyToClipboard;
};

class DiagnosticsScreen : public Gtk::Overlay {
 public:
  DiagnosticsScreen(const brisel::BriselTheme& theme, brisel::BriselAccessibilityPreferences prefs,
                    DiagnosticsScreenInputs inputs,
                    std::shared_ptr<DiagnosticsScreenActions> actions);
  ~DiagnosticsScreen() override;

  void showLoading();
  void showLoadError();
  void render(const DiagnosticsViewState& state,
              const std::optional<updates::UpdateRequirementState>& updateRequirement);
  // The app came back to the foreground.
  void onResumed();

  DiagnosticsScreenModel& model() { return model_; }
  shell::SnackBarPresenter& snackBars() { return snackBars_; }
  shell::DesktopShellScaffold& frame() { return *frame_; }
  // Lays the system state grid out for a width, as its allocation does; its column count.
  void layoutGridFor(int width);
  int gridColumns() const { return gridColumns_; }
  // "loading", "error" or "body".
  std::string shownView() const;
  // Runs a more-actions entry as its menu item does.
  void runMenuEntry(DiagnosticsMenuEntry entry);

  // The page's parts that change (public for the page's own helpers).
  struct Slot;
  struct Status;
  struct Disclosure;

 private:
  class Host;

  void build();
  Gtk::Box& panel(Gtk::Box& into, const std::string& key = "");
  Gtk::Box& sectionTitle(Gtk::Box& into, const std::string& icon, const std::string& title);
  Gtk::Label& bodyCopy(Gtk::Box& into, const std::string& text);
  Status& inlineStatus(Gtk::Box& into, const std::string& key, bool live);
  Disclosure& disclosure(Gtk::Box& into, const std::string& key, const std::string& title,
                         std::optional<std::string> subtitle);
  Gtk::Box& recoveryActions(Gtk::Box& into);
  void setButton(Slot& slot, bool primary, const std::string& key, const std::string& label,
                 bool busy, bool enabled, std::optional<std::string> icon,
                 std::function<void()> onPressed);
  void setBanner(Slot& slot, const std::string& key, const std::optional<std::string>& text);
  void setText(Gtk::TextView& view, const std::string& text);
  void renderForm();
  void renderReport(const ReportPanelView& v);
  void renderRepair(const RepairPanelView& v);
  void renderNetworkCheck(const NetworkCheckPanelView& v);
  void renderTechnical(const DiagnosticsViewState& state,
                       const std::optional<updates::UpdateRequirementState>& updateRequirement);
  void rebuildMenu(const std::vector<DiagnosticsMenuItem>& items);
  void attachTiles();
  void collect();
  std::shared_ptr<DiagnosticsScreenHost> host() const;

  const brisel::BriselTheme& theme_;
  brisel::BriselAccessibilityPreferences prefs_;
  DiagnosticsScreenInputs inputs_;
  std::shared_ptr<DiagnosticsScreenActions> actions_;
  DiagnosticsScreenModel model_;
  std::shared_ptr<Host> host_;
  bool rendering_ = false;
  bool insideMessageChange_ = false;

  Gtk::Stack body_;
  Gtk::Box loading_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Spinner spinner_;
  Gtk::Box loadError_{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 16};
  // The panels are taller than the window: they scroll inside it, so the window keeps its size.
  Gtk::ScrolledWindow listScroll_;
  std::vector<std::unique_ptr<Gtk::Widget>> owned_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::unique_ptr<Status>> statuses_;
  std::vector<std::unique_ptr<Disclosure>> disclosures_;

  // The form.
  Gtk::ComboBoxText issueType_;
  Gtk::TextView message_;
  Gtk::Label messageCounter_;
  Gtk::ComboBoxText contactMethod_;
  Gtk::Box contactBox_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label contactLabel_;
  brisel::BriselTextField contact_;
  Gtk::Label contactCounter_;
  std::map<SupportAttachmentKind, std::unique_ptr<Gtk::CheckButton>> attachments_;
  Slot* draftError_ = nullptr;

  // The report.
  Status* reportStatus_ = nullptr;
  Slot* upload_ = nullptr;
  Slot* export_ = nullptr;
  Gtk::MenuButton moreActions_;
  Gtk::Menu menu_;
  std::vector<std::unique_ptr<Gtk::MenuItem>> menuItems_;
  std::vector<DiagnosticsMenuItem> menuShown_;
  Gtk::Box exportErrorBox_{Gtk::ORIENTATION_VERTICAL, 8};
  Slot* exportError_ = nullptr;
  Gtk::Box uploadErrorBox_{Gtk::ORIENTATION_VERTICAL, 8};
  Slot* uploadError_ = nullptr;
  Gtk::Box ticketBox_{Gtk::ORIENTATION_VERTICAL, 8};
  Status* ticketFirst_ = nullptr;
  Status* ticketSecond_ = nullptr;
  Gtk::Label ticketNote_;
  Slot* deleteUpload_ = nullptr;
  Gtk::Box deleteErrorBox_{Gtk::ORIENTATION_VERTICAL, 8};
  Slot* deleteError_ = nullptr;

  // Repair.
  Gtk::Label* repairBody_ = nullptr;
  Status* repairStatus_ = nullptr;
  Gtk::Label repairDetail_;
  Slot* repairError_ = nullptr;
  Slot* repairRun_ = nullptr;

  // Network check.
  Gtk::Label* networkBody_ = nullptr;
  Slot* networkRows_ = nullptr;
  Status* networkSummary_ = nullptr;
  Status* stableApplied_ = nullptr;
  Slot* stableOffer_ = nullptr;
  Slot* networkRun_ = nullptr;
  std::optional<NetworkCheckPanelView> networkShown_;

  // Technical details.
  Gtk::Grid grid_;
  std::vector<std::unique_ptr<Gtk::Widget>> tiles_;
  std::vector<SystemProofItem> tilesShown_;
  int gridColumns_ = 0;
  Gtk::Box appleBox_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label* appleTitle_ = nullptr;
  Slot* appleRows_ = nullptr;
  std::optional<AppleTriageSectionView> appleShown_;
  Gtk::Box rawBox_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box packetBox_{Gtk::ORIENTATION_VERTICAL, 8};
  std::unique_ptr<RawTextView> rawReport_;
  std::unique_ptr<RawTextView> rawPacket_;
  ShownReport shownReport_;
  std::string rawPacketShown_;

  std::optional<DiagnosticsViewState> state_;
  std::unique_ptr<shell::DesktopShellScaffold> frame_;
  shell::SnackBarPresenter snackBars_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace clientcore::diagnostics
