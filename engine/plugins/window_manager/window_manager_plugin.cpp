/*
 * Carries out window calls on the GTK window around the engine view. The registered handler shares
 * ownership of one WindowManager and passes it each call with a borrowed reply object. That object
 * is destroyed when the handler returns, so each branch has to answer before handle ends. The
 * window is looked up anew for each call, and no window state is kept between calls.
 */
#include "engine/plugins/window_manager/window_manager_plugin.h"

#include <cmath>
#include <memory>

#include "engine/plugins/plugin_support.h"

namespace engine::plugins {
namespace {

class WindowManager {
 public:
  explicit WindowManager(GtkWidget* view) : view_(view) {}

  void handle(const MethodCall& call, MethodResult& result) {
    // For a widget outside a window GTK returns the topmost ancestor, or the widget itself, rather
    // than null, so the type check below is what detects a missing window.
    GtkWidget* toplevel = gtk_widget_get_toplevel(view_);
    if (!GTK_IS_WINDOW(toplevel)) {
      result.error("no-window", std::string("the engine view is not in a window"));
      return;
    }
    GtkWindow* window = GTK_WINDOW(toplevel);
    CallArguments args(call.arguments);
    const std::string& method = call.method;

    if (method == "ensureInitialized") {
      result.success();
    } else if (method == "setMinimumSize" || method == "setSize") {
      auto width = args.number("width");
      auto height = args.number("height");
      // Zero passes this check; the two methods below treat it differently.
      if (!width || !height || *width < 0 || *height < 0) {
        answerBadArguments(result, "non-negative numbers \"width\" and \"height\" are required");
        return;
      }
      if (method == "setMinimumSize") {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(std::lround(*width));
        geometry.min_height = static_cast<int>(std::lround(*height));
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
      } else {
        // GTK requires a positive size here, so 0 or 0.4, which rounds to 0, becomes 1.
        gtk_window_resize(window, std::max(1L, std::lround(*width)),
                          std::max(1L, std::lround(*height)));
      }
      result.success();
    } else if (method == "getBounds") {
      int x = 0, y = 0, width = 0, height = 0;
      gtk_window_get_position(window, &x, &y);
      gtk_window_get_size(window, &width, &height);
      result.success(EncodableMap{{"x", x}, {"y", y}, {"width", width}, {"height", height}});
    } else if (method == "setPosition") {
      auto x = args.number("x");
      auto y = args.number("y");
      if (!x || !y) {
        answerBadArguments(result, "numbers \"x\" and \"y\" are required");
        return;
      }
      gtk_window_move(window, static_cast<int>(std::lround(*x)), static_cast<int>(std::lround(*y)));
      result.success();
    } else if (method == "center") {
      center(window);
      result.success();
    } else if (method == "show") {
      gtk_widget_show(GTK_WIDGET(window));
      result.success();
    } else if (method == "focus") {
      gtk_window_present(window);
      result.success();
    } else {
      result.notImplemented();
    }
  }

 private:
  // Halves the space left over in the work area: an 800 wide window in a 1920 wide area starting
  // at x 0 goes to x 560. A window larger than the area gets a negative offset and sticks out
  // equally on both sides.
  static void center(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    // The GdkWindow exists only once the widget is realized; before that the primary monitor
    // stands in. A display may have no primary monitor, hence the second fallback to monitor 0.
    GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                             : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
      return;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  }

  // Borrowed from the registrar; this class takes no reference on it.
  GtkWidget* view_;
};

}  // namespace

void registerWindowManagerPlugin(PluginRegistrar& registrar) {
  auto manager = std::make_shared<WindowManager>(registrar.view());
  registerPluginChannel(registrar, kWindowManagerChannel,
                        [manager](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                          manager->handle(call, *result);
                        });
}

}  // namespace engine::plugins
