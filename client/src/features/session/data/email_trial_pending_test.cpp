/*
 * Checks the verifier's shape and, through a repository over a seeded vault and a fake clock,
 * which stored trials survive a read and when their expiry is shown. The repository tests seed a
 * record, start the call, run the loop until idle and only then look at the result. Expiries are
 * counted from the fake clock, so the bounds can be hit to the second.
 */
#include "client/src/features/session/data/email_trial_pending.h"

#include <gtest/gtest.h>

#include "base/async/clock.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/session/data/session_test_support.h"

namespace clientcore::session {
namespace {

using testing_support::failureText;
using namespace std::chrono;

TEST(PkceTest, VerifiersAndChallenges) {
  std::string verifier = browser_auth_broker::generatePkceVerifier();
  EXPECT_TRUE(isPkceVerifierText(verifier)) << verifier;
  // A generator that returned one fixed verifier would still pass the shape test above.
  EXPECT_NE(verifier, browser_auth_broker::generatePkceVerifier());
  // The worked example of the PKCE standard.
  EXPECT_EQ(
      browser_auth_broker::computeCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
      "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_FALSE(isPkceVerifierText(verifier.substr(1)));
  // The length is back at 43, so only the alphabet test can refuse this one; the line before fails
  // on length.
  EXPECT_FALSE(isPkceVerifierText(verifier.substr(1) + "="));
}

class PendingEmailTrialTest : public testing::Test, public testing_support::SessionFixture {
 protected:
  PendingEmailTrialTest() {
    SessionRepository::Dependencies deps;
    deps.vault = vault;
    deps.authority = authority;
    // The clock is declared further down with an initialiser, which runs before this constructor
    // body, so it is already set here.
    deps.clock = clock;
    repository = SessionRepository::create(std::move(deps));
    // This is the device the valid records name; pendingEmailTrialExpiresAt is called without a
    // device id.
    vault->seed(secure_storage::kLocalDeviceIdKey, "dev-1");
  }
  base::time::UtcMicros now() const { return time_point_cast<microseconds>(clock->now()); }
  std::string record(std::string device, seconds ahead, std::optional<bool> confirmed,
                     std::string verifier = std::string(43, 'v')) {
    std::string text = encodePendingEmailTrial(device, "digest", verifier, "key", now() + ahead,
                                               confirmed.value_or(true));
    // The encoder writes the member in every case, so its absence is made by cutting it out. The
    // default of true above guarantees that the searched text is there, and 17 is its length with
    // the leading comma.
    if (!confirmed) text.replace(text.find(",\"confirmed\":true"), 17, "");
    return text;
  }

  std::shared_ptr<base::async::FakeClock> clock =
      std::make_shared<base::async::FakeClock>(sys_days{2030y / March / 1} + hours(12));
};

TEST_F(PendingEmailTrialTest, InvalidRecordsAreDeletedWhenRead) {
  struct Case {
    const char* name;
    std::string stored;
    bool valid;
  };
  // The rows at 900, 901 and 0 seconds pin both ends of the expiry window, and the verifier of 42
  // characters misses the length by one.
  const std::vector<Case> cases = {
      {"valid", record("dev-1", seconds(600), true), true},
      {"exactly 900 seconds ahead", record("dev-1", seconds(900), true), true},
      {"for another device", record("dev-2", seconds(600), true), false},
      {"more than 900 seconds ahead", record("dev-1", seconds(901), true), false},
      {"expired", record("dev-1", seconds(0), true), false},
      {"a short verifier", record("dev-1", seconds(600), true, std::string(42, 'v')), false},
      {"not JSON", "pending", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vault->seed(kEmailTrialPendingKey, c.stored);
    auto read = repository->_readPendingEmailTrial("dev-1");
    loop.runUntilIdle();
    ASSERT_EQ(failureText(read), "ok");
    EXPECT_EQ(read.value().has_value(), c.valid);
    // Reading has a side effect: a refused record is gone from the vault afterwards, while a valid
    // one stays.
    EXPECT_EQ(vault->value(kEmailTrialPendingKey).has_value(), c.valid);
  }
}

TEST_F(PendingEmailTrialTest, TheExpiryShowsOnlyOnceConfirmed) {
  // The empty first value stands for a record without the member, which counts as confirmed.
  const std::pair<std::optional<bool>, bool> cases[] = {
      {false, false}, {true, true}, {std::nullopt, true}};
  for (const auto& [confirmed, shown] : cases) {
    vault->seed(kEmailTrialPendingKey, record("dev-1", seconds(300), confirmed));
    auto expiry = repository->pendingEmailTrialExpiresAt();
    loop.runUntilIdle();
    ASSERT_EQ(failureText(expiry), "ok");
    if (shown) {
      EXPECT_EQ(expiry.value(), now() + seconds(300));
    } else {
      EXPECT_EQ(expiry.value(), std::nullopt);
    }
  }
  // The exact text pins the member order, the milliseconds in the time and the lack of blanks.
  EXPECT_EQ(encodePendingEmailTrial("d", "e", "v", "k", now(), false),
            R"({"deviceId":"d","emailDigest":"e","verifier":"v","idempotencyKey":"k",)"
            R"("expiresAt":"2030-03-01T12:00:00.000Z","confirmed":false})");
}

}  // namespace
}  // namespace clientcore::session
