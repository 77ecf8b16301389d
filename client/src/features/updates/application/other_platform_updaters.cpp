/*
 * Turns loosely typed channel maps into progress snapshots and answers launch requests with ready
 * futures that say the platform is unsupported. A report passes from a channel handler through
 * addProgress to the snapshot's fromMap, which reads each field through typed helpers, and then to
 * the stream's listeners. The Android launcher owns its channel and stream and has to be disposed,
 * while the macOS state hangs on the messenger and is shared by the bridges that use it. The
 * providers at the end build the launchers on the app's messenger.
 */
#include "client/src/features/updates/application/other_platform_updaters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/tunnel/daemon_channel.h"

namespace clientcore::updates {
namespace {

using base::async::Future;
using engine::EncodableMap;
using engine::EncodableValue;

// The entries whose keys are texts.
std::map<std::string, const EncodableValue*> textKeyed(const EncodableMap& map) {
  // The result holds pointers into the caller's map, not copies, so that map must outlive it and
  // stay unchanged while fields are read.
  std::map<std::string, const EncodableValue*> out;
  for (const auto& [key, value] : map) {
    if (const auto* name = std::get_if<std::string>(&key)) out[*name] = &value;
  }
  return out;
}

// Treats a key that is missing and a key sent with a null value alike: both give nullptr, so the
// typed readers below need only one absent case and never report null as a wrong type.
const EncodableValue* find(const std::map<std::string, const EncodableValue*>& m,
                           const std::string& key) {
  auto it = m.find(key);
  if (it == m.end() || std::holds_alternative<std::monostate>(*it->second)) return nullptr;
  return it->second;
}

// Being noreturn lets integer end with this call and no return value. The exception is what
// addProgress catches to drop a report.
[[noreturn]] void wrongType(const std::string& key) {
  throw base::async::FormatException("progress field " + key + " has the wrong type");
}

// Blank text counts as absent: " 0.4.0 " gives "0.4.0", while "  " gives nullopt just as a missing
// key does. Only a value that is present, not null and not a text throws.
std::optional<std::string> trimmedText(const std::map<std::string, const EncodableValue*>& m,
                                       const std::string& key) {
  const EncodableValue* v = find(m, key);
  if (v == nullptr) return std::nullopt;
  const auto* s = std::get_if<std::string>(v);
  if (s == nullptr) wrongType(key);
  const std::string t(base::text::trimSpace(*s));
  if (t.empty()) return std::nullopt;
  return t;
}

// Absent and null read as 0, so a caller cannot tell a count that was not sent from a real zero.
// Both integers and doubles are accepted; 1024.9 becomes 1024, and a text such as "1024" throws.
int64_t integer(const std::map<std::string, const EncodableValue*>& m, const std::string& key) {
  const EncodableValue* v = find(m, key);
  if (v == nullptr) return 0;
  if (const auto* i = std::get_if<int64_t>(v)) return *i;
  if (const auto* d = std::get_if<double>(v)) {
    // This has to come before the clamp: NaN passes through std::clamp unchanged, and converting
    // it to an integer is undefined. Infinities also end here as 0 instead of at the bound.
    if (!std::isfinite(*d)) return 0;
    // Dropping the fraction, and bounded so a huge value cannot overflow the conversion.
    constexpr double kMax = 9.0e18;
    return static_cast<int64_t>(std::clamp(std::trunc(*d), -kMax, kMax));
  }
  wrongType(key);
}

// Keeps absent apart from false, leaving the default to the caller. Texts and numbers are not
// converted, so "true" throws.
std::optional<bool> boolean(const std::map<std::string, const EncodableValue*>& m,
                            const std::string& key) {
  const EncodableValue* v = find(m, key);
  if (v == nullptr) return std::nullopt;
  const auto* b = std::get_if<bool>(v);
  if (b == nullptr) wrongType(key);
  return *b;
}

// What every bridge on one messenger shares: the channel with its handler and the stream.
struct SparkleShared {
  explicit SparkleShared(engine::BinaryMessenger& messenger)
      : channel(messenger, kMacosSparkleUpdaterChannel),
        progress(base::async::StreamController<MacosSparkleProgressSnapshot>::broadcast()) {}
  engine::MethodChannel channel;
  base::async::StreamController<MacosSparkleProgressSnapshot> progress;
  // Guards the handler setup in progressStream: false until the first stream is asked for, and not
  // reset afterwards.
  bool registered = false;
};

// Finds the state stored on this messenger under the channel name, or creates and stores it. The
// messenger's store holds the owning pointer, so the returned reference depends on that entry and
// not on the bridge that asked for it.
SparkleShared& sparkleShared(engine::BinaryMessenger& messenger) {
  if (auto* shared =
          static_cast<SparkleShared*>(messenger.objectData(kMacosSparkleUpdaterChannel))) {
    // The cast from void* is unchecked, so nothing but a SparkleShared may be stored under this
    // key.
    return *shared;
  }
  auto shared = std::make_shared<SparkleShared>(messenger);
  // The reference is taken before the move below, which leaves the local pointer empty.
  SparkleShared& ref = *shared;
  messenger.setObjectData(kMacosSparkleUpdaterChannel, std::move(shared));
  return ref;
}

// Common path for both platforms' reports. A call with another method name, arguments that are not
// a map, or a closed stream is ignored without an error, and the handlers then still reply with
// success.
template <typename Snapshot>
void addProgress(base::async::StreamController<Snapshot>& progress, const engine::MethodCall& call,
                 const char* method) {
  if (call.method != method || progress.isClosed()) return;
  const auto* map = std::get_if<EncodableMap>(&call.arguments);
  if (map == nullptr) return;
  try {
    // fromMap finishes before add runs, so one bad field drops the whole report and listeners do
    // not see a half-filled snapshot.
    progress.add(Snapshot::fromMap(*map));
  } catch (const base::async::FormatException&) {
    // A malformed report from native code is dropped; the next one says where things stand.
  }
}

}  // namespace

std::string toString(MacosUpdaterLaunchStatus status) {
  switch (status) {
    case MacosUpdaterLaunchStatus::launched:
      return "MacosUpdaterLaunchStatus.launched";
    case MacosUpdaterLaunchStatus::unsupportedPlatform:
      return "MacosUpdaterLaunchStatus.unsupportedPlatform";
  }
  // Reached only for a value outside the enumerators. The switch has no default label, so
  // compilers that check switches can point out an enumerator added later without a case.
  return "MacosUpdaterLaunchStatus.unsupportedPlatform";
}

std::string toString(WindowsUpdaterLaunchStatus status) {
  switch (status) {
    case WindowsUpdaterLaunchStatus::launched:
      return "WindowsUpdaterLaunchStatus.launched";
    case WindowsUpdaterLaunchStatus::unsupportedPlatform:
      return "WindowsUpdaterLaunchStatus.unsupportedPlatform";
  }
  return "WindowsUpdaterLaunchStatus.unsupportedPlatform";
}

std::string toString(AndroidApkUpdateLaunchStatus status) {
  switch (status) {
    case AndroidApkUpdateLaunchStatus::launched:
      return "AndroidApkUpdateLaunchStatus.launched";
    case AndroidApkUpdateLaunchStatus::stagedReady:
      return "AndroidApkUpdateLaunchStatus.stagedReady";
    case AndroidApkUpdateLaunchStatus::permissionRequired:
      return "AndroidApkUpdateLaunchStatus.permissionRequired";
    case AndroidApkUpdateLaunchStatus::unsupportedPlatform:
      return "AndroidApkUpdateLaunchStatus.unsupportedPlatform";
  }
  return "AndroidApkUpdateLaunchStatus.unsupportedPlatform";
}

std::string toString(AndroidApkUpdatePhase phase) {
  switch (phase) {
    case AndroidApkUpdatePhase::idle:
      return "AndroidApkUpdatePhase.idle";
    case AndroidApkUpdatePhase::downloading:
      return "AndroidApkUpdatePhase.downloading";
    case AndroidApkUpdatePhase::verifying:
      return "AndroidApkUpdatePhase.verifying";
    case AndroidApkUpdatePhase::readyToInstall:
      return "AndroidApkUpdatePhase.readyToInstall";
    case AndroidApkUpdatePhase::permissionRequired:
      return "AndroidApkUpdatePhase.permissionRequired";
    case AndroidApkUpdatePhase::installing:
      return "AndroidApkUpdatePhase.installing";
    case AndroidApkUpdatePhase::succeeded:
      return "AndroidApkUpdatePhase.succeeded";
    case AndroidApkUpdatePhase::failed:
      return "AndroidApkUpdatePhase.failed";
  }
  return "AndroidApkUpdatePhase.idle";
}

AndroidApkUpdatePhase parseAndroidApkUpdatePhase(const std::optional<std::string>& text) {
  if (!text) return AndroidApkUpdatePhase::idle;
  const std::string t = base::text::asciiLower(base::text::trimSpace(*text));
  if (t == "downloading") return AndroidApkUpdatePhase::downloading;
  if (t == "verifying") return AndroidApkUpdatePhase::verifying;
  // Two spellings are accepted because lower-casing "ReadyToInstall" gives "readytoinstall" while
  // the underscored form keeps its underscore. Inner blanks are not removed, so "ready to install"
  // falls through to idle.
  if (t == "ready_to_install" || t == "readytoinstall")
    return AndroidApkUpdatePhase::readyToInstall;
  if (t == "permission_required" || t == "permissionrequired") {
    return AndroidApkUpdatePhase::permissionRequired;
  }
  if (t == "installing") return AndroidApkUpdatePhase::installing;
  if (t == "succeeded") return AndroidApkUpdatePhase::succeeded;
  if (t == "failed") return AndroidApkUpdatePhase::failed;
  return AndroidApkUpdatePhase::idle;
}

// Absent fields keep their defaults, so an empty map gives an idle snapshot with zero counts. The
// hash is lower-cased so that differences in letter case do not matter when it is compared later.
AndroidApkUpdateProgressSnapshot AndroidApkUpdateProgressSnapshot::fromMap(
    const EncodableMap& map) {
  const auto m = textKeyed(map);
  AndroidApkUpdateProgressSnapshot s;
  s.phase = parseAndroidApkUpdatePhase(trimmedText(m, "phase"));
  s.version = trimmedText(m, "version");
  if (auto sha = trimmedText(m, "sha256")) s.sha256 = base::text::asciiLower(*sha);
  s.downloadedBytes = integer(m, "downloadedBytes");
  s.totalBytes = integer(m, "totalBytes");
  // The clamp works on 64 bits before the value is narrowed: 140 becomes 100 and -3 becomes 0, and
  // 4294967297 becomes 100 where a bare cast to a 32-bit int could wrap to 1.
  s.progressPercent = static_cast<int>(std::clamp<int64_t>(integer(m, "progressPercent"), 0, 100));
  s.apkPath = trimmedText(m, "apkPath");
  s.errorCode = trimmedText(m, "errorCode");
  s.errorMessage = trimmedText(m, "errorMessage");
  // Checked for their type, not kept.
  boolean(m, "canRequestPackageInstalls");
  boolean(m, "isWifiOrUnmetered");
  return s;
}

MacosSparkleProgressSnapshot MacosSparkleProgressSnapshot::fromMap(const EncodableMap& map) {
  const auto m = textKeyed(map);
  MacosSparkleProgressSnapshot s;
  // The phase stays free text here, unlike the Android one: an unknown word is kept in lower case,
  // and "idle" remains only when the field is absent or blank.
  if (auto phase = trimmedText(m, "phase")) s.phase = base::text::asciiLower(*phase);
  s.version = trimmedText(m, "version");
  s.message = trimmedText(m, "message");
  s.downloadedBytes = integer(m, "downloadedBytes");
  s.totalBytes = integer(m, "totalBytes");
  s.isDeltaUpdate = boolean(m, "isDeltaUpdate").value_or(false);
  return s;
}

int MacosSparkleProgressSnapshot::progressPercent() const {
  // Covers a total that is not known yet and also keeps the division below away from zero.
  if (totalBytes <= 0 || downloadedBytes <= 0) return 0;
  // In floating point: downloaded * 100 may not fit in 64 bits.
  const double percent =
      std::floor(static_cast<double>(downloadedBytes) * 100.0 / static_cast<double>(totalBytes));
  // Rounding down means 100 is not shown early: 1023 of 1024 is 99.9 and gives 99. A count past
  // the total, such as 2048 of 1024, is 200 before the clamp and gives 100.
  return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

MethodChannelMacosSparkleUpdaterBridge::MethodChannelMacosSparkleUpdaterBridge(
    engine::BinaryMessenger& messenger)
    : messenger_(messenger) {}

base::async::Stream<MacosSparkleProgressSnapshot>
MethodChannelMacosSparkleUpdaterBridge::progressStream() {
  SparkleShared& shared = sparkleShared(messenger_);
  // Only the first call for a messenger sets the handler; later calls, also from other bridges, go
  // straight to the shared stream.
  if (!shared.registered) {
    shared.registered = true;
    // The handler captures the shared state and not this bridge, so it keeps working after the
    // bridge that registered it is gone.
    SparkleShared* target = &shared;
    shared.channel.setMethodCallHandler(
        [target](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
          addProgress(target->progress, call, "onSparkleProgress");
          result->success();
        });
  }
  return shared.progress.stream();
}

IoMacosUpdaterLauncher::IoMacosUpdaterLauncher(engine::BinaryMessenger& messenger, bool isMacos)
    : isMacos_(isMacos), bridge_(messenger) {}

Future<MacosUpdaterLaunchResult> IoMacosUpdaterLauncher::launch(UpdateCta) {
  // The real updater lives in the macOS shell; nothing of it runs elsewhere.
  return Future<MacosUpdaterLaunchResult>::ready(MacosUpdaterLaunchResult{
      MacosUpdaterLaunchStatus::unsupportedPlatform, "macOS updater is available only on macOS."});
}

// The empty call to action has no effect on the answer, since launch ignores its argument.
Future<MacosUpdaterLaunchResult> IoMacosUpdaterLauncher::restartToUpdate() { return launch({}); }

Future<bool> IoMacosUpdaterLauncher::consumeReconnectAfterUpdate() {
  return Future<bool>::ready(false);
}

base::async::Stream<MacosSparkleProgressSnapshot> IoMacosUpdaterLauncher::progressStream() {
  return bridge_.progressStream();
}

Future<WindowsUpdaterLaunchResult> IoWindowsUpdaterLauncher::launch(WindowsUpdaterLaunchRequest) {
  return Future<WindowsUpdaterLaunchResult>::ready(
      WindowsUpdaterLaunchResult{WindowsUpdaterLaunchStatus::unsupportedPlatform,
                                 "Windows updater is available only on Windows."});
}

MethodChannelAndroidApkUpdaterLauncher::MethodChannelAndroidApkUpdaterLauncher(
    engine::BinaryMessenger& messenger, bool isAndroid)
    : channel_(messenger, kAndroidApkUpdaterChannel),
      isAndroid_(isAndroid),
      progress_(base::async::StreamController<AndroidApkUpdateProgressSnapshot>::broadcast()) {
  // Set in the body, after progress_ has been built, because the handler writes to it. It captures
  // this, so it must be removed before the launcher is destroyed; the destructor does so through
  // dispose.
  channel_.setMethodCallHandler(
      [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        addProgress(progress_, call, "onUpdateProgress");
        result->success();
      });
}

MethodChannelAndroidApkUpdaterLauncher::~MethodChannelAndroidApkUpdaterLauncher() { dispose(); }

// The handler goes first so that no further report is routed here once the stream closes. A
// launcher made by the provider gets here twice, from onDispose and from the destructor, so both
// steps must stay harmless when repeated.
void MethodChannelAndroidApkUpdaterLauncher::dispose() {
  channel_.setMethodCallHandler({});
  progress_.close();
}

Future<AndroidApkUpdateLaunchResult> MethodChannelAndroidApkUpdaterLauncher::launch(UpdateCta cta) {
  return stage(cta);
}

Future<AndroidApkUpdateLaunchResult> MethodChannelAndroidApkUpdaterLauncher::stage(
    const UpdateCta&) {
  return Future<AndroidApkUpdateLaunchResult>::ready(
      AndroidApkUpdateLaunchResult{AndroidApkUpdateLaunchStatus::unsupportedPlatform,
                                   "Android APK updater is available only on Android."});
}

Future<AndroidApkUpdateEnvironment> MethodChannelAndroidApkUpdaterLauncher::getUpdateEnvironment() {
  return Future<AndroidApkUpdateEnvironment>::ready(AndroidApkUpdateEnvironment{false});
}

base::async::Stream<AndroidApkUpdateProgressSnapshot>
MethodChannelAndroidApkUpdaterLauncher::progressStream() {
  return progress_.stream();
}

const base::state::Provider<std::shared_ptr<MacosUpdaterLauncher>> macosUpdaterLauncherProvider(
    "macosUpdaterLauncherProvider",
    [](base::state::Ref& ref) -> std::shared_ptr<MacosUpdaterLauncher> {
      // The launcher keeps a reference to the messenger and does not own it. No dispose hook is
      // set because the handler and stream belong to the messenger's shared state, which other
      // bridges may be using.
      return std::make_shared<IoMacosUpdaterLauncher>(*ref.watch(tunnel::appMessengerProvider));
    });

const base::state::Provider<std::shared_ptr<WindowsUpdaterLauncher>> windowsUpdaterLauncherProvider(
    "windowsUpdaterLauncherProvider",
    [](base::state::Ref&) -> std::shared_ptr<WindowsUpdaterLauncher> {
      return std::make_shared<IoWindowsUpdaterLauncher>();
    });

const base::state::Provider<std::shared_ptr<AndroidApkUpdaterLauncher>>
    androidApkUpdaterLauncherProvider(
        "androidApkUpdaterLauncherProvider",
        [](base::state::Ref& ref) -> std::shared_ptr<AndroidApkUpdaterLauncher> {
          auto launcher = std::make_shared<MethodChannelAndroidApkUpdaterLauncher>(
              *ref.watch(tunnel::appMessengerProvider));
          // The callback holds its own shared pointer, so the launcher is still alive when it
          // runs. Disposing here ends the stream even if someone else still holds the launcher.
          ref.onDispose([launcher] { launcher->dispose(); });
          return launcher;
        });

}  // namespace clientcore::updates
