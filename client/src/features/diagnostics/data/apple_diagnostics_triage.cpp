/*
 * Turns a JSON diagnostics report from an Apple platform into a short list of triage rows, each
 * with a kind, a value and a technical detail text. parseAppleDiagnosticsTriage() writes three
 * rows for any accepted report and a fourth when a repair result is present, which
 * appleRepairResultFromJson() reads and _repairValue() grades. The label functions turn kinds and
 * values into English or Russian text from two tables indexed by enum value. Flags and counts are
 * read leniently, while a text field of the wrong type rejects the whole report.
 */
#include "client/src/features/diagnostics/data/apple_diagnostics_triage.h"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/text/text.h"

namespace clientcore::diagnostics {

using base::json::Json;
using tunnel_api::AppleNetworkExtensionRepairResult;
using Kind = AppleDiagnosticsTriageRowKind;
using Value = AppleDiagnosticsTriageValue;

namespace {

// Serves both tables: name is the identifier used by textForm(), the other two are the texts shown
// to people.
struct KindTexts {
  std::string_view name, english, russian;
};
// Indexed by the enum's numeric value, so the rows must keep the order of
// AppleDiagnosticsTriageRowKind; a swapped pair would compile and show the wrong label.
constexpr std::array<KindTexts, 6> kKinds{{
    {"profilePermission", "Profile and access", "Профиль и доступ"},
    {"extensionRunning", "VPN extension", "VPN-расширение"},
    {"networkExtensionFlags", "Profile settings", "Настройки профиля"},
    {"appleNativeRepair", "VPN repair", "Восстановление VPN"},
    {"macosPermissionRecovery", "macOS permissions", "Разрешения macOS"},
    {"macosPermissionRecoveryChecklist", "Recovery step", "Шаг восстановления"},
}};
// The same rule holds here for AppleDiagnosticsTriageValue.
constexpr std::array<KindTexts, 18> kValues{{
    {"ready", "Ready", "Готово"},
    {"attention", "Needs attention", "Требует внимания"},
    {"running", "Running", "Запущено"},
    {"notRunning", "Not running", "Не запущено"},
    {"includeAllOn", "All traffic via VPN: on", "Весь трафик через VPN: вкл"},
    {"includeAllOff", "All traffic via VPN: off", "Весь трафик через VPN: выкл"},
    {"confirmed", "Confirmed", "Подтверждено"},
    {"checking", "Checking", "Проверяется"},
    {"unknown", "Unknown", "Неизвестно"},
    {"unavailable", "Unavailable", "Недоступно"},
    {"error", "Error", "Ошибка"},
    {"review", "Needs review", "Требует проверки"},
    {"skipped", "Skipped", "Пропущен"},
    {"completed", "Completed", "Выполнен"},
    {"approvalRequired", "Approval required", "Требует подтверждения"},
    {"active", "Active", "Активен"},
    {"available", "Available", "Доступен"},
    {"openPrivacy", "Open Privacy & Security", "Открыть настройки безопасности"},
}};

constexpr std::string_view kSeparator = " \u00b7 ";

// Only a JSON true counts: a missing key, 1 or the text "true" all give false.
bool isTrue(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

const char* flag(bool v) { return v ? "true" : "false"; }

// An integer as it is, another number truncated, anything else 0.
int64_t count(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (!std::isfinite(d)) return 0;
    // Casting a double outside the int64_t range is undefined, so values are clamped just inside
    // its limits of about 9.22e18: 1e19 gives the maximum, while 2.9 gives 2 and -2.9 gives -2.
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(d));
  }
  return 0;
}

// A text key: absent or null gives none, text gives itself, anything else is a fault.
std::optional<std::string> optionalText(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("not a text: ") + key);
  return it->get<std::string>();
}

// Blank text becomes "unknown", but other text is returned as it came, with its outer spaces.
std::string textOrUnknown(const Json& o, const char* key) {
  std::optional<std::string> text = optionalText(o, key);
  if (!text || base::text::trimSpace(*text).empty()) return "unknown";
  return *text;
}

}  // namespace

std::string textForm(Kind kind) {
  return "AppleDiagnosticsTriageRowKind." + std::string(kKinds[static_cast<size_t>(kind)].name);
}
std::string textForm(Value value) {
  return "AppleDiagnosticsTriageValue." + std::string(kValues[static_cast<size_t>(value)].name);
}
std::string_view appleTriageLabel(Kind kind, bool russian) {
  const KindTexts& t = kKinds[static_cast<size_t>(kind)];
  return russian ? t.russian : t.english;
}
std::string_view appleTriageValueText(Value value, bool russian) {
  const KindTexts& t = kValues[static_cast<size_t>(value)];
  return russian ? t.russian : t.english;
}

