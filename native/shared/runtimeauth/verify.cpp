/*
 * Checks a bundle in a fixed order: size, JSON shape, algorithm and key id, decoding, signature,
 * and only then the signed JSON itself. Verify reads both the bundle and the signed copy through
 * runtimeAuthenticityObject, so the two follow the same rule for repeated names, and sameMembers
 * and sameContent call each other to compare the parsed trees. Because values are compared and not
 * text, member order, white space and escapes may differ between the two.
 */
#include <algorithm>

#include "base/crypto/crypto.h"
#include "native/shared/runtimeauth/runtimeauth.h"

namespace runtimeauth {
namespace {

using base::json::Member;
using base::json::Value;
using base::json::ValueKind;

constexpr size_t kMaxBundle = 1048576;
// The padded length for kMaxPayload bytes: 262144 rounds up to 262146, a multiple of three, and
// 262146 / 3 * 4 = 349528. A longer text is refused before it is decoded.
constexpr size_t kMaxPayloadText = 349528;
constexpr size_t kMaxPayload = 262144;
constexpr size_t kMaxSignatureText = 88;
constexpr size_t kSignatureSize = 64;
constexpr std::string_view kAuthenticity = "authenticity";

// A member of another type than a string counts as absent.
std::string_view stringMember(const Value& obj, std::string_view name) {
  // The view points into obj, which must outlive it.
  const Value* v = obj.member(name);
  return v != nullptr && v->isString() ? std::string_view(v->text) : std::string_view();
}

std::vector<const Member*> byName(const Value& obj, std::string_view skip) {
  std::vector<const Member*> out;
  out.reserve(obj.members.size());
  for (const auto& m : obj.members) {
    if (m.name != skip) out.push_back(&m);
  }
  std::sort(out.begin(), out.end(),
            [](const Member* a, const Member* b) { return a->name < b->name; });
  return out;
}

bool sameContent(const Value& a, const Value& b, std::string_view skipInA = {});

bool sameMembers(const Value& a, const Value& b, std::string_view skipInA) {
  // Sorted once so that large objects compare in n log n; names are unique after reading.
  const auto left = byName(a, skipInA);
  const auto right = byName(b, {});
  // Also keeps right[i] in range in the loop below.
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i]->name != right[i]->name) return false;
    // The skipped name isn't passed down, so an "authenticity" member deeper in the bundle is
    // compared like its neighbours.
    if (!sameContent(left[i]->value, right[i]->value)) return false;
  }
  return true;
}

// Numbers compare by literal text: whoever re-encodes a bundle must keep every number as written.
bool sameContent(const Value& a, const Value& b, std::string_view skipInA) {
  // Kinds come first, so null, {} and [] all differ from one another.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ValueKind::kNull:
      return true;
    case ValueKind::kBool:
      return a.boolean == b.boolean;
    case ValueKind::kNumber:
    case ValueKind::kString:
      return a.text == b.text;
    case ValueKind::kArray:
      if (a.elements.size() != b.elements.size()) return false;
      for (size_t i = 0; i < a.elements.size(); ++i) {
        if (!sameContent(a.elements[i], b.elements[i])) return false;
      }
      return true;
    case ValueKind::kObject:
      return sameMembers(a, b, skipInA);
  }
  return false;
}

}  // namespace

base::Result<Value> runtimeAuthenticityObject(std::string_view text) {
  base::json::TokenReader reader(text);
  auto value = base::json::readValue(reader, base::json::DuplicateMembers::kKeepLast);
  if (!value.ok() || !value->isObject()) {
    return base::Error("runtime authenticity JSON is invalid");
  }
  // finish fails when anything but white space is left, which gives trailing data its own message.
  if (!reader.finish().ok()) return base::Error("runtime authenticity JSON has trailing data");
  return value;
}

base::Status Verify(std::string_view bundleText, const TrustedKeySet& keys) {
  const base::Error failed{std::string(kVerifyFailed)};
  if (bundleText.empty() || bundleText.size() > kMaxBundle) return failed;

  auto bundle = runtimeAuthenticityObject(bundleText);
  if (!bundle.ok()) return failed;

  const Value* auth = bundle->member(kAuthenticity);
  if (auth == nullptr || !auth->isObject()) return failed;
  if (stringMember(*auth, "alg") != "Ed25519") return failed;

  const std::string_view keyID = stringMember(*auth, "key_id");
  if (!validKeyID(keyID)) return failed;
  const auto key = keys.find(keyID);
  if (key == keys.end()) return failed;

  const std::string_view payloadText = stringMember(*auth, "signed_payload");
  const std::string_view signatureText = stringMember(*auth, "value");
  if (payloadText.size() > kMaxPayloadText || signatureText.size() > kMaxSignatureText) {
    return failed;
  }

  auto payload = base::crypto::base64UrlDecode(payloadText, /*padded=*/false);
  // 349528 unpadded characters can hold 262146 bytes, so the decoded size needs its own check.
  if (!payload.ok() || payload->size() > kMaxPayload) return failed;
  auto signature = base::crypto::base64UrlDecode(signatureText, /*padded=*/false);
  if (!signature.ok()) return failed;

  std::string message(kContextLine);
  message.append(payload->begin(), payload->end());
  // ed25519Verify gets a bare pointer with no length, so the 64 bytes must be assured before the
  // call.
  if (signature->size() != kSignatureSize) return failed;
  if (!base::crypto::ed25519Verify(key->second, message, signature->data())) return failed;

  const std::string_view payloadJson(reinterpret_cast<const char*>(payload->data()),
                                     payload->size());
  // Parsed only after the signature holds, so JSON from an unknown signer never gets here.
  auto signedContent = runtimeAuthenticityObject(payloadJson);
  if (!signedContent.ok()) return failed;
  if (signedContent->member(kAuthenticity) != nullptr) return failed;

  if (!sameMembers(*bundle, *signedContent, kAuthenticity)) return failed;
  return base::Status::success();
}

}  // namespace runtimeauth
