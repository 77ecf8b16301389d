#pragma once

#include <string>
#include <utility>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/features/session/application/session_controller.h"

namespace clientcore::settings::testing {

// A signed-in session state with this id and access token.
inline session::SessionState signedIn(const std::string& sessionId, const std::string& token) {
  session::SessionState s;
  s.status = session::SessionStatus::authenticated;
  s.sessionId = sessionId;
  s.accessToken = token;
  return s;
}

// A session whose state the test publishes directly.
class ScriptedSession final : public session::SessionController {
 public:
  explicit ScriptedSession(session::SessionState initial) : initial_(std::move(initial)) {}
  base::async::Future<session::SessionState> build(base::state::Ref&) override {
    return base::async::Future<session::SessionState>::ready(initial_);
  }
  void publish(session::SessionState s) {
    setState(base::state::AsyncValue<session::SessionState>::data(std::move(s)));
  }

 private:
  session::SessionState initial_;
};

// Overrides the session controller with a scripted one starting from initial.
inline base::state::Override scriptedSession(session::SessionState initial) {
  return session::sessionControllerProvider.overrideWith(
      [initial]() -> std::shared_ptr<session::SessionController> {
        return std::make_shared<ScriptedSession>(initial);
      });
}

}  // namespace clientcore::settings::testing
