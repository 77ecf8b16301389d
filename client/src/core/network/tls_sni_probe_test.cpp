/*
 * Checks the ClientHello bytes, the ServerHello test, the verdicts and the JSON without opening a
 * socket. Expected records are spelled out in hex, so a change to the builder must be matched here
 * by hand. The verdict tests replace handshakeRunner with a scripted peer on a fake event loop,
 * where time moves only when a test advances it. That lets the 3000 ms budget be checked to the
 * millisecond.
 */
#include "client/src/core/network/tls_sni_probe.h"

#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/network/probe_test_support.h"

namespace clientcore::network {
namespace {

using base::async::Completer;
using base::async::FakeEventLoop;
using base::async::Future;
using testing::hexBytes;
using testing::json;

// Written field by field from the record layout, never from the builder.
constexpr std::string_view kHelloHead =
    "03 03"
    "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"
    "11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20"
    "00"
    "00 0e 13 01 13 02 13 03 c0 2f c0 2b c0 30 c0 2c"
    "01 00";
// 81 bytes in all (12 + 6 + 12 + 9 + 42), the 00 51 that helloWithoutName puts in front of them.
constexpr std::string_view kCommonExtensions =
    "00 0a 00 08 00 06 00 1d 00 17 00 18"
    "00 0b 00 02 01 00"
    "00 0d 00 08 00 06 04 03 08 04 04 01"
    "00 2b 00 05 04 03 04 03 03"
    "00 33 00 26 00 24 00 1d 00 20 09"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// The lengths nest: 53 bytes of head, 2 of length and 81 of extensions make 136 (0x88); the 4-byte
// handshake header makes 140 (0x8c); the 5-byte record header brings the total to 145.
ProbeBytes helloWithoutName() {
  return hexBytes("16 03 01 00 8c 01 00 00 88" + std::string(kHelloHead) + "00 51" +
                  std::string(kCommonExtensions));
}

// The name extension adds 12 bytes, 9 of framing and 3 for "a.b", so each enclosing length grows
// by 12: 0x51 to 0x5d, 0x88 to 0x94 and 0x8c to 0x98.
ProbeBytes helloWithShortName() {
  return hexBytes("16 03 01 00 98 01 00 00 94" + std::string(kHelloHead) + "00 5d" +
                  "00 00 00 08 00 06 00 00 03 61 2e 62" + std::string(kCommonExtensions));
}

TEST(TlsClientHello, MatchesTheRecordLayout) {
  struct Case {
    const char* name;
    std::optional<std::string_view> serverName;
    ProbeBytes want;
  };
  const Case cases[] = {
      {"no name", std::nullopt, helloWithoutName()},
      {"short name", "a.b", helloWithShortName()},
      {"blanks around the name are not sent", "  a.b\t", helloWithShortName()},
      {"blank name leaves the extension out", " \t ", helloWithoutName()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TlsSniProbe::buildClientHello(c.serverName), c.want);
  }
  // Guards the hex text itself: a byte lost from both the expected record and the builder would
  // still compare equal above.
  EXPECT_EQ(helloWithoutName().size(), 145u);
  EXPECT_EQ(helloWithShortName().size(), 157u);
}

TEST(TlsClientHello, RefusesANameTheLengthFieldsCannotCarry) {
  // 253 bytes is the longest name accepted. Its record has 145 + 9 + 253 = 407 bytes, and one byte
  // more is refused.
  std::string longest(253, 'a');
  EXPECT_EQ(TlsSniProbe::buildClientHello(longest).size(), 145u + 9 + 253);
  try {
    TlsSniProbe::buildClientHello(longest + "b");
    FAIL() << "no error";
  } catch (const base::async::ArgumentError& e) {
    EXPECT_EQ(e.name(), "serverName");
    EXPECT_STREQ(e.what(), "serverName is too long");
  }
}

TEST(TlsServerHello, RecognisesOnlyAServerHelloStart) {
  struct Case {
    const char* name;
    const char* hex;
    bool want;
  };
  // Each refused row breaks one rule of an otherwise good prefix. The row with more bytes claims a
  // length of 256 but holds only three after the header, which shows that the length is not
  // matched against the data.
  const Case cases[] = {
      {"TLS 1.2 record", "16 03 03 00 5a 02", true},
      {"TLS 1.0 record", "16 03 01 00 5a 02", true},
      {"TLS 1.1 record, more bytes", "16 03 02 01 00 02 00 00", true},
      {"version above range", "16 03 04 00 5a 02", false},
      {"version below range", "16 03 00 00 5a 02", false},
      {"alert", "15 03 03 00 02 02", false},
      {"zero length", "16 03 03 00 00 02", false},
      {"not a server_hello", "16 03 03 00 5a 01", false},
      {"five bytes", "16 03 03 00 5a", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TlsSniProbe::isValidServerHello(hexBytes(c.hex)), c.want);
  }
}

// What the peer does with one handshake.
enum class Answer { serverHello, alert, closes, fails, silent };

// Scripts both sides of a probe. probeAnswering picks an answer for each hello, answer turns it
// into a future, and run advances the clock until the verdict is in. The probe's runner captures
// this, so a probe must not be used after its fixture.
class SniProbeVerdicts : public ::testing::Test {
 protected:
  // A silent peer's attempt is ended by its budget; finish it so nothing waits past the test.
  ~SniProbeVerdicts() override {
    // The test for late answers completes these itself, so finished ones are skipped.
    for (auto& c : pending) {
      if (!c.isCompleted()) c.complete(ProbeBytes{});
    }
    // Runs the callbacks that the completions above have queued.
    loop.runUntilIdle();
  }

