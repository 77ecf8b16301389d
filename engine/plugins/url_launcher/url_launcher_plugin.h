#pragma once

#include "engine/plugin_registry.h"

namespace engine::plugins {

// Channel "vantorell/url_launcher":
//   "launch" {"url"} -> true when the desktop's default handler for the URL's scheme (the
//                       browser for web addresses) was started, false when it could not be.
// A text that is not an absolute URI answers the error "bad-arguments".
inline constexpr char kUrlLauncherChannel[] = "vantorell/url_launcher";

void registerUrlLauncherPlugin(PluginRegistrar& registrar);

}  // namespace engine::plugins
