/*
 * Turns a signed transport block into engine outbounds or refuses it. signedTransportOutbounds
 * limits the size, decodes strictly, matches the tree against the embedded schema, and only then
 * reads members and compares them with the runtime's typed settings. ValidateSignedTransport takes
 * the same path and drops the outbounds. The schema evaluator is recursive: matchesTransportSchema
 * passes objects and arrays to helpers that call it again for the children. The embedded schema is
 * parsed on first use and shared by later calls.
 */
#include "native/shared/desktopruntime/config/signed_transport.h"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/text/text.h"
#include "native/shared/desktopruntime/config/text_fold.h"
#include "native/shared/desktopruntime/config/transport_schema.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime::config {
namespace {

using base::Error;
using base::Result;
using base::Status;
using base::json::Json;
using base::json::Value;
using base::json::ValueKind;

constexpr std::string_view kBlockInvalid = "transport_block_invalid";

// A number is held as its source text and converted here, independent of locale. The whole text
// must be consumed, and a value beyond the range of double, such as 1e999, gives nothing.
std::optional<double> numberValue(const Value& v) {
  if (!v.isNumber()) return std::nullopt;
  double out = 0;
  const char* first = v.text.data();
  const char* last = first + v.text.size();
  auto [end, ec] = std::from_chars(first, last, out);
  if (ec != std::errc() || end != last) return std::nullopt;
  return out;
}

// Compares values, not spelling: 1 equals 1.0 and the order of object members does not matter, but
// the order of array elements does.
bool deepEqual(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ValueKind::kNull:
      return true;
    case ValueKind::kBool:
      return a.boolean == b.boolean;
    case ValueKind::kNumber:
      return numberValue(a) == numberValue(b);
    case ValueKind::kString:
      return a.text == b.text;
    case ValueKind::kArray:
      if (a.elements.size() != b.elements.size()) return false;
      for (size_t i = 0; i < a.elements.size(); ++i) {
        if (!deepEqual(a.elements[i], b.elements[i])) return false;
      }
      return true;
    case ValueKind::kObject:
      // Names are unique on both sides, so equal sizes and every name matched is equality.
      if (a.members.size() != b.members.size()) return false;
      for (const auto& m : a.members) {
        const Value* other = b.member(m.name);
        if (!other || !deepEqual(m.value, *other)) return false;
      }
      return true;
  }
  return false;
}

// UTF-8 continuation bytes have the form 10xxxxxx, so counting all other bytes counts code points:
// the four bytes d0 b4 d0 b0 give 2.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Patterns are compiled once each and shared; the schema never changes after start.
bool patternFinds(const std::string& pattern, const std::string& text) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<RE2>> compiled;
  const RE2* re = nullptr;
  {
    // The lock covers lookup and insertion only. Entries are never removed and each RE2 sits
    // behind its own pointer, so re stays valid after the unlock, and a const RE2 may be matched
    // from several threads at once.
    std::lock_guard lock(mu);
    auto& slot = compiled[pattern];
    if (!slot) {
      RE2::Options options;
      options.set_log_errors(false);
      slot = std::make_unique<RE2>(pattern, options);
    }
    re = slot.get();
  }
  // A pattern that does not compile matches nothing, and its failed RE2 stays in the map, so it is
  // not compiled again. PartialMatch accepts a hit anywhere in the text; a pattern that must cover
  // the whole string needs its own anchors.
  return re->ok() && RE2::PartialMatch(text, *re);
}

// Apart from "$schema", which has no effect, these are the keywords evaluated below. Implement a
// keyword before adding it here, or nodes that use it would pass without it being checked.
bool isKnownKeyword(std::string_view name) {
  for (std::string_view k : {"$schema", "type", "enum", "const", "anyOf", "properties", "required",
                             "additionalProperties", "items", "prefixItems", "minItems", "maxItems",
                             "minLength", "maxLength", "pattern", "minimum", "maximum"}) {
    if (name == k) return true;
  }
  return false;
}

