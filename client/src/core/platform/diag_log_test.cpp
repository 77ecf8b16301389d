/*
 * Checks redaction, file handling, rotation and the refusal of unsuitable directories against real
 * files under a temporary directory. The fixture builds a DiagLog on a fake clock and a two-worker
 * pool, with sinks that record into vectors. File writes are queued, so a test drains the loop
 * before it reads the file or expects a failed write to show in path(). An fsync defined here
 * counts calls, which lets one test prove that opening the log makes none.
 */
#include "client/src/core/platform/diag_log.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"

namespace {
// fsync calls on each thread: this program's own fsync comes before the C library's, and
// passes every call on to it.
thread_local int fsyncCallsOnThisThread = 0;
}  // namespace

extern "C" int fsync(int fd) {
  // Counting per thread keeps syncs made by pool workers out of the number a test reads on its own
  // thread.
  ++fsyncCallsOnThisThread;
  // RTLD_NEXT finds the next fsync after this one in the search order; an ordinary lookup could
  // find this function again and recurse.
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace clientcore::platform {
namespace {

namespace fs = std::filesystem;

TEST(DiagLogRedactionTest, MessagesComeOutRedacted) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Some expected texts show both rule sets at work: {"password":"hunter2"} first becomes
  // {"password":"[redacted]"}, then the key rule replaces the opening quote and "[redacted", and
  // the remaining bracket and quote stay behind the new marker.
  const Case cases[] = {
      {"authorization header", "Authorization: Bearer abc", "Authorization: <redacted> <redacted>"},
      {"access token drops the rest of the url", "GET https://x/y?access_token=abc&page=2 done",
       "GET https://x/y?access_token=<redacted> done"},
      {"json password keeps key and colon", R"({"password":"hunter2"})",
       R"({"password":<redacted>]"})"},
      {"code and token without ? or & stay", "code=abc token=def", "code=abc token=def"},
      {"share link keeps only its scheme", "import vless://uuid@host:443?sni=a#name now",
       "import vless://[redacted] now"},
      {"secret query parameter", "see https://h/p?key=abc123&x=1",
       "see https://h/p?key=[redacted]&x=1"},
      {"refresh token pair", "refresh_token=abc;next", "refresh_token=<redacted>];next"},
      {"line break removed", "first\nsecond\tthird", "firstsecondthird"},
      {"blanks trimmed", "  padded  ", "padded"},
      {"device continuity object", R"(ctx continuity={"machineid":"m-1"} end)",
       R"(ctx "continuity":"[REDACTED]" end)"},
      {"continuity field value", R"({"machineId":"abc"})", R"({"machineId":"[REDACTED]"})"},
      {"session id as key", "session_id: s-123, ok", "session_id: <redacted>, ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitizeDiagnosticMessage(c.in), c.want);
  }
}

TEST(DiagLogRedactionTest, LongMessagesAreCutTo1024CodeUnits) {
  std::string plain(5000, 'a');
  EXPECT_EQ(sanitizeDiagnosticMessage(plain), std::string(1024, 'a'));
  // Two-byte letters prove that the limit is not counted in bytes: a cut at 1024 bytes would keep
  // only 512 of them.
  std::string cyrillic;
  for (int i = 0; i < 2000; ++i) cyrillic += "ж";
  std::string cut = sanitizeDiagnosticMessage(cyrillic);
  EXPECT_EQ(cut.size(), 1024u * 2) << "two bytes each, one code unit each";
}

class DiagLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log stamps lines in local time, so the zone is fixed to make "[09:05:07]" hold on any
    // machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // The process id and the test name keep tests that run at the same time apart.
    root = fs::temp_directory_path() /
           ("diaglog-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    // The directory is only named here, not created: init has to make it, unless a test puts
    // something in its place.
    dir = diagLogDirectory(root.string(), ::getuid());
  }
  void TearDown() override { fs::remove_all(root); }

  DiagLog makeLog() {
    // The sinks capture the fixture, so the log must not be used after it is gone.
    return DiagLog(clock,
                   DiagLog::Sinks{[this](std::string_view l) { console.emplace_back(l); },
                                  [this](std::string_view n, std::string_view m) {
                                    developer.emplace_back(std::string(n) + "|" + std::string(m));
                                  }},
                   pool);
  }
  std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  base::async::FakeEventLoop loop;
  base::async::FakeClock clock{std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) +
                               std::chrono::hours(9) + std::chrono::minutes(5) +
                               std::chrono::seconds(7)};
  base::async::WorkerPool pool{2};
  fs::path root;
  std::string dir;
  std::vector<std::string> console;
  std::vector<std::string> developer;
};

TEST_F(DiagLogTest, WritesMarkerAndLinesInCallOrderToEverySink) {
  DiagLog log = makeLog();
  log.init(dir, ::getuid());
  ASSERT_TRUE(log.path());
  EXPECT_EQ(*log.path(), dir + "/vantorell_diag.log");
  for (int i = 0; i < 20; ++i) log.log("line " + std::to_string(i));
  log.log("Authorization: Bearer abc");
  ASSERT_TRUE(loop.drain());
  std::string want = "[09:05:07] --- Vantorell diagnostic log opened ---\n";
  for (int i = 0; i < 20; ++i) want += "[09:05:07] line " + std::to_string(i) + "\n";
  want += "[09:05:07] Authorization: <redacted> <redacted>\n";
  EXPECT_EQ(readFile(*log.path()), want);
  EXPECT_EQ(console.back(), "[09:05:07] Authorization: <redacted> <redacted>");
  EXPECT_EQ(developer.back(), "VantorellDiag|Authorization: <redacted> <redacted>");
  EXPECT_EQ(console.size(), 21u) << "the opening marker goes to the file only";

  // The modes come from mkdir's 0700 and open's 0600; the mask drops the file type bits.
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(log.path()->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir + "/.vantorell_diag_probe"));
}

