#pragma once

#include "engine/plugin_registry.h"

// Registers the engine's platform plug-ins with the view's registry, in their fixed order.
void register_plugins(engine::PluginRegistry& registry);
