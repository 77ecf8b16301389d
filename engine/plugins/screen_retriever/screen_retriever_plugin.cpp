/*
 * Answers "getPrimaryDisplay" from GDK's current monitor data, read anew for each call with no
 * state kept.
 */
#include "engine/plugins/screen_retriever/screen_retriever_plugin.h"

#include <memory>

#include "engine/plugins/plugin_support.h"

namespace engine::plugins {
namespace {

void handleCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
  if (call.method != "getPrimaryDisplay") {
    result->notImplemented();
    return;
  }
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  // GDK may name no primary monitor, as on Wayland, so the first one is used; with no monitors at
  // all this stays null and leads to the error below.
  if (monitor == nullptr && display != nullptr) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) {
    result->error("no-display", std::string("the desktop reports no monitor"));
    return;
  }
  GdkRectangle geometry;
  GdkRectangle workarea;
  gdk_monitor_get_geometry(monitor, &geometry);
  // On a 1920 by 1080 monitor at the origin with a 30 pixel top panel, this gives visibleY 30 and
  // visibleHeight 1050.
  gdk_monitor_get_workarea(monitor, &workarea);
  result->success(EncodableMap{
      {"width", geometry.width},
      {"height", geometry.height},
      {"visibleX", workarea.x},
      {"visibleY", workarea.y},
      {"visibleWidth", workarea.width},
      {"visibleHeight", workarea.height},
      {"scaleFactor", static_cast<double>(gdk_monitor_get_scale_factor(monitor))},
  });
}

}  // namespace

void registerScreenRetrieverPlugin(PluginRegistrar& registrar) {
  registerPluginChannel(registrar, kScreenRetrieverChannel, handleCall);
}

}  // namespace engine::plugins
