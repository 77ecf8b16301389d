// Observability events, diagnosis records and support bundles. None is retried or failed over.

#include <cstdio>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::network {

using base::async::FormatException;
using base::async::Future;
using base::json::Json;
namespace http = base::net::http;

namespace {

// The file name goes into a quoted header parameter.
bool isSafeArchiveName(std::string_view name) {
  // The size counts bytes, and 255 is still accepted.
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    // A quote or backslash would end or escape the quoted parameter, and CR or LF would start a
    // new header line. Bytes from 0x80 up fail on either kind of char: as signed they are below
    // 0x20, as unsigned above 0x7e.
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

// Builds the options for a call that accepts exactly one success status. Retry settings are left
// at their defaults.
SendJsonOptions bearerOnce(std::string accessToken, int status, Json body) {
  SendJsonOptions options;
  options.bearerToken = std::move(accessToken);
  options.allowStatuses = {status};
  options.body = std::move(body);
  return options;
}

}  // namespace

Future<void> HttpControlPlaneClient::recordNetworkDiagnosis(std::string accessToken,
                                                            Json diagnosis) {
  // The coroutine uses members through this, so self keeps the client alive while it is suspended,
  // even if the caller drops its last reference.
  auto self = shared_from_this();
  Future<HttpJsonResponse> sending = _sendJson("POST", "/client/network-diagnosis",
                                               bearerOnce(accessToken, 201, std::move(diagnosis)));
  co_await sending;
}

Future<void> HttpControlPlaneClient::recordManagedRecoveryDiagnosis(
    std::string accessToken, std::string diagnosisClass, base::time::UtcMicros occurredAt) {
  auto self = shared_from_this();
  // Cuts the time down to whole milliseconds, so 02:00:00.123999 is sent as 02:00:00.123. floor
  // never moves a time forward, not even one before the epoch.
  auto wholeMs = std::chrono::floor<std::chrono::milliseconds>(occurredAt);
  Json body = Json::object();
  body["schemaVersion"] = 1;
  body["diagnosisClass"] = diagnosisClass;
  // The formatter takes microseconds, so the already cut value is converted back without regaining
  // the lost digits.
  body["occurredAt"] = base::time::formatIso8601Utc(
      std::chrono::time_point_cast<std::chrono::microseconds>(wholeMs));
  Future<HttpJsonResponse> sending =
      _sendJson("POST", "/client/recovery-diagnosis", bearerOnce(accessToken, 201, body));
  co_await sending;
}

Future<void> HttpControlPlaneClient::sendClientObservabilityEvent(std::string accessToken,
                                                                  ClientObservabilityEvent event) {
  auto self = shared_from_this();
  // Writing the event and reading it back applies the reader's checks to a record the caller may
  // have filled by hand. A bad event id fails here, before a request goes out, and the error
  // arrives through the future.
  Json body = ClientObservabilityEvent::fromJson(event.toJson()).toJson();
  Future<HttpJsonResponse> sending = _sendJson("POST", "/client/diagnostics/events",
                                               bearerOnce(accessToken, 202, std::move(body)));
  HttpJsonResponse response = co_await sending;
  // Status 202 alone is not success; the acknowledgement body must pass its check too.
  _checkObservabilityAcknowledgement(response.json);
}

Future<Json> HttpControlPlaneClient::_sendClientDiagnosticsMultipart(std::string accessToken,
                                                                     std::string archive,
                                                                     std::string fileName) {
  auto self = shared_from_this();
  // The configured clock comes first, so a test with a fixed clock gets a repeatable boundary and
  // body.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    (config_.clock ? config_.clock->now() : std::chrono::system_clock::now())
                        .time_since_epoch())
                    .count();
  // A 64-bit value needs at most 16 hex digits plus the terminator, so 32 bytes cannot truncate
  // it.
  char hex[32];
  std::snprintf(hex, sizeof(hex), "%llx", static_cast<unsigned long long>(micros));
  const std::string boundary = std::string("----vantorell-") + hex;
  OpenedControlPlaneRequest opened =
      _openRequest(_baseUri, accessToken, "POST", "/client/diagnostics/support-bundles");
  opened.request.headers.set("content-type", "multipart/form-data; boundary=" + boundary);
  // Each delimiter is "--" plus the boundary named in the header, and the last one adds a trailing
  // "--". The CRLF before the closing delimiter belongs to the delimiter, so it does not become
  // part of the archive.
  std::string body = "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName + "\"\r\n";
  body += "Content-Type: application/zip\r\n\r\n";
  body += archive;
  body += "\r\n--" + boundary + "--\r\n";
  opened.request.body = std::move(body);
  // send takes the request by move, so headers and body must be complete before this point.
  auto exchange = opened.client->send(std::move(opened.request));
  Future<http::ResponseHead> headFuture = headWithin(exchange);
  http::ResponseHead head = co_await headFuture;
  Future<std::string> bodyFuture = _readUtf8ResponseBody(exchange);
  std::string text = co_await bodyFuture;
  // The body is read before the status is judged so that the exception can carry the service's
  // answer text.
  if (head.status != 201) throw ControlPlaneException(head.status, std::move(text));
  Json decoded = _decodeJson(text);
  if (!decoded.is_object()) throw FormatException("Control-plane response must be a JSON object");
  co_return _readObjectMap(decoded, "control-plane response");
}

Future<ClientDiagnosticsUploadReceipt> HttpControlPlaneClient::uploadClientDiagnosticsBundle(
    std::string accessToken, std::string archive, std::string fileName) {
  auto self = shared_from_this();
  // All checks run before any request is opened. fileName must pass here because the multipart
  // step copies it into a header unescaped.
  if (archive.empty() || archive.size() > kMaxDiagnosticsArchiveBytes ||
      !isSafeArchiveName(fileName)) {
    throw FormatException("Client diagnostics archive is invalid");
  }
  Future<Json> sending = _sendClientDiagnosticsMultipart(accessToken, std::move(archive), fileName);
  Json answer = co_await sending;
  co_return ClientDiagnosticsUploadReceipt::fromJson(answer);
}

Future<ClientDiagnosticsDeleteReceipt> HttpControlPlaneClient::deleteClientDiagnosticsBundle(
    std::string accessToken, std::string attachmentId) {
  auto self = shared_from_this();
  Json id = attachmentId;
  // The id is checked before it is appended to the path as is; "../x" fails here and nothing is
  // sent.
  _validatedClientDiagnosticsId(&id, "attachment_id");
  SendJsonOptions options;
  options.bearerToken = accessToken;
  Future<HttpJsonResponse> sending =
      _sendJson("DELETE", "/client/diagnostics/support-bundles/" + attachmentId, options);
  HttpJsonResponse response = co_await sending;
  auto receipt = ClientDiagnosticsDeleteReceipt::fromJson(response.json);
  // A well-formed receipt for another attachment must not count as proof of this deletion. By now
  // the request has already been carried out, so this error does not mean that nothing was
  // deleted.
  if (receipt.attachmentId != attachmentId) {
    throw FormatException("Client diagnostics delete receipt does not match request");
  }
  co_return receipt;
}

}  // namespace clientcore::network
