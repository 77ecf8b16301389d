#pragma once

// The home screen's connection block: the status orb with the status texts under it.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <memory>
#include <string>

#include "client/src/features/home/presentation/home_display_phase.h"
#include "packages/ui_kit/src/orb/orb.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::home {

inline constexpr int kHeroOrbSize = 236;

struct HomeConnectionHeroInputs {
  HomeDisplayPhase phase = HomeDisplayPhase::connecting;
  std::string title;
  std::string statusDetail;
  bool reducedMotion = false;
};

// Stacked, at full size, without a press action.
class HomeConnectionHero : public Gtk::Box {
 public:
  HomeConnectionHero(const brisel::BriselTheme& theme, HomeConnectionHeroInputs inputs);

  brisel::BriselOrb& orb() { return orb_; }
  Gtk::Label& title() { return title_; }
  Gtk::Label& detail() { return detail_; }

 private:
  brisel::BriselOrb orb_;
  Gtk::Label title_;
  Gtk::Label detail_;
};

}  // namespace clientcore::home