// A bound given as a number; absent otherwise.
std::optional<double> bound(const Value& node, std::string_view keyword) {
  const Value* v = node.member(keyword);
  return v ? numberValue(*v) : std::nullopt;
}

bool matchesObject(const Value& node, const Value& value) {
  if (!value.isObject()) return false;
  if (const Value* required = node.member("required"); required && required->isArray()) {
    for (const auto& name : required->elements) {
      // Presence is enough here; the value is checked against properties further down.
      if (name.isString() && !value.member(name.text)) return false;
    }
  }
  const Value* properties = node.member("properties");
  const Value* additional = node.member("additionalProperties");
  // Only a literal false closes the object. With properties {"a":{}} a closed node refuses
  // {"a":1,"b":2} because of "b", while an open one admits it.
  const bool closed = additional && additional->isBool() && !additional->boolean;
  for (const auto& m : value.members) {
    const Value* property =
        properties && properties->isObject() ? properties->member(m.name) : nullptr;
    if (property) {
      if (!matchesTransportSchema(*property, m.value)) return false;
    } else if (closed) {
      return false;
    }
  }
  return true;
}

bool matchesArray(const Value& node, const Value& value) {
  if (!value.isArray()) return false;
  const double length = static_cast<double>(value.elements.size());
  if (auto min = bound(node, "minItems"); min && length < *min) return false;
  if (auto max = bound(node, "maxItems"); max && length > *max) return false;
  size_t prefixLength = 0;
  if (const Value* prefix = node.member("prefixItems"); prefix && prefix->isArray()) {
    prefixLength = prefix->elements.size();
    // A list shorter than the prefix is checked as far as it goes; demanding the missing elements
    // is the job of minItems.
    for (size_t i = 0; i < prefixLength && i < value.elements.size(); ++i) {
      if (!matchesTransportSchema(prefix->elements[i], value.elements[i])) return false;
    }
  }
  // items governs what follows the prefix. Without prefixItems the prefix length is 0, so it
  // covers the whole list.
  if (const Value* items = node.member("items")) {
    if (items->isObject()) {
      for (size_t i = prefixLength; i < value.elements.size(); ++i) {
        if (!matchesTransportSchema(*items, value.elements[i])) return false;
      }
    } else if (items->isBool() && !items->boolean && value.elements.size() > prefixLength) {
      return false;
    }
  }
  return true;
}

bool matchesString(const Value& node, const Value& value) {
  if (!value.isString()) return false;
  const double length = static_cast<double>(codePoints(value.text));
  // Both limits are inclusive: with maxLength 2 a string of two code points passes.
  if (auto min = bound(node, "minLength"); min && length < *min) return false;
  if (auto max = bound(node, "maxLength"); max && length > *max) return false;
  if (const Value* pattern = node.member("pattern"); pattern && pattern->isString()) {
    return patternFinds(pattern->text, value.text);
  }
  return true;
}

bool matchesNumber(const Value& node, const Value& value, bool integer) {
  const auto number = numberValue(value);
  if (!number) return false;
  // The value decides, not the spelling, so 2.0 counts as an integer and 1.5 does not.
  if (integer && std::trunc(*number) != *number) return false;
  if (auto min = bound(node, "minimum"); min && *number < *min) return false;
  if (auto max = bound(node, "maximum"); max && *number > *max) return false;
  return true;
}

// The block's values as the engine document holds them; every number in a valid block is an
// integral port, written without a fraction.
Json toJson(const Value& v) {
  switch (v.kind) {
    case ValueKind::kNull:
      return nullptr;
    case ValueKind::kBool:
      return v.boolean;
    case ValueKind::kNumber: {
      const double d = numberValue(v).value_or(0);
      // Below 2^53 an integral double is exact and fits int64_t, so 443.0 is written as 443. Other
      // numbers stay floating.
      if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) {
        return static_cast<int64_t>(d);
      }
      return d;
    }
    case ValueKind::kString:
      return v.text;
    case ValueKind::kArray: {
      Json out = Json::array();
      for (const auto& e : v.elements) out.push_back(toJson(e));
      return out;
    }
    case ValueKind::kObject: {
      Json out = Json::object();
      for (const auto& m : v.members) out[m.name] = toJson(m.value);
      return out;
    }
  }
  return nullptr;
}

