#pragma once

// The screen shown while the session is being restored.

#include <gtkmm/box.h>

#include <memory>

#include "base/state/provider_container.h"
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

// The router's start-up page ("/" and "/auth-loading"). The branded frame looks like the home,
// so it waits until the first run is known to be complete: until then the page is the bare
// scaffold, and a first run goes from it straight to the disclosure.
class StartupPage : public Gtk::Box {
 public:
  // Without a container (routing alone) the frame shows at once.
  StartupPage(const brisel::BriselTheme& theme, bool russian,
              base::state::ProviderContainer* container);
  // The branded frame, once it shows.
  BrandedStartupFrame* frame() { return frame_.get(); }

 private:
  void showFrame();

  const brisel::BriselTheme& theme_;
  bool russian_;
  Gtk::Box empty_{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<brisel::BriselScaffold> bare_;
  std::unique_ptr<BrandedStartupFrame> frame_;
  base::state::ProviderSubscription firstRun_;
};

}  // namespace clientcore::app
