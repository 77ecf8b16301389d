// The Linux updater against the local HTTPS service (its own test CA) and the real dpkg-deb.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/net/http/curl_http_client.h"
#include "client/src/features/updates/application/linux_updater_launcher.h"
#include "client/src/features/updates/application/testing/linux_updater_test_support.h"
#include "tests/fakes/control_plane/fake_control_plane.h"

namespace clientcore::updates {
namespace {

using base::async::Future;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;
using testing::sha256Hex;

constexpr char kPath[] = "/pkg/vantorell_0.4.0_amd64.deb";

// A package answer. With chunked set no length is declared, so the downloader learns the size only
// by counting what arrives.
Answer bytes(std::string body, bool chunked = false) {
  Answer a;
  a.headers = {{"content-type", "application/vnd.debian.binary-package"}};
  a.body = std::move(body);
  a.chunked = chunked;
  return a;
}

// Holds either a result or an error text; mismatch is set only when the exception was the checksum
// one.
struct Outcome {
  std::optional<LinuxUpdaterDownloadResult> result;
  std::string error;
  bool mismatch = false;
};

// Joins the downloader to the local service. Members are destroyed in reverse order, so options_,
// whose factory uses the loop and the service, goes before both.
class LinuxUpdaterDownloadTest : public ::testing::Test {
 protected:
  LinuxUpdaterDownloadTest() : fake_(FakeControlPlane::Options{.origins = 1}) {
    options_.httpClientFactory = [this]() -> std::shared_ptr<base::net::http::HttpClient> {
      base::net::http::HttpClientOptions o;
      // The service's certificate comes from its own test CA, so the client has to be given that
      // CA or the TLS handshake fails.
      o.caFile = fake_.caFile();
      return std::make_shared<base::net::http::CurlHttpClient>(fixture_.loop(), o);
    };
  }

  std::string url() const { return fake_.origin(0) + kPath; }
  std::string tmp() const { return temp_.path() + "/tmp"; }
  // Directory and version are fixed, so only the digest can make two targets differ. Asking again
  // with the same digest leads back to the file of the earlier download.
  LinuxUpdaterTarget target(const std::string& digest) {
    return IoLinuxUpdaterLauncher::targetPath(tmp(), std::string("0.4.0"), digest);
  }

  // Runs one download to its end and turns a failed future into plain values, so a table of cases
  // can compare messages.
  Outcome download(const std::string& digest) {
    auto f = downloadDebInstaller(options_, url(), target(digest), digest);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and compiles only
    // in functions that return void.
    EXPECT_TRUE(fixture_.settle(f));
    Outcome o;
    if (!f.hasError()) {
      o.result = f.value();
      return o;
    }
    // Rethrowing recovers the exception's type. Handlers are tried in order, so the checksum one
    // stands before the general one.
    try {
      std::rethrow_exception(f.error());
    } catch (const LinuxDebChecksumMismatch& e) {
      o.mismatch = true;
      o.error = e.what();
    } catch (const std::exception& e) {
      o.error = e.what();
    }
    return o;
  }

  // Builds a launcher with the real download step and the given runner and starter. Its callbacks
  // hold this fixture's address, so it must not outlive the test.
  IoLinuxUpdaterLauncher launcher(std::shared_ptr<base::process::ProcessRunner> runner,
                                  LinuxProcessStarter starter) {
    LinuxUpdaterLauncherOptions o;
    // The launcher only takes port 443; the local service listens elsewhere, so the address it
    // checked is sent there.
    o.download = [this](const std::string&, const LinuxUpdaterTarget& t, const std::string& d) {
      return downloadDebInstaller(options_, url(), t, d);
    };
    o.runner = std::move(runner);
    o.starter = std::move(starter);
    // The same directory that target() uses, so both arrive at the same file paths.
    o.tempDirectory = [this] { return tmp(); };
    return IoLinuxUpdaterLauncher(std::move(o));
  }

  LinuxUpdaterLaunchResult launch(IoLinuxUpdaterLauncher& l, const std::string& digest,
                                  std::optional<std::string> publisher = std::nullopt) {
    // This address has to pass the launcher's own checks but is never contacted, as the download
    // callback replaces it.
    auto f = l.launch({testing::linuxInstallerCta("https://downloads.vantorell.app/v.deb", digest,
                                                  std::move(publisher)),
                       std::string("0.4.0")});
    EXPECT_TRUE(fixture_.settle(f));
    // Read without looking for an error: a launch that fails is expected to say so in its status,
    // not through a failed future.
    return f.value();
  }

