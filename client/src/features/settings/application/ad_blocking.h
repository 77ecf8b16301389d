#pragma once

// The service-side DNS filtering switch for the settings screen: read for the signed-in session,
// switched optimistically, one switch after another, and results of an older session or build
// dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/async/generation.h"
#include "base/async/serial_queue.h"
#include "base/state/providers.h"
#include "client/src/core/network/ad_blocking_state.h"

namespace clientcore::settings {

// The signed-in session's id; changes only when the id does, so token refreshes rebuild nothing.
extern const base::state::Provider<std::optional<std::string>> adBlockingSessionIdProvider;

class AdBlockingNotifier final : public base::state::AsyncNotifier<std::optional<AdBlockingState>>,
                                 public std::enable_shared_from_this<AdBlockingNotifier> {
 public:
  // The state for the current session, or none without one.
  base::async::Future<std::optional<AdBlockingState>> build(base::state::Ref& ref) override;

  // Shows the requested value at once and completes when the service has answered (at once when
  // there is nothing to switch). Fails with the request's failure, after restoring the last
  // answer, or with SessionOperationCancelled when the session or build has moved on.
  base::async::Future<void> setEnabled(bool enabled);

  bool _isCurrent(uint64_t generation, const std::optional<std::string>& sessionId) const;
  void _checkCurrent(uint64_t generation, const std::optional<std::string>& sessionId) const;

 private:
  static base::async::Future<std::optional<AdBlockingState>> fetch(
      std::weak_ptr<AdBlockingNotifier> self, uint64_t generation, std::string sessionId,
      base::async::Future<AdBlockingState> request);
  static base::async::Future<void> applySwitch(std::weak_ptr<AdBlockingNotifier> self,
                                               uint64_t generation,
                                               std::optional<std::string> sessionId,
                                               uint64_t mutation, bool enabled);

  std::optional<std::string> currentSessionId() const;
  std::optional<std::string> currentAccessToken() const;

  base::async::Generation buildGeneration_;
  uint64_t mutationCounter_ = 0;
  base::async::SerialQueue chain_;
  std::optional<AdBlockingState> lastGood_;
};

extern const base::state::AsyncNotifierProvider<AdBlockingNotifier> adBlockingProvider;

}  // namespace clientcore::settings
