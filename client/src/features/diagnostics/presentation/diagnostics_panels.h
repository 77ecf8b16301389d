#pragma once

// The Diagnostics screen's lower panels without a widget: the repair panel's text and button
// by phase, the network check's rows, pills, summary and Stable offer, and the technical
// details' raw texts.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/features/diagnostics/data/apple_diagnostics_triage.h"
#include "client/src/features/diagnostics/presentation/diagnostics_screen_model.h"

namespace clientcore::diagnostics {

struct RepairPanelView {
  std::string body;
  std::optional<std::string> message;
  std::optional<std::string> detail;
  std::optional<std::string> error;
  std::string buttonLabel;
  bool buttonEnabled = true;
  bool operator==(const RepairPanelView&) const = default;
};
RepairPanelView repairPanelView(const DiagnosticsViewState& state, bool russian);

enum class StatusPillVariant { success, warning, danger, neutral };

struct NetworkCheckRowView {
  std::string key;
  std::string label;
  std::string pill;
  StatusPillVariant variant = StatusPillVariant::neutral;
  bool operator==(const NetworkCheckRowView&) const = default;
};

enum class StableOffer { none, applied, offered };

struct NetworkCheckPanelView {
  std::vector<NetworkCheckRowView> rows;
  std::optional<std::string> summary;
  // The check-circle icon when every check is ok, the info icon otherwise.
  bool summaryAllOk = false;
  StableOffer stable = StableOffer::none;
  std::string stableText;
  std::string runLabel;
  bool runEnabled = true;
  bool operator==(const NetworkCheckPanelView&) const = default;
};
NetworkCheckPanelView networkCheckPanelView(const DiagnosticsViewState& state, bool russian);

// The "VPN extension" rows of an iOS or macOS report; none for any other report.
struct AppleTriageRowView {
  std::string label;
  std::string value;
  std::string detail;
  bool operator==(const AppleTriageRowView&) const = default;
};
struct AppleTriageSectionView {
  std::string title;
  std::vector<AppleTriageRowView> rows;
  bool operator==(const AppleTriageSectionView&) const = default;
};
std::optional<AppleTriageSectionView> appleTriageSection(
    const std::optional<AppleDiagnosticsTriage>& triage, bool russian);

// The report the screen shows and its parsed "VPN extension" rows. The screen renders on every
// change of the state, and a report runs to megabytes: its text is parsed (and set into the text
// view) again only when it differs from the one held.
class ShownReport {
 public:
  using Parse = std::function<std::optional<AppleDiagnosticsTriage>(std::string_view)>;
  explicit ShownReport(Parse parse = parseAppleDiagnosticsTriage);

  // Holds the state's report; true when it differs from the one held before.
  bool update(const std::optional<std::string>& report);
  const std::optional<std::string>& report() const { return report_; }
  std::optional<AppleTriageSectionView> appleSection(bool russian) const {
    return appleTriageSection(triage_, russian);
  }

 private:
  Parse parse_;
  std::optional<std::string> report_;
  std::optional<AppleDiagnosticsTriage> triage_;
};

struct RawReportView {
  std::string id;
  // Into the state's text, which a report of megabytes makes too dear to copy on each render.
  std::string_view text;
};
// The report and, with it, the packet; nothing before a report exists.
std::vector<RawReportView> rawReports(const DiagnosticsViewState& state);

}  // namespace clientcore::diagnostics
