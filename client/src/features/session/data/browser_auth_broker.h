#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "base/async/stream.h"
#include "base/state/providers.h"
#include "base/time/time.h"
#include "client/src/core/network/sign_in_records.h"
#include "client/src/core/platform/app_environment.h"
#include "client/src/core/platform/uri.h"
#include "client/src/features/session/data/deep_link_source.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::session::browser_auth_broker {

inline constexpr char kPendingStateKey[] = "vt_mobile_auth_pending_state";
inline constexpr char kPendingCodeVerifierKey[] = "vt_mobile_auth_pending_code_verifier";

// base64url without padding of 32 bytes from the secure random source (43 characters).
std::string generatePkceVerifier();
// The refresh-recovery proof uses the same challenge: one function for both.
using network::computeCodeChallenge;
// base64url without padding of 16 bytes from the secure random source (22 characters).
std::string generatePkceState();

// A sign-in callback or e-mail trial link that is malformed; what() is the message.
class BrowserAuthInvalidCallbackException : public std::runtime_error {
 public:
  explicit BrowserAuthInvalidCallbackException(const std::string& message)
      : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

struct BrowserAuthCallback {
  std::string code;
  std::string state;
};

// The web base is unusable or the browser could not be opened.
class BrowserAuthLaunchException : public std::runtime_error {
 public:
  BrowserAuthLaunchException() : std::runtime_error("BrowserAuthLaunchException") {}
};

// "localhost" and its subdomains, 127.x written as one to four dotted numbers, and loopback IP
// literals.
bool _isLoopbackHost(std::string_view host);
// The sign-in page's base: https (any host but loopback in production builds), or, outside
// production, http on a loopback host; no user information, query, fragment or path traversal.
// Each refusal logs its line and raises BrowserAuthLaunchException.
platform::Uri _validatedWebBaseUri(std::string_view webBaseUrl, bool prod,
                                   const std::function<void(std::string_view)>& log);

// "vantorell://auth/callback": the scheme and host in any letter case, no user information or
// port, the path exactly "/callback".
bool isBrowserAuthCallbackUri(const platform::Uri& uri);
// The callback's code and state, or BrowserAuthInvalidCallbackException with the first rule the
// link breaks.
BrowserAuthCallback parseBrowserAuthCallback(const platform::Uri& uri);

// A token of an e-mail trial link: exactly 43 characters of the base64url alphabet.
bool _emailTrialTokenPattern(std::string_view text);
// The token of "vantorell://email-trial?token=…"; "Invalid email trial token" when the link has
// that shape but not exactly one valid "token", "Invalid email trial link" otherwise.
std::string parseEmailTrialLink(const platform::Uri& uri);
// A pasted token as it is, or the token of a pasted link.
std::string parseEmailTrialTokenOrLink(std::string_view text);
// The same, none instead of BrowserAuthInvalidCallbackException.
std::optional<std::string> tryParseEmailTrialTokenOrLink(std::string_view text);

// A vault operation failed with something that is not an exception.
class BrowserAuthPendingStatePersistenceException : public std::runtime_error {
 public:
  BrowserAuthPendingStatePersistenceException()
      : std::runtime_error("BrowserAuthPendingStatePersistenceException") {}
};
// A callback is awaited but no valid pending sign-in exists.
class BrowserAuthPendingStateMissingException : public std::runtime_error {
 public:
  BrowserAuthPendingStateMissingException()
      : std::runtime_error("BrowserAuthPendingStateMissingException") {}
};
// No valid callback arrived in time.
class BrowserAuthTimeoutException : public std::runtime_error {
 public:
  BrowserAuthTimeoutException() : std::runtime_error("BrowserAuthTimeoutException") {}
};
// A callback's state differs from the pending one.
class BrowserAuthStateMismatchException : public std::runtime_error {
 public:
  BrowserAuthStateMismatchException() : std::runtime_error("BrowserAuthStateMismatchException") {}
};

struct BrowserAuthPendingState {
  std::string state;
  std::string codeVerifier;
  std::optional<base::time::UtcMicros> createdAt;
  bool operator==(const BrowserAuthPendingState&) const = default;
};

struct BrowserAuthExchangePayload {
  std::string code;
  std::string codeVerifier;
  bool operator==(const BrowserAuthExchangePayload&) const = default;
};

// The stored pending state as parsed: a bare state has no creation time.
struct StoredPendingStateEnvelope {
  std::string state;
  std::optional<base::time::UtcMicros> createdAt;
};

// The system-browser sign-in: the pending PKCE sign-in in the vault, the sign-in page opened in
// the external browser, and the callback links that complete it. Also routes every e-mail trial
// link it sees.
class BrowserAuthBroker : public std::enable_shared_from_this<BrowserAuthBroker> {
 public:
  static constexpr std::chrono::seconds kCallbackWait{120};
  static constexpr std::chrono::seconds kPendingMaxAge{600};
  static constexpr std::chrono::seconds kPendingMaxSkew{60};

