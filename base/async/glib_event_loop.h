#pragma once

#include <glib.h>

#include <unordered_map>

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
  struct Entry {
    TimerId timer;  // 0 for a posted task
    Task fn;
  };
  static gboolean dispatch(gpointer loop);
  void attach(GSource* source, Entry entry);

  GMainContext* context_;
  // Tasks live here, not in GLib's callback data: a posting thread and the loop thread then meet
  // under mu_, which is what orders the task's writes before its run.
  std::mutex mu_;
  std::unordered_map<GSource*, Entry> sources_;
  std::unordered_map<TimerId, GSource*> timers_;
  TimerId nextTimer_ = 1;
};

}  // namespace base::async