// Gives null both for a missing member and for one that is not a string.
const Value* stringMember(const Value& object, std::string_view name) {
  const Value* v = object.member(name);
  return v && v->isString() ? v : nullptr;
}

// Missing, not a string and empty all come back as "", so code that must tell them apart uses
// stringMember.
std::string stringOf(const Value& object, std::string_view name) {
  const Value* v = stringMember(object, name);
  return v ? v->text : std::string();
}

// The list must match in length, order and spelling; the same features in another order are
// refused.
bool featuresAre(const Value& block, std::initializer_list<std::string_view> want) {
  const Value* features = block.member("required_features");
  if (!features || !features->isArray() || features->elements.size() != want.size()) return false;
  size_t i = 0;
  for (std::string_view w : want) {
    const Value& f = features->elements[i++];
    if (!f.isString() || f.text != w) return false;
  }
  return true;
}

// The local static is initialised once even when threads race to the first call. A failed parse is
// kept too, so later calls see the same error.
const Result<Value>& embeddedSchema() {
  static const Result<Value> schema = parseTransportSchema(kTransportSchema);
  return schema;
}

}  // namespace

Result<Value> parseTransportSchema(std::string_view text) {
  auto schema = base::json::readValue(text);
  // Valid JSON whose root is not an object gets the same error as unreadable text, because the
  // evaluator needs an object node to start from.
  if (!schema.ok() || !schema->isObject()) return Error("transport_schema_invalid");
  return schema;
}

Status initTransportSchema() {
  const auto& schema = embeddedSchema();
  if (!schema.ok()) return schema.error();
  return {};
}

Status ValidateSignedTransport(bool enabled, const RuntimeConfig& cfg) {
  // The order of these checks picks the error: a runtime without a block passes even when the
  // feature is off, and "transport_block_disabled" comes before any look at the block's content.
  if (cfg.SignedTransport.empty()) return {};
  if (!enabled) return Error("transport_block_disabled");
  if (cfg.Protocol != "xray.reality") return Error(std::string(kBlockInvalid));
  auto outbounds = signedTransportOutbounds(cfg.SignedTransport, cfg);
  if (!outbounds.ok()) return outbounds.error();
  return {};
}

// Unique names matter beyond this call: lookups by name and the size comparison in deepEqual
// depend on them. Text after the value is not examined here, so a caller that wants a single value
// must also call finish on the reader.
Result<Value> decodeTransportValue(base::json::TokenReader& reader) {
  return base::json::readValue(reader, base::json::DuplicateMembers::kRefuse);
}

