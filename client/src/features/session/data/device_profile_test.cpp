/*
 * Checks the device description from single labels up to the block sent at sign-in. Tables drive
 * the label cleaning and the accepted id forms, and one digest is pinned in full. The last tests
 * go through a SessionRepository with a fake metadata reader and the fixture's vault, running the
 * loop after each request because the device block arrives in a future.
 */
#include "client/src/features/session/data/device_profile.h"

#include <gtest/gtest.h>

#include "client/src/features/session/data/session_test_support.h"

namespace clientcore::session {
namespace {

using base::async::Future;
using testing_support::failureText;

// Exactly 32 hexadecimal digits, the length a Linux machine id must have to be accepted.
constexpr char kMachineId[] = "0123456789abcdef0123456789abcdef";
using product_truth::ClientDistributionChannel;
using product_truth::ClientProductMarket;
using product_truth::ClientProductPlatform;
using product_truth::CompiledClientProductContract;
// The contracts differ in platform so that a case can pair one with a matching or a foreign
// platform name.
const CompiledClientProductContract kLinuxContract = CompiledClientProductContract::resolve(
    ClientDistributionChannel::linuxDirect, ClientProductMarket::ru, ClientProductPlatform::linux);
const CompiledClientProductContract kWindowsContract =
    CompiledClientProductContract::resolve(ClientDistributionChannel::windowsDirect,
                                           ClientProductMarket::ru, ClientProductPlatform::windows);
const CompiledClientProductContract kAndroidContract =
    CompiledClientProductContract::resolve(ClientDistributionChannel::androidDirect,
                                           ClientProductMarket::ru, ClientProductPlatform::android);

// Covers suffix removal, the technical names and the Mac rule. The lookup ignores case but the
// kept label does not lose it: " Studio.LAN " gives "Studio". "ios" and " android " also show that
// the platform is normalized before the Mac rule is applied.
TEST(DeviceLabelTest, CleansHostLabels) {
  struct Case {
    std::optional<std::string> label;
    std::optional<std::string> platform;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"workstation.local", "LINUX", "workstation"},
      {" Studio.LAN ", "LINUX", "Studio"},
      {"box.home.arpa", "LINUX", "box"},
      {"localhost", "LINUX", std::nullopt},
      {"LOCALHOST.localdomain", "LINUX", std::nullopt},
      {"Linux PC", "LINUX", std::nullopt},
      {"vantorell device.local", "LINUX", std::nullopt},
      {"n/a", std::nullopt, std::nullopt},
      {"   ", "LINUX", std::nullopt},
      {std::nullopt, "LINUX", std::nullopt},
      {"MacBook-Pro", "LINUX", "MacBook-Pro"},
      {"MacBook-Pro.local", "ios", std::nullopt},
      {"mac mini", " android ", std::nullopt},
      {"macintosh", "IOS", "macintosh"},
      {"ThinkPad X1", "LINUX", "ThinkPad X1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label.value_or("<none>") + " on " + c.platform.value_or("<none>"));
    // The view points into the case's own string, which outlives the call.
    std::optional<std::string_view> platform;
    if (c.platform) platform = *c.platform;
    EXPECT_EQ(cleanClientDeviceLabel(c.label, platform), c.want);
  }
  EXPECT_EQ(platformDeviceFallback("LINUX"), "Vantorell device");
  EXPECT_EQ(platformDeviceFallback(" windows "), "Windows PC");
  // The dash turns into an underscore, not into nothing, so this is not taken for iOS.
  EXPECT_EQ(platformDeviceFallback("i-os"), "Vantorell device");
}

// "localhost" counts as technical, so the model takes its place as the device name; with no
// metadata at all the platform's fallback is left.
TEST(DeviceProfileTest, FallsBackFromHostToModelToPlatformName) {
  tunnel::DeviceMetadata metadata{
      "localhost", "LENOVO", "ThinkPad X1", " Debian GNU/Linux 12 ", {}};
  auto profile = resolveClientDeviceProfileForPlatform(std::nullopt, metadata, "LINUX");
  EXPECT_EQ(profile.deviceName, "ThinkPad X1");
  EXPECT_EQ(profile.model, "ThinkPad X1") << "no manufacturer prefix outside Android";
  EXPECT_EQ(profile.osVersion, "Debian GNU/Linux 12");

  auto bare =
      resolveClientDeviceProfileForPlatform(std::nullopt, tunnel::DeviceMetadata{}, "LINUX");
  EXPECT_EQ(bare.deviceName, "Vantorell device");
  EXPECT_EQ(bare.model, std::nullopt);
  EXPECT_EQ(bare.osVersion, std::nullopt);

  // No host name here, so the maker and model are joined on the one platform that does so.
  auto android = resolveClientDeviceProfileForPlatform(
      std::nullopt, tunnel::DeviceMetadata{{}, "Google", "Pixel 8", {}, {}}, "ANDROID");
  EXPECT_EQ(android.model, "Google Pixel 8");
}

// Most refused cases break a single rule, so that a failure points at the check concerned.
TEST(DeviceContinuityTest, DerivesOnlyFromAWellFormedId) {
  const std::string id = std::string(kMachineId) + ":1000";
  struct Case {
    const char* name;
    std::optional<CompiledClientProductContract> contract;
    std::string platform;
    std::optional<std::string> raw;
    std::optional<std::string> source;
  };
  // The near misses matter most. Thirty-one "g" and a "1" have the right length, so the digit
  // check alone refuses them; 32 + 1 + 224 characters are well formed but make 257, one over the
  // limit; and "01" fails as a user where "1000" passes with the same machine id.
  const std::vector<Case> cases = {
      {"a Linux machine id and user", kLinuxContract, "LINUX", id, "linux_machine_id_uid"},
      {"user 0", kLinuxContract, "LINUX", std::string(kMachineId) + ":0", "linux_machine_id_uid"},
      {"all zeros", kLinuxContract, "LINUX", std::string(32, '0') + ":1000", std::nullopt},
      {"one digit set, leading zero user", kLinuxContract, "LINUX", std::string(31, '0') + "1:01",
       std::nullopt},
      {"one digit set", kLinuxContract, "LINUX", std::string(31, '0') + "1:1000",
       "linux_machine_id_uid"},
      {"no user", kLinuxContract, "LINUX", std::string(kMachineId), std::nullopt},
      {"a short machine id", kLinuxContract, "LINUX", "abc:1000", std::nullopt},
      {"not hexadecimal", kLinuxContract, "LINUX", std::string(31, 'g') + "1:1000", std::nullopt},
      {"no contract", std::nullopt, "LINUX", id, std::nullopt},
      {"a contract for another platform", kWindowsContract, "LINUX", id, std::nullopt},
      {"no raw id", kLinuxContract, "LINUX", std::nullopt, std::nullopt},
      {"257 characters", kLinuxContract, "LINUX",
       std::string(kMachineId) + ":" + std::string(224, '1'), std::nullopt},
      {"Windows GUID and SID", kWindowsContract, "WINDOWS",
       "0f8fad5b-d9cb-469f-a165-70867728950e:S-1-5-21-1004", "windows_machine_guid_sid"},
      {"Windows SID of one group", kWindowsContract, "WINDOWS",
       "0f8fad5b-d9cb-469f-a165-70867728950e:S-1-5", std::nullopt},
      {"Android id", kAndroidContract, "ANDROID", "9774d56d682e549c", "android_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto continuity = deriveDeviceContinuity(c.contract, c.platform, c.raw);
    // Stops the test on a mismatch, which makes it sound to read the expected source below once a
    // continuity is present.
    ASSERT_EQ(continuity.has_value(), c.source.has_value());
    if (continuity) {
      EXPECT_EQ(continuity->source, *c.source);
      // A SHA-256 digest has 256 bits; at 6 bits a character, unpadded base64url needs 43.
      EXPECT_EQ(continuity->digest.size(), 43u);
    }
  }
  // Pins the exact bytes that are hashed. If this value changes, existing devices would no longer
  // match the digests they gave before, so the input has to be restored and not the expectation
  // updated.
  EXPECT_EQ(deriveDeviceContinuity(kLinuxContract, "LINUX", id)->digest,
            "zZHpQyaIyl8SwdQACXwxlKgxy3ML4eCNEd7AGAz6V_8")
      << "SHA-256 of the fixed prefix, LINUX|linux_direct| and the raw id";
}

// Builds repositories that differ only in their metadata reader; the vault and authority come from
// the fixture.
class DeviceInfoTest : public testing::Test, public testing_support::SessionFixture {
 protected:
  std::shared_ptr<SessionRepository> repositoryWith(tunnel::DeviceMetadataReader reader) {
    SessionRepository::Dependencies deps;
    // Shared with the repository, so a test can seed values or make the vault fail after the
    // repository is built.
    deps.vault = vault;
    deps.authority = authority;
    deps.metadataReader = std::move(reader);
    deps.contract = kLinuxContract;
    return SessionRepository::create(std::move(deps));
  }
};

// Follows one set of metadata through the whole path: "desk.local" becomes "desk", the missing
// pretty name is replaced by the kernel's name and release, and the raw id ends up as a digest.
TEST_F(DeviceInfoTest, BuildsTheSignInDeviceBlock) {
  auto repo = repositoryWith([] {
    return Future<tunnel::DeviceMetadata>::ready(tunnel::DeviceMetadata{
        "desk.local", "LENOVO", "ThinkPad", {}, std::string(kMachineId) + ":1000"});
  });
  // Seeded before the request, so the repository finds an id and has no need to make one.
  vault->seed(secure_storage::kLocalDeviceIdKey, "stored-id");
  auto info = repo->_buildDeviceInfo("  ");
  loop.runUntilIdle();
  ASSERT_EQ(failureText(info), "ok");
  EXPECT_EQ(info.value().deviceId, "stored-id") << "an override of blanks is no override";
  EXPECT_EQ(info.value().platform, "LINUX");
  EXPECT_EQ(info.value().deviceName, "desk");
  EXPECT_EQ(info.value().model, "ThinkPad");
  EXPECT_EQ(info.value().osVersion, operatingSystemVersion()) << "the kernel when no pretty name";
  EXPECT_EQ(info.value().osVersion.rfind("Linux ", 0), 0u);
  EXPECT_EQ(info.value().appVersion, "0.3.11");
  ASSERT_TRUE(info.value().continuity.has_value());
  // The same digest as in the table test above, since the contract and the raw id are the same:
  // the repository hands the id on unchanged.
  EXPECT_EQ(info.value().continuity->digest, "zZHpQyaIyl8SwdQACXwxlKgxy3ML4eCNEd7AGAz6V_8");

  // A real override wins over the stored id and is trimmed first.
  auto overridden = repo->_buildDeviceInfo(" dev-1 ");
  loop.runUntilIdle();
  EXPECT_EQ(overridden.value().deviceId, "dev-1");
}

// Metadata is optional, the device id is not: a failing reader still gives a usable block with the
// fallback name and no continuity, but a failing vault fails the request.
TEST_F(DeviceInfoTest, AFailingMetadataReaderGivesThePlatformName) {
  auto repo = repositoryWith([] {
    // The reader returns a failed future here; it does not throw when called.
    return Future<tunnel::DeviceMetadata>::failed(
        std::make_exception_ptr(std::runtime_error("no /etc")));
  });
  auto info = repo->_buildDeviceInfo();
  loop.runUntilIdle();
  ASSERT_EQ(failureText(info), "ok");
  EXPECT_EQ(info.value().deviceName, "Vantorell device");
  EXPECT_EQ(info.value().continuity, std::nullopt);
  EXPECT_EQ(info.value().deviceId.size(), 36u) << "a new device id was made";

  // Set after the first request succeeded, so the refusal shows that the vault's error reaches the
  // caller even though an id was made earlier.
  vault->failOn(secure_storage::fakes::InMemorySecureVault::Op::kDeviceId,
                secure_storage::kLocalDeviceIdKey);
  auto failed = repo->_buildDeviceInfo();
  loop.runUntilIdle();
  EXPECT_EQ(failureText(failed), "test vault refused vt_local_device_id");
}

}  // namespace
}  // namespace clientcore::session
