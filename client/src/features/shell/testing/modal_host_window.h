#pragma once

// A window covered by the shell's modal host in one theme, for the ui tests of sheets and
// dialogs: the theme's style sheet is on the screen while the window lives, with the modal and
// snack bar presenters over it.

#include <gtkmm/box.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/overlay.h>

#include <string>

#include "base/async/fake_event_loop.h"
#include "client/src/features/shell/modal_presenter.h"
#include "client/src/features/shell/snack_bar_presenter.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::shell::testing {

class ModalHostWindow {
 public:
  // `theme` must outlive the window.
  ModalHostWindow(const brisel::BriselTheme& theme, int width, int height)
      : css_(theme.provider()), modal(host, theme), snacks(host, theme) {
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css_,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    host.add(page);
    host.set_size_request(width, height);
    window.add(host);
    window.show_all();
  }
  ~ModalHostWindow() {
    Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css_);
  }
  ModalHostWindow(const ModalHostWindow&) = delete;
  ModalHostWindow& operator=(const ModalHostWindow&) = delete;

  // Every shown part dismissed, as the barrier would.
  void dismissAll() {
    while (modal.shownCount() > 0) modal.dismissTop();
  }
  // GTK and the loop until both are idle, with the layout the frame clock would do.
  void settle(base::async::FakeEventLoop& loop) {
    for (int i = 0; i < 6; ++i) {
      while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
      loop.runUntilIdle();
      window.check_resize();
    }
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
  }
  void screenshot(base::async::FakeEventLoop& loop, const std::string& path) {
    settle(loop);
    window.get_pixbuf()->save(path, "png");
  }

 private:
  Glib::RefPtr<Gtk::CssProvider> css_;

 public:
  Gtk::OffscreenWindow window;
  Gtk::Overlay host;
  Gtk::Box page;
  ModalPresenter modal;
  SnackBarPresenter snacks;
};

}  // namespace clientcore::shell::testing
