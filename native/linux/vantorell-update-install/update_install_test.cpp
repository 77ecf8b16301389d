/*
 * Exercises the install step with real dpkg runs against a throwaway root. The fixture builds a
 * test package, points the options at a private package database and cache, and captures the
 * messages in err_. The tests then compare the exit status with what is left on disk: whether the
 * package's file appeared and whether the cache was emptied. They need root and are skipped
 * without it; the refusal of other users is tested in a forked child that gives root up.
 */
#include "native/linux/vantorell-update-install/update_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/process/process.h"
#include "base/process/testing/test_deb.h"

namespace vantorell::update_install {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the data is in the file before the
// next step reads it.
void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string sha256Hex(const std::string& data) {
  const auto d = base::crypto::sha256(data);
  return base::crypto::hexEncode(d.data(), d.size());
}

// Each test gets its own directory holding the package root, the client's side and the cache, so
// no test sees another's installation. options_ carries the redirected paths, and both the helper
// run and the tests that call update_install::run directly build on it.
class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once and the test body is not run, so nothing below happens without
    // root.
    if (::geteuid() != 0) GTEST_SKIP() << "the install step runs as root";
    std::string t = "/tmp/update-install-XXXXXX";
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir_ = t;
    // A throwaway root with its own package database: the machine's own is never touched.
    root_ = dir_ + "/root";
    fs::create_directories(root_ + "/var/lib/dpkg/updates");
    fs::create_directories(root_ + "/var/lib/dpkg/info");
    // An empty status file stands for a system with no packages installed.
    writeFile(root_ + "/var/lib/dpkg/status", "");
    writeFile(root_ + "/var/lib/dpkg/available", "");
    // The client's side: a directory of its own holding the checked file.
    user_ = dir_ + "/user";
    fs::create_directories(user_);
    options_.dpkgArgv = {"/usr/bin/dpkg", "--root=" + root_, "--log=/dev/null", "-i"};
    options_.cacheRoot = dir_ + "/cache/updates";
    deb_ = base::process::testing::buildTestDeb(dir_);
    ASSERT_FALSE(deb_.empty());
  }
  void TearDown() override {
    // dir_ is still empty when SetUp skipped or mkdtemp failed, and then there is nothing to
    // remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  int run(const std::string& digest, const std::string& file,
          const std::string& publisher = "Vantorell") {
    // Cleared first, so that err_ holds only the messages of the latest run.
    err_.str("");
    return update_install::run({"--sha256", digest, "--publisher", publisher, file}, options_,
                               err_);
  }
  bool installed() const { return fs::exists(root_ + "/opt/vantorell-update-test/hello"); }
  // A refusal before the copy leaves no cache directory at all.
  bool cacheEmpty() const {
    return !fs::exists(options_.cacheRoot) || fs::is_empty(options_.cacheRoot);
  }

  std::string dir_, root_, user_, deb_;
  Options options_;
  std::ostringstream err_;
};

