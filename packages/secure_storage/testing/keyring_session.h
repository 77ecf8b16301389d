#pragma once

// A real secret service for tests and benchmarks: a session bus of the program's own that
// activates no services, a temporary HOME and XDG tree, and an unlocked gnome-keyring that a
// program starts on that bus when it wants one.

#include <chrono>
#include <memory>

#include "base/async/glib_event_loop.h"
#include "engine/binary_messenger.h"
#include "engine/engine_project.h"
#include "engine/plugin_registry.h"
#include "packages/secure_storage/src/platform_secure_vault.h"

namespace secure_storage::fakes {

// Re-runs the program (same arguments) inside the private session unless it already runs in
// one; returns only inside it. Skipped for "--gtest_list_tests".
void enterPrivateSecretServiceSession(int argc, char** argv);

// Starts an unlocked keyring on this session's bus and waits for it to own its name; false when
// it did not appear within the limit.
bool startKeyring(std::chrono::seconds limit = std::chrono::seconds(20));

// The engine's host side with the secure-storage plug-in, and the client side to reach it.
class SecureStorageBed {
 public:
  SecureStorageBed();
  std::shared_ptr<SecureStorage> makeStorage() { return makeChannelSecureStorage(link_.app()); }
  base::async::GlibEventLoop& loop() { return loop_; }
  // Turns the loop until `f` completes; false on time-out.
  template <typename F>
  bool settle(const F& f, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return loop_.runUntil([&] { return f.isDone(); }, limit);
  }

 private:
  base::async::GlibEventLoop loop_;
  engine::MessengerLink link_;
  engine::EngineProject project_;
  engine::PluginRegistry registry_;
};

}  // namespace secure_storage::fakes
