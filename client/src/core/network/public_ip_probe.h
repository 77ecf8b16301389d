#pragma once

// Finds the address under which this machine is seen outside by asking several echo endpoints at
// once, in up to five rounds. Only the Apple clients' egress proof asks for it; the Linux client
// never does, and its connectivity-probe status stays empty.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/event_loop.h"
#include "base/async/future.h"
#include "client/src/core/network/tunnel_http_proxy.h"

namespace clientcore::network {

struct IpProbeRequest {
  std::string url;
  // Through the local proxy instead of directly.
  bool viaLocalProxy = false;
  bool operator==(const IpProbeRequest&) const = default;
};

struct IpProbeOutcome {
  bool success = false;
  int attempts = 0;
  base::async::Duration elapsed{};
  std::optional<std::string> ip;
  std::optional<std::string> proofUrl;
  std::optional<std::string> error;
  bool operator==(const IpProbeOutcome&) const = default;
};

// Exactly one of ip and error is set.
struct IpProbeAttemptResult {
  IpProbeRequest request;
  std::optional<std::string> ip;
  std::optional<std::string> error;
};

struct IpProbeAttemptRound {
  int attempted = 0;
  std::optional<IpProbeAttemptResult> result;
  std::optional<std::string> error;
};

class PublicIpProbe {
 public:
  static constexpr int kMaxRounds = 5;
  static constexpr std::chrono::milliseconds kRoundPause{2000};
  static constexpr std::chrono::milliseconds kStepTimeout{6000};
  static constexpr std::string_view kLocalProxy = "http://127.0.0.1:28990";

  explicit PublicIpProbe(HttpClientFactory clientFactory)
      : clientFactory(std::move(clientFactory)) {}

  HttpClientFactory clientFactory;
  // The local proxy's address; tests point it at a loopback one.
  std::string localProxy{kLocalProxy};

  // Never fails: every failure becomes the outcome's error text.
  base::async::Future<IpProbeOutcome> runParallelIpProbe(
      std::vector<IpProbeRequest> requests) const;
  base::async::Future<IpProbeAttemptRound> _runProbeAttemptRound(
      std::vector<IpProbeRequest> requests) const;
  base::async::Future<IpProbeAttemptResult> _runSingleIpProbe(IpProbeRequest request) const;
};

// The address an echo endpoint's answer reports (JSON, "ip=" lines, a bare address or the
// domestic portal's page), or none.
std::optional<std::string> parseExternalIpProbeResponse(std::string_view body);
// The trimmed text when it is an IPv4 or IPv6 address.
std::optional<std::string> normalizeExternalIpProof(std::optional<std::string_view> text);

}  // namespace clientcore::network
