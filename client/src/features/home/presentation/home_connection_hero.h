#pragma once

// The home screen's connection block: the status orb, which is also the connect and disconnect
// button, with the status title and one detail line under it or beside it. It draws what it is
// given and updates in place; the layout (stacked or side by side) and the size class are fixed
// when it is made.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include <array>
#include <memory>
#include <string>

#include "client/src/features/home/presentation/home_connection_hero_model.h"
#include "packages/ui_kit/src/accessibility/live_region_widget.h"
#include "packages/ui_kit/src/orb/orb.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::home {

inline constexpr int kHeroOrbSize = 236;

// Title and detail, each cross-fading to a new text; only the incoming text takes space.
class ConnectionStatusBlock : public Gtk::Box {
 public:
  ConnectionStatusBlock(const brisel::BriselTheme& theme, bool leading, bool compact);
  void update(const HomeConnectionHeroInputs& inputs);

  Gtk::Label& title() { return titles_[titleShown_]; }
  Gtk::Label& detail() { return details_[detailShown_].text; }
  // "IP: " before a masked address, hidden otherwise.
  Gtk::Label& detailPrefix() { return details_[detailShown_].prefix; }
  const HeroDetailLine& detailLine() const { return line_; }

 private:
  struct DetailPage {
    Gtk::Box row{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Label prefix;
    Gtk::Label text;
  };
  void showDetail(const HeroDetailLine& line, bool animate);
  void styleDetail(DetailPage& page, const HeroDetailLine& line);

  const brisel::BriselTheme& theme_;
  bool leading_;
  Gtk::Stack titleStack_;
  Gtk::Stack detailStack_;
  std::array<Gtk::Label, 2> titles_;
  std::array<DetailPage, 2> details_;
  int titleShown_ = 0;
  int detailShown_ = 0;
  bool first_ = true;
  HeroDetailLine line_;
  // What last changed the detail: the phase, the masked address or the status detail.
  HeroAnnouncementKey detailKey_;
};

// GTK gives a stack or a flow box the clip of its children as placed in its own window, so the
// clip starts at its parent's origin instead of its own and reaches over whatever lies between:
// on the home it covered the orb, and these widgets were drawn again with every orb frame. After
// each allocation this sets the clip to the allocation and the children's clips where they
// really are.
void clipToPlacedChildren(Gtk::Container& container);

class HomeConnectionHero : public Gtk::Box {
 public:
  HomeConnectionHero(const brisel::BriselTheme& theme, HomeConnectionHeroInputs inputs);
  ~HomeConnectionHero() override;

  // New inputs; the layout and size class stay as made.
  void update(const HomeConnectionHeroInputs& inputs);
  // Content under the texts in the side-by-side form, at most 420 wide; ignored when stacked.
  void setTrailing(Gtk::Widget& trailing);

  brisel::BriselOrb& orb() { return orb_; }
  Gtk::Label& title() { return status_.title(); }
  Gtk::Label& detail() { return status_.detail(); }
  ConnectionStatusBlock& statusBlock() { return status_; }
  // The node assistive technology sees: "Connection status: " and the title, as a button while
  // the hero has an action.
  brisel::BriselLiveRegion<HeroAnnouncementKey>& liveRegion() { return *live_; }
  const HomeConnectionHeroInputs& inputs() const { return inputs_; }

 private:
  brisel::LiveRegionFlags liveFlags();
  void press();

  HomeConnectionHeroInputs inputs_;
  brisel::BriselOrb orb_;
  ConnectionStatusBlock status_;
  Gtk::Box stacked_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box textColumn_{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<brisel::BriselLiveRegion<HeroAnnouncementKey>> live_;
  Gtk::Widget* trailing_ = nullptr;
};

}  // namespace clientcore::home
