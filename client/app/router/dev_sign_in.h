#pragma once

// Developer quick sign-in: only a development build carries the values that switch it on.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/core/platform/app_environment.h"

namespace clientcore::app {

// The redacted form of a sign-in value for logs: "<empty>" or "<present:N>" (N the trimmed
// length in characters).
std::string _redactedDevLoginValue(std::string_view value);

// Runs developer sign-ins one at a time; the automatic one at most once per process.
class QuickDevSignInCoordinator {
 public:
  using Action = std::function<base::async::Future<void>()>;
  base::async::Future<void> run(Action action, bool isAuto);
  bool autoAttempted() const { return autoAttempted_; }

 private:
  std::optional<base::async::Future<void>> inFlight_;
  bool autoAttempted_ = false;
};

extern const base::state::Provider<std::shared_ptr<QuickDevSignInCoordinator>>
    _quickDevSignInCoordinatorProvider;

// The session calls the developer sign-ins make.
struct DevSignInSession {
  std::function<base::async::Future<void>(std::string code)> activate;
  std::function<base::async::Future<void>(std::string deviceId, std::string externalRef,
                                          std::string fixture)>
      testLogin;
};

// The developer sign-ins through the container's session controller.
DevSignInSession sessionControllerDevSignIn(base::state::ProviderContainer& container);

// What the build carries for the developer sign-ins.
struct DevSignInValues {
  std::string devLoginCode;
  std::string testLoginDevice;
  std::string testLoginExternalRef;
  std::string testLoginFixture;
  std::string devDeviceId;  // empty: the vault holds the device identity
  static DevSignInValues from(const platform::AppEnvironment& env, std::string devDeviceId);
};

// The two developer sign-in actions; `isAuto` is the named option `auto` (default true).
base::async::Future<void> runActivationDevSignIn(const DevSignInSession& session,
                                                 const DevSignInValues& values, bool isAuto = true);
base::async::Future<void> runTestFixtureSignIn(const DevSignInSession& session,
                                               const DevSignInValues& values, bool isAuto = true);

// The developer inputs of the onboarding page.
struct DevSignInChoice {
  std::function<base::async::Future<void>()> manual;     // empty: none
  std::function<base::async::Future<void>()> automatic;  // empty: none
  bool autoStillToRun = false;
};
DevSignInChoice chooseDevSignInActions(const platform::AppEnvironment& env,
                                       std::shared_ptr<QuickDevSignInCoordinator> coordinator,
                                       DevSignInSession session, DevSignInValues values);

}  // namespace clientcore::app
