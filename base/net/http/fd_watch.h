#pragma once

#include <glib.h>

#include <functional>

namespace base::net {

// Watches one file descriptor on a GLib main context and calls back, on that context, with the
// conditions that hold. The watch ends when the object goes; the callback may destroy its own
// watch.
class FdWatch {
 public:
  using Callback = std::function<void(GIOCondition)>;
  FdWatch(GMainContext* context, int fd, GIOCondition condition, Callback callback);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  // Watches for other conditions from now on.
  void setCondition(GIOCondition condition);
  int fd() const { return fd_; }

 private:
  static gboolean dispatch(gint fd, GIOCondition condition, gpointer self);
  void attach();
  void detach();

  GMainContext* context_;
  int fd_;
  GIOCondition condition_;
  Callback callback_;
  GSource* source_ = nullptr;
};

}  // namespace base::net
