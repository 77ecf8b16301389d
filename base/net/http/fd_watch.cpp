/*
 * Ties a file descriptor to a GLib source that holds a raw pointer to the watch, and replaces that
 * source whenever the condition changes, since a source's condition is given at its creation.
 */
#include "base/net/http/fd_watch.h"

#include <glib-unix.h>

#include <utility>

namespace base::net {

FdWatch::FdWatch(GMainContext* context, int fd, GIOCondition condition, Callback callback)
    : context_(g_main_context_ref(context)),
      fd_(fd),
      condition_(condition),
      callback_(std::move(callback)) {
  attach();
}

FdWatch::~FdWatch() {
  detach();
  g_main_context_unref(context_);
}

void FdWatch::setCondition(GIOCondition condition) {
  if (condition == condition_ && source_ != nullptr) return;
  detach();
  condition_ = condition;
  attach();
}

void FdWatch::attach() {
  source_ = g_unix_fd_source_new(fd_, condition_);
  g_source_set_callback(
      source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&FdWatch::dispatch)),
      this, nullptr);
  g_source_attach(source_, context_);
}

void FdWatch::detach() {
  if (source_ == nullptr) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

gboolean FdWatch::dispatch(gint /*fd*/, GIOCondition condition, gpointer self) {
  // A copy: the callback may destroy this watch, and with it callback_.
  Callback callback = static_cast<FdWatch*>(self)->callback_;
  callback(condition);
  // The watch may be gone here, so nothing of it is read; GLib does not revive a source that the
  // callback destroyed or replaced.
  return G_SOURCE_CONTINUE;
}

}  // namespace base::net
