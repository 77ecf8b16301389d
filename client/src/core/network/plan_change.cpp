/*
 * Reads and writes the JSON records of a plan change, strictly: a reply either yields a complete
 * record or throws FormatException. Small readers fetch one member each, check its type and range,
 * and name the key in the error; the fromJson functions are sequences of such calls. Several calls
 * discard their result, because the member must be well formed even though the record does not
 * keep it. The quote reader is shared by the option list and the execution answer, and a quote
 * held in an action supplies the signature and target that go back in the request. Service refusal
 * codes are mapped separately, and that mapping does not throw on an unknown code.
 */
#include "client/src/core/network/plan_change.h"

#include <array>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::plans {

using base::async::FormatException;
using base::json::Json;
using network::_memberOf;

namespace {

FormatException invalid(std::string_view key) {
  return FormatException("plan change " + std::string(key) + " is invalid");
}

bool isNonEmptyText(const Json* v) {
  return v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty();
}

// An empty string is refused just like a missing member, so callers can rely on the returned text
// having at least one character.
std::string required(const Json& json, std::string_view key) {
  const Json* v = _memberOf(json, key);
  if (!isNonEmptyText(v)) throw invalid(key);
  return v->get<std::string>();
}

// Absent or null: none; otherwise the required form.
std::optional<std::string> optionalRequired(const Json& json, std::string_view key) {
  const Json* v = _memberOf(json, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  // Reads the member a second time through the strict reader, so an empty string or a number
  // throws here instead of counting as absent.
  return required(json, key);
}

// Absent or null: none; any string is kept.
std::optional<std::string> optionalString(const Json& json, std::string_view key) {
  const Json* v = _memberOf(json, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw invalid(key);
  return v->get<std::string>();
}

// Accepts three exact, case-sensitive codes, so "rub" throws. The caller supplies the whole
// message because this error does not follow the "plan change <key> is invalid" pattern.
std::string currency(const Json& json, std::string_view key, const char* message) {
  const Json* v = _memberOf(json, key);
  if (v != nullptr && v->is_string() && (*v == "RUB" || *v == "USD" || *v == "BYN")) {
    return v->get<std::string>();
  }
  throw FormatException(message);
}

// Reads a whole number from 0 to the int64_t maximum. A fraction, a negative number or a numeric
// string throws, and zero passes, so a caller that needs a positive amount has to check that
// itself.
int64_t minor(const Json& json, std::string_view key) {
  const Json* v = _memberOf(json, key);
  if (v == nullptr || !v->is_number_integer()) throw invalid(key);
  // Unsigned values are compared as uint64_t first, since casting a larger one to int64_t would
  // not preserve it. The signed case further down only needs the test for negatives.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw invalid(key);
    }
    return static_cast<int64_t>(v->get<uint64_t>());
  }
  if (v->get<int64_t>() < 0) throw invalid(key);
  return v->get<int64_t>();
}

std::optional<int64_t> optionalMinor(const Json& json, std::string_view key) {
  const Json* v = _memberOf(json, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return minor(json, key);
}

// An ISO 8601 date-time that names its zone ("Z" or an offset).
base::time::UtcMicros date(const Json& json, std::string_view key) {
  const Json* v = _memberOf(json, key);
  if (v == nullptr || !v->is_string()) throw invalid(key);
  const std::string& text = v->get_ref<const std::string&>();
  // The search for an offset sign starts at the date-time separator, because the date has hyphens
  // of its own. In "2030-01-02T10:00:00" the separator is at index 10 and no sign follows, so the
  // text counts as unzoned; with "+03:00" appended it counts as zoned.
  size_t timeStart = text.find_first_of("Tt ");
  bool zoned = false;
  if (timeStart != std::string::npos && !text.empty()) {
    char last = text.back();
    zoned = last == 'Z' || last == 'z' || text.find_first_of("+-", timeStart) != std::string::npos;
  }
  // Text without a zone never reaches the parser and fails like unparsable text, so a time of
  // unknown offset cannot be taken for UTC.
  auto parsed = zoned ? base::time::parseIso8601(text) : std::nullopt;
  if (!parsed) throw invalid(key);
  return *parsed;
}

// The states a pending change may report. Matching is exact, so a state missing from this list
// makes the whole answer fail to parse.
constexpr std::array<std::string_view, 8> kPendingStates = {
    "PENDING", "CANCELED", "SUPERSEDED",       "APPLYING",
    "APPLIED", "FAILED",   "REVERSAL_PENDING", "REVERSAL_APPLYING"};

// Spells out the ranges by hand, which keeps the test independent of the locale. Both length
// limits are inclusive: 8 and 128 characters pass, 7 and 129 do not.
bool isIdempotencyKey(std::string_view key) {
  if (key.size() < 8 || key.size() > 128) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == ':' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

ClientPlanChangeQuote ClientPlanChangeQuote::fromJson(const Json& json) {
  ClientPlanChangeQuote q;
  const Json* kind = _memberOf(json, "changeKind");
  if (kind == nullptr || !kind->is_string()) throw FormatException("plan change kind is invalid");
  if (*kind == "immediate") {
    q.changeKind = ClientPlanChangeKind::immediate;
  } else if (*kind == "scheduled") {
    q.changeKind = ClientPlanChangeKind::scheduled;
  } else if (*kind == "unsupported") {
    q.changeKind = ClientPlanChangeKind::unsupported;
  } else {
    throw FormatException("plan change kind is invalid");
  }
  const Json* slot = _memberOf(json, "retainedDeviceSlotRequired");
  // Absent and null both mean that no slot is required; any other value that is not a boolean is
  // an error and is not read as false.
  if (slot != nullptr && !slot->is_null() && !slot->is_boolean()) {
    throw FormatException("plan change device requirement is invalid");
  }
  q.retainedDeviceSlotRequired = slot != nullptr && slot->is_boolean() && slot->get<bool>();
  q.subscriptionId = required(json, "subscriptionId");
  // Checked and then dropped, like the other bare calls in this function: removing one would let a
  // malformed quote through.
  required(json, "currentPlanId");
  q.targetPlanId = required(json, "targetPlanId");
  q.canonicalOfferId = optionalRequired(json, "canonicalOfferId");
  q.currencyCode = currency(json, "currencyCode", "plan change currency is invalid");
  q.amountToday = minor(json, "amountToday");
  minor(json, "currentUnusedCredit");
  minor(json, "targetProratedCharge");
  q.nextRenewalCharge = minor(json, "nextRenewalCharge");
  minor(json, "shortfall");
  q.effectiveAt = date(json, "effectiveAt");
  q.billingAnchor = date(json, "billingAnchor");
  date(json, "quotedAt");
  q.quoteExpiresAt = date(json, "quoteExpiresAt");
  q.quoteSignature = required(json, "quoteSignature");
  q.retainedDeviceSlotId = optionalString(json, "retainedDeviceSlotId");
  const Json* limit = _memberOf(json, "deviceLimit");
  // Picks which of two keys to validate, preferring deviceLimit when it has a value. With
  // deviceLimit null and canonicalDeviceLimit -1, the second key is read and named in the error.
  // When both are absent or null the check passes, and the number is not stored either way.
  optionalMinor(json,
                limit != nullptr && !limit->is_null() ? "deviceLimit" : "canonicalDeviceLimit");
  q.canonicalDurationDays = optionalMinor(json, "canonicalDurationDays");
  optionalRequired(json, "unsupportedReason");
  return q;
}

// Parses a list in which one bad quote rejects the whole answer. An empty list is accepted and
// gives no quotes.
ClientPlanChangeOptions ClientPlanChangeOptions::fromJson(const Json& json) {
  const Json* options = _memberOf(json, "options");
  if (options == nullptr || !options->is_array()) {
    throw FormatException("plan change options are invalid");
  }
  std::string subscription = required(json, "subscriptionId");
  ClientPlanChangeOptions out;
  for (const auto& element : *options) {
    if (!element.is_object()) throw FormatException("plan change object is invalid");
    out.quotes.push_back(ClientPlanChangeQuote::fromJson(element));
  }
  // Each quote must carry the same subscription id as the envelope, so quotes of different
  // subscriptions cannot end up in one result. This runs after all quotes are parsed, so a
  // malformed quote is reported ahead of a mismatch.
  for (const auto& quote : out.quotes) {
    if (quote.subscriptionId != subscription) {
      throw FormatException("plan change subscription does not match");
    }
  }
  return out;
}

// Builds the request body from a quote received earlier. The key is checked first, so an
// unacceptable one throws before any JSON exists.
Json ClientPlanChangeAction::toJson() const {
  if (!isIdempotencyKey(idempotencyKey)) {
    throw FormatException("plan change idempotency key is invalid");
  }
  Json out = Json::object();
  // Sends the canonical offer id under targetPlanId when the quote has one: a quote with
  // targetPlanId "a" and canonicalOfferId "b" sends "b".
  out["targetPlanId"] = quote.target();
  out["currencyCode"] = quote.currencyCode;
  out["quoteSignature"] = quote.quoteSignature;
  out["idempotencyKey"] = idempotencyKey;
  // The member is left out entirely when the quote has no slot id; it is not sent as null.
  if (quote.retainedDeviceSlotId) out["retainedDeviceSlotId"] = *quote.retainedDeviceSlotId;
  return out;
}

ClientPendingPlanChange ClientPendingPlanChange::fromJson(const Json& json) {
  required(json, "id");
  const Json* status = _memberOf(json, "status");
  bool known = false;
  // The null and type tests come before the comparison, so a missing or non-text status leaves
  // known false and ends in the exception below.
  for (auto s : kPendingStates)
    known = known || (status != nullptr && status->is_string() && *status == s);
  if (!known) throw FormatException("pending plan change state is invalid");
  required(json, "subscriptionId");
  required(json, "targetPlanId");
  ClientPendingPlanChange out;
  // The effective time is the one value kept; the ids, the status and the slot id are validated
  // only.
  out.effectiveAt = date(json, "effectiveAt");
  optionalString(json, "retainedDeviceSlotId");
  return out;
}

ClientPlanChangeExecution ClientPlanChangeExecution::fromJson(const Json& json) {
  const Json* replayed = _memberOf(json, "replayed");
  if (replayed == nullptr || !replayed->is_boolean()) {
    throw FormatException("plan change replay flag is invalid");
  }
  // The quote's members sit beside the replayed flag in the same object, so the whole answer is
  // handed to the quote reader, which applies all its own checks.
  return ClientPlanChangeExecution{replayed->get<bool>(), ClientPlanChangeQuote::fromJson(json)};
}

// Accepts a continuation only when its outer kind, its return path, the top-up and the nested
// return intent agree with one another. The amount and the request id serve these checks and are
// not kept in the result.
ClientPlanChangeTopup ClientPlanChangeTopup::fromJson(const Json& json) {
  const Json* kind = _memberOf(json, "kind");
  const Json* returnTo = _memberOf(json, "returnTo");
  if (kind == nullptr || *kind != "deposit_topup" || returnTo == nullptr ||
      *returnTo != "/account/subscription") {
    throw FormatException("plan change continuation is invalid");
  }
  const Json* topup = _memberOf(json, "topup");
  // The intent lies inside the top-up, so it is looked up only when the top-up exists; the next
  // test then treats either one missing as the same error.
  const Json* intent = topup != nullptr ? _memberOf(*topup, "returnIntent") : nullptr;
  if (topup == nullptr || !topup->is_object() || intent == nullptr || !intent->is_object()) {
    throw FormatException("plan change object is invalid");
  }
  ClientPlanChangeTopup out;
  out.currencyCode = currency(*topup, "currencyCode", "plan change currency is invalid");
  std::string requestId = required(*topup, "clientRequestId");
  int64_t amount = minor(*topup, "amountMinor");
  const Json* intentKind = _memberOf(*intent, "kind");
  const Json* action = _memberOf(*intent, "action");
  const Json* intentCurrency = _memberOf(*intent, "currencyCode");
  const Json* key = _memberOf(*intent, "idempotencyKey");
  // Ties the intent to its top-up: the currency must be equal and the idempotency key must equal
  // clientRequestId, so an intent belonging to another request is refused. The amount needs its
  // own test because the reader lets zero through.
  bool valid = intentKind != nullptr && *intentKind == "plan_change" && action != nullptr &&
               *action == "execute" && intentCurrency != nullptr && intentCurrency->is_string() &&
               *intentCurrency == out.currencyCode && isNonEmptyText(key) && *key == requestId &&
               amount > 0;
  if (!valid) throw FormatException("plan change return intent is invalid");
  out.subscriptionId = required(*intent, "subscriptionId");
  out.targetPlanId = required(*intent, "targetPlanId");
  out.quoteSignature = required(*intent, "quoteSignature");
  return out;
}

std::string_view planChangeRefusalName(ClientPlanChangeRefusal refusal) {
  // Indexed by the enumerator's numeric value, so the order must match ClientPlanChangeRefusal
  // exactly. A new enumerator needs its name at the same position, or later names shift and the
  // last index runs past the end. The returned view points at literals and stays valid.
  static constexpr std::array<std::string_view, 10> kNames = {"commerceForbidden",
                                                              "subscriptionUnavailable",
                                                              "quoteExpired",
                                                              "quoteChanged",
                                                              "idempotencyConflict",
                                                              "insufficientFunds",
                                                              "retainedDeviceRequired",
                                                              "retainedDeviceInvalid",
                                                              "unsupported",
                                                              "unavailable"};
  return kNames[static_cast<size_t>(refusal)];
}

ClientPlanChangeRefusal planChangeRefusalForCode(const std::optional<std::string>& code) {
  using R = ClientPlanChangeRefusal;
  struct Row {
    std::string_view code;
    R refusal;
  };
  // Several service codes share one refusal, for example subscription_changed and
  // canonical_target_stale both give quoteChanged. The array size is written out, so adding a row
  // means raising it too.
  static constexpr std::array<Row, 22> kRows = {{
      {"channel_restore_only", R::commerceForbidden},
      {"territory_blocked", R::commerceForbidden},
      {"provider_unavailable", R::commerceForbidden},
      {"compiled_context_invalid", R::commerceForbidden},
      {"receipt_verification_not_ready", R::commerceForbidden},
      {"active_subscription_required", R::subscriptionUnavailable},
      {"subscription_not_found", R::subscriptionUnavailable},
      {"pending_plan_change_not_found", R::subscriptionUnavailable},
      {"plan_change_quote_expired", R::quoteExpired},
      {"plan_change_quote_stale", R::quoteChanged},
      {"subscription_changed", R::quoteChanged},
      {"canonical_target_stale", R::quoteChanged},
      {"plan_change_idempotency_key_conflict", R::idempotencyConflict},
      {"insufficient_funds", R::insufficientFunds},
      {"retained_device_slot_required", R::retainedDeviceRequired},
      {"retained_device_slot_invalid", R::retainedDeviceInvalid},
      {"plan_change_not_immediate", R::unsupported},
      {"plan_change_is_immediate", R::unsupported},
      {"plan_change_unsupported", R::unsupported},
      {"longer_to_shorter_immediate_switch_unsupported", R::unsupported},
      {"trial_activation_required", R::unsupported},
      {"", R::unavailable},
  }};
  if (!code) return R::unavailable;
  for (const auto& row : kRows) {
    // The comparison is exact and case-sensitive, and the first matching row decides.
    if (!row.code.empty() && row.code == *code) return row.refusal;
  }
  return R::unavailable;
}

}  // namespace clientcore::plans
