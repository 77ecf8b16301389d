#pragma once

// The Diagnostics screen without a widget: the support form's draft and its callbacks, the
// request it builds for a collection, what the report panel shows for a view state, and the
// copy and link actions over a host that lends the clipboard, the browser and notices.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "client/src/features/diagnostics/data/support_packet_intake.h"
#include "client/src/features/diagnostics/presentation/diagnostics_view_state.h"

namespace clientcore::diagnostics {

// What the screen asks of the view model; each call starts its operation without waiting.
class DiagnosticsScreenActions {
 public:
  virtual ~DiagnosticsScreenActions() = default;
  virtual void assembleBundle(SupportPacketIntake intake) = 0;
  virtual void uploadBundle() = 0;
  virtual void deleteUploadedBundle() = 0;
  virtual void runNetworkCheck() = 0;
  virtual void applyRecommendedStableMode() = 0;
  virtual void repairLocalConnectionState() = 0;
  virtual void refreshSystemStatus() = 0;
};

// What the screen lends its actions. Copying fails with an exception when the clipboard refuses.
class DiagnosticsScreenHost {
 public:
  virtual ~DiagnosticsScreenHost() = default;
  virtual bool mounted() const = 0;
  virtual base::async::Future<void> copyToClipboard(const std::string& text) = 0;
  virtual base::async::Future<bool> openExternalUrl(const std::string& url) = 0;
  virtual void showNotice(const std::string& text, std::chrono::milliseconds duration) = 0;
};

inline constexpr std::chrono::milliseconds kDiagnosticsShortNotice{2000};
inline constexpr std::chrono::milliseconds kDiagnosticsLongNotice{3000};

std::string localizedStateMessage(DiagnosticsMessageCode code, bool russian);
std::string supportDraftErrorMessage(std::string_view code, bool russian);
// "400/500" from 80 % of the maximum on; nothing below it. Lengths in UTF-16 units.
std::optional<std::string> counterNearLimit(size_t length, size_t maxLength);
// Runs of CR, LF and tab become one space, then the text is trimmed.
std::string cleanSupportMessage(std::string_view text);
std::string supportIssueTypeLabel(SupportIssueType type, bool russian);
// None is "Do not provide one".
std::string supportContactMethodLabel(std::optional<SupportContactMethod> method, bool russian);
std::string supportContactFieldLabel(SupportContactMethod method, bool russian);
std::string supportContactFieldHint(SupportContactMethod method, bool russian);
struct SupportAttachmentTexts {
  std::string title;
  std::string subtitle;
};
SupportAttachmentTexts supportAttachmentTexts(SupportAttachmentKind kind, bool russian);
// The six issue types, the four attachment kinds and the four methods, in the form's order.
const std::vector<SupportIssueType>& supportIssueTypes();
const std::vector<SupportAttachmentKind>& supportAttachmentKinds();
const std::vector<SupportContactMethod>& supportContactMethods();

// The fixed status every request carries.
product_truth::ClientStatusPresentation diagnosticsRequestClientStatus();

// The form's draft; lost with the screen.
struct DiagnosticsDraft {
  SupportIssueType issueType = SupportIssueType::connection;
  std::optional<SupportContactMethod> contactMethod;
  std::string contact;
  std::string message;
  std::set<SupportAttachmentKind> requestedAttachments;
  std::optional<std::string> supportDraftError;
  bool operator==(const DiagnosticsDraft&) const = default;
};

class DiagnosticsScreenModel {
 public:
  explicit DiagnosticsScreenModel(bool russian) : russian_(russian) {}

  const DiagnosticsDraft& draft() const { return draft_; }
  bool russian() const { return russian_; }
  void setRussian(bool russian);

  void onIssueTypeChanged(SupportIssueType type);
  void onContactMethodChanged(std::optional<SupportContactMethod> method);
  void onAttachmentToggled(SupportAttachmentKind kind);
  // Edits of the two fields; each clears the draft error.
  void onContactEdited(std::string text);
  void onMessageEdited(std::string text);

  // The request of the draft, or none with the draft error set to the refusal's text.
  std::optional<SupportPacketIntake> buildIntake();
  // "Collect report" and "Collect again": the request, then a collection that is not awaited.
  void onExport(DiagnosticsScreenActions& actions);

 private:
  bool russian_;
  DiagnosticsDraft draft_;
};

// ---- The report panel for one state

enum class DiagnosticsMenuEntry {
  contactSupport,
  copyReport,
  copyRequest,
  copyFilePath,
  collectAgain
};

struct DiagnosticsMenuItem {
  DiagnosticsMenuEntry entry;
  std::string label;
  std::string key;
  bool enabled = true;
  bool operator==(const DiagnosticsMenuItem&) const = default;
};

struct DiagnosticsButtonView {
  bool shown = false;
  std::string label;
  bool busy = false;
  bool operator==(const DiagnosticsButtonView&) const = default;
};

enum class TicketContinuityKind { hidden, deleted, beforeSending, receipt };

struct TicketContinuityView {
  TicketContinuityKind kind = TicketContinuityKind::hidden;
  // deleted: the deletion note and the local-copy note; beforeSending: the explanation;
  // receipt: "Request created: <ticket>" and the retention line.
  std::string first;
  std::string second;
  DiagnosticsButtonView deleteButton;
  std::optional<std::string> deleteError;
  bool operator==(const TicketContinuityView&) const = default;
};

struct ReportPanelView {
  // Present while a report exists.
  std::optional<std::string> reportStatus;
  DiagnosticsButtonView exportButton;
  DiagnosticsButtonView uploadButton;
  bool menuShown = false;
  std::vector<DiagnosticsMenuItem> menu;
  std::optional<std::string> exportError;
  std::optional<std::string> uploadError;
  TicketContinuityView ticket;
  bool operator==(const ReportPanelView&) const = default;
};

ReportPanelView reportPanelView(const DiagnosticsViewState& state, bool russian);
// The retention line: "Kept for N days" with the support reference joined by ". ", a part
// already ending in a full stop joined by a blank alone.
std::string receiptRetentionText(const network::ClientDiagnosticsUploadReceipt& receipt,
                                 bool russian);

// ---- Copy and link actions

// False unless the link is approved, parses and is https; then the opener's answer (false when
// it throws).
base::async::Future<bool> launchFirstPartyRecoveryUrl(std::shared_ptr<DiagnosticsScreenHost> host,
                                                      std::string url);
// Puts the text on the clipboard; false with its notice when the clipboard refuses.
base::async::Future<bool> copyReport(std::shared_ptr<DiagnosticsScreenHost> host, std::string text,
                                     bool russian);
base::async::Future<void> onCopy(std::shared_ptr<DiagnosticsScreenHost> host, std::string text,
                                 bool russian);
base::async::Future<void> onCopyAndOpenSupport(std::shared_ptr<DiagnosticsScreenHost> host,
                                               std::string text, std::string supportUrl,
                                               bool russian);
base::async::Future<void> onCopyFilePath(std::shared_ptr<DiagnosticsScreenHost> host,
                                         std::string path, bool russian);
// The recovery buttons: the browser, else the link on the clipboard with a notice.
base::async::Future<void> openRecoveryLink(std::shared_ptr<DiagnosticsScreenHost> host,
                                           std::string url, bool russian);

}  // namespace clientcore::diagnostics
