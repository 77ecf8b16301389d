/*
 * Builds the engine around a GTK box and starts the client library from the main loop. The box
 * owns the EngineView through its object data, so the view is deleted when the box is finalized.
 * An idle source calls startClient once, which loads the library, finds its entry, hands it the
 * arguments and the context, and packs the widget it returns. A step that fails ends in fail,
 * which puts the reason into the box instead.
 */
#include "engine/engine_view.h"

#include <dlfcn.h>

#include <cstdio>

#include "engine/client_entry.h"
#include "engine/engine_context.h"

namespace engine {

// Member order matters: later members are built from references to earlier ones, and destruction
// in reverse order lets each go before what it refers to. The constructor writes this->project
// because the bare name is the caller's parameter, which may be gone long before the copy kept
// here.
struct EngineView::Parts {
  Parts(const EngineProject& project, GtkWidget* view)
      : project(project),
        plugins(link.host(), view, this->project),
        lifecycle(view),
        ticker(view),
        accessibility(gtk_settings_get_default()),
        context(link.app(), plugins, lifecycle, ticker, accessibility,
                this->project.entryArguments()) {}

  EngineProject project;
  MessengerLink link;
  PluginRegistry plugins;
  AppLifecycle lifecycle;
  FrameTicker ticker;
  AccessibilitySettings accessibility;
  EngineContext context;
  std::vector<const char*> argv;
};

EngineView* EngineView::create(const EngineProject& project) { return new EngineView(project); }

EngineView::EngineView(const EngineProject& project)
    : widget_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)) {
  gtk_widget_set_can_focus(widget_, TRUE);
  parts_ = std::make_unique<Parts>(project, widget_);
  g_object_set_data_full(G_OBJECT(widget_), "engine-view", this,
                         [](gpointer self) { delete static_cast<EngineView*>(self); });
  // This signal comes before finalization, so parts_ still exists. Lifecycle and ticker stop here
  // because another reference to the box could delay the deletion.
  g_signal_connect(widget_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto& parts = *static_cast<EngineView*>(self)->parts_;
                     parts.lifecycle.detach();
                     parts.ticker.shutdown();
                   }),
                   this);
  // The client starts from the loop, after whoever made the view has registered its plug-ins
  // and channels.
  startSource_ = g_idle_add(&EngineView::startClient, this);
}

EngineView::~EngineView() {
  // A start still pending would otherwise run with a pointer to a deleted view.
  if (startSource_ != 0) {
    g_source_remove(startSource_);
  }
}

BinaryMessenger& EngineView::messenger() { return parts_->link.host(); }
PluginRegistry& EngineView::pluginRegistry() { return parts_->plugins; }
EngineContext& EngineView::context() { return parts_->context; }

gboolean EngineView::startClient(gpointer data) {
  auto* self = static_cast<EngineView*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so the id is cleared first to keep the destructor
  // from removing it again.
  self->startSource_ = 0;
  std::string path = self->parts_->project.clientLibraryPath().string();

  // The client stays loaded for the life of the process: its callbacks may still be queued.
  void* library = dlopen(path.c_str(), kClientLibraryOpenFlags);
  if (library == nullptr) {
    const char* why = dlerror();
    self->fail("cannot load the client library " + path + ": " + (why ? why : "unknown error"));
    return G_SOURCE_REMOVE;
  }
  auto entry =
      reinterpret_cast<VantorellClientEntryFn>(dlsym(library, VANTORELL_CLIENT_ENTRY_SYMBOL));
  if (entry == nullptr) {
    self->fail("the client library " + path + " has no entry " + VANTORELL_CLIENT_ENTRY_SYMBOL);
    return G_SOURCE_REMOVE;
  }

  auto& argv = self->parts_->argv;
  argv.clear();
  for (const auto& argument : self->parts_->project.entryArguments()) {
    argv.push_back(argument.c_str());
  }
  // The closing null is not counted: two arguments make three entries and an argc of 2. The array
  // lives in parts_, so it outlasts this call.
  argv.push_back(nullptr);
  VantorellClientEntryArgs args{VANTORELL_CLIENT_ABI_VERSION, static_cast<int>(argv.size() - 1),
                                argv.data(), &self->parts_->context};
  auto* root = static_cast<GtkWidget*>(entry(&args));
  if (root == nullptr || !GTK_IS_WIDGET(root)) {
    self->fail("the client library " + path + " did not start (see the messages above)");
    return G_SOURCE_REMOVE;
  }
  gtk_box_pack_start(GTK_BOX(self->widget_), root, TRUE, TRUE, 0);
  gtk_widget_show(root);
  return G_SOURCE_REMOVE;
}

void EngineView::fail(const std::string& why) {
  startFailure_ = why;
  std::fprintf(stderr, "vantorell engine: %s\n", why.c_str());
  GtkWidget* label = gtk_label_new(why.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_box_pack_start(GTK_BOX(widget_), label, TRUE, TRUE, 0);
  gtk_widget_show(label);
}

}  // namespace engine
