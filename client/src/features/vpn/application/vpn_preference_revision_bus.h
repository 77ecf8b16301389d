#pragma once

// Announces that the stored VPN preferences changed, so every reader re-reads them now. Listeners
// do not read the number; a new value is the signal. Values published while nobody listens are
// lost.

#include <cstdint>
#include <memory>

#include "base/async/stream.h"
#include "base/state/providers.h"

namespace clientcore::vpn {

class VpnPreferenceRevisionBus {
 public:
  // The revision runs 1 .. 2^30 - 1 and then starts again at 1.
  static constexpr int64_t kMaxRevision = 1073741823;

  VpnPreferenceRevisionBus() = default;
  // Starts after the given revision (tests of the wrap-around).
  explicit VpnPreferenceRevisionBus(int64_t lastRevision) : revision_(lastRevision) {}

  // Raises the revision and adds it to the stream.
  void publish();
  base::async::Stream<int64_t> stream() const { return controller_.stream(); }
  int64_t revision() const { return revision_; }
  void dispose() { controller_.close(); }

 private:
  base::async::StreamController<int64_t> controller_ =
      base::async::StreamController<int64_t>::broadcast();
  int64_t revision_ = 0;
};

// One bus per container, closed with its provider.
extern const base::state::Provider<std::shared_ptr<VpnPreferenceRevisionBus>>
    vpnPreferenceRevisionBusProvider;
extern const base::state::StreamProvider<int64_t> vpnPreferenceRevisionStreamProvider;

void publishVpnPreferenceRevision(base::state::ProviderContainer& container);

}  // namespace clientcore::vpn
