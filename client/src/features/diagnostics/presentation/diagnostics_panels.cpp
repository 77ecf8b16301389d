/*
 * Turns the Diagnostics view state into plain values that a screen can draw and compare: texts
 * already in the chosen language, pill variants and button states. The panel builders are free
 * functions that keep nothing between calls. ShownReport is the one place with memory: its
 * update() runs the parser when the report text changes, and its appleSection() later passes the
 * held triage through appleTriageSection(). rawReports() hands out views into the state's own
 * strings, so that state must outlive them and stay unchanged while they are in use.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_panels.h"

#include <utility>

#include "client/src/features/diagnostics/presentation/diagnostics_view_model.h"

namespace clientcore::diagnostics {

namespace {

// Neither text may be null, because the result is built as a std::string from the chosen pointer.
std::string pick(bool russian, const char* en, const char* ru) { return russian ? ru : en; }

// The caller supplies the text for a restricted outcome, since each check describes its limit
// differently; the other three outcomes share their wording. A restricted UDP check shows "UDP is
// blocked" as a warning, an unreachable one "Unreachable" as danger.
NetworkCheckRowView row(const char* key, std::string label, const network::NetworkCheckResult& r,
                        std::string restricted, bool ru) {
  // The switch has no default, so an outcome without a case of its own would keep this empty pill
  // and the neutral variant.
  NetworkCheckRowView v{key, std::move(label), "", StatusPillVariant::neutral};
  switch (r.outcome) {
    case network::NetworkCheckOutcome::ok:
      v.pill = pick(ru, "No limits", "Без ограничений");
      v.variant = StatusPillVariant::success;
      break;
    case network::NetworkCheckOutcome::restricted:
      v.pill = std::move(restricted);
      v.variant = StatusPillVariant::warning;
      break;
    case network::NetworkCheckOutcome::unreachable:
      v.pill = pick(ru, "Unreachable", "Недоступно");
      v.variant = StatusPillVariant::danger;
      break;
    case network::NetworkCheckOutcome::inconclusive:
      v.pill = pick(ru, "Couldn't tell", "Не удалось определить");
      v.variant = StatusPillVariant::neutral;
      break;
  }
  return v;
}

}  // namespace

// The body follows the tunnel phase alone and the button label follows the running repair alone;
// the button needs both a phase that allows the repair and no repair in progress.
RepairPanelView repairPanelView(const DiagnosticsViewState& s, bool ru) {
  RepairPanelView v;
  const bool blocked = isLocalConnectionRepairBlocked(s.tunnelSnapshot.phase);
  v.body = blocked ? pick(ru, "Disconnect the VPN first.", "Сначала отключите VPN.")
                   : pick(ru, "Clears saved connection data. Your account and location stay.",
                          "Очистим сохранённые данные подключения. Аккаунт и локация сохранятся.");
  // Message and error are filled independently of each other, while the detail is copied only
  // inside this branch.
  if (s.localRepairMessage) {
    v.message = localizedStateMessage(*s.localRepairMessage, ru);
    v.detail = s.localRepairDetail;
  }
  if (s.localRepairError) v.error = localizedStateMessage(*s.localRepairError, ru);
  v.buttonLabel = s.isRepairingLocalState
                      ? pick(ru, "Resetting…", "Сбрасываем…")
                      : pick(ru, "Reset connection data", "Сбросить данные подключения");
  v.buttonEnabled = !s.isRepairingLocalState && !blocked;
  return v;
}

// The run button is filled in before the early return, so the panel has a working button before
// the first check. An earlier result stays visible while a new check runs.
NetworkCheckPanelView networkCheckPanelView(const DiagnosticsViewState& s, bool ru) {
  NetworkCheckPanelView v;
  v.runLabel = s.isCheckingNetwork ? pick(ru, "Checking…", "Проверяем…")
                                   : pick(ru, "Check network", "Проверить сеть");
  v.runEnabled = !s.isCheckingNetwork;
  if (!s.networkCheck) return v;
  const network::NetworkRestrictionReport& r = *s.networkCheck;
  // The rows keep a fixed order, and their keys are the same in both languages; only label and
  // pill are translated.
  v.rows.push_back(
      row("diagnostics.networkCheck.foreign", pick(ru, "Sites abroad", "Зарубежные сайты"),
          r.foreignThrottle,
          pick(ru, "Connections stall after ~16 KB", "Соединения обрываются после ~16 КБ"), ru));
  v.rows.push_back(row("diagnostics.networkCheck.udp", pick(ru, "Calls and UDP", "Звонки и UDP"),
                       r.udp, pick(ru, "UDP is blocked", "UDP заблокирован"), ru));
  v.rows.push_back(row("diagnostics.networkCheck.dns", "DNS", r.dns,
                       pick(ru, "Answers are tampered with", "Ответы подменяются"), ru));
  // The report may come without this check, so the panel has three rows or four.
  if (r.sniFilter) {
    v.rows.push_back(row("diagnostics.networkCheck.sni",
                         pick(ru, "HTTPS handshakes", "HTTPS-соединения"), *r.sniFilter,
                         pick(ru, "Filtered by domain name", "Фильтрация по домену"), ru));
  }
  v.summaryAllOk = r.allOk();
  // The order decides which text wins. With the tunnel active, a restricted result still gets the
  // VPN text, yet the Stable offer below is made all the same. The last branch is left for results
  // with no restriction that aren't all ok, such as unreachable or inconclusive ones.
  if (r.tunnelActive) {
    v.summary = pick(ru,
                     "VPN is on. This checks the connection used by the Vantorell app. Traffic "
                     "protection in other apps requires a separate check.",
                     "VPN включён. Проверяется соединение самого приложения Vantorell. Защиту "
                     "трафика других приложений нужно проверять отдельно.");
  } else if (r.anyRestricted()) {
    v.summary = pick(ru,
                     "Your provider limits connections. Vantorell is built for networks like "
                     "this; if it still won't connect, send a report — the check result is "
                     "included.",
                     "Провайдер ограничивает соединения. Vantorell рассчитан на такие сети; если "
                     "подключиться всё равно не получается, отправьте отчёт — результат проверки "
                     "попадёт в него.");
  } else if (r.allOk()) {
    v.summary = pick(ru, "No limits found.", "Ограничений не найдено.");
  } else {
    v.summary = pick(ru,
                     "Not everything could be checked, so limits aren't ruled out. If the "
                     "connection doesn't work, send a report — the check result is included.",
                     "Не всё удалось проверить, поэтому ограничения не исключены. Если "
                     "подключение не работает, отправьте отчёт — результат проверки попадёт в "
                     "него.");
  }
  // Only throttled foreign sites or filtered handshakes lead to Stable mode. Restricted UDP or DNS
  // alone changes the summary but leaves the offer at none.
  const bool restrictedPath =
      r.foreignThrottle.outcome == network::NetworkCheckOutcome::restricted ||
      (r.sniFilter && r.sniFilter->outcome == network::NetworkCheckOutcome::restricted);
  if (restrictedPath) {
    // Any preference other than stable, automatic and fast alike, gets the offer.
    if (s.protocolPreference == vpn::VpnProtocolPreference::stable) {
      v.stable = StableOffer::applied;
      v.stableText = pick(ru, "Stable mode is active for restricted networks.",
                          "Режим «Стабильный» включён для ограниченных сетей.");
    } else {
      v.stable = StableOffer::offered;
      v.stableText = pick(ru, "Switch to Stable mode", "Включить режим «Стабильный»");
    }
  }
  return v;
}

std::optional<AppleTriageSectionView> appleTriageSection(
    const std::optional<AppleDiagnosticsTriage>& triage, bool ru) {
  // A triage without rows counts as no triage, so the caller never gets a title over an empty
  // section.
  if (!triage || triage->rows.empty()) return std::nullopt;
  AppleTriageSectionView v{pick(ru, "VPN extension", "VPN-расширение"), {}};
  for (const AppleDiagnosticsTriageRow& row : triage->rows) {
    v.rows.push_back({std::string(appleTriageLabel(row.kind, ru)),
                      std::string(appleTriageValueText(row.value, ru)), row.detail});
  }
  return v;
}

ShownReport::ShownReport(Parse parse) : parse_(std::move(parse)) {}

// Compares the whole text, and an absent report equals an absent one, so the first call with no
// report returns false.
bool ShownReport::update(const std::optional<std::string>& report) {
  if (report == report_) return false;
  report_ = report;
  // A text that yields no triage is still held, so passing it again doesn't parse it again.
  // Without a report the old triage is dropped and the parser isn't called.
  triage_ = report_ ? parse_(*report_) : std::nullopt;
  return true;
}

std::vector<RawReportView> rawReports(const DiagnosticsViewState& s) {
  std::vector<RawReportView> out;
  // The report gates the packet: a packet in the state without a report gives an empty list.
  if (!s.exportedJson) return out;
  out.push_back({"report", *s.exportedJson});
  if (s.exportedSupportPacketJson) out.push_back({"packet", *s.exportedSupportPacketJson});
  return out;
}

}  // namespace clientcore::diagnostics
