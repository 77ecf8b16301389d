#pragma once

// The home's small location controls: the server card, the quick-location chips, the active
// transport badge and the band's one-line location. Each renders its part of the column model
// and is updated in place.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/src/features/home/presentation/home_location_controls_model.h"
#include "client/src/features/home/presentation/home_operational_column.h"
#include "packages/ui_kit/src/components/country_flag.h"
#include "packages/ui_kit/src/components/server_card.h"
#include "packages/ui_kit/src/components/tap_surface.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::home {

// The kit's server card; not tappable while connecting or without an action.
class ServerCard : public Gtk::Box {
 public:
  explicit ServerCard(const brisel::BriselTheme& theme);
  void update(const HomeColumnServerCard& card, bool connecting, std::function<void()> onTap);
  brisel::BriselServerCard* card() { return card_.get(); }
  bool tappable() const { return tappable_; }

 private:
  const brisel::BriselTheme& theme_;
  std::unique_ptr<brisel::BriselServerCard> card_;
  std::unique_ptr<brisel::BriselCountryFlag> flag_;
  std::optional<HomeColumnServerCard> shown_;
  bool tappable_ = false;
  std::function<void()> onTap_;
};

// One quick-location pill: the flag and the localised name.
class QuickLocationChip : public brisel::BriselTapSurface {
 public:
  QuickLocationChip(const brisel::BriselTheme& theme, const HomeQuickLocation& location,
                    bool enabled, std::function<void()> onTap);
  const HomeQuickLocation& location() const { return location_; }

 private:
  HomeQuickLocation location_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 6};
  brisel::BriselCountryFlag flag_;
  Gtk::Label name_;
  brisel::BriselThemeWatch watch_;
};

// A row of chips that scrolls sideways.
class QuickLocationsBar : public Gtk::ScrolledWindow {
 public:
  explicit QuickLocationsBar(const brisel::BriselTheme& theme);
  // onSelect gets the chip's code; the chips are inert while connecting.
  void update(const std::vector<HomeQuickLocation>& locations, bool connecting,
              std::function<void(std::string)> onSelect);
  const std::vector<std::unique_ptr<QuickLocationChip>>& chips() const { return chips_; }

 private:
  const brisel::BriselTheme& theme_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
  std::vector<std::unique_ptr<QuickLocationChip>> chips_;
  std::vector<HomeQuickLocation> shown_;
  bool connecting_ = false;
  bool first_ = true;
  std::function<void(std::string)> onSelect_;
};

// A pill with a shield and the transport's label; hidden from assistive technology.
class ActiveTransportBadge : public Gtk::Box {
 public:
  explicit ActiveTransportBadge(const brisel::BriselTheme& theme);
  void update(const std::string& label);
  Gtk::Label& label() { return label_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  const brisel::BriselTheme& theme_;
  Gtk::Label label_;
};

// "Automatic" with a bolt, or the flag and the country, then the city or the country reached.
class BandLocationLine : public Gtk::Box {
 public:
  explicit BandLocationLine(const brisel::BriselTheme& theme);
  void update(const BandLocationLineModel& line);
  Gtk::Label& text() { return text_; }

 private:
  const brisel::BriselTheme& theme_;
  std::optional<BandLocationLineModel> shown_;
  std::unique_ptr<Gtk::Widget> bolt_;
  std::unique_ptr<brisel::BriselCountryFlag> flag_;
  Gtk::Label text_;
};

}  // namespace clientcore::home
