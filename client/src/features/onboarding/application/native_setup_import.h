#pragma once

// Activation codes from the platform: a QR scan, text in a photo, or text another app shared.
// A bridge on the engine's method channel delivers the raw text; the controller screens it for
// anything unsafe and extracts the code. The Linux runner answers none of these calls, so here
// every import reports "unavailable" and the person types the code.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/standard_codec.h"

namespace clientcore::onboarding {

enum class ClientNativeSetupImportSource { qrScan, photoImport, sharedText };
enum class ClientNativeSetupImportStatus {
  imported,
  cancelled,
  permissionDenied,
  unavailable,
  badPayload,
};

inline constexpr char kNativeSetupImportChannel[] = "com.vantorell.client/native_setup_import";
inline constexpr char kNativeSetupImportUnavailable[] =
    "Native setup import bridge is unavailable. Use manual activation code entry and retry after "
    "the platform capability is restored.";

struct ClientNativeSetupImportPayload {
  ClientNativeSetupImportStatus status = ClientNativeSetupImportStatus::badPayload;
  std::optional<std::string> text;           // only with imported
  std::optional<std::string> blockedReason;  // only with unavailable
  bool operator==(const ClientNativeSetupImportPayload&) const = default;
};

struct ClientNativeSetupImportResult {
  ClientNativeSetupImportSource source = ClientNativeSetupImportSource::qrScan;
  ClientNativeSetupImportStatus status = ClientNativeSetupImportStatus::badPayload;
  std::optional<std::string> activationCode;  // only with imported
  bool operator==(const ClientNativeSetupImportResult&) const = default;
};

// "scanQrCode", "importPhotoText", "consumeSharedSetupText".
std::string_view nativeSetupImportMethod(ClientNativeSetupImportSource source);

// The native side's answer map read as a payload.
ClientNativeSetupImportPayload payloadFromAnswer(const engine::EncodableValue& answer);
// A failed call read as a payload; none for failures the caller must see.
std::optional<ClientNativeSetupImportPayload> payloadFromFailure(
    const engine::MethodResponse& response);

class ClientNativeSetupImportBridge {
 public:
  virtual ~ClientNativeSetupImportBridge() = default;
  virtual base::async::Future<ClientNativeSetupImportPayload> call(
      ClientNativeSetupImportSource source) = 0;
};

class MethodChannelClientNativeSetupImportBridge final : public ClientNativeSetupImportBridge {
 public:
  explicit MethodChannelClientNativeSetupImportBridge(engine::BinaryMessenger& messenger);
  base::async::Future<ClientNativeSetupImportPayload> call(
      ClientNativeSetupImportSource source) override;

 private:
  engine::BinaryMessenger& messenger_;
};

class ClientNativeSetupImportController {
 public:
  using ParseCode = std::function<std::optional<std::string>(std::string_view)>;

  // webHost: the service's public web host that trusted https links must name.
  ClientNativeSetupImportController(std::shared_ptr<ClientNativeSetupImportBridge> bridge,
                                    ParseCode parseCode, std::string webHost);

  base::async::Future<ClientNativeSetupImportResult> importFrom(
      ClientNativeSetupImportSource source) const;

  bool _isUnsafeNativePayload(std::string_view text) const;
  bool _layerIsUnsafe(std::string_view layer) const;
  bool _isTrustedNativeSetupUrl(std::string_view link) const;
  static bool _queryContainsNestedUrlOrScheme(std::string_view link);

 private:
  static base::async::Future<ClientNativeSetupImportResult> importWith(
      std::shared_ptr<ClientNativeSetupImportBridge> bridge, ParseCode parseCode,
      std::function<bool(std::string_view)> unsafe, ClientNativeSetupImportSource source);

  std::shared_ptr<ClientNativeSetupImportBridge> bridge_;
  ParseCode parseCode_;
  std::string webHost_;
};

// The bridge over the app's messenger.
extern const base::state::Provider<std::shared_ptr<ClientNativeSetupImportBridge>>
    clientNativeSetupImportBridgeProvider;

}  // namespace clientcore::onboarding
