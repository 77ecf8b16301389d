#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>

#include "engine/listeners.h"

namespace engine {

// Calls its listeners once per frame of the view's frame clock, with the frame time in
// microseconds, while the view is shown and someone listens.
class FrameTicker {
 public:
  explicit FrameTicker(GtkWidget* view) : view_(view) {}
  ~FrameTicker();
  FrameTicker(const FrameTicker&) = delete;
  FrameTicker& operator=(const FrameTicker&) = delete;

  int addFrameCallback(std::function<void(int64_t frameTimeMicros)> callback);
  void removeFrameCallback(int id);
  // The view is going: no more frames.
  void shutdown();

 private:
  static gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
  void stopIfIdle();

  GtkWidget* view_;
  guint tickId_ = 0;
  ListenerList<int64_t> listeners_;
};

}  // namespace engine
