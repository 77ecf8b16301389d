/*
 * Creates a plug-in's registrar on the first request for its name and returns the same object
 * afterwards.
 */
#include "engine/plugin_registry.h"

namespace engine {

PluginRegistrar& PluginRegistry::registrarForPlugin(const std::string& name) {
  auto& registrar = registrars_[name];
  if (!registrar) {
    registrar = std::make_unique<PluginRegistrar>(messenger_, view_, project_);
  }
  return *registrar;
}

}  // namespace engine
