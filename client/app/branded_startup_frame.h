#pragma once

// The screen shown while the session is being restored.

#include <gtkmm/box.h>

#include <memory>

#include "client/src/features/home/presentation/home_connection_hero.h"
#include "packages/ui_kit/src/components/scaffold.h"

namespace clientcore::app {

class BrandedStartupFrame : public Gtk::Box {
 public:
  BrandedStartupFrame(const brisel::BriselTheme& theme, bool russian, bool reducedMotion = false);
  home::HomeConnectionHero& hero() { return hero_; }

 private:
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 0};
  home::HomeConnectionHero hero_;
  brisel::BriselScaffold scaffold_;
};

}  // namespace clientcore::app
