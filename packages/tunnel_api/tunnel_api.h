#pragma once

// The host-channel tunnel API: the messages a native tunnel host and the app exchange, the codec
// that carries them over the engine's binary messenger, and the generated calls and event
// handlers. On Linux no native host answers these channels; the daemon adapter overrides the
// control calls, and only the messages and the physical-network call keep their channel form.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/json/json.h"
#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/standard_codec.h"
#include "packages/tunnel_api/tunnel_phase.h"

namespace tunnel_api {

// The failure of a named-channel call to the tunnel host: a code, and an optional message and
// details as the host gave them. what() is the message when there is one, else the code. The one
// error type of every host call, generated or made by a platform adapter.
class HostCallError : public std::runtime_error {
 public:
  explicit HostCallError(std::string code, std::optional<std::string> message = std::nullopt,
                         std::optional<base::json::Json> details = std::nullopt)
      : std::runtime_error(message.value_or(code)),
        code_(std::move(code)),
        message_(std::move(message)),
        details_(std::move(details)) {}

  const std::string& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<base::json::Json>& details() const { return details_; }

 private:
  std::string code_;
  std::optional<std::string> message_;
  std::optional<base::json::Json> details_;
};

// Channel values as JSON and back, for error details: bytes become a JSON binary value, map keys
// that are not texts and extension values are left out (null).
base::json::Json encodableToJson(const engine::EncodableValue& value);
engine::EncodableValue jsonToEncodable(const base::json::Json& value);

// The host's tunnel state. A reader takes fields 0-18 from every list and each of 19-28 only
// when the list holds it, so hosts that predate the later fields stay readable.
struct TunnelSnapshot {
  TunnelPhase phase = TunnelPhase::idle;              // 0
  std::optional<std::string> protocol;                // 1
  std::optional<std::string> serverId;                // 2
  std::optional<std::string> selectedProtocol;        // 3
  std::optional<std::string> routingMode;             // 4
  std::optional<int64_t> connectedSinceMs;            // 5
  int64_t txBytes = 0;                                // 6
  int64_t rxBytes = 0;                                // 7
  std::optional<int64_t> lastHandshakeAtMs;           // 8
  bool killSwitchArmed = false;                       // 9
  bool alwaysOnEnabled = false;                       // 10
  bool lockdownEnabled = false;                       // 11
  std::optional<bool> includeAllNetworksEnabled;      // 12
  std::optional<bool> strictDnsRequired;              // 13
  std::optional<bool> dnsProofObserved;               // 14
  std::optional<std::string> strictDnsProofId;        // 15
  std::optional<std::string> lastErrorCode;           // 16
  std::optional<std::string> lastErrorMessage;        // 17
  std::optional<bool> enforceRoutesEnabled;           // 18
  std::optional<int64_t> reservedInteger;             // 19
  std::optional<bool> filteringDegraded;              // 20
  std::optional<std::string> killSwitchMode;          // 21
  std::optional<std::string> killSwitchCapability;    // 22
  std::optional<int64_t> pauseResumesAtMs;            // 23
  std::optional<std::string> pauseUnavailableReason;  // 24
  std::optional<int64_t> auxiliaryInteger1;           // 25
  std::optional<std::string> auxiliaryText;           // 26
  std::optional<int64_t> auxiliaryInteger2;           // 27
  std::optional<int64_t> runtimeStartedAtMs;          // 28

  static constexpr size_t kFieldCount = 29;
  static constexpr size_t kRequiredFieldCount = 19;

  // All 29 fields, the phase as its extension value.
  engine::EncodableList encode() const;
  // Throws engine::CodecError on a short list, a null required field or a wrongly typed field.
  static TunnelSnapshot decode(const engine::EncodableList& list);

  bool operator==(const TunnelSnapshot&) const = default;
};

// The outcome of repairing the system network extension on Apple platforms.
struct AppleNetworkExtensionRepairResult {
  std::string platform;
  bool supported = false;
  std::string action;
  int64_t profileResetCount = 0;
  int64_t profileReloadCount = 0;
  bool thirdPartyProfilesUntouched = false;
  bool onDemandRestored = false;
  std::optional<std::string> reason;
  std::optional<std::string> errorCode;
  std::optional<std::string> errorMessage;

  engine::EncodableList encode() const;
  static AppleNetworkExtensionRepairResult decode(const engine::EncodableList& list);
  bool operator==(const AppleNetworkExtensionRepairResult&) const = default;
};

// One launchable app of the host.
struct LaunchableAppInfo {
  std::string packageId;
  std::string label;

  engine::EncodableList encode() const;
  static LaunchableAppInfo decode(const engine::EncodableList& list);
  bool operator==(const LaunchableAppInfo&) const = default;
};

// Messages that only the codec knows; nothing in this client sends or receives them, so their
// flags carry no names here.
struct TunnelPermissionState {
  std::array<bool, 3> flags{};

  engine::EncodableList encode() const;
  static TunnelPermissionState decode(const engine::EncodableList& list);
  bool operator==(const TunnelPermissionState&) const = default;
};

struct TunnelInstallStatus {
  std::array<bool, 2> flags{};

