#pragma once

#include "engine/plugin_registry.h"

namespace engine::plugins {

// Channel "vantorell/system_tray". The client shows no tray icon on this desktop, so the
// channel offers no method yet: every call is answered not-implemented.
inline constexpr char kSystemTrayChannel[] = "vantorell/system_tray";

void registerSystemTrayPlugin(PluginRegistrar& registrar);

}  // namespace engine::plugins
