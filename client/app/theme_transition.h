#pragma once

// The application's style sheet on the screen, and the fade between two of them.

#include <gdkmm/frameclock.h>
#include <gdkmm/screen.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/widget.h>

#include <string>

namespace clientcore::app {

// Puts the theme's style sheet on the widget's screen. Every change after the first moves each
// colour from the old sheet's value to the new one's over 200 ms on a linear curve: GTK 3 has no
// implicit animations, so a transition rule is put on the screen for as long as the change runs
// and taken off once the widget's frame clock has passed its end. GTK leaves the transitions out
// when the desktop turns animations off, which is the kit's reduce-motion preference.
class ThemeTransition {
 public:
  static constexpr int kDurationMs = 200;
  // The rule on the screen while a change runs; colour properties only, since the themes differ
  // in colours alone and other motion keeps its own transitions.
  static std::string transitionCss();

  explicit ThemeTransition(Gtk::Widget& clockSource);
  ~ThemeTransition();
  ThemeTransition(const ThemeTransition&) = delete;
  ThemeTransition& operator=(const ThemeTransition&) = delete;

  void apply(const Glib::RefPtr<Gtk::CssProvider>& sheet);
  // Whether the transition rule is on the screen.
  bool running() const { return tick_ != 0; }

 private:
  bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  // Takes the transition rule off the screen; only while it is on.
  void stop();

  Gtk::Widget& clockSource_;
  Glib::RefPtr<Gdk::Screen> screen_;
  Glib::RefPtr<Gtk::CssProvider> sheet_;
  Glib::RefPtr<Gtk::CssProvider> transition_;
  guint tick_ = 0;
  gint64 startUs_ = 0;  // frame time of the change's first frame; 0 before it
};

}  // namespace clientcore::app
