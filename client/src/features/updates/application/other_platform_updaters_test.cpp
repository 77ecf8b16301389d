/*
 * Checks how progress maps are parsed, what the launchers answer and how channel calls reach the
 * streams. The parsing tests build maps in memory and read the snapshots directly. The channel
 * tests encode a call as native code would, deliver it through a messenger double and run a fake
 * event loop before looking at what listeners received. The double also stores objects by key,
 * which the macOS bridge needs to share its handler and stream.
 */
#include "client/src/features/updates/application/other_platform_updaters.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "engine/standard_codec.h"
#include "packages/tunnel_api/testing/loop_messenger.h"

namespace clientcore::updates {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;

// The loop messenger with the per-messenger object store the engine's own one has.
class Messenger final : public tunnel_api::testing::LoopMessenger {
 public:
  // Storing under a key already in use replaces the old object. The shared pointer to void still
  // destroys the object by its real type.
  void setObjectData(const std::string& key, std::shared_ptr<void> data) override {
    data_[key] = std::move(data);
  }
  // Returns nullptr for an unknown key, which is how the bridge learns that it must create its
  // shared state.
  void* objectData(const std::string& key) const override {
    auto it = data_.find(key);
    return it == data_.end() ? nullptr : it->second.get();
  }

 private:
  // As a member of the derived class this is destroyed before the LoopMessenger base, so stored
  // objects that refer to the messenger go while the base still exists.
  std::map<std::string, std::shared_ptr<void>> data_;
};

// Builds the map from a list, so keys of different types can be mixed. If a key is repeated, the
// last entry wins.
EncodableMap map(std::vector<std::pair<EncodableValue, EncodableValue>> entries) {
  EncodableMap m;
  for (auto& [k, v] : entries) m[k] = v;
  return m;
}

// Calls the app's handler as native code would; the decoded reply.
engine::MethodResponse call(Messenger& m, const std::string& channel, const std::string& method,
                            EncodableValue arguments) {
  // The reply callback writes to a local by reference, so the reply must arrive before deliver
  // returns. The handlers under test answer within the call itself, which makes that hold.
  engine::StandardMethodCodec codec;
  engine::MethodResponse response;
  m.deliver(channel, codec.encodeMethodCall({method, std::move(arguments)}),
            [&](const engine::BinaryMessenger::Message& reply) {
              response = codec.decodeEnvelope(reply);
            });
  return response;
}

TEST(AndroidApkUpdatePhase, PhaseTextsAreReadWithoutRegardToCaseOrBlanks) {
  // Covers both spellings of the two-word phases, outer blanks and mixed case. "ready to install"
  // has inner blanks, matches neither spelling and is expected to be idle, like empty and absent
  // text.
  const std::vector<std::pair<std::optional<std::string>, AndroidApkUpdatePhase>> cases = {
      {"ReadyToInstall", AndroidApkUpdatePhase::readyToInstall},
      {"ready_to_install", AndroidApkUpdatePhase::readyToInstall},
      {" PERMISSION_REQUIRED ", AndroidApkUpdatePhase::permissionRequired},
      {"permissionrequired", AndroidApkUpdatePhase::permissionRequired},
      {"Downloading", AndroidApkUpdatePhase::downloading},
      {"verifying", AndroidApkUpdatePhase::verifying},
      {"installing", AndroidApkUpdatePhase::installing},
      {"succeeded", AndroidApkUpdatePhase::succeeded},
      {"failed", AndroidApkUpdatePhase::failed},
      {"ready to install", AndroidApkUpdatePhase::idle},
      {"", AndroidApkUpdatePhase::idle},
      {std::nullopt, AndroidApkUpdatePhase::idle},
  };
  for (const auto& [text, phase] : cases) {
    SCOPED_TRACE(text.value_or("<none>"));
    // Compared as text so that a failure prints phase names instead of enum numbers.
    EXPECT_EQ(toString(parseAndroidApkUpdatePhase(text)), toString(phase));
  }
}

TEST(AndroidApkUpdateProgressSnapshot, FromMapKeepsTextKeysTrimsAndClamps) {
  // One map exercises several rules at once: 1024.9 loses its fraction, 140 percent is capped at
  // 100, and the blank path and the null error code both come out as absent.
  const auto s = AndroidApkUpdateProgressSnapshot::fromMap(map({
      {EncodableValue("phase"), EncodableValue(" Verifying ")},
      {EncodableValue("version"), EncodableValue(" 0.4.0 ")},
      {EncodableValue("sha256"), EncodableValue(" ABCDEF ")},
      {EncodableValue("downloadedBytes"), EncodableValue(int64_t{512})},
      {EncodableValue("totalBytes"), EncodableValue(1024.9)},
      {EncodableValue("progressPercent"), EncodableValue(int64_t{140})},
      {EncodableValue("apkPath"), EncodableValue("  ")},
      {EncodableValue("errorCode"), EncodableValue()},
      {EncodableValue("canRequestPackageInstalls"), EncodableValue(true)},
      // A key that is not a text is passed over, whatever its value.
      {EncodableValue(int64_t{7}), EncodableValue("phase")},
  }));
  EXPECT_EQ(s.phase, AndroidApkUpdatePhase::verifying);
  EXPECT_EQ(s.version, "0.4.0");
  EXPECT_EQ(s.sha256, "abcdef");
  EXPECT_EQ(s.downloadedBytes, 512);
  EXPECT_EQ(s.totalBytes, 1024);
  EXPECT_EQ(s.progressPercent, 100);
  EXPECT_EQ(s.apkPath, std::nullopt);
  EXPECT_EQ(s.errorCode, std::nullopt);
  EXPECT_EQ(AndroidApkUpdateProgressSnapshot::fromMap(map({})).progressPercent, 0);
  // The lower bound needs its own map, since the one above tests the upper bound with the same
  // key.
  EXPECT_EQ(AndroidApkUpdateProgressSnapshot::fromMap(
                map({{EncodableValue("progressPercent"), EncodableValue(int64_t{-3})}}))
                .progressPercent,
            0);

  // One wrong value for each kind of reader: text, integer and boolean. The boolean field is not
  // stored in the snapshot, yet a text in it must still make the parse fail.
  for (const auto& wrong : std::vector<std::pair<std::string, EncodableValue>>{
           {"phase", EncodableValue(int64_t{1})},
           {"totalBytes", EncodableValue("1024")},
           {"isWifiOrUnmetered", EncodableValue("yes")},
       }) {
    SCOPED_TRACE(wrong.first);
    EXPECT_THROW(AndroidApkUpdateProgressSnapshot::fromMap(
                     map({{EncodableValue(wrong.first), wrong.second}})),
                 base::async::FormatException);
  }
}

TEST(MacosSparkleProgressSnapshot, FromMapAndPercentage) {
  // An empty map must succeed and leave the defaults in place.
  const auto idle = MacosSparkleProgressSnapshot::fromMap(map({}));
  EXPECT_EQ(idle.phase, "idle");
  EXPECT_FALSE(idle.isDeltaUpdate);
  const auto s = MacosSparkleProgressSnapshot::fromMap(map({
      {EncodableValue("phase"), EncodableValue(" Downloading ")},
      {EncodableValue("version"), EncodableValue("0.4.0")},
      {EncodableValue("message"), EncodableValue(" ")},
      {EncodableValue("isDeltaUpdate"), EncodableValue(true)},
  }));
  EXPECT_EQ(s.phase, "downloading");
  EXPECT_EQ(s.version, "0.4.0");
  EXPECT_EQ(s.message, std::nullopt);
  EXPECT_TRUE(s.isDeltaUpdate);
  // The text "true" must not be taken for the boolean.
  EXPECT_THROW(MacosSparkleProgressSnapshot::fromMap(
                   map({{EncodableValue("isDeltaUpdate"), EncodableValue("true")}})),
               base::async::FormatException);

  struct Case {
    int64_t downloaded, total;
    int percent;
  };
  // The rows pin down the edges: 1023 of 1024 rounds down to 99, twice the total stops at 100, and
  // a zero total or a negative count gives 0. In the last row, multiplying by 100 in 64-bit
  // integers would overflow, so it shows that the ratio is worked out in floating point.
  for (const auto& c : std::vector<Case>{{512, 1024, 50},
                                         {0, 1024, 0},
                                         {512, 0, 0},
                                         {2048, 1024, 100},
                                         {1023, 1024, 99},
                                         {-5, 1024, 0},
                                         {INT64_MAX, INT64_MAX, 100}}) {
    MacosSparkleProgressSnapshot p;
    p.downloadedBytes = c.downloaded;
    p.totalBytes = c.total;
    EXPECT_EQ(p.progressPercent(), c.percent) << c.downloaded << "/" << c.total;
  }
}

TEST(OtherPlatformUpdaters, EachAnswersThatItsPlatformIsNotThisOne) {
  base::async::FakeEventLoop loop;
  Messenger messenger;
  IoMacosUpdaterLauncher macos(messenger);
  IoWindowsUpdaterLauncher windows;
  MethodChannelAndroidApkUpdaterLauncher android(messenger);

  // The result is read without running the loop because the launchers return futures that are
  // already complete.
  const auto mac = macos.launch({}).value();
  EXPECT_EQ(toString(mac.status), "MacosUpdaterLaunchStatus.unsupportedPlatform");
  EXPECT_EQ(mac.message, "macOS updater is available only on macOS.");
  EXPECT_EQ(macos.restartToUpdate().value().message, "macOS updater is available only on macOS.");
  EXPECT_FALSE(macos.consumeReconnectAfterUpdate().value());
  // A target version is passed to show that it does not change the answer.
  const auto win = windows.launch({std::string("0.4.0")}).value();
  EXPECT_EQ(toString(win.status), "WindowsUpdaterLaunchStatus.unsupportedPlatform");
  EXPECT_EQ(win.message, "Windows updater is available only on Windows.");
  const auto apk = android.launch({}).value();
  EXPECT_EQ(toString(apk.status), "AndroidApkUpdateLaunchStatus.unsupportedPlatform");
  EXPECT_EQ(apk.message, "Android APK updater is available only on Android.");
  EXPECT_FALSE(android.getUpdateEnvironment().value().canRequestPackageInstalls);
}

TEST(OtherPlatformUpdaters, ProgressChannelsRegisterOnceAndDeliverOnlyProgressCalls) {
  base::async::FakeEventLoop loop;
  Messenger messenger;
  auto android = std::make_unique<MethodChannelAndroidApkUpdaterLauncher>(messenger);
  IoMacosUpdaterLauncher macos(messenger);
  // The Android launcher registers in its constructor, whereas the macOS one waits until its
  // stream is first asked for. Both launchers exist at this point, so the two checks show the
  // difference.
  EXPECT_TRUE(messenger.hasHandler(kAndroidApkUpdaterChannel));
  EXPECT_FALSE(messenger.hasHandler(kMacosSparkleUpdaterChannel));

  std::vector<AndroidApkUpdateProgressSnapshot> apk;
  std::vector<MacosSparkleProgressSnapshot> mac;
  auto apkSub = android->progressStream().listen([&](const auto& s) { apk.push_back(s); });
  auto macSub = macos.progressStream().listen([&](const auto& s) { mac.push_back(s); });
  // Running the loop here shows that listening alone produces no event; neither stream starts with
  // an initial snapshot.
  loop.runUntilIdle();
  EXPECT_TRUE(messenger.hasHandler(kMacosSparkleUpdaterChannel));
  EXPECT_TRUE(apk.empty());
  EXPECT_TRUE(mac.empty());

  // A second bridge on the same messenger shares the stream and sets no second handler.
  IoMacosUpdaterLauncher another(messenger);
  std::vector<MacosSparkleProgressSnapshot> mac2;
  auto macSub2 = another.progressStream().listen([&](const auto& s) { mac2.push_back(s); });

  // A valid report, used first with wrong method names and later with the right ones, so the
  // method name alone decides between ignored and delivered.
  const EncodableValue progress(map({{EncodableValue("phase"), EncodableValue("downloading")}}));
  struct Case {
    std::string channel, method;
    EncodableValue arguments;
  };
  // Two reasons for being ignored, tried on each channel: the right method with arguments that are
  // not a map, and a good map under another method. The last row sends Android's method name on
  // the macOS channel.
  const std::vector<Case> ignored = {
      {kAndroidApkUpdaterChannel, "onUpdateProgress", EncodableValue("downloading")},
      {kAndroidApkUpdaterChannel, "somethingElse", progress},
      {kMacosSparkleUpdaterChannel, "onSparkleProgress", EncodableValue(int64_t{1})},
      {kMacosSparkleUpdaterChannel, "onUpdateProgress", progress},
  };
  for (const auto& c : ignored) {
    SCOPED_TRACE(c.channel + " " + c.method);
    const auto reply = call(messenger, c.channel, c.method, c.arguments);
    // An ignored call still gets a success reply with a null value, so the sender cannot tell from
    // the reply that nothing was delivered.
    EXPECT_EQ(reply.kind, engine::MethodResponse::Kind::kSuccess);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(reply.value));
  }
  // The loop has to run before the checks, or an event still waiting in it could go unnoticed.
  loop.runUntilIdle();
  EXPECT_TRUE(apk.empty());
  EXPECT_TRUE(mac.empty());

