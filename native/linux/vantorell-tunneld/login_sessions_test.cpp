/*
 * Tests how loginctl output becomes a yes, no or undecided answer, and how the cache in front of
 * it shares and ages answers. The first test feeds LoginctlSessions scripted outcomes and checks
 * the answer together with the command lines that ran. The second holds one probe open while
 * several threads ask, then moves a fake clock across the reuse limit.
 */
#include "login_sessions.h"

#include <gtest/gtest.h>

#include <future>

#include "base/async/clock.h"
#include "fakes_test.h"

namespace tunneld {
namespace {

// Answers the two loginctl command lines from a script of outcomes and records what ran.
class ScriptedRunner final : public base::process::ProcessRunner {
 public:
  std::vector<std::vector<std::string>> ran;
  std::vector<base::process::Outcome> outcomes;
  base::Result<base::process::Outcome> run(const base::process::Command& c,
                                           base::process::Deadline) override {
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ran.push_back(argv);
    // A command past the end of the script fails as if loginctl could not be started, so an empty
    // script makes both commands fail.
    if (ran.size() > outcomes.size()) return base::Error("exec: loginctl: not found");
    return outcomes[ran.size() - 1];
  }
};

base::process::Outcome exited(int code, std::string out) {
  base::process::Outcome o;
  o.exitCode = code;
  o.out = std::move(out);
  return o;
}

TEST(DesktopUserRuntimeExists, Answers) {
  struct Case {
    const char* name;
    std::vector<base::process::Outcome> outcomes;
    LoginAnswer want;
  };
  // The uid asked for is 1000; the entries with 10000 prove that neither the path nor the listing
  // is matched by prefix.
  const Case cases[] = {
      {"runtime path confirmed", {exited(0, " /run/user/1000\n")}, LoginAnswer::yes},
      {"other runtime path", {exited(0, "/run/user/10000\n")}, LoginAnswer::no},
      {"listed but unconfirmed",
       {exited(1, ""), exited(0, "     42 gdm\n   1000 alice\n")},
       LoginAnswer::undecided},
      {"only a longer uid listed", {exited(1, ""), exited(0, "10000 bob\n")}, LoginAnswer::no},
      {"listing fails", {exited(1, ""), exited(1, "")}, LoginAnswer::undecided},
      {"loginctl missing", {}, LoginAnswer::undecided},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner;
    runner.outcomes = c.outcomes;
    LoginctlSessions sessions(runner);
    EXPECT_EQ(sessions.desktopUserRuntimeExists(1000), c.want);
    ASSERT_FALSE(runner.ran.empty());
    EXPECT_EQ(runner.ran[0], (std::vector<std::string>{"loginctl", "show-user", "1000",
                                                       "--property=RuntimePath", "--value"}));
    // The listing runs only after show-user failed, so the first two cases stop at one command.
    if (runner.ran.size() > 1) {
      EXPECT_EQ(runner.ran[1],
                (std::vector<std::string>{"loginctl", "list-users", "--no-legend", "--no-pager"}));
    }
  }
}

TEST(CachedLoginSessions, OneProbePerUserSharedAndReusedForASecond) {
  testing::FakeLogins logins;
  logins.answers[1000] = LoginAnswer::yes;
  logins.answers[1001] = LoginAnswer::no;
  testing::GatedLogins gate(logins);
  // The clock must start away from the epoch, because the cache takes an answer time of zero as
  // never answered.
  base::async::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::hours(500000)));
  CachedLoginSessions cached(gate, clock);

  // Callers that arrive while a probe runs wait for it and share its answer.
  gate.hold(1000);
  std::vector<std::future<LoginAnswer>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(
        std::async(std::launch::async, [&] { return cached.desktopUserRuntimeExists(1000); }));
  }
  // One caller at the gate is enough: a later one joins that probe or, with the clock standing
  // still, reuses its answer, so the count stays 1.
  ASSERT_TRUE(gate.someoneWaits(std::chrono::seconds(10)));
  // Another user is asked on its own, not behind the first.
  EXPECT_EQ(cached.desktopUserRuntimeExists(1001), LoginAnswer::no);
  gate.releaseAll();
  for (auto& c : callers) EXPECT_EQ(c.get(), LoginAnswer::yes);
  EXPECT_EQ(gate.probes(1000), 1);

  // Reused until a second has passed since the answer came, then asked again.
  logins.answers[1000] = LoginAnswer::no;
  clock.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(cached.desktopUserRuntimeExists(1000), LoginAnswer::yes);
  EXPECT_EQ(gate.probes(1000), 1);
  // 999 ms is still under kReuse; at exactly 1000 ms the answer is stale.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(cached.desktopUserRuntimeExists(1000), LoginAnswer::no);
  EXPECT_EQ(gate.probes(1000), 2);
  // A clock set back does not stretch the reuse.
  clock.advance(-std::chrono::seconds(5));
  EXPECT_EQ(cached.desktopUserRuntimeExists(1000), LoginAnswer::no);
  EXPECT_EQ(gate.probes(1000), 3);
  EXPECT_EQ(gate.probes(1001), 1);
}

}  // namespace
}  // namespace tunneld
