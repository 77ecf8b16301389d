/*
 * Each task becomes a one-shot GSource on a GMainContext, while the task itself waits in sources_
 * under mu_. post and postAfter both go through attach; GLib later calls dispatch, which takes the
 * entry out and runs it with the lock released. Whoever removes an entry, be it dispatch, cancel
 * or the destructor, also releases the source reference it held.
 */
#include "base/async/glib_event_loop.h"

namespace base::async {

GlibEventLoop::GlibEventLoop(GMainContext* context)
    : context_(
          g_main_context_ref(context != nullptr ? context : g_main_context_ref_thread_default())) {
  if (context == nullptr) g_main_context_unref(context_);  // drop the extra reference
}

GlibEventLoop::~GlibEventLoop() {
  detachInbox();
  std::unordered_map<GSource*, Entry> sources;
  {
    std::lock_guard lock(mu_);
    sources.swap(sources_);
    timers_.clear();
  }
  for (auto& [s, entry] : sources) {
    g_source_destroy(s);
    g_source_unref(s);
  }
  g_main_context_unref(context_);
}

gboolean GlibEventLoop::dispatch(gpointer data) {
  auto* loop = static_cast<GlibEventLoop*>(data);
  GSource* source = g_main_current_source();
  Task fn;
  {
    std::lock_guard lock(loop->mu_);
    auto it = loop->sources_.find(source);
    if (it == loop->sources_.end()) return G_SOURCE_REMOVE;  // cancelled meanwhile
    fn = std::move(it->second.fn);
    if (it->second.timer != 0) loop->timers_.erase(it->second.timer);
    // Erased before fn runs, so a task that cancels its own timer id finds nothing and returns.
    loop->sources_.erase(it);
  }
  g_source_unref(source);  // the reference sources_ held; the context keeps its own for now
  if (fn) fn();
  return G_SOURCE_REMOVE;
}

void GlibEventLoop::attach(GSource* source, Entry entry) {
  // Idle sources start at a lower priority than timeouts; sharing one priority keeps due timers
  // from holding back posted tasks.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GlibEventLoop::dispatch, this, nullptr);
  {
    // Registered before g_source_attach: another thread may be iterating the context and dispatch
    // at once, and a source missing from sources_ is removed without running.
    std::lock_guard lock(mu_);
    if (entry.timer != 0) timers_.emplace(entry.timer, source);
    sources_.emplace(source, std::move(entry));  // keeps the reference from g_*_source_new
  }
  g_source_attach(source, context_);
}

void GlibEventLoop::post(Task fn) { attach(g_idle_source_new(), Entry{0, std::move(fn)}); }

TimerId GlibEventLoop::postAfter(Duration d, Task fn) {
  // Rounded up so that a fraction does not make the timer early: 1.5 ms becomes 2, and a negative
  // delay becomes 0.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(d, Duration::zero())).count();
  GSource* source = g_timeout_source_new(static_cast<guint>(ms));
  TimerId id;
  {
    std::lock_guard lock(mu_);
    id = nextTimer_++;
  }
  attach(source, Entry{id, std::move(fn)});
  return id;
}

void GlibEventLoop::cancel(TimerId id) {
  GSource* source = nullptr;
  Task dropped;  // destroyed outside the lock
  {
    std::lock_guard lock(mu_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    source = it->second;
    timers_.erase(it);
    dropped = std::move(sources_.at(source).fn);
    sources_.erase(source);
  }
  g_source_destroy(source);
  g_source_unref(source);
}

TimePoint GlibEventLoop::now() const {
  return TimePoint(std::chrono::microseconds(g_get_monotonic_time()));
}

bool GlibEventLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wake at least every few milliseconds so the limit is honoured with nothing pending.
    GSource* tick = g_timeout_source_new(5);
    g_source_set_callback(
        tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context_);
    g_main_context_iteration(context_, TRUE);
    // Another source may have ended the iteration first, leaving tick attached; if it did fire,
    // destroying it again does nothing.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

}  // namespace base::async
