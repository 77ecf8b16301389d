/*
 * Shows the native open dialog for an "openFile" call and answers once the user responds.
 * openFile() returns before that, so ownership of the MethodResult passes through the signal's
 * user data as a raw pointer. onResponse() takes it back, answers and releases the dialog.
 */
#include "engine/plugins/file_selector/file_selector_plugin.h"

#include <memory>

#include "engine/plugins/plugin_support.h"

namespace engine::plugins {
namespace {

// Entries that are not text are skipped, and a missing label gives the filter an empty name.
void addTypeGroup(GtkFileChooser* chooser, const EncodableValue& group) {
  CallArguments args(group);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, args.text("label").value_or("").c_str());
  if (const auto* mimeTypes = args.list("mimeTypes")) {
    for (const auto& type : *mimeTypes) {
      if (const auto* text = std::get_if<std::string>(&type)) {
        gtk_file_filter_add_mime_type(filter, text->c_str());
      }
    }
  }
  if (const auto* extensions = args.list("extensions")) {
    for (const auto& extension : *extensions) {
      if (const auto* text = std::get_if<std::string>(&extension)) {
        // Extensions are expected without a dot: "png" becomes the pattern "*.png".
        gtk_file_filter_add_pattern(filter, ("*." + *text).c_str());
      }
    }
  }
  // The chooser takes over the new filter's floating reference, so there is no unref here.
  gtk_file_chooser_add_filter(chooser, filter);
}

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MethodResult> result(static_cast<MethodResult*>(data));
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // The path is null when the choice has no local file name; the client then gets null, just as
    // after a cancel.
    result->success(path != nullptr ? EncodableValue(std::string(path)) : EncodableValue());
  } else {
    result->success();
  }
  // Drops the reference that openFile() got on creation and left in place while the dialog was
  // open.
  g_object_unref(dialog);
}

void openFile(GtkWidget* view, const MethodCall& call, std::unique_ptr<MethodResult> result) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(view);
  // For a view that is not inside a window, GTK returns the topmost widget instead, hence the type
  // check.
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The temporary CallArguments may go at once, because the list pointer refers into
  // call.arguments.
  if (const auto* groups = CallArguments(call.arguments).list("acceptedTypeGroups")) {
    for (const auto& group : *groups) {
      addTypeGroup(GTK_FILE_CHOOSER(dialog), group);
    }
  }
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), result.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void registerFileSelectorPlugin(PluginRegistrar& registrar) {
  GtkWidget* view = registrar.view();
  registerPluginChannel(registrar, kFileSelectorChannel,
                        [view](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                          if (call.method == "openFile") {
                            openFile(view, call, std::move(result));
                          } else {
                            result->notImplemented();
                          }
                        });
}

}  // namespace engine::plugins
