#pragma once

// What the user asks support, and the support packet that travels with the diagnostics bundle:
// the issue, the description and contact only in redacted form, the correlation key, support
// tag and handle, and the attachments.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/features/product_truth/client_status_taxonomy.h"

namespace clientcore::diagnostics {

enum class SupportIssueType { connection, subscription, permissions, diagnostics, payment, other };
enum class SupportAttachmentKind { screenshot, screenRecording, paymentReceipt, orderConfirmation };
enum class SupportContactMethod { email, telegram, phone, other };

std::string_view wireName(SupportIssueType value);
std::string_view wireName(SupportAttachmentKind value);
std::string_view wireName(SupportContactMethod value);
std::string textForm(SupportIssueType value);
std::string textForm(SupportAttachmentKind value);
std::string textForm(SupportContactMethod value);
// The token that stands for a contact of this kind in every JSON ("[REDACTED_EMAIL]").
std::string_view redactedToken(SupportContactMethod method);

inline constexpr size_t kSupportMessageMaxUnits = 500;
inline constexpr size_t kSupportContactMaxUnits = 120;
inline constexpr size_t kSupportMaxAttachments = 3;

// A refused input or packet, with one snake_case code; prints as the class name, ": " and it.
class SupportPacketValidationException : public std::runtime_error {
 public:
  explicit SupportPacketValidationException(std::string code);
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// The user's description; the unredacted text is never written anywhere.
class SupportMessageInput {
 public:
  // Trimmed and validated; throws SupportPacketValidationException.
  explicit SupportMessageInput(std::string_view text);
  const std::string& text() const { return text_; }
  // "redacted", "sha256" of the redacted text, "length" of the validated text in UTF-16 units.
  base::json::Json toJson() const;

 private:
  std::string text_;
};

// A way to reach the user; only its method and length ever leave the client.
class SupportContactInput {
 public:
  static SupportContactInput email(std::string_view value);
  static SupportContactInput telegram(std::string_view value);
  static SupportContactInput phone(std::string_view value);
  static SupportContactInput other(std::string_view value);
  SupportContactMethod method() const { return method_; }
  const std::string& value() const { return value_; }
  base::json::Json toJson() const;

 private:
  SupportContactInput(SupportContactMethod method, std::string value)
      : method_(method), value_(std::move(value)) {}
  SupportContactMethod method_;
  std::string value_;
};

struct SupportManualAttachment {
  SupportAttachmentKind kind;
  base::json::Json toJson() const;
};

class SupportPacketIntake {
 public:
  // Repeated kinds go (the first of each stays); more than three left throws
  // "support_attachment_limit_exceeded".
  SupportPacketIntake(SupportIssueType issueType,
                      product_truth::ClientStatusPresentation clientStatus,
                      std::optional<SupportContactInput> contact = std::nullopt,
                      std::optional<SupportMessageInput> message = std::nullopt,
                      std::vector<SupportManualAttachment> attachments = {});
  SupportIssueType issueType() const { return issueType_; }
  const product_truth::ClientStatusPresentation& clientStatus() const { return clientStatus_; }
  const std::optional<SupportContactInput>& contact() const { return contact_; }
  const std::optional<SupportMessageInput>& message() const { return message_; }
  const std::vector<SupportManualAttachment>& requestedAttachments() const { return attachments_; }
  base::json::Json toJson() const;

 private:
  SupportIssueType issueType_;
  product_truth::ClientStatusPresentation clientStatus_;
  std::optional<SupportContactInput> contact_;
  std::optional<SupportMessageInput> message_;
  std::vector<SupportManualAttachment> attachments_;
};

// The status presentation's and its actions' packet JSON; member names as declared.
base::json::Json toSupportPacketJson(const product_truth::ClientStatusPresentation& presentation);
base::json::Json toSupportPacketJson(const product_truth::ClientStatusAction& action);

// The diagnostic ring log's figures in a diagnostics object: counts that are integers of 0 or
// more, the line count at most 200 (else the ring log list's length), the limit 9437184 when
// absent. `described` is false when none of the four counts is there and no ring log list.
struct RingLogMetadata {
  int64_t lineCount = 0;
  int64_t omittedLineCount = 0;
  int64_t truncatedLineCount = 0;
  int64_t limitBytes = 9437184;
  bool described = false;
};
RingLogMetadata _ringLogMetadata(const base::json::Json& diagnostics);

// The packet for one export; throws SupportPacketValidationException when the diagnostics still
// hold an unredacted value or lack the privacy proof.
base::json::Json buildSupportPacket(base::time::UtcMicros exportTime,
                                    const base::json::Json& diagnostics,
                                    const std::string& diagnosticsSha256,
                                    size_t diagnosticsByteLength,
                                    const SupportPacketIntake& intake);
// The same for diagnostics the caller already knows the redaction checker accepts (it ran the
// checker itself, or the redaction that wrote them proved it): the checker is not run again
// over a report of megabytes.
base::json::Json _buildSupportPacket(base::time::UtcMicros exportTime,
                                     const base::json::Json& diagnostics,
                                     const std::string& diagnosticsSha256,
                                     size_t diagnosticsByteLength,
                                     const SupportPacketIntake& intake, bool diagnosticsChecked);

}  // namespace clientcore::diagnostics
