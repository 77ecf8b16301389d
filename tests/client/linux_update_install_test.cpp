// The Linux updater from the local HTTPS service through the root install step, with the step run
// directly as root in place of pkexec and dpkg pointed at a throwaway root: the machine's own
// package database is never touched.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/net/http/curl_http_client.h"
#include "client/src/features/updates/application/linux_updater_launcher.h"
#include "client/src/features/updates/application/testing/linux_updater_test_support.h"
#include "native/linux/vantorell-update-install/update_install.h"
#include "tests/fakes/control_plane/fake_control_plane.h"

namespace clientcore::updates {
namespace {

namespace fs = std::filesystem;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;

constexpr char kPath[] = "/pkg/vantorell-update-test.deb";

TEST(LinuxUpdateInstall, TheLauncherInstallsTheServedPackageIntoAThrowawayRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "the install step runs as root";
  testing::LoopFixture fixture;
  testing::TempDir temp;
  FakeControlPlane fake(FakeControlPlane::Options{.origins = 1});
  const std::string deb = testing::buildTestDeb(temp.path());
  ASSERT_FALSE(deb.empty());
  Answer served;
  served.headers = {{"content-type", "application/vnd.debian.binary-package"}};
  served.body = deb;
  fake.setDefault(0, "GET", kPath, served);

  const std::string root = temp.path() + "/root";
  fs::create_directories(root + "/var/lib/dpkg/updates");
  fs::create_directories(root + "/var/lib/dpkg/info");
  testing::writeFile(root + "/var/lib/dpkg/status", "");
  testing::writeFile(root + "/var/lib/dpkg/available", "");
  vantorell::update_install::Options install;
  install.dpkgArgv = {"/usr/bin/dpkg", "--root=" + root, "--log=/dev/null", "-i"};
  install.cacheRoot = temp.path() + "/cache/updates";

  LinuxDebDownloaderOptions downloader;
  downloader.httpClientFactory = [&]() -> std::shared_ptr<base::net::http::HttpClient> {
    base::net::http::HttpClientOptions o;
    o.caFile = fake.caFile();
    return std::make_shared<base::net::http::CurlHttpClient>(fixture.loop(), o);
  };
  LinuxUpdaterLauncherOptions options;
  // The checked address names port 443; the local service listens elsewhere.
  options.download = [&](const std::string&, const LinuxUpdaterTarget& t, const std::string& d) {
    return downloadDebInstaller(downloader, fake.origin(0) + kPath, t, d);
  };
  options.runner = std::make_shared<base::process::SystemProcessRunner>();
  std::vector<std::string> stepArgs;
  int stepStatus = -1;
  std::ostringstream stepErr;
  // pkexec's stand-in: the step itself, as root, with what pkexec would have been given.
  options.starter = [&](const base::process::Command& c) -> base::Result<int> {
    EXPECT_EQ(c.program, "pkexec");
    stepArgs.assign(c.args.begin() + 1, c.args.end());
    stepStatus = vantorell::update_install::run(stepArgs, install, stepErr);
    return 1;
  };
  options.tempDirectory = [&] { return temp.path() + "/tmp"; };
  IoLinuxUpdaterLauncher launcher(std::move(options));

  auto f = launcher.launch(
      {testing::linuxInstallerCta("https://downloads.vantorell.app/t.deb", testing::sha256Hex(deb)),
       std::string("1.0")});
  ASSERT_TRUE(fixture.settle(f));
  const auto r = f.value();
  EXPECT_EQ(toString(r.status), "LinuxUpdaterLaunchStatus.launched") << r.message.value_or("");
  EXPECT_EQ(stepStatus, 0) << stepErr.str();
  EXPECT_EQ(testing::readFile(root + "/opt/vantorell-update-test/hello"), "hello\n");
  EXPECT_TRUE(fs::is_empty(install.cacheRoot));
}

}  // namespace
}  // namespace clientcore::updates
