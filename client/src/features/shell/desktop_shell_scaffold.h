#pragma once

// The frame every tab screen draws on the desktop: toolbar with the brand and the three tabs, an
// optional page header with a back link, and the page body, with Ctrl+1..3 as tab shortcuts.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "packages/ui_kit/src/components/scaffold.h"
#include "packages/ui_kit/src/components/semantics_box.h"
#include "packages/ui_kit/src/components/tap_surface.h"
#include "packages/ui_kit/src/orb/orb.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::shell {

inline constexpr double kCompactWidthBelow = 640;
inline constexpr double kLargeTextScaleAbove = 18.0 / 13.0;

// Compact below 640; an unbounded or undefined width (none, or not finite) is not compact.
bool isCompactWidth(std::optional<double> width);
int shellSidePadding(bool compact);
bool isLargeTextScale(double textScale);

// The tab actions of a page; an empty one is none.
struct DesktopTabActions {
  std::function<void()> onBack;
  std::function<void()> onHome;
  std::function<void()> onAccount;
  std::function<void()> onSettings;
};
// The action selecting tab i runs on a page of tab `selectedIndex`, or an empty one.
std::function<void()> desktopTabAction(int selectedIndex, int i, const DesktopTabActions& actions);

// The text scale of the desktop: its font DPI against 96.
double desktopTextScale();

struct DesktopShellScaffoldInputs {
  std::string title;
  std::optional<std::string> subtitle;
  int selectedIndex = 0;
  bool showHeader = true;
  std::optional<double> maxContentWidth;
  std::optional<std::string> backLabel;
  DesktopTabActions actions;
  bool russian = false;  // the string table in scope
};

// A toolbar label (a tab's, the brand's word) asks for no width of its own: cut short, it ends
// in an ellipsis, so a long word at large text does not widen the toolbar past a narrow window,
// nor hold the wide toolbar open past the width where it turns compact.
class ToolbarLabel : public Gtk::Label {
 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  // A box asks its children for a width at its height; a wrapping label answers that with its
  // whole text, past the plain question above.
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
};

class ToolbarTab : public brisel::BriselTapSurface {
 public:
  ToolbarTab(const brisel::BriselTheme& theme, const std::string& label, bool selected,
             std::function<void()> onTap);
  Gtk::Label& label() { return label_; }

 private:
  ToolbarLabel label_;
  brisel::BriselThemeWatch watch_;
};

class Toolbar : public Gtk::EventBox {
 public:
  Toolbar(const brisel::BriselTheme& theme, bool russian, int selectedIndex,
          std::function<std::function<void()>(int)> actionFor);
  // Lays the row out for a width class.
  void setCompact(bool compact);
  bool compact() const { return compact_; }
  ToolbarTab& tab(int i) { return *tabs_.at(i); }
  Gtk::Label& brandWord() { return word_; }
  Gtk::Widget& tabGroup() { return group_; }
  brisel::BriselColor tabGroupFill() const { return groupFill_; }
  Gtk::Box& row() { return row_; }

 private:
  bool compact_ = false;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box brand_{Gtk::ORIENTATION_HORIZONTAL, 10};
  brisel::BriselBrandMark mark_;
  ToolbarLabel word_;
  brisel::BriselSemanticsBox group_;
  Gtk::Box tabsRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box ghost_{Gtk::ORIENTATION_HORIZONTAL, 10};
  brisel::BriselBrandMark ghostMark_;
  ToolbarLabel ghostWord_;
  std::array<std::unique_ptr<ToolbarTab>, 3> tabs_;
  brisel::BriselColor groupFill_;
  brisel::BriselThemeWatch watch_;
};

class PageHeader : public Gtk::Box {
 public:
  PageHeader(const brisel::BriselTheme& theme, const DesktopShellScaffoldInputs& in);
  void setPadding(int padding);
  Gtk::Button* back() { return back_.get(); }
  Gtk::Label& title() { return title_; }

 private:
  std::unique_ptr<Gtk::Button> back_;
  Gtk::Label title_;
  std::unique_ptr<Gtk::Label> subtitle_;
};

class DesktopShellScaffold : public Gtk::EventBox {
 public:
  // The body stays the caller's.
  DesktopShellScaffold(const brisel::BriselTheme& theme, DesktopShellScaffoldInputs inputs,
                       Gtk::Widget& body);
  ~DesktopShellScaffold() override;

  // Selects tab i by the tab rule (toolbar taps and shortcuts).
  void selectTab(int i);
  // Lays the page out for an available size, as its allocation does.
  void layoutFor(double width, double height);

  const DesktopShellScaffoldInputs& inputs() const { return in_; }
  Toolbar& toolbar() { return toolbar_; }
  PageHeader* header() { return header_.get(); }
  Gtk::ScrolledWindow* headerScroll() { return headerScroll_.get(); }
  int sidePadding() const { return padding_; }
  bool largeText() const { return largeText_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_hierarchy_changed(Gtk::Widget* previous) override;

 private:
  bool onWindowKey(GdkEventKey* event);

  DesktopShellScaffoldInputs in_;
  brisel::BriselTheme theme_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Toolbar toolbar_;
  std::unique_ptr<PageHeader> header_;
  std::unique_ptr<Gtk::ScrolledWindow> headerScroll_;
  Gtk::Box headerSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box bodySlot_{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<brisel::BriselScaffold> scaffold_;
  int padding_ = 32;
  bool largeText_ = false;
  std::optional<std::pair<int, int>> laidOut_;
  sigc::connection windowKey_;
  sigc::connection relayout_;
};

}  // namespace clientcore::shell
