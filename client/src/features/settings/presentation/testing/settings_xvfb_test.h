#pragma once

// What the Settings ui tests share: an offscreen window on the suite's private display, the
// client loop, both themes, a turn of everything pending, and screenshots saved in the build
// tree (VANTORELL_SETTINGS_SCREENSHOTS).

#include <gtkmm/offscreenwindow.h>

#include <filesystem>
#include <string>

#include "base/async/fake_event_loop.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::settings::testing {

class SettingsXvfbTest : public brisel::testing::XvfbTest {
 protected:
  SettingsXvfbTest() { std::filesystem::create_directories(VANTORELL_SETTINGS_SCREENSHOTS); }

  void use(const brisel::BriselTheme& theme) {
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // GTK's events, the loop's work and the layout they cause, until both are quiet.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      pump();
      loop.runUntilIdle();
    }
    for (int i = 0; i < 3; ++i) {
      window.check_resize();
      pump();
    }
  }
  void screenshot(const std::string& name) {
    settle();
    window.get_pixbuf()->save(std::string(VANTORELL_SETTINGS_SCREENSHOTS) + "/" + name + ".png",
                              "png");
  }

  // The widgets keep the theme they are drawn with.
  const brisel::BriselTheme dark = brisel::BriselTheme::dark();
  const brisel::BriselTheme light = brisel::BriselTheme::light();
  base::async::FakeEventLoop loop;
  Gtk::OffscreenWindow window;
};

}  // namespace clientcore::settings::testing