TEST_F(UpdateInstallTest, InstallsTheCheckedBytesIntoTheRoot) {
  const std::string file = user_ + "/vantorell-1.0-abc.deb";
  writeFile(file, deb_);
  EXPECT_EQ(run(sha256Hex(deb_), file), 0) << err_.str();
  EXPECT_TRUE(installed());
  EXPECT_EQ(readFile(root_ + "/opt/vantorell-update-test/hello"), "hello\n");
  // Only the private directory goes away after a success. The cache root itself stays, which is
  // why its mode can be checked next.
  EXPECT_TRUE(cacheEmpty());
  struct stat st {};
  ASSERT_EQ(::stat(options_.cacheRoot.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(UpdateInstallTest, AFileReplacedAfterTheClientsCheckIsRefused) {
  // The client checked deb_; by the time root reads the name it holds other bytes.
  const std::string other =
      base::process::testing::buildTestDeb(dir_, "Vantorell Test <t@x.invalid>");
  ASSERT_FALSE(other.empty());
  // With equal bytes the digest would match and the refusal below could not be tested.
  ASSERT_NE(other, deb_);
  const std::string file = user_ + "/vantorell-1.0-abc.deb";
  writeFile(file, other);
  EXPECT_EQ(run(sha256Hex(deb_), file), kExitDigestMismatch);
  const std::string err = err_.str();
  // Position 0 and the single newline together pin the refusal to one line that begins with the
  // program's name.
  EXPECT_EQ(err.find("vantorell-update-install: sha256 mismatch"), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_FALSE(installed());
  EXPECT_TRUE(cacheEmpty());
}

TEST_F(UpdateInstallTest, SourcesThatAreNotPlainFilesBadArgumentsAndTheSizeLimit) {
  const std::string real = user_ + "/real.deb";
  writeFile(real, deb_);
  const std::string link = user_ + "/link.deb";
  // The link leads to a package that would install, so the refusal is owed to the link alone.
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  const std::string fifo = user_ + "/fifo.deb";
  // Nothing ever opens this FIFO for writing, so a blocking open for reading would hang the test
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Files that change between the size check and the copy: one grows past the limit, one (short
  // by its last byte when checked) grows to the package, exactly the limit.
  const std::string grown = user_ + "/grown.deb";
  writeFile(grown, deb_);
  const std::string completed = user_ + "/completed.deb";
  writeFile(completed, deb_.substr(0, deb_.size() - 1));
  // The returned function captures its own copies of path and bytes. The parameters are
  // references, some of them to temporaries such as "x", that are gone by the time run calls it.
  auto append = [](const std::string& path, const std::string& bytes) {
    return [path, bytes] { std::ofstream(path, std::ios::binary | std::ios::app) << bytes; };
  };
  const std::string digest = sha256Hex(deb_);
  const uint64_t size = deb_.size();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    // 0: the step's own limit.
    uint64_t maxBytes = 0;
    std::function<void()> afterSizeCheck = {};
    std::string errPart = "";
  };
  // The size rows separate the two limit checks. With a package of 1000 bytes, a limit of 999 is
  // refused at the size check as kExitBadSource. With a limit of 1000, a file that grows to 1001
  // passes that check and fails during the copy as kExitFileError, while one that grows from 999
  // to 1000 is installed.
  const std::vector<Case> cases = {
      {"link", {"--sha256", digest, "--publisher", "Vantorell", link}, kExitBadSource},
      {"fifo", {"--sha256", digest, "--publisher", "Vantorell", fifo}, kExitBadSource},
      {"directory", {"--sha256", digest, "--publisher", "Vantorell", user_}, kExitBadSource},
      {"relative", {"--sha256", digest, "--publisher", "Vantorell", "real.deb"}, kExitUsage},
      {"upper-case digest",
       {"--sha256", std::string(64, 'A'), "--publisher", "Vantorell", real},
       kExitUsage},
      {"short digest",
       {"--sha256", digest.substr(1), "--publisher", "Vantorell", real},
       kExitUsage},
      {"empty publisher", {"--sha256", digest, "--publisher", "", real}, kExitUsage},
      {"long publisher",
       {"--sha256", digest, "--publisher", std::string(129, 'v'), real},
       kExitUsage},
      {"control character", {"--sha256", digest, "--publisher", "Van\ntorell", real}, kExitUsage},
      {"missing file argument", {"--sha256", digest, "--publisher", "Vantorell"}, kExitUsage},
      {"other publisher",
       {"--sha256", digest, "--publisher", "Someone Else", real},
       kExitPublisher},
      {"one byte over the size limit",
       {"--sha256", digest, "--publisher", "Vantorell", real},
       kExitBadSource,
       size - 1,
       {},
       real + " exceeds " + std::to_string(size - 1) + " bytes"},
      {"grown one byte past the limit after its size was checked",
       {"--sha256", digest, "--publisher", "Vantorell", grown},
       kExitFileError,
       size,
       append(grown, "x"),
       "package exceeds " + std::to_string(size) + " bytes"},
      // The rows that install come last: the package stays installed after them.
      {"exactly the size limit", {"--sha256", digest, "--publisher", "Vantorell", real}, 0, size},
      {"grown to exactly the limit after its size was checked",
       {"--sha256", digest, "--publisher", "Vantorell", completed},
       0,
       size,
       append(completed, deb_.substr(deb_.size() - 1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row keeps one row's limit and hook from reaching the next.
    Options options = options_;
    if (c.maxBytes != 0) options.maxBytes = c.maxBytes;
    options.afterSizeCheck = c.afterSizeCheck;
    err_.str("");
    EXPECT_EQ(update_install::run(c.args, options, err_), c.status) << err_.str();
    // Checks both directions: a refusal must leave nothing installed, and status 0 must come with
    // the file in place.
    EXPECT_EQ(installed(), c.status == 0);
    EXPECT_NE(err_.str().find(c.errPart), std::string::npos) << err_.str();
    // For rows that fail during or after the copy, such as the other publisher, this shows that
    // the private directory was removed.
    EXPECT_TRUE(cacheEmpty());
  }
}

TEST_F(UpdateInstallTest, ARunWithoutRootIsRefused) {
  const std::string file = user_ + "/vantorell-1.0-abc.deb";
  writeFile(file, deb_);
  const std::string digest = sha256Hex(deb_);
  // Root can't be taken back once given up, so a child drops it and the parent keeps it for the
  // cleanup.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. Leaving by
    // _exit keeps the child from running on into the rest of the test program. The codes 100 for a
    // failed drop and 101 for a wrong message differ from every status run defines itself.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    std::ostringstream err;
    const int status =
        update_install::run({"--sha256", digest, "--publisher", "Vantorell", file}, options_, err);
    ::_exit(err.str() == "vantorell-update-install: must run as root\n" ? status : 101);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status means something only if the child ended by exiting, not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitNotRoot);
  EXPECT_FALSE(installed());
}

}  // namespace
}  // namespace vantorell::update_install
