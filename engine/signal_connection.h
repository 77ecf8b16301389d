/*
 * Ties a signal handler to a movable C++ owner, using a GObject weak pointer to notice when the
 * instance goes first; instance_ being null means that nothing is connected.
 */
#pragma once

#include <glib-object.h>

#include <utility>

namespace engine {

// A GObject signal handler that is disconnected when this object goes, unless the instance
// went first.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data)
      : instance_(G_OBJECT(instance)), id_(g_signal_connect(instance, signal, callback, data)) {
    // GLib stores the address of instance_ and writes null there when the object is disposed of,
    // so that address must be unregistered before this member moves or dies.
    g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
  }
  ~SignalConnection() { reset(); }
  SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      reset();
      if (other.instance_ != nullptr) {
        // The registration belongs to the other object's member address, so it is removed while
        // that member still names the instance, then made again for this one.
        g_object_remove_weak_pointer(other.instance_,
                                     reinterpret_cast<gpointer*>(&other.instance_));
        instance_ = std::exchange(other.instance_, nullptr);
        id_ = std::exchange(other.id_, 0);
        g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
      }
    }
    return *this;
  }

  // May be called repeatedly: id_ keeps its old value, but a null instance_ makes further calls do
  // nothing.
  void reset() {
    if (instance_ != nullptr) {
      g_signal_handler_disconnect(instance_, id_);
      g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
      instance_ = nullptr;
    }
  }

 private:
  GObject* instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace engine
