/*
 * Supplies the shared error instances, the failure texts and the bounded host read that the
 * connect and disconnect routines rely on. A read that passes its limit ends in the shared poll
 * timeout, which callers tell apart by type from a read that really failed. A candidate failure's
 * text is assembled from the most specific detail at hand, with the proof failure's name added
 * when its cause carries one.
 */
#include "client/src/features/vpn/application/coordinator_errors.h"

#include "base/async/combinators.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"

namespace clientcore::vpn {

using product_truth::CustomerConnectionProofFailure;

// Built on first use, which C++ makes thread-safe for a local static. Callers get a reference to
// one pointer and must recognise the error by type.
const std::exception_ptr& ConnectSupersededException::instance() {
  static const std::exception_ptr kInstance = std::make_exception_ptr(ConnectSupersededException());
  return kInstance;
}

const std::exception_ptr& HostSnapshotPollTimeout::instance() {
  static const std::exception_ptr kInstance = std::make_exception_ptr(HostSnapshotPollTimeout());
  return kInstance;
}

// Takes the first detail present: error code, then phase, then the cause's class name. With detail
// D and a cause carrying runtimeProofStale, the brackets hold "D; proof=runtimeProofStale". The
// constructor calls it before the fields are moved into the object.
std::string ManagedIngressCandidateFailure::messageOf(
    const ManagedIngressCandidateFailureFields& fields) {
  std::string detail;
  if (fields.errorCode) {
    detail = std::string(tunnel::wireName(*fields.errorCode));
  } else if (fields.phase) {
    detail = std::string(tunnel::tunnelPhaseName(*fields.phase));
  } else {
    detail = platform::errorClassName(fields.cause);
  }
  // Rethrowing an empty exception_ptr is undefined, hence the guard. The rethrow only serves to
  // inspect the cause's type, so other types are swallowed.
  if (fields.cause) {
    try {
      std::rethrow_exception(fields.cause);
    } catch (const NetworkDiagnosisProofTimeoutStateError& e) {
      if (e.proofFailure()) detail += "; proof=" + std::string(proofFailureName(*e.proofFailure()));
    } catch (...) {
    }
  }
  return "Managed ingress candidate failed at " + std::string(wireName(fields.stage)) + " (" +
         detail + ").";
}

base::async::Future<tunnel::TunnelSnapshot> boundedHostRead(
    base::async::Future<tunnel::TunnelSnapshot> read) {
  // The limit ends only this wait. The caller keeps its own future for the read and can pass it in
  // again.
  return base::async::timeout<tunnel::TunnelSnapshot>(
      read, tunnel::kHostSnapshotReadLimit, []() -> tunnel::TunnelSnapshot {
        std::rethrow_exception(HostSnapshotPollTimeout::instance());
      });
}

std::string_view proofFailureName(CustomerConnectionProofFailure failure) {
  switch (failure) {
    case CustomerConnectionProofFailure::nativeRuntimeMissing:
      return "nativeRuntimeMissing";
    case CustomerConnectionProofFailure::serverDrift:
      return "serverDrift";
    case CustomerConnectionProofFailure::protocolDrift:
      return "protocolDrift";
    case CustomerConnectionProofFailure::routingMissing:
      return "routingMissing";
    case CustomerConnectionProofFailure::routingDrift:
      return "routingDrift";
    case CustomerConnectionProofFailure::connectedEpochMissing:
      return "connectedEpochMissing";
    case CustomerConnectionProofFailure::runtimeProofStale:
      return "runtimeProofStale";
    case CustomerConnectionProofFailure::staleConnectionEpoch:
      return "staleConnectionEpoch";
    case CustomerConnectionProofFailure::dnsApplicabilityUnknown:
      return "dnsApplicabilityUnknown";
    case CustomerConnectionProofFailure::dnsProofMissing:
      return "dnsProofMissing";
    case CustomerConnectionProofFailure::platformApplicabilityUnknown:
      return "platformApplicabilityUnknown";
    case CustomerConnectionProofFailure::appleRouteEnforcementUnknown:
      return "appleRouteEnforcementUnknown";
    case CustomerConnectionProofFailure::appleRouteEnforcementMissing:
      return "appleRouteEnforcementMissing";
    case CustomerConnectionProofFailure::appleFullCaptureUnknown:
      return "appleFullCaptureUnknown";
    case CustomerConnectionProofFailure::appleFullCaptureMissing:
      return "appleFullCaptureMissing";
  }
  // Reached for a value outside the listed members; a new member needs its own case above to be
  // named in texts.
  return "unknown";
}

}  // namespace clientcore::vpn
