/*
 * Exercises the reconnect authority against real files in a temporary directory, with a publisher
 * that records what it is given, and the daemon publication against a scripted daemon. Futures are
 * finished through settle or failureText on the fixture's fake loop, so a test can also stop
 * between starting work and finishing it. File contents, file modes and the recorded publications
 * are then checked together, because an authorization has to leave all three in agreement. The
 * last test bypasses the authority and checks how each daemon answer maps to success or an error
 * code.
 */
#include "client/src/core/tunnel/native_reconnect_authority.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "base/crypto/crypto.h"
#include "client/src/core/tunnel/host_call_error.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "tests/fakes/daemon/fake_daemon.h"

namespace clientcore::tunnel {
namespace {

using base::async::Future;
using base::json::Json;
using fakes::daemon::FakeDaemon;
using testing::TempDir;

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type but keeps the setuid, setgid and sticky bits, so a comparison with 0700 also fails
// when one of those is set.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison or parse in the caller.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// GoogleTest builds a new fixture for each test, so the directory, loop and recorded publications
// start fresh. The publisher built in make captures the fixture, so an authority must not publish
// after its test has ended.
class AuthorityTest : public ::testing::Test {
 protected:
  std::shared_ptr<NativeReconnectAuthority> make(std::string directory) {
    return std::make_shared<NativeReconnectAuthority>(
        [directory] { return Future<std::string>::ready(directory); },
        [this](std::optional<std::string> binding, bool ack) -> Future<void> {
          // Recorded before the gate is looked at, so a publication that is still being held
          // already appears in the list.
          publications_.emplace_back(binding, ack);
          if (publishGate_) return publishGate_->future();
          return Future<void>::ready();
        },
        true, true);
  }

  template <typename T>
  base::async::Future<T> settle(base::async::Future<T> future) {
    return testing::settle(loop_, future);
  }
  template <typename T>
  std::string failureText(base::async::Future<T> future) {
    return testing::failureText(loop_, future);
  }

  std::string dir() const { return tmp_.path() + "/native-session"; }
  std::string file() const { return dir() + "/vantorell-reconnect-authority.json"; }
  // The temporary stream closes at the end of its statement, so the text is on disk before an
  // authority reads it.
  void writeAuthority(const std::string& text) {
    std::filesystem::create_directories(dir());
    std::ofstream(file(), std::ios::trunc) << text;
  }

  base::async::FakeEventLoop loop_;
  TempDir tmp_;
  // Binding and acknowledgement flag of each publication, in call order; an empty binding is a
  // retirement.
  std::vector<std::pair<std::optional<std::string>, bool>> publications_;
  // While set, publications stay pending until the test completes it; when empty they succeed at
  // once.
  std::optional<base::async::Completer<void>> publishGate_;
};

TEST_F(AuthorityTest, AuthorizeWritesAPrivateFileAndPublishes) {
  // Existing wider modes are narrowed.
  std::filesystem::create_directories(dir());
  ::chmod(dir().c_str(), 0755);
  writeAuthority("{}");
  ::chmod(file().c_str(), 0644);

  auto authority = make(dir());
  ASSERT_TRUE(settle(authority->authorize("session-1", false)).value());
  EXPECT_EQ(modeOf(dir()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(file() + ".pending"));

  Json stored = Json::parse(slurp(file()));
  ASSERT_EQ(stored.size(), 2u);
  // Holds only if members keep the order they were written in; sorted keys would put "binding"
  // first.
  EXPECT_EQ(stored.begin().key(), "session_id");
  EXPECT_EQ(stored["session_id"], "session-1");
  std::string binding = stored["binding"].get<std::string>();
  // 32 random bytes make ten groups of three with two left over: 40 characters, then three more
  // and one "=", 44 in all.
  ASSERT_EQ(binding.size(), 44u);
  EXPECT_EQ(binding.back(), '=');
  EXPECT_EQ(binding.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
            std::string::npos);
  auto bytes = base::crypto::base64UrlDecode(binding, true);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), 32u);
  ASSERT_EQ(publications_.size(), 1u);
  EXPECT_EQ(publications_[0].first, binding);
  // Authorizing does not insist on the daemon's acknowledgement, while preparing a connection does
  // by default, as the later check of the last publication shows.
  EXPECT_FALSE(publications_[0].second);

  EXPECT_EQ(settle(authority->currentBinding()).value(), binding);
  auto prepared = settle(authority->prepareNativeConnection()).value();
  ASSERT_TRUE(prepared.has_value());
  EXPECT_TRUE(authority->isCurrent(*prepared));
  EXPECT_TRUE(publications_.back().second);

