/*
 * Checks the exact resolvectl commands that SystemdResolvedDNS issues, their order, and how their
 * outcomes decide the result, without running a real process. FakeResolvectl records each command
 * and plays back scripted outcomes, while FakeInterfaces says whether the interface exists. Each
 * case builds fresh fakes, scripts the answers, makes one call, and then looks at the status, the
 * recorded commands or both.
 */
#include "resolved_dns.h"

#include <gtest/gtest.h>

#include <map>

namespace tunneld {
namespace {

// Commands are known by their arguments joined with single spaces, without the program name. One
// with no scripted answer exits with 0 and prints nothing, so a test scripts only the commands
// whose output or exit code matters to it.
class FakeResolvectl final : public base::process::ProcessRunner {
 public:
  std::vector<std::string> ran;
  std::map<std::string, base::process::Outcome> answers;  // joined arguments -> outcome
  base::Result<base::process::Outcome> run(const base::process::Command& c,
                                           base::process::Deadline) override {
    std::string joined;
    for (const auto& a : c.args) joined += (joined.empty() ? "" : " ") + a;
    ran.push_back(joined);
    if (auto it = answers.find(joined); it != answers.end()) return it->second;
    base::process::Outcome ok;
    ok.exitCode = 0;
    return ok;
  }
};

// Clearing present makes each lookup fail, which is how the code under test learns that the
// interface is gone.
class FakeInterfaces final : public InterfaceLookup {
 public:
  bool present = true;
  base::Result<InterfaceInfo> byName(const std::string&) override {
    if (!present) return base::Error("route ip+net: no such network interface");
    return InterfaceInfo{7, true};
  }
};

base::process::Outcome printed(std::string out, int code = 0) {
  base::process::Outcome o;
  o.exitCode = code;
  o.out = std::move(out);
  return o;
}

TEST(ConfigureSystemdResolved, SetsThenProves) {
  struct Case {
    const char* name;
    std::string dnsListing;
    std::string domainListing;
    int domainExit;
    std::string want;  // empty: success
    size_t runs;       // the domain listing runs only after the servers were seen
  };
  // In the second entry "2001:db8::53:853" is one word and not the wanted address, so the server
  // check fails and the domain listing never starts: 6 runs, not 7. In the last entry the text
  // holds "~." but exit code 1 still refuses it.
  const Case cases[] = {
      {"both servers and the routing domain", "Link 7 (vtn0): 10.0.0.1 2001:db8::53\n",
       "Link 7 (vtn0): corp.example ~.\n", 0, "", 7},
      {"one server only with a port", "Link 7 (vtn0): 10.0.0.1 2001:db8::53:853\n", "~.", 0,
       "dns_application_unproven", 6},
      {"routing domain missing", "10.0.0.1 2001:db8::53", "Link 7 (vtn0): corp.example\n", 0,
       "dns_application_unproven", 7},
      {"domain listing fails", "10.0.0.1 2001:db8::53", "~.", 1, "dns_application_unproven", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResolvectl runner;
    FakeInterfaces interfaces;
    // This key is the listing only. The command that sets the servers has them in its joined
    // arguments, so it misses this entry and gets the plain success.
    runner.answers["dns vtn0"] = printed(c.dnsListing);
    runner.answers["domain vtn0"] = printed(c.domainListing, c.domainExit);
    SystemdResolvedDNS dns(runner, interfaces);
    auto s = dns.configureSystemdResolved("vtn0", {"10.0.0.1", "2001:db8::53"});
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.want);
    std::vector<std::string> want{"dns vtn0 10.0.0.1 2001:db8::53",
                                  "domain vtn0 ~.",
                                  "default-route vtn0 yes",
                                  "llmnr vtn0 no",
                                  "mdns vtn0 no",
                                  "dns vtn0",
                                  "domain vtn0"};
    // Cuts the full sequence down to the expected number of commands; 6 drops the final domain
    // listing. The comparison then covers order as well as count.
    want.resize(c.runs);
    EXPECT_EQ(runner.ran, want);
  }
}

TEST(ConfigureSystemdResolved, ServersGivenLonghandMatchResolvedsCanonicalListing) {
  struct Case {
    const char* name;
    std::vector<std::string> servers;
    std::string dnsListing;
    bool wantOk;
  };
  // The first entry passes because servers are compared as addresses, not as text. The others show
  // the limits of that: ::54 is a different address, and a bracketed address with a port is not
  // taken for the bare one.
  const Case cases[] = {
      {"IPv6 with zeros and capitals",
       {"10.0.0.1", "2001:DB8:0:0::53"},
       "Link 7 (vtn0): 10.0.0.1 2001:db8::53\n",
       true},
      {"the same address is still needed",
       {"2001:DB8::53"},
       "Link 7 (vtn0): 2001:db8::54\n",
       false},
      {"a server with a port is another field",
       {"2001:db8::53"},
       "Link 7 (vtn0): [2001:db8::53]:853\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResolvectl runner;
    FakeInterfaces interfaces;
    runner.answers["dns vtn0"] = printed(c.dnsListing);
    // The domain check is made to pass in every case, so the outcome depends on the server listing
    // alone.
    runner.answers["domain vtn0"] = printed("Link 7 (vtn0): ~.\n");
    SystemdResolvedDNS dns(runner, interfaces);
    auto s = dns.configureSystemdResolved("vtn0", c.servers);
    EXPECT_EQ(s.ok(), c.wantOk) << (s.ok() ? "" : s.error().message());
  }
}

TEST(ConfigureSystemdResolved, FirstFailingStepStopsTheRest) {
  FakeResolvectl runner;
  FakeInterfaces interfaces;
  // The third of the five setting commands fails, so the llmnr and mdns steps and both listings
  // must not run.
  runner.answers["default-route vtn0 yes"] = printed("", 1);
  SystemdResolvedDNS dns(runner, interfaces);
  EXPECT_FALSE(dns.configureSystemdResolved("vtn0", {"10.0.0.1"}).ok());
  EXPECT_EQ(runner.ran.back(), "default-route vtn0 yes");
}

TEST(RevertSystemdResolved, RevertsOnlyAnExistingInterfaceAndAlwaysFlushes) {
  struct Case {
    const char* name;
    bool present;
    int revertExit;
    int flushExit;
    bool wantOk;
    std::vector<std::string> wantRan;
  };
  // Only the revert's exit code reaches the result, and the flush must run even after a failed
  // revert. With the interface gone no revert is tried, and that counts as success.
  const Case cases[] = {
      {"present", true, 0, 0, true, {"revert vtn0", "flush-caches"}},
      {"gone", false, 0, 0, true, {"flush-caches"}},
      {"flush failure is ignored", true, 0, 1, true, {"revert vtn0", "flush-caches"}},
      {"revert failure is the result", true, 1, 0, false, {"revert vtn0", "flush-caches"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResolvectl runner;
    FakeInterfaces interfaces;
    interfaces.present = c.present;
    // Scripted in every case, but not used when the interface is gone, since the revert is then
    // never run.
    runner.answers["revert vtn0"] = printed("", c.revertExit);
    runner.answers["flush-caches"] = printed("", c.flushExit);
    SystemdResolvedDNS dns(runner, interfaces);
    EXPECT_EQ(dns.revertSystemdResolved("vtn0").ok(), c.wantOk);
    EXPECT_EQ(runner.ran, c.wantRan);
  }
}

}  // namespace
}  // namespace tunneld
