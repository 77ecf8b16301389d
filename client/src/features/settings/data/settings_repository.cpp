/*
 * Turns the texts held in the secure vault into one typed SettingsSnapshot, and turns single
 * settings back into texts. Loading runs the vault reads in sequence and passes each text through
 * a small reader in the anonymous namespace, which absorbs bad content while vault errors travel
 * out through the future. Setters write the text form that the matching reader accepts, so the two
 * must be changed together. The coroutines hold their own shared pointer to the vault across
 * suspensions, because the repository may be gone before they finish. The provider at the end
 * builds the repository over the app's vault.
 */
#include "client/src/features/settings/data/settings_repository.h"

#include <cstdlib>
#include <utility>

#include "base/json/tokens.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/platform/bootstrap_providers.h"

namespace clientcore::settings {

namespace {

using base::async::Future;
using secure_storage::SecureVault;

// These names are the storage format: values sit in the vault under them, so renaming one makes
// the stored value unreachable and the setting falls back to its default.
constexpr char kKillSwitchModeKey[] = "vt_kill_switch_mode";
// Only read, and only while the mode key is absent. Nothing here writes or removes it.
constexpr char kLegacyKillSwitchKey[] = "vt_kill_switch_enabled";
constexpr char kAllowLanAccessKey[] = "vt_allow_lan_access";
constexpr char kRoutingModeKey[] = "vt_routing_mode";
constexpr char kAppSplitTunnelKey[] = "vt_app_split_tunnel";
constexpr char kLocalSiteRulesKey[] = "vt_local_site_rules";
constexpr char kLaunchOnStartupKey[] = "vt_launch_on_startup";
constexpr char kStartMinimizedKey[] = "vt_start_minimized";
constexpr char kDesktopCloseActionKey[] = "vt_desktop_close_action";
constexpr char kReducedMotionKey[] = "vt_reduced_motion";
constexpr char kDiagnosticsConsentKey[] = "vt_diagnostics_consent";
constexpr char kAutoConnectKey[] = "vt_auto_connect";
constexpr char kNetworkTrustPolicyKey[] = "vt_network_trust_policy_v1";
constexpr char kPushNotificationsKey[] = "vt_push_notifications";
constexpr char kReminderKey[] = "vt_reminder";
constexpr char kUpdaterPreferencesKey[] = "vt_desktop_updater_preferences";
// Only read, as the second input when the updater preferences are built.
constexpr char kLegacyIgnoredVersionKey[] = "vt_client_update_ignored_version";
constexpr char kUpdaterStateKey[] = "vt_desktop_updater_ux_state";
// The armed flag, the suppression record and the cleanup marker have readers of their own and are
// not part of the loaded snapshot.
constexpr char kAutoConnectArmedKey[] = "vt_auto_connect_armed";
constexpr char kSuppressionKey[] = "vt_network_auto_connect_suppression_v1";
constexpr char kDiagnosticsCleanupPendingKey[] = "vt_diagnostics_cleanup_pending";

const char* boolText(bool value) { return value ? "true" : "false"; }

// The default applies only to a missing key. A stored "yes" fails the comparison and reads as
// false, even for auto-connect, whose default is true.
bool readBoolText(const std::optional<std::string>& stored, bool defaultValue) {
  return stored ? *stored == "true" : defaultValue;
}

// The text is matched untrimmed, unlike the routing mode and the close action, so " strict"
// matches no name and gives soft.
KillSwitchMode readKillSwitchMode(const std::string& stored) {
  return killSwitchModeNamed(stored).value_or(KillSwitchMode::soft);
}

// One exact name selects the full tunnel once blanks are trimmed, so " full_tunnel\n" counts but
// "FULL_TUNNEL" does not. Smart tunnel covers everything else, including a missing key.
runtime::RoutingMode readRoutingMode(const std::optional<std::string>& stored) {
  return stored && base::text::trimSpace(*stored) == "full_tunnel"
             ? runtime::RoutingMode::fullTunnel
             : runtime::RoutingMode::smartTunnel;
}

// Expects the wire name, such as keep_visible, not the enumerator's name: "quitApp" is unknown
// here and gives hideToTray.
DesktopCloseAction readCloseAction(const std::optional<std::string>& stored) {
  if (!stored) return DesktopCloseAction::hideToTray;
  return desktopCloseActionFromWire(base::text::trimSpace(*stored))
      .value_or(DesktopCloseAction::hideToTray);
}

// Missing, blank and unparsable text all end as nullopt, so callers have a single fallback case.
// Trimming only serves the blank check; the parser gets the stored text as it is.
std::optional<base::json::Value> decodeTokens(const std::optional<std::string>& stored) {
  if (!stored || base::text::trimSpace(*stored).empty()) return std::nullopt;
  auto value = base::json::readValue(*stored);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// There are two ways to fall back: text that is not a JSON object, and an object that fromJson
// refuses by throwing, such as one with the mode "sideways". The catch keeps one bad setting from
// failing the whole load.
runtime::AppSplitTunnelConfig readAppSplitTunnel(const std::optional<std::string>& stored) {
  auto value = decodeTokens(stored);
  if (!value || !value->isObject()) return runtime::AppSplitTunnelConfig::empty();
  try {
    return runtime::AppSplitTunnelConfig::fromJson(*value);
  } catch (const std::exception&) {
    return runtime::AppSplitTunnelConfig::empty();
  }
}

// Accepts 1 in other spellings too. When asInt64 gives no integer, the number's own text goes
// through strtod, so 1.0 still equals one, while 2 is refused by the integer comparison.
bool isNumberOne(const base::json::Value* value) {
  if (value == nullptr || !value->isNumber()) return false;
  if (auto n = value->asInt64()) return *n == 1;
  return std::strtod(value->text.c_str(), nullptr) == 1.0;
}

// Only the wrapper {"schema_version":1,"local_site_rules":{...}} with nothing beside it.
runtime::LocalSiteRules readLocalSiteRules(const std::optional<std::string>& stored) {
  auto value = decodeTokens(stored);
  // Exactly two members, both then looked up by name, leave no room for an unknown one: adding
  // "x":1 makes the size 3 and the whole text is dropped for empty rules.
  if (!value || !value->isObject() || value->members.size() != 2) return {};
  const base::json::Value* rules = value->member("local_site_rules");
  if (!isNumberOne(value->member("schema_version")) || rules == nullptr) return {};
  try {
    return runtime::LocalSiteRules::fromJson(*rules);
  } catch (const std::exception&) {
    return {};
  }
}

network::NetworkTrustPolicy readTrustPolicy(const std::optional<std::string>& stored) {
  auto json = decodeStoredObject(stored);
  return json ? network::NetworkTrustPolicy::fromJson(*json) : network::NetworkTrustPolicy::empty();
}

}  // namespace

// An empty version is replaced by kClientVersion, so loadFrom has a version to reconcile against
// when the caller passes none.
SettingsRepository::SettingsRepository(std::shared_ptr<SecureVault> vault,
                                       std::string runningVersion)
    : vault_(std::move(vault)),
      runningVersion_(runningVersion.empty() ? std::string(network::kClientVersion)
                                             : std::move(runningVersion)) {}

Future<SettingsSnapshot> SettingsRepository::load() { return loadFrom(vault_, runningVersion_); }

// Static, with its arguments taken by value, so the coroutine frame owns the vault and the version
// and never touches the repository after a suspension.
Future<SettingsSnapshot> SettingsRepository::loadFrom(std::shared_ptr<SecureVault> vault,
                                                      std::string runningVersion) {
  // The progress first, so a relaunch after an update is settled before anything reads it.
  std::optional<std::string> v = co_await vault->read(kUpdaterStateKey);
  DesktopUpdaterUxState state = DesktopUpdaterUxState::fromStored(v);
  DesktopUpdaterUxState reconciled = reconcileDesktopUpdaterState(state, runningVersion);
  // Writes only on a real change. A state ready to restart into 2.0.0 becomes installed when 2.0.0
  // is running and is stored once; the next load finds it settled and skips the write. A failed
  // write ends the load before the other settings are read.
  if (reconciled != state) {
    co_await vault->write(kUpdaterStateKey, base::json::writeCompact(reconciled.toJson()));
  }

  SettingsSnapshot s;
  s.desktopUpdaterState = reconciled;
  v = co_await vault->read(kKillSwitchModeKey);
  if (v) {
    s.killSwitch = readKillSwitchMode(*v);
  } else {
    // Consulted only without a stored mode. Just the exact text "false" switches off; a missing
    // key compares unequal and gives soft. The result is not written back, so this path runs on
    // each load until a mode is set.
    v = co_await vault->read(kLegacyKillSwitchKey);
    s.killSwitch = v == "false" ? KillSwitchMode::off : KillSwitchMode::soft;
  }
  v = co_await vault->read(kAllowLanAccessKey);
  s.allowLanAccess = readBoolText(v, false);
  v = co_await vault->read(kRoutingModeKey);
  s.routingMode = readRoutingMode(v);
  v = co_await vault->read(kAppSplitTunnelKey);
  s.appSplitTunnel = readAppSplitTunnel(v);
  v = co_await vault->read(kLocalSiteRulesKey);
  s.localSiteRules = readLocalSiteRules(v);
  v = co_await vault->read(kLaunchOnStartupKey);
  s.launchOnStartup = readBoolText(v, false);
  v = co_await vault->read(kStartMinimizedKey);
  s.startMinimized = readBoolText(v, false);
  v = co_await vault->read(kDesktopCloseActionKey);
  s.desktopCloseAction = readCloseAction(v);
  v = co_await vault->read(kReducedMotionKey);
  s.reducedMotion = readBoolText(v, false);
  v = co_await vault->read(kDiagnosticsConsentKey);
  s.diagnosticsConsent = readBoolText(v, false);
  v = co_await vault->read(kAutoConnectKey);
  // Must match the default in readAutoConnectEnabled, or the snapshot and the single reader would
  // disagree on a fresh vault.
  s.autoConnect = readBoolText(v, true);
  v = co_await vault->read(kNetworkTrustPolicyKey);
  s.networkTrustPolicy = readTrustPolicy(v);
  v = co_await vault->read(kPushNotificationsKey);
  s.pushNotifications = readBoolText(v, true);
  v = co_await vault->read(kReminderKey);
  s.reminder = readBoolText(v, true);

  // Kept in its own variable because fromStored needs this text and the legacy ignored version
  // together, and v is reused for the second read.
  std::optional<std::string> preferences = co_await vault->read(kUpdaterPreferencesKey);
  v = co_await vault->read(kLegacyIgnoredVersionKey);
  s.desktopUpdaterPreferences = DesktopUpdaterPreferences::fromStored(preferences, v);
  co_return s;
}

// Takes the key by value as well: a reference could dangle once the coroutine suspends on the
// read.
Future<bool> SettingsRepository::readBoolFrom(std::shared_ptr<SecureVault> vault, std::string key,
                                              bool defaultValue) {
  std::optional<std::string> stored = co_await vault->read(key);
  co_return readBoolText(stored, defaultValue);
}

Future<bool> SettingsRepository::_readBool(std::string key, bool defaultValue) {
  return readBoolFrom(vault_, std::move(key), defaultValue);
}

// Returns the vault's own future, so a failed write reaches the caller directly.
Future<void> SettingsRepository::_writeBool(std::string key, bool value) {
  return vault_->write(key, boolText(value));
}

Future<bool> SettingsRepository::readAutoConnectEnabled() {
  return _readBool(kAutoConnectKey, true);
}

Future<bool> SettingsRepository::readDiagnosticsConsent() {
  return _readBool(kDiagnosticsConsentKey, false);
}

Future<bool> SettingsRepository::isAutoConnectArmed() {
  return _readBool(kAutoConnectArmedKey, false);
}

Future<bool> SettingsRepository::isDiagnosticsCleanupPending() {
  return _readBool(kDiagnosticsCleanupPendingKey, false);
}

Future<network::NetworkTrustPolicy> SettingsRepository::loadNetworkTrustPolicy() {
  // The local copy keeps the vault alive while the read is pending, whatever happens to the
  // repository.
  auto vault = vault_;
  std::optional<std::string> stored = co_await vault->read(kNetworkTrustPolicyKey);
  co_return readTrustPolicy(stored);
}

Future<std::optional<NetworkAutoConnectSuppression>>
SettingsRepository::loadNetworkAutoConnectSuppression() {
  auto vault = vault_;
  std::optional<std::string> stored = co_await vault->read(kSuppressionKey);
  // Absence is decided by the key alone. Text that is present but is not a JSON object gives the
  // empty record, so damage is never mistaken for "no suppression".
  if (!stored) co_return std::nullopt;
  auto json = base::json::parse(*stored);
  if (!json || !json->is_object()) co_return NetworkAutoConnectSuppression{};
  co_return NetworkAutoConnectSuppression::fromJson(*json);
}

// Leaves the legacy key in place; it no longer matters, since the load prefers the mode key
// whenever it exists.
Future<void> SettingsRepository::setKillSwitch(KillSwitchMode mode) {
  return vault_->write(kKillSwitchModeKey, std::string(killSwitchModeName(mode)));
}

// Enabling stores soft, so calling this with true over a stored strict mode replaces it with soft.
Future<void> SettingsRepository::setKillSwitchEnabled(bool enabled) {
  return setKillSwitch(enabled ? KillSwitchMode::soft : KillSwitchMode::off);
}

Future<void> SettingsRepository::setAllowLanAccess(bool allow) {
  return _writeBool(kAllowLanAccessKey, allow);
}

Future<void> SettingsRepository::setRoutingMode(runtime::RoutingMode mode) {
  return vault_->write(kRoutingModeKey, std::string(runtime::wireName(mode)));
}

Future<void> SettingsRepository::setAppSplitTunnel(runtime::AppSplitTunnelConfig config) {
  // Normalised before the fields are cleared, because the choice about the rule source depends on
  // the mode that normalising leaves.
  runtime::AppSplitTunnelConfig normalized = config.normalizedForAndroid();
  // The support level is the platform's verdict, never the user's; the rule source tells an
  // explicit "no per-app rules" from the default, so it is kept only for mode none.
  normalized = normalized.copyWith(
      {.clearPlatformSupportLevel = true,
       .clearRuleSource = normalized.mode != runtime::AppSplitTunnelMode::none});
  return vault_->write(kAppSplitTunnelKey, base::json::writeLiteral(normalized.toJson()));
}

// The wrapper is put together by hand and has to keep exactly these two members with version 1, or
// readLocalSiteRules will discard it on the next load.
Future<void> SettingsRepository::setLocalSiteRules(const runtime::LocalSiteRules& rules) {
  return vault_->write(kLocalSiteRulesKey, R"({"schema_version":1,"local_site_rules":)" +
                                               base::json::writeLiteral(rules.toJson()) + "}");
}

Future<void> SettingsRepository::setLaunchOnStartup(bool enabled) {
  return _writeBool(kLaunchOnStartupKey, enabled);
}

Future<void> SettingsRepository::setStartMinimized(bool enabled) {
  return _writeBool(kStartMinimizedKey, enabled);
}

Future<void> SettingsRepository::setDesktopCloseAction(DesktopCloseAction action) {
  return vault_->write(kDesktopCloseActionKey, std::string(desktopCloseActionWireName(action)));
}

Future<void> SettingsRepository::setAutoConnect(bool enabled) {
  return setAutoConnectOn(vault_, enabled);
}

// Two separate writes, not a transaction: if the second fails, auto-connect is already off but the
// armed flag keeps its old value. Switching on leaves the armed flag untouched.
Future<void> SettingsRepository::setAutoConnectOn(std::shared_ptr<SecureVault> vault,
                                                  bool enabled) {
  co_await vault->write(kAutoConnectKey, boolText(enabled));
  if (!enabled) co_await vault->write(kAutoConnectArmedKey, boolText(false));
}

Future<void> SettingsRepository::setPushNotifications(bool enabled) {
  return _writeBool(kPushNotificationsKey, enabled);
}

Future<void> SettingsRepository::setReminder(bool enabled) {
  return _writeBool(kReminderKey, enabled);
}

Future<void> SettingsRepository::setDiagnosticsConsent() {
  return _writeBool(kDiagnosticsConsentKey, false);
}

Future<void> SettingsRepository::setDiagnosticsCleanupPending(bool pending) {
  return _writeBool(kDiagnosticsCleanupPendingKey, pending);
}

Future<void> SettingsRepository::markAutoConnectArmed() {
  return _writeBool(kAutoConnectArmedKey, true);
}

// Disarms without changing the auto-connect preference, unlike switching the preference off.
Future<void> SettingsRepository::clearAutoConnectArmed() {
  return _writeBool(kAutoConnectArmedKey, false);
}

// The record is serialised before the call returns, so the reference need not outlive it.
Future<void> SettingsRepository::setNetworkAutoConnectSuppression(
    const NetworkAutoConnectSuppression& record) {
  return vault_->write(kSuppressionKey, base::json::writeCompact(record.toJson()));
}

// The key is removed rather than overwritten, because a stored empty record would load as a record
// and not as none.
Future<void> SettingsRepository::clearNetworkAutoConnectSuppression() {
  return vault_->remove(kSuppressionKey);
}

// Writes the key that a load reads first, so a state stored here is reconciled with the running
// version on the next load.
Future<void> SettingsRepository::setDesktopUpdaterState(const DesktopUpdaterUxState& state) {
  return vault_->write(kUpdaterStateKey, base::json::writeCompact(state.toJson()));
}

// Watching the vault provider, rather than reading it once, is what rebuilds the repository when
// the vault changes. No version is passed, so the client's own applies.
const base::state::Provider<std::shared_ptr<SettingsRepository>> settingsRepositoryProvider(
    "settingsRepositoryProvider", [](base::state::Ref& ref) {
      return std::make_shared<SettingsRepository>(ref.watch(bootstrap::secureVaultProvider));
    });

}  // namespace clientcore::settings
