#include "client/src/features/settings/application/physical_network_sampling.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/async/combinators.h"
#include "base/async/stream.h"
#include "base/async/timer.h"
#include "base/state/provider_container.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/settings/application/network_trust.h"

namespace clientcore::settings {

namespace {

using base::async::Future;
using base::state::ProviderContainer;
using base::state::Ref;
using tunnel::PhysicalNetworkSnapshot;
using tunnel::unknownPhysicalNetwork;

// Whether the reader's provider state still stands and the app may watch the network now. A
// monitoring provider that cannot be read counts as not allowed.
bool mayReport(const std::shared_ptr<bool>& alive, ProviderContainer* container) {
  if (!*alive) return false;
  try {
    return container->read(networkTrustAppNetworkMonitoringProvider);
  } catch (...) {
    return false;
  }
}

Future<PhysicalNetworkSnapshot> readPhysicalNetwork(
    std::shared_ptr<tunnel::TunnelHostBridge> bridge, std::shared_ptr<bool> alive,
    ProviderContainer* container) {
  if (!mayReport(alive, container)) co_return unknownPhysicalNetwork;
  auto* host = dynamic_cast<tunnel::PhysicalNetworkHostBridge*>(bridge.get());
  if (host == nullptr) co_return unknownPhysicalNetwork;
  std::optional<PhysicalNetworkSnapshot> answer;
  try {
    Future<PhysicalNetworkSnapshot> asking =
        base::async::timeout(host->getPhysicalNetwork(), kPhysicalNetworkReadLimit);
    answer = co_await asking;
  } catch (...) {
    co_return unknownPhysicalNetwork;
  }
  if (!mayReport(alive, container)) co_return unknownPhysicalNetwork;
  co_return std::move(*answer);
}

// One instance of the stream; lives as long as its provider state.
class PhysicalNetworkSampler final : public std::enable_shared_from_this<PhysicalNetworkSampler> {
 public:
  PhysicalNetworkSampler(PhysicalNetworkReader reader, bool resample,
                         base::async::Duration interval)
      : reader_(std::move(reader)), resample_(resample), interval_(interval) {}

  base::async::Stream<PhysicalNetworkSnapshot> stream() const { return out_.stream(); }

  void onLastListenerLeft() {
    ++cancelCount_;
    listening_ = false;
    timer_.cancel();
  }
  void onListenerBack() {
    listening_ = true;
    sample();
  }
  void dispose() {
    disposed_ = true;
    timer_.cancel();
    out_.close();
  }

  void sample() {
    if (disposed_ || !listening_ || sampling_) return;
    sampling_ = true;
    int startedAt = cancelCount_;
    reading_ = reader_();
    // The callback holds the sampler weakly and reads the future from it, so a read that never
    // ends keeps nothing alive.
    reading_->onComplete([weak = weak_from_this(), startedAt] {
      auto self = weak.lock();
      if (!self) return;
      Future<PhysicalNetworkSnapshot> reading = *std::exchange(self->reading_, std::nullopt);
      self->sampling_ = false;
      if (self->disposed_ || !self->listening_) return;
      if (self->cancelCount_ != startedAt) {
        self->sample();  // the listeners came back after this read began: it may be stale
        return;
      }
      // The reader gives the unknown network rather than fail; an override that fails anyway
      // must not stop the sampling.
      self->out_.add(reading.error() ? unknownPhysicalNetwork : reading.value());
      if (self->resample_) {
        self->timer_ = base::async::Timer::once(self->interval_, [weak] {
          if (auto again = weak.lock()) again->sample();
        });
      }
    });
  }

 private:
  PhysicalNetworkReader reader_;
  bool resample_;
  base::async::Duration interval_;
  base::async::StreamController<PhysicalNetworkSnapshot> out_;
  bool disposed_ = false;
  bool listening_ = true;
  bool sampling_ = false;
  std::optional<Future<PhysicalNetworkSnapshot>> reading_;
  int cancelCount_ = 0;
  base::async::Timer timer_;
};

}  // namespace

const base::state::Provider<PhysicalNetworkReader> physicalNetworkReaderProvider(
    "physicalNetworkReaderProvider", [](Ref& ref) -> PhysicalNetworkReader {
      std::shared_ptr<tunnel::TunnelHostBridge> bridge =
          ref.watch(tunnel::tunnelHostBridgeProvider);
      auto alive = std::make_shared<bool>(true);
      ref.onDispose([alive] { *alive = false; });
      ProviderContainer* container = &ref.container();
      return [bridge, alive, container] { return readPhysicalNetwork(bridge, alive, container); };
    });

const base::state::StreamProvider<PhysicalNetworkSnapshot> physicalNetworkProvider(
    "physicalNetworkProvider", [](Ref& ref) -> base::async::Stream<PhysicalNetworkSnapshot> {
      if (!ref.watch(networkTrustAppNetworkMonitoringProvider)) {
        base::async::StreamController<PhysicalNetworkSnapshot> fixed;
        fixed.add(unknownPhysicalNetwork);
        fixed.close();
        return fixed.stream();
      }
      PhysicalNetworkReader reader = ref.watch(physicalNetworkReaderProvider);
      std::shared_ptr<tunnel::TunnelHostBridge> bridge =
          ref.watch(tunnel::tunnelHostBridgeProvider);
      // Reading again on a timer is for the host-channel bridge alone.
      bool resample = dynamic_cast<tunnel::HostChannelTunnelBridge*>(bridge.get()) != nullptr;
      auto interval = ref.watch(physicalNetworkPollIntervalProvider);
      auto sampler =
          std::make_shared<PhysicalNetworkSampler>(std::move(reader), resample, interval);
      ref.onCancel([sampler] { sampler->onLastListenerLeft(); });
      ref.onResume([sampler] { sampler->onListenerBack(); });
      ref.onDispose([sampler] { sampler->dispose(); });
      sampler->sample();
      return sampler->stream();
    });

}  // namespace clientcore::settings