  // A new sign-in draws a new binding.
  ASSERT_TRUE(settle(authority->authorize("session-1", false)).value());
  EXPECT_NE(Json::parse(slurp(file()))["binding"], binding);
  // The pair prepared before the second sign-in must no longer count as current, even though the
  // session id is the same.
  EXPECT_FALSE(authority->isCurrent(*prepared));
}

// With reuseExisting set, a file that does not belong to this session gives a plain false, not a
// failure, even when it is corrupt. Such a file must stay as it was, byte for byte, and nothing
// may be published.
TEST_F(AuthorityTest, RestoreAcceptsOnlyItsOwnSessionsFile) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool accepted;
    // The check reads the row's file text, so this may be true only in rows that have one.
    bool unchanged;
  };
  const Case cases[] = {
      {"no file mints a binding", std::nullopt, true, false},
      {"own file", R"({"session_id":"s","binding":"kept"})", true, true},
      {"another session", R"({"session_id":"other","binding":"kept"})", false, true},
      {"nulls after sign-out", R"({"session_id":null,"binding":null})", false, true},
      {"empty binding", R"({"session_id":"s","binding":""})", false, true},
      {"corrupt", R"({"session_id":)", false, true},
      {"not an object", R"(["s"])", false, true},
      {"too large", std::string(70000, ' ') + "{}", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row left, so the row without a file really starts with none.
    std::filesystem::remove_all(dir());
    if (c.file) writeAuthority(*c.file);
    publications_.clear();
    auto authority = make(dir());
    EXPECT_EQ(settle(authority->authorize("s", true)).value(), c.accepted);
    if (c.unchanged) {
      EXPECT_EQ(slurp(file()), *c.file);
    }
    // Stops the test on a mismatch, which also protects the element access below.
    ASSERT_EQ(publications_.size(), c.accepted ? 1u : 0u);
    if (std::string(c.name) == "own file") {
      EXPECT_EQ(publications_[0].first, "kept");
    }
  }
}

TEST_F(AuthorityTest, FileSystemFaultsReachTheCaller) {
  // A symbolic link in the directory's place.
  std::string real = tmp_.path() + "/real";
  std::filesystem::create_directories(real);
  // The link points at an existing directory, so it would work if followed; the refusal comes from
  // its being a link.
  ASSERT_EQ(::symlink(real.c_str(), dir().c_str()), 0);
  auto linked = make(dir());
  EXPECT_EQ(failureText(linked->authorize("s", false)), "Reconnect directory must not be a link");
  EXPECT_EQ(failureText(linked->retire()), "Reconnect directory must not be a link");
  EXPECT_EQ(publications_.back().first, std::nullopt) << "retire still publishes none";
  ::unlink(dir().c_str());

  // A directory at the file's path, then at the pending path.
  std::filesystem::create_directories(file());
  EXPECT_EQ(failureText(make(dir())->authorize("s", false)),
            "Reconnect authority must be a regular file");
  std::filesystem::remove_all(file());
  std::filesystem::create_directories(file() + ".pending");
  EXPECT_EQ(failureText(make(dir())->authorize("s", false)),
            "Reconnect authority must be a regular file");
  std::filesystem::remove_all(file() + ".pending");
  // A link at the file's path is not followed.
  ASSERT_EQ(::symlink((real + "/x").c_str(), file().c_str()), 0);
  // The target does not exist, so a write that followed the link would have created it.
  EXPECT_EQ(failureText(make(dir())->authorize("s", false)),
            "Reconnect authority must be a regular file");
}

TEST_F(AuthorityTest, RetireWritesNullsAndOvertakesEarlierWork) {
  auto authority = make(dir());
  // Authorize is overtaken by a retire queued behind it: no binding in force.
  auto authorizing = authority->authorize("s", false);
  // Called before authorize has been settled, so the older request finds itself overtaken and
  // answers false.
  auto retiring = authority->retire();
  EXPECT_FALSE(settle(authorizing).value());
  settle(retiring).value();
  EXPECT_EQ(Json::parse(slurp(file())), Json::parse(R"({"session_id":null,"binding":null})"));
  EXPECT_EQ(settle(authority->prepareNativeConnection()).value(), std::nullopt);
  EXPECT_EQ(settle(authority->currentBinding()).value(), std::nullopt);
  EXPECT_EQ(publications_.back().first, std::nullopt);

  // A retire during the preparation's publication: none, although the publication succeeded.
  ASSERT_TRUE(settle(authority->authorize("s", false)).value());
  // Set only after authorize has settled, because that call publishes too and would otherwise hang
  // on the gate.
  publishGate_.emplace();
  auto preparing = authority->prepareNativeConnection();
  // Runs the preparation up to its held publication; the next check proves it is waiting there and
  // has not finished.
  loop_.drain();
  ASSERT_FALSE(preparing.isDone());
  auto retiringAgain = authority->retire();
  publishGate_->complete();
  // Removing the gate lets the publication made by the second retire finish at once.
  publishGate_.reset();
  EXPECT_EQ(settle(preparing).value(), std::nullopt);
  settle(retiringAgain).value();
}

