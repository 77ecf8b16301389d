/*
 * Gives a test program its own D-Bus session and keyring, apart from those of the desktop. The
 * first run builds a temporary tree, points the environment at it, starts the same program again
 * under dbus-run-session and waits for it. The second run finds the marker variable and carries
 * on, and can then start the keyring on the private bus. The first run removes the tree and exits
 * with the status of the second.
 */
#include "packages/secure_storage/testing/keyring_session.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/plugins/secure_storage/secure_storage_plugin.h"

namespace secure_storage::fakes {
namespace {

// Only its presence is tested; without it the program would start itself again without end.
constexpr char kSessionVariable[] = "VANTORELL_KEYRING_SESSION";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "keyring session: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

bool secretServiceOnBus(GDBusConnection* bus) {
  // The question goes to the bus itself, so asking does not start the service. A failed call
  // counts as not owned.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) g_variant_get(reply, "(b)", &owned);
  return owned;
}

// The desktop's session bus configuration with an empty folder for its services.
std::string busConfigWithoutServices(const std::string& servicesDir) {
  std::ifstream standard("/usr/share/dbus-1/session.conf");
  std::stringstream text;
  text << standard.rdbuf();
  std::string conf = text.str();
  const std::string standardDirs = "<standard_session_servicedirs />";
  size_t at = conf.find(standardDirs);
  // An unreadable file ends here too, since its text is then empty.
  if (at == std::string::npos) die("unexpected session.conf");
  conf.replace(at, standardDirs.size(), "<servicedir>" + servicesDir + "</servicedir>");
  return conf;
}

}  // namespace

void enterPrivateSecretServiceSession(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Comparing 18 characters leaves out the terminator, so the flag followed by "=1" matches as
    // well.
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return;
  }
  if (std::getenv(kSessionVariable) != nullptr) return;

  // mkdtemp fills in the X characters in place, so this must be a writable array.
  char home[] = "/tmp/vantorell-keyring-XXXXXX";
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
  // Drops the inherited address, so that nothing falls back to the desktop's bus.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string config = base + "/bus.conf";
  // The temporary stream is closed at the end of this statement, before the child reads the file.
  std::ofstream(config) << busConfigWithoutServices(base + "/services");

  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) die("readlink");
  // readlink adds no terminator; one byte was held back for it.
  self[length] = '\0';
  std::string configArg = "--config-file=" + config;
  // These pointers refer to local buffers and argv, which must stay unchanged until execvp.
  std::vector<char*> args{const_cast<char*>("dbus-run-session"), configArg.data(),
                          const_cast<char*>("--"), self};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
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
  // A failed removal does not alter the test result.
  std::filesystem::remove_all(base, ignored);
  // A child ended by a signal has no exit status and is reported as 2.
  std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
}

bool startKeyring(std::chrono::seconds limit) {
  FILE* keyring = popen("gnome-keyring-daemon --unlock --components=secrets >/dev/null", "w");
  if (keyring == nullptr) return false;
  // The daemon reads the password from its standard input up to the end, which pclose supplies.
  std::fputs("test-password", keyring);
  if (pclose(keyring) != 0) return false;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // The daemon claims its name shortly after it returns.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!secretServiceOnBus(bus)) {
    // The limit is checked after a failed look, so even a zero limit gets one look.
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_usleep(20000);
  }
  return true;
}

// The registry is built from link_ and project_, so it must stay declared after them.
SecureStorageBed::SecureStorageBed() : registry_(link_.host(), nullptr, project_) {
  engine::plugins::registerSecureStoragePlugin(registry_.registrarForPlugin("secure_storage"));
}

}  // namespace secure_storage::fakes
