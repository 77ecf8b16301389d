#pragma once

#include "engine/plugin_registry.h"

namespace engine::plugins {

// Channel "vantorell/window_manager": the window that holds the engine view, in logical pixels.
//   "ensureInitialized"                      -> null
//   "setMinimumSize" {"width", "height"}     -> null (a "devicePixelRatio" member is accepted;
//                                               GTK sizes are already logical)
//   "setSize" {"width", "height"}            -> null; the position stays
//   "getBounds"                              -> {"x", "y", "width", "height"}
//   "setPosition" {"x", "y"}                 -> null
//   "center"                                 -> null; centres the window in the work area of
//                                               the monitor it is on
//   "show"                                   -> null
//   "focus"                                  -> null; raises the window and gives it focus
// Without a window the calls answer the error "no-window".
inline constexpr char kWindowManagerChannel[] = "vantorell/window_manager";

void registerWindowManagerPlugin(PluginRegistrar& registrar);

}  // namespace engine::plugins
