// The support form's draft and request, the report panel for a state, and the copy and link
// actions over a recording host.

#include "client/src/features/diagnostics/presentation/diagnostics_screen_model.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/async/fake_event_loop.h"
#include "client/src/core/config/build_settings.h"

namespace clientcore::diagnostics {
namespace {

using base::async::Future;

class RecordingActions final : public DiagnosticsScreenActions {
 public:
  // Keeps the request itself, so the length of the list tells whether a collection was started and
  // the entry shows what it would carry.
  void assembleBundle(SupportPacketIntake intake) override { intakes.push_back(std::move(intake)); }
  void uploadBundle() override {}
  void deleteUploadedBundle() override {}
  void runNetworkCheck() override {}
  void applyRecommendedStableMode() override {}
  void repairLocalConnectionState() override {}
  void refreshSystemStatus() override {}
  std::vector<SupportPacketIntake> intakes;
};

// A refused draft has two effects checked together: assembleBundle is not reached, and the
// refusal's text stays in the draft for the form to show.
TEST(DiagnosticsDraft, RefusalsShowTheirTextAndStartNoCollection) {
  struct Case {
    const char* name;
    std::function<void(DiagnosticsScreenModel&)> fill;
    const char* english;
  };
  // The second case breaks two rules at once, and the expected text fixes which check wins. In the
  // third the two trailing newlines are trimmed away, yet 501 letters remain, so cleaning does not
  // rescue the text.
  const std::vector<Case> cases{
      {"four attachments",
       [](DiagnosticsScreenModel& m) {
         // The selection starts empty, so one toggle per kind ticks all four, one more than the
         // three allowed.
         for (auto kind : supportAttachmentKinds()) m.onAttachmentToggled(kind);
       },
       "Up to three extra attachments."},
      {"bad email and an over-long description: the contact's refusal comes first",
       [](DiagnosticsScreenModel& m) {
         m.onContactMethodChanged(SupportContactMethod::email);
         m.onContactEdited("not-an-email");
         m.onMessageEdited(std::string(501, 'a'));
       },
       "Enter a valid email or clear the field."},
      {"description too long after cleaning",
       [](DiagnosticsScreenModel& m) { m.onMessageEdited(std::string(501, 'a') + "\n\n"); },
       "Description is too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiagnosticsScreenModel model(false);
    RecordingActions actions;
    c.fill(model);
    model.onExport(actions);
    EXPECT_TRUE(actions.intakes.empty());
    EXPECT_EQ(model.draft().supportDraftError, std::optional<std::string>(c.english));
  }
}

// Recovery after a refusal: the same model must become usable again through an ordinary edit,
// without being rebuilt.
TEST(DiagnosticsDraft, UntickingOneOfFourAttachmentsLetsTheCollectionStart) {
  DiagnosticsScreenModel model(false);
  RecordingActions actions;
  for (auto kind : supportAttachmentKinds()) model.onAttachmentToggled(kind);
  model.onExport(actions);
  ASSERT_TRUE(actions.intakes.empty());
  // A second toggle of a ticked kind removes it, leaving three. The same call also drops the error
  // set by the refused export.
  model.onAttachmentToggled(SupportAttachmentKind::screenRecording);
  EXPECT_FALSE(model.draft().supportDraftError);
  model.onExport(actions);
  // Stops the test here on failure, because the next lines index the first intake. A count of one
  // also shows that the refused attempt left nothing behind.
  ASSERT_EQ(actions.intakes.size(), 1u);
  std::vector<SupportAttachmentKind> kinds;
  for (const auto& a : actions.intakes[0].requestedAttachments()) kinds.push_back(a.kind);
  // Vectors compare position by position, so this fixes the order of the attachments as well as
  // their selection.
  EXPECT_EQ(kinds, (std::vector<SupportAttachmentKind>{SupportAttachmentKind::screenshot,
                                                       SupportAttachmentKind::paymentReceipt,
                                                       SupportAttachmentKind::orderConfirmation}));
}

TEST(DiagnosticsDraft, MessageAndContactAreCleanedOrLeftOut) {
  // An empty optional in the last two fields means the request must lack that part altogether, not
  // carry an empty string.
  struct Case {
    std::optional<SupportContactMethod> method;
    std::string contact;
    std::string message;
    std::optional<std::string> sentContact;
    std::optional<std::string> sentMessage;
  };
  // In the second message the four characters CR LF CR LF become one space, as do the tab and the
  // double newline, and the outer blanks go. The first message shrinks to blanks and then to
  // nothing, so it is left out. A contact of three blanks counts as not given, even with email
  // chosen, and is not refused as a malformed address.
  const std::vector<Case> cases{
      {std::nullopt, "", "\r\n \t\n  ", std::nullopt, std::nullopt},
      {std::nullopt, "", " VPN\r\n\r\nstops\tafter\n\na minute ", std::nullopt,
       "VPN stops after a minute"},
      {SupportContactMethod::email, "   ", "x", std::nullopt, "x"},
      {SupportContactMethod::telegram, "  @someone  ", "", "@someone", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    DiagnosticsScreenModel model(false);
    RecordingActions actions;
    model.onContactMethodChanged(c.method);
    model.onContactEdited(c.contact);
    model.onMessageEdited(c.message);
    model.onExport(actions);
    ASSERT_EQ(actions.intakes.size(), 1u);
    const SupportPacketIntake& intake = actions.intakes[0];
    // An absent contact is mapped to an empty optional, so one comparison covers both its presence
    // and its trimmed value.
    EXPECT_EQ(intake.contact() ? std::optional(intake.contact()->value()) : std::nullopt,
              c.sentContact);
    EXPECT_EQ(intake.message() ? std::optional(intake.message()->text()) : std::nullopt,
              c.sentMessage);
    // Whatever the live state, every request carries the fixed diagnostics presentation.
    EXPECT_EQ(intake.clientStatus().code, "diagnostics_needed");
    // No case touches the issue type, so this is the draft's initial value passing through.
    EXPECT_EQ(intake.issueType(), SupportIssueType::connection);
  }
}

// Clearing the error does not mean the draft became valid: after the issue type changes, the
// contact is still "broken". The fields are judged again at the next export.
TEST(DiagnosticsDraft, EveryEditOrChoiceClearsTheBannerAndNoneEmptiesTheContact) {
  const std::vector<std::pair<const char*, std::function<void(DiagnosticsScreenModel&)>>> edits{
      {"contact typed", [](DiagnosticsScreenModel& m) { m.onContactEdited("a@b"); }},
      {"description typed", [](DiagnosticsScreenModel& m) { m.onMessageEdited("x"); }},
      {"issue type",
       [](DiagnosticsScreenModel& m) { m.onIssueTypeChanged(SupportIssueType::payment); }},
      {"method",
       [](DiagnosticsScreenModel& m) { m.onContactMethodChanged(SupportContactMethod::phone); }},
      {"attachment",
       [](DiagnosticsScreenModel& m) { m.onAttachmentToggled(SupportAttachmentKind::screenshot); }},
  };
  // A fresh model per edit makes every one of them clear an error of its own, rather than profit
  // from an earlier edit.
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    DiagnosticsScreenModel model(true);
    RecordingActions actions;
    model.onContactMethodChanged(SupportContactMethod::email);
    model.onContactEdited("broken");
    model.onExport(actions);
    // Without this precondition the check after the edit would also pass for a draft that never
    // had an error.
    ASSERT_EQ(model.draft().supportDraftError,
              std::optional<std::string>("Укажите корректный email или очистите поле."));
    edit(model);
    EXPECT_FALSE(model.draft().supportDraftError);
  }
  DiagnosticsScreenModel model(false);
  model.onContactMethodChanged(SupportContactMethod::email);
  model.onContactEdited("me@example.com");
  // Choosing no method discards the typed address, so a later request cannot carry a contact the
  // user has withdrawn.
  model.onContactMethodChanged(std::nullopt);
  EXPECT_EQ(model.draft().contact, "");
}

TEST(DiagnosticsTexts, CountersDraftErrorsAndMessages) {
  // The threshold is 80 % of the maximum and is inclusive: 400 of 500 and 96 of 120 show the
  // counter, while 399 and 95, one below, do not.
  EXPECT_EQ(counterNearLimit(399, 500), std::nullopt);
  EXPECT_EQ(counterNearLimit(400, 500), "400/500");
  EXPECT_EQ(counterNearLimit(95, 120), std::nullopt);
  EXPECT_EQ(counterNearLimit(96, 120), "96/120");
  EXPECT_EQ(supportDraftErrorMessage("support_contact_contains_sensitive_value", false),
            "Don’t include keys, IP addresses or VPN links.");
  // A code without a text of its own falls back to a general message, so the form still has
  // something to show.
  EXPECT_EQ(supportDraftErrorMessage("something_new", true),
            "Не удалось подготовить обращение. Проверьте поля и попробуйте снова.");
  EXPECT_EQ(localizedStateMessage(DiagnosticsMessageCode::uploadFailed, false),
            "Couldn’t send the report. It’s saved on this device.");
  EXPECT_EQ(localizedStateMessage(DiagnosticsMessageCode::repairFailed, true),
            "Не удалось сбросить данные подключения. Отправьте отчёт в поддержку.");
  EXPECT_EQ(supportContactFieldHint(SupportContactMethod::email, true), "name@example.com");
  EXPECT_EQ(supportContactFieldLabel(SupportContactMethod::other, true), "Канал для ответа");
}

// ---- The report panel

DiagnosticsViewState withReport(bool file, bool packet) {
  DiagnosticsViewState s;
  // The JSON alone makes the state count as having a report; the file and the support packet are
  // extras that widen what the panel offers.
  s.exportedJson = "{\"format\":\"vantorell.diagnostics.v1\"}";
  if (file)
    s.exportedFile = DiagnosticsExportFile{"/tmp/x/vantorell-diagnostics.zip",
                                           "vantorell-diagnostics.zip", "{}"};
  if (packet) s.exportedSupportPacketJson = "{\"format\":\"vantorell.support_packet.v1\"}";
  return s;
}

// The tag decides whether the retention line has a second part, and the flag decides whether the
// delete button is offered.
network::ClientDiagnosticsUploadReceipt receipt(std::optional<std::string> tag, bool deletable) {
  network::ClientDiagnosticsUploadReceipt r;
  r.attachmentId = "att-1";
  r.ticketId = "T-42";
  r.retentionDays = 30;
  r.deleteSupported = deletable;
  r.supportTag = std::move(tag);
  return r;
}

// Drops labels, keys and enabled flags, so tests can compare which entries appear and in what
// order, whatever the language.
std::vector<DiagnosticsMenuEntry> entries(const ReportPanelView& v) {
  std::vector<DiagnosticsMenuEntry> out;
  for (const auto& item : v.menu) out.push_back(item.entry);
  return out;
}

TEST(DiagnosticsReportPanel, StatusSendButtonAndMenuFollowTheReport) {
  using E = DiagnosticsMenuEntry;
  // With no report there is nothing to send or copy, so collecting is the sole action and no menu
  // appears.
  const ReportPanelView empty = reportPanelView(DiagnosticsViewState{}, false);
  EXPECT_FALSE(empty.reportStatus);
  EXPECT_EQ(empty.exportButton, (DiagnosticsButtonView{true, "Collect report", false}));
  EXPECT_FALSE(empty.menuShown);

  // A report without a file can be copied but not sent. The main collect button goes away, because
  // collecting again has moved into the menu.
  const ReportPanelView noFile = reportPanelView(withReport(false, false), false);
  EXPECT_EQ(noFile.reportStatus, "Report collected");
  EXPECT_FALSE(noFile.uploadButton.shown);
  EXPECT_FALSE(noFile.exportButton.shown);
  EXPECT_EQ(entries(noFile), (std::vector<E>{E::contactSupport, E::copyReport, E::collectAgain}));
  EXPECT_EQ(noFile.ticket.kind, TicketContinuityKind::hidden);

  // With both file and packet the report can be sent, the menu gains entries for copying the
  // request and the path, and the explanation shown before sending appears.
  const ReportPanelView ready = reportPanelView(withReport(true, true), true);
  EXPECT_EQ(ready.reportStatus, "Файл готов: vantorell-diagnostics.zip");
  EXPECT_EQ(ready.uploadButton, (DiagnosticsButtonView{true, "Отправить в поддержку", false}));
  EXPECT_EQ(entries(ready), (std::vector<E>{E::contactSupport, E::copyReport, E::copyRequest,
                                            E::copyFilePath, E::collectAgain}));
  EXPECT_EQ(ready.ticket.kind, TicketContinuityKind::beforeSending);

  // Collecting again over an existing report: sending is withdrawn meanwhile, although the earlier
  // file is still in the state.
  DiagnosticsViewState again = withReport(true, false);
  again.isExporting = true;
  const ReportPanelView collecting = reportPanelView(again, false);
  // The earlier report stays with its status while the new one is collected.
  EXPECT_EQ(collecting.reportStatus, "File ready: vantorell-diagnostics.zip");
  EXPECT_FALSE(collecting.uploadButton.shown);
  // The last entry is the one for collecting again, as the lists above show; disabling it prevents
  // a second collection during the first.
  EXPECT_FALSE(collecting.menu.back().enabled);
  EXPECT_EQ(collecting.ticket.kind, TicketContinuityKind::hidden);

  // During a first collection there is no menu to fall back on, so progress appears on the main
  // button itself.
  DiagnosticsViewState first;
  first.isExporting = true;
  EXPECT_EQ(reportPanelView(first, false).exportButton,
            (DiagnosticsButtonView{true, "Collecting report…", true}));
}

TEST(DiagnosticsReportPanel, ReceiptDeletionAndErrors) {
  DiagnosticsViewState sent = withReport(true, true);
  // A receipt means the report has been sent, so the send button gives way to the ticket and its
  // deletion button.
  sent.uploadReceipt = receipt("SUP-7", true);
  ReportPanelView v = reportPanelView(sent, false);
  EXPECT_FALSE(v.uploadButton.shown);
  EXPECT_EQ(v.ticket.kind, TicketContinuityKind::receipt);
  EXPECT_EQ(v.ticket.first, "Request created: T-42");
  EXPECT_EQ(v.ticket.second, "Kept for 30 days. Support reference: SUP-7");
  EXPECT_EQ(v.ticket.deleteButton,
            (DiagnosticsButtonView{true, "Delete report from server", false}));

  // Without a tag the line is the retention part alone, with no joiner left hanging. A server that
  // does not support deletion gets no delete button.
  sent.uploadReceipt = receipt(std::nullopt, false);
  v = reportPanelView(sent, true);
  EXPECT_EQ(v.ticket.second, "Срок хранения: 30 дн.");
  EXPECT_FALSE(v.ticket.deleteButton.shown);

  // The Russian retention ends in a full stop, so the tag follows after a blank alone.
  EXPECT_EQ(receiptRetentionText(receipt("SUP-7", true), true),
            "Срок хранения: 30 дн. Номер для поддержки: SUP-7");

  // The receipt is still present here, yet the deletion flag takes precedence: the panel shows the
  // deletion notes and offers sending again. Three errors are set at once to show that each lands
  // in its own field and none hides another.
  DiagnosticsViewState deleted = withReport(true, true);
  deleted.uploadReceipt = receipt("SUP-7", true);
  deleted.uploadDeleted = true;
  deleted.deleteUploadError = DiagnosticsMessageCode::deleteFailed;
  deleted.exportError = DiagnosticsMessageCode::exportTimeout;
  deleted.uploadError = DiagnosticsMessageCode::uploadSignIn;
  v = reportPanelView(deleted, false);
  EXPECT_EQ(v.uploadButton, (DiagnosticsButtonView{true, "Send again", false}));
  EXPECT_EQ(v.ticket.kind, TicketContinuityKind::deleted);
  EXPECT_EQ(v.ticket.first, "The report was deleted from the server.");
  EXPECT_EQ(v.ticket.second, "A copy stays on this device. You can send it again.");
  EXPECT_EQ(v.ticket.deleteError, "Couldn’t delete the report from the server. Try again.");
  EXPECT_EQ(v.exportError, "Collecting the report took too long. Try again.");
  EXPECT_EQ(v.uploadError, "Sign in to send the report to support.");

  DiagnosticsViewState busy = withReport(true, true);
  busy.isUploading = true;
  EXPECT_EQ(reportPanelView(busy, false).uploadButton,
            (DiagnosticsButtonView{true, "Sending report…", true}));
  // The same state moves on from sending to deleting, which needs a receipt to have something to
  // delete. The button stays visible with its progress label.
  busy.isUploading = false;
  busy.uploadReceipt = receipt(std::nullopt, true);
  busy.isDeletingUpload = true;
  EXPECT_EQ(reportPanelView(busy, false).ticket.deleteButton,
            (DiagnosticsButtonView{true, "Deleting report…", true}));
}

// ---- Copy and link actions

class RecordingHost final : public DiagnosticsScreenHost {
 public:
  bool mounted() const override { return isMounted; }
  Future<void> copyToClipboard(const std::string& text) override {
    // Refusal arrives as a failed future, not as a throw from the call. The stored text stays
    // unset, so a test can tell a refused copy from a successful one.
    if (clipboardFails) {
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("no clipboard")));
    }
    clipboard = text;
    return Future<void>::ready();
  }
  Future<bool> openExternalUrl(const std::string& url) override {
    // Recorded before the outcome is decided, so the list holds attempts, including those that
    // fail or are declined.
    opened.push_back(url);
    if (openerThrows) return Future<bool>::failed(std::make_exception_ptr(std::runtime_error("x")));
    return Future<bool>::ready(browserOpens);
  }
  void showNotice(const std::string& text, std::chrono::milliseconds duration) override {
    notices.emplace_back(text, duration);
  }
  // Switches for the outcomes; a test sets them before running an action. The defaults describe a
  // present screen where copying and opening both succeed.
  bool isMounted = true;
  bool clipboardFails = false;
  bool browserOpens = true;
  bool openerThrows = false;
  std::optional<std::string> clipboard;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> notices;
};

class DiagnosticsCopyTest : public ::testing::Test {
 protected:
  // Drains the loop so that continuations posted to it have run, then requires the future to be
  // finished. A void action yields no value here, so tests judge it by what the host recorded.
  template <typename T>
  T run(Future<T> f) {
    loop.runUntilIdle();
    EXPECT_TRUE(f.isDone());
    if constexpr (!std::is_void_v<T>) return f.value();
  }
  base::async::FakeEventLoop loop;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  // Taken from the build's own settings so the links below belong to the domain this build
  // approves. It must stay declared before them, since members are initialised in declaration
  // order and both links are built from it.
  const std::string domain = build_settings::kServiceDomain;
  const std::string support = "https://" + domain + "/support";
  const std::string status = "https://status." + domain + "/";
};

TEST_F(DiagnosticsCopyTest, LinkNeedsApprovalAndHttpsAndSurvivesAThrowingOpener) {
  struct Case {
    std::string url;
    bool throws;
    bool expected;
  };
  // The same path fails over http, and an https link fails on a foreign domain, so both conditions
  // are needed. The last case passes both and fails in the opener instead.
  for (const Case& c : std::vector<Case>{{support, false, true},
                                         {"http://" + domain + "/support", false, false},
                                         {"https://elsewhere.example/support", false, false},
                                         {support, true, false}}) {
    SCOPED_TRACE(c.url);
    host = std::make_shared<RecordingHost>();
    host->openerThrows = c.throws;
    EXPECT_EQ(run(launchFirstPartyRecoveryUrl(host, c.url)), c.expected);
    // Refused links must never reach the opener. The throwing case is left out because its link is
    // approved and the attempt is recorded before the failure.
    if (!c.expected && !c.throws) {
      EXPECT_TRUE(host->opened.empty());
    }
  }
}

TEST_F(DiagnosticsCopyTest, CopyAndOpenSupport) {
  // Copying and opening both succeed, yet there is one notice for the whole action. It uses the
  // long duration, as it tells the user what to do next.
  run(onCopyAndOpenSupport(host, "packet", support, false));
  EXPECT_EQ(host->clipboard, "packet");
  ASSERT_EQ(host->notices.size(), 1u);
  EXPECT_EQ(host->notices[0].first, "Report copied. Paste it into the support chat.");
  EXPECT_EQ(host->notices[0].second, std::chrono::milliseconds(3000));

  // The copied text survives a browser that will not open, and the single notice changes to ask
  // for the manual step.
  host = std::make_shared<RecordingHost>();
  host->browserOpens = false;
  run(onCopyAndOpenSupport(host, "packet", support, true));
  EXPECT_EQ(host->clipboard, "packet");
  ASSERT_EQ(host->notices.size(), 1u);
  EXPECT_EQ(host->notices[0].first, "Отчёт скопирован. Откройте поддержку вручную.");

  // The copy decides whether the action goes on: with nothing to paste, support is not opened, and
  // the short notice about the clipboard is the only one.
  host = std::make_shared<RecordingHost>();
  host->clipboardFails = true;
  run(onCopyAndOpenSupport(host, "packet", support, false));
  EXPECT_TRUE(host->opened.empty());
  ASSERT_EQ(host->notices.size(), 1u);
  EXPECT_EQ(host->notices[0].first, "The clipboard is unavailable. Copy the report manually.");
  EXPECT_EQ(host->notices[0].second, std::chrono::milliseconds(2000));
}

TEST_F(DiagnosticsCopyTest, CopyFilePathAndCopyWithAndWithoutClipboard) {
  // Both actions share one host, so the clipboard ends with the later text while the notices pile
  // up in order.
  run(onCopy(host, "report", false));
  run(onCopyFilePath(host, "/tmp/v/vantorell-diagnostics.zip", false));
  EXPECT_EQ(host->clipboard, "/tmp/v/vantorell-diagnostics.zip");
  ASSERT_EQ(host->notices.size(), 2u);
  EXPECT_EQ(host->notices[0].first, "Report copied to the clipboard");
  EXPECT_EQ(host->notices[1].first, "File path copied");

  host = std::make_shared<RecordingHost>();
  host->clipboardFails = true;
  run(onCopyFilePath(host, "/p", true));
  ASSERT_EQ(host->notices.size(), 1u);
  EXPECT_EQ(host->notices[0].first, "Буфер обмена недоступен. Скопируйте путь вручную.");
}

TEST_F(DiagnosticsCopyTest, RecoveryLinkCopiedWhenTheBrowserRefuses) {
  host->browserOpens = false;
  // The link reaches the clipboard as a fallback, and the notice covers both facts: the browser
  // failed and the link was copied.
  run(openRecoveryLink(host, status, false));
  EXPECT_EQ(host->clipboard, status);
  ASSERT_EQ(host->notices.size(), 1u);
  EXPECT_EQ(host->notices[0].first, "Couldn’t open the browser. Link copied.");

  // A failing clipboard ends the action without a notice.
  host = std::make_shared<RecordingHost>();
  host->browserOpens = false;
  host->clipboardFails = true;
  run(openRecoveryLink(host, status, false));
  EXPECT_TRUE(host->notices.empty());
}

TEST_F(DiagnosticsCopyTest, NothingShownOnceTheScreenIsGone) {
  host->isMounted = false;
  run(onCopy(host, "report", false));
  // The text may still be copied, but the action stops before the browser once the screen is gone.
  run(onCopyAndOpenSupport(host, "report", support, false));
  host->clipboardFails = true;
  run(onCopyFilePath(host, "/p", false));
  // Both switches are now set, because the clipboard failure from the previous step stays on the
  // same host. The link is the support address too, so an opening by the earlier action would show
  // up as a second entry.
  host->browserOpens = false;
  run(openRecoveryLink(host, support, false));
  EXPECT_TRUE(host->notices.empty());
  // Only the recovery link's own attempt reached the browser; support was never opened.
  EXPECT_EQ(host->opened, std::vector<std::string>{support});
}

}  // namespace
}  // namespace clientcore::diagnostics
