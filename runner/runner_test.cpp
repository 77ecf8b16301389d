// The runner under a real (virtual) desktop: one instance per session, its window and title
// bar, the daemon channel against a fake daemon socket, deep links, and the plug-ins against
// desktop services. Each test runs in its own session (see testing/ui_session.cpp).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runner/testing/fake_daemon.h"
#include "runner/testing/fake_window_manager.h"
#include "runner/testing/runner_process.h"
#include "runner/testing/ui_session.h"

namespace runner_testing {
namespace {

constexpr char kTunnelChannel[] = "vantorell/linux_tunneld";
constexpr char kDeepLinkChannel[] = "vantorell/deep_link_events";

// A runner of the probe test bed that has started its client.
class ProbeRunner : public RunnerProcess {
 public:
  // Waits for the client's ready event. If none comes, `ready` holds the runner's error output
  // instead, so a test that checks the event fails with that text in its message.
  explicit ProbeRunner(std::vector<std::string> arguments = {},
                       std::vector<std::string> environment = {})
      : RunnerProcess(VANTORELL_TESTBED, std::move(arguments), std::move(environment)) {
    ready = awaitEvent([](const json& line) {
              return line.value("event", "") == "ready";
            }).value_or(json{{"stderr", standardError()}});
  }

  // A clean end: exit status 0 and no sanitizer report.
  ~ProbeRunner() {
    // The check runs after the test body, so a test whose assertions held still fails if the
    // runner ends badly. An absent status does not equal 0 and fails too.
    auto status = finish();
    EXPECT_EQ(status, std::optional<int>(0)) << standardError();
  }

