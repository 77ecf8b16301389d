#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/engine_project.h"

namespace engine {

// What a plug-in gets to attach itself: the host side of the messenger and the view.
class PluginRegistrar {
 public:
  PluginRegistrar(BinaryMessenger& messenger, GtkWidget* view, const EngineProject& project)
      : messenger_(messenger), view_(view), project_(project) {}

  BinaryMessenger& messenger() const { return messenger_; }
  // The engine's view widget; its toplevel is the program's window.
  GtkWidget* view() const { return view_; }
  const EngineProject& project() const { return project_; }

 private:
  BinaryMessenger& messenger_;
  GtkWidget* view_;
  const EngineProject& project_;
};

// Hands out one registrar per plug-in name; registrars live as long as the registry.
class PluginRegistry {
 public:
  PluginRegistry(BinaryMessenger& messenger, GtkWidget* view, const EngineProject& project)
      : messenger_(messenger), view_(view), project_(project) {}

  PluginRegistrar& registrarForPlugin(const std::string& name);
  bool hasPlugin(const std::string& name) const { return registrars_.count(name) != 0; }

 private:
  BinaryMessenger& messenger_;
  GtkWidget* view_;
  const EngineProject& project_;
  std::map<std::string, std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace engine
