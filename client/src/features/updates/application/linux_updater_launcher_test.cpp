/*
 * Drives the real launcher through launch() with the download, the process runner and the starter
 * replaced, and checks for each stage both the result and that later stages were not reached. The
 * directory work is real and happens below a temporary directory. The replaced download writes no
 * file: it answers with the target path and the requested digest unless a test sets an error or
 * another digest. Tests steer the substitutes through fixture members, which keep their values
 * from one launch to the next within a test.
 */
#include "client/src/features/updates/application/linux_updater_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/src/features/updates/application/testing/linux_updater_test_support.h"

namespace clientcore::updates {
namespace {

using base::async::Future;
using testing::linuxInstallerCta;

// The first twelve digits are the ones that linuxDebFileName puts into the name, so they appear in
// the file names expected below; 52 more fill the digest up to 64.
const std::string kDigest = "3f2a9c01d4e5" + std::string(52, 'a');
const std::string kUrl = "https://downloads.vantorell.app/linux/vantorell_0.4.0_amd64.deb";

// Keeps the path as text and not the target itself, which would hold the directory's descriptor
// open.
struct DownloadCall {
  std::string url;
  std::string path;
  std::string expected;
};

class LinuxUpdaterLauncherTest : public ::testing::Test {
 protected:
  LinuxUpdaterLauncherTest() {
    runner_ = std::make_shared<testing::RecordingRunner>();
    LinuxUpdaterLauncherOptions options;
    // The lambda captures the fixture and reads its members at call time, so a test can set an
    // error or a digest after the launcher was built. An error takes precedence over a digest.
    options.download = [this](const std::string& url, const LinuxUpdaterTarget& target,
                              const std::string& expected) -> Future<LinuxUpdaterDownloadResult> {
      calls_.push_back({url, target.path(), expected});
      if (downloadError_) return Future<LinuxUpdaterDownloadResult>::failed(downloadError_);
      return Future<LinuxUpdaterDownloadResult>::ready(
          LinuxUpdaterDownloadResult{target.path(), downloadedDigest_.value_or(expected)});
    };
    options.runner = runner_;
    options.starter = starter_.starter();
    // The "tmp" directory is not created here; targetPath() makes it, which lets a test see that a
    // refused request left nothing behind.
    options.tempDirectory = [this] { return temp_.path() + "/tmp"; };
    launcher_ = std::make_unique<IoLinuxUpdaterLauncher>(std::move(options));
  }

  // Reads value() and so suits only launches that end with a status; a launch whose future itself
  // fails has to go to launcher_ directly.
  LinuxUpdaterLaunchResult launch(UpdateCta cta,
                                  std::optional<std::string> version = std::string("0.4.0")) {
    auto f = launcher_->launch({std::move(cta), std::move(version)});
    EXPECT_TRUE(fixture_.settle(f));
    return f.value();
  }
  std::string updatesDir() const { return temp_.path() + "/tmp/vantorell-updates"; }

