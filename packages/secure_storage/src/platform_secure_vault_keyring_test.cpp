// The vault against a real secret service. The binary enters a session bus of its own that
// activates no services, with a temporary HOME and XDG tree; tests that want the secret service
// start an unlocked gnome-keyring on that bus themselves.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "engine/binary_messenger.h"
#include "engine/engine_project.h"
#include "engine/plugin_registry.h"
#include "engine/plugins/secure_storage/secure_storage_plugin.h"
#include "packages/secure_storage/src/platform_secure_vault.h"

namespace secure_storage {
namespace {

constexpr char kSessionVariable[] = "VANTORELL_VAULT_TEST_SESSION";

using base::async::Future;
using base::async::GlibEventLoop;

// The host side with the secure-storage plug-in, the client side with the vault.
class VaultBed {
 public:
  VaultBed() : registry_(link_.host(), nullptr, project_) {
    engine::plugins::registerSecureStoragePlugin(
        registry_.registrarForPlugin("secure_storage"));
  }
  std::unique_ptr<PlatformSecureVault> makeVault() {
    return std::make_unique<PlatformSecureVault>(makeChannelSecureStorage(link_.app()));
  }
  template <typename T>
  Future<T> settle(Future<T> f) {
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(20)));
    return f;
  }

 private:
  GlibEventLoop loop_;
  engine::MessengerLink link_;
  engine::EngineProject project_;
  engine::PluginRegistry registry_;
};

bool secretServiceOnBus(GDBusConnection* bus) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) g_variant_get(reply, "(b)", &owned);
  return owned;
}

// An unlocked keyring on this session's bus; the daemon claims its name shortly after it
// returns, so wait for the name (up to a deadline).
void startKeyring() {
  FILE* keyring = popen("gnome-keyring-daemon --unlock --components=secrets >/dev/null", "w");
  ASSERT_NE(keyring, nullptr);
  std::fputs("test-password", keyring);
  ASSERT_EQ(pclose(keyring), 0);
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!secretServiceOnBus(bus)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the keyring never joined the bus";
    g_usleep(20000);
  }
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

TEST(KeyringVaultTest, AMissingSecretServiceReachesTheCaller) {
  VaultBed bed;
  auto vault = bed.makeVault();
  for (auto failed : {bed.settle(vault->read("vt_x")).error(),
                      bed.settle(vault->write("vt_x", "v")).error()}) {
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

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "vault test session: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

// A temporary home, and a session bus whose configuration names an empty services folder, so
// nothing on it is started by activation.
[[noreturn]] void enterSession(char** argv) {
  char home[] = "/tmp/vantorell-vault-XXXXXX";
  if (mkdtemp(home) == nullptr) die("mkdtemp");
  const std::string base = home;
  for (const char* sub : {"/data", "/config", "/cache", "/runtime", "/services"}) {
    if (mkdir((base + sub).c_str(), 0700) != 0) die("mkdir");
  }
  setenv("HOME", home, 1);
  setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
  setenv(kSessionVariable, home, 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");

  std::ifstream standard("/usr/share/dbus-1/session.conf");
  std::stringstream text;
  text << standard.rdbuf();
  std::string conf = text.str();
  const std::string standardDirs = "<standard_session_servicedirs />";
  size_t at = conf.find(standardDirs);
  if (at == std::string::npos) die("unexpected session.conf");
  conf.replace(at, standardDirs.size(), "<servicedir>" + base + "/services</servicedir>");
  const std::string config = base + "/bus.conf";
  std::ofstream(config) << conf;

  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) die("readlink");
  self[length] = '\0';
  std::string configArg = "--config-file=" + config;
  std::vector<char*> args{const_cast<char*>("dbus-run-session"), configArg.data(),
                          const_cast<char*>("--"), self};
  for (char** a = argv + 1; *a != nullptr; ++a) args.push_back(*a);
  args.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    execvp(args[0], args.data());
    die("exec dbus-run-session");
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) die("waitpid");
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
}

}  // namespace
}  // namespace secure_storage

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
  }
  if (!listing && std::getenv(secure_storage::kSessionVariable) == nullptr) {
    secure_storage::enterSession(argv);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
