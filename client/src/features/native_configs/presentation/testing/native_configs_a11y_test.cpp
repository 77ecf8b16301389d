// The config sheet in a private desktop session (temporary HOME and XDG_* directories, an Xvfb
// display, a session bus and an accessibility bus), pressed from outside through the bus by its
// keys: the OpenWrt chip, then Copy; the clipboard then holds the OpenWrt script.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "base/process/process.h"
#include "client/src/features/native_configs/data/router_config_exporter.h"
#include "client/src/features/native_configs/presentation/testing/a11y_router_payload.h"
#include "packages/ui_kit/testing/private_session.h"

namespace clientcore::native_configs {
namespace {

using namespace std::chrono_literals;

constexpr char kInsideSession[] = "VANTORELL_NATIVE_CONFIGS_A11Y_SESSION";

std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(NativeConfigsA11yTest, TheOpenWrtChipThenCopyPutTheOpenWrtScriptOnTheClipboard) {
  const std::string expected = RouterConfigExporter::exportConfig(
      testing_support::kA11yRouterPayload, RouterExportTarget::openWrtUci);
  const std::filesystem::path record =
      std::filesystem::path(std::getenv("HOME")) / "clipboard-record";
  std::filesystem::remove(record);
  auto program = base::process::ChildProcess::start(
      {.program = VANTORELL_NATIVE_CONFIGS_A11Y_PROGRAM,
       .args = {"--record", record.string()},
       .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})});
  ASSERT_TRUE(program.ok()) << program.error().message();

  base::process::SystemProcessRunner runner;
  auto script = runner.run({.program = "/usr/bin/python3",
                            .args = {VANTORELL_ATSPI_DRIVER, "vantorell_native_configs_a11y",
                                     "press-id", "45", "routers.export.openWrtUci", "routers.copy"},
                            .env = brisel::testing::environmentWithout({"NO_AT_BRIDGE"})},
                           base::process::deadlineIn(60s));

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (contentOf(record) != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  (*program)->signal(SIGTERM);
  auto ended = (*program)->waitFor(20s);
  if (!ended) (*program)->signal(SIGKILL);

  ASSERT_TRUE(script.ok()) << script.error().message();
  EXPECT_TRUE(script->succeeded()) << "script: " << script->describe() << "\n"
                                   << script->out << script->err;
  EXPECT_EQ(contentOf(record), expected);
  ASSERT_TRUE(ended) << "the program did not end on SIGTERM";
  EXPECT_TRUE(ended->succeeded()) << "program: " << ended->describe();
}

}  // namespace
}  // namespace clientcore::native_configs

// Outside the session, this binary starts the session and runs itself again under
// dbus-run-session, which gives the test a session bus of its own and an accessibility bus.
int main(int argc, char** argv) {
  return brisel::testing::runTestsInPrivateSession(
      argc, argv, clientcore::native_configs::kInsideSession, "native configs a11y test");
}