// The checks add up: const, enum, anyOf and type must each accept the value when present. An empty
// node therefore accepts anything.
bool matchesTransportSchema(const Value& node, const Value& value) {
  if (!node.isObject()) return false;
  // 1.
  for (const auto& m : node.members) {
    if (!isKnownKeyword(m.name)) return false;
  }
  // 2.
  if (const Value* c = node.member("const"); c && !deepEqual(*c, value)) return false;
  // 3.
  if (const Value* e = node.member("enum")) {
    if (!e->isArray()) return false;
    bool found = false;
    for (const auto& entry : e->elements) {
      if (deepEqual(entry, value)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  // 4.
  if (const Value* any = node.member("anyOf")) {
    if (!any->isArray()) return false;
    bool matched = false;
    for (const auto& alternative : any->elements) {
      if (matchesTransportSchema(alternative, value)) {
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  // 5.
  const Value* type = node.member("type");
  // Keywords such as minLength or required are read only under their type, so a node without a
  // type has nothing more to check.
  if (!type) return true;
  if (!type->isString()) return false;
  if (type->text == "object") return matchesObject(node, value);
  if (type->text == "array") return matchesArray(node, value);
  if (type->text == "string") return matchesString(node, value);
  if (type->text == "integer") return matchesNumber(node, value, true);
  if (type->text == "number") return matchesNumber(node, value, false);
  if (type->text == "boolean") return value.isBool();
  return false;
}

// candidate comes from the block and typed from the runtime. Security and network are tested on
// typed alone, because the caller sets the candidate's security itself and has already required
// its network to be "tcp".
bool matchesFlattenedXrayForV2(const XrayConfig& candidate, const XrayConfig& typed) {
  if (candidate.UUID != typed.UUID || candidate.Flow != typed.Flow) return false;
  if (!base::text::memberNameMatches(base::text::trimSpace(typed.Security), "reality")) {
    return false;
  }
  if (candidate.ServerName != typed.ServerName || candidate.PublicKey != typed.PublicKey ||
      candidate.ShortID != typed.ShortID || candidate.Fingerprint != typed.Fingerprint ||
      candidate.SpiderX != typed.SpiderX || candidate.ALPN != typed.ALPN) {
    return false;
  }
  // An empty network, "raw" and "tcp" all count as plain TCP, in any letter case.
  const std::string network = trimLower(typed.Transport.Network);
  if (!network.empty() && network != "raw" && network != "tcp") return false;
  // These fields describe other transports; a value left in one means the typed settings ask for
  // something that a tcp block does not express.
  if (!typed.Transport.Mode.empty() || !typed.Transport.Path.empty() ||
      !typed.Transport.ServiceName.empty() || typed.Transport.MultiMode) {
    return false;
  }
  // Both sides must hold a fragment before the comparison dereferences them.
  if (!candidate.Fragment || !typed.Fragment) return false;
  return candidate.Fragment->Packets == typed.Fragment->Packets &&
         candidate.Fragment->Length == typed.Fragment->Length &&
         candidate.Fragment->Interval == typed.Fragment->Interval;
}

// The steps must keep their order. From step 4 on, lookups are dereferenced without a null test,
// relying on the schema match in step 3.
Result<std::vector<Json>> signedTransportOutbounds(std::string_view block,
                                                   const RuntimeConfig& cfg) {
  const Error invalid{std::string(kBlockInvalid)};
  // 1.
  if (block.size() > kMaxTransportBlockBytes) return invalid;
  // 2.
  base::json::TokenReader reader(block);
  auto value = decodeTransportValue(reader);
  // The decoder stops after one value; finish is what refuses a tail such as "x" or " {}".
  // Trailing blanks pass.
  if (!value.ok() || !reader.finish().ok()) return invalid;
  // 3.
  const auto& schema = embeddedSchema();
  if (!schema.ok() || !matchesTransportSchema(*schema, *value)) return invalid;
  // 4. The schema guarantees the shape read below.
  const Value& outbounds = *value->member("outbounds");
  const Value& proxy = outbounds.elements[0];
  const Value& stream = *proxy.member("streamSettings");
  const std::string network = stringOf(stream, "network");
  // The feature list uses the network's own name, except that tcp appears as "tcp-vision".
  const std::string feature = network == "tcp" ? "tcp-vision" : network;
  // 5.
  if (!cfg.Xray) return invalid;
  const Value& vnext = proxy.member("settings")->member("vnext")->elements[0];
  const Value& user = vnext.member("users")->elements[0];
  // The address, port and user id must equal what the runtime already holds, so a block cannot
  // lead to another server or user.
  if (stringOf(vnext, "address") != cfg.SelectedEndpointHost()) return invalid;
  // Compared as numbers, so a port written 443.0 equals 443.
  if (numberValue(*vnext.member("port")) != static_cast<double>(cfg.Server.Port)) return invalid;
  if (stringOf(user, "id") != cfg.Xray->UUID) return invalid;
  // 6.
  XrayConfig candidate;
  candidate.Security = "reality";
  candidate.UUID = stringOf(user, "id");
  candidate.Flow = stringOf(user, "flow");
  const Value& reality = *stream.member("realitySettings");
  candidate.ServerName = stringOf(reality, "serverName");
  candidate.PublicKey = stringOf(reality, "publicKey");
  candidate.ShortID = stringOf(reality, "shortId");
  candidate.Fingerprint = stringOf(reality, "fingerprint");
  if (const Value* alpn = reality.member("alpn")) {
    // The order is kept, and the version 2 comparison depends on it.
    for (const auto& entry : alpn->elements) candidate.ALPN.push_back(entry.text);
  }
  candidate.SpiderX = stringOf(reality, "spiderX");
  candidate.Transport.Network = network;
  if (network == "xhttp") {
    const Value& xhttp = *stream.member("xhttpSettings");
    candidate.Transport.Mode = stringOf(xhttp, "mode");
    candidate.Transport.Path = stringOf(xhttp, "path");
  } else if (network == "grpc") {
    const Value& grpc = *stream.member("grpcSettings");
    candidate.Transport.ServiceName = stringOf(grpc, "serviceName");
    const Value* multi = grpc.member("multiMode");
    // A missing multiMode reads as false.
    candidate.Transport.MultiMode = multi && multi->isBool() && multi->boolean;
  }
  // Works on a copy: cfg stays untouched, and validation sees the block's Xray settings beside the
  // rest of the runtime.
  RuntimeConfig withCandidate = cfg;
  const std::string contract = stringOf(*value, "contract");
  // 7.
  if (contract == kTransportContractV1) {
    // Version 1 has no fragmenting on either side: one outbound, no typed fragment and no sockopt.
    if (outbounds.elements.size() != 1 || cfg.Xray->Fragment || stream.member("sockopt") ||
        !featuresAre(*value, {"reality", feature})) {
      return invalid;
    }
    withCandidate.Xray = candidate;
    if (!ValidateForXray(withCandidate).ok()) return invalid;
    // The result is converted from the block's tree, not from candidate, so members that candidate
    // does not carry survive.
    return std::vector<Json>{toJson(proxy)};
  }
  // 8.
  if (contract == kTransportContractV2) {
    // Version 2 is the fragmenting form: two outbounds, tcp only, and a typed fragment to compare
    // with.
    if (outbounds.elements.size() != 2 || !cfg.Xray->Fragment || network != "tcp" ||
        !featuresAre(*value, {"reality", "tcp-vision", "tls-fragment"})) {
      return invalid;
    }
    const Value* sockopt = stream.member("sockopt");
    // The member count is exact, so dialerProxy, which routes the proxy's dialling through the
    // second outbound, is the only socket option allowed.
    if (!sockopt || !sockopt->isObject() || sockopt->members.size() != 1 ||
        stringOf(*sockopt, "dialerProxy") != "fragment-out") {
      return invalid;
    }
    const Value& fragmentOut = outbounds.elements[1];
    // Here too an exact count refuses extra members that the name checks alone would miss.
    if (!fragmentOut.isObject() || fragmentOut.members.size() != 3 ||
        stringOf(fragmentOut, "tag") != "fragment-out" ||
        stringOf(fragmentOut, "protocol") != "freedom") {
      return invalid;
    }
    const Value* settings = fragmentOut.member("settings");
    if (!settings || !settings->isObject() || settings->members.size() != 1) return invalid;
    const Value* fragment = settings->member("fragment");
    if (!fragment || !fragment->isObject() || fragment->members.size() != 3) return invalid;
    const Value* packets = stringMember(*fragment, "packets");
    const Value* length = stringMember(*fragment, "length");
    const Value* interval = stringMember(*fragment, "interval");
    if (!packets || !length || !interval) return invalid;
    // The fragment must be filled in before the comparison below, which returns false without one.
    candidate.Fragment = XrayFragmentConfig{packets->text, length->text, interval->text};
    withCandidate.Xray = candidate;
    if (!ValidateForXray(withCandidate).ok()) return invalid;
    if (!matchesFlattenedXrayForV2(candidate, *cfg.Xray)) return invalid;
    return std::vector<Json>{toJson(proxy), toJson(fragmentOut)};
  }
  // 9.
  return invalid;
}

}  // namespace desktopruntime::config
