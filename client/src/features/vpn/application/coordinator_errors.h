#pragma once

// The connection coordinator's own failures. Their names in texts begin with an underscore, which
// C++ reserves, so each carries its name as a member.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/errors.h"
#include "base/async/future.h"
#include "client/src/core/platform/error_is.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/session/data/customer_connect_failure.h"
#include "client/src/features/vpn/application/customer_connection_proof.h"
#include "client/src/features/vpn/application/network_diagnosis_types.h"
#include "client/src/features/vpn/application/tunnel_controller.h"

namespace clientcore::vpn {

// The command generation moved: the routine stops without changing anything. One constant
// instance.
class ConnectSupersededException final : public std::exception, public platform::NamedErrorClass {
 public:
  const char* what() const noexcept override { return "_ConnectSupersededException"; }
  std::string_view errorClassName() const noexcept override {
    return "_ConnectSupersededException";
  }
  static const std::exception_ptr& instance();
};

// A host snapshot read took longer than its 500 ms bound. One constant instance.
class HostSnapshotPollTimeout final : public std::exception, public platform::NamedErrorClass {
 public:
  const char* what() const noexcept override { return "_HostSnapshotPollTimeout"; }
  std::string_view errorClassName() const noexcept override { return "_HostSnapshotPollTimeout"; }
  static const std::exception_ptr& instance();
};

// A proof or the failover budget ran out.
class NetworkDiagnosisProofTimeoutStateError final : public base::async::StateError,
                                                     public platform::NamedErrorClass {
 public:
  explicit NetworkDiagnosisProofTimeoutStateError(
      const std::string& message,
      std::optional<product_truth::CustomerConnectionProofFailure> proofFailure = std::nullopt)
      : StateError(message), proofFailure_(proofFailure) {}
  const std::optional<product_truth::CustomerConnectionProofFailure>& proofFailure() const {
    return proofFailure_;
  }
  std::string_view errorClassName() const noexcept override {
    return "_NetworkDiagnosisProofTimeoutStateError";
  }

 private:
  std::optional<product_truth::CustomerConnectionProofFailure> proofFailure_;
};

// One failed candidate attempt under a failover deadline, as the failover loop judges it.
struct ManagedIngressCandidateFailureFields {
  std::exception_ptr cause;
  NetworkDiagnosisConnectionStage stage = NetworkDiagnosisConnectionStage::unknown;
  ConnectivityProbeStatus probe;
  std::optional<tunnel::TunnelPhase> phase;
  std::optional<tunnel::TunnelErrorCode> errorCode;
  product_truth::CustomerConnectFailureReason reason =
      product_truth::CustomerConnectFailureReason::unknown;
  bool hostBundleFailureUnrefuted = true;
};

class ManagedIngressCandidateFailure final : public base::async::StateError,
                                             public platform::NamedErrorClass {
 public:
  explicit ManagedIngressCandidateFailure(ManagedIngressCandidateFailureFields fields)
      : StateError(messageOf(fields)), fields_(std::move(fields)) {}
  const std::exception_ptr& failureCause() const { return fields_.cause; }
  NetworkDiagnosisConnectionStage failureStage() const { return fields_.stage; }
  const ConnectivityProbeStatus& failureProbe() const { return fields_.probe; }
  std::optional<tunnel::TunnelPhase> failurePhase() const { return fields_.phase; }
  std::optional<tunnel::TunnelErrorCode> failureErrorCode() const { return fields_.errorCode; }
  product_truth::CustomerConnectFailureReason failureReason() const { return fields_.reason; }
  bool hostBundleFailureUnrefuted() const { return fields_.hostBundleFailureUnrefuted; }
  std::string_view errorClassName() const noexcept override {
    return "_ManagedIngressCandidateFailure";
  }

  // "Managed ingress candidate failed at <stage> (<code, else phase, else cause type>[; proof=
  // <failure>])."
  static std::string messageOf(const ManagedIngressCandidateFailureFields& fields);

 private:
  ManagedIngressCandidateFailureFields fields_;
};

using platform::errorIs;

// Whether the error is the coordinator's supersession.
inline bool isConnectSuperseded(const std::exception_ptr& error) {
  return errorIs<ConnectSupersededException>(error);
}

// The host read if it answers within 500 ms; HostSnapshotPollTimeout otherwise, the read left
// running so that the next poll can wait for the same one.
base::async::Future<tunnel::TunnelSnapshot> boundedHostRead(
    base::async::Future<tunnel::TunnelSnapshot> read);

// The member's own name ("runtimeProofStale").
std::string_view proofFailureName(product_truth::CustomerConnectionProofFailure failure);

}  // namespace clientcore::vpn
