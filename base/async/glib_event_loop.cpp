#include "base/async/glib_event_loop.h"

namespace base::async {

struct GlibEventLoop::Pending {
  GlibEventLoop* loop;
  GSource* source;
  TimerId timer;  // 0 for a posted task
  Task fn;
};

GlibEventLoop::GlibEventLoop(GMainContext* context)
    : context_(
          g_main_context_ref(context != nullptr ? context : g_main_context_ref_thread_default())) {
  if (context == nullptr) g_main_context_unref(context_);  // drop the extra reference
}

GlibEventLoop::~GlibEventLoop() {
  detachInbox();
  std::unordered_set<GSource*> sources;
  {
    std::lock_guard lock(mu_);
    sources.swap(sources_);
    timers_.clear();
  }
  for (GSource* s : sources) {
    g_source_destroy(s);
    g_source_unref(s);
  }
  g_main_context_unref(context_);
}

gboolean GlibEventLoop::dispatch(gpointer data) {
  auto* p = static_cast<Pending*>(data);
  Task fn = std::move(p->fn);
  {
    std::lock_guard lock(p->loop->mu_);
    if (p->loop->sources_.erase(p->source) == 0) return G_SOURCE_REMOVE;  // cancelled meanwhile
    if (p->timer != 0) p->loop->timers_.erase(p->timer);
  }
  g_source_unref(p->source);
  if (fn) fn();
  return G_SOURCE_REMOVE;
}

void GlibEventLoop::release(gpointer data) { delete static_cast<Pending*>(data); }

void GlibEventLoop::attach(GSource* source, Pending* pending) {
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GlibEventLoop::dispatch, pending, &GlibEventLoop::release);
  {
    std::lock_guard lock(mu_);
    sources_.insert(source);  // keeps the reference from g_*_source_new
    if (pending->timer != 0) timers_.emplace(pending->timer, source);
  }
  g_source_attach(source, context_);
}

void GlibEventLoop::post(Task fn) {
  GSource* source = g_idle_source_new();
  attach(source, new Pending{this, source, 0, std::move(fn)});
}

TimerId GlibEventLoop::postAfter(Duration d, Task fn) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(d, Duration::zero())).count();
  GSource* source = g_timeout_source_new(static_cast<guint>(ms));
  TimerId id;
  {
    std::lock_guard lock(mu_);
    id = nextTimer_++;
  }
  attach(source, new Pending{this, source, id, std::move(fn)});
  return id;
}

void GlibEventLoop::cancel(TimerId id) {
  GSource* source = nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    source = it->second;
    timers_.erase(it);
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
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

}  // namespace base::async
