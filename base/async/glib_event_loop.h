#pragma once

#include <glib.h>

#include <unordered_map>
#include <unordered_set>

#include "base/async/event_loop.h"

namespace base::async {

// The event loop over a GLib main context (the runner's default context in the program, a private
// one in tests). Timers have millisecond resolution, as GLib's timeout sources do.
class GlibEventLoop final : public EventLoop {
 public:
  // Takes a reference on context; nullptr means the thread-default context.
  explicit GlibEventLoop(GMainContext* context = nullptr);
  ~GlibEventLoop() override;

  void post(Task fn) override;
  TimerId postAfter(Duration d, Task fn) override;
  void cancel(TimerId id) override;
  TimePoint now() const override;

  GMainContext* context() const { return context_; }
  // Iterates the context until done() holds or limit passes in real time; false on time-out.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Pending;
  static gboolean dispatch(gpointer data);
  static void release(gpointer data);
  void attach(GSource* source, Pending* pending);

  GMainContext* context_;
  std::mutex mu_;
  std::unordered_set<GSource*> sources_;
  std::unordered_map<TimerId, GSource*> timers_;
  TimerId nextTimer_ = 1;
};

}  // namespace base::async
