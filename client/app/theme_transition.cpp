#include "client/app/theme_transition.h"

#include <gtkmm/stylecontext.h>

namespace clientcore::app {

std::string ThemeTransition::transitionCss() {
  return "* { transition-property: color, background-color, border-color, outline-color, "
         "box-shadow, caret-color; transition-duration: " +
         std::to_string(kDurationMs) +
         "ms; transition-timing-function: linear; transition-delay: 0ms; }";
}

ThemeTransition::ThemeTransition(Gtk::Widget& clockSource)
    : clockSource_(clockSource), screen_(Gdk::Screen::get_default()) {}

ThemeTransition::~ThemeTransition() {
  if (tick_ != 0) {
    clockSource_.remove_tick_callback(tick_);
    stop();
  }
  if (sheet_) Gtk::StyleContext::remove_provider_for_screen(screen_, sheet_);
}

void ThemeTransition::apply(const Glib::RefPtr<Gtk::CssProvider>& sheet) {
  if (sheet_) {
    if (!transition_) {
      transition_ = Gtk::CssProvider::create();
      transition_->load_from_data(transitionCss());
    }
    // Above the application's sheet, so the toolkit theme's own transitions give way to the
    // linear fade while it runs.
    if (tick_ == 0) {
      Gtk::StyleContext::add_provider_for_screen(screen_, transition_,
                                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
      tick_ = clockSource_.add_tick_callback(sigc::mem_fun(*this, &ThemeTransition::onTick));
    }
    // A change during a change fades from wherever the colours are, for the full time again.
    startUs_ = 0;
    Gtk::StyleContext::remove_provider_for_screen(screen_, sheet_);
  }
  sheet_ = sheet;
  Gtk::StyleContext::add_provider_for_screen(screen_, sheet_,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

bool ThemeTransition::onTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  // The styles restyled in this frame start their transitions at its frame time.
  gint64 now = clock->get_frame_time();
  if (startUs_ == 0) startUs_ = now;
  if (now - startUs_ < gint64{kDurationMs} * 1000) return true;
  stop();
  return false;  // which removes the callback
}

void ThemeTransition::stop() {
  Gtk::StyleContext::remove_provider_for_screen(screen_, transition_);
  tick_ = 0;
}

}  // namespace clientcore::app
