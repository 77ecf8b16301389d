#pragma once

// The update manifest's world for tests: the real control-plane client over a scripted HTTP
// client on the fake loop, a fake wall clock, an in-memory vault and the printed lines.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/net/http/testing/scripted_http_client.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/subscription/testing/subscription_test_support.h"

namespace clientcore::updates::testing {

inline constexpr const char* kApiBase = subscription::testing_support::kBase;
inline constexpr char kManifestUrl[] = "https://api.vantorell.app/v1/client/updates/linux/stable";
inline constexpr char kDigest[] =
    "abababababababababababababababababababababababababababababababab";

// A Linux stable manifest for the build at 0.3.11; latest as given.
inline base::json::Json manifestJson(const std::string& latest = "0.3.11",
                                     const std::string& minimum = "0.3.0") {
  return base::json::Json{
      {"schema", "vantorell.client-update.v1"},
      {"platform", "linux"},
      {"channel", "stable"},
      {"latestVersion", latest},
      {"minSupportedVersion", minimum},
      {"blockedVersions", base::json::Json::array()},
      {"forceUpdate", false},
      {"downloadUrl", "https://vantorell.app/linux/vantorell_" + latest + "_amd64.deb"},
      {"sha256", kDigest},
      {"rollout", {{"percent", 100}}},
  };
}

inline base::net::http::testing::ScriptedAnswer manifestAnswer(
    const std::string& latest = "0.3.11", const std::string& minimum = "0.3.0") {
  return base::net::http::testing::ScriptedAnswer::json(200, manifestJson(latest, minimum).dump());
}

// The subscription fixture's loop, clock, scripted HTTP client, control-plane client and vault,
// with the lines printed to the console.
class UpdateWorld : public subscription::testing_support::SubscriptionFixture {
 public:
  // Manifest requests sent so far.
  size_t manifestRequests() const {
    size_t n = 0;
    for (const auto& r : http->requests()) n += r.url == kManifestUrl ? 1 : 0;
    return n;
  }

  std::vector<std::string> printed;
  platform::ScopedConsolePrintSink sink{
      [this](std::string_view line) { printed.emplace_back(line); }};
};

template <typename T>
std::string failureOf(const base::async::Future<T>& f) {
  if (!f.isDone()) return "pending";
  return f.error() ? platform::errorTypeName(f.error()) : "ok";
}

}  // namespace clientcore::updates::testing
