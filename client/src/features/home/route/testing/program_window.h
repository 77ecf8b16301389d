#pragma once

// The main loop of the accessibility programs: runs until the window is hidden or the test ends
// the program with SIGTERM (ending through the loop lets it exit cleanly).

#include <glib-unix.h>
#include <gtkmm.h>

#include <csignal>

namespace clientcore::home::testing_support {

inline int runProgramWindow(Gtk::Window& window) {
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
  loop->run();
  window.remove();
  return 0;
}

}  // namespace clientcore::home::testing_support
