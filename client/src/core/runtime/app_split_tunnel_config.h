#pragma once

// Per-application split-tunnel rules: the routing block's "app_rules" and the user's stored
// choice.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::runtime {

enum class AppSplitTunnelMode { none, excludeOnly, includeOnly };

AppSplitTunnelMode appSplitTunnelModeFromWire(
    std::string_view text);  // "Unknown app split tunnel mode"
std::string_view wireName(AppSplitTunnelMode mode);
std::string toString(AppSplitTunnelMode mode);

enum class DesktopTarget { windows, macos };

struct AppSplitTunnelConfig {
  AppSplitTunnelMode mode = AppSplitTunnelMode::none;
  std::vector<std::string> packages;
  std::vector<std::string> processNames;
  std::vector<std::string> processPaths;
  std::optional<std::string> platformSupportLevel;
  std::optional<std::string> ruleSource;
  std::vector<std::string> validationErrors;

  // The empty default, and the user's explicit choice of no rules.
  static AppSplitTunnelConfig empty() { return {}; }
  static AppSplitTunnelConfig userNoRules();

  static AppSplitTunnelConfig fromJson(const JsonValue& object);
  JsonValue toJson() const;

  bool isConfigured() const;
  bool hasAppSelectors() const;
  bool isActive() const;

  struct CopyWith {
    std::optional<std::string> platformSupportLevel = std::nullopt;
    bool clearPlatformSupportLevel = false;
    std::optional<std::string> ruleSource = std::nullopt;
    bool clearRuleSource = false;
    std::optional<std::vector<std::string>> validationErrors = std::nullopt;
  };
  AppSplitTunnelConfig copyWith(const CopyWith& changes) const;

  AppSplitTunnelConfig normalizedForAndroid() const;
  AppSplitTunnelConfig normalizedForDesktop(DesktopTarget target) const;
  // The rules in effect on this Linux client: per-app rules do not exist here.
  AppSplitTunnelConfig effectiveForPlatform() const;

  static bool isValidAndroidPackageId(std::string_view text);

  bool operator==(const AppSplitTunnelConfig&) const = default;
  size_t hash() const;
};

}  // namespace clientcore::runtime
