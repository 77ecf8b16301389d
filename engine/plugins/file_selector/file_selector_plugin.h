#pragma once

#include "engine/plugin_registry.h"

namespace engine::plugins {

// Channel "vantorell/file_selector":
//   "openFile" {"acceptedTypeGroups": [{"label", "mimeTypes": [...], "extensions": [...]}]}
//       -> the chosen file's path, or null when the user cancels.
// The desktop's own file chooser opens over the window; each group is one filter.
inline constexpr char kFileSelectorChannel[] = "vantorell/file_selector";

void registerFileSelectorPlugin(PluginRegistrar& registrar);

}  // namespace engine::plugins
