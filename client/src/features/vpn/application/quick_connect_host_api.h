#pragma once

// The two host-channel APIs through which the system shell leaves quick-connect requests: the app
// reads and clears pending intents (QuickConnectHostApi) and the host announces that one is
// available (QuickConnectAppApi). The desktop runner serves neither, so every call here fails
// with the channel error.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "engine/binary_messenger.h"

namespace clientcore::vpn {

class QuickConnectHostApi {
 public:
  explicit QuickConnectHostApi(engine::BinaryMessenger& messenger, std::string suffix = "");
  virtual ~QuickConnectHostApi() = default;
  QuickConnectHostApi(const QuickConnectHostApi&) = delete;
  QuickConnectHostApi& operator=(const QuickConnectHostApi&) = delete;

  const std::string& channelSuffix() const { return suffix_; }

  // True when an open-and-connect intent was pending; the host forgets it.
  virtual base::async::Future<bool> consumeOpenConnectIntent();
  // The pending routing-mode intent, left pending.
  virtual base::async::Future<std::optional<std::string>> peekPendingRoutingModeIntent();
  virtual base::async::Future<void> clearPendingRoutingModeIntent();

 private:
  engine::BinaryMessenger& messenger_;
  std::string suffix_;
};

class QuickConnectAppApi {
 public:
  // Installs onQuickConnectIntentAvailable on its channel, or removes it when given none. The
  // reply is an empty list; a host-call error thrown by the handler is replied as [code, message,
  // details], any other as ["error", its text, null].
  static void setUp(engine::BinaryMessenger& messenger,
                    std::function<void()> onQuickConnectIntentAvailable,
                    const std::string& suffix = "");
};

// The host API on the app's messenger with the empty suffix.
extern const base::state::Provider<std::shared_ptr<QuickConnectHostApi>>
    quickConnectHostApiProvider;

}  // namespace clientcore::vpn
