/*
 * Connects the client's method channels to the tunnel daemon and to the links the desktop opens. A
 * daemon call becomes a job owned by a GTask: a worker thread does the blocking socket exchange
 * and fills the job in, then the completion callback answers the client in the main context the
 * call came from. Links take no thread; they are kept in two globals, pushed to the client on
 * arrival and handed out again on request, so a client that starts listening late can still ask
 * for them.
 */
#include "runner/linux_tunnel_control_api.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <cstdio>
#include <memory>

#include "engine/method_channel.h"

namespace {

constexpr char kDaemonSocketPath[] = "/run/vantorell/tunneld.sock";
constexpr guint kDaemonTimeoutSeconds = 120;
constexpr char kTunnelChannel[] = "vantorell/linux_tunneld";
constexpr char kDeepLinkChannel[] = "vantorell/deep_link_events";
constexpr char kApplicationChannel[] = "gtk/application";

std::string g_initial_deep_link_uri;
std::string g_latest_deep_link_uri;

// Shared by the calling thread and the worker, but not at the same time: the worker writes ok and
// reply before it returns the task, and the completion callback reads them after that.
struct DaemonRpcJob {
  std::unique_ptr<engine::MethodResult> call;
  std::string request;
  bool ok = false;
  std::string reply;
  std::string reason;
};

std::shared_ptr<const engine::StandardMethodCodec> standardMethodCodec() {
  static const auto codec = std::make_shared<const engine::StandardMethodCodec>();
  return codec;
}

std::string booleanText(bool value) { return value ? "true" : "false"; }

// The parameter text of a call's argument: booleans and strings as they are, a list by its
// first element; anything else is the empty text.
std::string ParameterText(const engine::EncodableValue& argument) {
  const engine::EncodableValue* value = &argument;
  if (const auto* list = std::get_if<engine::EncodableList>(&argument)) {
    // front() on an empty list is undefined, so this case leaves early.
    if (list->empty()) {
      return "";
    }
    // A list is opened one level only: [true, "x"] gives "true", while [[true]] gives the empty
    // text.
    value = &list->front();
  }
  if (const auto* flag = std::get_if<bool>(value)) {
    return booleanText(*flag);
  }
  if (const auto* text = std::get_if<std::string>(value)) {
    return *text;
  }
  return "";
}

void FreeDaemonRpcJob(gpointer data) { delete static_cast<DaemonRpcJob*>(data); }

std::string errorReason(GError* error, const char* fallback) {
  // GIO leaves the error null when the daemon closes without sending a byte, so the fallback is
  // needed.
  if (error != nullptr && error->message != nullptr && error->message[0] != '\0') {
    return error->message;
  }
  return fallback;
}

void RunDaemonRpcThread(GTask* task, gpointer, gpointer task_data, GCancellable*) {
  auto* job = static_cast<DaemonRpcJob*>(task_data);
  g_autoptr(GSocketClient) client = g_socket_client_new();
  g_socket_client_set_timeout(client, kDaemonTimeoutSeconds);
  g_autoptr(GSocketAddress) address = g_unix_socket_address_new(kDaemonSocketPath);
  g_autoptr(GError) error = nullptr;

  g_autoptr(GSocketConnection) connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
  if (connection == nullptr) {
    job->reason = errorReason(error, "daemon_unreachable");
    g_task_return_boolean(task, FALSE);
    return;
  }
  g_socket_set_timeout(g_socket_connection_get_socket(connection), kDaemonTimeoutSeconds);

  std::string line = job->request + "\n";
  GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  if (!g_output_stream_write_all(output, line.data(), line.size(), nullptr, nullptr, &error)) {
    job->reason = errorReason(error, "daemon_write_failed");
    g_task_return_boolean(task, FALSE);
    return;
  }

  g_autoptr(GDataInputStream) input =
      g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  gsize length = 0;
  // The line feed is dropped from the reply and anything after it is left out. A daemon that
  // closes without a line feed still gives the text it sent; one that sent nothing gives null.
  g_autofree gchar* reply = g_data_input_stream_read_line(input, &length, nullptr, &error);
  if (reply == nullptr) {
    job->reason = errorReason(error, "daemon_empty_response");
    g_task_return_boolean(task, FALSE);
    return;
  }
  job->reply.assign(reply, length);
  job->ok = true;
  g_task_return_boolean(task, TRUE);
}

// Every failure in the worker reaches the client as the same error code, whatever the cause.
void OnDaemonRpcComplete(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<DaemonRpcJob*>(g_task_get_task_data(G_TASK(result)));
  if (job->ok) {
    job->call->success(engine::EncodableValue(job->reply));
  } else {
    job->call->error("DAEMON_UNAVAILABLE", std::string("daemon_unavailable"));
  }
}

void HandleDaemonControlCall(const engine::MethodCall& call,
                             std::unique_ptr<engine::MethodResult> result) {
  auto* job = new DaemonRpcJob();
  job->request = "{\"method\":\"" + EscapeJsonString(call.method) + "\",\"params\":\"" +
                 EscapeJsonString(ParameterText(call.arguments)) + "\"}";
  job->call = std::move(result);

  GTask* task = g_task_new(nullptr, nullptr, OnDaemonRpcComplete, nullptr);
  // From here the task owns the job and frees it, with the client's result object, when the last
  // reference goes. It must be attached before the thread starts, which reads it at once.
  g_task_set_task_data(task, job, FreeDaemonRpcJob);
  g_task_run_in_thread(task, RunDaemonRpcThread);
  // The running thread holds its own reference, so dropping this one does not end the task.
  g_object_unref(task);
}

engine::EncodableValue linkOrNull(const std::string& link) {
  return link.empty() ? engine::EncodableValue() : engine::EncodableValue(link);
}

void HandleDeepLinkChannelCall(const engine::MethodCall& call,
                               std::unique_ptr<engine::MethodResult> result) {
  if (call.method == "getInitialLink") {
    result->success(linkOrNull(g_initial_deep_link_uri));
  } else if (call.method == "getLatestLink") {
    result->success(linkOrNull(g_latest_deep_link_uri));
  } else {
    result->notImplemented();
  }
}

}  // namespace

