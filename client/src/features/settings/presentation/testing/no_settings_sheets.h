/*
 * Sheet requests get an already completed future with no value and the confirmation gets false, so
 * no widget is built and no caller is left waiting.
 */
#pragma once

// A Settings screen presenter whose sheets and confirmation answer nothing at once, for showing
// the screen without its page.

#include <optional>

#include "base/async/future.h"
#include "client/src/features/settings/presentation/settings_screen_model.h"

namespace clientcore::settings::testing {

class NoSettingsSheets final : public SettingsScreenPresenter {
 public:
  template <typename T>
  using Future = base::async::Future<T>;
  // Constant, since there is no page here whose closing could change it.
  bool mounted() const override { return true; }
  Future<std::optional<vpn::VpnProtocolPreference>> showProtocolSheet(ProtocolSheetArgs) override {
    return Future<std::optional<vpn::VpnProtocolPreference>>::ready(std::nullopt);
  }
  Future<std::optional<runtime::RoutingMode>> showRoutingModeSheet(RoutingModeSheetArgs) override {
    return Future<std::optional<runtime::RoutingMode>>::ready(std::nullopt);
  }
  Future<std::optional<runtime::LocalSiteRules>> showSiteRulesSheet(
      runtime::LocalSiteRules) override {
    return Future<std::optional<runtime::LocalSiteRules>>::ready(std::nullopt);
  }
  // This future carries a plain bool, so it cannot say "nothing chosen" as the sheets do; false is
  // a refusal.
  Future<bool> confirmFastFullTunnel() override { return Future<bool>::ready(false); }
};

}  // namespace clientcore::settings::testing
