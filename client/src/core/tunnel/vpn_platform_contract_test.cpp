/*
 * Table-driven checks of the platform lookup. One test pins which kind a label resolves to, the
 * other pins the field values behind one label per kind and then compares a few texts word for
 * word. For most platforms the lists are checked by length alone, so an entry swapped for another
 * goes unnoticed except among the Linux APIs.
 */
#include "client/src/core/tunnel/vpn_platform_contract.h"

#include <gtest/gtest.h>

namespace clientcore::tunnel {
namespace {

TEST(VpnPlatformContractTest, LabelsMapToTheirContracts) {
  struct Case {
    const char* label;
    VpnPlatformKind kind;
  };
  // " Linux\t" exercises trimming and lower-casing together, while "ubuntu" shows that a
  // distribution name is not an alias and lands on the unknown kind, as the empty label does.
  const Case cases[] = {
      {"android", VpnPlatformKind::android}, {" Linux\t", VpnPlatformKind::linux},
      {"iPhone", VpnPlatformKind::ios},      {"ipados", VpnPlatformKind::ios},
      {"ipad", VpnPlatformKind::ios},        {"DARWIN", VpnPlatformKind::macos},
      {"Mac", VpnPlatformKind::macos},       {"win32", VpnPlatformKind::windows},
      {"ubuntu", VpnPlatformKind::unknown},  {"", VpnPlatformKind::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(vpnPlatformContractForLabel(c.label).kind, c.kind);
    // The defaulted comparison covers every field, so this checks that repeated lookups agree in
    // value, not that they return the same object.
    EXPECT_EQ(vpnPlatformContractForLabel(c.label), vpnPlatformContractForLabel(c.label));
  }
}

TEST(VpnPlatformContractTest, ContractsCarryTheirFacts) {
  struct Case {
    const char* label;
    // Positions follow the array built in the loop below, ending with managedRuntimeAvailable. The
    // macos row, for example, sets only fourthFlag, fifthFlag and the runtime flag.
    std::array<bool, 6> flags;
    bool hasUpdateText;
    size_t checks;
    size_t apis;
  };
  const Case cases[] = {
      {"android", {true, true, true, true, true, true}, true, 4, 6},
      {"ios", {false, false, false, true, false, true}, false, 0, 6},
      {"macos", {false, false, false, true, true, true}, true, 7, 5},
      {"windows", {false, false, false, true, true, true}, true, 5, 3},
      {"linux", {false, false, false, true, false, true}, false, 0, 2},
      {"unknown", {false, false, false, false, false, false}, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const VpnPlatformContract& k = vpnPlatformContractForLabel(c.label);
    // The row's label is both the lookup key and the expected text, so rows need the canonical
    // spelling, not an alias.
    EXPECT_EQ(k.label, c.label);
    std::array<bool, 6> flags{k.firstFlag, k.perAppRoutingSupported, k.thirdFlag, k.fourthFlag,
                              k.fifthFlag, k.managedRuntimeAvailable};
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(k.updateText.has_value(), c.hasUpdateText);
    EXPECT_EQ(k.updateTrustChecks.size(), c.checks);
    EXPECT_EQ(k.platformApis.size(), c.apis);
    // A reason is present exactly when the runtime is not available, which in this table is only
    // the "unknown" row.
    EXPECT_EQ(k.unavailableReason.has_value(), !k.managedRuntimeAvailable);
  }
  const VpnPlatformContract& linux = vpnPlatformContractForLabel("linux");
  EXPECT_EQ(linux.permissionTitle, "Системное разрешение VPN");
  EXPECT_EQ(linux.permissionText,
            "Linux-клиент должен запускать туннель только через явное действие пользователя и "
            "доступный системный helper.");
  EXPECT_EQ(linux.platformApis,
            (std::vector<std::string>{"iproute2 route/domain split", "systemd helper gate"}));
  EXPECT_EQ(vpnPlatformContractForLabel("ubuntu").unavailableReason,
            "managed_runtime_platform_unsupported");
  EXPECT_EQ(vpnPlatformContractForLabel("mac").updateText,
            "Обновления скачиваются только после вашего действия и проходят проверку подписи "
            "перед установкой.");
}

}  // namespace
}  // namespace clientcore::tunnel
