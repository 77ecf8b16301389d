#include "packages/ui_kit/testing/a11y_program.h"

#include <glib-unix.h>
#include <glibmm/main.h>
#include <gtkmm/main.h>

#include <csignal>
#include <cstdio>

namespace brisel::testing {

bool startA11yProgram(const char* name) {
  g_set_prgname(name);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: no display\n", name);
    return false;
  }
  Gtk::Main::init_gtkmm_internals();
  return true;
}

BriselTheme showProgramTheme() {
  const BriselTheme theme = BriselTheme::dark();
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return theme;
}

int runProgramWindow(Gtk::Window& window, const std::function<void()>& whenShown) {
  auto loop = Glib::MainLoop::create();
  window.signal_hide().connect([&loop] { loop->quit(); });
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) {
        static_cast<Glib::MainLoop*>(data)->quit();
        return G_SOURCE_REMOVE;
      },
      loop.get());
  window.show_all();
  if (whenShown) whenShown();
  loop->run();
  window.remove();
  return 0;
}

}  // namespace brisel::testing

// Fontconfig keeps its font caches for the life of the process, and GLib drops its first quark
// block, made while the library loads, once the table outgrows it; neither is ever freed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:_dl_init\n";
}

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
