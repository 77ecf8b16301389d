/*
 * Keeps one GTK tick callback on the view while there are listeners: the first add installs it,
 * and it goes once the list is found empty. A tickId_ of 0 means that none is installed.
 */
#include "engine/frame_ticker.h"

namespace engine {

FrameTicker::~FrameTicker() {
  if (tickId_ != 0) {
    gtk_widget_remove_tick_callback(view_, tickId_);
  }
}

int FrameTicker::addFrameCallback(std::function<void(int64_t)> callback) {
  int id = listeners_.add(std::move(callback));
  if (tickId_ == 0) {
    tickId_ = gtk_widget_add_tick_callback(view_, &FrameTicker::onTick, this, nullptr);
  }
  return id;
}

void FrameTicker::removeFrameCallback(int id) {
  listeners_.remove(id);
  stopIfIdle();
}

gboolean FrameTicker::onTick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
  auto* self = static_cast<FrameTicker*>(data);
  self->listeners_.notify(gdk_frame_clock_get_frame_time(clock));
  if (self->listeners_.empty()) {
    // Returning G_SOURCE_REMOVE makes GTK drop the callback, so a stale id here would keep the
    // next add from installing one.
    self->tickId_ = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void FrameTicker::shutdown() {
  listeners_ = {};
  stopIfIdle();
}

void FrameTicker::stopIfIdle() {
  if (listeners_.empty() && tickId_ != 0) {
    gtk_widget_remove_tick_callback(view_, tickId_);
    tickId_ = 0;
  }
}

}  // namespace engine
