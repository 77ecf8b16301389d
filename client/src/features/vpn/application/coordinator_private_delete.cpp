// Deleting a private server profile as a flight of the coordinator: the tunnel is brought off the
// profile (and the host forgets it) before the profile leaves the vault, and connects wait.

#include <string>

#include "base/async/errors.h"
#include "base/async/event_loop.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/private_servers/application/private_server_selection.h"
#include "client/src/features/private_servers/data/private_server_repository.h"
#include "client/src/features/vpn/application/tunnel_controller.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

namespace clientcore::vpn {

using base::async::Future;
using tunnel::TunnelSnapshot;

// Deletes a private server profile in logged stages, one deletion after another. The outer call
// stores the running flight and hands it to the next deletion, which waits for it before it looks
// at the tunnel. The stages then read a fresh host snapshot, refuse if a connect is in the way,
// take the tunnel down where needed and only then remove the profile from the vault. A progress
// object shared by the flight and its stages holds the current stage, so a failure can be logged
// with the place where it happened.
struct VpnConnectionCoordinator::DeletionProgress {
  std::string stage = "admission_begin";
  base::async::TimePoint startedAt = base::async::EventLoop::current().now();

  int64_t elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               base::async::EventLoop::current().now() - startedAt)
        .count();
  }
  void enter(const std::string& next) {
    stage = next;
    platform::diagLog("[PRIVATE-DELETE] stage=" + stage +
                      " elapsed_ms=" + std::to_string(elapsedMs()));
  }
};

// Returns a flight that is also kept in the member while it is the latest one. The previous flight
// is read before the member is overwritten, otherwise the new deletion would have nothing to queue
// behind.
Future<void> VpnConnectionCoordinator::deletePrivateProfile(
    private_servers::PrivateServerProfile profile) {
  auto progress = std::make_shared<DeletionProgress>();
  std::optional<Future<void>> earlier = _privateProfileDeleteFlight;
  Future<void> flight = deletionFlight(shared_from_this(), std::move(profile), earlier, progress);
  _privateProfileDeleteFlight = flight;
  uint64_t serial = ++_privateProfileDeleteSerial;
  // Only the latest deletion clears the member. If A has serial 1 and B has serial 2, A's
  // completion finds 2 and leaves B's flight in place.
  flight.onComplete([weak = weak_from_this(), serial] {
    auto c = weak.lock();
    if (c && c->_privateProfileDeleteSerial == serial) c->_privateProfileDeleteFlight.reset();
  });
  return flight;
}

// Wraps the stages to log a failure with the last stage entered, then rethrows the same exception
// so that the caller still sees its type.
Future<void> VpnConnectionCoordinator::deletionFlight(Self self,
                                                      private_servers::PrivateServerProfile profile,
                                                      std::optional<Future<void>> earlier,
                                                      std::shared_ptr<DeletionProgress> progress) {
  std::exception_ptr failure;
  try {
    Future<void> stages = deletionStages(self, std::move(profile), std::move(earlier), progress);
    co_await stages;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    platform::diagLog("[PRIVATE-DELETE] failed_stage=" + progress->stage +
                      " error_type=" + platform::errorClassName(failure) +
                      " elapsed_ms=" + std::to_string(progress->elapsedMs()));
    std::rethrow_exception(failure);
  }
}

Future<void> VpnConnectionCoordinator::deletionStages(Self self,
                                                      private_servers::PrivateServerProfile profile,
                                                      std::optional<Future<void>> earlier,
                                                      std::shared_ptr<DeletionProgress> progress) {
  progress->enter("admission_begin");
  // The elapsed time in the log includes this wait, since the progress clock starts when the
  // deletion is requested.
  if (earlier) co_await *earlier;
  Future<TunnelSnapshot> first =
      base::state::readFuture(self->container_, tunnelControllerProvider);
  co_await first;
  // The decisions below rest on this snapshot, so it is requested from the host after the wait,
  // when an earlier deletion may have changed the tunnel.
  Future<TunnelSnapshot> reading =
      self->controller().refreshHostSnapshot("private_profile_delete_admission", true);
  TunnelSnapshot snapshot = co_await reading;

  const std::string key = "private:" + profile.id();
  const bool onThisProfile = snapshot.serverId == key;
  // Needs the connected phase: a tunnel still on its way to another server is not counted here and
  // falls under settingUp.
  const bool onAnotherServer =
      snapshot.phase == tunnel::TunnelPhase::connected && snapshot.serverId && !onThisProfile;
  const bool settingUp =
      tunnel::isActivePhase(snapshot.phase) && !onThisProfile && !onAnotherServer;
  // Two cases are refused before anything is changed: a connect flight while another server is
  // connected, and an active tunnel that is neither on this profile nor connected elsewhere. A
  // settled connection to another server passes and keeps running, because the disconnect block
  // below is skipped for it.
  if ((onAnotherServer && self->_connectFlight) || settingUp) {
    throw base::async::StateError("private_profile_delete_busy");
  }

  if (!onAnotherServer) {
    progress->enter("disconnect_begin");
    // Only a tunnel on this very profile is the user's own disconnect; an idle or failed tunnel
    // must not store an auto-connect suppression for an unrelated deletion.
    Future<void> disconnecting = self->disconnect(onThisProfile);
    co_await disconnecting;
    progress->enter("disconnect_complete");
    progress->enter("native_forget_begin");
    // Runs after the disconnect and before the vault removal. If either step throws, the vault
    // stage is not reached and the profile stays stored.
    Future<void> forgetting = self->bridge()->forgetResumableRuntimeProfile();
    co_await forgetting;
    progress->enter("native_forget_complete");
  }

  progress->enter("vault_delete_begin");
  auto repository = self->container_.read(private_servers::privateServerRepositoryProvider);
  Future<void> removing = repository->remove(profile.id());
  co_await removing;
  progress->enter("vault_delete_complete");
  // The selection may still hold the removed profile, so it is invalidated once the vault removal
  // has succeeded.
  self->container_.invalidate(private_servers::selectedPrivateServerProvider);
}

}  // namespace clientcore::vpn
