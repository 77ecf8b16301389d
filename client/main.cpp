// The client library's entry, looked up by name by the engine after it loads the library.

#include <glibmm/exceptionhandler.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <cstdio>

#include "base/async/glib_event_loop.h"
#include "client/app/vantorell_app.h"
#include "client/bootstrap/bootstrap.h"
#include "client/bootstrap/error_hooks.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "engine/client_entry.h"
#include "engine/engine_context.h"

namespace {

void diagLine(std::string_view line) { clientcore::platform::diagLog(line); }

// Starts the client on the GLib loop and returns the (empty) root container at once; start-up
// puts the root view into it when it is done.
GtkWidget* startClient(engine::EngineContext& engine) {
  Gtk::Main::init_gtkmm_internals();
  // The process's event loop and container live as long as the process.
  static auto* loop = new base::async::GlibEventLoop();
  (void)loop;
  auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto deps = clientcore::bootstrap::programBootstrapDependencies(engine);
  engine::BinaryMessenger* messenger = &engine.messenger();
  std::string locale = g_getenv("LANG") != nullptr ? g_getenv("LANG") : "";
  bool russian = locale.rfind("ru", 0) == 0;
  deps.installFrameworkErrorHook = [] {
    Glib::add_exception_handler([] {
      try {
        throw;
      } catch (...) {
        auto error = std::current_exception();
        clientcore::bootstrap::frameworkErrorHook(
            clientcore::platform::errorText(error), diagLine,
            clientcore::bootstrap::globalObservability(), [](std::string_view l) {
              std::fprintf(stderr, "%.*s\n", static_cast<int>(l.size()), l.data());
            });
      }
    });
  };
  deps.installFrameTimingMonitor = [] {
    static clientcore::bootstrap::FrameTimingMonitor monitor(diagLine);
    // GTK 3 gives no per-phase frame timings to the client: nothing registers batches.
    monitor.install([](const clientcore::bootstrap::FrameTimingMonitor::Callback&) {});
  };
  deps.attachRoot = [root, messenger,
                     russian](std::shared_ptr<base::state::ProviderContainer> container) {
    // The container is never disposed: it lives with the process.
    static std::shared_ptr<base::state::ProviderContainer> kept;
    kept = container;
    auto* app = Gtk::manage(new clientcore::app::VantorellApp(container, messenger, russian));
    root->pack_start(*app, Gtk::PACK_EXPAND_WIDGET);
    app->show();
  };
  // A failure leaves the root empty and reaches the platform error hook as an uncaught error.
  Glib::signal_idle().connect_once([deps] { clientcore::bootstrap::bootstrap(deps); });
  return GTK_WIDGET(root->gobj());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* vantorell_clientcore_main(
    const VantorellClientEntryArgs* args) {
  if (args == nullptr || args->abi_version != VANTORELL_CLIENT_ABI_VERSION) {
    std::fprintf(stderr, "clientcore: engine entry ABI %d, this library speaks %d\n",
                 args == nullptr ? -1 : args->abi_version, VANTORELL_CLIENT_ABI_VERSION);
    return nullptr;
  }
  if (args->engine == nullptr) {
    std::fprintf(stderr, "clientcore: the engine passed no context\n");
    return nullptr;
  }
  return startClient(*static_cast<engine::EngineContext*>(args->engine));
}

// The engine calls the entry through this type; a mismatch fails the build here, not at dlsym.
[[maybe_unused]] static constexpr VantorellClientEntryFn kEntryMatchesContract =
    &vantorell_clientcore_main;
