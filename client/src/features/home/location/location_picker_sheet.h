#pragma once

// The location picker's widgets: the "Automatic" row and one row per country with its flag,
// cities, signal meter, badges and favourite star; the filter bar; the notice in a live region.
// They draw the picker model's immutable view and update in place. The modal form scrolls
// everything and keeps the notice below; the embedded form keeps the notice above and scrolls
// only the list.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/togglebutton.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/src/features/home/location/home_location_look.h"
#include "client/src/features/home/location/location_picker_sheet_model.h"
#include "packages/ui_kit/src/accessibility/live_region_widget.h"
#include "packages/ui_kit/src/components/panel.h"
#include "packages/ui_kit/src/components/transition.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::home {

// Four bars of rising height, the first `level` lit.
class LocationSignalMeter : public Gtk::DrawingArea {
 public:
  LocationSignalMeter(const HomeLocationLook& look, LocationSignalIndicator indicator);
  void setIndicator(LocationSignalIndicator indicator);
  const LocationSignalIndicator& indicator() const { return indicator_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  const brisel::BriselTheme& theme_;  // the sheet's, which follows the theme on screen
  LocationSignalIndicator indicator_;
};

// An information icon and the text in a colour on a soft tint of it.
class LocationNotice : public Gtk::Box {
 public:
  explicit LocationNotice(const HomeLocationLook& look);
  void render(const LocationNoticeView& notice);
  Gtk::Label& text() { return text_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  brisel::BriselColor tone() const;

  const HomeLocationLook& look_;
  bool error_ = false;
  bool info_ = false;
  Gtk::Label icon_;
  Gtk::Label text_;
};

// One row: leading flag or badge, title with warning dot, subtitle, the meter with details and
// badges, a check mark when selected and an optional favourite star with presses of its own.
class PickerRow : public Gtk::Box {
 public:
  // `look` must outlive the row (the sheet's own).
  PickerRow(const HomeLocationLook& look, std::function<void()> onTap,
            std::function<void(bool favorite)> onFavorite);
  ~PickerRow() override;
  void render(const LocationPickerRowView& row);
  const LocationPickerRowView& row() const { return row_; }

  Gtk::Button& button() { return button_; }
  Gtk::Button& favoriteButton() { return favorite_; }
  Gtk::Label& title() { return title_; }
  // 0..1: the check mark's opacity and the selected tint's share, for tests of the transitions.
  double checkOpacity() const;
  double tintShare() const;
  // The clock the transitions run on (monotonic unless a test puts its own in).
  void setTransitionClock(brisel::TransitionClock clock);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool tick();

  const HomeLocationLook& look_;
  std::function<void()> onTap_;
  std::function<void(bool)> onFavorite_;
  LocationPickerRowView row_;
  bool rendered_ = false;
  brisel::TransitionClock clock_ = brisel::monotonicTransitionClock();
  brisel::Transition check_;
  brisel::Transition tint_;
  guint tickId_ = 0;
  Gtk::Button button_;
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box leading_{Gtk::ORIENTATION_HORIZONTAL};
  std::unique_ptr<Gtk::Widget> leadingWidget_;
  std::string leadingCode_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box titleLine_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label title_;
  Gtk::Label warningDot_;
  Gtk::Label subtitle_;
  Gtk::Box detailsLine_{Gtk::ORIENTATION_HORIZONTAL};
  std::unique_ptr<LocationSignalMeter> meter_;
  Gtk::Label details_;
  Gtk::Box badges_{Gtk::ORIENTATION_HORIZONTAL};
  std::vector<std::unique_ptr<Gtk::Label>> badgeLabels_;
  Gtk::DrawingArea check_mark_;
  Gtk::Button favorite_;
};

class LocationPickerSheet : public Gtk::Box {
 public:
  LocationPickerSheet(std::shared_ptr<LocationPickerSheetModel> model, HomeLocationLook look);
  ~LocationPickerSheet() override;

  // Draws the model's view now (it also follows every change of the model).
  void render();
  void updateLook(HomeLocationLook look);
  // The modal form's limit: title, filters and list scroll beyond it, the notice stays below.
  void setMaxHeight(int height);

  const std::shared_ptr<LocationPickerSheetModel>& model() const { return model_; }
  std::vector<Gtk::ToggleButton*> filterChips() const;
  Gtk::Button& reloadButton() { return *reload_; }
  PickerRow& automaticRow() { return *automatic_; }
  // The country rows in the order shown.
  std::vector<PickerRow*> countryRows() const;
  LocationNotice& notice() { return *notice_; }
  bool noticeShown() const;

 protected:
  // The modal form asks for its content's height, at most the limit.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

 private:
  class FilterBar;
  void build();

  std::shared_ptr<LocationPickerSheetModel> model_;
  HomeLocationLook look_;
  uint64_t listener_ = 0;
  std::optional<LocationPickerView> shownView_;
  int maxHeight_ = 0;
  Gtk::Label title_;
  std::unique_ptr<FilterBar> filters_;
  Gtk::ScrolledWindow filtersScroll_;
  std::unique_ptr<Gtk::Button> reload_;
  Gtk::Box automaticBox_{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<PickerRow> automatic_;
  std::unique_ptr<brisel::BriselPanel> automaticPanel_;
  Gtk::Box countriesBox_{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<brisel::BriselPanel> countriesPanel_;
  std::map<std::string, std::unique_ptr<PickerRow>> rows_;
  std::vector<std::unique_ptr<Gtk::Widget>> hairlines_;
  std::vector<std::string> shownOrder_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  Gtk::ScrolledWindow scroll_;
  Gtk::Box scrolled_{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<LocationNotice> notice_;
  std::unique_ptr<brisel::BriselLiveRegion<std::string>> noticeRegion_;
  brisel::BriselThemeWatch watch_;
};

}  // namespace clientcore::home