  testing::LoopFixture fixture_;
  testing::TempDir temp_;
  std::shared_ptr<testing::RecordingRunner> runner_;
  testing::RecordingStarter starter_;
  std::vector<DownloadCall> calls_;
  std::exception_ptr downloadError_;
  std::optional<std::string> downloadedDigest_;
  // Declared last and therefore destroyed first, before the members that its lambdas refer to.
  std::unique_ptr<IoLinuxUpdaterLauncher> launcher_;
};

TEST_F(LinuxUpdaterLauncherTest, RequestsThatFailTheChecksAreRefusedBeforeAnyFileWork) {
  const std::string kind = "Linux updater can launch only a signed .deb installer artifact.";
  const std::string url = "Linux update source must be a trusted HTTPS .deb URL.";
  const std::string digest = "Linux update manifest is missing a valid sha256.";
  auto page = linuxInstallerCta(kUrl, kDigest);
  // The rest of this action is valid, so only the kind can be the reason for the refusal.
  page.kind = UpdateCtaKind::directDownload;
  struct Case {
    UpdateCta cta;
    std::string message;
  };
  // Each row breaks one rule and leaves the others intact, so the message shows which check
  // refused it. The digest rows have 63 digits, 65 digits, 64 characters ending in a letter beyond
  // f, and none.
  const std::vector<Case> cases = {
      {page, kind},
      {linuxInstallerCta("https://downloads.vantorell.app:8443/v.deb", kDigest), url},
      {linuxInstallerCta("https://downloads.vantorell.app/v.deb?x=1", kDigest), url},
      {linuxInstallerCta("https://downloads.vantorell.app/v.deb#f", kDigest), url},
      {linuxInstallerCta("https://user@downloads.vantorell.app/v.deb", kDigest), url},
      {linuxInstallerCta("http://downloads.vantorell.app/v.deb", kDigest), url},
      {linuxInstallerCta("https:///v.deb", kDigest), url},
      {linuxInstallerCta("downloads.vantorell.app/v.deb", kDigest), url},
      {linuxInstallerCta("https://downloads.vantorell.app/v.tar.gz", kDigest), url},
      {linuxInstallerCta(kUrl, kDigest.substr(0, 63)), digest},
      {linuxInstallerCta(kUrl, kDigest + "a"), digest},
      {linuxInstallerCta(kUrl, std::string(63, 'a') + "g"), digest},
      {linuxInstallerCta(kUrl, ""), digest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cta.url);
    const auto r = launch(c.cta);
    EXPECT_EQ(r.status, LinuxUpdaterLaunchStatus::invalidRequest);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.filePath, std::nullopt);
  }
  // Holds over all rows together: validation comes before targetPath(), so there is neither a
  // download call nor a directory.
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(testing::exists(updatesDir()));
}

TEST_F(LinuxUpdaterLauncherTest, LaunchesTheInstallStepWithTheCheckedFile) {
  // Port 443 written out, an upper-case digest with blanks, a publisher with blanks.
  std::string upper = kDigest;
  // The recorded call and the install arguments must show the digest in lower case again, which
  // proves that launch() passes on the normalised form.
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  const auto r = launch(linuxInstallerCta("https://downloads.vantorell.app:443/x/V.DEB",
                                          "  " + upper + " ", std::string(" Vantorell ")));
  // The name is built from version and digest; the "V.DEB" of the URL plays no part in it.
  const std::string file = updatesDir() + "/vantorell-0.4.0-3f2a9c01d4e5.deb";
  EXPECT_EQ(r.status, LinuxUpdaterLaunchStatus::launched);
  EXPECT_EQ(r.filePath, file);
  // The id comes from the recording starter and has to arrive in the result unchanged.
  EXPECT_EQ(r.processId, 4242);
  EXPECT_EQ(r.message, std::nullopt);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].expected, kDigest);
  ASSERT_EQ(runner_->commands.size(), 1u);
  EXPECT_EQ(runner_->commands[0].program, "dpkg-deb");
  EXPECT_EQ(runner_->commands[0].args,
            (std::vector<std::string>{"-f", file, "Package", "Maintainer"}));
  ASSERT_EQ(starter_.commands.size(), 1u);
  EXPECT_EQ(starter_.commands[0].program, "pkexec");
  EXPECT_EQ(starter_.commands[0].args,
            (std::vector<std::string>{"/usr/lib/vantorell/sbin/vantorell-update-install",
                                      "--sha256", kDigest, "--publisher", "Vantorell", file}));
  struct stat st {};
  // lstat does not follow links, so the next check proves that the entry itself is a directory.
  ASSERT_EQ(::lstat(updatesDir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(LinuxUpdaterLauncherTest, FileNamesNeverLeaveTheUpdateDirectory) {
  struct Case {
    std::optional<std::string> version;
    std::string name;
  };
  // Dots are kept and each run of other unsafe characters becomes one dash, so "../../etc/passwd"
  // turns into "..-..-etc-passwd". The fixed prefix keeps ".." from ever standing alone as a name.
  const std::vector<Case> cases = {
      {std::nullopt, "vantorell-latest-3f2a9c01d4e5.deb"},
      {"1.0.0 beta/2", "vantorell-1.0.0-beta-2-3f2a9c01d4e5.deb"},
      {"..", "vantorell-..-3f2a9c01d4e5.deb"},
      {"../../etc/passwd", "vantorell-..-..-etc-passwd-3f2a9c01d4e5.deb"},
      {"0.4.0_rc-1", "vantorell-0.4.0_rc-1-3f2a9c01d4e5.deb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linuxDebFileName(c.version, kDigest), c.name);
    // The calls add up over the launches of one test, so the list is emptied before each row for
    // the size check to hold.
    calls_.clear();
    // The second half of the proof: the path given to the download must be the update directory
    // plus exactly this name.
    launch(linuxInstallerCta(kUrl, kDigest), c.version);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].path, updatesDir() + "/" + c.name);
  }
}

TEST_F(LinuxUpdaterLauncherTest, DownloadFailuresAreClassifiedByTheirTypeNotTheirText) {
  const std::string file = updatesDir() + "/vantorell-0.4.0-3f2a9c01d4e5.deb";
  struct Case {
    std::exception_ptr error;
    LinuxUpdaterLaunchStatus status;
    std::string message;
  };
  const std::string mismatch = "Linux .deb sha256 mismatch: expected=" + kDigest + " actual=00";
  const std::vector<Case> cases = {
      {std::make_exception_ptr(std::runtime_error("Linux .deb download failed with HTTP 404")),
       LinuxUpdaterLaunchStatus::downloadFailed, "Linux .deb download failed with HTTP 404"},
      // An address that happens to hold the word is still a download failure.
      {std::make_exception_ptr(
           std::runtime_error("SocketException: could not resolve host sha256.vantorell.app")),
       LinuxUpdaterLaunchStatus::downloadFailed,
       "SocketException: could not resolve host sha256.vantorell.app"},
      {std::make_exception_ptr(LinuxDebChecksumMismatch(mismatch)),
       LinuxUpdaterLaunchStatus::checksumMismatch, mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    downloadError_ = c.error;
    const auto r = launch(linuxInstallerCta(kUrl, kDigest));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
    // A failed download still reports the path it was meant for, although no file need exist
    // there.
    EXPECT_EQ(r.filePath, file);
    EXPECT_EQ(r.processId, 0);
  }
  // Checked once after the loop, since no row may have got as far as dpkg-deb or pkexec.
  EXPECT_TRUE(runner_->commands.empty());
  EXPECT_TRUE(starter_.commands.empty());

  // A download that answers another digest than it was asked for.
  downloadError_ = nullptr;
  // The future succeeds this time, so only the comparison in launch() itself can notice the
  // difference. The value is a well-formed digest, merely not the expected one.
  downloadedDigest_ = std::string(64, 'b');
  const auto r = launch(linuxInstallerCta(kUrl, kDigest));
  EXPECT_EQ(r.status, LinuxUpdaterLaunchStatus::checksumMismatch);
  EXPECT_EQ(r.message, "Linux .deb installer sha256 mismatch.");
  EXPECT_TRUE(starter_.commands.empty());
}

TEST(LinuxDebMaintainer, OnlyTheMaintainerFieldNamesThePublisher) {
  struct Case {
    std::string out;
    std::string publisher;
    bool accepted;
  };
  // The first two rows vary the case of field name and value and put blanks around the publisher.
  // The last one shows that an empty publisher matches nothing, although an empty string is
  // contained in any text.
  const std::vector<Case> cases = {
      {"Package: vantorell\nMaintainer: VANTORELL Team <r@vantorell.app>\n", "Vantorell", true},
      {"Package: vantorell\nmaintainer: vantorell <r@vantorell.app>", " vantorell ", true},
      // The package's name is not its publisher.
      {"Package: vantorell\nMaintainer: Someone Else <s@example.org>\n", "Vantorell", false},
      {"Package: vantorell\n", "Vantorell", false},
      {"Package: other\nMaintainer: Vantorell <r@vantorell.app>\n", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(linuxDebMaintainerNamesPublisher(c.out, c.publisher), c.accepted);
  }
}

TEST_F(LinuxUpdaterLauncherTest, APackageOfAnotherPublisherIsRejected) {
  using base::process::Outcome;
  const std::string kRejected = "Linux .deb package metadata did not match expected publisher.";
  struct Case {
    std::string name;
    base::Result<Outcome> answer;
    std::string message;
  };
  // The first three rows end in the general message because the command ran and its standard
  // output or exit status did not satisfy the check. The last two carry the text of the deadline
  // or of the error instead.
  const std::vector<Case> cases = {
      {"package name only", testing::outcome(0, "Package: vantorell\nMaintainer: X <x@y>\n"),
       kRejected},
      // An error line naming the file ("vantorell-...") must not pass for the publisher.
      {"error naming the file",
       testing::outcome(2, "",
                        "dpkg-deb: error: 'vantorell-0.4.0-3f2a9c01d4e5.deb' is not a Debian "
                        "format archive\n"),
       kRejected},
      {"publisher on standard error only",
       testing::outcome(0, "Package: x\n", "Maintainer: Vantorell\n"), kRejected},
      {"deadline", testing::outcome(-1, "", "", true), "dpkg-deb: deadline exceeded"},
      {"cannot run", base::Error("exec: dpkg-deb: No such file or directory"),
       "exec: dpkg-deb: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner_->answer = c.answer;
    const auto r = launch(linuxInstallerCta(kUrl, kDigest));
    EXPECT_EQ(r.status, LinuxUpdaterLaunchStatus::packageRejected);
    EXPECT_EQ(r.message, c.message);
    // A rejected package is still named in the result.
    EXPECT_EQ(r.filePath, updatesDir() + "/vantorell-0.4.0-3f2a9c01d4e5.deb");
  }
  EXPECT_TRUE(starter_.commands.empty());
}

TEST_F(LinuxUpdaterLauncherTest, AStartThatFailsKeepsTheFile) {
  // Only the last stage fails here; download and metadata check pass with the defaults of the
  // substitutes, so the result has a path but no process id.
  starter_.answer = base::Error("exec: pkexec: No such file or directory");
  const auto r = launch(linuxInstallerCta(kUrl, kDigest));
  EXPECT_EQ(r.status, LinuxUpdaterLaunchStatus::launchFailed);
  EXPECT_EQ(r.message, "exec: pkexec: No such file or directory");
  EXPECT_EQ(r.filePath, updatesDir() + "/vantorell-0.4.0-3f2a9c01d4e5.deb");
  EXPECT_EQ(r.processId, 0);
}

TEST_F(LinuxUpdaterLauncherTest, AnUpdateDirectoryThatIsNotThisUsersOwnFailsBeforeAnyRequest) {
  const std::string tmp = temp_.path() + "/tmp";
  // launch() would create this directory itself, but the rows need it beforehand to put their own
  // entry inside.
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  // The target of the symbolic link; it must still be empty at the end, which shows that nothing
  // was written through the link.
  const std::string elsewhere = temp_.path() + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  // The link and the plain file already fail at the open, because of O_NOFOLLOW and O_DIRECTORY.
  // The other two can be opened and are refused by the checks on the descriptor, one for its mode
  // and one for its owner.
  const std::vector<Case> cases = {
      {"symbolic link", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), updatesDir().c_str()), 0); }},
      {"open to others", [&] { ASSERT_EQ(::mkdir(updatesDir().c_str(), 0755), 0); }},
      {"a file", [&] { testing::writeFile(updatesDir(), "x"); }},
      {"another user's",
       [&] {
         ASSERT_EQ(::mkdir(updatesDir().c_str(), 0700), 0);
         ASSERT_EQ(::chown(updatesDir().c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a directory to another user takes root rights, so this row is skipped for an ordinary
    // user.
    if (c.name == "another user's" && ::geteuid() != 0) continue;
    // Clears the entry of the previous row. remove_all deletes a symbolic link itself and does not
    // follow it, so the other directory survives.
    std::filesystem::remove_all(updatesDir());
    c.make();
    auto f = launcher_->launch({linuxInstallerCta(kUrl, kDigest), std::string("0.4.0")});
    ASSERT_TRUE(fixture_.settle(f));
    // targetPath() throws inside the coroutine but outside its try block, so the future carries
    // the error and there is no status to compare.
    EXPECT_TRUE(f.hasError());
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace
}  // namespace clientcore::updates
