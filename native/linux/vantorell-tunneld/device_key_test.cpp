/*
 * Runs the key pair code against real files in a fresh temporary directory for each test. The
 * cases cover first creation with its file modes, reuse of a stored key, repair of a deleted
 * public file, accepted and rejected private file contents, and a symlink in place of the key.
 * Errors are compared by their exact text.
 */
#include "device_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/crypto/crypto.h"

namespace tunneld {
namespace {

class DeviceKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/devkey-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Left uncreated, so that the code under test has to make it, which the 0700 check relies on.
    dir_ = root_ + "/state";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static mode_t modeOf(const std::string& p) {
    // lstat reports on a link itself instead of its target, and the mask drops the file type bits,
    // leaving only permissions.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  std::string root_;
  std::string dir_;
};

TEST_F(DeviceKeyTest, CreatesAClampedKeyPairOnceAndKeepsIt) {
  auto first = ensureAwgKeypairInDir(dir_);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(modeOf(dir_), 0700u);
  EXPECT_EQ(modeOf(dir_ + "/awg_client_priv.key"), 0600u);
  EXPECT_EQ(modeOf(dir_ + "/awg_client_pub.key"), 0600u);
  EXPECT_EQ(read("awg_client_priv.key"), first->privateKey + "\n");
  EXPECT_EQ(read("awg_client_pub.key"), first->publicKey + "\n");

  auto priv = base::crypto::base64Decode(first->privateKey);
  ASSERT_TRUE(priv.ok());
  ASSERT_EQ(priv->size(), 32u);
  EXPECT_EQ((*priv)[0] & 7, 0);
  // Of the top two bits, bit 7 must be clear and bit 6 set, which leaves 0x40.
  EXPECT_EQ((*priv)[31] & 0xC0, 0x40);

  auto again = ensureAwgKeypairInDir(dir_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->privateKey, first->privateKey);
  EXPECT_EQ(again->publicKey, first->publicKey);
}

TEST_F(DeviceKeyTest, DeletedPublicFileIsWrittenAgainWithTheSameKey) {
  auto first = ensureAwgKeypairInDir(dir_);
  ASSERT_TRUE(first.ok());
  // With only the private file left, the same public key can come back only by deriving it again.
  std::filesystem::remove(dir_ + "/awg_client_pub.key");
  auto again = ensureAwgKeypairInDir(dir_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(read("awg_client_pub.key"), first->publicKey + "\n");
}

TEST_F(DeviceKeyTest, StoredPrivateKeyForms) {
  // RFC 7748 section 6.1: Alice's private and public key.
  const std::string alice = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";
  const std::string alicePub = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
  struct Case {
    const char* name;
    std::string content;
    std::string wantError;  // empty: success with Alice's public key
  };
  // 64 base64 characters decode to 64 / 4 * 3 = 48 bytes, so that case passes the decoder and
  // fails on the length of 32.
  const Case cases[] = {
      {"with blank lines after it", alice + "\n\n  \n", ""},
      {"48 bytes of base64", std::string(64, 'A'), "awg_device_key_invalid"},
      {"not base64", "not a key", "awg_device_key_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(dir_);
    // Opening the stream truncates the file, so each case replaces the content left by the one
    // before in the shared directory.
    std::ofstream(dir_ + "/awg_client_priv.key") << c.content;
    auto r = ensureAwgKeypairInDir(dir_);
    if (c.wantError.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->privateKey, alice);
      EXPECT_EQ(r->publicKey, alicePub);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.wantError);
    }
  }
}

TEST_F(DeviceKeyTest, SymlinkedPrivateKeyIsUnreadable) {
  std::filesystem::create_directories(dir_);
  // The link target holds a well-formed key, so the failure comes from the link and not from the
  // content.
  std::ofstream(root_ + "/elsewhere") << "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=\n";
  std::filesystem::create_symlink(root_ + "/elsewhere", dir_ + "/awg_client_priv.key");
  auto r = ensureAwgKeypairInDir(dir_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "awg_device_key_unreadable");
}

}  // namespace
}  // namespace tunneld
