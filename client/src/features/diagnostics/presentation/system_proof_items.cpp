/*
 * Turns a snapshot of the diagnostics state into nine tiles of plain text, icon names and tones,
 * with no widget involved. The builder calls one tile function per tile in display order, and each
 * fills an item from its own part of the state; the update tile takes a separate optional verdict.
 * Within a tile, value, detail and tone are often chosen by separate chains of conditions with
 * different priorities, so a change to one does not carry over to the others. The functions keep
 * no state between calls except two constant translation tables, so equal input gives equal tiles.
 */
#include "client/src/features/diagnostics/presentation/system_proof_items.h"

#include <chrono>
#include <cstdio>
#include <set>

#include "base/text/text.h"
#include "client/l10n/app_localizations.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/text/utf16.h"
#include "client/src/features/vpn/application/traffic_block_status.h"

namespace clientcore::diagnostics {

namespace {

using tunnel::TunnelPhase;

// Both choices are literals, and the result is an owning string, so callers can append to it or
// store it freely. The English text comes first throughout.
std::string pick(bool russian, const char* en, const char* ru) { return russian ? ru : en; }

// The two tables are built on the first call and live until the program ends, so the returned
// reference stays valid. Initialisation of such local statics is thread-safe in C++.
const l10n::AppLocalizations& texts(bool russian) {
  static const l10n::AppLocalizationsEn en;
  static const l10n::AppLocalizationsRu ru;
  if (russian) return ru;
  return en;
}

// The separator is written when the output already has text, not by position. Joining "a" and "b"
// with "; " gives "a; b", but an empty first part leaves no separator behind it, while an empty
// part in the middle does. No parts give an empty result, which callers replace with a fallback
// sentence before they get here.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// An absent text and a present but empty one count as the same, so callers can dereference after a
// true result and never print a bare label such as "source: " with nothing behind it.
bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Label and detail are the same for every phase; the phase decides value, icon and tone together.
// Phases on the way up or down share the sync icon and the warning tone, so that the active tone
// is kept for an established connection alone.
SystemProofItem vpnTile(const DiagnosticsViewState& s, bool ru) {
  SystemProofItem item{"vpn",
                       "",
                       "VPN",
                       "",
                       pick(ru, "Reported by the system", "Данные от системы"),
                       SystemProofTone::warning};
  // Writes into the item above by reference, so each case must call it before the item is
  // returned. The texts go in English first, like the arguments of the helper it calls.
  auto set = [&](const char* en, const char* rus, const char* icon, SystemProofTone tone) {
    item.value = pick(ru, en, rus);
    item.icon = icon;
    item.tone = tone;
  };
  constexpr auto kSync = "view-refresh-symbolic";
  constexpr auto kWarning = "dialog-warning-symbolic";
  // There is no default case, so a compiler that checks switches over enumerations can point out a
  // phase added later. Such a phase would otherwise leave the tile with the initial value, icon
  // and warning tone.
  switch (s.tunnelSnapshot.phase) {
    case TunnelPhase::idle:
      set("Disconnected", "Отключён", "security-low-symbolic", SystemProofTone::neutral);
      break;
    case TunnelPhase::permissionRequired:
      set("Permission required", "Нужно разрешение", "dialog-password-symbolic",
          SystemProofTone::warning);
      break;
    case TunnelPhase::resolvingRuntimeBundle:
      set("Preparing", "Подготовка", kSync, SystemProofTone::warning);
      break;
    case TunnelPhase::installingProfile:
      set("Setting up VPN", "Настройка VPN", kSync, SystemProofTone::warning);
      break;
    case TunnelPhase::startingHost:
      set("Starting VPN", "Запуск VPN", kSync, SystemProofTone::warning);
      break;
    case TunnelPhase::armingKillSwitch:
      set("Enabling protection", "Включение защиты", kSync, SystemProofTone::warning);
      break;
    case TunnelPhase::handshaking:
      set("Connecting", "Подключение", kSync, SystemProofTone::warning);
      break;
    case TunnelPhase::connected:
      set("Connected", "Подключён", "security-high-symbolic", SystemProofTone::active);
      break;
    case TunnelPhase::degraded:
      set("Unstable", "Нестабильно", kWarning, SystemProofTone::warning);
      break;
    case TunnelPhase::reconnecting:
      set("Reconnecting", "Переподключение", kSync, SystemProofTone::warning);
      break;
    case TunnelPhase::disconnecting:
      set("Disconnecting", "Отключение", kSync, SystemProofTone::warning);
      break;
    case TunnelPhase::blocked:
      set("Blocked", "Заблокировано", kWarning, SystemProofTone::danger);
      break;
    case TunnelPhase::error:
      set("Error", "Ошибка", kWarning, SystemProofTone::danger);
      break;
  }
  return item;
}

// The value comes from the user's setting and the detail from what the tunnel reports as applied,
// so the two can differ. With full tunnel chosen while "smart_tunnel" is applied, the tile reads
// "All traffic through VPN" with "Applied: Smart" below. Each setting other than smart tunnel gets
// the text for all traffic.
SystemProofItem modeTile(const DiagnosticsViewState& s, bool ru) {
  const bool smart = s.settings.routingMode == runtime::RoutingMode::smartTunnel;
  SystemProofItem item{"mode",
                       "mail-forward-symbolic",
                       pick(ru, "Mode", "Режим"),
                       smart ? pick(ru, "Smart", "Умный режим")
                             : pick(ru, "All traffic through VPN", "Весь трафик через VPN"),
                       "",
                       smart ? SystemProofTone::active : SystemProofTone::neutral};
  const std::optional<std::string>& applied = s.tunnelSnapshot.routingMode;
  // A blank mode is treated as none applied; passed on to the label function it would come out as
  // "Applied: Unknown".
  if (applied && !base::text::trimSpace(*applied).empty()) {
    item.detail = pick(ru, "Applied: ", "Применено: ") + formatRoutingModeLabel(*applied, ru);
  } else {
    item.detail = pick(ru, "Applies on next connection", "Применится при следующем подключении");
  }
  return item;
}

// Both protection tiles take their status from here, so they cannot disagree about the same state.
vpn::TrafficBlockStatus trafficBlock(const DiagnosticsViewState& s) {
  // The kill switch setting is reduced to on or off: each mode other than off counts as requested.
  return vpn::deriveTrafficBlockStatus(s.settings.allowLanAccess, s.tunnelSnapshot,
                                       s.settings.killSwitch != settings::KillSwitchMode::off);
}

SystemProofItem trafficBlockTile(const DiagnosticsViewState& s, bool ru) {
  const vpn::TrafficBlockStatus status = trafficBlock(s);
  SystemProofTone tone = SystemProofTone::active;
  // An effective block has the active tone whatever the setting says. Only for an ineffective one
  // does the setting matter: switched off is a choice and stays neutral, while requested but not
  // in force is a warning.
  if (!status.effective()) {
    tone = s.settings.killSwitch == settings::KillSwitchMode::off ? SystemProofTone::neutral
                                                                  : SystemProofTone::warning;
  }
  // This build has no mechanism the subtitle describes, whatever the status.
  return {"trafficBlock",
          "changes-prevent-symbolic",
          pick(ru, "Block traffic without VPN", "Блокировка без VPN"),
          vpn::localizedTrafficBlockValue(texts(ru), status),
          pick(ru, "Not available on this device.", "Недоступна на этом устройстве."),
          tone};
}

// The tone says whether the status could be read, not whether the filter is on. A readable status
// with the filter off therefore shows "no" in the active tone, and the armed flag reaches the user
// through the detail alone.
SystemProofItem systemProtectionTile(const DiagnosticsViewState& s, bool ru) {
  const vpn::TrafficBlockStatus status = trafficBlock(s);
  std::string detail = pick(ru, "Linux nftables filter on: ", "Фильтр Linux nftables: ");
  detail += status.killSwitchArmed ? pick(ru, "yes", "да") : pick(ru, "no", "нет");
  detail += pick(ru, ", scope: ", ", область: ");
  detail += vpn::localizedTrafficBlockScope(texts(ru), status);
  return {"systemProtection",
          "security-medium-symbolic",
          pick(ru, "System protection", "Системная защита"),
          "Linux nftables",
          detail,
          status.statusAvailable ? SystemProofTone::active : SystemProofTone::warning};
}

// Required outranks available, and available outranks current, so a verdict with both flags set
// reads as required. The warning tone of the initial item is what the "Checking" and "Available"
// results keep.
SystemProofItem updateTile(const std::optional<updates::UpdateRequirementState>& r, bool ru) {
  SystemProofItem item{"update",
                       "software-update-available-symbolic",
                       pick(ru, "Update", "Обновление"),
                       "",
                       "",
                       SystemProofTone::warning};
  // No verdict yet is a state of its own, and returning here also guards the dereferences of the
  // verdict below.
  if (!r) {
    item.value = pick(ru, "Checking", "Проверка");
    item.detail = pick(ru, "Checking for updates", "Проверяем обновления");
    return item;
  }
  if (r->isRequired) {
    item.value = pick(ru, "Required", "Требуется");
    item.tone = SystemProofTone::danger;
  } else if (r->isAvailable) {
    item.value = pick(ru, "Available", "Доступно");
  } else {
    item.value = pick(ru, "Current", "Актуально");
    // Staleness changes the tone only for a current version; a required or available update keeps
    // its own tone however old the answer is.
    item.tone = r->isStale ? SystemProofTone::warning : SystemProofTone::active;
  }
  std::vector<std::string> parts;
  if (nonEmpty(r->latestVersion)) parts.push_back("latest " + *r->latestVersion);
  if (r->checkedAt)
    parts.push_back(pick(ru, "checked ", "проверено ") + shortUtcTimestamp(*r->checkedAt));
  // The two flags together give one phrase: cached and stale is "stale cache", cached alone is
  // "from cache", stale alone is "stale", and a fresh answer that is not cached adds nothing.
  if (r->fromCache) {
    parts.push_back(r->isStale ? pick(ru, "stale cache", "кэш устарел")
                               : pick(ru, "from cache", "из кэша"));
  } else if (r->isStale) {
    parts.push_back(pick(ru, "stale", "устарело"));
  }
  // The verdict's message is a fallback, shown only when there is no version, time, cache or
  // staleness note. A verdict with a message and a check time shows just the time.
  if (!parts.empty()) {
    item.detail = join(parts, " · ");
  } else if (r->message) {
    item.detail = *r->message;
  } else {
    item.detail = pick(ru, "This version is supported", "Текущая версия поддерживается");
  }
  return item;
}

// Three chains follow, for value, detail and tone, each with its own order. A running refresh wins
// the value and the tone, but a failure code wins the detail, so the earlier error can still be
// read while the new attempt runs.
SystemProofItem subscriptionTile(const subscription::SubscriptionRefreshStatus& s, bool ru) {
  using subscription::SubscriptionRefreshOutcome;
  SystemProofItem item{"subscription",
                       "x-office-document-symbolic",
                       pick(ru, "Subscription", "Подписка"),
                       "",
                       "",
                       SystemProofTone::active};
  // The first match wins, so problems come before outcomes: a failure code hides the outcome, and
  // so does an explicit refusal to connect. A new outcome without a branch of its own ends in the
  // last one and reads "Checked" or "Stale".
  if (s.inFlight) {
    item.value = pick(ru, "Refreshing", "Обновляется");
  } else if (!s.checked) {
    item.value = pick(ru, "Not checked", "Не проверялась");
  } else if (s.failureCode) {
    item.value = pick(ru, "Error", "Ошибка");
  } else if (s.canConnect == false) {
    // The comparison with false is deliberate in form: an unset value must not read as a refusal,
    // and a plain negation would treat the two alike.
    item.value = pick(ru, "Unavailable", "Недоступна");
  } else if (s.outcome == SubscriptionRefreshOutcome::refreshed) {
    item.value = pick(ru, "Refreshed", "Обновлена");
  } else if (s.outcome == SubscriptionRefreshOutcome::cachedFresh) {
    item.value = pick(ru, "Current", "Актуальна");
  } else if (s.outcome == SubscriptionRefreshOutcome::cachedStale) {
    item.value = pick(ru, "Data outdated", "Данные устарели");
  } else {
    item.value =
        s.isStale == true ? pick(ru, "Stale", "Устарела") : pick(ru, "Checked", "Проверена");
  }

  // The code is tested before the checked flag, so an error is reported even for a status that has
  // not been marked as checked.
  if (s.failureCode) {
    item.detail = pick(ru, "error: ", "ошибка: ") + *s.failureCode;
  } else if (!s.checked) {
    item.detail = pick(ru, "Not checked yet", "Ещё не проверялась");
  } else {
    std::vector<std::string> parts;
    if (s.checkedAt)
      parts.push_back(pick(ru, "checked ", "проверено ") + shortUtcTimestamp(*s.checkedAt));
    if (s.fetchedAt)
      parts.push_back(pick(ru, "fetched ", "получено ") + shortUtcTimestamp(*s.fetchedAt));
    // The age is calculated by the status from its own times; nothing is added when it has none.
    // The unit sits after the number in both languages, with a space in Russian: "age 300s" and
    // "возраст 300 с".
    if (auto age = s.cacheAgeSeconds()) {
      parts.push_back(ru ? "возраст " + std::to_string(*age) + " с"
                         : "age " + std::to_string(*age) + "s");
    }
    if (auto next = s.nextDueAt()) {
      parts.push_back(pick(ru, "next ", "следующая ") + shortUtcTimestamp(*next));
    }
    if (nonEmpty(s.source)) parts.push_back(pick(ru, "source: ", "источник: ") + *s.source);
    item.detail = parts.empty() ? pick(ru, "Subscription confirmed", "Подписка подтверждена")
                                : join(parts, " · ");
  }

  // Unlike the value, the tone is left alone when nothing matches, so the active tone of the
  // initial item stands for a checked subscription without a problem. Staleness is enough for a
  // warning whether it comes from the flag or from the outcome.
  if (s.inFlight) {
    item.tone = SystemProofTone::warning;
  } else if (!s.checked) {
    item.tone = SystemProofTone::neutral;
  } else if (s.failureCode || s.canConnect == false) {
    item.tone = SystemProofTone::danger;
  } else if (s.isStale == true || s.outcome == SubscriptionRefreshOutcome::cachedStale) {
    item.tone = SystemProofTone::warning;
  }
  return item;
}

// An unsupported refresh or a missing lease keeps the neutral tone, since the last block recolours
// the tile only when both are present.
SystemProofItem accessKeyTile(const vpn::RuntimeRefreshStatus& s, bool ru) {
  SystemProofItem item{
      "accessKey", "emblem-synchronizing-symbolic", pick(ru, "Access key", "Ключ доступа"), "",
      "",          SystemProofTone::neutral};
  // A failure counts as an error only while no success is recorded. Once there is one, the failure
  // moves to the detail as "last error" and affects neither value nor tone, whichever of the two
  // came later.
  const bool failedOnly = s.lastFailureType.has_value() && !s.lastSucceededAt.has_value();
  // Support is tested first because the other fields say nothing useful without it. A running
  // refresh comes before the lease check, so fetching a first key reads "Refreshing" and not "No
  // access key".
  if (!s.supported) {
    item.value = pick(ru, "Unavailable", "Недоступно");
  } else if (s.inFlight) {
    item.value = pick(ru, "Refreshing", "Обновляется");
  } else if (!s.hasLease) {
    item.value = pick(ru, "No access key", "Нет ключа доступа");
  } else if (failedOnly) {
    item.value = pick(ru, "Error", "Ошибка");
  } else if (s.due) {
    item.value = pick(ru, "Required", "Требуется");
  } else if (!s.lastSucceededAt) {
    item.value = pick(ru, "Scheduled", "Запланировано");
  } else {
    item.value = pick(ru, "Updated", "Обновлено");
  }

  if (!s.supported) {
    item.detail = pick(ru, "Background refresh isn’t supported on this device",
                       "Фоновое обновление на этом устройстве не поддерживается");
  } else {
    std::vector<std::string> parts;
    // Each known fact adds one part, independently of the value above, so an old error and a later
    // success can stand side by side: "last error: TimeoutException · success 16.12 08:05 UTC".
    if (s.lastFailureType)
      parts.push_back(pick(ru, "last error: ", "последняя ошибка: ") + *s.lastFailureType);
    if (s.lastSucceededAt)
      parts.push_back(pick(ru, "success ", "успех ") + shortUtcTimestamp(*s.lastSucceededAt));
    if (s.recommendedAfter)
      parts.push_back(pick(ru, "recommended ", "рекомендовано ") +
                      shortUtcTimestamp(*s.recommendedAfter));
    if (s.retryAfter) parts.push_back("retry " + shortUtcTimestamp(*s.retryAfter));
    if (s.expiresAt) parts.push_back("expires " + shortUtcTimestamp(*s.expiresAt));
    if (nonEmpty(s.serverId)) parts.push_back(*s.serverId);
    if (nonEmpty(s.protocol)) parts.push_back(*s.protocol);
    if (nonEmpty(s.lastSource)) parts.push_back(pick(ru, "source: ", "источник: ") + *s.lastSource);
    if (!parts.empty()) {
      item.detail = join(parts, " · ");
    } else {
      // Reached only when no fact is known, so the sentence has to come from the lease alone.
      item.detail = s.hasLease
                        ? pick(ru, "Access key is valid, no refresh needed yet",
                               "Ключ доступа действителен, обновление пока не нужно")
                        : pick(ru, "No valid access key", "Нет действительного ключа доступа");
    }
  }

  if (s.supported && s.hasLease) {
    // The lone failure is tested before a running refresh here, the reverse of the value's order:
    // a retry after such a failure reads "Refreshing" in the danger tone. A pending retry time
    // gives a warning even when the value reads "Updated".
    if (failedOnly) {
      item.tone = SystemProofTone::danger;
    } else if (s.inFlight || s.due || s.retryAfter) {
      item.tone = SystemProofTone::warning;
    } else {
      item.tone = SystemProofTone::active;
    }
  }
  return item;
}

SystemProofItem lastConnectionTile(const vpn::ConnectTelemetryStatus& s, bool ru) {
  SystemProofItem item{"lastConnection",
                       "alarm-symbolic",
                       pick(ru, "Last connection", "Последнее подключение"),
                       "",
                       "",
                       SystemProofTone::neutral};
  if (!s.hasAttempt) {
    item.value = pick(ru, "No attempts", "Нет попыток");
    item.detail = pick(ru, "No connection attempts yet", "Подключений ещё не было");
    return item;
  }
  // The total time is the most useful short value, so it comes first; the outcome stands in for
  // it, and "Recorded" says only that an attempt was made.
  if (s.totalMs) {
    item.value = formatMillis(*s.totalMs) + " ms";
  } else if (s.outcome) {
    item.value = *s.outcome;
  } else {
    item.value = pick(ru, "Recorded", "Записано");
  }
  std::vector<std::string> parts;
  if (s.outcome) parts.push_back(pick(ru, "result: ", "результат: ") + *s.outcome);
  // The first element is read to start the search, which is valid only for a non-empty list.
  if (!s.stageTimingsMs.empty()) {
    const auto* slowest = &s.stageTimingsMs.front();
    for (const auto& stage : s.stageTimingsMs) {
      // The strict comparison keeps the earliest of equal stages: with handshake 900 followed by
      // arm 900, handshake is named. The pointer refers into the status, which outlives this
      // function.
      if (stage.second > slowest->second) slowest = &stage;
    }
    parts.push_back(pick(ru, "slowest step: ", "самый долгий этап: ") + slowest->first + " " +
                    std::to_string(slowest->second) + pick(ru, " ms", " мс"));
  }
  if (s.protocol) parts.push_back(pick(ru, "protocol: ", "протокол: ") + *s.protocol);
  item.detail = parts.empty() ? pick(ru, "Connection timing saved", "Время подключения сохранено")
                              : join(parts, "; ");

  const std::string outcome = s.outcome.value_or("");
  bool failed = false;
  // The words are searched for anywhere in the outcome, with case respected, so
  // "handshake_failed_late" counts as failed through "failed". An outcome that contains one of
  // them by chance would count too.
  for (const char* word : {"error", "failed", "invalid", "expired", "unsupported"}) {
    if (outcome.find(word) != std::string::npos) failed = true;
  }
  // Failure is tested first, and success needs the exact text. Whatever remains, such as
  // "cancelled" or no outcome at all, is a warning and not an error.
  item.tone = failed                                 ? SystemProofTone::danger
              : outcome == "bridge_connect_returned" ? SystemProofTone::active
                                                     : SystemProofTone::warning;
  return item;
}

SystemProofItem networkCheckTile(const vpn::ConnectivityProbeStatus& s, bool ru) {
  SystemProofItem item{"networkCheck",
                       "network-workgroup-symbolic",
                       pick(ru, "Network check", "Проверка сети"),
                       "",
                       "",
                       SystemProofTone::neutral};
  if (!s.hasProbe) {
    item.value = pick(ru, "No check", "Нет проверки");
    item.detail = pick(ru, "Appears after connecting", "Появится после подключения");
    return item;
  }
  // A running probe hides the previous result. The result itself has three states: true, false,
  // and neither, which reads "Recorded" and keeps the neutral tone.
  if (s.inFlight) {
    item.value = pick(ru, "Running", "Идёт");
    item.tone = SystemProofTone::warning;
  } else if (s.success == true) {
    item.value = s.elapsedMs ? "OK " + std::to_string(*s.elapsedMs) + " ms" : "OK";
    item.tone = SystemProofTone::active;
  } else if (s.success == false) {
    item.value = pick(ru, "Error", "Ошибка");
    item.tone = SystemProofTone::danger;
  } else {
    item.value = pick(ru, "Recorded", "Записана");
  }
  std::vector<std::string> parts;
  if (s.context) parts.push_back(*s.context);
  if (s.attempts)
    parts.push_back(pick(ru, "attempts: ", "попыток: ") + std::to_string(*s.attempts));
  // Mode, protocol and server form one part with its own separator, so they read as a group among
  // parts divided by semicolons: "attempts: 2; All traffic through VPN · srv; targets: a.example".
  std::vector<std::string> route;
  if (nonEmpty(s.routingMode)) route.push_back(formatRoutingModeLabel(*s.routingMode, ru));
  if (nonEmpty(s.protocol)) route.push_back(*s.protocol);
  if (nonEmpty(s.serverId)) route.push_back(*s.serverId);
  if (!route.empty()) parts.push_back(join(route, " · "));
  const std::vector<std::string> targets = connectivityProbeTargets(s.probeUrls, ru);
  if (!targets.empty()) parts.push_back(pick(ru, "targets: ", "цели: ") + join(targets, ", "));
  if (s.source) parts.push_back(pick(ru, "source: ", "источник: ") + *s.source);
  // The reason is shown whenever it is set, without a look at the success flag, so whoever fills
  // the status must clear it after a good probe.
  if (s.failureReason) parts.push_back(pick(ru, "error: ", "ошибка: ") + *s.failureReason);
  item.detail = parts.empty() ? pick(ru, "Network check saved", "Проверка сети сохранена")
                              : join(parts, "; ");
  return item;
}

}  // namespace

// Each tone maps to a fixed text with its prefix included. The return after the switch serves a
// value outside the enumeration; without it, control would run off the end of the function, which
// is undefined behaviour.
std::string systemProofToneName(SystemProofTone tone) {
  switch (tone) {
    case SystemProofTone::active:
      return "_SystemProofTone.active";
    case SystemProofTone::warning:
      return "_SystemProofTone.warning";
    case SystemProofTone::danger:
      return "_SystemProofTone.danger";
    case SystemProofTone::neutral:
      return "_SystemProofTone.neutral";
  }
  return {};
}

// The order of this list is the order on screen. The list is complete for each state: a tile with
// nothing to report says so in its value and is not left out.
std::vector<SystemProofItem> buildSystemProofItems(
    const DiagnosticsViewState& state,
    const std::optional<updates::UpdateRequirementState>& updateRequirement, bool russian) {
  return {vpnTile(state, russian),
          modeTile(state, russian),
          trafficBlockTile(state, russian),
          systemProtectionTile(state, russian),
          updateTile(updateRequirement, russian),
          subscriptionTile(state.subscriptionRefresh, russian),
          accessKeyTile(state.runtimeRefresh, russian),
          lastConnectionTile(state.connectTelemetry, russian),
          networkCheckTile(state.connectivityProbe, russian)};
}

int systemProofColumns(int availableWidth) {
  return availableWidth >= kSystemProofTwoColumnWidth ? 2 : 1;
}

// The gap is taken off before halving, and the division drops an odd pixel: 520 gives (520 - 10) /
// 2 = 255, and 521 gives 255 too. Two tiles and the gap therefore never exceed the available
// width.
int systemProofTileWidth(int availableWidth) {
  if (systemProofColumns(availableWidth) == 1) return availableWidth;
  return (availableWidth - kSystemProofSpacing) / 2;
}

std::string shortUtcTimestamp(base::time::UtcMicros time) {
  // Rounding down, not toward zero, keeps the remainder between 0 and 24 hours for times before
  // 1970 as well, so hours and minutes cannot be negative.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day ymd{day};
  // Seconds are cut off, not rounded: 20:59:30 prints as 20:59, and the minute never runs ahead of
  // the actual time. The year is not printed, so times a year apart look the same.
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::minutes>(time - day)};
  char out[32];
  std::snprintf(out, sizeof out, "%02u.%02u %02d:%02d UTC", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()));
  return out;
}

