#pragma once

// What the Diagnostics screen shows: the live system status, the assembled report and its
// bundle, the upload and its deletion, the network check and the local repair.

#include <optional>
#include <string>

#include "client/src/core/network/client_diagnostics_records.h"
#include "client/src/core/network/network_restriction_check.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/diagnostics/presentation/diagnostics_report_metadata.h"
#include "client/src/features/settings/data/settings_snapshot.h"
#include "client/src/features/subscription/data/subscription_cache_records.h"
#include "client/src/features/vpn/application/foreground_notification_permission.h"
#include "client/src/features/vpn/application/runtime_refresh_lease.h"
#include "client/src/features/vpn/application/tunnel_controller.h"
#include "client/src/features/vpn/data/vpn_catalog_types.h"

namespace clientcore::diagnostics {

// Immutable; every member's default is the value before anything was loaded or run, so a
// default-constructed state is the one operations fall back to without a built state.
struct DiagnosticsViewState {
  std::optional<std::string> exportedJson;
  std::optional<DiagnosticsExportFile> exportedFile;
  std::optional<std::string> exportedSupportPacketJson;
  bool isExporting = false;
  std::optional<DiagnosticsMessageCode> exportError;
  std::optional<network::ClientDiagnosticsUploadReceipt> uploadReceipt;
  bool isUploading = false;
  std::optional<DiagnosticsMessageCode> uploadError;
  bool isDeletingUpload = false;
  bool uploadDeleted = false;
  std::optional<DiagnosticsMessageCode> deleteUploadError;
  bool isRepairingLocalState = false;
  std::optional<DiagnosticsMessageCode> localRepairMessage;
  std::optional<std::string> localRepairDetail;
  std::optional<DiagnosticsMessageCode> localRepairError;
  settings::SettingsSnapshot settings;
  tunnel::TunnelSnapshot tunnelSnapshot;
  subscription::SubscriptionRefreshStatus subscriptionRefresh;
  vpn::RuntimeRefreshStatus runtimeRefresh;
  vpn::ForegroundNotificationPermissionStatus foregroundNotificationPermission;
  vpn::ConnectTelemetryStatus connectTelemetry;
  vpn::ConnectivityProbeStatus connectivityProbe;
  std::optional<network::NetworkRestrictionReport> networkCheck;
  bool isCheckingNetwork = false;
  vpn::VpnProtocolPreference protocolPreference = vpn::VpnProtocolPreference::automatic;

  // A member left unset keeps its value; a clear flag empties its member even when a value is
  // given too. The network check and the status records cannot be emptied by a copy.
  struct Changes {
    std::optional<std::string> exportedJson = std::nullopt;
    std::optional<DiagnosticsExportFile> exportedFile = std::nullopt;
    std::optional<std::string> exportedSupportPacketJson = std::nullopt;
    std::optional<bool> isExporting = std::nullopt;
    std::optional<DiagnosticsMessageCode> exportError = std::nullopt;
    std::optional<network::ClientDiagnosticsUploadReceipt> uploadReceipt = std::nullopt;
    std::optional<bool> isUploading = std::nullopt;
    std::optional<DiagnosticsMessageCode> uploadError = std::nullopt;
    std::optional<bool> isDeletingUpload = std::nullopt;
    std::optional<bool> uploadDeleted = std::nullopt;
    std::optional<DiagnosticsMessageCode> deleteUploadError = std::nullopt;
    std::optional<bool> isRepairingLocalState = std::nullopt;
    std::optional<DiagnosticsMessageCode> localRepairMessage = std::nullopt;
    std::optional<std::string> localRepairDetail = std::nullopt;
    std::optional<DiagnosticsMessageCode> localRepairError = std::nullopt;
    std::optional<settings::SettingsSnapshot> settings = std::nullopt;
    std::optional<tunnel::TunnelSnapshot> tunnelSnapshot = std::nullopt;
    std::optional<subscription::SubscriptionRefreshStatus> subscriptionRefresh = std::nullopt;
    std::optional<vpn::RuntimeRefreshStatus> runtimeRefresh = std::nullopt;
    std::optional<vpn::ForegroundNotificationPermissionStatus> foregroundNotificationPermission =
        std::nullopt;
    std::optional<vpn::ConnectTelemetryStatus> connectTelemetry = std::nullopt;
    std::optional<vpn::ConnectivityProbeStatus> connectivityProbe = std::nullopt;
    std::optional<network::NetworkRestrictionReport> networkCheck = std::nullopt;
    std::optional<bool> isCheckingNetwork = std::nullopt;
    std::optional<vpn::VpnProtocolPreference> protocolPreference = std::nullopt;

    bool clearExportedJson = false;
    bool clearExportedFile = false;
    bool clearExportedSupportPacketJson = false;
    bool clearExportError = false;
    bool clearUploadReceipt = false;
    bool clearUploadError = false;
    bool clearDeleteUploadError = false;
    bool clearLocalRepairMessage = false;
    bool clearLocalRepairDetail = false;
    bool clearLocalRepairError = false;
  };
  DiagnosticsViewState copyWith(Changes changes) const;
};

}  // namespace clientcore::diagnostics