  testing::LoopFixture fixture_;
  testing::TempDir temp_;
  FakeControlPlane fake_;
  LinuxDebDownloaderOptions options_;
};

TEST_F(LinuxUpdaterDownloadTest, StreamsVerifiesAndReusesTheVerifiedFile) {
  std::string body;
  for (int i = 0; i < 300'000; ++i) body += static_cast<char>((i * 7919) & 0xFF);
  const std::string digest = sha256Hex(body);
  // A default answers each request, however many come, so the request count alone tells whether a
  // file was reused.
  fake_.setDefault(0, "GET", kPath, bytes(body));
  const LinuxUpdaterTarget t = target(digest);
  // A leftover of an earlier failed attempt goes first.
  testing::writeFile(t.path() + ".part", "stale");

  auto first = download(digest);
  ASSERT_TRUE(first.result) << first.error;
  EXPECT_EQ(first.result->filePath, t.path());
  EXPECT_EQ(first.result->sha256, digest);
  EXPECT_EQ(testing::readFile(t.path()), body);
  EXPECT_FALSE(testing::exists(t.path() + ".part"));
  ASSERT_EQ(fake_.requests().size(), 1u);
  // Stops on a missing header, since the next line dereferences the pointer.
  ASSERT_NE(fake_.requests()[0].header("cache-control"), nullptr);
  EXPECT_EQ(*fake_.requests()[0].header("cache-control"), "no-store");

  // Verified and kept: answered without a request.
  auto again = download(digest);
  ASSERT_TRUE(again.result) << again.error;
  EXPECT_EQ(fake_.requests().size(), 1u);

  // Same name, other bytes: fetched anew.
  testing::writeFile(t.path(), "tampered");
  auto anew = download(digest);
  ASSERT_TRUE(anew.result) << anew.error;
  // A file already at the target counts only if its bytes match the digest; its name is not
  // enough.
  EXPECT_EQ(fake_.requests().size(), 2u);
  EXPECT_EQ(testing::readFile(t.path()), body);
}

TEST_F(LinuxUpdaterDownloadTest, RefusalsLeaveNoVerifiedFile) {
  // 536870912 is 512 times 1024 times 1024, the limit when options_ does not set another.
  const std::string sizeMessage = "Linux .deb exceeds maximum size of 536870912 bytes";
  Answer missing = Answer::json(404, R"({"code":"NOT_FOUND"})");
  // Declares one byte over the limit and sends nothing: refused on the head alone.
  Answer huge = bytes("");
  huge.generatedBytes = 536'870'913;
  huge.stallAfterBytes = 0;
  // 64 hex digits, the form of a SHA-256, but the digest of none of the bodies served here.
  const std::string wrongDigest = std::string(64, 'c');
  struct Case {
    std::string name;
    Answer answer;
    std::string digest;
    std::string error;
    bool mismatch;
  };
  // The first two cases end before any digest is compared, so mismatch stays false although the
  // digest is wrong there too.
  const std::vector<Case> cases = {
      {"404", missing, wrongDigest, "Linux .deb download failed with HTTP 404", false},
      {"declared too large", huge, wrongDigest, sizeMessage, false},
      {"other bytes", bytes("not the package"), wrongDigest,
       "Linux .deb sha256 mismatch: expected=" + wrongDigest +
           " actual=" + sha256Hex("not the package"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.enqueue(0, "GET", kPath, c.answer);
    auto o = download(c.digest);
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.mismatch, c.mismatch);
    const LinuxUpdaterTarget t = target(c.digest);
    EXPECT_FALSE(testing::exists(t.path()));
    EXPECT_FALSE(testing::exists(t.path() + ".part"));
  }
}

TEST_F(LinuxUpdaterDownloadTest, TheDeclaredAndTheReceivedBytesAreCountedAgainstTheLimit) {
  // With a limit of 1000 the bodies can really be sent, on both sides of the edge.
  options_.sizeLimit = 1000;
  struct Case {
    const char* name;
    size_t size;
    // Chunked: no declared length, only the count can stop it. Otherwise the length is declared.
    bool chunked;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"chunked, exactly the limit", 1000, true, true},
      {"chunked, one byte over", 1001, true, false},
      {"declared and sent, exactly the limit", 1000, false, true},
      {"declared and sent, one byte over", 1001, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The letter gives chunked and declared bodies of equal size different digests and so
    // different targets. With one letter the third case would find the file kept by the first,
    // send no request and leave its queued answer to the fourth.
    const std::string body(c.size, c.chunked ? 'c' : 'd');
    fake_.enqueue(0, "GET", kPath, bytes(body, c.chunked));
    // The digest is the right one in each case, so only the size can cause a refusal.
    auto o = download(sha256Hex(body));
    if (c.accepted) {
      EXPECT_TRUE(o.result) << o.error;
      // EXPECT_TRUE does not stop the test, so the result is checked again before it is
      // dereferenced.
      if (o.result) {
        EXPECT_EQ(testing::readFile(o.result->filePath), body);
      }
    } else {
      EXPECT_FALSE(o.result);
      EXPECT_EQ(o.error, "Linux .deb exceeds maximum size of 1000 bytes");
      EXPECT_FALSE(o.mismatch);
      EXPECT_FALSE(testing::exists(target(sha256Hex(body)).path()));
    }
  }
}

TEST_F(LinuxUpdaterDownloadTest, ABodyThatStallsTimesOut) {
  options_.idleLimit = std::chrono::milliseconds(300);
  struct Case {
    const char* name;
    size_t declared;
    size_t sentBeforeStall;
  };
  const std::vector<Case> cases = {
      {"stalls after 10 of 100 bytes", 100, 10},
      // Exactly the limit is no refusal on the head: only the stall ends it.
      {"declares exactly 512 MiB, stalls before its first byte", 536'870'912, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer stall = bytes("");
    // Declares the length without a body of that size being built, which lets the second case
    // announce 512 MiB.
    stall.generatedBytes = c.declared;
    stall.stallAfterBytes = c.sentBeforeStall;
    fake_.enqueue(0, "GET", kPath, stall);
    // The body never completes, so this digest is never compared and the timeout is the error
    // reported.
    auto o = download(std::string(64, 'd'));
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.error, "Linux .deb download timed out");
  }
}

TEST_F(LinuxUpdaterDownloadTest, TheRealDpkgDebDecidesThePublisher) {
  // The return value is the package's bytes, not a path: they are served and hashed as they are.
  const std::string deb = testing::buildTestDeb(temp_.path());
  ASSERT_FALSE(deb.empty());
  const std::string foreign =
      testing::buildTestDeb(temp_.path(), "Someone Else <s@example.org>", "vantorell-foreign");
  ASSERT_FALSE(foreign.empty());
  testing::RecordingStarter starter;
  // The real runner lets dpkg-deb read the package, while the starter only records the install
  // command and starts nothing.
  auto l = launcher(std::make_shared<base::process::SystemProcessRunner>(), starter.starter());

  fake_.enqueue(0, "GET", kPath, bytes(deb));
  auto accepted = launch(l, sha256Hex(deb), std::string("vantorell test"));
  EXPECT_EQ(toString(accepted.status), "LinuxUpdaterLaunchStatus.launched")
      << accepted.message.value_or("");
  ASSERT_EQ(starter.commands.size(), 1u);
  EXPECT_EQ(starter.commands[0].args.back(), accepted.filePath.value_or(""));

  fake_.enqueue(0, "GET", kPath, bytes(foreign));
  // The digest fits the foreign package, so the download succeeds and the metadata alone decides.
  // No publisher is passed with this offer, and the package is still rejected.
  auto rejected = launch(l, sha256Hex(foreign));
  EXPECT_EQ(rejected.status, LinuxUpdaterLaunchStatus::packageRejected);
  EXPECT_EQ(rejected.message, "Linux .deb package metadata did not match expected publisher.");
  // Still the one command of the accepted package: the rejection came before the start step.
  EXPECT_EQ(starter.commands.size(), 1u);
}

TEST_F(LinuxUpdaterDownloadTest, MissingToolsEndInTheirStatusWithTheFileKept) {
  const std::string deb = testing::buildTestDeb(temp_.path());
  ASSERT_FALSE(deb.empty());
  fake_.setDefault(0, "GET", kPath, bytes(deb));
  // Copied into a string before PATH is changed, because setenv may invalidate the pointer getenv
  // gave. The null check is needed as a string cannot be built from a null pointer.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "", 1);
  testing::RecordingStarter unused;
  auto noDpkgDeb =
      launcher(std::make_shared<base::process::SystemProcessRunner>(), unused.starter());
  auto rejected = launch(noDpkgDeb, sha256Hex(deb));
  // Here the recording runner takes the place of dpkg-deb, so the launch gets past the package
  // check and fails only at starting pkexec.
  auto noPkexec =
      launcher(std::make_shared<testing::RecordingRunner>(),
               [](const base::process::Command& c) { return base::process::startDetached(c); });
  auto failed = launch(noPkexec, sha256Hex(deb));
  ::setenv("PATH", path.c_str(), 1);

  // Checked after PATH is restored, so a failing assertion cannot leave it empty for later tests.
  EXPECT_EQ(rejected.status, LinuxUpdaterLaunchStatus::packageRejected);
  EXPECT_NE(rejected.message.value_or("").find("dpkg-deb"), std::string::npos);
  EXPECT_EQ(failed.status, LinuxUpdaterLaunchStatus::launchFailed);
  EXPECT_NE(failed.message.value_or("").find("pkexec"), std::string::npos);
  // The failure still reports the path, and the downloaded package is there complete.
  ASSERT_TRUE(failed.filePath);
  EXPECT_EQ(testing::readFile(*failed.filePath), deb);
}

}  // namespace
}  // namespace clientcore::updates
