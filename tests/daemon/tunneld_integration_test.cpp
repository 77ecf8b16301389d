// The daemon binary on a temporary socket and state directory, called as real user ids, with a
// recording fake loginctl first on PATH.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/json/json.h"
#include "base/process/process.h"
#include "base/text/text.h"
#include "daemon_harness.h"

namespace {

using tunneld::testing::Daemon;
using tunneld::testing::slurp;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The socket's group: "users", which Debian machines have, with the id this machine gives it.
constexpr const char* kSocketGroup = "users";
// Compared as raw bytes, because the field order is part of the expectation: "ok" comes first
// here, while the other error replies checked below put "error" first. The line is 41 bytes long
// with its newline.
constexpr std::string_view kRefusal = "{\"ok\":false,\"error\":\"permission_denied\"}\n";

// Each test gets its own temporary tree, with fake system tools in bin, login markers in login,
// and the daemon's socket and state. startDaemon() runs the binary against that tree. request()
// and requestJson() both go through sendAs(), which runs rpc_send as the chosen user, so the
// daemon sees a genuine peer uid.
class TunneldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves root_ empty and daemon_ null, and TearDown still runs, so it has to cope
    // with both.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to call the daemon as other users";
    const group* users = ::getgrnam(kSocketGroup);
    ASSERT_NE(users, nullptr) << "no group " << kSocketGroup << " on this machine";
    // getgrnam returns storage that a later lookup may overwrite, so the id is copied at once.
    socketGid_ = users->gr_gid;
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/tunneld-it-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // mkdtemp creates the directory with mode 0700. The chmod that follows lets the unprivileged
    // callers pass through it to reach the socket.
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
    fs::create_directories(root_ + "/bin");
    fs::create_directories(root_ + "/login/active");
    fs::create_directories(root_ + "/login/listed");
    // The run directory is not created here; a test that plants a file at the socket path has to
    // make it first.
    socket_ = root_ + "/run/tunneld.sock";
    state_ = root_ + "/state";
    loginLog_ = root_ + "/loginctl.log";
    // The fake takes its answers from marker files, so a test changes login state by adding or
    // removing one. With active/1000 present, "show-user 1000" prints /run/user/1000 and exits 0;
    // without it the call exits 1. Files in listed only affect list-users. Every call is logged
    // twice: the plain log is compared as exact text, and the timed one, which starts with
    // nanoseconds, feeds showUserRuns().
    std::ofstream(root_ + "/bin/loginctl") << R"SH(#!/bin/sh
echo "$*" >> "$FAKE_LOGIN_LOG"
echo "$(date +%s%N) $*" >> "$FAKE_LOGIN_LOG.timed"
case "$1" in
  show-user)
    if [ -e "$FAKE_LOGIN_DIR/active/$2" ]; then echo "/run/user/$2"; exit 0; fi
    echo "Failed to get user: User ID $2 is not logged in or lingering" >&2
    exit 1 ;;
  list-users)
    for f in "$FAKE_LOGIN_DIR"/listed/*; do
      [ -e "$f" ] && echo "  $(basename "$f") user$(basename "$f")"
    done
    exit 0 ;;
esac
exit 1
)SH";
    // The temporary stream is closed at the end of its statement, so the script is complete before
    // it becomes executable. A file still open for writing could not be executed.
    fs::permissions(root_ + "/bin/loginctl", fs::perms(0755));
    // These tests run on the machine's own network: the firewall program is a stand-in that
    // records and refuses, so nothing here can change the real firewall.
    std::ofstream(root_ + "/bin/nft") << "#!/bin/sh\n"
                                         "echo \"$*\" >> \"$FAKE_LOGIN_LOG.nft\"\n"
                                         "[ \"$*\" = \"-j list tables\" ] && "
                                         "echo '{\"nftables\":[]}' && exit 0\n"
                                         "exit 1\n";
    fs::permissions(root_ + "/bin/nft", fs::perms(0755));
    // Unlike the fake nft, this one accepts every call: its exit status is that of the echo that
    // logs it.
    std::ofstream(root_ + "/bin/resolvectl")
        << "#!/bin/sh\necho \"$*\" >> \"$FAKE_LOGIN_LOG.resolvectl\"\n";
    fs::permissions(root_ + "/bin/resolvectl", fs::perms(0755));
  }

  void TearDown() override {
    // Stopped the ordinary way, so the sanitizer build's daemon checks itself for leaks.
    if (daemon_) daemon_->stop();
    // If stop() ran out of time, the destructor kills and reaps the daemon here, so the process is
    // gone before its directory is removed.
    daemon_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }

  // spawnWith() drops inherited variables that have an entry here, so settings from the outer
  // environment cannot leak into the daemon. PATH keeps its old value behind root_/bin, which lets
  // the fakes win while ordinary tools are still found.
  std::map<std::string, std::string> baseEnv() const {
    const char* path = std::getenv("PATH");
    return {{"VANTORELL_TUNNELD_SOCKET", socket_},
            {"VANTORELL_TUNNELD_STATE_DIR", state_},
            {"VANTORELL_TUNNELD_GROUP", kSocketGroup},
            {"VANTORELL_TUNNELD_ALLOWED_UID", ""},
            {"PATH", root_ + "/bin:" + (path ? path : "/usr/bin:/bin")},
            {"FAKE_LOGIN_DIR", root_ + "/login"},
            {"FAKE_LOGIN_LOG", loginLog_}};
  }

  // Calling this again while a daemon runs replaces it: assigning daemon_ destroys the old object,
  // which kills and reaps that process before the new one starts. FAIL() only returns from this
  // function, so the calling test goes on after a failed start.
  void startDaemon(std::map<std::string, std::string> overrides = {}) {
    auto env = baseEnv();
    for (auto& [k, v] : overrides) env[k] = v;
    daemon_ = std::make_unique<Daemon>();
    daemon_->start(env, root_ + "/stderr");
    // Ready once it answers: the socket file appears before its access is set up.
    for (int i = 0; i < 500; ++i) {
      // A leftover socket file may exist before the new daemon listens, so existence alone proves
      // nothing. The request is allowed to fail to connect; rpc_send then prints nothing and the
      // loop tries again.
      if (fs::exists(socket_) &&
          !sendAs(0, {"--line", R"({"method":"installStatus"})"}, false).empty()) {
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "daemon did not start: " << slurp(root_ + "/stderr");
  }

  // Creating the empty file is the whole effect. Removing it from login/active is the logout.
  void logIn(int uid) { std::ofstream(root_ + "/login/active/" + std::to_string(uid)); }

  // Whether uid's "getSnapshot" is answered before the limit: a login answer is reused for a
  // second, so a change of login state shows within about that.
  bool answeredWithin(int uid, std::chrono::milliseconds limit) {
    // The limit is checked only between requests, so one slow request can overrun it.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (request(uid, "getSnapshot").starts_with("{\"ok\":true")) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Start times in nanoseconds of each "loginctl show-user" run, by the user it asked about.
  std::map<std::string, std::vector<int64_t>> showUserRuns() {
    std::map<std::string, std::vector<int64_t>> runs;
    std::ifstream in(loginLog_ + ".timed");
    int64_t at = 0;
    std::string verb;
    std::string rest;
    // For "17 show-user 1000 --value" the extractions give at = 17 and verb = "show-user", and
    // getline leaves " 1000 --value" in rest. The first field of rest is then the uid.
    while (in >> at >> verb && std::getline(in, rest)) {
      if (verb != "show-user") continue;
      std::istringstream fields(rest);
      std::string uid;
      fields >> uid;
      runs[uid].push_back(at);
    }
    return runs;
  }

  // Sends one request as uid and returns the raw reply bytes.
  std::string sendAs(int uid, const std::vector<std::string>& how, bool mustConnect = true) {
    // Root runs rpc_send directly. For another user setpriv first switches to that uid and gid,
    // then executes rpc_send with the same arguments.
    std::vector<std::string> args;
    std::string program = RPC_SEND_BIN;
    if (uid != 0) {
      program = "setpriv";
      // The socket's group is the only supplementary group, so the caller gets past the 0660 file
      // mode and a refusal comes from the daemon itself, not from a failed connect.
      args = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
              "--groups=" + std::to_string(socketGid_), RPC_SEND_BIN};
    }
    // rpc_send expects the socket path as its first argument, so it goes in before the mode and
    // its value.
    args.push_back(socket_);
    args.insert(args.end(), how.begin(), how.end());
    base::process::SystemProcessRunner runner;
    auto r = runner.run({.program = program, .args = args, .outputLimit = 64 << 20},
                        base::process::deadlineIn(180s));
    // This covers failure to run the program at all. The exit code is checked separately, because
    // startDaemon() accepts a refused connection.
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return {};
    if (mustConnect) {
      EXPECT_EQ(r->exitCode, 0) << r->err;
    }
    // Empty output with exit code 0 means the daemon closed the connection without replying, which
    // the malformed-request cases rely on.
    return r->out;
  }

  // params is sent as a JSON string even when empty. Tests that need another type or a missing
  // member build the line themselves and call sendAs().
  std::string request(int uid, const std::string& method, const std::string& params = "") {
    base::json::Json req = base::json::Json::object();
    req["method"] = method;
    req["params"] = params;
    return sendAs(uid, {"--line", base::json::writeCompact(req)});
  }

  // The checks are non-fatal because the ASSERT macros cannot be used in a function that returns a
  // value. A reply that does not parse yields a default Json, so the caller's own comparison fails
  // too.
  base::json::Json requestJson(int uid, const std::string& method, const std::string& params = "") {
    const std::string raw = request(uid, method, params);
    EXPECT_FALSE(raw.empty());
    EXPECT_EQ(raw.back(), '\n');
    auto parsed = base::json::parse(raw);
    EXPECT_TRUE(parsed.ok()) << raw;
    return parsed.ok() ? *parsed : base::json::Json();
  }

  // root_ stays empty until the temporary directory exists, and TearDown uses that to decide
  // whether there is anything to remove.
  std::string root_, socket_, state_, loginLog_;
  gid_t socketGid_ = 0;
  std::unique_ptr<Daemon> daemon_;
};

TEST_F(TunneldTest, StartUpRestrictsTheSocketAndSigtermExitsCleanly) {
  startDaemon();
  struct stat st {};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  // The mask drops the file type bits but keeps set-id and sticky bits, so an unexpected one of
  // those fails the test as well.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, socketGid_);
  EXPECT_EQ(st.st_uid, 0u);
  daemon_->signal(SIGTERM);
  // waitExit() returns 128 plus the signal number for a process killed by a signal. An unhandled
  // SIGTERM would give 143, so 0 shows that the daemon ended by itself.
  EXPECT_EQ(daemon_->waitExit(10s), 0);
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(TunneldTest, StartUpWithoutGroupOrAllowedUserFails) {
  struct Case {
    const char* name;
    const char* allowed;
  };
  // 999 and 65534 lie just outside the accepted ids: 1000 and 65533 are accepted in
  // AllowedUserOwnsTheSocketWhenThereIsNoGroup.
  const Case cases[] = {{"no allowed user", ""}, {"system user", "999"}, {"nobody", "65534"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = baseEnv();
    env["VANTORELL_TUNNELD_GROUP"] = "vantorell-no-such-group";
    env["VANTORELL_TUNNELD_ALLOWED_UID"] = c.allowed;
    // A local Daemon, because startDaemon() would wait for an answer that never comes. Each start
    // truncates the stderr file, so the exact comparison sees only this case's message.
    Daemon d;
    d.start(env, root_ + "/stderr");
    EXPECT_EQ(d.waitExit(10s), 1);
    EXPECT_EQ(slurp(root_ + "/stderr"),
              "vantorell-tunneld socket access setup failed: socket access denied: provision "
              "the vantorell group (VANTORELL_TUNNELD_GROUP) or set "
              "VANTORELL_TUNNELD_ALLOWED_UID\n");
    EXPECT_FALSE(fs::exists(socket_));
  }
}

TEST_F(TunneldTest, SecondDaemonLeavesTheRunningOneServing) {
  startDaemon();
  // Taken after start-up, so only calls made while the second daemon runs can change the logs. A
  // log that was never written reads as empty both times.
  const std::string nftBefore = slurp(loginLog_ + ".nft");
  const std::string dnsBefore = slurp(loginLog_ + ".resolvectl");
  struct stat before {};
  ASSERT_EQ(::stat(socket_.c_str(), &before), 0);

  Daemon second;
  // A separate stderr file, as reusing the first one would truncate the running daemon's output.
  second.start(baseEnv(), root_ + "/stderr2");
  EXPECT_EQ(second.waitExit(10s), 1);
  EXPECT_EQ(slurp(root_ + "/stderr2"),
            "vantorell-tunneld: another instance is serving " + socket_ + "\n");
  // Neither recovery nor a new socket: the firewall and DNS tools saw nothing more, and the
  // first daemon's socket is the same file and still answers.
  EXPECT_EQ(slurp(loginLog_ + ".nft"), nftBefore);
  EXPECT_EQ(slurp(loginLog_ + ".resolvectl"), dnsBefore);
  struct stat after {};
  ASSERT_EQ(::stat(socket_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(request(0, "installStatus"),
            "{\"installed\":true,\"ok\":true,\"service_running\":true}\n");
}

TEST_F(TunneldTest, LeftoverFileAtTheSocketPathIsReplaced) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& path);
  };
  const Case cases[] = {
      {"socket nobody listens on",
       [](const std::string& path) {
         // Bound but never put into listening state, so the path exists while every connect to it
         // is refused.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);  // the file stays behind, as after a crash
       }},
      {"plain file", [](const std::string& path) { std::ofstream(path) << "left over"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(fs::path(socket_).parent_path());
    c.plant(socket_);
    ASSERT_TRUE(fs::exists(socket_));
    startDaemon();
    EXPECT_TRUE(fs::is_socket(socket_));
    // An ordinary stop before the next case, so the path is free again when that case plants its
    // file; bind fails on a path that already exists.
    daemon_->signal(SIGTERM);
    EXPECT_EQ(daemon_->waitExit(10s), 0);
  }
}

TEST_F(TunneldTest, AllowedUserOwnsTheSocketWhenThereIsNoGroup) {
  struct Case {
    const char* allowed;
    uid_t want;
  };
  // The first value checks that surrounding spaces are ignored, and the other two are the lowest
  // and highest accepted ids.
  const Case cases[] = {{" 1001 ", 1001}, {"1000", 1000}, {"65533", 65533}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowed);
    // From the second round on, this kills the previous daemon, whose socket file may remain with
    // the earlier owner. startDaemon() returns only once the new daemon answers, so the stat below
    // sees the new owner.
    startDaemon({{"VANTORELL_TUNNELD_GROUP", "vantorell-no-such-group"},
                 {"VANTORELL_TUNNELD_ALLOWED_UID", c.allowed}});
    struct stat st {};
    ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.want);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
  }
}

TEST_F(TunneldTest, RefusedCallersGetTheFixedLineWithoutAnyLoginProbe) {
  startDaemon();
  for (int uid : {999, 65534}) {
    SCOPED_TRACE(uid);
    const std::string reply = request(uid, "getSnapshot");
    EXPECT_EQ(reply, kRefusal);
    EXPECT_EQ(reply.size(), 41u);
  }
  // The fake creates this log on its first call, so its absence shows that loginctl was not run
  // for these users, nor for root's requests during start-up.
  EXPECT_FALSE(fs::exists(loginLog_));
  // A logged-out desktop user is refused after the probe.
  EXPECT_EQ(request(1000, "getSnapshot"), kRefusal);
  // The failed show-user is followed by list-users, so both must appear, once each and in this
  // order.
  EXPECT_EQ(slurp(loginLog_),
            "show-user 1000 --property=RuntimePath --value\nlist-users --no-legend --no-pager\n");
  // Listed but without a confirmed runtime path: still refused.
  std::ofstream(root_ + "/login/listed/1000");
  EXPECT_EQ(request(1000, "getSnapshot"), kRefusal);
  logIn(1000);
  // The negative answer may be reused for a moment, so this polls instead of expecting the first
  // request to succeed.
  EXPECT_TRUE(answeredWithin(1000, 5s));
}

TEST_F(TunneldTest, AllowedUidAdmitsOnlyThatUserBesidesRoot) {
  startDaemon({{"VANTORELL_TUNNELD_ALLOWED_UID", "1001"}});
  logIn(1000);
  EXPECT_EQ(request(1000, "getSnapshot"), kRefusal);
  // 1001 has no login marker and is still admitted: with an allowed uid set, the login state is
  // not consulted, as the missing log confirms below.
  EXPECT_EQ(requestJson(1001, "getSnapshot")["ok"], true);
  EXPECT_EQ(requestJson(0, "getSnapshot")["ok"], true);
  EXPECT_FALSE(fs::exists(loginLog_));
}

TEST_F(TunneldTest, OwnerRuleAcrossTwoDesktopUsers) {
  startDaemon();
  logIn(1000);
  logIn(1001);
  // User 1000 owns the session and leaves idle (the failed reconnect's error phase).
  EXPECT_EQ(requestJson(1000, "reconnect")["error"], "no_active_session");
  // 1001 is logged in too, so this refusal comes from 1000's ownership and not from the login
  // check.
  EXPECT_EQ(request(1001, "getSnapshot"), kRefusal);
  // The owner logs out: the next caller takes the session over.
  fs::remove(root_ + "/login/active/1000");
  EXPECT_TRUE(answeredWithin(1001, 5s));
  // Ownership has moved to 1001, and 1000 is logged out as well.
  EXPECT_EQ(request(1000, "getSnapshot"), kRefusal);
}

TEST_F(TunneldTest, LoginIsAskedOncePerUserASecondAndALogoutStillReleasesTheOwner) {
  startDaemon();
  logIn(1000);
  logIn(1001);
  // 1000 owns a session that is not idle, so every request of 1001 asks about 1000 as well.
  EXPECT_EQ(requestJson(1000, "reconnect")["error"], "no_active_session");

  using Steady = std::chrono::steady_clock;
  // Shared by the four caller threads and the test thread. In the two timestamps 0 means "not
  // yet".
  std::atomic<bool> stop{false};
  std::atomic<int64_t> loggedOutAt{0};
  std::atomic<int64_t> takenOverAt{0};
  std::atomic<int> admittedBeforeLogout{0};
  const auto nowNs = [] { return Steady::now().time_since_epoch().count(); };
  auto hammer = [&](int uid) {
    while (!stop) {
      const bool ok = request(uid, "getSnapshot").starts_with("{\"ok\":true");
      // The threads of 1000 only add load; admissions are judged for 1001 alone.
      if (uid != 1001 || !ok) continue;
      if (loggedOutAt == 0) {
        ++admittedBeforeLogout;
      } else if (takenOverAt == 0) {
        takenOverAt = nowNs();
      }
    }
  };
  std::vector<std::thread> callers;
  // Two threads per user, so requests of the same uid overlap and have to share one login answer.
  for (int uid : {1000, 1001, 1000, 1001}) callers.emplace_back(hammer, uid);
  // Hammer for a while with both users logged in, then 1000 logs out.
  const auto loggedInUntil = Steady::now() + 3s;
  while (Steady::now() < loggedInUntil) std::this_thread::sleep_for(50ms);
  fs::remove(root_ + "/login/active/1000");
  loggedOutAt = nowNs();
  const auto giveUp = Steady::now() + 15s;
  while (takenOverAt == 0 && Steady::now() < giveUp) std::this_thread::sleep_for(20ms);
  // The threads are joined before any ASSERT below, because a fatal failure returns from the test
  // and destroying a joinable thread ends the whole program.
  stop = true;
  for (auto& t : callers) t.join();

  EXPECT_EQ(admittedBeforeLogout, 0) << "1001 was let in while the owner was logged in";
  ASSERT_NE(takenOverAt, 0) << "the owner's logout never released the session";
  // The answer in use when 1000 logged out may be reused for a second, and the next probe
  // takes at most 2 s; the rest is slack for the sanitizer build.
  EXPECT_LT(std::chrono::nanoseconds(takenOverAt - loggedOutAt), 4s);

  const auto runs = showUserRuns();
  for (const std::string uid : {"1000", "1001"}) {
    SCOPED_TRACE(uid);
    ASSERT_TRUE(runs.contains(uid));
    const auto& at = runs.at(uid);
    EXPECT_GE(at.size(), 3u) << "the callers did not keep asking";
    for (size_t i = 1; i < at.size(); ++i) {
      // The stamps come from date inside the fake, so they measure actual loginctl runs and not
      // requests. 1'000'000'000 ns is one second.
      EXPECT_GE(at[i] - at[i - 1], 1'000'000'000) << "two probes of one user within a second";
    }
  }
}

TEST_F(TunneldTest, AHangingLoginManagerRefusesAtTheProbesLimit) {
  // A loginctl that never answers.
  std::ofstream(root_ + "/bin/loginctl")
      << "#!/bin/sh\necho \"$*\" >> \"$FAKE_LOGIN_LOG\"\nexec sleep 60\n";
  // The script is swapped before the start, so no earlier answer can be reused. Rewriting the file
  // in place keeps its execute permission.
  startDaemon();
  logIn(1000);
  const auto start = std::chrono::steady_clock::now();
  // Undecided at the probe's limit of 2 s, long before loginctl would have ended.
  EXPECT_EQ(request(1000, "getSnapshot"), kRefusal);
  // Generous slack for slow builds, yet far below the 60 s that the fake sleeps.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(TunneldTest, AHangingProbeOfTheOwnerHoldsUpNobody) {
  startDaemon();
  logIn(1000);
  logIn(1001);
  // 1000 owns a session that is not idle: each request of 1001 asks about 1000 too.
  EXPECT_EQ(requestJson(1000, "reconnect")["error"], "no_active_session");
  // From now on asking about 1000 hangs.
  std::ofstream(root_ + "/bin/loginctl") << R"SH(#!/bin/sh
if [ "$2" = 1000 ]; then echo $$ > "$FAKE_LOGIN_LOG.hang"; exec sleep 60; fi
[ "$1" = show-user ] && { echo "/run/user/$2"; exit 0; }
exit 1
)SH";
  std::atomic<bool> stop{false};
  std::thread other([&] {
    // Once 1000's last answer is over a second old, a request of 1001 asks again and hangs.
    while (!stop) EXPECT_EQ(request(1001, "getSnapshot"), kRefusal);
  });
  const std::string pidFile = loginLog_ + ".hang";
  // Waits up to about 10 s for the fake to record its pid. Because it then uses exec, the same pid
  // belongs to the sleeping process.
  for (int i = 0; i < 1000 && slurp(pidFile).empty(); ++i) std::this_thread::sleep_for(10ms);
  // echo ends the pid with a newline, which has to go before the text is used in a /proc path.
  const std::string hanging = std::string(base::text::trimSpace(slurp(pidFile)));
  if (!hanging.empty()) {
    // The probe runs without the state lock: root is served while loginctl still hangs, which
    // the daemon ends only at the probe's 2 s limit.
    EXPECT_EQ(requestJson(0, "getSnapshot")["ok"], true);
    // The cmdline file has content only while the process is alive; after it has ended, slurp()
    // returns an empty string.
    EXPECT_FALSE(slurp("/proc/" + hanging + "/cmdline").empty())
        << "root was served only after the probe had ended";
  }
  stop = true;
  other.join();
  // Checked last, since returning earlier would leave the other thread unjoined.
  ASSERT_FALSE(hanging.empty()) << "no request asked about the owner";
}

TEST_F(TunneldTest, RequestLineLimitsAndMalformedRequests) {
  startDaemon();
  const std::string head = R"({"method":"getSnapshot","params":")";
  const std::string tail = "\"}\n";
  const size_t limit = 16 * 1024 * 1024;
  // The newline counts towards the limit: head has 34 bytes and tail 3, so 16,777,216 - 37 =
  // 16,777,179 filler bytes. The second request has one more. Both go through files, as they are
  // too long for one command-line argument.
  const std::string exact = head + std::string(limit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), limit);
  std::ofstream(root_ + "/exact", std::ios::binary) << exact;
  const std::string over = head + std::string(limit + 1 - head.size() - tail.size(), 'x') + tail;
  std::ofstream(root_ + "/over", std::ios::binary) << over;

  const std::string served = sendAs(0, {"--file", root_ + "/exact"});
  EXPECT_EQ(served.rfind("{\"ok\":true,\"snapshot\":{\"phase\":\"idle\"", 0), 0u) << served;
  // The daemon closes without a reply. rpc_send stops sending at that point and still exits 0, so
  // sendAs() passes.
  EXPECT_EQ(sendAs(0, {"--file", root_ + "/over"}), "");

  struct Case {
    const char* name;
    std::vector<std::string> how;
    std::string want;
  };
  // An empty want means the connection is closed without a reply. In the "PARAMS":1.5e0 case that
  // shows the upper-case name was matched to params and its type rejected; an ignored member would
  // have given a normal answer.
  const Case cases[] = {
      {"params as an object", {"--line", R"({"method":"getSnapshot","params":{}})"}, ""},
      {"no final newline", {"--line", R"({"method":"getSnapshot"})", "--no-newline"}, ""},
      {"not JSON", {"--line", "getSnapshot"}, ""},
      {"an array", {"--line", "[]"}, ""},
      {"method as a number", {"--line", R"({"method":1})"}, ""},
      {"null is an empty request",
       {"--line", "null"},
       "{\"error\":\"unsupported_method\",\"ok\":false}\n"},
      {"lower-case method",
       {"--line", R"({"method":"getsnapshot"})"},
       "{\"error\":\"unsupported_method\",\"ok\":false}\n"},
      {"member name in another case",
       {"--line", R"({"Method":"installStatus","PARAMS":1.5e0})"},
       ""},
      {"member names in any case",
       {"--line", R"({"Method":"installStatus","PARAMS":"x"})"},
       "{\"installed\":true,\"ok\":true,\"service_running\":true}\n"},
  };
  // One daemon serves all the cases, so each also shows that it survived the bad input before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sendAs(0, c.how), c.want);
  }
}

TEST_F(TunneldTest, IdleMethods) {
  startDaemon();
  EXPECT_EQ(request(0, "installStatus"),
            "{\"installed\":true,\"ok\":true,\"service_running\":true}\n");
  for (const char* m : {"requestPermission", "getPermissionState"}) {
    SCOPED_TRACE(m);
    EXPECT_EQ(request(0, m),
              "{\"can_request\":false,\"granted\":true,\"ok\":true,\"permission\":\"granted\","
              "\"strict_mode_available\":true}\n");
  }
  EXPECT_EQ(request(0, "setKillSwitchEnabled", "yes"),
            "{\"error\":\"invalid_params\",\"ok\":false}\n");

  auto diag = requestJson(0, "exportDiagnostics");
  ASSERT_TRUE(diag["diagnostics"].is_string());
  // diagnostics is a string that itself holds JSON, so it needs a second parse.
  auto inner = base::json::parse(diag["diagnostics"].get<std::string>());
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ((*inner)["daemon"], "vantorell-tunneld");
  EXPECT_EQ((*inner)["snapshot"]["phase"], "idle");
  EXPECT_EQ((*inner)["exportedAt"].get<std::string>().size(), 20u);

  // Has to come after the idle checks above, because the failed reconnect leaves its error in the
  // snapshot, as the next request shows.
  auto reconnect = requestJson(0, "reconnect");
  EXPECT_EQ(reconnect["error"], "no_active_session");
  EXPECT_EQ(requestJson(0, "getSnapshot")["snapshot"]["last_error_code"], "no_active_session");

  EXPECT_EQ(requestJson(0, "forgetResumableRuntimeProfile")["ok"], true);
}

TEST_F(TunneldTest, DeviceKeyFiles) {
  startDaemon();
  auto reply = requestJson(0, "getOrCreateAwgClientPublicKey");
  ASSERT_EQ(reply["ok"], true);
  const std::string pub = reply["public_key"].get<std::string>();
  EXPECT_EQ(pub.size(), 44u);
  EXPECT_EQ(slurp(state_ + "/awg_client_pub.key"), pub + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(state_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((state_ + "/awg_client_priv.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A second call returns the stored key instead of making a new pair.
  EXPECT_EQ(requestJson(0, "getOrCreateAwgClientPublicKey")["public_key"], pub);

  fs::remove(state_ + "/awg_client_priv.key");
  // The link's target exists and holds well-formed key text, so the failure below is about the
  // symbolic link and not about a missing or empty file.
  std::ofstream(root_ + "/planted") << slurp(state_ + "/awg_client_pub.key");
  fs::create_symlink(root_ + "/planted", state_ + "/awg_client_priv.key");
  EXPECT_EQ(request(0, "getOrCreateAwgClientPublicKey"),
            "{\"error\":\"awg_device_key_failed\",\"ok\":false}\n");
}

TEST_F(TunneldTest, AcceptFailureEndsTheServiceWithFailureStatus) {
  auto env = baseEnv();
  // startDaemon() is not used because it takes no command prefix. prlimit sets the limit and then
  // executes the daemon in the same process, so the pid and exit status are the daemon's own.
  daemon_ = std::make_unique<Daemon>();
  // So few descriptors that a handful of held connections exhaust them.
  daemon_->start(env, root_ + "/stderr", {"prlimit", "--nofile=8:8", "--"});
  for (int i = 0; i < 500 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(socket_));
  std::vector<int> held;
  // With a limit of 8 the daemon can hold descriptors 0 to 7, some already taken by its standard
  // streams and its listening socket, so eight open connections are more than it can accept.
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Kept open until the daemon has exited, since closing one could free a descriptor on its
    // side. Connect results are ignored, as later attempts may come after it has ended.
    held.push_back(fd);
  }
  EXPECT_EQ(daemon_->waitExit(10s), 1);
  for (int fd : held) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  // Child processes inherit the mount namespace, so each daemon started by the tests sees the
  // empty /run too.
  tunneld::testing::isolateRunDirectory();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