  struct Dependencies {
    std::shared_ptr<secure_storage::SecureVault> vault;
    std::optional<platform::AppEnvironment> environment;
    std::shared_ptr<AppLinksBrowserAuthLinkSource> linkSource;
    // Opens the URL in the external browser, answering whether it did.
    std::function<base::async::Future<bool>(std::string url)> openExternalUrl;
    std::function<base::async::Future<void>(platform::Uri link)> emailTrialLinkHandler;
    std::shared_ptr<const base::time::Clock> clock;
    std::function<void(std::string_view)> log;
  };

  static std::shared_ptr<BrowserAuthBroker> _internal(Dependencies dependencies);
  ~BrowserAuthBroker();
  BrowserAuthBroker(const BrowserAuthBroker&) = delete;
  BrowserAuthBroker& operator=(const BrowserAuthBroker&) = delete;

  base::async::Future<BrowserAuthPendingState> start();
  base::async::Future<BrowserAuthExchangePayload> awaitExchangePayload();
  base::async::Future<std::optional<BrowserAuthExchangePayload>> tryReadInitialExchangePayload();
  base::async::Future<std::optional<BrowserAuthPendingState>> readPendingState();
  base::async::Future<void> clearPendingState();
  void dispose();

  bool disposed() const { return disposed_; }
  const std::optional<platform::Uri>& lastObservedLink() const { return lastObservedLink_; }
  // The sign-in page for this challenge and state under the validated web base.
  std::string _buildStartUri(const std::string& challenge, const std::string& state) const;

 private:
  explicit BrowserAuthBroker(Dependencies dependencies);
  void observe();
  void _routeEmailTrialLink(const platform::Uri& uri);
  static base::async::Future<void> _routeInitialEmailTrialLink(
      std::shared_ptr<BrowserAuthBroker> self);
  static base::async::Future<BrowserAuthPendingState> startNow(
      std::shared_ptr<BrowserAuthBroker> self);
  static base::async::Future<void> _writePendingState(std::shared_ptr<BrowserAuthBroker> self,
                                                      BrowserAuthPendingState pending);
  static base::async::Future<std::optional<BrowserAuthPendingState>> readNow(
      std::shared_ptr<BrowserAuthBroker> self);
  static base::async::Future<void> clearNow(std::shared_ptr<BrowserAuthBroker> self);
  static base::async::Future<void> _clearInvalidPendingStateBestEffort(
      std::shared_ptr<BrowserAuthBroker> self);
  static base::async::Future<std::optional<platform::Uri>> _readAvailableLink(
      std::shared_ptr<BrowserAuthBroker> self);
  static base::async::Future<BrowserAuthExchangePayload> awaitNow(
      std::shared_ptr<BrowserAuthBroker> self);
  static base::async::Future<std::optional<BrowserAuthExchangePayload>> resumeNow(
      std::shared_ptr<BrowserAuthBroker> self);
  std::optional<StoredPendingStateEnvelope> _parseVaultPendingState(const std::string& stored);
  std::optional<BrowserAuthPendingState> _validatedPendingState(
      const StoredPendingStateEnvelope& envelope, const std::string& verifier);
  bool _isExpiredPendingState(base::time::UtcMicros createdAt) const;
  std::optional<BrowserAuthExchangePayload> _resolveCallback(
      const platform::Uri& uri, const BrowserAuthPendingState& pending);
  std::optional<BrowserAuthExchangePayload> _tryResolveCachedCallback(
      const platform::Uri& uri, const BrowserAuthPendingState& pending);
  base::time::UtcMicros now() const;
  void log(std::string_view line) const;

  Dependencies deps_;
  base::async::Stream<platform::Uri> links_;
  base::async::Subscription<platform::Uri> _linkSubscription;
  std::optional<platform::Uri> lastObservedLink_;
  bool disposed_ = false;
  // The callback waits still running, ended by dispose.
  std::vector<base::async::Completer<BrowserAuthExchangePayload>> waits_;
};

// Raises the thrown value itself when it is an exception, else
// BrowserAuthPendingStatePersistenceException.
[[noreturn]] void _throwPendingStatePersistenceError(std::exception_ptr thrown);

// "scheme://host/path" of a link: what of it may reach a log (never its query).
std::string describeLink(const platform::Uri& uri);

// Opens a URL through the URL-launcher plug-in's "launch"; false when it could not.
extern const base::state::Provider<std::function<base::async::Future<bool>(std::string)>>
    openExternalUrlProvider;
// Makes the link source the broker observes; the runner's messenger and the program's
// arguments by default.
extern const base::state::Provider<std::function<std::shared_ptr<AppLinksBrowserAuthLinkSource>()>>
    browserAuthLinkSourceFactoryProvider;
// The program's arguments, as start-up hands them in; none by default.
extern const base::state::Provider<std::vector<std::string>> entryArgumentsProvider;
// The one broker of the running client; disposed with its provider.
extern const base::state::Provider<std::shared_ptr<BrowserAuthBroker>> browserAuthBrokerProvider;

}  // namespace clientcore::session::browser_auth_broker
