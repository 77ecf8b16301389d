#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "engine/listeners.h"
#include "engine/signal_connection.h"

namespace engine {

enum class AppLifecycleState { kResumed, kInactive, kHidden, kPaused, kDetached };

// "resumed", "inactive", "hidden", "paused" or "detached".
const char* lifecycleStateName(AppLifecycleState state);

// Follows the state of the window that holds the view: focused (resumed), shown without focus
// (inactive), minimised (hidden), not shown (paused), and gone (detached).
class AppLifecycle {
 public:
  explicit AppLifecycle(GtkWidget* view);
  AppLifecycle(const AppLifecycle&) = delete;
  AppLifecycle& operator=(const AppLifecycle&) = delete;

  AppLifecycleState state() const { return state_; }
  int addListener(std::function<void(AppLifecycleState)> listener) {
    return listeners_.add(std::move(listener));
  }
  void removeListener(int id) { listeners_.remove(id); }

  // The view is being destroyed.
  void detach();

 private:
  static void onHierarchyChanged(GtkWidget* view, GtkWidget* previous, gpointer self);
  static void onWindowChanged(gpointer self);
  void attachToWindow();
  void update();
  void setState(AppLifecycleState state);

  GtkWidget* view_;
  GtkWidget* window_ = nullptr;
  AppLifecycleState state_ = AppLifecycleState::kPaused;
  ListenerList<AppLifecycleState> listeners_;
  SignalConnection hierarchy_;
  std::vector<SignalConnection> windowSignals_;
};

}  // namespace engine
