#pragma once

#include "engine/plugin_registry.h"

namespace engine::plugins {

// Channel "vantorell/screen_retriever":
//   "getPrimaryDisplay" -> {"width", "height", "visibleX", "visibleY", "visibleWidth",
//                           "visibleHeight", "scaleFactor"}
// in logical pixels; the visible area leaves out panels. The error "no-display" when the
// desktop reports no monitor.
inline constexpr char kScreenRetrieverChannel[] = "vantorell/screen_retriever";

void registerScreenRetrieverPlugin(PluginRegistrar& registrar);

}  // namespace engine::plugins
