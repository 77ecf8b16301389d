/*
 * Registers the tray channel with a handler that gives each call the not-implemented reply without
 * looking at its method.
 */
#include "engine/plugins/system_tray/system_tray_plugin.h"

#include "engine/plugins/plugin_support.h"

namespace engine::plugins {

void registerSystemTrayPlugin(PluginRegistrar& registrar) {
  registerPluginChannel(
      registrar, kSystemTrayChannel,
      [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->notImplemented(); });
}

}  // namespace engine::plugins
