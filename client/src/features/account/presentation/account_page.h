#pragma once

// The Account tab: the desktop frame titled "Account" around two lists, the status list (banners,
// the subscription hero, renew) and the details list (devices, news, traffic, restore, the
// account actions, the referral, the error banner and the sign-out panel), side by side from
// 860 wide. It follows its view model: every notification draws the lists again on the next
// turn (never from inside a handler of a part it replaces), and a card or row is built again
// only when what it shows changed; the hero keeps its live region and progress bar, so the bar
// animates and assistive technology hears a change only when the status or the cached flag
// changes.

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/src/features/account/presentation/account_route_controller.h"
#include "client/src/features/account/presentation/account_view_model.h"
#include "client/src/features/shell/desktop_shell_scaffold.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/accessibility/live_region_widget.h"
#include "packages/ui_kit/src/components/status_pill.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::account {

inline constexpr double kAccountTwoColumnsFrom = 860;
inline constexpr std::chrono::milliseconds kAccountProgressAnimation{480};

// The page flags, computed at each build.
struct AccountPageFlags {
  bool hasSubscription = false;
  bool canRefresh = false;
  bool showManage = false;
  bool showSupport = false;
};
AccountPageFlags accountPageFlags(const AccountPageInputs& inputs);

// The status text, and the badge's variant and text, of a display status.
std::string accountStatusText(AccountDisplayStatus status, bool russian);
brisel::BriselStatusPillVariant accountBadgeVariant(AccountDisplayStatus status);
std::string accountBadgeText(AccountDisplayStatus status, bool russian);
// "Updated 05.03 14:07" in the local zone, else "Plan and devices".
std::string accountRefreshSubtitle(const std::optional<base::time::UtcMicros>& lastUpdatedAt,
                                   bool russian);
// Whether the countdown row shows: a label and fewer than 3 days (none counts as 0).
bool accountShowsCountdown(const AccountViewModel& viewModel);
// The stat value's style: the large headline for digits, blanks, points and commas only.
bool accountStatIsNumeric(const std::string& value);

// The remaining-time bar: 6 high with rounded ends, animating to a new value with a quintic
// ease-out, or jumping under reduced motion.
class AccountProgressBar : public Gtk::DrawingArea {
 public:
  explicit AccountProgressBar(bool reduceMotion);
  void set(double fraction, brisel::BriselColor fill, brisel::BriselColor track);
  double target() const { return target_; }
  double shown() const { return shown_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool reduceMotion_;
  double from_ = 0, target_ = 0, shown_ = 0;
  gint64 start_ = 0;
  guint tick_ = 0;
  brisel::BriselColor fill_{}, track_{};
};

class AccountPage : public Gtk::Box {
 public:
  AccountPage(const brisel::BriselTheme& theme, AccountPageInputs inputs,
              shell::DesktopShellScaffoldInputs frame,
              brisel::BriselAccessibilityPreferences prefs = {});
  ~AccountPage() override;

  // New inputs; another view model object moves the listener and the countdown over.
  void setInputs(AccountPageInputs inputs);
  // Draws the lists again now.
  void render();
  // The lists for an available content width (the body's allocation calls it).
  void layoutFor(double width);
  bool twoColumns() const { return twoColumns_; }
  const AccountPageInputs& inputs() const { return inputs_; }
  AccountPageFlags flags() const { return accountPageFlags(inputs_); }
  shell::DesktopShellScaffold& frame() { return *frame_; }
  AccountProgressBar* progressBar() { return progress_.get(); }
  // The hero's live region; null without a subscription.
  brisel::BriselLiveRegion<std::string>* heroRegion() {
    return heroShown_ ? heroRegion_.get() : nullptr;
  }

 private:
  class Body;
  void listen(const std::shared_ptr<AccountViewModel>& viewModel);
  void unlisten();
  void scheduleRender();
  void pressDelete();
  void copyReferral();
  // One card, banner or button of a list, with the texts and flags it was built from.
  struct Part {
    std::vector<std::string> shows;
    std::unique_ptr<Gtk::Widget> widget;
  };
  enum PartId {
    kNoSubscription,
    kBanner,
    kRenew,
    kDevices,
    kNews,
    kTraffic,
    kRestore,
    kActions,
    kReferral,
    kError,
    kSignOut,
    kPartCount
  };
  // Keeps the part when it would show the same, else builds it again at its place in the list
  // (`position` counts the list's parts before it); none drops it.
  void place(Part& part, Gtk::Box& into, int& position,
             std::optional<std::vector<std::string>> shows,
             const std::function<std::unique_ptr<Gtk::Widget>()>& build, int gapBelow);
  void drop(Part& part);
  void placeHero(int& position);
  void buildHero(bool beside);
  // Runs on the next turn while the page lives: a press may draw the page again.
  std::function<void()> later(std::function<void()> fn);
  // The current inputs' action when pressed (none when they have none), so a kept row never
  // runs what older inputs held.
  std::function<void()> action(std::function<void()> AccountPageInputs::*member);

  const brisel::BriselTheme& theme_;
  AccountPageInputs inputs_;
  brisel::BriselAccessibilityPreferences prefs_;
  bool russian_;
  std::unique_ptr<Body> body_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box columns_{Gtk::ORIENTATION_HORIZONTAL, 24};
  Gtk::Box status_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box details_{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<shell::DesktopShellScaffold> frame_;
  std::array<Part, kPartCount> parts_;
  // The hero's lasting parts.
  Gtk::Box heroContent_{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<Gtk::Widget> heroPanel_;
  std::unique_ptr<brisel::BriselLiveRegion<std::string>> heroRegion_;
  std::unique_ptr<AccountProgressBar> progress_;
  std::vector<std::unique_ptr<Gtk::Widget>> heroParts_;
  std::vector<std::string> heroShows_;
  bool heroShown_ = false;
  std::shared_ptr<AccountViewModel> listened_;
  uint64_t listener_ = 0;
  bool twoColumns_ = true;
  bool renderQueued_ = false;
  sigc::connection render_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace clientcore::account
