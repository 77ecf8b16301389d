#pragma once

// For tests of the onboarding page: a browser sign-in left pending when the app closed comes back
// through the runner's initial link and its exchange is answered with `exchange`; a refusal
// leaves the failure on the session, which the page shows as its sign-in error line.

#include <chrono>
#include <string>
#include <utility>

#include "base/time/iso8601.h"
#include "client/src/features/session/application/session_controller_test_support.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/session/data/deep_link_source.h"

namespace clientcore::onboarding::onboarding_testing {

// Starts the resumption; the caller runs the loop until it has settled.
inline void resumePendingBrowserSignIn(session::testing_support::Harness& h,
                                       base::net::http::testing::ScriptedAnswer exchange) {
  using namespace std::chrono;
  h.http->enqueue(session::testing_support::url("/mobile-auth/exchange"), std::move(exchange));
  const auto created = time_point_cast<microseconds>(h.clock->now()) - seconds(30);
  h.vault->seed(session::browser_auth_broker::kPendingStateKey,
                R"({"state":"st-1","createdAt":")" + base::time::formatIso8601Utc(created) + "\"}");
  h.vault->seed(session::browser_auth_broker::kPendingCodeVerifierKey, std::string(43, 'v'));
  h.messenger.answers[session::kDeepLinkEventsChannel] = [](const std::string& method) {
    return method == "getInitialLink"
               ? engine::EncodableValue("vantorell://auth/callback?code=c9&state=st-1")
               : engine::EncodableValue();
  };
  h.controller().resumePendingBrowserSignIn().onComplete([] {});
}

}  // namespace clientcore::onboarding::onboarding_testing