// Throws std::invalid_argument when the input is not an object or a text field holds another type;
// wrong types in flags and counts fall back to defaults instead.
AppleNetworkExtensionRepairResult appleRepairResultFromJson(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("repair result is not an object");
  AppleNetworkExtensionRepairResult r;
  r.platform = textOrUnknown(j, "platform");
  r.supported = isTrue(j, "supported");
  r.action = textOrUnknown(j, "action");
  r.profileResetCount = count(j, "profile_reset_count");
  r.profileReloadCount = count(j, "profile_reload_count");
  auto untouched = j.find("third_party_profiles_untouched");
  // Counts as untouched unless the report says false outright, so a missing key does not send the
  // repair to review.
  r.thirdPartyProfilesUntouched =
      !(untouched != j.end() && untouched->is_boolean() && !untouched->get<bool>());
  r.onDemandRestored = isTrue(j, "on_demand_restored");
  r.reason = optionalText(j, "reason");
  r.errorCode = optionalText(j, "error_code");
  r.errorMessage = optionalText(j, "error_message");
  return r;
}

// Writes the same keys that appleRepairResultFromJson() reads. Unset optional texts are left out
// and not written as null, and come back as unset.
Json toJson(const AppleNetworkExtensionRepairResult& r) {
  Json j = Json::object();
  j["platform"] = r.platform;
  j["supported"] = r.supported;
  j["action"] = r.action;
  j["profile_reset_count"] = r.profileResetCount;
  j["profile_reload_count"] = r.profileReloadCount;
  j["third_party_profiles_untouched"] = r.thirdPartyProfilesUntouched;
  j["on_demand_restored"] = r.onDemandRestored;
  if (r.reason) j["reason"] = *r.reason;
  if (r.errorCode) j["error_code"] = *r.errorCode;
  if (r.errorMessage) j["error_message"] = *r.errorMessage;
  return j;
}

// The first match wins, so the order ranks the outcomes: a result with both an error code and a
// reason is an error, not skipped. An error code counts even when empty, a reason only when it has
// text.
Value _repairValue(const AppleNetworkExtensionRepairResult& r) {
  if (!r.supported) return Value::unavailable;
  if (r.errorCode || r.errorMessage) return Value::error;
  if (!r.thirdPartyProfilesUntouched) return Value::review;
  if (r.reason && !r.reason->empty()) return Value::skipped;
  return Value::completed;
}

std::optional<AppleDiagnosticsTriage> parseAppleDiagnosticsTriage(std::string_view report) {
  auto decoded = base::json::parse(report);
  if (!decoded || !decoded->is_object()) return std::nullopt;
  const Json& o = *decoded;
  auto platform = o.find("platform");
  if (platform == o.end() || !platform->is_string()) return std::nullopt;
  // Outer spaces are forgiven but case is not: " iOS " passes and "ios" gives no triage.
  const std::string_view name = base::text::trimSpace(platform->get_ref<const std::string&>());
  if (name != "iOS" && name != "macOS") return std::nullopt;

  AppleDiagnosticsTriage triage;
  const bool granted = isTrue(o, "permission_granted");
  triage.rows.push_back({Kind::profilePermission, granted ? Value::ready : Value::attention,
                         std::string("permission_granted=") + flag(granted)});
  const bool running = isTrue(o, "extension_running");
  triage.rows.push_back({Kind::extensionRunning, running ? Value::running : Value::notRunning,
                         std::string("extension_running=") + flag(running)});
  // The value shows the all-traffic setting, while the detail covers on-demand, for example
  // "on_demand_enabled=true · on_demand_rules_count=2".
  triage.rows.push_back(
      {Kind::networkExtensionFlags,
       isTrue(o, "include_all_networks_enabled") ? Value::includeAllOn : Value::includeAllOff,
       std::string("on_demand_enabled=") + flag(isTrue(o, "on_demand_enabled")) +
           std::string(kSeparator) +
           "on_demand_rules_count=" + std::to_string(count(o, "on_demand_rules_count"))});
  auto repair = o.find("apple_network_extension_repair");
  // A missing repair, or one that is not an object, just leaves out the fourth row.
  if (repair != o.end() && repair->is_object()) {
    AppleNetworkExtensionRepairResult r;
    try {
      r = appleRepairResultFromJson(*repair);
    } catch (const std::invalid_argument&) {
      // Drops the three rows already built as well: a repair whose reason is the number 5 yields
      // no triage at all.
      return std::nullopt;
    }
    const std::string sep(kSeparator);
    std::string detail = "action=" + r.action + sep +
                         "profile_reset_count=" + std::to_string(r.profileResetCount) + sep +
                         "profile_reload_count=" + std::to_string(r.profileReloadCount) + sep +
                         "third_party_profiles_untouched=" + flag(r.thirdPartyProfilesUntouched) +
                         sep + "on_demand_restored=" + flag(r.onDemandRestored);
    if (r.reason) detail += sep + "reason=" + *r.reason;
    // The error message is not put in the detail, though its presence alone still makes the row's
    // value an error.
    if (r.errorCode) detail += sep + "error_code=" + *r.errorCode;
    triage.rows.push_back({Kind::appleNativeRepair, _repairValue(r), std::move(detail)});
  }
  // The macOS permission rows need the macOS recovery summary, which this build does not have.
  return triage;
}

}  // namespace clientcore::diagnostics
