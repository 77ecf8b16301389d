/*
 * Checks a "launch" URL, hands it to GIO and replies later from the completion callback, the reply
 * object crossing the C interface as a raw pointer.
 */
#include "engine/plugins/url_launcher/url_launcher_plugin.h"

#include <gio/gio.h>

#include <memory>

#include "engine/plugins/plugin_support.h"

namespace engine::plugins {
namespace {

// Takes back the ownership that handleCall released, so the reply is freed when this returns. A
// launch error reaches the caller only as false.
void onLaunched(GObject*, GAsyncResult* async, gpointer data) {
  std::unique_ptr<MethodResult> result(static_cast<MethodResult*>(data));
  g_autoptr(GError) error = nullptr;
  gboolean launched = g_app_info_launch_default_for_uri_finish(async, &error);
  result->success(EncodableValue(launched != FALSE));
}

void handleCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
  if (call.method != "launch") {
    result->notImplemented();
    return;
  }
  auto url = CallArguments(call.arguments).text("url");
  // Relative text such as "docs/page" has no scheme and is refused here.
  if (!url || !g_uri_is_valid(url->c_str(), G_URI_FLAGS_NONE, nullptr)) {
    answerBadArguments(*result, "an absolute URI \"url\" is required");
    return;
  }
  g_app_info_launch_default_for_uri_async(url->c_str(), nullptr, nullptr, onLaunched,
                                          result.release());
}

}  // namespace

void registerUrlLauncherPlugin(PluginRegistrar& registrar) {
  registerPluginChannel(registrar, kUrlLauncherChannel, handleCall);
}

}  // namespace engine::plugins
