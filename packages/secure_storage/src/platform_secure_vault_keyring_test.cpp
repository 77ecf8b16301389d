// The vault against a real secret service, on a session bus of the test's own.

#include <gtest/gtest.h>

#include <cstring>

#include "packages/secure_storage/testing/keyring_session.h"

namespace secure_storage {
namespace {

using base::async::Future;
using fakes::SecureStorageBed;

// The bed with the vault on it.
class VaultBed {
 public:
  std::unique_ptr<PlatformSecureVault> makeVault() {
    return std::make_unique<PlatformSecureVault>(bed_.makeStorage());
  }
  template <typename T>
  Future<T> settle(Future<T> f) {
    EXPECT_TRUE(bed_.settle(f));
    return f;
  }

 private:
  SecureStorageBed bed_;
};

void startKeyring() { ASSERT_TRUE(fakes::startKeyring()) << "the keyring never joined the bus"; }

// First: the keyring of the other test would otherwise be on the bus in a whole-binary run.
TEST(KeyringVaultTest, AMissingSecretServiceReachesTheCaller) {
  VaultBed bed;
  auto vault = bed.makeVault();
  for (auto failed :
       {bed.settle(vault->read("vt_x")).error(), bed.settle(vault->write("vt_x", "v")).error()}) {
    ASSERT_NE(failed, nullptr);
    try {
      std::rethrow_exception(failed);
    } catch (const SecureStorageException& e) {
      EXPECT_EQ(e.code(), "secure-storage-unavailable");
      EXPECT_GT(std::strlen(e.what()), 0u);
    }
  }
  // The device id needs no secret service.
  auto id = bed.settle(vault->getOrCreateDeviceId());
  EXPECT_FALSE(id.hasError());
}

TEST(KeyringVaultTest, ValuesRoundTripAcrossVaults) {
  startKeyring();
  VaultBed bed;
  const std::string text = "пароль \"ключ\" \U0001F511 \t end";
  {
    auto vault = bed.makeVault();
    EXPECT_FALSE(bed.settle(vault->write("vt_test_value", text)).hasError());
    EXPECT_FALSE(bed.settle(vault->storeSession("ax", "at", "rx", "rt")).hasError());
  }
  auto later = bed.makeVault();
  EXPECT_EQ(bed.settle(later->read("vt_test_value")).value(), text);
  auto session = bed.settle(later->readSession()).value();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(*session, (SessionData{"rt", "at", "rx", "ax"}));

  EXPECT_FALSE(bed.settle(later->clearSession()).hasError());
  EXPECT_EQ(bed.settle(later->readSession()).value(), std::nullopt);
  EXPECT_FALSE(bed.settle(later->remove("vt_test_value")).hasError());
  EXPECT_EQ(bed.settle(later->read("vt_test_value")).value(), std::nullopt);
  EXPECT_FALSE(bed.settle(later->remove("vt_never_written")).hasError());
}

}  // namespace
}  // namespace secure_storage

int main(int argc, char** argv) {
  secure_storage::fakes::enterPrivateSecretServiceSession(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
