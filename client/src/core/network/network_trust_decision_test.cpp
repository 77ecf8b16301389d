/*
 * Runs one shared policy through two tables of network snapshots. Each row starts from a fresh
 * homeWifi() snapshot, applies its own change and compares the answer, so a row states only how it
 * departs from a validated network at home. The first table asks evaluate for a decision, and some
 * rows break two rules at once to pin down which one answers. The second asks isTrusted alone,
 * without the auto-connect switch.
 */
#include <gtest/gtest.h>

#include "client/src/core/network/network_trust_policy.h"

namespace clientcore::network {
namespace {

using D = NetworkTrustDecision;
using tunnel::PhysicalNetworkSnapshot;
using T = tunnel::PhysicalNetworkType;

// "HomeNet" and "Cafe" as standard base64.
const NetworkIdentity kHome{"macos", NetworkIdentityKind::wifiSsid, "SG9tZU5ldA==", "Home"};
const NetworkIdentity kCafe{"macos", NetworkIdentityKind::wifiSsid, "Q2FmZQ==", std::nullopt};

// A validated Wi-Fi network at home, seen by a host that monitors and validates.
PhysicalNetworkSnapshot homeWifi() {
  PhysicalNetworkSnapshot s;
  s.platform = "macos";
  s.type = T::wifi;
  s.identity = kHome;
  s.available = true;
  s.validated = true;
  s.capabilities.monitoringSupported = true;
  s.capabilities.internetValidationSupported = true;
  return s;
}

// Mobile is missing so that a row can fail on a type the policy could have listed. kHome comes
// second, so a match has to look past the first identity.
const NetworkTrustPolicy kPolicy{{T::wifi, T::ethernet}, {kCafe, kHome}};

TEST(NetworkTrustDecisions, FirstApplyingRuleWins) {
  struct Case {
    const char* name;
    std::function<void(PhysicalNetworkSnapshot&)> change;
    bool autoConnect;
    D want;
  };
  const Case cases[] = {
      {"auto-connect off", [](auto&) {}, false, D::disabled},
      {"type not listed", [](auto& s) { s.type = T::mobile; }, true, D::disabled},
      {"type none, even when unavailable", [](auto& s) { s = tunnel::unknownPhysicalNetwork; },
       true, D::disabled},
      {"not available",
       [](auto& s) {
         // Both conditions are set: testing the portal before availability would give
         // captivePortal here.
         s.available = false;
         s.captivePortal = true;
       },
       true, D::unavailable},
      {"no monitoring",
       [](auto& s) {
         // The portal is set again, to show that missing monitoring is also decided before it.
         s.capabilities.monitoringSupported = false;
         s.captivePortal = true;
       },
       true, D::unavailable},
      {"captive portal",
       [](auto& s) {
         // An unvalidated network behind a portal must report the portal, not awaitingValidation.
         s.captivePortal = true;
         s.validated = false;
       },
       true, D::captivePortal},
      {"unvalidated on a host that validates", [](auto& s) { s.validated = false; }, true,
       D::awaitingValidation},
      {"unvalidated on a host that cannot validate goes on to trust",
       [](auto& s) {
         s.validated = false;
         s.capabilities.internetValidationSupported = false;
       },
       true, D::trusted},
      {"trusted", [](auto&) {}, true, D::trusted},
      {"trusted label differs", [](auto& s) { s.identity->label = "Other"; }, true, D::trusted},
      {"trusted identity under another platform",
       [](auto& s) {
         s.platform = "ios";
         s.identity->platform = "ios";
       },
       true, D::connect},
      {"untrusted network", [](auto& s) { s.identity->id = "T2ZmaWNl"; }, true, D::connect},
      {"wired network on a host that cannot trust it", [](auto& s) { s.type = T::ethernet; }, true,
       D::connect},
      {"Linux wifi",
       [](auto& s) {
         s.platform = "linux";
         s.identity->platform = "linux";
       },
       true, D::connect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicalNetworkSnapshot s = homeWifi();
    c.change(s);
    EXPECT_EQ(kPolicy.evaluate(s, c.autoConnect), c.want);
  }

  // Here the set does hold none, and the answer is still disabled, because evaluate checks the
  // type against its own three kinds before it asks the set.
  NetworkTrustPolicy withNone = kPolicy;
  withNone.autoConnectOn.insert(T::none);
  EXPECT_EQ(withNone.evaluate(tunnel::unknownPhysicalNetwork, true), D::disabled);
}

TEST(NetworkTrustDecisions, TrustNeedsATrustworthySnapshotOfATrustedNetwork) {
  struct Case {
    const char* name;
    std::function<void(PhysicalNetworkSnapshot&)> change;
    bool want;
  };
  const Case cases[] = {
      {"trusted network", [](auto&) {}, true},
      {"reported under another platform than the snapshot's",
       [](auto& s) { s.identity->platform = "ios"; }, false},
      {"trusted only on another platform",
       [](auto& s) {
         // Snapshot and identity move to ios together, so they agree with each other; what fails
         // is the match with the stored macos entries.
         s.platform = "ios";
         s.identity->platform = "ios";
       },
       false},
      {"untrusted network",
       [](auto& s) {
         // Starts from a trusted identity and alters only its id, so the id alone turns the answer
         // to false.
         s.identity = kCafe;
         s.identity->id = "T2ZmaWNl";
       },
       false},
      {"no identity", [](auto& s) { s.identity.reset(); }, false},
      {"captive portal", [](auto& s) { s.captivePortal = true; }, false},
      {"Linux snapshot",
       [](auto& s) {
         s.platform = "linux";
         s.identity->platform = "linux";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicalNetworkSnapshot s = homeWifi();
    c.change(s);
    EXPECT_EQ(kPolicy.isTrusted(s), c.want);
  }
}

}  // namespace
}  // namespace clientcore::network
