#pragma once

#include "engine/plugin_registry.h"

namespace engine::plugins {

// Channel "vantorell/app_links": links of the "vantorell" scheme given to the program.
//   "getInitialLink" -> the first link of this process (from the engine's entry arguments or
//                       a later start of the program), or null
//   "getLatestLink"  -> the most recent link, or null
// and, pushed to the client on the same channel without waiting for an answer:
//   "onAppLink" with the link, for every link that reaches the running program.
inline constexpr char kAppLinksChannel[] = "vantorell/app_links";

void registerAppLinksPlugin(PluginRegistrar& registrar);

}  // namespace engine::plugins