  json ready;
};

// Tests compare whole answers with this object, so a missing or an extra field fails them as well
// as a wrong value.
json success(json value) { return {{"kind", "success"}, {"value", value}}; }

// Drops the probe's own bookkeeping from an answer.
json withoutId(json answer) {
  // The id differs from call to call, so it has to go before answers can be compared with a fixed
  // object. The parameter is a copy; the caller's answer keeps its id.
  answer.erase("id");
  return answer;
}

TEST(RunnerWindowTest, OpensTheWindowAndStartsTheClient) {
  ProbeRunner runner;
  // An ASSERT, since the checks below read fields that only a started client reports.
  ASSERT_EQ(runner.ready.value("event", ""), "ready") << runner.ready.dump();
  EXPECT_EQ(runner.ready["abi"], 1);
  EXPECT_EQ(runner.ready["entryArguments"], json::array());

  json window = runner.command({{"op", "window"}});
  EXPECT_EQ(window["title"], "Vantorell");
  EXPECT_EQ(window["headerBar"], false) << "X11 without a window manager keeps a plain title";
  EXPECT_EQ(window["width"], 560);
  EXPECT_EQ(window["height"], 760);

  std::filesystem::create_directories(VANTORELL_UI_ARTIFACTS);
  std::string path = std::string(VANTORELL_UI_ARTIFACTS) + "/runner_window.png";
  // A picture left by an earlier run would otherwise pass for this one's.
  std::filesystem::remove(path);
  json shot = runner.command({{"op", "screenshot"}, {"path", path}});
  ASSERT_EQ(shot["ok"], true) << shot.dump();
  EXPECT_EQ(shot["width"], 560);
  std::ifstream png(path, std::ios::binary);
  // The buffer starts as zeros, so an absent or short file fails the comparison with the
  // eight-byte PNG signature.
  char signature[8] = {};
  png.read(signature, sizeof signature);
  EXPECT_EQ(std::string(signature, 8), "\x89PNG\r\n\x1a\n");
}

// Uses RunnerProcess directly: ProbeRunner would wait for a ready event that these clients cannot
// send, and would expect exit status 0 at the end.
TEST(RunnerWindowTest, SaysWhyWhenTheClientCannotStart) {
  struct Case {
    const char* name;
    std::string testbed;
    std::vector<std::string> wantInStandardError;
  };
  const Case cases[] = {
      {"no client library",
       VANTORELL_TESTBED_NOCLIENT,
       {std::string("vantorell engine: cannot load the client library ") +
        VANTORELL_TESTBED_NOCLIENT + "/lib/libclientcore.so"}},
      {"no entry in the library",
       VANTORELL_TESTBED_NOENTRY,
       {std::string("vantorell engine: the client library ") + VANTORELL_TESTBED_NOENTRY +
        "/lib/libclientcore.so has no entry vantorell_clientcore_main"}},
      {"the entry refuses",
       VANTORELL_TESTBED_REFUSING,
       {"broken client: refusing to start", "did not start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerProcess runner(c.testbed, {});
    // Reads the whole error output anew each time and holds once all the wanted parts are in it,
    // in any order. The last case wants two.
    auto said = [&] {
      std::string text = runner.standardError();
      for (const auto& want : c.wantInStandardError) {
        if (text.find(want) == std::string::npos) return false;
      }
      return true;
    };
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!said() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    // Asked once more after the loop, so text that came just at the deadline still counts.
    EXPECT_TRUE(said()) << runner.standardError();
    EXPECT_FALSE(runner.waitExit(0ms)) << "the window stays; only the client is missing";
  }
}

TEST(RunnerSingleInstanceTest, SecondStartHandsItsLinksToTheFirstAndEnds) {
  ProbeRunner first({"--flag", "vantorell://first"});
  ASSERT_EQ(first.ready.value("event", ""), "ready") << first.ready.dump();
  EXPECT_EQ(first.ready["entryArguments"], json::array({"--flag", "vantorell://first"}));
  EXPECT_EQ(withoutId(first.call(kDeepLinkChannel, "getInitialLink")), success("vantorell://first"))
      << "a link of the first start, delivered before the client listened, is kept";

  // Another window over ours, so that raising ours shows.
  auto xid = first.command({{"op", "window"}})["xid"].get<uint64_t>();
  CoveringWindow cover;
  // Makes sure the cover starts on top; otherwise the raise checked at the end would prove
  // nothing.
  ASSERT_FALSE(cover.isBelow(xid));
  RunnerProcess second(VANTORELL_TESTBED,
                       {"VANTORELL://caps", "vantorell://second", "other", "vantorell://third"});
  // The later start ends once the first has handled its arguments, so what it pushed is already on
  // the way when the checks below begin.
  EXPECT_EQ(second.waitExit(kPatience), std::optional<int>(0)) << second.standardError();

  auto pushed = [&](const char* channel, const char* method, json arg) {
    return first
        .awaitEvent([&](const json& line) {
          // The event name is tested first because reading an absent key from a const json object
          // is undefined, and other events need not carry these fields.
          return line.value("event", "") == "call" && line["channel"] == channel &&
                 line["method"] == method && line["arg"] == arg;
        })
        .has_value();
  };
  EXPECT_TRUE(pushed("gtk/application", "command-line", json::array({"vantorell://second"})));
  EXPECT_TRUE(pushed(kDeepLinkChannel, "onDeepLink", "vantorell://second"));
  EXPECT_TRUE(pushed(kDeepLinkChannel, "onDeepLink", "vantorell://third"));
  EXPECT_TRUE(pushed("vantorell/app_links", "onAppLink", "vantorell://third"));

  // The initial link is set once and stays "first", while the latest moves on to the last of the
  // two new ones.
  EXPECT_EQ(withoutId(first.call(kDeepLinkChannel, "getInitialLink")),
            success("vantorell://first"));
  EXPECT_EQ(withoutId(first.call(kDeepLinkChannel, "getLatestLink")), success("vantorell://third"));
  EXPECT_EQ(withoutId(first.call("vantorell/app_links", "getInitialLink")),
            success("vantorell://first"));
  EXPECT_EQ(withoutId(first.call("vantorell/app_links", "getLatestLink")),
            success("vantorell://third"));
  // Everything the second start pushed came before these answers: nothing else may follow.
  for (const auto& line : first.events()) {
    // The search is in the whole printed line, so a stray argument shows up in whatever field it
    // landed.
    EXPECT_EQ(line.dump().find("caps"), std::string::npos) << line.dump();
    EXPECT_EQ(line.dump().find("other"), std::string::npos) << line.dump();
  }
  json window = first.command({{"op", "window"}});
  EXPECT_EQ(window["windows"], 1);
  bool raised = false;
  // The X server restacks windows in its own time, so this polls, for about 20 seconds at most:
  // 400 tries, 50 ms apart.
  for (int attempt = 0; attempt < 400 && !raised; ++attempt) {
    raised = cover.isBelow(xid);
    if (!raised) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(raised) << "the second start presents the existing window";
}

TEST(RunnerDeepLinkTest, AnswersNullWithoutLinksAndNotImplementedForOtherMethods) {
  ProbeRunner runner;
  // No link was given, so both stored links are empty and are answered as null, not as an empty
  // text.
  EXPECT_EQ(withoutId(runner.call(kDeepLinkChannel, "getInitialLink")), success(nullptr));
  EXPECT_EQ(withoutId(runner.call(kDeepLinkChannel, "getLatestLink")), success(nullptr));
  EXPECT_EQ(withoutId(runner.call(kDeepLinkChannel, "getAllLinks")),
            (json{{"kind", "notImplemented"}}));
}

class DaemonChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runner connects to a fixed path under /run, so the fake socket must be there. Skipping
    // in SetUp also keeps the test body from running.
    if (!privateRun()) GTEST_SKIP() << "needs root for a private /run";
  }
};

TEST_F(DaemonChannelTest, WritesOneRequestLinePerCall) {
  FakeDaemon daemon([](const std::string&) { return FakeDaemon::Answer{"{\"ok\":true}\n"}; });
  ProbeRunner runner;

  struct Case {
    const char* name;
    std::string method;
    json arg;
    std::string wantLine;
  };
  const std::string handoff = "{\"a\":\"q\\\"b\\\\s\"}\n\t\r\b\f\x01\x1f\x7f/\xc3\xa9\xe2\x82\xac";
  // A list counts by its first element, so ["s", true] gives "s". Numbers and maps have no
  // parameter text and are sent as "", the same as no argument.
  const Case cases[] = {
      {"no argument", "getSnapshot", nullptr, R"({"method":"getSnapshot","params":""})"},
      {"list holding true", "setKillSwitchEnabled", json::array({true}),
       R"({"method":"setKillSwitchEnabled","params":"true"})"},
      {"list holding false", "m", json::array({false}), R"({"method":"m","params":"false"})"},
      {"list holding a number", "m", json::array({5}), R"({"method":"m","params":""})"},
      {"empty list", "m", json::array(), R"({"method":"m","params":""})"},
      {"list holding a string first", "m", json::array({"s", true}),
       R"({"method":"m","params":"s"})"},
      {"bare boolean", "m", true, R"({"method":"m","params":"true"})"},
      {"bare number", "m", 5, R"({"method":"m","params":""})"},
      {"map", "m", json{{"k", "v"}}, R"({"method":"m","params":""})"},
      {"method name escaped too", "a\"b", nullptr, R"({"method":"a\"b","params":""})"},
      {"JSON text with quotes, backslashes, control bytes and non-ASCII", "connect", handoff,
       "{\"method\":\"connect\",\"params\":\"{\\\"a\\\":\\\"q\\\\\\\"b\\\\\\\\s\\\"}"
       "\\n\\t\\r\\b\\f\\u0001\\u001f\x7f/\xc3\xa9\xe2\x82\xac\"}"},
  };
  // One daemon serves all the cases and keeps their requests, so the count must grow by exactly
  // one per call: a call sent twice fails here.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(withoutId(runner.call(kTunnelChannel, c.method, c.arg)), success("{\"ok\":true}"));
    auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), ++seen);
    EXPECT_EQ(requests.back(), c.wantLine + "\n");
  }
}