std::string formatMillis(int64_t millis) {
  const bool negative = millis < 0;
  std::string digits = std::to_string(millis);
  // The sign is removed from the text instead of negating the number, because the smallest 64-bit
  // value has no positive counterpart and negating it would overflow.
  if (negative) digits.erase(0, 1);
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A space goes before a digit when the count of digits left, that one included, is a multiple
    // of three. For 12345 this holds at index 2, where 3 are left, giving "12 345". The test for
    // index 0 keeps 999 from starting with a space.
    if (i > 0 && (n - i) % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  return negative ? "-" + out : out;
}

std::string shortHash(std::string_view text) {
  // The length is measured in UTF-16 units and not in bytes, so a Cyrillic letter counts once
  // although it takes two bytes in UTF-8. Exactly 8 units come back unchanged; 9 become the first
  // 8 and the ellipsis.
  if (text::utf16Length(text) <= 8) return std::string(text);
  return std::string(text::utf16Prefix(text, 8)) + "…";
}

// Surrounding spaces and ASCII case are ignored, and each mode is known by a long and a short
// name, so "  SMART_tunnel " and "smart" give the same label. Anything else, an empty mode
// included, becomes "Unknown", and the raw text is not shown.
std::string formatRoutingModeLabel(std::string_view mode, bool ru) {
  const std::string m = base::text::asciiLower(base::text::trimSpace(mode));
  if (m == "automatic" || m == "auto") return pick(ru, "Automatic", "Автоматически");
  if (m == "smart_tunnel" || m == "smart") return pick(ru, "Smart", "Умный режим");
  if (m == "split_tunnel" || m == "split") return pick(ru, "Per-app VPN", "VPN для приложений");
  if (m == "full_tunnel" || m == "full")
    return pick(ru, "All traffic through VPN", "Весь трафик через VPN");
  return pick(ru, "Unknown", "Неизвестно");
}

std::vector<std::string> connectivityProbeTargets(const std::vector<std::string>& urls, bool ru) {
  std::vector<std::string> targets;
  std::set<std::string> seen;
  for (const std::string& raw : urls) {
    const std::string url(base::text::trimSpace(raw));
    if (url.empty()) continue;
    std::string target;
    const auto parsed = platform::Uri::parse(url);
    // A URL is reduced to its host, which drops path and query and lets two addresses on one host
    // merge. Text without a host is kept whole only if it has no slash and at most 80 units; "a/b"
    // is skipped.
    if (parsed && parsed->hasAuthority && !parsed->host.empty()) {
      target = parsed->host;
    } else if (url.find('/') == std::string::npos && text::utf16Length(url) <= 80) {
      target = url;
    } else {
      continue;
    }
    // The set only answers whether a target was seen before; the vector keeps the order of first
    // appearance, which a sorted set would lose.
    if (seen.insert(target).second) targets.push_back(target);
  }
  if (targets.size() > 3) {
    // The remainder has to be taken before the list is cut. Five targets give 5 - 3 = 2, so the
    // result is three hosts and "2 more", four entries in all; exactly three targets get no such
    // entry.
    const size_t left = targets.size() - 3;
    targets.resize(3);
    targets.push_back(ru ? "ещё " + std::to_string(left) : std::to_string(left) + " more");
  }
  return targets;
}

}  // namespace clientcore::diagnostics
