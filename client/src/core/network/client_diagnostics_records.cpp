/*
 * Turns the service's diagnostics answers into checked records and writes an observability event
 * back to JSON. The readers first check the key set or fixed strings, then single values, and
 * throw FormatException at the first rule that fails, so a caller gets either a complete record or
 * none. The presence checks come first because the later code dereferences member pointers without
 * testing them for null. Some members are checked but not kept, such as the checksum and expiry
 * time of an upload receipt.
 */
#include "client/src/core/network/client_diagnostics_records.h"

#include <array>
#include <set>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_readers.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::network {

using base::async::FormatException;
using base::json::Json;

namespace {

// Shared by the event's reader and writer, so what toJson emits passes the format check in
// fromJson.
constexpr std::string_view kEventFormat = "vantorell.client-observability-event.v1";

// The length is exact and counts hex digits of four bits: 32 for a 128-bit event id, 64 for a
// SHA-256 checksum. Uppercase digits are refused, so a value has a single accepted spelling.
bool isLowerHex(std::string_view s, size_t length) {
  if (s.size() != length) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Finds the enumerator by casting 0 to N-1 and comparing wire names, so the enumerators must be
// contiguous from zero and N must cover them. An enumerator added past N would be written by
// toJson but refused here. A missing member, a non-string and an unknown name all end in the same
// exception.
template <typename E, size_t N>
E parseObservabilityEnum(const Json& json, std::string_view key) {
  const Json* v = _memberOf(json, key);
  if (v != nullptr && v->is_string()) {
    for (size_t i = 0; i < N; ++i) {
      if (wireName(static_cast<E>(i)) == v->get_ref<const std::string&>()) {
        return static_cast<E>(i);
      }
    }
  }
  throw FormatException("Client observability " + std::string(key) + " is invalid");
}

// Equal size plus the presence of each listed key rules out extras, provided the list holds no
// duplicates. With six keys expected, an object that has "extra" in place of "phase" passes the
// size test but fails the lookup.
bool hasExactly(const Json& json, std::initializer_list<std::string_view> keys) {
  if (!json.is_object() || json.size() != keys.size()) return false;
  for (auto key : keys) {
    if (!json.contains(std::string(key))) return false;
  }
  return true;
}

// Accepts null and answers false, so the result of _memberOf can be passed in directly even when
// the key may be absent.
bool isString(const Json* v, std::string_view text) {
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == text;
}

// Absent and null both pass, but an empty string does not. The maximum counts UTF-16 units, so 40
// emoji outside the basic plane already fill a limit of 80.
void checkOptionalLabel(const Json& json, std::string_view key, size_t maximum) {
  const Json* v = _memberOf(json, key);
  if (v == nullptr || v->is_null()) return;
  bool ok = v->is_string();
  if (ok) {
    const std::string& text = v->get_ref<const std::string&>();
    size_t units = text::utf16Length(text);
    ok = units >= 1 && units <= maximum;
    // Control characters are looked for byte by byte. The cast matters where char is signed: bytes
    // of multi-byte UTF-8 characters would otherwise be negative and fail the 0x20 test.
    for (char c : text) ok = ok && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  }
  if (!ok) throw FormatException("Client diagnostics " + std::string(key) + " is invalid");
}

}  // namespace

// The size is in bytes, which equals characters here because anything outside ASCII is refused.
// Null is ruled out before the pointer is used, and the caller receives its own copy.
std::string _validatedClientDiagnosticsId(const Json* value, std::string_view key) {
  bool ok = value != nullptr && value->is_string();
  if (ok) {
    const std::string& id = value->get_ref<const std::string&>();
    ok = !id.empty() && id.size() <= 128;
    for (char c : id) {
      ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-');
    }
  }
  if (!ok) throw FormatException("Client diagnostics " + std::string(key) + " is invalid");
  return value->get<std::string>();
}

// The key check must stay first: it guarantees that event_id and occurred_at exist, which the
// dereferences below rely on.
ClientObservabilityEvent ClientObservabilityEvent::fromJson(const Json& json) {
  if (!hasExactly(json,
                  {"format", "event_id", "event_kind", "occurred_at", "phase", "failure_class"})) {
    throw FormatException("Client observability event must contain only the defined fields");
  }
  if (!isString(_memberOf(json, "format"), kEventFormat)) {
    throw FormatException("Client observability event format is invalid");
  }
  const Json* id = _memberOf(json, "event_id");
  if (!id->is_string() || !isLowerHex(id->get_ref<const std::string&>(), 32)) {
    throw FormatException("Client observability event id must be 128-bit lowercase hex");
  }
  const Json* occurred = _memberOf(json, "occurred_at");
  // A non-string becomes an empty optional here, so it fails with the same message as text that
  // does not parse.
  auto at =
      occurred->is_string() ? base::time::parseIso8601(occurred->get<std::string>()) : std::nullopt;
  if (!at) throw FormatException("Client observability event timestamp is invalid");
  ClientObservabilityEvent out;
  out.eventId = id->get<std::string>();
  out.occurredAt = *at;
  // The template counts must follow the enums: raise them when an enumerator is appended, or its
  // wire name will be rejected.
  out.eventKind = parseObservabilityEnum<ClientObservabilityEventKind, 3>(json, "event_kind");
  out.phase = parseObservabilityEnum<ClientObservabilityPhase, 13>(json, "phase");
  out.failureClass =
      parseObservabilityEnum<ClientObservabilityFailureClass, 13>(json, "failure_class");
  return out;
}

// Writes the same six keys that fromJson demands; a further member would make its exact key check
// refuse the result.
Json ClientObservabilityEvent::toJson() const {
  Json out = Json::object();
  out["format"] = kEventFormat;
  out["event_id"] = eventId;
  out["event_kind"] = wireName(eventKind);
  out["phase"] = wireName(phase);
  out["failure_class"] = wireName(failureClass);
  out["occurred_at"] = base::time::formatIso8601Utc(occurredAt);
  return out;
}

// "duplicate" must be present and boolean, but its value is not looked at, so true and false are
// both accepted. Extra members are tolerated here, unlike in the receipts.
void _checkObservabilityAcknowledgement(const Json& json) {
  const Json* duplicate = _memberOf(json, "duplicate");
  if (!isString(_memberOf(json, "format"), "vantorell.client-observability-event-ack.v1") ||
      !isString(_memberOf(json, "status"), "accepted") || duplicate == nullptr ||
      !duplicate->is_boolean()) {
    throw FormatException("Client observability event acknowledgement is invalid");
  }
}

// Eight keys are required, two more are optional, and others are refused. The optional labels are
// validated even though correlation_handle is not stored.
ClientDiagnosticsUploadReceipt ClientDiagnosticsUploadReceipt::fromJson(const Json& json) {
  static const std::set<std::string> kRequired = {
      "format",          "status",     "attachment_id",  "ticket_id",
      "checksum_sha256", "expires_at", "retention_days", "delete_supported"};
  // Starts false for a non-object, and the loop can only clear it, so no other kind of value gets
  // past the check below.
  bool keysOk = json.is_object();
  size_t required = 0;
  for (const auto& [key, value] : json.items()) {
    if (kRequired.contains(key)) {
      ++required;
    } else if (key != "support_tag" && key != "correlation_handle") {
      keysOk = false;
    }
  }
  // Object keys are unique, so counting eight matches proves that all the required keys are there
  // and makes the later dereferences valid.
  if (!keysOk || required != kRequired.size() ||
      !isString(_memberOf(json, "format"), "vantorell.client-diagnostics-upload-receipt.v1") ||
      !isString(_memberOf(json, "status"), "accepted")) {
    throw FormatException("Client diagnostics upload receipt is invalid");
  }
  ClientDiagnosticsUploadReceipt out;
  out.attachmentId =
      _validatedClientDiagnosticsId(_memberOf(json, "attachment_id"), "attachment_id");
  out.ticketId = _validatedClientDiagnosticsId(_memberOf(json, "ticket_id"), "ticket_id");
  const Json* checksum = _memberOf(json, "checksum_sha256");
  if (!checksum->is_string() || !isLowerHex(checksum->get_ref<const std::string&>(), 64)) {
    throw FormatException("Client diagnostics receipt checksum is invalid");
  }
  const Json* expires = _memberOf(json, "expires_at");
  const Json* days = _memberOf(json, "retention_days");
  const Json* deletable = _memberOf(json, "delete_supported");
  std::optional<int64_t> dayCount;
  // The unsigned case is tested first and bounded before the cast, so 18446744073709551615 leaves
  // dayCount empty instead of wrapping to -1. Negative integers take the second branch and fail
  // the lower bound; a float such as 30.0 takes neither and is refused as well.
  if (days->is_number_unsigned()) {
    if (days->get<uint64_t>() <= 365) dayCount = static_cast<int64_t>(days->get<uint64_t>());
  } else if (days->is_number_integer()) {
    dayCount = days->get<int64_t>();
  }
  bool retentionOk = expires->is_string() &&
                     base::time::parseIso8601(expires->get<std::string>()).has_value() &&
                     dayCount && *dayCount >= 1 && *dayCount <= 365 && deletable->is_boolean();
  if (!retentionOk) throw FormatException("Client diagnostics receipt retention is invalid");
  checkOptionalLabel(json, "support_tag", 80);
  checkOptionalLabel(json, "correlation_handle", 160);
  out.retentionDays = *dayCount;
  out.deleteSupported = deletable->get<bool>();
  const Json* tag = _memberOf(json, "support_tag");
  // A null tag has passed the label check, so the type is tested again and supportTag stays empty
  // for it.
  if (tag != nullptr && tag->is_string()) out.supportTag = tag->get<std::string>();
  return out;
}

// Three keys and no others are allowed; the returned id lets the caller see which attachment was
// deleted.
ClientDiagnosticsDeleteReceipt ClientDiagnosticsDeleteReceipt::fromJson(const Json& json) {
  if (!hasExactly(json, {"format", "status", "attachment_id"}) ||
      !isString(_memberOf(json, "format"), "vantorell.client-diagnostics-delete-receipt.v1") ||
      !isString(_memberOf(json, "status"), "deleted")) {
    throw FormatException("Client diagnostics delete receipt is invalid");
  }
  return ClientDiagnosticsDeleteReceipt{
      _validatedClientDiagnosticsId(_memberOf(json, "attachment_id"), "attachment_id")};
}

}  // namespace clientcore::network