TEST_F(DaemonChannelTest, RepliesComeBackUnparsedAndFailuresAsDaemonUnavailable) {
  struct Case {
    const char* name;
    const char* reply;  // what the daemon writes back
    bool closeWithoutReply;
    json want;
  };
  const json unavailable = {{"kind", "error"},
                            {"code", "DAEMON_UNAVAILABLE"},
                            {"message", "daemon_unavailable"},
                            {"details", nullptr}};
  // A reply is what comes before the first line feed or the close, and its content is not judged:
  // a refusal by the daemon is still a success on the channel. Here only a close without a single
  // byte gives the error.
  const Case cases[] = {
      {"daemon refusal is a reply", "{\"ok\":false,\"error\":\"permission_denied\"}\n", false,
       success("{\"ok\":false,\"error\":\"permission_denied\"}")},
      {"not JSON is still a reply", "hello\n", false, success("hello")},
      {"no final line feed", "{\"ok\":true}", false, success("{\"ok\":true}")},
      {"only the first line", "one\ntwo\n", false, success("one")},
      {"closed without a reply", "", true, unavailable},
      {"closed after nothing", "", false, unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon([&](const std::string&) {
      return FakeDaemon::Answer{c.reply, c.closeWithoutReply};
    });
    // Declared after the daemon so that it is destroyed first, while the daemon is still there.
    ProbeRunner runner;
    EXPECT_EQ(withoutId(runner.call(kTunnelChannel, "getSnapshot")), c.want);
  }
}

TEST_F(DaemonChannelTest, NoDaemonMeansDaemonUnavailable) {
  ProbeRunner runner;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(withoutId(runner.call(kTunnelChannel, "getSnapshot")),
            (json{{"kind", "error"},
                  {"code", "DAEMON_UNAVAILABLE"},
                  {"message", "daemon_unavailable"},
                  {"details", nullptr}}));
  // A missing socket must fail at once, not after the runner's socket timeout of 120 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(DaemonChannelTest, CallsOverlapEachOnItsOwnConnection) {
  // The daemon answers neither call until both requests are in: calls made one after the other
  // would never get there.
  FakeDaemon daemon([](const std::string& request) {
    std::string method = request.find("first") != std::string::npos ? "first" : "second";
    // The 2 holds back each answer until two requests are in.
    return FakeDaemon::Answer{method + "\n", false, 2};
  });
  ProbeRunner runner;
  // post returns without waiting for the answer, which lets the second call start while the first
  // is open.
  int first = runner.post({{"op", "call"}, {"channel", kTunnelChannel}, {"method", "first"}});
  int second = runner.post({{"op", "call"}, {"channel", kTunnelChannel}, {"method", "second"}});
  // Awaited by id, so the test also shows that each answer went to its own call, whichever came
  // first.
  EXPECT_EQ(withoutId(runner.awaitAnswer(first)), success("first"));
  EXPECT_EQ(withoutId(runner.awaitAnswer(second)), success("second"));
  EXPECT_EQ(daemon.mostConnectionsAtOnce(), 2);
}

TEST(RunnerTitleBarTest, HeaderBarOnlyUnderGnomeShell) {
  struct Case {
    const char* name;
    const char* windowManager;  // none: no window manager at all
    bool wantHeaderBar;
  };
  // The name is compared exactly, which the last case shows by differing in case alone.
  const Case cases[] = {
      {"no window manager", nullptr, false},
      {"GNOME Shell", "GNOME Shell", true},
      {"another window manager", "Openbox", false},
      {"the name in another case", "gnome shell", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeWindowManager> manager;
    // The window manager must be there before the runner, which asks for its name once, while it
    // builds the window.
    if (c.windowManager != nullptr) manager.emplace(c.windowManager);
    ProbeRunner runner;
    json window = runner.command({{"op", "window"}});
    EXPECT_EQ(window["headerBar"], c.wantHeaderBar) << window.dump();
    if (c.wantHeaderBar) {
      EXPECT_EQ(window["headerTitle"], "Vantorell");
      EXPECT_EQ(window["closeButton"], true);
    } else {
      EXPECT_EQ(window["title"], "Vantorell");
    }
  }
}

// A real secret service on this session's bus, with an unlocked login keyring.
void startKeyring() {
  FILE* keyring = popen("gnome-keyring-daemon --unlock --components=secrets >/dev/null", "w");
  ASSERT_NE(keyring, nullptr);
  // The daemon reads the password from its standard input; pclose then closes the pipe, which ends
  // the input, and returns the command's exit status.
  std::fputs("test-password", keyring);
  ASSERT_EQ(pclose(keyring), 0);
}

TEST(RunnerPluginTest, SecureStorageKeepsTextsInTheSecretService) {
  // An ASSERT inside startKeyring returns only from that function, so the test must stop itself
  // here.
  ASSERT_NO_FATAL_FAILURE(startKeyring());

  ProbeRunner runner;
  const char* channel = "vantorell/secure_storage";
  auto storage = [&](const char* method, json arg) {
    return withoutId(runner.call(channel, method, std::move(arg)));
  };
  // A key not written yet reads as null, not as an error.
  EXPECT_EQ(storage("read", {{"key", "vt_access_token"}}), success(nullptr));
  EXPECT_EQ(storage("write", {{"key", "vt_access_token"}, {"value", "first"}}), success(nullptr));
  EXPECT_EQ(storage("write", {{"key", "vt_refresh_token"}, {"value", "пароль \"x\""}}),
            success(nullptr));
  // Writing a key again replaces its value; the other key, with non-ASCII text and quotes, must
  // come through as it was.
  EXPECT_EQ(storage("write", {{"key", "vt_access_token"}, {"value", "second"}}), success(nullptr));
  EXPECT_EQ(storage("read", {{"key", "vt_access_token"}}), success("second"));
  EXPECT_EQ(storage("read", {{"key", "vt_refresh_token"}}), success("пароль \"x\""));
  EXPECT_EQ(storage("delete", {{"key", "vt_access_token"}}), success(nullptr));
  EXPECT_EQ(storage("read", {{"key", "vt_access_token"}}), success(nullptr));
  EXPECT_EQ(storage("read", {{"key", "vt_refresh_token"}}), success("пароль \"x\""))
      << "deleting one key leaves the others";
  // Deleting is a success even when there is nothing to delete.
  EXPECT_EQ(storage("delete", {{"key", "never_written"}}), success(nullptr));
  EXPECT_EQ(storage("write", {{"key", "k"}})["code"], "bad-arguments");
  EXPECT_EQ(storage("read", nullptr)["code"], "bad-arguments");
  EXPECT_EQ(storage("list", nullptr)["kind"], "notImplemented");
}

// The first calls of a process come together (the session restore makes several at once) and
// go to the secret service one after the first: each is answered, each with its own key.
TEST(RunnerPluginTest, SecureStorageAnswersCallsMadeTogetherAtStart) {
  ASSERT_NO_FATAL_FAILURE(startKeyring());

  ProbeRunner runner;
  const char* channel = "vantorell/secure_storage";
  auto post = [&](const char* method, json arg) {
    return runner.post(
        {{"op", "call"}, {"channel", channel}, {"method", method}, {"arg", std::move(arg)}});
  };
  const std::vector<std::pair<std::string, std::string>> written = {
      {"together_a", "first"}, {"together_b", "второй"}, {"together_c", "third"}};
  // Six calls go out before an answer is awaited: a read, three writes, a delete and a write
  // without its value. The first five succeed with null, and the refused one is kept last so that
  // the loop below can stop short of it.
  std::vector<int> ids = {post("read", {{"key", "together_never"}})};
  for (const auto& [key, value] : written)
    ids.push_back(post("write", {{"key", key}, {"value", value}}));
  ids.push_back(post("delete", {{"key", "together_never"}}));
  ids.push_back(post("write", {{"key", "together_a"}}));
  for (size_t i = 0; i + 1 < ids.size(); ++i) {
    EXPECT_EQ(withoutId(runner.awaitAnswer(ids[i])), success(nullptr)) << "call " << i;
  }
  EXPECT_EQ(withoutId(runner.awaitAnswer(ids.back()))["code"], "bad-arguments");
  // Reading back afterwards shows that no value ended up under another key.
  for (const auto& [key, value] : written) {
    EXPECT_EQ(withoutId(runner.call(channel, "read", {{"key", key}})), success(value)) << key;
  }
}

// A session bus of its own that starts no services, so no secret service can appear on it.
class BusWithoutServices {
 public:
  BusWithoutServices() {
    // The desktop's own session configuration, with an empty folder for its services.
    auto services = sessionHome() / "no-services";
    std::filesystem::create_directories(services);
    std::ifstream standard("/usr/share/dbus-1/session.conf");
    std::stringstream text;
    text << standard.rdbuf();
    std::string conf = text.str();
    const std::string standardDirs = "<standard_session_servicedirs />";
    size_t at = conf.find(standardDirs);
    // Without the replacement the bus would know the usual services and could start a secret
    // service, so an unexpected file stops the test.
    if (at == std::string::npos) throw std::runtime_error("unexpected session.conf");
    conf.replace(at, standardDirs.size(), "<servicedir>" + services.string() + "</servicedir>");
    auto config = sessionHome() / "bare-bus.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // dbus-daemon reads it.
    std::ofstream(config) << conf;
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // The daemon prints its address to descriptor 1, which is now the pipe.
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      // --nofork keeps the daemon in this child, so that pid_ is the process the destructor ends.
      execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config.string()).c_str(), "--nofork",
             "--print-address=1", static_cast<char*>(nullptr));
      _exit(127);
    }
    // While this copy of the write end is open, the read below would not see the end of the pipe
    // and would hang if the daemon failed to start.
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(fds[0]);
  }
  ~BusWithoutServices() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_;
  std::string address_;
};

