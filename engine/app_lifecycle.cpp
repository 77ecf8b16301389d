/*
 * Derives one state from the GTK window that currently contains the view and tells listeners when
 * it changes. A hierarchy change makes attachToWindow look the window up again and move the signal
 * connections to it, while signals of the window lead straight to update, which works the state
 * out afresh. Both paths end in setState. detach is final: after it, attachToWindow and update
 * return at once.
 */
#include "engine/app_lifecycle.h"

namespace engine {

const char* lifecycleStateName(AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::kResumed:
      return "resumed";
    case AppLifecycleState::kInactive:
      return "inactive";
    case AppLifecycleState::kHidden:
      return "hidden";
    case AppLifecycleState::kPaused:
      return "paused";
    case AppLifecycleState::kDetached:
      return "detached";
  }
  return "detached";
}

AppLifecycle::AppLifecycle(GtkWidget* view)
    : view_(view),
      hierarchy_(view, "hierarchy-changed", G_CALLBACK(&AppLifecycle::onHierarchyChanged), this) {
  // The view may already sit in a window, and then no hierarchy signal would announce it.
  attachToWindow();
}

void AppLifecycle::onHierarchyChanged(GtkWidget*, GtkWidget*, gpointer self) {
  static_cast<AppLifecycle*>(self)->attachToWindow();
}

void AppLifecycle::onWindowChanged(gpointer self) { static_cast<AppLifecycle*>(self)->update(); }

void AppLifecycle::attachToWindow() {
  if (state_ == AppLifecycleState::kDetached) {
    return;
  }
  GtkWidget* toplevel = gtk_widget_get_toplevel(view_);
  // For a view outside a window, GTK returns the topmost ancestor, possibly the view itself, so
  // the type has to be checked.
  GtkWidget* window = GTK_IS_WINDOW(toplevel) ? toplevel : nullptr;
  if (window != window_) {
    windowSignals_.clear();
    window_ = window;
    if (window_ != nullptr) {
      auto changed = G_CALLBACK(+[](GtkWidget*, gpointer self) { onWindowChanged(self); });
      auto notified =
          G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) { onWindowChanged(self); });
      auto stateEvent = G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        onWindowChanged(self);
        // FALSE lets the event go on to other handlers.
        return FALSE;
      });
      windowSignals_.emplace_back(window_, "map", changed, this);
      windowSignals_.emplace_back(window_, "unmap", changed, this);
      windowSignals_.emplace_back(window_, "notify::is-active", notified, this);
      windowSignals_.emplace_back(window_, "window-state-event", stateEvent, this);
    }
  }
  update();
}

void AppLifecycle::update() {
  if (state_ == AppLifecycleState::kDetached) {
    return;
  }
  // The order decides the result: a window that is not mapped counts as paused even if it is also
  // iconified, and focus is asked about last.
  if (window_ == nullptr || !gtk_widget_get_mapped(window_)) {
    setState(AppLifecycleState::kPaused);
    return;
  }
  GdkWindow* surface = gtk_widget_get_window(window_);
  if (surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0) {
    setState(AppLifecycleState::kHidden);
    return;
  }
  setState(gtk_window_is_active(GTK_WINDOW(window_)) ? AppLifecycleState::kResumed
                                                     : AppLifecycleState::kInactive);
}

void AppLifecycle::detach() {
  windowSignals_.clear();
  hierarchy_.reset();
  window_ = nullptr;
  setState(AppLifecycleState::kDetached);
}

void AppLifecycle::setState(AppLifecycleState state) {
  if (state != state_) {
    // Stored before notifying, so a listener that calls state() already sees the new value.
    state_ = state;
    listeners_.notify(state);
  }
}

}  // namespace engine
