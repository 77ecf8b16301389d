#pragma once

// The answer of the runtime session request: the signed bundle, checked at the network
// boundary and handed on as compact JSON text that keeps the service's number forms.

#include <string>
#include <string_view>

#include "base/json/json.h"

namespace clientcore::network {

// The two signed Xray transport contracts the daemon's signed-transport check accepts.
inline constexpr std::string_view kXrayTransportContractV1 = "vantorell.xray-transport.v1";
inline constexpr std::string_view kXrayTransportContractV2 = "vantorell.xray-transport.v2";

class ClientRuntimeBundleResponse {
 public:
  // Around a bundle text the caller already holds (a cached bundle).
  explicit ClientRuntimeBundleResponse(std::string bundleJson)
      : bundleJson_(std::move(bundleJson)) {}

  // answer is the decoded answer and bodyText the text it was decoded from: the checks run on
  // the decoded copy, and the bundle handed on is the text's "bundle" value written back with
  // its number literals as they came. FormatException on any failed check.
  static ClientRuntimeBundleResponse fromJson(const base::json::Json& answer,
                                              std::string_view bodyText,
                                              std::string_view expectedPlatform,
                                              std::string_view expectedProtocol);

  const std::string& bundleJson() const { return bundleJson_; }

 private:
  std::string bundleJson_;
};

// The coarse checks of a bundle at the network boundary; FormatException with the first failing
// rule's message.
void _validateRuntimeBundle(const base::json::Json& bundle, std::string_view expectedPlatform,
                            std::string_view expectedProtocol);

}  // namespace clientcore::network
