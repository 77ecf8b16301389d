// A stand-in for the client library in the runner's UI tests. It drives the engine from the
// test: commands arrive as JSON lines on standard input, answers and the calls that the host
// pushes to the client leave as JSON lines on standard output.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/client_entry.h"
#include "engine/engine_context.h"
#include "engine/method_channel.h"

namespace {

using engine::EncodableValue;
using nlohmann::json;

// Set once by the entry function, before anything that reads it is registered; not owned here.
engine::EngineContext* g_context = nullptr;
// Input bytes that do not yet make up a whole line, kept between calls of onInput.
std::string g_pending;

// dump escapes line feeds inside strings, so each message stays on one line. The flush matters
// because stdout to a pipe is fully buffered, and the test would wait for a line still sitting
// here.
void emit(const json& line) {
  std::string text = line.dump() + "\n";
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

// Signed and unsigned integers both become int64_t, while a number written with a fraction stays a
// double: 5 and 5.0 arrive as different types. Lists and maps are converted recursively, and null
// becomes the empty value.
EncodableValue toValue(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return EncodableValue(value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return EncodableValue(value.get<int64_t>());
    case json::value_t::number_float:
      return EncodableValue(value.get<double>());
    case json::value_t::string:
      return EncodableValue(value.get<std::string>());
    case json::value_t::array: {
      engine::EncodableList list;
      for (const auto& item : value) {
        list.push_back(toValue(item));
      }
      return EncodableValue(std::move(list));
    }
    case json::value_t::object: {
      engine::EncodableMap map;
      for (const auto& [key, item] : value.items()) {
        map[EncodableValue(key)] = toValue(item);
      }
      return EncodableValue(std::move(map));
    }
    default:
      return EncodableValue();
  }
}

// The reverse of toValue for the types it produces. A value of another type comes out as null,
// just as the empty value does.
json toJson(const EncodableValue& value) {
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  if (const auto* number = std::get_if<int64_t>(&value)) return *number;
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* list = std::get_if<engine::EncodableList>(&value)) {
    json out = json::array();
    for (const auto& item : *list) out.push_back(toJson(item));
    return out;
  }
  if (const auto* map = std::get_if<engine::EncodableMap>(&value)) {
    json out = json::object();
    for (const auto& [key, item] : *map) {
      const auto* name = std::get_if<std::string>(&key);
      // JSON keys must be strings. Keys of other types share the name "?", so of several in one
      // map only the last remains.
      out[name ? *name : "?"] = toJson(item);
    }
    return out;
  }
  return nullptr;
}

// The "kind" field tells the test which other fields to expect. An error without a message gets an
// explicit null, so its fields are the same each time.
json responseJson(const engine::MethodResponse& response) {
  using Kind = engine::MethodResponse::Kind;
  switch (response.kind) {
    case Kind::kSuccess:
      return {{"kind", "success"}, {"value", toJson(response.value)}};
    case Kind::kError:
      return {{"kind", "error"},
              {"code", response.code},
              {"message", response.message ? json(*response.message) : json(nullptr)},
              {"details", toJson(response.details)}};
    case Kind::kNotImplemented:
      break;
  }
  return {{"kind", "notImplemented"}};
}

// Every channel the host pushes to: record what arrives.
void listen(const char* channelName) {
  auto channel = std::make_shared<engine::MethodChannel>(g_context->messenger(), channelName);
  std::string name = channelName;
  // The handler keeps its own copy of the name, since it runs long after listen has returned. It
  // answers success to each call, so the host's side gets a reply whatever the method was.
  channel->setMethodCallHandler(
      [name](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        emit({{"event", "call"},
              {"channel", name},
              {"method", call.method},
              {"arg", toJson(call.arguments)}});
        result->success();
      });
  // The local pointer ends with this function, so the channel is handed to the messenger, under a
  // key of its own for each channel name.
  g_context->messenger().setObjectData(std::string("probe:") + channelName, channel);
}

// The toplevel list also holds dialogs such as the file chooser, hence the check for an
// application window. The list is freed on return but the widgets are not owned, and the result is
// null when there is no such window.
GtkWindow* window() {
  g_autoptr(GList) toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_APPLICATION_WINDOW(item->data)) return GTK_WINDOW(item->data);
  }
  return nullptr;
}

