/*
 * Writes the small JSON blocks of the sign-in and refresh requests and reads the answers of the
 * device authorization. The readers are strict: they fetch members through helpers that return
 * nothing for a missing or mistyped value, and turn such a gap or a broken format into one fixed
 * FormatException per record. A record is built only after its checks have passed, so callers
 * never receive a half-filled one.
 */
#include "client/src/core/network/sign_in_records.h"

#include <algorithm>

#include "base/async/errors.h"
#include "base/crypto/crypto.h"
#include "client/src/core/network/control_plane_client.h"

namespace clientcore::network {

using base::async::FormatException;
using base::json::Json;

base::json::Json DeviceContinuity::toJson() const {
  Json out = Json::object();
  out["version"] = 1;
  out["source"] = source;
  out["digest"] = digest;
  return out;
}

// app_version comes from the build's constant, not from a field, so callers cannot set it. Absent
// optional members are omitted rather than written as null.
base::json::Json ClientRefreshInfo::toJson() const {
  Json out = Json::object();
  out["app_version"] = std::string(kClientVersion);
  if (osVersion) out["os_version"] = *osVersion;
  out["device_name"] = deviceName;
  if (model) out["model"] = *model;
  if (continuity) out["continuity"] = continuity->toJson();
  return out;
}

std::string computeCodeChallenge(std::string_view text) {
  auto digest = base::crypto::sha256(text);
  return base::crypto::base64UrlEncode(digest.data(), digest.size(), false);
}

std::string ClientRefreshRecovery::challenge() const { return computeCodeChallenge(codeVerifier); }

// The challenge always goes out, while the verifier it is hashed from is added only when proven is
// set; an unproven request therefore shows just the hash.
base::json::Json ClientRefreshRecovery::toJson() const {
  Json out = Json::object();
  out["challenge"] = challenge();
  out["session_id"] = sessionId;
  out["client_device_id"] = clientDeviceId;
  if (proven) out["code_verifier"] = codeVerifier;
  return out;
}

namespace {

// Digits and capitals without I, L, O and U, which leaves 10 + 22 = 32 characters. Lowercase is
// refused, not converted.
bool isCrockford(char c) {
  return (c >= '0' && c <= '9') ||
         (c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U');
}
bool isUpperAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// "^AAAA-AAAA...$": groups of four characters of the class, joined by "-".
template <typename Pred>
bool isGrouped(std::string_view s, size_t groups, Pred ok) {
  // Four characters per group plus the dashes between them: 2 groups need 9 characters and 4
  // groups need 19. Dashes then fall on the indexes 4, 9 and 14, where i % 5 is 4.
  if (s.size() != groups * 5 - 1) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i % 5 == 4) {
      if (s[i] != '-') return false;
    } else if (!ok(s[i])) {
      return false;
    }
  }
  return true;
}

// The pointer refers to the string inside json, so it is valid only while that value lives
// unchanged. Null covers a non-object, a missing key and a value of another type.
const std::string* stringMember(const Json& json, const char* key) {
  if (!json.is_object()) return nullptr;
  auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::optional<int> intervalMember(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto it = json.find("interval");
  if (it == json.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<int64_t>();
  // The range is checked on the 64-bit value before narrowing; otherwise 4294967301 could shrink
  // to 5 and pass. Both 5 and 60 are accepted, and 5.0 was already refused as a non-integer.
  if (v < 5 || v > 60) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

DeviceAuthorization DeviceAuthorization::fromJson(const Json& json) {
  auto invalid = [] { return FormatException("device_authorization_response_invalid"); };
  const std::string* selector = stringMember(json, "selector");
  if (selector == nullptr || selector->size() != 43 ||
      !std::all_of(selector->begin(), selector->end(), [](char c) {
        return isUpperAlnum(c) || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
      })) {
    throw invalid();
  }
  const std::string* userCode = stringMember(json, "user_code");
  if (userCode == nullptr || !isGrouped(*userCode, 2, isCrockford)) throw invalid();
  const std::string* uri = stringMember(json, "verification_uri_complete");
  // The link must carry the same code without its dash: ABCD-EFGH requires "/tv?code=ABCDEFGH".
  // isGrouped has already fixed the length at 9, so both substr calls stay in range.
  std::string compact = userCode->substr(0, 4) + userCode->substr(5);
  if (uri == nullptr || *uri != "/tv?code=" + compact) throw invalid();
  const std::string* expires = stringMember(json, "expires_at");
  // Stays empty when the member is missing, which the check below refuses. The time is not
  // compared with the clock, so an expiry in the past is accepted here.
  std::optional<base::time::UtcMicros> expiresAt;
  if (expires != nullptr) expiresAt = base::time::parseIso8601(*expires);
  if (!expiresAt) throw invalid();
  auto interval = intervalMember(json);
  if (!interval) throw invalid();
  return DeviceAuthorization{*selector, *userCode, *uri, *expiresAt, *interval};
}

DeviceAuthorizationPoll DeviceAuthorizationPoll::fromJson(const Json& json) {
  auto invalid = [] { return FormatException("device_authorization_poll_invalid"); };
  const std::string* status = stringMember(json, "status");
  if (status == nullptr) throw invalid();
  if (*status == "pending") {
    auto interval = intervalMember(json);
    if (!interval) throw invalid();
    return DeviceAuthorizationPoll{interval, std::nullopt};
  }
  if (*status == "authorized") {
    const std::string* code = stringMember(json, "activation_code");
    // The prefix takes 3 characters and four groups take 19, hence 22, as in
    // VT-ABCD-EFGH-JKLM-NPQR. Unlike the user code, these groups may contain I, L, O and U.
    if (code == nullptr || code->size() != 22 || !code->starts_with("VT-") ||
        !isGrouped(std::string_view(*code).substr(3), 4, isUpperAlnum)) {
      throw invalid();
    }
    return DeviceAuthorizationPoll{std::nullopt, *code};
  }
  // Any status other than the two above ends in the exception, so a new one needs its own branch.
  throw invalid();
}

}  // namespace clientcore::network