  TlsSniProbe probeAnswering(Answer withName, Answer withoutName) {
    TlsSniProbe probe;
    probe.handshakeRunner = [this, withName, withoutName](const std::string& address, uint16_t port,
                                                          const ProbeBytes& hello,
                                                          std::chrono::milliseconds timeout) {
      // The port and budget checked here are TlsSniProbe's defaults, which no test overrides.
      EXPECT_EQ(address, "192.0.2.7");
      EXPECT_EQ(port, 443);
      EXPECT_EQ(timeout, std::chrono::milliseconds(3000));
      // The runner is not told which attempt it serves, so it compares the bytes: whatever differs
      // from the nameless record carries a name.
      bool named = hello != helloWithoutName();
      // Different delays let the latency test tell the two attempts apart.
      return answer(named ? withName : withoutName, named ? 25 : 40);
    };
    return probe;
  }

  Future<ProbeBytes> answer(Answer a, int afterMs) {
    Completer<ProbeBytes> c;
    switch (a) {
      case Answer::serverHello:
        loop.postAfter(std::chrono::milliseconds(afterMs),
                       [c]() mutable { c.complete(hexBytes("16 03 03 00 5a 02")); });
        break;
      case Answer::alert:
        loop.postAfter(std::chrono::milliseconds(afterMs),
                       [c]() mutable { c.complete(hexBytes("15 03 03 00 02 02")); });
        break;
      case Answer::closes:
        // Completed at once, before the caller even has the future, so the probe also meets
        // answers that are already there.
        c.complete(ProbeBytes{});
        break;
      case Answer::fails:
        c.completeError(std::make_exception_ptr(std::runtime_error("connection reset")));
        break;
      case Answer::silent:
        // The stored copy shares its state with the returned future, so a test can still answer
        // after the budget has run out.
        pending.push_back(c);
        break;
    }
    return c.future();
  }

  SniProbeResult run(const TlsSniProbe& probe, const std::string& name = "example.test") {
    Future<SniProbeResult> f = probe.probe("192.0.2.7", name);
    // Four seconds is past the 3000 ms budget, so even a silent peer has been given up by now.
    loop.advance(std::chrono::seconds(4));
    EXPECT_TRUE(f.isDone());
    return f.value();
  }