TEST(RunnerPluginTest, SecureStorageReportsAMissingSecretService) {
  BusWithoutServices bus;
  ASSERT_FALSE(bus.address().empty());
  // Only the runner is pointed at the bare bus; the test's own environment stays as it is.
  ProbeRunner runner({}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  json answer = withoutId(runner.call("vantorell/secure_storage", "read", {{"key", "k"}}));
  EXPECT_EQ(answer["kind"], "error");
  EXPECT_EQ(answer["code"], "secure-storage-unavailable");
  EXPECT_TRUE(answer["message"].is_string() && !answer["message"].get<std::string>().empty())
      << answer.dump();
}

TEST(RunnerPluginTest, SecureStorageReportsAMissingSecretServiceToEveryCallMadeTogether) {
  BusWithoutServices bus;
  ASSERT_FALSE(bus.address().empty());
  ProbeRunner runner({}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  std::vector<int> ids;
  for (const char* method : {"read", "write", "delete", "read"}) {
    // The argument has both a key and a value, which suits all three methods, so none should fail
    // as bad-arguments instead.
    ids.push_back(runner.post({{"op", "call"},
                               {"channel", "vantorell/secure_storage"},
                               {"method", method},
                               {"arg", {{"key", "k"}, {"value", "v"}}}}));
  }
  for (int id : ids) {
    json answer = withoutId(runner.awaitAnswer(id));
    EXPECT_EQ(answer["code"], "secure-storage-unavailable") << answer.dump();
  }
}

// Polls the window's bounds until they are `want` (the X server applies moves and resizes
// asynchronously).
json awaitBounds(RunnerProcess& runner, const json& want) {
  json bounds;
  // Gives up after 400 tries, about 20 seconds, and returns the last bounds seen, so the caller's
  // comparison shows what the window had.
  for (int attempt = 0; attempt < 400; ++attempt) {
    bounds = runner.call("vantorell/window_manager", "getBounds")["value"];
    if (bounds == want) break;
    std::this_thread::sleep_for(50ms);
  }
  return bounds;
}

TEST(RunnerPluginTest, WindowManagerSizesCentresAndFocusesTheWindow) {
  ProbeRunner runner;
  const char* channel = "vantorell/window_manager";
  EXPECT_EQ(withoutId(runner.call("vantorell/screen_retriever", "getPrimaryDisplay")),
            success({{"width", 1280},
                     {"height", 1024},
                     {"visibleX", 0},
                     {"visibleY", 0},
                     {"visibleWidth", 1280},
                     {"visibleHeight", 1024},
                     {"scaleFactor", 1.0}}));

  // The client's window contract, step by step.
  EXPECT_EQ(withoutId(runner.call(channel, "ensureInitialized")), success(nullptr));
  EXPECT_EQ(withoutId(runner.call(channel, "setMinimumSize",
                                  {{"width", 420}, {"height", 620}, {"devicePixelRatio", 1.0}})),
            success(nullptr));
  EXPECT_EQ(withoutId(runner.call(channel, "setSize", {{"width", 1040.0}, {"height", 720.0}})),
            success(nullptr));
  // Only the width is compared; the position is checked once the window has been centred below.
  EXPECT_EQ(awaitBounds(runner, {{"x", 0}, {"y", 0}, {"width", 1040}, {"height", 720}})["width"],
            1040);
  // On the 1280 by 1024 display the window lands at x = (1280 - 1040) / 2 = 120 and y = (1024 -
  // 720) / 2 = 152.
  EXPECT_EQ(withoutId(runner.call(channel, "center")), success(nullptr));
  EXPECT_EQ(withoutId(runner.call(channel, "show")), success(nullptr));
  EXPECT_EQ(withoutId(runner.call(channel, "focus")), success(nullptr));
  EXPECT_EQ(awaitBounds(runner, {{"x", 120}, {"y", 152}, {"width", 1040}, {"height", 720}}),
            (json{{"x", 120}, {"y", 152}, {"width", 1040}, {"height", 720}}));

  auto resumed = runner.awaitEvent([](const json& line) {
    return line.value("event", "") == "lifecycle" && line["state"] == "resumed";
  });
  EXPECT_TRUE(resumed) << "a focused window is the resumed state";

  // Both sides are below the minimum of 420 by 620, so each is raised to it; the top left corner
  // stays where it was.
  EXPECT_EQ(withoutId(runner.call(channel, "setSize", {{"width", 100}, {"height", 100}})),
            success(nullptr));
  EXPECT_EQ(awaitBounds(runner, {{"x", 120}, {"y", 152}, {"width", 420}, {"height", 620}}),
            (json{{"x", 120}, {"y", 152}, {"width", 420}, {"height", 620}}))
      << "the minimum size holds";
  EXPECT_EQ(withoutId(runner.call(channel, "setPosition", {{"x", 10}, {"y", 20}})),
            success(nullptr));
  EXPECT_EQ(awaitBounds(runner, {{"x", 10}, {"y", 20}, {"width", 420}, {"height", 620}}),
            (json{{"x", 10}, {"y", 20}, {"width", 420}, {"height", 620}}));

  EXPECT_EQ(runner.call(channel, "setSize", {{"width", "wide"}})["code"], "bad-arguments");
  EXPECT_EQ(runner.call(channel, "maximize")["kind"], "notImplemented");
}

TEST(RunnerPluginTest, UrlLauncherOpensTheDesktopsDefaultHandler) {
  // A stand-in browser, registered as this session's default for https links.
  auto home = sessionHome();
  auto opened = home / "opened-url";
  auto browser = home / "fake-browser";
  // printf adds no line feed, and the quotes around $1 keep the link in one piece.
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
  chmod(browser.c_str(), 0755);
  std::filesystem::create_directories(home / "data/applications");
  std::ofstream(home / "data/applications/fake-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(home / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n";

  ProbeRunner runner;
  const char* channel = "vantorell/url_launcher";
  // The & and the %20 would show a link that was split by a shell or encoded a second time.
  const std::string url = "https://vantorell.example/account/devices?from=app&x=%20";
  EXPECT_EQ(withoutId(runner.call(channel, "launch", {{"url", url}})), success(true));
  std::string got;
  // The launch may be answered before the browser has written its file, so the test polls until
  // there is text.
  for (int attempt = 0; attempt < 400 && got.empty(); ++attempt) {
    std::this_thread::sleep_for(50ms);
    std::ifstream file(opened);
    std::getline(file, got);
  }
  EXPECT_EQ(got, url);

  // A scheme without a handler is an ordinary false; text that is no link, or no argument at all,
  // is an error.
  EXPECT_EQ(withoutId(runner.call(channel, "launch", {{"url", "nohandler-vantorell://x"}})),
            success(false));
  EXPECT_EQ(runner.call(channel, "launch", {{"url", "not a url"}})["code"], "bad-arguments");
  EXPECT_EQ(runner.call(channel, "launch", nullptr)["code"], "bad-arguments");
}

TEST(RunnerPluginTest, FileSelectorAnswersTheChosenFileOrNull) {
  auto file = sessionHome() / "wg0.conf";
  std::ofstream(file) << "[Interface]\n";
  ProbeRunner runner;
  json groups = json::array({{{"label", "Choose configuration file"},
                              {"mimeTypes", {"text/plain", "application/octet-stream"}},
                              {"extensions", {"conf", "txt"}}}});

  auto choose = [&](json answer) {
    // Posted, not called: the answer comes after the dialog is closed, and the test itself has to
    // close it.
    int call = runner.post({{"op", "call"},
                            {"channel", "vantorell/file_selector"},
                            {"method", "openFile"},
                            {"arg", {{"acceptedTypeGroups", groups}}}});
    json chooser;
    // The dialog may not be open yet, so the command is repeated until it reports ok.
    for (int attempt = 0; attempt < 400; ++attempt) {
      chooser = runner.command(answer);
      if (chooser["ok"] == true) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(chooser["filters"], json::array({"Choose configuration file"}));
    return withoutId(runner.awaitAnswer(call));
  };
  // A command with a path accepts that file; one without a path cancels the dialog, and the answer
  // is null.
  EXPECT_EQ(choose({{"op", "fileChooser"}, {"path", file.string()}}), success(file.string()));
  EXPECT_EQ(choose({{"op", "fileChooser"}}), success(nullptr)) << "cancelled";
}

TEST(RunnerEngineTest, FollowsAccessibilitySettingsAndTicksFrames) {
  ProbeRunner runner;
  EXPECT_EQ(withoutId(runner.command({{"op", "accessibility"}})),
            (json{{"animationsDisabled", false}, {"highContrast", false}}));

  auto accessibilityEvent = [&](bool animationsDisabled, bool highContrast) {
    return runner
        .awaitEvent([&](const json& line) {
          return line.value("event", "") == "accessibility" &&
                 line["animationsDisabled"] == animationsDisabled &&
                 line["highContrast"] == highContrast;
        })
        .has_value();
  };
  // The setting and the event have opposite senses: animations false means animationsDisabled
  // true. The second change must keep the first, hence (true, true) below.
  runner.command({{"op", "setSetting"}, {"name", "gtk-enable-animations"}, {"value", false}});
  EXPECT_TRUE(accessibilityEvent(true, false));
  runner.command({{"op", "setSetting"}, {"name", "gtk-theme-name"}, {"value", "HighContrast"}});
  EXPECT_TRUE(accessibilityEvent(true, true));

  EXPECT_EQ(withoutId(runner.command({{"op", "frames"}, {"count", 5}})),
            (json{{"frames", 5}, {"increasing", true}}));
}

TEST(RunnerEngineTest, LifecycleFollowsTheWindowToItsEnd) {
  ProbeRunner runner;
  auto state = [&](const char* name) {
    return runner
        .awaitEvent([&](const json& line) {
          return line.value("event", "") == "lifecycle" && line["state"] == name;
        })
        .has_value();
  };
  runner.call("vantorell/window_manager", "focus");
  EXPECT_TRUE(state("resumed"));
  runner.command({{"op", "hideWindow"}});
  EXPECT_TRUE(state("paused"));
  runner.command({{"op", "showWindow"}});
  runner.call("vantorell/window_manager", "focus");
  EXPECT_TRUE(state("resumed"));

  // Closing the last window ends the program by itself, cleanly.
  runner.command({{"op", "closeWindow"}});
  // The client is told of the end before the process exits. The destructor's own check of the exit
  // status still applies afterwards.
  EXPECT_TRUE(state("detached"));
  EXPECT_EQ(runner.waitExit(kPatience), std::optional<int>(0)) << runner.standardError();
}

}  // namespace
}  // namespace runner_testing
