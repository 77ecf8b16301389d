/*
 * Turns replies from platform channels into futures and chains them into one start-up sequence for
 * the window. The sequence reads the display first, because the minimum size needs its scale and
 * the position needs its visible area, then sizes, places, shows and focuses the window. Each step
 * waits for the reply to the one before, so an error stops the rest and becomes the sequence's own
 * error. The shell hook and the notifications proof stand apart from it and give fixed answers.
 */
#include "client/src/features/shell/desktop_shell_integration.h"

#include <algorithm>
#include <cmath>

#include "engine/method_channel.h"

namespace clientcore::shell {

namespace {

using engine::EncodableMap;
using engine::EncodableValue;

// One call on a platform channel; an error or an unanswered call fails the future.
base::async::Future<EncodableValue> call(engine::BinaryMessenger& messenger,
                                         const std::string& channel, const std::string& method,
                                         const EncodableValue& arguments = {}) {
  base::async::Completer<EncodableValue> completer;
  auto ch = std::make_shared<engine::MethodChannel>(messenger, channel);
  // The callback holds the channel as well as the completer, so both live until the reply arrives,
  // after this function has returned.
  ch->invokeMethod(
      method, arguments, [completer, ch, method](const engine::MethodResponse& r) mutable {
        switch (r.kind) {
          case engine::MethodResponse::Kind::kSuccess:
            completer.complete(r.value);
            break;
          case engine::MethodResponse::Kind::kError:
            completer.completeError(std::make_exception_ptr(WindowManagerError(r.code, r.message)));
            break;
          case engine::MethodResponse::Kind::kNotImplemented:
            completer.completeError(std::make_exception_ptr(
                WindowManagerError("not-implemented", method + " is not implemented")));
            break;
        }
      });
  return completer.future();
}

// Accepts a double or a 64-bit integer, since the platform may send a whole number as either. A
// reply that is no map, a missing key or a value of another type throws, which fails the future of
// the awaiting coroutine.
double number(const EncodableValue& map, const char* key) {
  const auto* m = std::get_if<EncodableMap>(&map);
  if (m != nullptr) {
    auto it = m->find(EncodableValue(key));
    if (it != m->end()) {
      if (const auto* d = std::get_if<double>(&it->second)) return *d;
      if (const auto* i = std::get_if<int64_t>(&it->second)) return static_cast<double>(*i);
    }
  }
  throw WindowManagerError("bad-reply", std::string("missing number \"") + key + "\"");
}

EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> members) {
  EncodableMap m;
  for (const auto& [k, v] : members) m.emplace(EncodableValue(k), v);
  return EncodableValue(m);
}

}  // namespace

// The base class is built first, while code is still intact; only then is it moved into the
// member. With code "no-window" and message "no window" what() reads "no-window: no window", and
// without a message just the code.
WindowManagerError::WindowManagerError(std::string code, std::optional<std::string> message)
    : std::runtime_error(message ? code + ": " + *message : code), code_(std::move(code)) {}

WindowPosition centredWindowPosition(double width, double height, double visibleX, double visibleY,
                                     double visibleWidth, double visibleHeight) {
  double x = visibleX + (visibleWidth - width) / 2.0;
  double y = visibleY + (visibleHeight - height) / 2.0;
  // A window wider than the area gives a negative margin: 1040 in an area of 800 starting at 10
  // gives 10 - 120 = -110, which is raised to 10. Halves round away from zero, so 119.5 becomes
  // 120.
  return WindowPosition{static_cast<int>(std::lround(std::max(x, visibleX))),
                        static_cast<int>(std::lround(std::max(y, visibleY)))};
}

// The messenger is held by reference across every await, so it must outlive the returned future.
base::async::Future<void> applyDesktopShellWindowContract(engine::BinaryMessenger& messenger) {
  const std::string wm = kWindowManagerChannel;
  co_await call(messenger, wm, "ensureInitialized");
  EncodableValue display = co_await call(messenger, kScreenRetrieverChannel, "getPrimaryDisplay");
  EncodableValue minimum =
      args({{"width", EncodableValue(double{kWindowMinWidth})},
            {"height", EncodableValue(double{kWindowMinHeight})},
            {"devicePixelRatio", EncodableValue(number(display, "scaleFactor"))}});
  co_await call(messenger, wm, "setMinimumSize", minimum);
  EncodableValue size = args({{"width", EncodableValue(double{kWindowWidth})},
                              {"height", EncodableValue(double{kWindowHeight})}});
  co_await call(messenger, wm, "setSize", size);
  EncodableValue bounds = co_await call(messenger, wm, "getBounds");
  // The display server applies a new size asynchronously: right after setSize the bounds may
  // still carry the old one, which would centre the window for a size it no longer has.
  double width = number(bounds, "width");
  double height = number(bounds, "height");
  // The centre is computed for the requested size whatever the bounds say. The reply must still
  // carry both numbers, or number() ends the sequence.
  if (width != kWindowWidth || height != kWindowHeight) {
    width = kWindowWidth;
    height = kWindowHeight;
  }
  WindowPosition position =
      centredWindowPosition(width, height, number(display, "visibleX"), number(display, "visibleY"),
                            number(display, "visibleWidth"), number(display, "visibleHeight"));
  EncodableValue at =
      args({{"x", EncodableValue(double(position.x))}, {"y", EncodableValue(double(position.y))}});
  // Placed before it is shown, so the window does not appear in one spot and then jump to another.
  co_await call(messenger, wm, "setPosition", at);
  co_await call(messenger, wm, "show");
  co_await call(messenger, wm, "focus");
}

std::shared_ptr<WindowsShellIntegration> NoOpWindowsShellIntegration::instance() {
  static const auto kInstance = std::make_shared<NoOpWindowsShellIntegration>();
  return kInstance;
}

const base::state::Provider<std::shared_ptr<WindowsShellIntegration>>
    windowsShellIntegrationProvider("windowsShellIntegrationProvider", [](base::state::Ref& ref) {
      auto integration = NoOpWindowsShellIntegration::instance();
      // The instance is shared by the whole process and outlives any one container, so disposing
      // it must leave it usable for the next.
      ref.onDispose([integration] { integration->dispose(); });
      return integration;
    });

base::json::Json DesktopTransitionNotificationsProof::toJson() const {
  base::json::Json j = base::json::Json::object();
  j["supported"] = supported;
  j["enabled"] = enabled;
  j["rate_limited"] = false;
  // Without a reason the key is left out, not written as null.
  if (suppressedReason) j["suppressed_reason"] = *suppressedReason;
  return j;
}

DesktopTransitionNotificationProofStore& desktopTransitionNotificationProofStore() {
  // Created on first use and kept for the life of the process. The store offers no way to change
  // the proof, so readers keep seeing this value.
  static DesktopTransitionNotificationProofStore store(
      DesktopTransitionNotificationsProof{false, false, false, "unsupported_platform"});
  return store;
}

}  // namespace clientcore::shell
