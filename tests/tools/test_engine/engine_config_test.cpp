/*
 * Checks readEngineConfig against configuration text produced by the daemon's own bundle and
 * compile functions, so a change in what they write shows up here. One test compares the values
 * read, one breaks that valid configuration in a single place per case and expects a refusal, and
 * one covers a minimal document and malformed ones.
 */
#include "engine_config.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "managed_bundle.h"
#include "native/linux/vantorell-tunneld/managed_runtime.h"
#include "native/linux/vantorell-tunneld/runtime_bundle.h"

namespace testengine {
namespace {

using base::json::Json;

// What the daemon writes for a managed bundle with encrypted DNS: a SOCKS inbound and the TUN.
std::string compiledManagedConfig() {
  base::json::Json raw = managedXrayBundle();
  // This value and the SOCKS options below are set here so that the first test can find them again
  // after compiling.
  raw["mtu"] = 1380;
  raw["dns"]["secure_servers"] = {"https://dns.example/dns-query"};
  raw["dns"]["bootstrap_servers"] = {"198.51.100.2"};
  auto bundle = tunneld::parseAndNormalizeBundle(base::json::writeCompact(raw));
  EXPECT_TRUE(bundle.ok()) << bundle.error().message();
  desktopruntime::config::XrayCompileOptions options;
  options.SOCKSInbound = true;
  options.SOCKSPort = 10899;
  options.SOCKSUser = "u1";
  options.SOCKSPassword = "p1";
  options.DNSForwarderPort = 5353;
  auto config = tunneld::compileManagedXray(*bundle, options);
  EXPECT_TRUE(config.ok()) << config.error().message();
  return config.ok() ? *config : "";
}

TEST(ReadEngineConfig, TakesWhatTheDaemonCompiles) {
  auto cfg = readEngineConfig(compiledManagedConfig());
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  ASSERT_TRUE(cfg->tun);
  EXPECT_EQ(cfg->tun->name, "vtn0");
  EXPECT_EQ(cfg->tun->addresses, (std::vector<std::string>{"10.255.0.1/30", "fd56:746e::1/126"}));
  // Each family's two /1 halves together cover all its addresses and are more specific than a
  // default route, so they win over it without replacing it.
  EXPECT_EQ(cfg->tun->routes,
            (std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1"}));
  EXPECT_EQ(cfg->tun->mtu, 1380);
  // Stops the test here if the inbound is absent, since the lines below dereference it.
  ASSERT_TRUE(cfg->socks);
  EXPECT_EQ(cfg->socks->listen, "127.0.0.1");
  EXPECT_EQ(cfg->socks->port, 10899);
  EXPECT_EQ(cfg->socks->account, (std::pair<std::string, std::string>{"u1", "p1"}));
  // No option above sets this mark; it comes from the compile step itself.
  EXPECT_EQ(cfg->outboundMark, 22100u);
}

TEST(ReadEngineConfig, RefusesWhatItCannotServeSafely) {
  // The shared starting point has to be a configuration that is accepted, as the first test shows;
  // otherwise the refusals below would prove nothing.
  const Json good = Json::parse(compiledManagedConfig());
  // Each change edits one place in a copy, using fixed positions: inbound 0 is SOCKS, inbound 1
  // the TUN and outbound 0 the proxy.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  // The overlong name has 16 bytes, one more than the limit of 15.
  const Case cases[] = {
      {"gateway that is not a prefix, which would reach ip as an option",
       [](Json& c) { c["inbounds"][1]["settings"]["gateway"] = {"-force"}; }},
      {"route that is not a prefix",
       [](Json& c) { c["inbounds"][1]["settings"]["autoSystemRoutingTable"] = {"default"}; }},
      {"tun name that is a path", [](Json& c) { c["inbounds"][1]["settings"]["name"] = "../x"; }},
      {"tun name too long for the kernel",
       [](Json& c) { c["inbounds"][1]["settings"]["name"] = "vtn0123456789abc"; }},
      {"password inbound without an account",
       [](Json& c) { c["inbounds"][0]["settings"].erase("accounts"); }},
      {"account with an empty password, which would let anybody in",
       [](Json& c) { c["inbounds"][0]["settings"]["accounts"][0]["pass"] = ""; }},
      {"socks port out of range", [](Json& c) { c["inbounds"][0]["port"] = 70000; }},
      {"second tun inbound", [](Json& c) { c["inbounds"].push_back(c["inbounds"][1]); }},
      {"inbound of another protocol", [](Json& c) { c["inbounds"][0]["protocol"] = "http"; }},
      {"negative mark",
       [](Json& c) { c["outbounds"][0]["streamSettings"]["sockopt"]["mark"] = -1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one case's damage from causing the next one's refusal.
    Json changed = good;
    // Guards the positions the cases rely on. If the compiled order changed, an edit could land in
    // the wrong entry and be refused for an unrelated reason.
    ASSERT_EQ(changed["inbounds"][0]["protocol"], "socks");
    ASSERT_EQ(changed["outbounds"][0]["tag"], "proxy");
    c.change(changed);
    // Only the refusal is checked, not its message, so a new case should break nothing else.
    EXPECT_FALSE(readEngineConfig(changed.dump()).ok());
  }
}

// A TUN with just a name is enough: MTU, addresses, routes, the SOCKS inbound and the mark may all
// be absent.
TEST(ReadEngineConfig, WithoutSocksOrMark) {
  auto cfg = readEngineConfig(
      R"({"inbounds":[{"protocol":"tun","settings":{"name":"vtn0"}}],"outbounds":[{"tag":"proxy"}]})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_TRUE(cfg->tun);
  EXPECT_FALSE(cfg->socks);
  EXPECT_EQ(cfg->outboundMark, 0u);
  // Valid JSON of the wrong top-level type, then text that does not parse: two separate error
  // paths.
  EXPECT_FALSE(readEngineConfig("[]").ok());
  EXPECT_FALSE(readEngineConfig("{").ok());
}

}  // namespace
}  // namespace testengine
