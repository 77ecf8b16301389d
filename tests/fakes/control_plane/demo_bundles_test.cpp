// The demo's AmneziaWG and Xray REALITY locations end to end on paper: the servers' files that
// make run writes for a run (scripts/demo/servers.sh, fresh keys each time), the bundles the demo
// service hands out for them, and what the daemon makes of those bundles with its own readers
// (signature check under the demo key, bundle parsing and admission, the AmneziaWG quick
// configuration, the managed Xray compile). The client configuration it produces must carry
// exactly what the server expects. No engine runs here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/crypto/crypto.h"
#include "client/src/core/network/runtime_bundle_response.h"
#include "native/linux/vantorell-tunneld/device_key.h"
#include "native/linux/vantorell-tunneld/managed_runtime.h"
#include "native/linux/vantorell-tunneld/quick_config.h"
#include "native/linux/vantorell-tunneld/runtime_bundle.h"
#include "native/shared/runtimeauth/runtimeauth.h"
#include "tests/fakes/control_plane/demo_service.h"
#include "tests/fakes/control_plane/demo_test_support.h"

namespace fakes::control_plane {
namespace {

namespace fs = std::filesystem;
using base::json::Json;
using demotest::request;

// An INI-style text as {"Section.Key": value}.
std::map<std::string, std::string> readIni(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      while (!s.empty() && s.front() == ' ') s.erase(0, 1);
      return s;
    };
    out[section + "." + trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The X25519 public key of a private key, in the encoding the private key came in.
std::string publicOf(const std::string& privateKey, bool urlForm) {
  auto bytes = urlForm ? base::crypto::base64UrlDecode(privateKey, false)
                       : base::crypto::base64Decode(privateKey);
  if (!bytes.ok() || bytes->size() != 32) return "<not a key: " + privateKey + ">";
  std::array<uint8_t, 32> scalar{};
  std::copy(bytes->begin(), bytes->end(), scalar.begin());
  auto pub = tunneld::curve25519ScalarBaseMult(scalar);
  if (!pub.ok()) return "<no public key>";
  return urlForm ? base::crypto::base64UrlEncode(pub->data(), pub->size(), false)
                 : base::crypto::base64Encode(*pub);
}

struct NoResolver : tunneld::HostResolver {
  base::Result<std::vector<base::net::IpAddress>> lookup(const std::string&) override {
    return base::Error("the demo's endpoints are addresses");
  }
};
struct NowClock : base::time::Clock {
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

class DemoBundlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/demo-bundles-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    servers_ = dir_ + "/servers";
    fs::create_directory(servers_);
    demotest::writeDemoKey(dir_ + "/signing_key.pem");
    std::ofstream(dir_ + "/test_login_secret") << "Zq81tBv0QmXk2s9LpRw4\n";
    ::chmod((dir_ + "/test_login_secret").c_str(), 0600);
    // The servers' files exactly as make run writes them when both engines are installed.
    const std::string script =
        "set -e; source \"$1/scripts/demo/common.sh\"; source \"$1/scripts/demo/servers.sh\"; "
        "demo_awg_configure \"$2\"; demo_reality_configure \"$2\"; "
        "printf \"awg\\nreality\\n\" >\"$2/served\"; demo_write_locations \"$2\"";
    const std::string command = "bash -c '" + script + "' _ " VANTORELL_SOURCE_DIR " " + servers_;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto material = DemoService::load(VANTORELL_DEMO_DATA, servers_ + "/locations.json", dir_);
    ASSERT_TRUE(material.ok()) << material.error().message();
    demo_ = std::make_unique<DemoService>(std::move(*material), "");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string bearer() {
    Answer a = demo_->answer(request("POST", "/v1/client/auth/test-login", "{}",
                                     {{"x-client-test-login-auth", "Zq81tBv0QmXk2s9LpRw4"}}));
    EXPECT_EQ(a.status, 200) << a.body;
    auto body = base::json::parse(a.body);
    return "Bearer " + (body.ok() ? body->value("access_token", "") : "");
  }

  // The daemon's view of the bundle the client receives for a location: checked by the client at
  // the network boundary, handed over in a handoff, its signature verified under the demo key,
  // parsed and admitted for a connect.
  tunneld::runtimeBundle daemonBundle(const std::string& location, const std::string& protocol) {
    const std::string auth = bearer();
    Answer a = demo_->answer(request("POST", "/v1/client/vpn/session",
                                     Json{{"server_id", location}, {"protocol", protocol}}.dump(),
                                     {{"Authorization", auth}}));
    EXPECT_EQ(a.status, 200) << a.body;
    auto answer = base::json::parse(a.body);
    if (!answer.ok()) return {};
    auto response = clientcore::network::ClientRuntimeBundleResponse::fromJson(*answer, a.body,
                                                                               "linux", protocol);
    const std::string handoff = Json{
        {"schema", "vantorell.host-runtime-handoff.v1"},
        {"runtime_bundle_json", response.bundleJson()},
        {"kill_switch", "strict"}}.dump();
    auto unwrapped = tunneld::unwrapHostRuntimeHandoff(handoff);
    EXPECT_TRUE(unwrapped.ok());
    if (!unwrapped.ok()) return {};
    EXPECT_TRUE(runtimeauth::Verify(unwrapped->bundleText,
                                    runtimeauth::KeysFromJSON(demo_->signingKeysValue()))
                    .ok());
    auto bundle = tunneld::parseAndNormalizeBundle(handoff);
    EXPECT_TRUE(bundle.ok()) << (bundle.ok() ? "" : bundle.error().message());
    if (!bundle.ok()) return {};
    NoResolver resolver;
    NowClock clock;
    auto admitted = tunneld::prepareManagedBundle(handoff, *bundle, resolver, clock);
    EXPECT_TRUE(admitted.ok()) << (admitted.ok() ? "" : admitted.error().message());
    return *bundle;
  }

  std::string dir_, servers_;
  std::unique_ptr<DemoService> demo_;
};

TEST_F(DemoBundlesTest, TheCatalogListsBothLocationsWhenBothServersRun) {
  Answer catalog =
      demo_->answer(request("GET", "/v1/client/vpn/catalog", "", {{"Authorization", bearer()}}));
  ASSERT_EQ(catalog.status, 200);
  auto body = base::json::parse(catalog.body);
  ASSERT_TRUE(body.ok());
  std::vector<std::string> ids;
  for (const auto& s : body->at("servers")) ids.push_back(s.value("id", ""));
  EXPECT_EQ(ids, (std::vector<std::string>{"demo-fi-amneziawg", "demo-nl-reality"}));
  // The servers' files hold keys: only their owner may read them.
  for (const char* file :
       {"vdemo-awg.conf", "reality.json", "reality-site.key", "locations.json"}) {
    struct stat st {};
    ASSERT_EQ(::stat((servers_ + "/" + file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 077, 0u) << file;
  }
}

TEST_F(DemoBundlesTest, TheAmneziaWGQuickConfigurationMatchesTheServer) {
  const auto bundle = daemonBundle("demo-fi-amneziawg", "amneziawg");
  auto text = tunneld::renderAwgQuickConfig(bundle);
  ASSERT_TRUE(text.ok()) << text.error().message();
  const auto client = readIni(*text);
  const auto server = readIni(slurp(servers_ + "/vdemo-awg.conf"));

  // Each side holds the other's public key; the client reaches the server's own address and port.
  EXPECT_EQ(client.at("Peer.PublicKey"), publicOf(server.at("Interface.PrivateKey"), false));
  EXPECT_EQ(server.at("Peer.PublicKey"), publicOf(client.at("Interface.PrivateKey"), false));
  EXPECT_EQ(client.at("Peer.Endpoint"), "192.0.2.3:" + server.at("Interface.ListenPort"));
  EXPECT_EQ(server.at("Peer.AllowedIPs"), client.at("Interface.Address"));
  EXPECT_EQ(server.at("Interface.Address"), "10.8.1.1/24");
  // Names are asked of the server's own tunnel address (where the demo's name server listens).
  EXPECT_EQ(bundle.DnsServers, std::vector<std::string>{"10.8.1.1"});

  // Every obfuscation and timing value the server has, the client has with the same value.
  int compared = 0;
  for (const auto& [key, value] : server) {
    if (key.rfind("Interface.", 0) != 0 || key == "Interface.PrivateKey" ||
        key == "Interface.Address" || key == "Interface.ListenPort") {
      continue;
    }
    ASSERT_TRUE(client.count(key)) << key << " is missing from\n" << *text;
    EXPECT_EQ(client.at(key), value) << key;
    ++compared;
  }
  for (const char* key : {"HeaderProtectionKey", "S1", "S2", "S3", "S4", "H1", "H2", "H3", "H4",
                          "Jc", "Jmin", "Jmax", "RandomTrailers", "DisableCookies"}) {
    EXPECT_TRUE(server.count(std::string("Interface.") + key)) << key;
  }
  EXPECT_GE(compared, 14);
  // The configuration passes the daemon's strict reader as it is written to vtn0.conf.
  EXPECT_TRUE(tunneld::parseQuickConfig(*text).ok());
}

TEST_F(DemoBundlesTest, EachRunHasItsOwnKeysAndObfuscation) {
  const auto first = readIni(slurp(servers_ + "/vdemo-awg.conf"));
  const Json firstReality = Json::parse(slurp(servers_ + "/reality.json"));
  const std::string command =
      "bash -c 'source \"$1/scripts/demo/common.sh\"; source "
      "\"$1/scripts/demo/servers.sh\"; demo_awg_configure \"$2\"; "
      "demo_reality_configure \"$2\"' _ " VANTORELL_SOURCE_DIR " " +
      servers_;
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto second = readIni(slurp(servers_ + "/vdemo-awg.conf"));
  const Json secondReality = Json::parse(slurp(servers_ + "/reality.json"));
  EXPECT_NE(first.at("Interface.PrivateKey"), second.at("Interface.PrivateKey"));
  EXPECT_NE(first.at("Peer.PublicKey"), second.at("Peer.PublicKey"));
  EXPECT_NE(first.at("Interface.HeaderProtectionKey"), second.at("Interface.HeaderProtectionKey"));
  EXPECT_NE(first.at("Interface.H1"), second.at("Interface.H1"));
  const auto& a = firstReality["inbounds"][0];
  const auto& b = secondReality["inbounds"][0];
  EXPECT_NE(a["streamSettings"]["realitySettings"]["privateKey"],
            b["streamSettings"]["realitySettings"]["privateKey"]);
  EXPECT_NE(a["settings"]["clients"][0]["id"], b["settings"]["clients"][0]["id"]);
  EXPECT_NE(a["streamSettings"]["realitySettings"]["shortIds"],
            b["streamSettings"]["realitySettings"]["shortIds"]);
}

TEST_F(DemoBundlesTest, TheCompiledXrayOutboundMatchesTheRealityServer) {
  const auto bundle = daemonBundle("demo-nl-reality", "xray.reality");
  auto compiled = tunneld::compileManagedXray(bundle, {});
  ASSERT_TRUE(compiled.ok()) << compiled.error().message();
  const Json document = Json::parse(*compiled);
  const Json server = Json::parse(slurp(servers_ + "/reality.json"));
  const Json& inbound = server["inbounds"][0];
  const Json& reality = inbound["streamSettings"]["realitySettings"];

  const Json* proxy = nullptr;
  for (const auto& outbound : document["outbounds"]) {
    if (outbound.value("protocol", "") == "vless") proxy = &outbound;
  }
  ASSERT_NE(proxy, nullptr) << *compiled;
  const Json& vnext = (*proxy)["settings"]["vnext"][0];
  EXPECT_EQ(vnext["address"], inbound["listen"]);
  EXPECT_EQ(vnext["port"], inbound["port"]);
  EXPECT_EQ(vnext["users"][0]["id"], inbound["settings"]["clients"][0]["id"]);
  EXPECT_EQ(vnext["users"][0]["flow"], inbound["settings"]["clients"][0]["flow"]);
  EXPECT_EQ(vnext["users"][0]["encryption"], inbound["settings"]["decryption"]);

  const Json& stream = (*proxy)["streamSettings"];
  EXPECT_EQ(stream["network"], inbound["streamSettings"]["network"]);
  EXPECT_EQ(stream["security"], "reality");
  const Json& client = stream["realitySettings"];
  EXPECT_EQ(client["publicKey"], publicOf(reality["privateKey"].get<std::string>(), true));
  ASSERT_EQ(reality["shortIds"].size(), 1u);
  EXPECT_EQ(client["shortId"], reality["shortIds"][0]);
  ASSERT_EQ(reality["serverNames"].size(), 1u);
  EXPECT_EQ(client["serverName"], reality["serverNames"][0]);
  // The server borrows the handshake of the TLS site make run starts beside it.
  EXPECT_EQ(reality["dest"], "127.0.0.1:8443");
  EXPECT_EQ(bundle.DnsServers, std::vector<std::string>{"10.8.2.1"});
}

}  // namespace
}  // namespace fakes::control_plane
