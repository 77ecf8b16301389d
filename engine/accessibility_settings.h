#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "engine/listeners.h"
#include "engine/signal_connection.h"

namespace engine {

// The desktop's accessibility choices that the client follows: animations switched off, and a
// high-contrast theme.
class AccessibilitySettings {
 public:
  explicit AccessibilitySettings(GtkSettings* settings);
  AccessibilitySettings(const AccessibilitySettings&) = delete;
  AccessibilitySettings& operator=(const AccessibilitySettings&) = delete;

  bool animationsDisabled() const;
  bool highContrast() const;

  int addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(int id) { listeners_.remove(id); }

 private:
  static void onChanged(GObject*, GParamSpec*, gpointer self);

  GtkSettings* settings_;
  ListenerList<> listeners_;
  SignalConnection animations_;
  SignalConnection theme_;
};

}  // namespace engine