  call(messenger, kAndroidApkUpdaterChannel, "onUpdateProgress", progress);
  call(messenger, kMacosSparkleUpdaterChannel, "onSparkleProgress", progress);
  loop.runUntilIdle();
  // Exactly one snapshot per listener: the earlier ignored calls left nothing behind, and the
  // second macOS bridge did not cause a double delivery.
  ASSERT_EQ(apk.size(), 1u);
  EXPECT_EQ(apk[0].phase, AndroidApkUpdatePhase::downloading);
  ASSERT_EQ(mac.size(), 1u);
  EXPECT_EQ(mac[0].phase, "downloading");
  // The report was sent once, so its arrival here shows that both bridges listen to the same
  // stream.
  EXPECT_EQ(mac2.size(), 1u);

  // Disposing the Android launcher takes its handler away and ends its stream.
  bool apkDone = false;
  // This listener is added before the launcher is destroyed, so that it is there to hear the
  // stream end.
  auto doneSub =
      android->progressStream().listen([](const auto&) {}, nullptr, [&] { apkDone = true; });
  // Destroys the launcher without calling dispose first, so the two checks below rest on the
  // destructor doing that work.
  android.reset();
  loop.runUntilIdle();
  EXPECT_FALSE(messenger.hasHandler(kAndroidApkUpdaterChannel));
  EXPECT_TRUE(apkDone);
}

}  // namespace
}  // namespace clientcore::updates
