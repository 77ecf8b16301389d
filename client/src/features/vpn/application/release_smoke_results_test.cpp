// The smoke result directory: created private, refused when it is a link or another user's, and
// files replaced whole without following links.

#include "client/src/features/vpn/application/release_smoke_results.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/async/errors.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"

namespace clientcore::vpn::smoke {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SmokeResultDirectoryTest, CreatesPrivateDirectoryAndReplacesFilesWhole) {
  tunnel::testing::TempDir tmp;
  std::string dir =
      defaultSmokeResultDirectory(tmp.path() + "/", "nested/vantorell-native-awg-smoke");
  EXPECT_EQ(dir, tmp.path() + "/nested/vantorell-native-awg-smoke");
  auto results = SmokeResultDirectory::open(dir, ::getuid());
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  results.write("latest.json", "{\"status\":\"running\"}");
  results.write("latest.json", "{}");
  EXPECT_EQ(readFile(dir + "/latest.json"), "{}");
  EXPECT_FALSE(fs::exists(dir + "/latest.json.tmp"));
  ASSERT_EQ(::stat((dir + "/latest.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted under the temporary name is replaced, never written through.
  std::string victim = tmp.path() + "/victim";
  std::ofstream(victim) << "untouched";
  fs::create_symlink(victim, dir + "/latest.json.tmp");
  EXPECT_THROW(results.write("latest.json", "{\"x\":1}"), std::system_error);
  EXPECT_EQ(readFile(victim), "untouched");
}

TEST(SmokeResultDirectoryTest, RefusesLinksFilesAndOtherUsersDirectories) {
  tunnel::testing::TempDir tmp;
  std::string real = tmp.path() + "/real";
  fs::create_directory(real);
  std::string link = tmp.path() + "/link";
  fs::create_directory_symlink(real, link);
  std::string file = tmp.path() + "/file";
  std::ofstream(file) << "x";
  for (const std::string& path : {link, file}) {
    SCOPED_TRACE(path);
    try {
      SmokeResultDirectory::open(path, ::getuid());
      ADD_FAILURE() << "opened";
    } catch (const base::async::StateError& e) {
      EXPECT_STREQ(e.what(), "smoke_result_directory_unsafe");
    }
  }
  // Owned by someone else: the uid the check expects is not the owner's.
  EXPECT_THROW(SmokeResultDirectory::open(real, ::getuid() + 1), base::async::StateError);

  // Open to others: narrowed.
  ::chmod(real.c_str(), 0777);
  SmokeResultDirectory::open(real, ::getuid());
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace clientcore::vpn::smoke