std::string EscapeJsonString(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Bytes are read as unsigned: as a signed char, 0xc3 would be negative, fall below 0x20 and be
  // escaped by mistake.
  for (unsigned char byte : text) {
    switch (byte) {
      case '\b':
        escaped += "\\b";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\f':
        escaped += "\\f";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '"':
        escaped += "\\\"";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      default:
        if (byte < 0x20) {
          char unicode[7];
          std::snprintf(unicode, sizeof unicode, "\\u%04x", byte);
          escaped += unicode;
        } else {
          escaped += static_cast<char>(byte);
        }
    }
  }
  return escaped;
}

void vantorell_linux_register_tunnel_channels(engine::BinaryMessenger* messenger) {
  if (messenger == nullptr) {
    return;
  }
  auto codec = standardMethodCodec();

  auto tunnel = std::make_shared<engine::MethodChannel>(*messenger, kTunnelChannel, codec);
  tunnel->setMethodCallHandler(HandleDaemonControlCall);
  // The messenger is given the shared pointer because the local one ends with this function, and
  // the handler must stay reachable after that.
  messenger->setObjectData("vantorell-linux-tunneld-channel", tunnel);

  auto deepLinks = std::make_shared<engine::MethodChannel>(*messenger, kDeepLinkChannel, codec);
  deepLinks->setMethodCallHandler(HandleDeepLinkChannelCall);
  messenger->setObjectData("vantorell-linux-deep-link-channel", deepLinks);
}

void vantorell_linux_deliver_deep_link(engine::BinaryMessenger* messenger, const gchar* link) {
  if (messenger == nullptr || link == nullptr) {
    return;
  }
  if (g_initial_deep_link_uri.empty()) {
    g_initial_deep_link_uri = link;
  }
  // Both globals are set before the calls go out, so a client that asks for the latest link on
  // being told gets this one.
  g_latest_deep_link_uri = link;

  auto codec = standardMethodCodec();
  engine::MethodChannel application(*messenger, kApplicationChannel, codec);
  application.invokeMethod("command-line", engine::EncodableList{engine::EncodableValue(link)});
  engine::MethodChannel deepLinks(*messenger, kDeepLinkChannel, codec);
  deepLinks.invokeMethod("onDeepLink", engine::EncodableValue(link));
}
