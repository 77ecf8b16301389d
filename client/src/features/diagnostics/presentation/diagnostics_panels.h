#pragma once

// The Diagnostics screen's lower panels without a widget: the repair panel's text and button
// by phase, the network check's rows, pills, summary and Stable offer, and the technical
// details' raw texts.

#include <optional>
#include <string>
#include <vector>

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
std::optional<AppleTriageSectionView> appleTriageSection(const DiagnosticsViewState& state,
                                                         bool russian);

struct RawReportView {
  std::string id;
  std::string text;
};
// The report and, with it, the packet; nothing before a report exists.
std::vector<RawReportView> rawReports(const DiagnosticsViewState& state);

}  // namespace clientcore::diagnostics
