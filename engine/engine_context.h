#pragma once

// What the client library receives (as VantorellClientEntryArgs::engine) to reach the host:
// the app side of the messenger, the plug-in registry, the lifecycle, the frame ticker and the
// desktop's accessibility settings. Everything here is used on the GTK main loop only, and
// lives as long as the engine view.

#include <string>
#include <vector>

#include "engine/accessibility_settings.h"
#include "engine/app_lifecycle.h"
#include "engine/binary_messenger.h"
#include "engine/frame_ticker.h"
#include "engine/plugin_registry.h"

namespace engine {

class EngineContext {
 public:
  EngineContext(BinaryMessenger& messenger, PluginRegistry& plugins, AppLifecycle& lifecycle,
                FrameTicker& ticker, AccessibilitySettings& accessibility,
                const std::vector<std::string>& entryArguments)
      : messenger_(messenger),
        plugins_(plugins),
        lifecycle_(lifecycle),
        ticker_(ticker),
        accessibility_(accessibility),
        entryArguments_(entryArguments) {}

  // The client's side: channels made on it talk to the runner and the plug-ins.
  BinaryMessenger& messenger() const { return messenger_; }
  PluginRegistry& pluginRegistry() const { return plugins_; }
  AppLifecycle& lifecycle() const { return lifecycle_; }
  FrameTicker& ticker() const { return ticker_; }
  AccessibilitySettings& accessibility() const { return accessibility_; }
  const std::vector<std::string>& entryArguments() const { return entryArguments_; }

 private:
  BinaryMessenger& messenger_;
  PluginRegistry& plugins_;
  AppLifecycle& lifecycle_;
  FrameTicker& ticker_;
  AccessibilitySettings& accessibility_;
  const std::vector<std::string>& entryArguments_;
};

}  // namespace engine
