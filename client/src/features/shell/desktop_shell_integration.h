#pragma once

// How the client meets the desktop: the window contract applied after the first frame, the
// shell integration hook (a no-op on Linux) and the transition-notifications proof.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/async/future.h"
#include "base/json/json.h"
#include "base/state/providers.h"
#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"

namespace clientcore::app {
class AppRouter;
}

namespace clientcore::shell {

inline constexpr char kWindowManagerChannel[] = "vantorell/window_manager";
inline constexpr char kScreenRetrieverChannel[] = "vantorell/screen_retriever";
inline constexpr int kWindowMinWidth = 420;
inline constexpr int kWindowMinHeight = 620;
inline constexpr int kWindowWidth = 1040;
inline constexpr int kWindowHeight = 720;

// A window-manager or screen call that the platform answered with an error.
class WindowManagerError : public std::runtime_error {
 public:
  WindowManagerError(std::string code, std::optional<std::string> message);
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

struct WindowPosition {
  int x = 0;
  int y = 0;
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};
// The position that centres a window of the size in the visible area, its top-left corner kept
// inside that area.
WindowPosition centredWindowPosition(double width, double height, double visibleX, double visibleY,
                                     double visibleWidth, double visibleHeight);

// Sizes, centres, shows and focuses the window; the first failing call ends it with its error.
base::async::Future<void> applyDesktopShellWindowContract(engine::BinaryMessenger& messenger);

class WindowsShellIntegration {
 public:
  virtual ~WindowsShellIntegration() = default;
  virtual base::async::Future<void> start(std::shared_ptr<app::AppRouter> router) = 0;
  virtual base::async::Future<void> refreshSnapshot() = 0;
  virtual void dispose() = 0;
};

// The Linux desktop keeps an ordinary window: nothing to follow.
class NoOpWindowsShellIntegration final : public WindowsShellIntegration {
 public:
  static std::shared_ptr<WindowsShellIntegration> instance();
  base::async::Future<void> start(std::shared_ptr<app::AppRouter>) override {
    return base::async::Future<void>::ready();
  }
  base::async::Future<void> refreshSnapshot() override {
    return base::async::Future<void>::ready();
  }
  void dispose() override {}
};

extern const base::state::Provider<std::shared_ptr<WindowsShellIntegration>>
    windowsShellIntegrationProvider;

struct DesktopTransitionNotificationsProof {
  bool supported = false;
  bool enabled = false;
  bool rateLimited = false;
  std::optional<std::string> suppressedReason;
  base::json::Json toJson() const;
};

class DesktopTransitionNotificationProofStore {
 public:
  explicit DesktopTransitionNotificationProofStore(DesktopTransitionNotificationsProof proof)
      : proof_(std::move(proof)) {}
  const DesktopTransitionNotificationsProof& current() const { return proof_; }

 private:
  DesktopTransitionNotificationsProof proof_;
};

DesktopTransitionNotificationProofStore& desktopTransitionNotificationProofStore();

}  // namespace clientcore::shell
