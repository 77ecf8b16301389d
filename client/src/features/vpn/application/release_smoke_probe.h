#pragma once

// The smoke runners' egress probe: one GET of the lab's HTTPS echo service through the client's
// HTTP layer (TLS verification always on, redirects never followed), which answers the caller's
// address under "origin" and echoes the nonce under "args".

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "base/net/http/http_client.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"

namespace clientcore::vpn::smoke {

using HttpClientFactory = std::function<std::shared_ptr<base::net::http::HttpClient>()>;

inline constexpr size_t kProbeBodyLimit = 4096;

struct EgressProbeRules {
  // "vantorell_awg_probe" / "vantorell_stable_probe".
  std::string queryParameter;
  // The AmneziaWG runner accepts any "age" not above 0; the stable one only 0.
  bool ageMustBeZero = false;
  // A body that is not JSON: the stable runner's own format error, else the parse error itself.
  bool namedJsonError = false;

  static EgressProbeRules awg();
  static EgressProbeRules stable();
};

// Microseconds since the epoch, "-", and a random 32-bit number.
std::string makeProbeNonce(tunnel::UtcTime now, uint32_t random);
// The address with the parameter set to value (other parameters kept, an earlier one replaced).
std::string withQueryParameter(std::string_view url, std::string_view name, std::string_view value);

// The egress address in canonical text. Failures: StateError "verified_https_200_required",
// "cached_probe_response", "probe_response_too_large"; FormatException
// "https_nonce_echo_missing_or_mismatched", "https_probe_origin_missing",
// "https_probe_json_invalid"; time-outs and transport errors as they come. The client is closed
// by force afterwards, also on failure.
base::async::Future<std::string> probeEgress(const HttpClientFactory& factory, std::string probeUrl,
                                             std::string nonce, EgressProbeRules rules);

}  // namespace clientcore::vpn::smoke
