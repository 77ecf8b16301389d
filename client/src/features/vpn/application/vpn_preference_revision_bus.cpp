/*
 * Counts preference changes and sends the new count through a per-container bus, whose stream
 * closes when the bus provider is disposed.
 */
#include "client/src/features/vpn/application/vpn_preference_revision_bus.h"

namespace clientcore::vpn {

void VpnPreferenceRevisionBus::publish() {
  // At 1073741823 the next revision is 1, not 0, so 0 remains the value of a default-built bus
  // that has not published yet.
  revision_ = revision_ < kMaxRevision ? revision_ + 1 : 1;
  if (!controller_.isClosed()) controller_.add(revision_);
}

const base::state::Provider<std::shared_ptr<VpnPreferenceRevisionBus>>
    vpnPreferenceRevisionBusProvider("vpnPreferenceRevisionBusProvider", [](base::state::Ref& ref) {
      auto bus = std::make_shared<VpnPreferenceRevisionBus>();
      ref.onDispose([bus] { bus->dispose(); });
      return bus;
    });

const base::state::StreamProvider<int64_t> vpnPreferenceRevisionStreamProvider(
    "vpnPreferenceRevisionStreamProvider",
    [](base::state::Ref& ref) { return ref.watch(vpnPreferenceRevisionBusProvider)->stream(); });

void publishVpnPreferenceRevision(base::state::ProviderContainer& container) {
  container.read(vpnPreferenceRevisionBusProvider)->publish();
}

}  // namespace clientcore::vpn
