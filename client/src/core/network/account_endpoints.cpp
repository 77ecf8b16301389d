// The account summary, device places, referral, catalog, update manifest and DNS filtering calls.

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/control_plane_errors.h"

namespace clientcore::network {

using base::async::Future;
using base::json::Json;

Future<ClientMeSnapshot> HttpControlPlaneClient::fetchMeOnce(std::string accessToken) {
  SendJsonOptions options;
  options.bearerToken = std::move(accessToken);
  options.headers = _commerceHeaders();
  options.retryTransientFailures = true;
  return sendAndRead<ClientMeSnapshot>("GET", "/client/me", std::move(options),
                                       ClientMeSnapshot::fromJson);
}

Future<ClientMeSnapshot> HttpControlPlaneClient::fetchMe(std::string accessToken) {
  auto shared = _meInFlight.find(accessToken);
  if (shared != _meInFlight.end()) return shared->second;
  Future<ClientMeSnapshot> reading = fetchMeOnce(accessToken);
  _meInFlight.emplace(accessToken, reading);
  std::weak_ptr<HttpControlPlaneClient> weak = weak_from_this();
  const void* identity = reading.identity();
  reading.onComplete([weak, accessToken, identity] {
    auto self = weak.lock();
    if (!self) return;
    auto entry = self->_meInFlight.find(accessToken);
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
