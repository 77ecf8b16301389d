#pragma once

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "engine/engine_project.h"

namespace engine {

class BinaryMessenger;
class PluginRegistry;
class EngineContext;

// The engine inside a widget. Once the main loop runs, it loads the client library
// (EngineProject::clientLibraryPath) and adds the client's root widget to itself; when the
// library is missing or its entry fails, it says why on standard error and in the view.
//
// The widget owns the EngineView: destroying the widget destroys the engine.
class EngineView {
 public:
  // The widget is floating, ready to be added to a container.
  static EngineView* create(const EngineProject& project);

  // How the client library is loaded (a host that loads it first does it the same way). Its
  // functions, and those of the libraries it brings, are bound when first called: most are
  // never called in a run (the HTTP and TLS stack's, the screens' not shown).
  static constexpr int kClientLibraryOpenFlags = RTLD_LAZY | RTLD_LOCAL;

  GtkWidget* widget() const { return widget_; }
  // The host's side of the messenger: the runner and the plug-ins register here.
  BinaryMessenger& messenger();
  PluginRegistry& pluginRegistry();
  EngineContext& context();

  // Empty while the client runs or has not started yet; otherwise why it could not start.
  const std::string& startFailure() const { return startFailure_; }

  ~EngineView();

 private:
  struct Parts;
  explicit EngineView(const EngineProject& project);
  static gboolean startClient(gpointer self);
  void fail(const std::string& why);

  GtkWidget* widget_;
  std::unique_ptr<Parts> parts_;
  guint startSource_ = 0;
  std::string startFailure_;
};

}  // namespace engine