  FakeEventLoop loop;
  std::vector<Completer<ProbeBytes>> pending;
};

TEST_F(SniProbeVerdicts, FollowTheVerdictTable) {
  using V = SniProbeVerdict;
  struct Case {
    const char* name;
    Answer withName, withoutName;
    V want;
  };
  // The rows differ in whether any byte arrived. An alert on either side without a ServerHello
  // gives inconclusive, while closes, errors and silence on both sides give ipUnreachable.
  const Case cases[] = {
      {"both answer", Answer::serverHello, Answer::serverHello, V::bothReachable},
      {"name reset", Answer::fails, Answer::serverHello, V::sniBlockedIpReachable},
      {"name silent", Answer::silent, Answer::serverHello, V::sniBlockedIpReachable},
      {"only the name answers", Answer::serverHello, Answer::fails, V::inconclusive},
      {"alerts on both", Answer::alert, Answer::alert, V::inconclusive},
      {"alert without the name only", Answer::closes, Answer::alert, V::inconclusive},
      {"both closed without a byte", Answer::closes, Answer::closes, V::ipUnreachable},
      {"both fail", Answer::fails, Answer::silent, V::ipUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SniProbeResult r = run(probeAnswering(c.withName, c.withoutName));
    EXPECT_EQ(r.verdict, c.want);
    EXPECT_EQ(r.withSniSucceeded, c.withName == Answer::serverHello);
    EXPECT_EQ(r.withoutSniSucceeded, c.withoutName == Answer::serverHello);
  }
}

TEST_F(SniProbeVerdicts, LatencyIsKeptOnlyForSucceededAttempts) {
  SniProbeResult r = run(probeAnswering(Answer::serverHello, Answer::serverHello));
  EXPECT_EQ(r.withSniLatencyMs, 25);
  EXPECT_EQ(r.withoutSniLatencyMs, 40);
  // The alert arrives after 25 ms, yet no latency is kept, since only a ServerHello counts as
  // success.
  r = run(probeAnswering(Answer::alert, Answer::serverHello));
  EXPECT_EQ(r.withSniLatencyMs, std::nullopt);
  EXPECT_EQ(r.withoutSniLatencyMs, 40);
}

TEST_F(SniProbeVerdicts, AnAnswerAfterTheBudgetCountsAsNoAnswer) {
  TlsSniProbe probe = probeAnswering(Answer::silent, Answer::silent);
  Future<SniProbeResult> f = probe.probe("192.0.2.7", "example.test");
  // One millisecond short of the budget nothing is decided; the next one ends both attempts
  // together, which also shows that they run side by side.
  loop.advance(std::chrono::milliseconds(2999));
  EXPECT_FALSE(f.isDone());
  loop.advance(std::chrono::milliseconds(1));
  loop.runUntilIdle();
  ASSERT_TRUE(f.isDone());
  // A good ServerHello for both, but too late: the verdict must stay as it was.
  for (auto& c : pending) c.complete(hexBytes("16 03 03 00 5a 02"));
  loop.runUntilIdle();
  EXPECT_EQ(f.value().verdict, SniProbeVerdict::ipUnreachable);
}

TEST_F(SniProbeVerdicts, BlankOrOverlongNamesAreRefused) {
  TlsSniProbe probe = probeAnswering(Answer::serverHello, Answer::serverHello);
  struct Case {
    std::string name;
    const char* message;
  };
  const Case cases[] = {{"  ", "serverName must not be empty"},
                        {"", "serverName must not be empty"},
                        {std::string(254, 'x'), "serverName is too long"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Future<SniProbeResult> f = probe.probe("192.0.2.7", c.name);
    // No time has to pass, because the name is refused before an attempt starts.
    loop.runUntilIdle();
    ASSERT_TRUE(f.hasError());
    try {
      std::rethrow_exception(f.error());
    } catch (const base::async::ArgumentError& e) {
      EXPECT_EQ(e.name(), "serverName");
      // The error carries the name untrimmed, so the blank row expects its two spaces back.
      EXPECT_EQ(e.invalidValue(), c.name);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(SniProbeResultJson, WritesLatenciesAndTheFragmentPolicyOnlyWhenPresent) {
  // Fields are filled in declaration order: verdict, the two success flags with and without the
  // name, then the two latencies in the same order.
  SniProbeResult both{SniProbeVerdict::bothReachable, true, true, 12, 34};
  EXPECT_EQ(json(both.toJson()),
            R"({"verdict":"bothReachable","with_sni_succeeded":true,)"
            R"("without_sni_succeeded":true,"with_sni_latency_ms":12,)"
            R"("without_sni_latency_ms":34,"recommends_sni_rotation_or_fragmentation":false})");
  EXPECT_EQ(both.recommendedFragmentPolicy(), std::nullopt);

  // The missing latency must drop its key entirely, and this verdict alone brings in the policy
  // object.
  SniProbeResult blocked{SniProbeVerdict::sniBlockedIpReachable, false, true, std::nullopt, 7};
  EXPECT_EQ(json(blocked.toJson()),
            R"({"verdict":"sniBlockedIpReachable","with_sni_succeeded":false,)"
            R"("without_sni_succeeded":true,"without_sni_latency_ms":7,)"
            R"("recommends_sni_rotation_or_fragmentation":true,"recommended_fragment_policy":)"
            R"({"packets":"tlshello","length":"80-250","interval":"10-100"}})");
  EXPECT_EQ(blocked.recommendedFragmentPolicy(), TlsClientHelloFragmentPolicy{});

  SniProbeResult none{SniProbeVerdict::ipUnreachable, false, false, std::nullopt, std::nullopt};
  EXPECT_EQ(json(none.toJson()),
            R"({"verdict":"ipUnreachable","with_sni_succeeded":false,)"
            R"("without_sni_succeeded":false,"recommends_sni_rotation_or_fragmentation":false})");
}

}  // namespace
}  // namespace clientcore::network
