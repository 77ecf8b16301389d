/*
 * Hooks the platform plug-ins up to one engine view: for each plug-in it asks the registry for a
 * registrar under the plug-in's name and hands that to the plug-in's own register function. The
 * calls run one after another on the caller's thread, and the view that owns the registry must
 * already exist, as it does when the runner's activation calls in.
 */
#include "runner/generated_plugin_registrant.h"

#include "engine/plugins/app_links/app_links_plugin.h"
#include "engine/plugins/file_selector/file_selector_plugin.h"
#include "engine/plugins/screen_retriever/screen_retriever_plugin.h"
#include "engine/plugins/secure_storage/secure_storage_plugin.h"
#include "engine/plugins/system_tray/system_tray_plugin.h"
#include "engine/plugins/url_launcher/url_launcher_plugin.h"
#include "engine/plugins/window_manager/window_manager_plugin.h"

void register_plugins(engine::PluginRegistry& registry) {
  engine::plugins::registerAppLinksPlugin(registry.registrarForPlugin("AppLinksPlugin"));
  engine::plugins::registerFileSelectorPlugin(registry.registrarForPlugin("FileSelectorPlugin"));
  engine::plugins::registerSecureStoragePlugin(registry.registrarForPlugin("SecureStoragePlugin"));
  engine::plugins::registerScreenRetrieverPlugin(
      registry.registrarForPlugin("ScreenRetrieverPlugin"));
  engine::plugins::registerSystemTrayPlugin(registry.registrarForPlugin("SystemTrayPlugin"));
  engine::plugins::registerUrlLauncherPlugin(registry.registrarForPlugin("UrlLauncherPlugin"));
  engine::plugins::registerWindowManagerPlugin(registry.registrarForPlugin("WindowManagerPlugin"));
}
