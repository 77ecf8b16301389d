/*
 * Builds changed copies of a settings snapshot and computes its hash. copyWith duplicates the
 * source, then overlays the values present in Changes, so the source stays as it was. The hash
 * runs over the same fields that the defaulted equality compares, so equal snapshots give equal
 * hashes.
 */
#include "client/src/features/settings/data/settings_snapshot.h"

#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::settings {

SettingsSnapshot SettingsSnapshot::copyWith(const Changes& changes) const {
  // Starting from a full copy carries over reducedMotion and networkTrustPolicy, which have no
  // entry in Changes.
  SettingsSnapshot copy = *this;
  if (changes.killSwitchEnabled) {
    // With strict in force, killSwitchEnabled = true still gives soft, so a caller that wants to
    // keep strict must leave it empty.
    copy.killSwitch = *changes.killSwitchEnabled ? KillSwitchMode::soft : KillSwitchMode::off;
  } else if (changes.killSwitch) {
    copy.killSwitch = *changes.killSwitch;
  }
  copy.allowLanAccess = changes.allowLanAccess.value_or(allowLanAccess);
  copy.routingMode = changes.routingMode.value_or(routingMode);
  // Assigned only when present, which avoids the extra copy of the current object that value_or
  // would make.
  if (changes.appSplitTunnel) copy.appSplitTunnel = *changes.appSplitTunnel;
  if (changes.localSiteRules) copy.localSiteRules = *changes.localSiteRules;
  copy.launchOnStartup = changes.launchOnStartup.value_or(launchOnStartup);
  copy.startMinimized = changes.startMinimized.value_or(startMinimized);
  copy.desktopCloseAction = changes.desktopCloseAction.value_or(desktopCloseAction);
  copy.diagnosticsConsent = changes.diagnosticsConsent.value_or(diagnosticsConsent);
  copy.autoConnect = changes.autoConnect.value_or(autoConnect);
  copy.pushNotifications = changes.pushNotifications.value_or(pushNotifications);
  copy.reminder = changes.reminder.value_or(reminder);
  if (changes.desktopUpdaterPreferences) {
    copy.desktopUpdaterPreferences = *changes.desktopUpdaterPreferences;
  }
  if (changes.desktopUpdaterState) copy.desktopUpdaterState = *changes.desktopUpdaterState;
  return copy;
}

size_t SettingsSnapshot::hash() const {
  using runtime::hashField;
  // A field added to the struct joins operator== by itself but must be added here by hand; until
  // then, snapshots differing only in it share a hash.
  size_t h = 0;
  hashField(h, killSwitch);
  hashField(h, allowLanAccess);
  hashField(h, routingMode);
  hashField(h, appSplitTunnel);
  hashField(h, localSiteRules);
  hashField(h, launchOnStartup);
  hashField(h, startMinimized);
  hashField(h, desktopCloseAction);
  hashField(h, reducedMotion);
  hashField(h, diagnosticsConsent);
  hashField(h, autoConnect);
  hashField(h, networkTrustPolicy);
  hashField(h, pushNotifications);
  hashField(h, reminder);
  hashField(h, desktopUpdaterPreferences);
  hashField(h, desktopUpdaterState);
  return h;
}

}  // namespace clientcore::settings
