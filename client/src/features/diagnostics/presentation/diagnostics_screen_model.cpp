/*
 * Turns the draft of a support request and the state of a diagnostics report into what the page
 * shows, in English or Russian, and runs its copy and link actions. Edits go into the model's
 * draft; on export, the draft is checked and turned into an intake, which goes to the given
 * actions, or else an error text is left in the draft. The report panel is computed afresh from
 * the state on each call and keeps nothing between calls. The copy and link coroutines work
 * through a shared host and ask whether it is still mounted before showing a notice, since the
 * page can go away while they wait.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_screen_model.h"

#include <stdexcept>

#include "base/text/text.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/platform/url_safety.h"

namespace clientcore::diagnostics {

using base::async::Future;

namespace {

// Takes both texts at each call, so the two languages stay side by side and neither can be added
// without the other.
std::string pick(bool russian, const char* en, const char* ru) { return russian ? ru : en; }

}  // namespace

// Maps each code to one full sentence. The switch has no default branch, so a compiler that checks
// enum switches can point out a newly added code that has no text here.
std::string localizedStateMessage(DiagnosticsMessageCode code, bool russian) {
  switch (code) {
    case DiagnosticsMessageCode::repairSuccess:
      return pick(russian, "Connection data reset. It will reload on the next check.",
                  "Данные подключения сброшены. Они загрузятся заново при следующей проверке.");
    case DiagnosticsMessageCode::sensitiveFieldError:
      return pick(russian,
                  "Report not saved: it contained private data. Update the app and try again.",
                  "Отчёт не сохранён: в нём остались личные данные. Обновите приложение и "
                  "попробуйте снова.");
    case DiagnosticsMessageCode::exportTimeout:
      return pick(russian, "Collecting the report took too long. Try again.",
                  "Отчёт не успел собраться. Попробуйте ещё раз.");
    case DiagnosticsMessageCode::exportGenericError:
      return pick(russian, "Couldn’t collect the report. Try again.",
                  "Не удалось собрать отчёт. Попробуйте ещё раз.");
    case DiagnosticsMessageCode::uploadNeedsReport:
      return pick(russian, "Collect a report first.", "Сначала соберите отчёт.");
    case DiagnosticsMessageCode::uploadSignIn:
      return pick(russian, "Sign in to send the report to support.",
                  "Войдите, чтобы отправить отчёт в поддержку.");
    case DiagnosticsMessageCode::uploadSessionExpired:
      return pick(russian, "Session expired. Sign in and send again.",
                  "Сессия истекла. Войдите и отправьте снова.");
    case DiagnosticsMessageCode::uploadServiceUnavailable:
      return pick(russian,
                  "Support is temporarily unavailable. The report is saved on this device.",
                  "Поддержка временно недоступна. Отчёт сохранён на устройстве.");
    case DiagnosticsMessageCode::uploadFailed:
      return pick(russian, "Couldn’t send the report. It’s saved on this device.",
                  "Не удалось отправить отчёт. Он сохранён на устройстве.");
    case DiagnosticsMessageCode::deleteSignIn:
      return pick(russian, "Sign in to delete the report from the server.",
                  "Войдите, чтобы удалить отчёт с сервера.");
    case DiagnosticsMessageCode::deleteSessionExpired:
      return pick(russian, "Session expired. Sign in and try again.",
                  "Сессия истекла. Войдите и попробуйте снова.");
    case DiagnosticsMessageCode::deleteFailed:
      return pick(russian, "Couldn’t delete the report from the server. Try again.",
                  "Не удалось удалить отчёт с сервера. Попробуйте ещё раз.");
    case DiagnosticsMessageCode::repairDisconnectFirst:
      return pick(russian, "Disconnect the VPN first.", "Сначала отключите VPN.");
    case DiagnosticsMessageCode::repairFailed:
      return pick(russian, "Couldn’t reset connection data. Send a report to support.",
                  "Не удалось сбросить данные подключения. Отправьте отчёт в поддержку.");
  }
  // Reached only when the value matches no case above; the result is then an empty string rather
  // than a generic error.
  return {};
}

// The codes are matched as exact, case-sensitive strings, and buildIntake passes in the one
// carried by the validation exception. A code that is renamed where it is thrown, or a new one
// without a branch here, still gives the user a message, but only the general one at the end.
std::string supportDraftErrorMessage(std::string_view code, bool russian) {
  if (code == "support_contact_email_invalid")
    return pick(russian, "Enter a valid email or clear the field.",
                "Укажите корректный email или очистите поле.");
  if (code == "support_contact_telegram_invalid")
    return pick(russian, "Enter Telegram as @username or clear the field.",
                "Укажите Telegram в формате @username или очистите поле.");
  if (code == "support_contact_phone_invalid")
    return pick(russian, "Enter a valid phone number or clear the field.",
                "Укажите корректный номер телефона или очистите поле.");
  if (code == "support_contact_too_long")
    return pick(russian, "Contact is too long.", "Контакт слишком длинный.");
  if (code == "support_contact_contains_sensitive_value")
    return pick(russian, "Don’t include keys, IP addresses or VPN links.",
                "Не указывайте ключи, IP-адреса или VPN-ссылки.");
  if (code == "support_contact_contains_control_character")
    return pick(russian, "The contact contains unsupported characters.",
                "Контакт содержит недопустимые символы.");
  if (code == "support_attachment_limit_exceeded")
    return pick(russian, "Up to three extra attachments.",
                "Не больше трёх дополнительных вложений.");
  if (code == "support_message_too_long")
    return pick(russian, "Description is too long.", "Описание слишком длинное.");
  if (code == "support_message_contains_control_character")
    return pick(russian, "The description contains unsupported characters.",
                "Описание содержит недопустимые символы.");
  return pick(russian, "Couldn’t prepare the request. Check the fields and try again.",
              "Не удалось подготовить обращение. Проверьте поля и попробуйте снова.");
}

// Returns nothing below 80 % of the limit, so the counter stays hidden until it matters. With a
// limit of 500, a length of 399 gives 1995 < 2000 and no text, while 400 gives 2000 and "400/500".
// Lengths above the limit are still written out, as in "501/500".
std::optional<std::string> counterNearLimit(size_t length, size_t maxLength) {
  // Integer form of 80 %: length / max >= 0.8.
  if (length * 5 < maxLength * 4) return std::nullopt;
  return std::to_string(length) + "/" + std::to_string(maxLength);
}

// Turns each unbroken run of carriage returns, line feeds and tabs into one space, then trims the
// ends. "a\r\n\tb" becomes "a b". Ordinary spaces are copied as they are and end a run, so "a \n
// b" keeps three spaces between the letters. Other control characters pass through unchanged.
// Working byte by byte does not harm UTF-8, because the bytes of multi-byte characters never equal
// these three.
std::string cleanSupportMessage(std::string_view text) {
  std::string out;
  bool inRun = false;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t') {
      // Only the first character of a run writes a space; the flag swallows the rest until another
      // character resets it.
      if (!inRun) out.push_back(' ');
      inRun = true;
      continue;
    }
    inRun = false;
    out.push_back(c);
  }
  return std::string(base::text::trimSpace(out));
}

std::string supportIssueTypeLabel(SupportIssueType type, bool russian) {
  switch (type) {
    case SupportIssueType::connection:
      return pick(russian, "Connection", "Подключение");
    case SupportIssueType::subscription:
      return pick(russian, "Subscription and access", "Подписка и доступ");
    case SupportIssueType::permissions:
      return pick(russian, "System permissions", "Системные разрешения");
    case SupportIssueType::diagnostics:
      return pick(russian, "Diagnostics", "Диагностика");
    case SupportIssueType::payment:
      return pick(russian, "Payment", "Оплата");
    case SupportIssueType::other:
      return pick(russian, "Other", "Другое");
  }
  return {};
}

std::string supportContactMethodLabel(std::optional<SupportContactMethod> method, bool russian) {
  // An empty method is a real choice in the form, meaning that no contact is given, so it has its
  // own label instead of an empty string.
  if (!method) return pick(russian, "Do not provide one", "Не указывать");
  switch (*method) {
    case SupportContactMethod::email:
      return "Email";
    case SupportContactMethod::telegram:
      return "Telegram";
    case SupportContactMethod::phone:
      return pick(russian, "Phone", "Телефон");
    case SupportContactMethod::other:
      return pick(russian, "Other", "Другое");
  }
  return {};
}

std::string supportContactFieldLabel(SupportContactMethod method, bool russian) {
  switch (method) {
    case SupportContactMethod::email:
      return pick(russian, "Reply email", "Email для ответа");
    case SupportContactMethod::telegram:
      return pick(russian, "Reply Telegram", "Telegram для ответа");
    case SupportContactMethod::phone:
      return pick(russian, "Reply phone", "Телефон для ответа");
    case SupportContactMethod::other:
      return pick(russian, "Reply channel", "Канал для ответа");
  }
  return {};
}

std::string supportContactFieldHint(SupportContactMethod method, bool russian) {
  switch (method) {
    case SupportContactMethod::email:
      return "name@example.com";
    case SupportContactMethod::telegram:
      return "@username";
    case SupportContactMethod::phone:
      return "+1234567890";
    case SupportContactMethod::other:
      return pick(russian, "Signal, Matrix or other", "Signal, Matrix или другой");
  }
  return {};
}

// In each pair the short name comes first and the explanatory line second; the braces fill the
// result by position, so swapping them would still compile.
SupportAttachmentTexts supportAttachmentTexts(SupportAttachmentKind kind, bool russian) {
  switch (kind) {
    case SupportAttachmentKind::screenshot:
      return {pick(russian, "Screenshot", "Скриншот"),
              pick(russian, "Screen, error or system window", "Экран, ошибка или системное окно")};
    case SupportAttachmentKind::screenRecording:
      return {pick(russian, "Screen recording", "Запись экрана"),
              pick(russian, "Short clip of the problem", "Короткая запись проблемы")};
    case SupportAttachmentKind::paymentReceipt:
      return {pick(russian, "Payment receipt", "Квитанция об оплате"),
              pick(russian, "Payment confirmation. Hide the full card number and CVV.",
                   "Подтверждение оплаты. Скройте полный номер карты и CVV.")};
    case SupportAttachmentKind::orderConfirmation:
      return {pick(russian, "Order confirmation", "Подтверждение заказа"),
              pick(russian, "Order number or confirmation screen, no links",
                   "Номер заказа или экран подтверждения, без ссылок")};
  }
  return {};
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<SupportIssueType>& supportIssueTypes() {
  static const std::vector<SupportIssueType> all{
      SupportIssueType::connection,  SupportIssueType::subscription, SupportIssueType::permissions,
      SupportIssueType::diagnostics, SupportIssueType::payment,      SupportIssueType::other};
  return all;
}

// This list does more than fix an order: buildIntake walks it to collect the ticked attachments. A
// new kind that is missing here would be left out of the request even when the draft contains it.
const std::vector<SupportAttachmentKind>& supportAttachmentKinds() {
  static const std::vector<SupportAttachmentKind> all{
      SupportAttachmentKind::screenshot, SupportAttachmentKind::screenRecording,
      SupportAttachmentKind::paymentReceipt, SupportAttachmentKind::orderConfirmation};
  return all;
}

// Holds only real methods. The choice of giving no contact is an empty optional and has to be
// added separately by whoever lists the options.
const std::vector<SupportContactMethod>& supportContactMethods() {
  static const std::vector<SupportContactMethod> all{
      SupportContactMethod::email, SupportContactMethod::telegram, SupportContactMethod::phone,
      SupportContactMethod::other};
  return all;
}

// Sets just the update and diagnostics conditions and leaves the rest of the tuple at its
// defaults. It takes no input, so the status put into a request does not depend on the state of
// the page.
product_truth::ClientStatusPresentation diagnosticsRequestClientStatus() {
  product_truth::ClientStatusTuple tuple;
  tuple.update = product_truth::ClientUpdateCondition::none;
  tuple.diagnostics = product_truth::ClientDiagnosticsCondition::needed;
  return product_truth::resolveClientStatusPresentation(tuple);
}

// ---- The draft

void DiagnosticsScreenModel::setRussian(bool russian) { russian_ = russian; }

// Like the other edit handlers, this clears the draft error, because that text described the draft
// before the edit. The draft is not checked again until buildIntake runs.
void DiagnosticsScreenModel::onIssueTypeChanged(SupportIssueType type) {
  draft_.issueType = type;
  draft_.supportDraftError.reset();
}

void DiagnosticsScreenModel::onContactMethodChanged(std::optional<SupportContactMethod> method) {
  draft_.contactMethod = method;
  draft_.supportDraftError.reset();
  if (!method) draft_.contact.clear();
}

void DiagnosticsScreenModel::onAttachmentToggled(SupportAttachmentKind kind) {
  // erase returns how many elements it removed: 1 means the kind was ticked and is now gone, 0
  // means it was absent and gets inserted. No limit on the number is applied at this point.
  if (!draft_.requestedAttachments.erase(kind)) draft_.requestedAttachments.insert(kind);
  draft_.supportDraftError.reset();
}

void DiagnosticsScreenModel::onContactEdited(std::string text) {
  draft_.contact = std::move(text);
  draft_.supportDraftError.reset();
}

// The text is stored as typed, line breaks included. Cleaning happens on a copy in buildIntake, so
// the draft never differs from what the user wrote.
void DiagnosticsScreenModel::onMessageEdited(std::string text) {
  draft_.message = std::move(text);
  draft_.supportDraftError.reset();
}

// Returns a complete intake, or nothing after putting a localized reason into the draft. The
// draft's own fields are read but not moved from, so the user can correct them and try again. Only
// the validation exception is handled; any other exception reaches the caller.
std::optional<SupportPacketIntake> DiagnosticsScreenModel::buildIntake() {
  try {
    // In this order, so that with several faults the contact's refusal is the one shown.
    std::optional<SupportContactInput> contact;
    const std::string trimmed(base::text::trimSpace(draft_.contact));
    // A chosen method with a blank field counts as giving no contact and is not an error. Text
    // without a method is ignored too.
    if (draft_.contactMethod && !trimmed.empty()) {
      switch (*draft_.contactMethod) {
        case SupportContactMethod::email:
          contact = SupportContactInput::email(trimmed);
          break;
        case SupportContactMethod::telegram:
          contact = SupportContactInput::telegram(trimmed);
          break;
        case SupportContactMethod::phone:
          contact = SupportContactInput::phone(trimmed);
          break;
        case SupportContactMethod::other:
          contact = SupportContactInput::other(trimmed);
          break;
      }
    }
    std::optional<SupportMessageInput> message;
    const std::string cleaned = cleanSupportMessage(draft_.message);
    // A message made up only of line breaks or tabs is cleaned to nothing and is sent as absent,
    // not as an empty message.
    if (!cleaned.empty()) message.emplace(cleaned);
    std::vector<SupportManualAttachment> attachments;
    // The form's order, not the set's.
    for (SupportAttachmentKind kind : supportAttachmentKinds()) {
      if (draft_.requestedAttachments.count(kind)) attachments.push_back({kind});
    }
    // The packet is constructed inside the try block, so a refusal by its constructor is reported
    // in the same way as one by the contact or message.
    return SupportPacketIntake(draft_.issueType, diagnosticsRequestClientStatus(),
                               std::move(contact), std::move(message), std::move(attachments));
  } catch (const SupportPacketValidationException& e) {
    // The text is fixed in the language set at this moment. A later setRussian does not translate
    // it; it stays until an edit clears it or another failed build replaces it.
    draft_.supportDraftError = supportDraftErrorMessage(e.code(), russian_);
    return std::nullopt;
  }
}

void DiagnosticsScreenModel::onExport(DiagnosticsScreenActions& actions) {
  std::optional<SupportPacketIntake> intake = buildIntake();
  // An invalid draft ends here without calling the actions; the reason is already in the draft,
  // where the form can show it.
  if (!intake) return;
  actions.assembleBundle(std::move(*intake));
}

// ---- The report panel

std::string receiptRetentionText(const network::ClientDiagnosticsUploadReceipt& receipt,
                                 bool russian) {
  // Collects the sentences first and joins them afterwards, so the optional support reference
  // needs no separator logic of its own.
  std::vector<std::string> parts;
  parts.push_back(russian ? "Срок хранения: " + std::to_string(receipt.retentionDays) + " дн."
                          : "Kept for " + std::to_string(receipt.retentionDays) + " days");
  if (receipt.supportTag) {
    parts.push_back(pick(russian, "Support reference: ", "Номер для поддержки: ") +
                    *receipt.supportTag);
  }
  std::string out;
  for (const std::string& part : parts) {
    // The Russian retention text already ends with the full stop of its abbreviation, so only a
    // space follows it; the English one gets ". ". For 30 days and a reference X1 the English
    // result is "Kept for 30 days. Support reference: X1". Checking the last byte is enough
    // because a full stop is a single byte in UTF-8.
    if (!out.empty()) out += out.back() == '.' ? " " : ". ";
    out += part;
  }
  return out;
}

// Derives the whole panel from the state. Without a report it offers the collect button; with one
// it offers the status line, the menu and, under further conditions, sending. Whatever is not set
// here keeps the default of the view structure.
ReportPanelView reportPanelView(const DiagnosticsViewState& state, bool russian) {
  ReportPanelView v;
  const bool hasReport = state.exportedJson.has_value();
  const bool hasPacket = state.exportedSupportPacketJson.has_value();
  if (hasReport) {
    v.reportStatus = state.exportedFile ? pick(russian, "File ready: vantorell-diagnostics.zip",
                                               "Файл готов: vantorell-diagnostics.zip")
                                        : pick(russian, "Report collected", "Отчёт собран");
    // Sending needs a packet and no copy left on the server: either nothing was uploaded, or the
    // upload was deleted. After a successful upload the button is therefore gone until the report
    // is deleted.
    if (hasPacket && (!state.uploadReceipt || state.uploadDeleted)) {
      v.uploadButton.shown = true;
      v.uploadButton.busy = state.isUploading;
      // The running upload is tested first, so sending again after a deletion shows the progress
      // label, not "Send again".
      v.uploadButton.label =
          state.isUploading ? pick(russian, "Sending report…", "Отправляем отчёт…")
          : state.uploadDeleted ? pick(russian, "Send again", "Отправить повторно")
                                : pick(russian, "Send to support", "Отправить в поддержку");
    }
    v.menuShown = true;
    v.menu.push_back({DiagnosticsMenuEntry::contactSupport,
                      pick(russian, "Contact support", "Написать в поддержку"),
                      "diagnostics.moreActions.contactSupport", true});
    v.menu.push_back({DiagnosticsMenuEntry::copyReport,
                      pick(russian, "Copy report", "Скопировать отчёт"),
                      "diagnostics.moreActions.copyReport", true});
    if (hasPacket) {
      v.menu.push_back({DiagnosticsMenuEntry::copyRequest,
                        pick(russian, "Copy request", "Скопировать обращение"),
                        "diagnostics.moreActions.copyRequest", true});
    }
    if (state.exportedFile) {
      v.menu.push_back({DiagnosticsMenuEntry::copyFilePath,
                        pick(russian, "Copy file path", "Скопировать путь к файлу"),
                        "diagnostics.moreActions.copyFilePath", true});
    }
    // The collect button exists only while there is no report, so this entry is the way to collect
    // another. It stays in the menu but is disabled while a collection is running.
    v.menu.push_back({DiagnosticsMenuEntry::collectAgain,
                      pick(russian, "Collect again", "Собрать заново"),
                      "diagnostics.moreActions.collectAgain", !state.isExporting});
  } else {
    v.exportButton.shown = true;
    v.exportButton.busy = state.isExporting;
    v.exportButton.label = state.isExporting
                               ? pick(russian, "Collecting report…", "Собираем отчёт…")
                               : pick(russian, "Collect report", "Собрать отчёт");
  }
  // Both errors are set whether or not a report exists, so a failed new collection is shown next
  // to the report that is still there.
  if (state.exportError) v.exportError = localizedStateMessage(*state.exportError, russian);
  if (state.uploadError) v.uploadError = localizedStateMessage(*state.uploadError, russian);

  if (hasPacket) {
    TicketContinuityView& t = v.ticket;
    // The deletion is tested before the receipt, because a state can hold both at once; in the
    // opposite order a deleted report would still be shown as an open request.
    if (state.uploadDeleted) {
      t.kind = TicketContinuityKind::deleted;
      t.first = pick(russian, "The report was deleted from the server.", "Отчёт удалён с сервера.");
      t.second = pick(russian, "A copy stays on this device. You can send it again.",
                      "Копия остаётся на устройстве — её можно отправить снова.");
    } else if (!state.uploadReceipt) {
      t.kind = TicketContinuityKind::beforeSending;
      t.first = pick(russian,
                     "After sending, you’ll see the request number and how long it’s kept. You "
                     "can delete it anytime.",
                     "После отправки появятся номер обращения и срок хранения. Отчёт можно "
                     "удалить в любой момент.");
    } else {
      t.kind = TicketContinuityKind::receipt;
      t.first =
          pick(russian, "Request created: ", "Обращение создано: ") + state.uploadReceipt->ticketId;
      t.second = receiptRetentionText(*state.uploadReceipt, russian);
      // The delete button depends on what the receipt allows; without that permission the ticket
      // shows only its number and retention text.
      if (state.uploadReceipt->deleteSupported) {
        t.deleteButton.shown = true;
        t.deleteButton.busy = state.isDeletingUpload;
        t.deleteButton.label =
            state.isDeletingUpload
                ? pick(russian, "Deleting report…", "Удаляем отчёт…")
                : pick(russian, "Delete report from server", "Удалить отчёт с сервера");
      }
    }
    // Stands outside the three branches, so a deletion error appears with whichever kind of ticket
    // is shown.
    if (state.deleteUploadError) {
      t.deleteError = localizedStateMessage(*state.deleteUploadError, russian);
    }
  }
  return v;
}

// ---- Copy and link actions

Future<bool> launchFirstPartyRecoveryUrl(std::shared_ptr<DiagnosticsScreenHost> host,
                                         std::string url) {
  const auto parsed = platform::Uri::parse(url);
  if (!url_safety::isUrlApproved(url) || !parsed ||
      base::text::asciiLower(parsed->scheme) != "https")
    co_return false;
  try {
    Future<bool> opening = host->openExternalUrl(url);
    const bool opened = co_await opening;
    co_return opened;
  } catch (const std::logic_error&) {
    // Logic errors, including derived types such as std::invalid_argument, are passed on to the
    // awaiting caller as programming mistakes. Everything else becomes false. This handler must
    // come before the catch-all, which would otherwise take them too.
    throw;
  } catch (...) {
    co_return false;
  }
}

Future<bool> copyReport(std::shared_ptr<DiagnosticsScreenHost> host, std::string text,
                        bool russian) {
  // The host and text are taken by value, so the coroutine holds its own copies across the wait,
  // even if the caller lets go of the host in the meantime.
  try {
    Future<void> copying = host->copyToClipboard(text);
    co_await copying;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    // This function reports its own failure, so callers that receive false must not show a second
    // notice. The result is false even when the page has gone and no notice could appear.
    if (host->mounted()) {
      host->showNotice(pick(russian, "The clipboard is unavailable. Copy the report manually.",
                            "Буфер обмена недоступен. Скопируйте отчёт вручную."),
                       kDiagnosticsShortNotice);
    }
    co_return false;
  }
  co_return true;
}

Future<void> onCopy(std::shared_ptr<DiagnosticsScreenHost> host, std::string text, bool russian) {
  Future<bool> copying = copyReport(host, std::move(text), russian);
  const bool copied = co_await copying;
  // Only success is announced here, since copyReport has already spoken on failure.
  if (copied && host->mounted()) {
    host->showNotice(
        pick(russian, "Report copied to the clipboard", "Отчёт скопирован в буфер обмена"),
        kDiagnosticsShortNotice);
  }
}

Future<void> onCopyAndOpenSupport(std::shared_ptr<DiagnosticsScreenHost> host, std::string text,
                                  std::string supportUrl, bool russian) {
  Future<bool> copying = copyReport(host, std::move(text), russian);
  const bool copied = co_await copying;
  // Copying comes first because both final notices say that the report is copied. If that failed,
  // or the page closed during the wait, support is not opened at all.
  if (!copied || !host->mounted()) co_return;
  Future<bool> opening = launchFirstPartyRecoveryUrl(host, supportUrl);
  const bool opened = co_await opening;
  // Opening the link is a second wait, so the page has to be checked again; the earlier answer may
  // no longer hold.
  if (!host->mounted()) co_return;
  host->showNotice(opened ? pick(russian, "Report copied. Paste it into the support chat.",
                                 "Отчёт скопирован. Вставьте его в чат поддержки.")
                          : pick(russian, "Report copied. Open support manually.",
                                 "Отчёт скопирован. Откройте поддержку вручную."),
                   kDiagnosticsLongNotice);
}

Future<void> onCopyFilePath(std::shared_ptr<DiagnosticsScreenHost> host, std::string path,
                            bool russian) {
  // The flag carries the outcome past the handlers, so success and failure share one mounted check
  // and one notice.
  bool copied = true;
  try {
    Future<void> copying = host->copyToClipboard(path);
    co_await copying;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    copied = false;
  }
  if (!host->mounted()) co_return;
  host->showNotice(copied ? pick(russian, "File path copied", "Путь к файлу скопирован")
                          : pick(russian, "The clipboard is unavailable. Copy the path manually.",
                                 "Буфер обмена недоступен. Скопируйте путь вручную."),
                   kDiagnosticsShortNotice);
}

Future<void> openRecoveryLink(std::shared_ptr<DiagnosticsScreenHost> host, std::string url,
                              bool russian) {
  Future<bool> opening = launchFirstPartyRecoveryUrl(host, url);
  const bool opened = co_await opening;
  // A link that opened needs no message. False covers a link refused by the checks as well as a
  // failed opening, and both continue to the copy below.
  if (opened || !host->mounted()) co_return;
  try {
    Future<void> copying = host->copyToClipboard(url);
    co_await copying;
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    // With neither the browser nor the clipboard available, it ends without a notice, because the
    // text below claims that the link was copied.
    co_return;
  }
  if (!host->mounted()) co_return;
  host->showNotice(pick(russian, "Couldn’t open the browser. Link copied.",
                        "Не удалось открыть браузер. Ссылка скопирована."),
                   kDiagnosticsLongNotice);
}

}  // namespace clientcore::diagnostics