json inspectWindow() {
  GtkWindow* win = window();
  if (win == nullptr) return {{"window", false}};
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(win, &width, &height);
  gtk_window_get_position(win, &x, &y);
  GtkWidget* titlebar = gtk_window_get_titlebar(win);
  int windows = 0;
  g_autoptr(GList) toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_APPLICATION_WINDOW(item->data)) ++windows;
  }
  // The xid needs the X11 backend and a realized window, because a widget has no GdkWindow before
  // that.
  json out = {
      {"window", true},
      {"windows", windows},
      {"title", gtk_window_get_title(win) ? gtk_window_get_title(win) : ""},
      {"headerBar", titlebar != nullptr && GTK_IS_HEADER_BAR(titlebar)},
      {"width", width},
      {"height", height},
      {"x", x},
      {"y", y},
      {"active", static_cast<bool>(gtk_window_is_active(win))},
      {"xid", static_cast<uint64_t>(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(win))))},
      {"lifecycle", engine::lifecycleStateName(g_context->lifecycle().state())}};
  // These two fields are present only with a header bar, so the test should look at "headerBar"
  // first.
  if (titlebar != nullptr && GTK_IS_HEADER_BAR(titlebar)) {
    const char* title = gtk_header_bar_get_title(GTK_HEADER_BAR(titlebar));
    out["headerTitle"] = title ? title : "";
    out["closeButton"] =
        static_cast<bool>(gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(titlebar)));
  }
  return out;
}

json screenshot(const std::string& path) {
  GtkWindow* win = window();
  GdkWindow* surface = win ? gtk_widget_get_window(GTK_WIDGET(win)) : nullptr;
  if (surface == nullptr) return {{"ok", false}, {"why", "no window"}};
  int width = gdk_window_get_width(surface);
  int height = gdk_window_get_height(surface);
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_get_from_window(surface, 0, 0, width, height);
  g_autoptr(GError) error = nullptr;
  // A failed save sets the error and its message is passed on; when no pixbuf could be made at
  // all, the error is still null and "no pixels" is reported.
  if (pixbuf == nullptr || !gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) {
    return {{"ok", false}, {"why", error ? error->message : "no pixels"}};
  }
  return {{"ok", true}, {"width", width}, {"height", height}};
}

// Answers the open file chooser the way a user would.
json answerFileChooser(const json& command) {
  // With a "path" this takes at least two commands: the first finds another file or none selected,
  // sets the name and answers "selecting"; a later one finds the path selected and accepts.
  // Without a "path" the dialog is cancelled. An answer of false without "selecting" means that no
  // chooser is visible.
  g_autoptr(GList) toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      GtkWidget* dialog = GTK_WIDGET(item->data);
      // Collected before the response is sent, because the response handlers run inside
      // gtk_dialog_response and may destroy the dialog.
      json filters = json::array();
      g_autoptr(GSList) list = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
      for (GSList* f = list; f != nullptr; f = f->next) {
        const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(f->data));
        filters.push_back(name ? name : "");
      }
      if (command.contains("path")) {
        // The chooser loads the folder before it selects the file; the test asks again
        // until the file is selected.
        const std::string path = command["path"].get<std::string>();
        g_autofree gchar* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (selected == nullptr || path != selected) {
          gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), path.c_str());
          return {{"ok", false}, {"selecting", true}};
        }
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      } else {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      }
      return {{"ok", true}, {"filters", filters}};
    }
  }
  return {{"ok", false}};
}

