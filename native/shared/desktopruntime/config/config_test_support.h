#pragma once

// Shared fixtures of the compiler tests: the realistic sample runtimes and golden-file checks.
// Set VANTORELL_UPDATE_GOLDEN=1 to rewrite a golden file after a reviewed change.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "native/shared/desktopruntime/config/xray_options.h"
#include "native/shared/desktopruntime/runtime_config.h"
#include "native/shared/desktopruntime/sample_bundles.h"

namespace desktopruntime::config::testing {

inline RuntimeConfig loadModel(std::string_view text) {
  RuntimeConfig cfg;
  const base::Status s = cfg.UnmarshalJSON(text);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
  return cfg;
}

// The managed smart-tunnel sample: DNS filtering, secure DNS, asset rules and a fragment block.
inline RuntimeConfig managedXray() { return loadModel(samples::kXrayRealityModel); }

// The same server without DNS filtering or secure DNS, so no forwarder is needed.
inline RuntimeConfig managedXrayPlainDNS() {
  RuntimeConfig cfg = managedXray();
  cfg.DNS.Filtering.reset();
  cfg.DNS.SecureServers.clear();
  cfg.DNS.BootstrapServers.clear();
  cfg.DNS.Survivability.reset();
  cfg.DNS.Servers = {"1.1.1.1", "9.9.9.9"};
  return cfg;
}

// A private VLESS+REALITY profile as the private-profile reader builds it.
inline RuntimeConfig privateXray() {
  RuntimeConfig cfg;
  cfg.Source = "private_profile";
  cfg.Schema = "vantorell.private-profile.v1";
  cfg.PrivateProfileID = "5f1d7c2a-9b3e-4c8d-a6f0-2e7b9d4c1a35";
  cfg.SessionID = "private-5f1d7c2a";
  cfg.Protocol = "xray.reality";
  cfg.Server = {
      "private:5f1d7c2a-9b3e-4c8d-a6f0-2e7b9d4c1a35", "Home server", "vpn.home.example", {}, 8443};
  cfg.DNS.Mode = "private_profile";
  cfg.DNS.Servers = {"1.1.1.1"};
  cfg.Routing.Mode = "private_profile";
  cfg.Routing.AllowedIPs = {"0.0.0.0/0", "::/0"};
  cfg.Routing.IPv6 = true;
  cfg.Policy.MTU = 1380;
  XrayConfig x;
  x.UUID = "c0ffee00-1234-4abc-8def-0123456789ab";
  x.Flow = "xtls-rprx-vision";
  x.Security = "reality";
  x.ServerName = "www.cdn.example";
  x.PublicKey = "Zb2u1sC1m3hFqT0nV8yW5xK4pL7aE6dR9gJ2cH0iU3o";
  x.ShortID = "a1b2";
  x.Fingerprint = "firefox";
  x.Transport.Network = "tcp";
  cfg.Xray = x;
  return cfg;
}

// A version-2 signed transport block that agrees with the managed sample's typed settings.
inline std::string transportBlockV2() {
  return R"({"contract":"vantorell.xray-transport.v2",)"
         R"("required_features":["reality","tcp-vision","tls-fragment"],)"
         R"("outbounds":[{"tag":"proxy","protocol":"vless",)"
         R"("settings":{"vnext":[{"address":"203.0.113.10","port":443,"users":[{)"
         R"("id":"1b9f5a44-c982-4ad9-b7de-3e55f9b07d40","encryption":"none",)"
         R"("flow":"xtls-rprx-vision"}]}]},)"
         R"("streamSettings":{"network":"tcp","security":"reality",)"
         R"("realitySettings":{"serverName":"www.microsoft.example",)"
         R"("publicKey":"sJe-j_5ThtjF5uBN2g-PMWCIJNF3qqhpOJxxFTaqNNc",)"
         R"("shortId":"6ba85179e30d4fc2","fingerprint":"chrome","alpn":["h2","http/1.1"],)"
         R"("spiderX":"/"},"sockopt":{"dialerProxy":"fragment-out"}}},)"
         R"({"tag":"fragment-out","protocol":"freedom","settings":{"fragment":{)"
         R"("packets":"tlshello","length":"100-200","interval":"10-20"}}}]})";
}

inline RuntimeConfig managedAWG() {
  return loadModel(std::string(samples::kAWGModelHead) + std::string(samples::kAWGBlock) + "}");
}

// The options the Linux daemon passes: TUN "vtn0", and the session SOCKS inbound with its
// forwarder when forwarderPort is not 0.
inline XrayCompileOptions linuxOptions(int64_t forwarderPort) {
  XrayCompileOptions options;
  options.SignedTransportEnabled = true;
  options.NativeTUN = NativeTUNOptions{"vtn0",
                                       {"10.255.0.1/30", "fdfe:dcba:9876::1/126"},
                                       {"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1"}};
  if (forwarderPort != 0) {
    options.DNSForwarderPort = forwarderPort;
    options.SOCKSInbound = true;
    options.SOCKSPort = 41080;
    options.SOCKSUser = "3f0c9a1e5b7d2c4a8e6f1b3d5c7a9e0f";
    options.SOCKSPassword = "b2d4f6a8c0e1d3f5a7b9c1e3d5f7a9b0";
  }
  return options;
}

inline std::string goldenPath(std::string_view name) {
  return std::string(CONFIG_TESTDATA_DIR) + "/" + std::string(name);
}

// Compares text with the golden file byte for byte.
inline void expectGolden(std::string_view name, const std::string& text) {
  const std::string path = goldenPath(name);
  if (const char* update = std::getenv("VANTORELL_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(text, want.str()) << "differs from golden file " << path;
}

}  // namespace desktopruntime::config::testing
