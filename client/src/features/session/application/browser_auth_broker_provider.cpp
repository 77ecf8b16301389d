// The broker's providers: it needs the e-mail trial controller, the vault, the environment and
// the runner's channels, so it is made here rather than beside its pure parts.

#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/features/session/application/email_trial_controller.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "engine/method_channel.h"
#include "engine/plugins/url_launcher/url_launcher_plugin.h"

namespace clientcore::session::browser_auth_broker {

using base::async::Completer;
using base::async::Future;

namespace {

// The URL-launcher plug-in's answer to "launch": true, false, or a failure for its errors.
class UrlLaunchException : public std::runtime_error {
 public:
  // Puts the code into the message, so a plug-in error can be told from "not-implemented" in a
  // log.
  explicit UrlLaunchException(const std::string& code)
      : std::runtime_error("UrlLaunchException(" + code + ")") {}
};

// Sends one "launch" call carrying the address and turns its reply into a future: a result for a
// success reply, an exception for the other kinds.
Future<bool> launchThrough(engine::BinaryMessenger& messenger, const std::string& url) {
  auto channel =
      std::make_shared<engine::MethodChannel>(messenger, engine::plugins::kUrlLauncherChannel);
  Completer<bool> done;
  engine::EncodableMap arguments{{engine::EncodableValue("url"), engine::EncodableValue(url)}};
  // The callback captures the channel, which is otherwise a local, so that it lives until the
  // reply arrives; its copy of the completer feeds the future returned below.
  channel->invokeMethod(
      "launch", engine::EncodableValue(arguments),
      [done, channel](const engine::MethodResponse& response) mutable {
        // A completer may be completed once, so a further reply is dropped.
        if (done.isCompleted()) return;
        if (response.kind == engine::MethodResponse::Kind::kSuccess) {
          const bool* opened = std::get_if<bool>(&response.value);
          // A success reply that holds no bool counts as not opened, not as an error.
          done.complete(opened != nullptr && *opened);
          return;
        }
        done.completeError(std::make_exception_ptr(UrlLaunchException(
            response.kind == engine::MethodResponse::Kind::kError ? response.code
                                                                  : "not-implemented")));
      });
  return done.future();
}

}  // namespace

// Empty unless overridden, in which case the link source is created with no start arguments.
const base::state::Provider<std::vector<std::string>> entryArgumentsProvider(
    "entryArgumentsProvider", [](base::state::Ref&) { return std::vector<std::string>(); });

const base::state::Provider<std::function<Future<bool>(std::string)>> openExternalUrlProvider(
    "openExternalUrlProvider",
    [](base::state::Ref& ref) -> std::function<Future<bool>(std::string)> {
      // Looked up once, when the provider is built. The returned function keeps the bare pointer,
      // so the messenger must outlive every use of that function.
      engine::BinaryMessenger* messenger = ref.read(tunnel::appMessengerProvider);
      return [messenger](std::string url) { return launchThrough(*messenger, url); };
    });

const base::state::Provider<std::function<std::shared_ptr<AppLinksBrowserAuthLinkSource>()>>
    browserAuthLinkSourceFactoryProvider(
        "browserAuthLinkSourceFactoryProvider",
        [](base::state::Ref& ref)
            -> std::function<std::shared_ptr<AppLinksBrowserAuthLinkSource>()> {
          engine::BinaryMessenger* messenger = ref.read(tunnel::appMessengerProvider);
          std::vector<std::string> arguments = ref.read(entryArgumentsProvider);
          // The arguments are copied into the closure, and each call makes a new link source from
          // them.
          return [messenger, arguments] {
            return AppLinksBrowserAuthLinkSource::create(*messenger, arguments);
          };
        });

const base::state::Provider<std::shared_ptr<BrowserAuthBroker>> browserAuthBrokerProvider(
    "browserAuthBrokerProvider", [](base::state::Ref& ref) {
      // The e-mail trial controller exists before the first link can arrive.
      auto& emailTrial = ref.readNotifier(emailTrialControllerProvider);
      // Held weakly, so the broker's link handler does not keep the controller alive.
      std::weak_ptr<EmailTrialController> controller = emailTrial.shared_from_this();
      BrowserAuthBroker::Dependencies deps;
      // The vault and the environment are watched, so a change in either rebuilds the broker; the
      // dependencies that are only read do not cause that.
      deps.vault = ref.watch(bootstrap::secureVaultProvider);
      deps.environment = ref.watch(bootstrap::appEnvironmentProvider);
      deps.clock = ref.read(bootstrap::clockProvider);
      deps.log = ref.read(sessionDiagnosticLogProvider);
      // The factory is called right here, giving each broker build a link source of its own.
      deps.linkSource = ref.read(browserAuthLinkSourceFactoryProvider)();
      deps.openExternalUrl = ref.read(openExternalUrlProvider);
      deps.emailTrialLinkHandler = [controller](platform::Uri link) -> Future<void> {
        // Locking keeps the controller alive while the call is made. If it is already gone, the
        // link is dropped and the future completes normally.
        auto self = controller.lock();
        if (!self) return Future<void>::ready();
        return self->handleLink(std::move(link));
      };
      auto broker = BrowserAuthBroker::_internal(std::move(deps));
      // The callback owns a reference to this very broker, so a rebuild disposes the old one and
      // not its successor.
      ref.onDispose([broker] { broker->dispose(); });
      return broker;
    });

}  // namespace clientcore::session::browser_auth_broker
