// News, the notification inbox and the native configs issued to the account.

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::network {

using base::async::FormatException;
using base::async::Future;
using base::json::Json;
namespace http = base::net::http;
using native_configs::NativeConfig;

namespace {

// Retry is an explicit choice for each endpoint. In this file the news and inbox calls pass false
// and the native config calls pass true.
SendJsonOptions bearer(std::string accessToken, bool retry) {
  SendJsonOptions options;
  options.bearerToken = std::move(accessToken);
  options.retryTransientFailures = retry;
  return options;
}

// "text/plain" whatever its parameters.
bool isPlainText(const std::string* contentType) {
  // The pointer is null when the response has no such header, and that counts as not plain text.
  if (contentType == nullptr) return false;
  std::string_view type(*contentType);
  // Without a semicolon find gives npos and substr keeps the whole text. "Text/Plain ;
  // charset=utf-8" is cut, trimmed and lowered to "text/plain".
  type = type.substr(0, type.find(';'));
  return base::text::asciiLower(base::text::trimSpace(type)) == "text/plain";
}

}  // namespace

Future<notifications::NewsPage> HttpControlPlaneClient::fetchNews(std::string accessToken,
                                                                  std::optional<std::string> cursor,
                                                                  int pageSize,
                                                                  std::string locale) {
  SendJsonOptions options = bearer(std::move(accessToken), false);
  QueryParameters query{{"locale", locale}};
  // The first page has no cursor, and then the parameter is left out entirely instead of being
  // sent empty. With one, the order is locale, cursor, limit.
  if (cursor) query.emplace_back("cursor", *cursor);
  query.emplace_back("limit", std::to_string(pageSize));
  options.queryParameters = std::move(query);
  return sendAndRead<notifications::NewsPage>("GET", "/client/news", std::move(options),
                                              notifications::NewsPage::fromJson);
}

Future<notifications::NewsArticle> HttpControlPlaneClient::fetchNewsArticle(std::string accessToken,
                                                                            std::string locale,
                                                                            std::string articleId) {
  SendJsonOptions options = bearer(std::move(accessToken), false);
  options.queryParameters = QueryParameters{{"locale", locale}};
  // The id is encoded as one component, so "a/b" becomes "a%2Fb" and stays a single path segment.
  return sendAndRead<notifications::NewsArticle>(
      "GET", "/client/news/" + _encodeUriComponent(articleId), std::move(options),
      notifications::NewsArticle::fromJson);
}

Future<notifications::InboxPage> HttpControlPlaneClient::fetchInbox(
    std::string accessToken, int pageSize, notifications::InboxState state) {
  SendJsonOptions options = bearer(std::move(accessToken), false);
  // The state goes out in its wire spelling, so it must come from inboxStateWire and not from the
  // enumerator's name.
  options.queryParameters = QueryParameters{{"state", notifications::inboxStateWire(state)},
                                            {"limit", std::to_string(pageSize)}};
  return sendAndRead<notifications::InboxPage>(
      "GET", "/client/notifications/inbox", std::move(options), notifications::InboxPage::fromJson);
}

Future<notifications::InboxNotice> HttpControlPlaneClient::markNoticeRead(std::string accessToken,
                                                                          std::string noticeId) {
  // The answer wraps the updated notice in a "notification" member, so a small reader unwraps it
  // first. An answer without that member is an error even though the service may already have
  // marked the notice as read.
  return sendAndRead<notifications::InboxNotice>(
      "POST", "/client/notifications/inbox/" + _encodeUriComponent(noticeId) + "/read",
      bearer(std::move(accessToken), false), [](const Json& answer) {
        const Json* notice = _memberOf(answer, "notification");
        if (notice == nullptr) throw base::async::TypeError("");
        return notifications::InboxNotice::fromJson(*notice);
      });
}

Future<std::vector<NativeConfig>> HttpControlPlaneClient::listNativeConfigs(
    std::string accessToken) {
  // Reads the list strictly: a missing or non-array "configs" fails, and one bad element fails the
  // whole call instead of being skipped. An empty array is valid and gives an empty vector.
  return sendAndRead<std::vector<NativeConfig>>(
      "GET", "/client/native-configs", bearer(std::move(accessToken), true),
      [](const Json& answer) {
        const Json* configs = _memberOf(answer, "configs");
        if (configs == nullptr || !configs->is_array()) {
          throw FormatException("native config list is invalid");
        }
        std::vector<NativeConfig> out;
        for (const auto& config : *configs) {
          if (!config.is_object()) throw FormatException("native config metadata is invalid");
          // The element is known to be an object here, which gives a clear message for other types
          // before its members are read.
          out.push_back(NativeConfig::fromJson(_readObjectMap(config, "native config")));
        }
        return out;
      });
}

Future<NativeConfig> HttpControlPlaneClient::issueNativeConfig(
    std::string accessToken, std::string idempotencyKey, std::string label,
    native_configs::NativeConfigProtocol protocol) {
  // Retrying this POST relies on the idempotency key: the body is built once, so a repeat carries
  // the same key. A caller that tries again after a failure should pass the same key too, or the
  // service sees a new request.
  SendJsonOptions options = bearer(std::move(accessToken), true);
  // Both 200 and 201 are success, and the caller gets the config without learning which of them
  // came back.
  options.allowStatuses = {200, 201};
  options.body = Json::object({{"protocol", native_configs::nativeConfigProtocolName(protocol)},
                               {"label", label},
                               {"idempotency_key", idempotencyKey}});
  return sendAndRead<NativeConfig>("POST", "/client/native-configs", std::move(options),
                                   NativeConfig::fromJson);
}

Future<NativeConfig> HttpControlPlaneClient::revokeNativeConfig(std::string accessToken,
                                                                std::string slotRef) {
  // The request has no body and no idempotency key; the slot in the path alone says what to
  // revoke, and that stays the same on a repeat.
  SendJsonOptions options = bearer(std::move(accessToken), true);
  options.allowStatuses = {200, 201};
  return sendAndRead<NativeConfig>(
      "POST", "/client/native-configs/" + _encodeUriComponent(slotRef) + "/revoke",
      std::move(options), NativeConfig::fromJson);
}

Future<std::string> HttpControlPlaneClient::downloadNativeConfig(std::string accessToken,
                                                                 std::string slotRef) {
  // Keeps the client alive across the suspensions below. This call runs the exchange itself
  // because its answer is plain text, which the JSON path used by the other calls here does not
  // fit.
  auto self = shared_from_this();
  OpenedControlPlaneRequest opened =
      _openRequest(_baseUri, accessToken, "GET",
                   "/client/native-configs/" + _encodeUriComponent(slotRef) + "/payload");
  // set must come before send, which takes the request by move.
  opened.request.headers.set("accept", "text/plain");
  auto exchange = opened.client->send(std::move(opened.request));
  Future<http::ResponseHead> headFuture = headWithin(exchange);
  http::ResponseHead head = co_await headFuture;
  Future<std::string> bodyFuture = _readUtf8ResponseBody(exchange);
  std::string text = co_await bodyFuture;
  // The body has been read by now, but the exception carries a fixed text instead, so the
  // service's answer does not reach the caller or its logs through this error.
  if (head.status != 200) {
    throw ControlPlaneException(head.status, "native_config_payload_unavailable");
  }
  if (!isPlainText(head.header("content-type")) ||
      !(text.starts_with("vless://") || text.find("[Interface]") != std::string::npos)) {
    throw FormatException("native config payload is invalid");
  }
  co_return text;
}

}  // namespace clientcore::network