// Runs one command and answers with its id, by which the test tells replies from events and from
// each other. The ops "call" and "frames" may answer after this function has returned, so replies
// need not come in the order of the commands.
void runCommand(const json& command) {
  json id = command.value("id", json(nullptr));
  std::string op = command.value("op", "");
  // Holds the id by value, so that copies of it can be kept in callbacks that run later.
  auto reply = [id](json body) {
    body["id"] = id;
    emit(body);
  };
  if (op == "call") {
    auto channel = std::make_shared<engine::MethodChannel>(g_context->messenger(),
                                                           command["channel"].get<std::string>());
    // The callback holds the channel as well, which keeps it alive until the response arrives,
    // after this branch has ended.
    channel->invokeMethod(command["method"].get<std::string>(),
                          toValue(command.value("arg", json(nullptr))),
                          [reply, channel](const engine::MethodResponse& response) {
                            reply(responseJson(response));
                          });
  } else if (op == "window") {
    reply(inspectWindow());
  } else if (op == "screenshot") {
    reply(screenshot(command["path"].get<std::string>()));
  } else if (op == "fileChooser") {
    reply(answerFileChooser(command));
  } else if (op == "hideWindow" || op == "showWindow" || op == "closeWindow") {
    GtkWindow* win = window();
    if (op == "hideWindow") {
      gtk_widget_hide(GTK_WIDGET(win));
    } else if (op == "showWindow") {
      gtk_widget_show(GTK_WIDGET(win));
    } else {
      // Goes through the delete event like a click on the close button, so the program's own
      // handlers decide what happens.
      gtk_window_close(win);
    }
    reply({{"ok", win != nullptr}});
  } else if (op == "accessibility") {
    reply({{"animationsDisabled", g_context->accessibility().animationsDisabled()},
           {"highContrast", g_context->accessibility().highContrast()}});
  } else if (op == "setSetting") {
    GtkSettings* settings = gtk_settings_get_default();
    const std::string name = command["name"].get<std::string>();
    // g_object_set takes untyped arguments and reads them by the property's type, so the JSON
    // value must match it: a boolean for a gboolean setting, a string for a text one.
    if (command["value"].is_boolean()) {
      g_object_set(settings, name.c_str(), command["value"].get<bool>() ? TRUE : FALSE, nullptr);
    } else {
      g_object_set(settings, name.c_str(), command["value"].get<std::string>().c_str(), nullptr);
    }
    reply({{"ok", true}});
  } else if (op == "frames") {
    // The tallies are shared pointers because the callback outlives this branch and its captured
    // copies are const. Frame times 10, 20, 30 keep "increasing" true, while 10, 20, 20 turn it
    // false for good.
    auto count = std::make_shared<int>(0);
    auto last = std::make_shared<int64_t>(0);
    auto increasing = std::make_shared<bool>(true);
    int wanted = command.value("count", 3);
    // The callback needs its own id to remove itself, but the id is known only once it has been
    // added; the shared cell is captured first and filled afterwards.
    auto id_ = std::make_shared<int>(0);
    *id_ = g_context->ticker().addFrameCallback([=](int64_t time) {
      *increasing = *increasing && time > *last;
      *last = time;
      // The count is raised before it is compared, so the wanted number must be at least 1.
      // Removing the callback here keeps the reply to a single one.
      if (++*count == wanted) {
        g_context->ticker().removeFrameCallback(*id_);
        reply({{"frames", *count}, {"increasing", *increasing}});
      }
    });
  } else {
    reply({{"error", "unknown op " + op}});
  }
}

// Does one read for each wakeup, since a second could block the main loop when no more input is
// there. A read may end in the middle of a command or hold several: the unfinished tail waits in
// g_pending until its line feed arrives.
gboolean onInput(GIOChannel*, GIOCondition, gpointer) {
  char buffer[4096];
  ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
  if (got <= 0) {
    // The test went away: end the program rather than linger.
    g_application_quit(g_application_get_default());
    return G_SOURCE_REMOVE;
  }
  g_pending.append(buffer, static_cast<size_t>(got));
  size_t end;
  while ((end = g_pending.find('\n')) != std::string::npos) {
    std::string line = g_pending.substr(0, end);
    // Taken out before the command runs, so g_pending then holds only what follows it.
    g_pending.erase(0, end + 1);
    runCommand(json::parse(line));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* vantorell_clientcore_main(
    const VantorellClientEntryArgs* args) {
  // Must come first, as listen and the listeners below reach the engine through it.
  g_context = static_cast<engine::EngineContext*>(args->engine);
  for (const char* channel :
       {"vantorell/deep_link_events", "gtk/application", "vantorell/app_links"}) {
    listen(channel);
  }
  g_context->lifecycle().addListener([](engine::AppLifecycleState state) {
    emit({{"event", "lifecycle"}, {"state", engine::lifecycleStateName(state)}});
  });
  g_context->accessibility().addListener([] {
    emit({{"event", "accessibility"},
          {"animationsDisabled", g_context->accessibility().animationsDisabled()},
          {"highContrast", g_context->accessibility().highContrast()}});
  });

  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  // The hang-up condition also wakes onInput when the test closes its end; read then returns 0 and
  // the program quits.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
  // The watch holds its own reference to the channel.
  g_io_channel_unref(input);

  json arguments = json::array();
  for (int i = 0; i < args->argc; ++i) arguments.push_back(args->argv[i]);
  // Sent after the handlers and the input watch are in place, so a test that waits for "ready"
  // misses no later event. Commands are run from the main loop, not from here.
  emit({{"event", "ready"},
        {"abi", args->abi_version},
        {"entryArguments", arguments},
        {"lifecycle", engine::lifecycleStateName(g_context->lifecycle().state())}});
  // A non-null widget is the sign of a successful start; the label comes with a floating reference
  // for the caller to take over.
  return gtk_label_new("probe client");
}
