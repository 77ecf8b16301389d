/*
 * Turns what a customer enters for a support request, together with a diagnostics document, into
 * the JSON support packet. Message and contact text is trimmed and checked when the input objects
 * are created, and a failed check throws SupportPacketValidationException with a stable code.
 * SupportPacketIntake gathers those inputs, and the packet builder combines them with the
 * diagnostics, but only after the diagnostics show the required privacy flags. One correlation
 * key, hashed from the issue type, bundle hash and creation time, ties together the packet's tag,
 * handle and upload contract. Contact values are reduced to tokens and messages to redacted text
 * on the way out.
 */
#include "client/src/features/diagnostics/data/support_packet_intake.h"

#include <algorithm>
#include <array>
#include <climits>

#include "base/crypto/crypto.h"
#include "base/text/text.h"
#include "client/src/core/platform/redaction.h"
#include "client/src/core/text/js_regex.h"
#include "client/src/core/text/utf16.h"
#include "client/src/features/diagnostics/data/diagnostics_tier.h"
#include "client/src/features/diagnostics/data/network_diagnosis.h"

namespace clientcore::diagnostics {

using base::json::Json;
using text::JsRegex;

namespace {

// Pairs the two spellings of an enumerator: name is used by textForm, wire goes into the JSON.
// They differ only for some attachment kinds, such as screenRecording and screen_recording.
struct Member {
  std::string_view name;
  std::string_view wire;
};

// Rows in these tables are found by position, so their order must match the numeric values of the
// enumerators. Inserting or reordering an enumerator without moving its row would silently send
// another type's name.
constexpr std::array<Member, 6> kIssueTypes{{{"connection", "connection"},
                                             {"subscription", "subscription"},
                                             {"permissions", "permissions"},
                                             {"diagnostics", "diagnostics"},
                                             {"payment", "payment"},
                                             {"other", "other"}}};
constexpr std::array<Member, 4> kAttachmentKinds{{{"screenshot", "screenshot"},
                                                  {"screenRecording", "screen_recording"},
                                                  {"paymentReceipt", "payment_receipt"},
                                                  {"orderConfirmation", "order_confirmation"}}};
constexpr std::array<Member, 4> kContactMethods{
    {{"email", "email"}, {"telegram", "telegram"}, {"phone", "phone"}, {"other", "other"}}};

template <typename E, size_t N>
const Member& member(const std::array<Member, N>& members, E value) {
  // at() throws std::out_of_range for a value past the table, such as a new enumerator without a
  // row, where operator[] would read outside the array.
  return members.at(static_cast<size_t>(value));
}

const JsRegex& emailForm() {
  // Ignoring case matters because containsSensitiveContactValue applies this pattern to the value
  // as typed, before email() lowercases it. The anchors make it match a whole value, not an
  // address inside a longer text.
  static const JsRegex re(R"(^[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}$)", {.caseInsensitive = true});
  return re;
}
const JsRegex& telegramForm() {
  // The @ is optional and not counted in the length: @user_1 has six counted characters and
  // matches, while @abc has three and does not.
  static const JsRegex re(R"(^@?[A-Za-z0-9_]{5,32}$)");
  return re;
}
const JsRegex& phoneForm() {
  static const JsRegex re(R"(^\+?[0-9 ()-]{7,32}$)");
  return re;
}
const JsRegex& deviceIdentifierWords() {
  static const JsRegex re(R"(\b(?:hwid|device[_ -]?id|client[_ -]?device[_ -]?id)\b)",
                          {.caseInsensitive = true});
  return re;
}

[[noreturn]] void refuse(const char* code) { throw SupportPacketValidationException(code); }

bool hasUnsafeControlCharacter(std::string_view text) {
  for (char c : text) {
    // Without the cast, bytes of multi-byte UTF-8 characters would be negative where char is
    // signed, and would pass the <= 0x1f test as control characters.
    auto u = static_cast<unsigned char>(c);
    // Tab, CR and LF fall in this range too, so text with a line break in the middle is refused.
    if (u <= 0x1f || u == 0x7f) return true;
  }
  return false;
}

std::string sha256Hex(std::string_view text) {
  auto digest = base::crypto::sha256(text);
  return base::crypto::hexEncode(digest.data(), digest.size());
}

// A search the patterns give up on counts as a hit: the value is refused rather than trusted.
bool searches(const JsRegex& re, std::string_view text) {
  try {
    return re.search(text);
  } catch (const text::RegexMatchError&) {
    return true;
  }
}

// Decides whether a contact holds something other than the contact itself. It runs the log
// redactor over the value and asks whether anything changed beyond the masking expected for the
// chosen method; a true result makes validateContact refuse the value.
bool containsSensitiveContactValue(const std::string& value, SupportContactMethod method) {
  try {
    // Device identifier words count as sensitive for each contact method, even when the redactor
    // would leave the text alone.
    if (deviceIdentifierWords().search(value)) return true;
    // A value that is wholly phone-shaped is accepted before the redactor runs, since masking its
    // digits would otherwise look like a found secret.
    if (method == SupportContactMethod::phone && phoneForm().search(value)) return false;
    const std::string redacted = redactLogLine(value);
    if (redacted == value) return false;
    // An email contact is expected to be masked. emailForm is anchored, so replaceAll yields
    // either the bare token or the unchanged value; the contact passes only if the redactor
    // produced exactly that token and masked nothing else.
    if (method == SupportContactMethod::email &&
        redacted == emailForm().replaceAll(value, "[REDACTED_EMAIL]")) {
      return false;
    }
    if (method != SupportContactMethod::phone) return true;
    return redacted != phoneForm().replaceAll(value, "[REDACTED_PHONE]");
  } catch (const text::RegexMatchError&) {
    // A pattern that gives up leaves the question open, so the value is treated as sensitive.
    return true;
  }
}

// Shared gate for the contact factories; returns the trimmed value. The first failed check decides
// the code the caller sees, so reordering the checks changes which error is reported.
std::string validateContact(std::string_view raw, SupportContactMethod method) {
  std::string value(base::text::trimSpace(raw));
  if (value.empty()) refuse("support_contact_empty");
  // Length is counted in UTF-16 units, not bytes, so a character outside the basic plane counts as
  // two. Checking it here also keeps overlong text away from the patterns below.
  if (text::utf16Length(value) > kSupportContactMaxUnits) refuse("support_contact_too_long");
  if (hasUnsafeControlCharacter(value)) refuse("support_contact_contains_control_character");
  if (containsSensitiveContactValue(value, method)) {
    refuse("support_contact_contains_sensitive_value");
  }
  return value;
}

// Redacts a message until another pass changes nothing. A leftover such as token=[REDACTED] is
// collapsed to [REDACTED], so the key name beside the mask disappears as well.
std::string redactSupportMessage(std::string_view text) {
  static const JsRegex bearer(R"(\bBearer\s+\[REDACTED\])");
  static const JsRegex tokenPair(R"(\b(?:token|auth_token|api_token)=\[REDACTED\])",
                                 {.caseInsensitive = true});
  // Repeated until stable, so that the packet's own check accepts what it wrote.
  try {
    std::string current(text);
    for (int pass = 0; pass < 4; ++pass) {
      std::string s = redactUnstructuredDiagnosticsStable(current);
      s = bearer.replaceAll(s, "[REDACTED]");
      s = tokenPair.replaceAll(s, "[REDACTED]");
      // Pass 0 has only the raw input to compare with, so even harmless text takes two passes. The
      // text must settle by the third pass, because the fourth can only confirm it.
      if (pass > 0 && s == current) return s;
      current = std::move(s);
    }
  } catch (const text::RegexMatchError&) {
  }
  // Reached when the text is still changing after four passes or a pattern gives up. The whole
  // message is replaced, as a partly redacted one could still hold a secret.
  return "[REDACTED]";
}

// These values are fixed statements; nothing is inspected here. Anyone adding a field to the
// intake or packet must make sure the flags remain true. With forPacket the block also carries the
// runtime bundle flag, which requireAttachedDiagnosticsPrivacy demands of diagnostics too.
Json privacyBlock(bool forPacket) {
  Json p = Json::object();
  p["privacy_mode"] = true;
  p["support_packet_mode"] = "explicit_user_export";
  p["endpoint_values_masked"] = true;
  if (forPacket) {
    p["support_diagnostics_retention_days"] = 30;
    p["attached_diagnostics_privacy_proof"] = "explicit_raw_exclusion_flags";
    p["raw_runtime_bundle_included"] = false;
  }
  p["raw_contact_included"] = false;
  p["raw_credentials_included"] = false;
  p["raw_hwid_included"] = false;
  p["raw_subscription_links_included"] = false;
  p["raw_vpn_profile_uris_included"] = false;
  p["raw_network_identifiers_included"] = false;
  return p;
}

// Throws unless the diagnostics carry their own privacy proof. The checked argument skips only the
// scan for unredacted fields; the flags are still verified.
void requireAttachedDiagnosticsPrivacy(const Json& diagnostics, bool checked) {
  if (!checked && diagnosticsHasUnredactedSensitiveFields(diagnostics)) {
    refuse("support_diagnostics_secret_field_not_redacted");
  }
  const Json* privacy = nullptr;
  if (diagnostics.is_object()) {
    auto it = diagnostics.find("privacy");
    if (it != diagnostics.end() && it->is_object()) privacy = &*it;
  }
  // A flag counts only if it is present, a real boolean and equal to the wanted value. A missing
  // key or the string "false" fails. It dereferences privacy, so it must not be called while that
  // is null.
  auto flagIs = [&](const char* key, bool want) {
    auto it = privacy->find(key);
    return it != privacy->end() && it->is_boolean() && it->get<bool>() == want;
  };
  // The null test has to come first: short-circuiting keeps flagIs from running without a privacy
  // object. As refuse does not return, the loop below can rely on the pointer.
  if (privacy == nullptr || !flagIs("privacy_mode", true) ||
      !flagIs("endpoint_values_masked", true)) {
    refuse("support_diagnostics_privacy_proof_missing");
  }
  for (const char* key :
       {"raw_runtime_bundle_included", "raw_contact_included", "raw_credentials_included",
        "raw_hwid_included", "raw_subscription_links_included", "raw_vpn_profile_uris_included",
        "raw_network_identifiers_included"}) {
    if (!flagIs(key, false)) refuse("support_diagnostics_privacy_proof_missing");
  }
}

// Reads an optional counter. A missing key, a negative number, a string or a fraction, even 3.0,
// gives nullopt, so callers treat bad data like absent data.
std::optional<int64_t> readNonNegativeInt(const Json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find(key);
  if (it == map.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    // Values above INT64_MAX are clamped, because converting them to int64_t would turn them
    // negative.
    return it->get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX : it->get<int64_t>();
  }
  int64_t v = it->get<int64_t>();
  return v >= 0 ? std::optional<int64_t>(v) : std::nullopt;
}

// Carries only counts and the byte limit into the packet, not the log lines. Returns nullopt when
// the diagnostics say nothing about a log, so the packet omits the block instead of reporting
// zeros.
std::optional<Json> diagnosticsLogMetadata(const Json& diagnostics) {
  const RingLogMetadata ring = _ringLogMetadata(diagnostics);
  if (!ring.described) return std::nullopt;
  Json out = Json::object();
  out["format"] = "vantorell.diagnostics.log_metadata.v1";
  out["line_count"] = ring.lineCount;
  out["omitted_line_count"] = ring.omittedLineCount;
  out["truncated_line_count"] = ring.truncatedLineCount;
  out["limit_bytes"] = ring.limitBytes;
  return out;
}

std::optional<std::string> releaseCommitSha(const Json& diagnostics) {
  if (!diagnostics.is_object()) return std::nullopt;
  auto build = diagnostics.find("build");
  if (build == diagnostics.end() || !build->is_object()) return std::nullopt;
  auto sha = build->find("commit_sha");
  // An empty commit string is treated as absent, so the contract leaves the key out.
  if (sha == build->end() || !sha->is_string() || sha->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return sha->get<std::string>();
}

Json tagNames(const product_truth::ClientStatusPresentation& p) {
  Json tags = Json::array();
  for (auto tag : p.diagnosticTags)
    tags.push_back(product_truth::clientStatusDiagnosticTagName(tag));
  return tags;
}

// Describes how the packet can be uploaded and gives support what it needs to match it with a
// request. The tag, handle and key are passed in so that they equal those at the top of the
// packet.
Json buildUploadContract(const SupportPacketIntake& intake, const Json& diagnostics,
                         const std::string& tag, const std::string& handle,
                         const std::string& correlationKey) {
  const auto commit = releaseCommitSha(diagnostics);
  Json c = Json::object();
  c["upload_contract_format"] = "vantorell.support_upload_contract.v1";
  c["upload_state"] = "explicit_client_upload_available";
  c["support_entrypoint"] = "vantorell_client";
  c["support_channel"] = {{"type", "first_party_client"}, {"authentication", "client_bearer"}};
  c["live_upload_supported"] = true;
  c["diagnostics_auto_attached"] = true;
  // The intake has already dropped repeated kinds, so this counts distinct kinds and leaves out
  // the diagnostics bundle.
  c["manual_attachment_count"] = intake.requestedAttachments().size();
  if (commit) c["release_commit_sha"] = *commit;
  Json continuity = Json::object();
  continuity["source"] = "vantorell_client_diagnostics";
  continuity["support_tag"] = tag;
  continuity["correlation_handle"] = handle;
  continuity["correlation_key_sha256"] = correlationKey;
  if (commit) continuity["release_commit_sha"] = *commit;
  // Only the token for the contact method is written, and the message below shrinks to a yes or
  // no.
  if (intake.contact())
    continuity["customer_contact_redacted"] = redactedToken(intake.contact()->method());
  continuity["message_redacted"] = intake.message().has_value();
  const auto& status = intake.clientStatus();
  continuity["client_status"] = {
      {"id", status.code},
      {"diagnostics_tags", tagNames(status)},
      {"support_escalation", product_truth::clientSupportEscalationName(status.supportEscalation)}};
  c["operator_continuity"] = std::move(continuity);
  c["missing_live_proof"] = Json::array(
      {"support_ticket_id", "diagnostics_attachment_sha256_verified", "admin_dossier_visible"});
  return c;
}

}  // namespace

std::string_view wireName(SupportIssueType v) { return member(kIssueTypes, v).wire; }
std::string_view wireName(SupportAttachmentKind v) { return member(kAttachmentKinds, v).wire; }
std::string_view wireName(SupportContactMethod v) { return member(kContactMethods, v).wire; }
std::string textForm(SupportIssueType v) {
  return "SupportIssueType." + std::string(member(kIssueTypes, v).name);
}
std::string textForm(SupportAttachmentKind v) {
  return "SupportAttachmentKind." + std::string(member(kAttachmentKinds, v).name);
}
std::string textForm(SupportContactMethod v) {
  return "SupportContactMethod." + std::string(member(kContactMethods, v).name);
}

// The token depends on the method alone, so it reveals nothing of the value. The switch has no
// default, which lets compilers warn when a new enumerator is not handled.
std::string_view redactedToken(SupportContactMethod method) {
  switch (method) {
    case SupportContactMethod::email:
      return "[REDACTED_EMAIL]";
    case SupportContactMethod::telegram:
      return "[REDACTED_TELEGRAM]";
    case SupportContactMethod::phone:
      return "[REDACTED_PHONE]";
    case SupportContactMethod::other:
      break;
  }
  return "[REDACTED_CONTACT]";
}

// Collects log figures from explicit counters, falling back to the log list for the line count. An
// empty list still counts as described, with zero lines.
RingLogMetadata _ringLogMetadata(const Json& diagnostics) {
  auto lines = readNonNegativeInt(diagnostics, "ring_log_line_count");
  auto omitted = readNonNegativeInt(diagnostics, "ring_log_omitted_line_count");
  auto truncated = readNonNegativeInt(diagnostics, "ring_log_truncated_line_count");
  auto limit = readNonNegativeInt(diagnostics, "ring_log_limit_bytes");
  const Json* ring = nullptr;
  if (diagnostics.is_object()) {
    auto it = diagnostics.find("ring_log");
    // log_lines is consulted only if ring_log is missing or null. A ring_log of another non-list
    // type is kept, and then no list is counted.
    if (it == diagnostics.end() || it->is_null()) it = diagnostics.find("log_lines");
    if (it != diagnostics.end()) ring = &*it;
  }
  const bool ringIsList = ring != nullptr && ring->is_array();
  RingLogMetadata out;
  out.described = lines || omitted || truncated || limit || ringIsList;
  // A valid counter wins over the list size, and both are capped at 200: a counter of 350 gives
  // 200, and with no counter a list of 12 entries gives 12.
  out.lineCount = std::min<int64_t>(lines ? *lines : (ringIsList ? int64_t(ring->size()) : 0), 200);
  out.omittedLineCount = omitted.value_or(0);
  out.truncatedLineCount = truncated.value_or(0);
  // The default is 9 * 1024 * 1024 bytes.
  out.limitBytes = limit.value_or(9437184);
  return out;
}

// The base class is initialised before code_, so the text is built from code before it is moved
// away.
SupportPacketValidationException::SupportPacketValidationException(std::string code)
    : std::runtime_error("SupportPacketValidationException: " + code), code_(std::move(code)) {}

// Keeps the trimmed but unredacted text; redaction happens in toJson. The limit applies after
// trimming, so surrounding spaces do not count.
SupportMessageInput::SupportMessageInput(std::string_view raw) : text_(base::text::trimSpace(raw)) {
  if (text_.empty()) refuse("support_message_empty");
  if (text::utf16Length(text_) > kSupportMessageMaxUnits) refuse("support_message_too_long");
  if (hasUnsafeControlCharacter(text_)) refuse("support_message_contains_control_character");
}

Json SupportMessageInput::toJson() const {
  const std::string redacted = redactSupportMessage(text_);
  Json out = Json::object();
  out["redacted"] = redacted;
  // The hash covers the redacted text, so a receiver can check it against the field above. The
  // length below is that of the original trimmed text and may therefore differ from the redacted
  // one.
  out["sha256"] = sha256Hex(redacted);
  out["length"] = text::utf16Length(text_);
  return out;
}

SupportContactInput SupportContactInput::email(std::string_view raw) {
  // Validation sees the text as typed; lowercasing follows, so addresses differing only in ASCII
  // case are stored alike.
  std::string value = base::text::asciiLower(validateContact(raw, SupportContactMethod::email));
  if (!searches(emailForm(), value)) refuse("support_contact_email_invalid");
  return SupportContactInput(SupportContactMethod::email, std::move(value));
}

SupportContactInput SupportContactInput::telegram(std::string_view raw) {
  // A leading @ is kept as entered, so the stored value and its reported length depend on whether
  // the customer typed it.
  std::string value = validateContact(raw, SupportContactMethod::telegram);
  if (!searches(telegramForm(), value)) refuse("support_contact_telegram_invalid");
  return SupportContactInput(SupportContactMethod::telegram, std::move(value));
}

SupportContactInput SupportContactInput::phone(std::string_view raw) {
  std::string value = validateContact(raw, SupportContactMethod::phone);
  if (!searches(phoneForm(), value)) refuse("support_contact_phone_invalid");
  return SupportContactInput(SupportContactMethod::phone, std::move(value));
}

// There is no form to match here, so validateContact is the only gate: text that the redactor
// would alter is refused.
SupportContactInput SupportContactInput::other(std::string_view raw) {
  return SupportContactInput(SupportContactMethod::other,
                             validateContact(raw, SupportContactMethod::other));
}

// Writes the method, its token and the length, but neither the value nor a hash of it, which is
// what fingerprint_included states.
Json SupportContactInput::toJson() const {
  Json out = Json::object();
  out["method"] = wireName(method_);
  out["redacted"] = redactedToken(method_);
  out["length"] = text::utf16Length(value_);
  out["fingerprint_included"] = false;
  return out;
}

// Announces a file the customer is still to add by hand; no name, size or content is recorded.
Json SupportManualAttachment::toJson() const {
  Json out = Json::object();
  out["kind"] = wireName(kind);
  out["source"] = "customer_manual_attachment";
  out["state"] = "pending_manual_attach";
  return out;
}

SupportPacketIntake::SupportPacketIntake(SupportIssueType issueType,
                                         product_truth::ClientStatusPresentation clientStatus,
                                         std::optional<SupportContactInput> contact,
                                         std::optional<SupportMessageInput> message,
                                         std::vector<SupportManualAttachment> attachments)
    : issueType_(issueType),
      clientStatus_(std::move(clientStatus)),
      contact_(std::move(contact)),
      message_(std::move(message)) {
  // Keeps the first attachment of each kind, in the order given.
  for (const auto& a : attachments) {
    bool seen = false;
    for (const auto& kept : attachments_) seen = seen || kept.kind == a.kind;
    if (!seen) attachments_.push_back(a);
  }
  // The limit is checked after duplicates are dropped: two screenshots and a payment receipt count
  // as two.
  if (attachments_.size() > kSupportMaxAttachments) refuse("support_attachment_limit_exceeded");
}

// Serialises the intake alone. The packet builder does not call this but assembles the parts
// itself, so a field added here does not reach the packet. Absent contact, message and attachments
// are left out, not written as null.
Json SupportPacketIntake::toJson() const {
  Json out = Json::object();
  out["format"] = "vantorell.support_intake.v1";
  out["issue_type"] = wireName(issueType_);
  if (contact_) out["contact"] = contact_->toJson();
  if (message_) out["message"] = message_->toJson();
  out["client_status"] = toSupportPacketJson(clientStatus_);
  if (!attachments_.empty()) {
    Json list = Json::array();
    for (const auto& a : attachments_) list.push_back(a.toJson());
    out["requested_attachments"] = std::move(list);
  }
  out["privacy"] = privacyBlock(false);
  return out;
}

Json toSupportPacketJson(const product_truth::ClientStatusAction& action) {
  Json out = Json::object();
  out["id"] = product_truth::clientStatusActionIdName(action.id);
  out["label_ru"] = action.label;
  return out;
}

// The status code becomes the id and the title goes out as label_ru. Secondary actions keep their
// order, and the array is written even when empty.
Json toSupportPacketJson(const product_truth::ClientStatusPresentation& p) {
  Json out = Json::object();
  out["format"] = "vantorell.client_status_presentation.v1";
  out["id"] = p.code;
  out["severity"] = product_truth::clientStatusSeverityName(p.severity);
  out["label_ru"] = p.title;
  out["primary_action"] = toSupportPacketJson(p.primaryAction);
  Json secondary = Json::array();
  for (const auto& a : p.secondaryActions) secondary.push_back(toSupportPacketJson(a));
  out["secondary_actions"] = std::move(secondary);
  out["diagnostics_tags"] = tagNames(p);
  out["support_escalation"] = product_truth::clientSupportEscalationName(p.supportEscalation);
  return out;
}

// Entry point for callers that have not scanned the diagnostics: passing false makes the scan for
// unredacted fields run.
Json buildSupportPacket(base::time::UtcMicros exportTime, const Json& diagnostics,
                        const std::string& diagnosticsSha256, size_t diagnosticsByteLength,
                        const SupportPacketIntake& intake) {
  return _buildSupportPacket(exportTime, diagnostics, diagnosticsSha256, diagnosticsByteLength,
                             intake, false);
}

// Passing true for diagnosticsChecked is right only if this same document has already passed
// diagnosticsHasUnredactedSensitiveFields. The hash and byte length are copied as given, so the
// caller must take them from the bundle it attaches.
Json _buildSupportPacket(base::time::UtcMicros exportTime, const Json& diagnostics,
                         const std::string& diagnosticsSha256, size_t diagnosticsByteLength,
                         const SupportPacketIntake& intake, bool diagnosticsChecked) {
  // Must stay first, so that refused diagnostics throw before any of their content is read into a
  // packet.
  requireAttachedDiagnosticsPrivacy(diagnostics, diagnosticsChecked);
  const std::string createdAt = base::time::formatIso8601Utc(exportTime);
  const std::string issue(wireName(intake.issueType()));
  // The three hashed parts also appear in the packet, as issue_type, the bundle's sha256 and
  // created_at, so the key can be recomputed from it. Contact and message play no part: packets
  // that differ only in those share a key.
  const std::string correlationKey = sha256Hex(issue + "|" + diagnosticsSha256 + "|" + createdAt);
  std::string tagIssue = base::text::asciiUpper(issue);
  // Keeps hyphens as the tag's separators if an issue name with an underscore is added; none has
  // one now.
  for (char& c : tagIssue) c = c == '_' ? '-' : c;
  const std::string shortKey = correlationKey.substr(0, 12);
  // For a payment issue whose key starts with 3fa9c01b77de, the tag is VT-PAYMENT-3FA9C01B77DE and
  // the handle is vantorell:payment:3fa9c01b77de.
  const std::string supportTag = "VT-" + tagIssue + "-" + base::text::asciiUpper(shortKey);
  const std::string handle = "vantorell:" + issue + ":" + shortKey;

  Json attachments = Json::array();
  Json bundle = Json::object();
  bundle["name"] = "vantorell-diagnostics.zip";
  bundle["mime_type"] = "application/zip";
  bundle["source"] = "redacted_host_diagnostics";
  bundle["state"] = "attached_local_bundle";
  bundle["size_bytes"] = diagnosticsByteLength;
  bundle["sha256"] = diagnosticsSha256;
  // The diagnostics bundle is the first entry; the customer's files follow as placeholders without
  // size or hash.
  attachments.push_back(std::move(bundle));
  for (const auto& a : intake.requestedAttachments()) {
    Json entry = Json::object();
    entry["name"] = "customer-" + std::string(wireName(a.kind));
    entry["mime_type"] = "application/octet-stream";
    entry["source"] = "customer_manual_attachment";
    entry["state"] = "pending_manual_attach";
    entry["kind"] = wireName(a.kind);
    attachments.push_back(std::move(entry));
  }

  // A null value that memberOf can return by reference for an absent key. It has to outlive the
  // lambda's calls, as a local inside the lambda would leave a dangling reference.
  const Json none;
  auto memberOf = [&](const char* key) -> const Json& {
    if (!diagnostics.is_object()) return none;
    auto it = diagnostics.find(key);
    return it == diagnostics.end() ? none : *it;
  };

  Json packet = Json::object();
  packet["format"] = "vantorell.support_packet.v1";
  packet["tier"] = "support";
  packet["created_at"] = createdAt;
  packet["issue_type"] = issue;
  packet["client_status"] = toSupportPacketJson(intake.clientStatus());
  packet["correlation_key_sha256"] = correlationKey;
  packet["correlation_handle"] = handle;
  packet["support_tag"] = supportTag;
  if (intake.contact()) packet["contact"] = intake.contact()->toJson();
  if (intake.message()) packet["message"] = intake.message()->toJson();
  // The summary and diagnosis are copied in their sanitised form, and the key is left out when the
  // sanitiser returns nothing.
  if (auto summary = sanitizeSupportSummary(memberOf("support_summary"))) {
    packet["support_summary"] = *summary;
  }
  if (auto diagnosis = sanitizeNetworkDiagnosis(memberOf("network_diagnosis"))) {
    packet["network_diagnosis"] = *diagnosis;
  }
  if (auto log = diagnosticsLogMetadata(diagnostics)) packet["diagnostics_log_metadata"] = *log;
  // Reads attachments, so it must run before the list is moved into the packet on the next
  // statement.
  packet["tier_metadata"] =
      buildSupportTierMetadata(attachments, handle, issue, memberOf("support_summary"), supportTag);
  packet["attachments"] = std::move(attachments);
  Json continuation = Json::object();
  continuation["customer_visible_thread_state"] = "local_packet_ready_for_explicit_upload";
  continuation["admin_packet_state"] = "pending_explicit_upload";
  continuation["collect_state"] = "redacted_bundle_collected";
  continuation["send_state"] = "explicit_client_upload_available";
  const Json contract =
      buildUploadContract(intake, diagnostics, supportTag, handle, correlationKey);
  // Flattens the contract into continuation beside the four states above. A contract key with the
  // same name would overwrite the state; at present none coincide.
  for (auto it = contract.begin(); it != contract.end(); ++it) continuation[it.key()] = *it;
  packet["continuation"] = std::move(continuation);
  packet["privacy"] = privacyBlock(true);
  return packet;
}

}  // namespace clientcore::diagnostics
