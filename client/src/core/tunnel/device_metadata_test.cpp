#include "client/src/core/tunnel/device_metadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/src/core/tunnel/testing/tunnel_test_support.h"

namespace clientcore::tunnel {
namespace {

TEST(DeviceMetadataTest, PrettyNameFollowsThePattern) {
  struct Case {
    const char* name;
    const char* osRelease;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"quoted", "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12\"\nID=debian", "Debian GNU/Linux 12"},
      {"unquoted", "PRETTY_NAME=Arch Linux\nID=arch", "Arch Linux"},
      {"empty quotes", "PRETTY_NAME=\"\"\nID=x", std::nullopt},
      {"empty", "PRETTY_NAME=", std::nullopt},
      {"first usable line wins", "PRETTY_NAME=\"\"\nPRETTY_NAME=Second", "Second"},
      {"not at a line start", "X_PRETTY_NAME=no\n", std::nullopt},
      {"carriage returns start lines", "ID=x\rPRETTY_NAME=Mac\r", "Mac\r"},
      {"case matters", "pretty_name=x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(osReleasePrettyName(c.osRelease), c.want);
  }
}

class DeviceMetadataFilesTest : public ::testing::Test {
 protected:
  void write(const std::string& path, const std::string& content) {
    std::string full = root_.path() + path;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << content;
  }
  DeviceMetadata read(uid_t uid) {
    return readDeviceMetadataNow(DeviceMetadataSources{root_.path(), "host-a", uid});
  }
  testing::TempDir root_;
};

TEST_F(DeviceMetadataFilesTest, ReadsEachFactOnItsOwn) {
  write("/etc/os-release", "  PRETTY_NAME=\"Debian\"\n");
  write("/sys/class/dmi/id/sys_vendor", " Vendor Inc.\n");
  write("/sys/class/dmi/id/product_name", "Model 5\n");
  write("/etc/machine-id", "0123abcd\n");
  DeviceMetadata a = read(1000);
  EXPECT_EQ(a, (DeviceMetadata{"host-a", "Vendor Inc.", "Model 5", "Debian", "0123abcd:1000"}))
      << "the file is trimmed first, so the key stands at the start";
  EXPECT_EQ(read(1001).continuityId, "0123abcd:1001");

  write("/etc/machine-id", " \n");
  EXPECT_FALSE(read(0).continuityId.has_value()) << "an empty machine id gives no id";
  std::filesystem::remove(root_.path() + "/etc/machine-id");
  EXPECT_FALSE(read(0).continuityId.has_value());

  write("/sys/class/dmi/id/sys_vendor", std::string("bad \xff utf-8"));
  EXPECT_FALSE(read(0).vendor.has_value());
  write("/sys/class/dmi/id/product_name", std::string(64 * 1024 + 1, 'x'));
  EXPECT_FALSE(read(0).productName.has_value());
  EXPECT_EQ(read(0).hostName, "host-a");
}

TEST(DeviceMetadataEmptyRootTest, NothingThereIsNoFailure) {
  testing::TempDir root;
  base::async::FakeEventLoop loop;
  auto read = readDeviceMetadata(DeviceMetadataSources{root.path(), "h", 5});
  DeviceMetadata m = testing::settle(loop, read).value();
  EXPECT_EQ(m, (DeviceMetadata{"h", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace clientcore::tunnel
