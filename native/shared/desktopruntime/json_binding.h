#pragma once

// Reading JSON into the model's typed records: member names match field names without regard to
// letter case, a JSON null leaves a field empty (an optional block or flag absent), an integer
// field takes only a number written without fraction or exponent, and a repeated name is read
// again so the last one wins. Strict reading refuses members that match no field; tolerant
// reading ignores them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/tokens.h"
#include "native/shared/desktopruntime/runtime_config.h"

namespace desktopruntime {

enum class UnknownMembers { kRefuse, kIgnore };

// How the AmneziaWG block is checked: a private profile may leave its DNS servers empty.
enum class AWGMode { kNormal, kPrivateProfile };

struct DecodeContext {
  std::string_view source;  // the text the values were read from, for raw member text
  UnknownMembers unknown = UnknownMembers::kRefuse;
  AWGMode awgMode = AWGMode::kNormal;
};

using JsonValue = base::json::Value;

struct FieldBinding {
  std::string_view name;
  std::function<base::Status(const JsonValue&, const DecodeContext&)> decode;
};

// Reads an object's members into the bound fields, in the order they are written.
base::Status decodeObject(const JsonValue& value, const DecodeContext& ctx,
                          const std::vector<FieldBinding>& fields);

base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, std::string& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, int64_t& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, bool& out);

base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, ServerConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, DNSResolverGroup& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, DNSFiltering& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx,
                        DNSSurvivabilityProbeTargets& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, DNSSurvivabilityConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, DNSConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, AppSplitTunnelConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, LocalSiteRule& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, LocalSiteRules& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, XrayRoutingRule& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, RoutingGeoAssetsConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, GeoRuleSetFile& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, GeoRuleSets& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, RoutingConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, LeakDefenseConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, PolicyConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, RefreshConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, XrayTransportConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, XrayFragmentConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, XrayConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, AWGConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, WireGuardConfig& out);
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, RuntimeConfig& out);

// A null list stays empty; a null element reads as the element's empty value.
template <typename T>
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, std::vector<T>& out) {
  if (v.isNull()) {
    out.clear();
    return {};
  }
  if (!v.isArray()) return base::Error("json: cannot unmarshal non-array into a list");
  std::vector<T> items(v.elements.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (auto s = decodeInto(v.elements[i], ctx, items[i]); !s.ok()) return s;
  }
  out = std::move(items);
  return {};
}

// A null makes the value absent; anything else is read into it (into the present value, so a
// repeated block adds to what was read before).
template <typename T>
base::Status decodeInto(const JsonValue& v, const DecodeContext& ctx, std::optional<T>& out) {
  if (v.isNull()) {
    out.reset();
    return {};
  }
  if (!out) out.emplace();
  return decodeInto(v, ctx, *out);
}

template <typename T>
FieldBinding field(std::string_view name, T& out) {
  return {name,
          [&out](const JsonValue& v, const DecodeContext& ctx) { return decodeInto(v, ctx, out); }};
}

// Reads exactly one JSON value strictly into target; the reader's own error is passed on, and
// any text but white space after the value fails with "private_profile_invalid". Repeated
// member names are not refused here (the last one wins).
template <typename T>
base::Status strictPrivateDecode(std::string_view text, T& target,
                                 AWGMode awgMode = AWGMode::kNormal) {
  base::json::TokenReader reader(text);
  auto value = base::json::readValue(reader, base::json::DuplicateMembers::kKeepLast);
  if (!value.ok()) return value.error();
  DecodeContext ctx{text, UnknownMembers::kRefuse, awgMode};
  if (auto s = decodeInto(*value, ctx, target); !s.ok()) return s;
  if (!reader.finish().ok()) return base::Error("private_profile_invalid");
  return {};
}

// Structural check of one JSON value: no repeated member name (exact comparison), at most 48
// members per object and 128 elements per array, at most nine levels of containers, nothing but
// white space after the value.
base::Status uniqueJSONMembers(std::string_view text);

}  // namespace desktopruntime