TEST_F(AuthorityTest, GenericInstanceTouchesNothing) {
  const auto& generic = NativeReconnectAuthority::instance();
  EXPECT_FALSE(generic->enabled());
  EXPECT_TRUE(settle(generic->authorize("s", false)).value());
  EXPECT_EQ(settle(generic->currentBinding()).value(), std::nullopt);
  EXPECT_EQ(settle(generic->prepareNativeConnection()).value(), std::nullopt);
  settle(generic->retire()).value();
  // The generation matches on purpose, so the refusal cannot come from a stale number: this
  // instance has no binding in force.
  EXPECT_FALSE(generic->isCurrent(NativeReconnectBinding{"b", generic->generation()}));
  EXPECT_EQ(platformNativeReconnectAuthority("android"), generic);
  EXPECT_EQ(platformNativeReconnectAuthority("linux"), linuxNativeReconnectAuthority());
}

// Results are compared as text, so the first case also proves that replacing the binding keeps the
// other members and their order.
TEST_F(AuthorityTest, BindHandoffWrapsOrSets) {
  EXPECT_EQ(
      NativeReconnectAuthority::bindHandoff(
          R"({"schema":"vantorell.host-runtime-handoff.v1","native_session_binding":"old","x":1})",
          "new"),
      R"({"schema":"vantorell.host-runtime-handoff.v1","native_session_binding":"new","x":1})");
  // The space after the comma and the 1.0 would be easy to lose in a re-serialization; the
  // envelope has to be carried as its original text inside a string.
  const std::string envelope = R"({"schema":"vantorell.private-profile.v1", "n": 1.0})";
  EXPECT_EQ(NativeReconnectAuthority::bindHandoff(envelope, "b"),
            Json({{"schema", "vantorell.host-runtime-handoff.v1"},
                  {"runtime_bundle_json", envelope},
                  {"native_session_binding", "b"}})
                .dump());
  // An array is valid JSON but not an object, so it is refused and not wrapped.
  EXPECT_THROW(NativeReconnectAuthority::bindHandoff("[1]", "b"), base::async::FormatException);
}

TEST_F(AuthorityTest, PublicationToleratesOnlyWithoutAcknowledgement) {
  struct Case {
    const char* name;
    FakeDaemon::Answer answer;
    std::optional<std::string> withoutAck;  // failure code, none for success
    std::optional<std::string> withAck;
  };
  const Case cases[] = {
      {"accepted", FakeDaemon::line(R"({"ok":true})"), std::nullopt, std::nullopt},
      {"no handler", FakeDaemon::noHandler(), std::nullopt, "DAEMON_UNAVAILABLE"},
      {"runner unavailable", FakeDaemon::channelError("DAEMON_UNAVAILABLE", "daemon_unavailable"),
       std::nullopt, "DAEMON_UNAVAILABLE"},
      {"unsupported method", FakeDaemon::line(R"({"ok":false,"error":"unsupported_method"})"),
       std::nullopt, "unsupported_method"},
      {"refused", FakeDaemon::line(R"({"ok":false,"error":"permission_denied"})"),
       "permission_denied", "permission_denied"},
      {"error not a text", FakeDaemon::line(R"({"ok":false,"error":1})"), "DAEMON_INVALID_JSON",
       "DAEMON_INVALID_JSON"},
      {"not JSON", FakeDaemon::line("nope"), "DAEMON_INVALID_JSON", "DAEMON_INVALID_JSON"},
      {"not a text", FakeDaemon::value(engine::EncodableValue(true)), "DAEMON_INVALID_JSON",
       "DAEMON_INVALID_JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool ack : {false, true}) {
      // A new daemon for each run keeps the request count below at exactly one.
      FakeDaemon daemon;
      daemon.queue("setNativeSessionBinding", c.answer);
      auto channel = daemon.channel();
      auto published = settle(publishLinuxNativeSessionBinding(*channel, std::nullopt, ack));
      const auto& want = ack ? c.withAck : c.withoutAck;
      if (!want) {
        EXPECT_FALSE(published.hasError()) << ack;
      } else {
        try {
          // Rethrows the stored failure; an exception of another type is not caught here and fails
          // the test.
          published.value();
          ADD_FAILURE() << "no failure, ack " << ack;
        } catch (const HostCallError& e) {
          EXPECT_EQ(e.code(), *want) << ack;
        }
      }
      ASSERT_EQ(daemon.requests().size(), 1u);
      // Publishing none sends an explicit null; the member is not left out.
      EXPECT_EQ(daemon.requests()[0].parameter, R"({"native_session_binding":null})");
    }
  }
}

}  // namespace
}  // namespace clientcore::tunnel
