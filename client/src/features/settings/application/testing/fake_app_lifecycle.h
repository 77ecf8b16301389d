/*
 * Holds the last state and the listeners in open fields, so that a test can set a state silently,
 * report one to the listeners or count who is registered.
 */
#pragma once

#include <functional>
#include <map>
#include <optional>

#include "client/src/features/settings/application/network_trust.h"

namespace clientcore::settings::testing {

// The engine's lifecycle events as a test reports them.
class FakeAppLifecycle final : public AppLifecycleEvents {
 public:
  std::optional<AppLifecycleState> lastState() const override { return last; }
  int addListener(std::function<void(AppLifecycleState)> listener) override {
    listeners[++nextId] = std::move(listener);
    return nextId;
  }
  void removeListener(int id) override { listeners.erase(id); }
  void report(AppLifecycleState s) {
    last = s;
    // Calls a copy, since a listener may add or remove listeners meanwhile; one removed during the
    // report is still called.
    auto copy = listeners;
    for (auto& [id, listener] : copy) listener(s);
  }

  std::optional<AppLifecycleState> last;
  std::map<int, std::function<void(AppLifecycleState)>> listeners;
  int nextId = 0;
};

}  // namespace clientcore::settings::testing
