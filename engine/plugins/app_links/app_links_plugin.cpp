/*
 * Gathers links with the expected prefix from the entry arguments and from later command lines,
 * and keeps the first and the latest. start() stores at most one entry link and then hooks the
 * command-line signal; links seen by the hook are also pushed to the client. The channel handler
 * shares ownership of the AppLinks object, and the hook holds a plain pointer to it, so the
 * destructor has to take the hook off.
 */
#include "engine/plugins/app_links/app_links_plugin.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "engine/plugins/plugin_support.h"

namespace engine::plugins {
namespace {

constexpr char kLinkPrefix[] = "vantorell://";

class AppLinks {
 public:
  explicit AppLinks(BinaryMessenger& messenger) : channel_(messenger, kAppLinksChannel) {}

  ~AppLinks() {
    if (hookId_ != 0) {
      g_signal_remove_emission_hook(commandLineSignal(), hookId_);
    }
  }

  void start(const std::vector<std::string>& entryArguments) {
    for (const auto& argument : entryArguments) {
      if (argument.starts_with(kLinkPrefix)) {
        // Stored without a push; the client can ask for it with "getInitialLink".
        record(argument, false);
        break;
      }
    }
    // Later starts of the program reach this one as command lines of the application.
    hookId_ =
        g_signal_add_emission_hook(commandLineSignal(), 0, &AppLinks::onCommandLine, this, nullptr);
  }

  void handle(const MethodCall& call, MethodResult& result) {
    if (call.method == "getInitialLink") {
      result.success(orNull(initial_));
    } else if (call.method == "getLatestLink") {
      result.success(orNull(latest_));
    } else {
      result.notImplemented();
    }
  }

 private:
  static guint commandLineSignal() { return g_signal_lookup("command-line", G_TYPE_APPLICATION); }

  static gboolean onCommandLine(GSignalInvocationHint*, guint count, const GValue* values,
                                gpointer data) {
    // For this signal, values[0] is the application and values[1] the command line.
    if (count < 2) {
      return TRUE;
    }
    auto* commandLine = G_APPLICATION_COMMAND_LINE(g_value_get_object(&values[1]));
    gchar** arguments = g_application_command_line_get_arguments(commandLine, nullptr);
    for (gchar** argument = arguments; *argument != nullptr; ++argument) {
      // The first entry is the program name, so it is skipped.
      if (argument != arguments && g_str_has_prefix(*argument, kLinkPrefix)) {
        static_cast<AppLinks*>(data)->record(*argument, true);
      }
    }
    g_strfreev(arguments);
    // TRUE keeps the emission hook installed for the next command line.
    return TRUE;
  }

  static EncodableValue orNull(const std::string& link) {
    return link.empty() ? EncodableValue() : EncodableValue(link);
  }

  void record(const std::string& link, bool push) {
    // If the program starts without a link and later gets A and then B, initial_ stays A while
    // latest_ becomes B.
    if (initial_.empty()) {
      initial_ = link;
    }
    latest_ = link;
    if (push) {
      channel_.invokeMethod("onAppLink", EncodableValue(link));
    }
  }

  // Used just for sending; the handler for this name sits on the channel made by
  // registerPluginChannel.
  MethodChannel channel_;
  std::string initial_;
  std::string latest_;
  gulong hookId_ = 0;
};

}  // namespace

void registerAppLinksPlugin(PluginRegistrar& registrar) {
  auto links = std::make_shared<AppLinks>(registrar.messenger());
  links->start(registrar.project().entryArguments());
  registerPluginChannel(registrar, kAppLinksChannel,
                        [links](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                          links->handle(call, *result);
                        });
}

}  // namespace engine::plugins