  engine::EncodableList encode() const;
  static TunnelInstallStatus decode(const engine::EncodableList& list);
  bool operator==(const TunnelInstallStatus&) const = default;
};

// The engine's standard codec with the six message types of this API (ids 129-134). The
// standard codec already writes every integer with the 64-bit tag and eight bytes.
class TunnelApiCodecSerializer : public engine::StandardCodecSerializer {
 public:
  static constexpr uint8_t kTunnelPhaseId = 129;
  static constexpr uint8_t kTunnelPermissionStateId = 130;
  static constexpr uint8_t kTunnelSnapshotId = 131;
  static constexpr uint8_t kTunnelInstallStatusId = 132;
  static constexpr uint8_t kAppleNetworkExtensionRepairResultId = 133;
  static constexpr uint8_t kLaunchableAppInfoId = 134;
  // Deepest nesting of values a reader accepts.
  static constexpr size_t kMaxNesting = 512;

  void writeValue(const engine::EncodableValue& value, engine::ByteWriter& writer) const override;

 protected:
  engine::EncodableValue readValueOfType(uint8_t type, engine::ByteReader& reader) const override;
};

// The message codec of this API's channels.
const engine::StandardMessageCodec& tunnelApiCodec();

// Wraps a message as the extension value the codec writes (and readers find in lists).
template <typename Message>
engine::EncodableValue toEncodable(Message message) {
  return engine::EncodableValue(engine::CustomEncodableValue(std::move(message)));
}
// The message inside an extension value, or null when the value holds something else.
template <typename Message>
const Message* messageIn(const engine::EncodableValue& value) {
  const auto* custom = std::get_if<engine::CustomEncodableValue>(&value);
  if (custom == nullptr) return nullptr;
  return std::any_cast<Message>(&custom->value());
}

// The channel of one generated call or event: the fixed prefix, the package, the API and the
// call joined by dots, then the instance's suffix (itself after a dot when not empty).
std::string hostChannelName(const std::string& api, const std::string& call,
                            const std::string& suffix);

// Sends one generated call and reads its reply by the API's rules: no reply is "channel-error",
// a list of more than one item is the host's error, otherwise item 0 is the result, which a
// call that requires one may not have null ("null-error"). Fails with HostCallError.
base::async::Future<engine::EncodableValue> sendHostCall(engine::BinaryMessenger& messenger,
                                                         const engine::StandardMessageCodec& codec,
                                                         std::string channel,
                                                         engine::EncodableList arguments,
                                                         bool requiresResult);

// App-to-host calls. Each call has its own channel; a platform adapter overrides what it serves
// by other means.
class TunnelControlApi {
 public:
  explicit TunnelControlApi(engine::BinaryMessenger& messenger, std::string suffix = "");
  virtual ~TunnelControlApi() = default;
  TunnelControlApi(const TunnelControlApi&) = delete;
  TunnelControlApi& operator=(const TunnelControlApi&) = delete;

  const std::string& channelSuffix() const { return suffix_; }

  virtual base::async::Future<void> connect(std::string handoff);
  virtual base::async::Future<void> disconnect();
  virtual base::async::Future<void> reconnect();
  virtual base::async::Future<TunnelSnapshot> getSnapshot();
  virtual base::async::Future<std::string> getPhysicalNetwork();
  virtual base::async::Future<void> setKillSwitchEnabled(bool enabled);
  virtual base::async::Future<std::string> getOrCreateAwgClientPublicKey();
  virtual base::async::Future<std::string> exportDiagnostics();
  virtual base::async::Future<void> pause(int64_t minutes, std::string reason,
                                          std::optional<std::string> extra);
  virtual base::async::Future<void> resume();
  virtual base::async::Future<void> forgetResumableRuntimeProfile();
  virtual base::async::Future<bool> prepareForFailover();

 protected:
  engine::BinaryMessenger& messenger() const { return messenger_; }

 private:
  base::async::Future<engine::EncodableValue> call(const std::string& name,
                                                   engine::EncodableList arguments,
                                                   bool requiresResult);
  base::async::Future<void> voidCall(const std::string& name, engine::EncodableList arguments);
  base::async::Future<std::string> textCall(const std::string& name);

  engine::BinaryMessenger& messenger_;
  std::string suffix_;
};

// Host-to-app events, answered with an empty list on success and [code, message, details] when
// the argument is null or the receiver fails.
class TunnelEventApi {
 public:
  virtual ~TunnelEventApi() = default;
  virtual void onSnapshot(const TunnelSnapshot& snapshot) = 0;
  virtual void onLogLine(const std::string& line) = 0;
  virtual void onUserDisconnectRequested(int64_t requestedAtMs) = 0;

  // Installs the three handlers bound to receiver, or removes them when receiver is null. The
  // receiver must outlive its handlers.
  static void setUp(engine::BinaryMessenger& messenger, TunnelEventApi* receiver,
                    const std::string& suffix = "");
};

// The host's launchable apps (Android hosts only).
class AppInventoryApi {
 public:
  explicit AppInventoryApi(engine::BinaryMessenger& messenger, std::string suffix = "")
      : messenger_(messenger), suffix_(std::move(suffix)) {}
  // Entries may be absent.
  base::async::Future<std::vector<std::optional<LaunchableAppInfo>>> listLaunchableApps();

 private:
  engine::BinaryMessenger& messenger_;
  std::string suffix_;
};

// Releases the host's hold on a connect attempt that failed before its first success (Android
// hosts only). Its channel uses the plain standard codec.
class AndroidInitialAttemptApi {
 public:
  explicit AndroidInitialAttemptApi(engine::BinaryMessenger& messenger, std::string suffix = "")
      : messenger_(messenger), suffix_(std::move(suffix)) {}
  base::async::Future<bool> releaseFailedInitialAttempt(std::string attemptId);

 private:
  engine::BinaryMessenger& messenger_;
  std::string suffix_;
};

}  // namespace tunnel_api
