// The account summary, device places, referral, catalog, update manifest and DNS filtering calls.

#include <algorithm>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/control_plane_errors.h"

namespace clientcore::network {

using base::async::Future;
using base::json::Json;

// One unshared read of the account summary; fetchMe builds its sharing on top of it. Transient
// failures may be retried, since a GET can be repeated.
Future<ClientMeSnapshot> HttpControlPlaneClient::fetchMeOnce(std::string accessToken) {
  SendJsonOptions options;
  options.bearerToken = std::move(accessToken);
  options.headers = _commerceHeaders();
  options.retryTransientFailures = true;
  return sendAndRead<ClientMeSnapshot>("GET", "/client/me", std::move(options),
                                       ClientMeSnapshot::fromJson);
}

// Calls made with the same access token while a read is pending get that same future, so they
// cause one request and share its result or its error. Different tokens have separate entries in
// _meInFlight.
Future<ClientMeSnapshot> HttpControlPlaneClient::fetchMe(std::string accessToken) {
  auto shared = _meInFlight.find(accessToken);
  // A completed read whose removal has not run yet is not shared: a later call asks again.
  if (shared != _meInFlight.end() && !shared->second.isDone()) return shared->second;
  // A finished entry has to go before the emplace below, which does not replace an existing key
  // and would leave the old future in the map.
  if (shared != _meInFlight.end()) _meInFlight.erase(shared);
  Future<ClientMeSnapshot> reading = fetchMeOnce(accessToken);
  _meInFlight.emplace(accessToken, reading);
  // The callback holds the client weakly, so a pending read's cleanup does not itself keep the
  // client alive; if the client is gone, so is the map.
  std::weak_ptr<HttpControlPlaneClient> weak = weak_from_this();
  const void* identity = reading.identity();
  reading.onComplete([weak, accessToken, identity] {
    auto self = weak.lock();
    if (!self) return;
    auto entry = self->_meInFlight.find(accessToken);
    // The entry may already belong to a newer read for this token: if read A finished and a later
    // call stored read B before A's callback ran, erasing by token alone would drop B. The
    // identity check leaves B in place.
    if (entry != self->_meInFlight.end() && entry->second.identity() == identity) {
      self->_meInFlight.erase(entry);
    }
  });
  return reading;
}

Future<account::DevicesSnapshot> HttpControlPlaneClient::fetchDevices(std::string accessToken) {
  SendJsonOptions options;
  options.bearerToken = std::move(accessToken);
  options.retryTransientFailures = true;
  return sendAndRead<account::DevicesSnapshot>("GET", "/client/devices", std::move(options),
                                               account::DevicesSnapshot::fromJson);
}

// Does not ask for transient retries, unlike the reads around it. The caller supplies the
// idempotency key, so a repeat of the same release can carry the same key.
Future<account::DeviceReleaseResult> HttpControlPlaneClient::releaseDevice(
    std::string accessToken, std::string deviceRef, std::string idempotencyKey) {
  SendJsonOptions options;
  options.bearerToken = std::move(accessToken);
  Json body = Json::object();
  body["device_ref"] = deviceRef;
  body["idempotency_key"] = idempotencyKey;
  options.body = std::move(body);
  return sendAndRead<account::DeviceReleaseResult>("POST", "/client/devices/release",
                                                   std::move(options),
                                                   account::DeviceReleaseResult::fromJson);
}

}  // namespace clientcore::network

namespace clientcore::network {

namespace {

SendJsonOptions bearerRetried(std::string accessToken) {
  SendJsonOptions options;
  options.bearerToken = std::move(accessToken);
  options.retryTransientFailures = true;
  return options;
}

// Only printable ASCII may go into a header; a stored tag that is not is left out rather than
// blocking every later catalog read.
bool isSendableEtag(const std::string& tag) {
  // A non-ASCII byte fails whether char is signed or not: it is either negative, so below 0x20, or
  // above 0x7e. Control characters such as a line break fail the lower bound.
  return !tag.empty() &&
         std::all_of(tag.begin(), tag.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

Future<account::ClientReferral> HttpControlPlaneClient::fetchReferral(std::string accessToken) {
  return sendAndRead<account::ClientReferral>("GET", "/client/referral",
                                              bearerRetried(std::move(accessToken)),
                                              account::ClientReferral::fromJson);
}

Future<ClientCatalogResponse> HttpControlPlaneClient::fetchVpnCatalog(
    std::string accessToken, std::optional<std::string> etag) {
  auto self = shared_from_this();
  // Must run before the token is moved into the options below, after which accessToken no longer
  // holds a usable value.
  _requireVpnScope(accessToken, "vpn:catalog");
  SendJsonOptions options = bearerRetried(std::move(accessToken));
  // 304 is listed so that an unchanged catalog arrives as a response, not as an error.
  options.allowStatuses = {200, 304};
  HeaderMap headers{{"X-Vantorell-Catalog-Country-Only", "1"}};
  if (etag && isSendableEtag(*etag)) headers.emplace_back("if-none-match", *etag);
  options.headers = std::move(headers);
  Future<HttpJsonResponse> sending = _sendJson("GET", "/client/vpn/catalog", options);
  HttpJsonResponse response = co_await sending;
  std::optional<std::string> headerEtag;
  for (const auto& header : response.headers) {
    if (header.name == "etag") headerEtag = header.value;
  }
  headerEtag = _normalizeOptionalSingleLineValue(headerEtag);
  // A 304 carries no body, so this must return before the JSON is read; the caller gets the tag
  // alone and keeps the catalog it has.
  if (response.statusCode == 304) co_return ClientCatalogResponse::notModified(headerEtag);
  co_return ClientCatalogResponse::fromJson(response.json, headerEtag);
}

Future<ClientUpdateManifestResponse> HttpControlPlaneClient::fetchClientUpdateManifest(
    std::string channel, std::string platform) {
  auto self = shared_from_this();
  SendJsonOptions options;
  options.retryTransientFailures = true;
  Future<HttpJsonResponse> sending =
      _sendJson("GET", "/client/updates/" + platform + "/" + channel, options);
  HttpJsonResponse response = co_await sending;
  auto manifest = ClientUpdateManifestResponse::fromJson(response.json);
  // The request's value is normalised before the comparison, so spelling differences that
  // normalising removes do not matter, while a manifest for another platform is refused.
  if (manifest.platform != _normalizeManifestToken(platform, "platform")) {
    throw base::async::FormatException("manifest platform does not match request");
  }
  if (manifest.channel != _normalizeManifestToken(channel, "channel")) {
    throw base::async::FormatException("manifest channel does not match request");
  }
  co_return manifest;
}

Future<settings::AdBlockingState> HttpControlPlaneClient::fetchAdBlocking(std::string accessToken) {
  return sendAndRead<settings::AdBlockingState>("GET", "/client/settings",
                                                bearerRetried(std::move(accessToken)),
                                                settings::AdBlockingState::fromJson);
}

// Turning the setting on asks for the ads category alone. The returned state is read from the
// server's answer, not from the argument, so its mask can differ from what was asked.
Future<settings::AdBlockingState> HttpControlPlaneClient::setAdBlocking(std::string accessToken,
                                                                        bool enabled) {
  SendJsonOptions options;
  options.bearerToken = std::move(accessToken);
  options.body = Json::object({{"dns_filtering", enabled ? "ads" : "off"}});
  return sendAndRead<settings::AdBlockingState>("PUT", "/client/settings", std::move(options),
                                                settings::AdBlockingState::fromJson);
}

}  // namespace clientcore::network
