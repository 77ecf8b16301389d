/*
 * Exercises the file helpers on a real file system, in a fresh temporary directory for each test
 * that is deleted afterwards. The tests look at permission bits, link targets and directory
 * entries as well as at returned values, because much of what the helpers promise shows only on
 * disk.
 */
#include "base/fs/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace base::fs {
namespace {

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array, since mkdtemp writes the chosen name over the X characters.
    char tmpl[] = "/tmp/statefile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static mode_t modeOf(const std::string& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // Drops the file type bits and keeps the permission bits, so the result compares directly with
    // 0600 or 0700.
    return st.st_mode & 07777;
  }

  std::string dir_;
};

TEST_F(StateFileTest, WriteCreatesPrivateFileAndResetsAWiderMode) {
  ASSERT_TRUE(writePrivateStateFile(path("a"), "one"));
  EXPECT_EQ(modeOf(path("a")), 0600u);
  ::chmod(path("a").c_str(), 0644);
  // The file now exists as 0644, so the mode passed on opening has no effect and the explicit
  // reset is what gets tested.
  ASSERT_TRUE(writePrivateStateFile(path("a"), "two"));
  EXPECT_EQ(modeOf(path("a")), 0600u);
  auto got = readPrivateStateFile(path("a"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "two");
}

TEST_F(StateFileTest, SymlinkInPlaceOfTheFileIsRefusedBothWays) {
  std::ofstream(path("target")) << "secret";
  ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
  EXPECT_FALSE(readPrivateStateFile(path("link")).ok());
  EXPECT_FALSE(writePrivateStateFile(path("link"), "overwrite"));
  std::ifstream in(path("target"));
  std::string content;
  in >> content;
  // Shows that the refused write did not truncate the target either.
  EXPECT_EQ(content, "secret");
}

TEST_F(StateFileTest, ReadIsCutAtTheLimitAndMissingFileIsRecognisable) {
  // 4196 bytes, of which 4096 come back without an error.
  std::ofstream(path("big")) << std::string(kStateFileReadLimit + 100, 'x');
  auto got = readPrivateStateFile(path("big"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), kStateFileReadLimit);
  auto missing = readPrivateStateFile(path("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().isNotFound());
}

TEST_F(StateFileTest, MakeDirsCreatesAncestorsWithMode) {
  ASSERT_TRUE(makeDirs(path("x/y/z"), 0700));
  EXPECT_EQ(modeOf(path("x/y/z")), 0700u);
  EXPECT_EQ(modeOf(path("x")), 0700u);
  // A second call finds the directory in place and must succeed.
  EXPECT_TRUE(makeDirs(path("x/y/z"), 0700));
}

TEST_F(StateFileTest, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  ASSERT_TRUE(writeFileAtomically(path("f"), "first", 0600));
  ASSERT_TRUE(writeFileAtomically(path("f"), "second", 0600));
  auto got = readPrivateStateFile(path("f"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "second");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  // The iterator lists dot names too, so a leftover temporary would make this 2.
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace base::fs