TEST_F(DiagLogTest, RotatesOnlyPastTheLimit) {
  DiagLog log = makeLog();
  log.init(dir, ::getuid());
  // The opening marker has to be on disk before the file is overwritten below; written later, it
  // would push the size past the limit.
  ASSERT_TRUE(loop.drain());
  const std::string path = *log.path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(kDiagLogRotateBytes, 'x');
  }
  // The size equals the limit, and rotation needs more than that, so the 24 bytes of this line are
  // appended: 2097152 + 24 = 2097176.
  log.log("at the limit");
  ASSERT_TRUE(loop.drain());
  EXPECT_FALSE(fs::exists(path + ".1")) << "a file of exactly 2097152 bytes is appended to";
  EXPECT_EQ(fs::file_size(path),
            kDiagLogRotateBytes + std::string("[09:05:07] at the limit\n").size());

  // At 2097176 bytes the file is past the limit, so the worker renames it to ".1" and starts a new
  // one with the marker ahead of this line.
  log.log("past the limit");
  ASSERT_TRUE(loop.drain());
  ASSERT_TRUE(fs::exists(path + ".1"));
  EXPECT_EQ(fs::file_size(path + ".1"),
            kDiagLogRotateBytes + std::string("[09:05:07] at the limit\n").size());
  EXPECT_EQ(readFile(path),
            "[09:05:07] --- Vantorell diagnostic log rotated: exceeded 2097152 bytes ---\n"
            "[09:05:07] past the limit\n");
}

TEST_F(DiagLogTest, UnsafeOrUnwritableDirectoriesMeanNoFileLogging) {
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // gives the directory to use
    uid_t owner;                           // the user the log is kept for
  };
  // Each case stops at a different step: the first in mkdir, with an error other than EEXIST; the
  // second in open, which refuses the link; the third at the owner check.
  const Case cases[] = {
      {"parent is a regular file",
       [&] {
         std::ofstream(root / "file") << "x";
         return (root / "file" / "sub").string();
       },
       ::getuid()},
      {"directory is a symbolic link",
       [&] {
         fs::create_directory(root / "elsewhere");
         fs::create_directory_symlink(root / "elsewhere", dir);
         return dir;
       },
       ::getuid()},
      // Ours, but the log is kept for the next user id: to it the directory is someone else's.
      {"directory belongs to another user",
       [&] {
         fs::create_directory(dir);
         return dir;
       },
       ::getuid() + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have left a link or a directory under this name. remove_all deletes a
    // link itself, not what it points to, and prepare runs only afterwards.
    fs::remove_all(dir);
    std::string target = c.prepare();
    DiagLog log = makeLog();
    log.init(target, c.owner);
    EXPECT_FALSE(log.path());
    log.log("still goes to the console");
    ASSERT_TRUE(loop.drain());
    EXPECT_EQ(console.back(), "[09:05:07] still goes to the console");
    EXPECT_FALSE(fs::exists(target + "/vantorell_diag.log"));
  }
}

TEST_F(DiagLogTest, WriteFailureTurnsFileLoggingOffForGood) {
  DiagLog log = makeLog();
  log.init(dir, ::getuid());
  ASSERT_TRUE(loop.drain());
  // Someone replaced the log file with a link: the write refuses to follow it.
  fs::remove(*log.path());
  // The target does not exist, so an open that followed the link would create it, and the last
  // check would notice.
  fs::create_symlink(root / "target", *log.path());
  log.log("refused");
  ASSERT_TRUE(loop.drain());
  // The path is cleared only after the queued write has failed, hence the drain first. It stays
  // empty until init is called again.
  EXPECT_FALSE(log.path());
  EXPECT_FALSE(fs::exists(root / "target"));
}

// Opening the log runs on the UI thread before the client's first frame: a disk sync there made
// the start wait for the file system's journal, half a second and more on a busy machine.
TEST_F(DiagLogTest, OpeningTheLogWaitsForNoDiskSync) {
  // Only the difference is checked, as earlier work on this thread may have synced. The loop is
  // not drained, because the test measures what init does before it returns.
  const int before = fsyncCallsOnThisThread;
  DiagLog log = makeLog();
  log.init(dir, ::getuid());
  ASSERT_TRUE(log.path());
  EXPECT_FALSE(fs::exists(dir + "/.vantorell_diag_probe"));
  EXPECT_EQ(fsyncCallsOnThisThread - before, 0);
}

TEST_F(DiagLogTest, ExistingDirectoryOfOursIsClosedToOthers) {
  fs::create_directory(dir);
  // chmod sets the bits exactly, while the mode from create_directory is reduced by the umask.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  EXPECT_TRUE(isDiagLogBaseDirWritable(dir, ::getuid()));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace clientcore::platform
