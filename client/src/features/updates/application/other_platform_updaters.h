#pragma once

// The updater launchers of macOS, Windows and Android. On this build their platform is never
// the one running: they answer so, and the two that hear progress from native code register
// their channel handlers and deliver nothing, because the desktop runner serves neither channel.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/async/stream.h"
#include "base/state/providers.h"
#include "client/src/features/updates/application/update_cta.h"
#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"

namespace clientcore::updates {

inline constexpr char kMacosSparkleUpdaterChannel[] = "vantorell/macos_sparkle_updater";
inline constexpr char kAndroidApkUpdaterChannel[] = "com.vantorell.client/android_apk_updater";

// ---- macOS

enum class MacosUpdaterLaunchStatus { launched, unsupportedPlatform };
std::string toString(MacosUpdaterLaunchStatus status);

struct MacosUpdaterLaunchResult {
  MacosUpdaterLaunchStatus status = MacosUpdaterLaunchStatus::unsupportedPlatform;
  std::optional<std::string> message;
};

struct MacosSparkleProgressSnapshot {
  std::string phase = "idle";
  std::optional<std::string> version;
  int64_t downloadedBytes = 0;
  int64_t totalBytes = 0;
  bool isDeltaUpdate = false;
  std::optional<std::string> message;

  // Fails with FormatException for a value of the wrong type.
  static MacosSparkleProgressSnapshot fromMap(const engine::EncodableMap& map);
  // downloaded * 100 / total, 0..100; 0 while either count is 0 or less.
  int progressPercent() const;
};

// The process's one handler on the macOS channel, set on the first progressStream read, and the
// stream shared by every bridge on the same messenger.
class MethodChannelMacosSparkleUpdaterBridge {
 public:
  explicit MethodChannelMacosSparkleUpdaterBridge(engine::BinaryMessenger& messenger);
  base::async::Stream<MacosSparkleProgressSnapshot> progressStream();

 private:
  engine::BinaryMessenger& messenger_;
};

class MacosUpdaterLauncher {
 public:
  virtual ~MacosUpdaterLauncher() = default;
  virtual base::async::Future<MacosUpdaterLaunchResult> launch(UpdateCta cta) = 0;
  virtual base::async::Future<MacosUpdaterLaunchResult> restartToUpdate() = 0;
  virtual base::async::Future<bool> consumeReconnectAfterUpdate() = 0;
  virtual base::async::Stream<MacosSparkleProgressSnapshot> progressStream() = 0;
};

class IoMacosUpdaterLauncher final : public MacosUpdaterLauncher {
 public:
  IoMacosUpdaterLauncher(engine::BinaryMessenger& messenger, bool isMacos = false);
  base::async::Future<MacosUpdaterLaunchResult> launch(UpdateCta cta) override;
  base::async::Future<MacosUpdaterLaunchResult> restartToUpdate() override;
  base::async::Future<bool> consumeReconnectAfterUpdate() override;
  base::async::Stream<MacosSparkleProgressSnapshot> progressStream() override;

 private:
  bool isMacos_;
  MethodChannelMacosSparkleUpdaterBridge bridge_;
};

// ---- Windows

enum class WindowsUpdaterLaunchStatus { launched, unsupportedPlatform };
std::string toString(WindowsUpdaterLaunchStatus status);

struct WindowsUpdaterLaunchRequest {
  std::optional<std::string> targetVersion;
};

struct WindowsUpdaterLaunchResult {
  WindowsUpdaterLaunchStatus status = WindowsUpdaterLaunchStatus::unsupportedPlatform;
  std::optional<std::string> message;
};

class WindowsUpdaterLauncher {
 public:
  virtual ~WindowsUpdaterLauncher() = default;
  virtual base::async::Future<WindowsUpdaterLaunchResult> launch(
      WindowsUpdaterLaunchRequest request) = 0;
};

class IoWindowsUpdaterLauncher final : public WindowsUpdaterLauncher {
 public:
  explicit IoWindowsUpdaterLauncher(bool isWindows = false) : isWindows_(isWindows) {}
  base::async::Future<WindowsUpdaterLaunchResult> launch(
      WindowsUpdaterLaunchRequest request) override;

 private:
  bool isWindows_;
};

// ---- Android

enum class AndroidApkUpdateLaunchStatus {
  launched,
  stagedReady,
  permissionRequired,
  unsupportedPlatform
};
std::string toString(AndroidApkUpdateLaunchStatus status);

enum class AndroidApkUpdatePhase {
  idle,
  downloading,
  verifying,
  readyToInstall,
  permissionRequired,
  installing,
  succeeded,
  failed,
};
std::string toString(AndroidApkUpdatePhase phase);
// Trimmed and lower-cased; anything outside the list, or none, is idle.
AndroidApkUpdatePhase parseAndroidApkUpdatePhase(const std::optional<std::string>& text);

struct AndroidApkUpdateLaunchResult {
  AndroidApkUpdateLaunchStatus status = AndroidApkUpdateLaunchStatus::unsupportedPlatform;
  std::optional<std::string> message;
};

struct AndroidApkUpdateEnvironment {
  bool canRequestPackageInstalls = false;
};

struct AndroidApkUpdateProgressSnapshot {
  AndroidApkUpdatePhase phase = AndroidApkUpdatePhase::idle;
  std::optional<std::string> version;
  std::optional<std::string> sha256;
  int64_t downloadedBytes = 0;
  int64_t totalBytes = 0;
  int progressPercent = 0;
  std::optional<std::string> apkPath;
  std::optional<std::string> errorCode;
  std::optional<std::string> errorMessage;

  // Fails with FormatException for a value of the wrong type.
  static AndroidApkUpdateProgressSnapshot fromMap(const engine::EncodableMap& map);
};

class AndroidApkUpdaterLauncher {
 public:
  virtual ~AndroidApkUpdaterLauncher() = default;
  virtual base::async::Future<AndroidApkUpdateLaunchResult> launch(UpdateCta cta) = 0;
  virtual base::async::Future<AndroidApkUpdateEnvironment> getUpdateEnvironment() = 0;
  virtual base::async::Stream<AndroidApkUpdateProgressSnapshot> progressStream() = 0;
};

class MethodChannelAndroidApkUpdaterLauncher final : public AndroidApkUpdaterLauncher {
 public:
  // Sets the channel's handler.
  MethodChannelAndroidApkUpdaterLauncher(engine::BinaryMessenger& messenger,
                                         bool isAndroid = false);
  ~MethodChannelAndroidApkUpdaterLauncher() override;
  base::async::Future<AndroidApkUpdateLaunchResult> launch(UpdateCta cta) override;
  base::async::Future<AndroidApkUpdateEnvironment> getUpdateEnvironment() override;
  base::async::Stream<AndroidApkUpdateProgressSnapshot> progressStream() override;
  // Removes the handler and closes the stream.
  void dispose();

 private:
  base::async::Future<AndroidApkUpdateLaunchResult> stage(const UpdateCta& cta);

  engine::MethodChannel channel_;
  bool isAndroid_;
  base::async::StreamController<AndroidApkUpdateProgressSnapshot> progress_;
};

extern const base::state::Provider<std::shared_ptr<MacosUpdaterLauncher>>
    macosUpdaterLauncherProvider;
extern const base::state::Provider<std::shared_ptr<WindowsUpdaterLauncher>>
    windowsUpdaterLauncherProvider;
extern const base::state::Provider<std::shared_ptr<AndroidApkUpdaterLauncher>>
    androidApkUpdaterLauncherProvider;

}  // namespace clientcore::updates
