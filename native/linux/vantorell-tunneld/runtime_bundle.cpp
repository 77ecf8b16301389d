/*
 * Turns a runtime bundle's JSON text into one flat runtimeBundle and renders WireGuard or
 * AmneziaWG quick-config text from it. Text enters through parseAndNormalizeBundle, which strips
 * an optional host handoff, decodes flat and nested members side by side, fills blank flat members
 * from the nested blocks and validates the result. The order of those fills matters, because later
 * defaults depend on what earlier steps left blank. Validation builds the same typed quick config
 * that rendering builds later, so a bundle that parsed has already passed that build where it
 * applies. Private profiles take a separate path that reads PrivateRuntime instead of the decoded
 * fields.
 */
#include "runtime_bundle.h"

#include <set>

#include "base/json/json.h"
#include "base/json/tokens.h"
#include "base/net/ip.h"
#include "base/text/text.h"
#include "native/shared/desktopruntime/config/awg_compiler.h"
#include "native/shared/desktopruntime/json_binding.h"
#include "native/shared/desktopruntime/private_profile.h"
#include "quick_config.h"

namespace tunneld {

namespace {

using base::Error;
using base::Status;
using desktopruntime::DecodeContext;
using desktopruntime::decodeInto;
using desktopruntime::decodeObject;
using desktopruntime::field;
using desktopruntime::FieldBinding;
using JsonValue = base::json::Value;

// Returns an owned copy, so the result stays valid after the text behind the view has gone.
std::string trimmed(std::string_view s) { return std::string(base::text::trimSpace(s)); }

// [min, max] of two unsigned 32-bit integers, kept as "min-max".
Status awgRangeValue(const JsonValue& v, std::string& out) {
  if (!v.isArray() || v.elements.size() != 2) return Error("AWG range must be [min, max]");
  uint64_t bounds[2];
  for (size_t i = 0; i < 2; ++i) {
    const auto n = v.elements[i].asInt64();
    // Both bounds must lie in 0 to 4294967295. The sign is tested before the cast below, because a
    // negative number would turn into a huge unsigned one.
    if (!v.elements[i].isNumber() || !n || *n < 0 || *n > 0xFFFFFFFFLL) {
      return Error("invalid AWG range");
    }
    bounds[i] = static_cast<uint64_t>(*n);
  }
  // Equal bounds are a valid range: [5, 5] is kept as "5-5", while [5, 4] is refused.
  if (bounds[1] < bounds[0]) return Error("invalid AWG range");
  out = std::to_string(bounds[0]) + "-" + std::to_string(bounds[1]);
  return {};
}

// The binding holds a reference to out, so it must not outlive the block whose member it fills.
FieldBinding rangeField(std::string_view name, std::string& out) {
  return {name, [&out](const JsonValue& v, const DecodeContext&) { return awgRangeValue(v, out); }};
}

// The AmneziaWG block: names exactly as listed, required members present, DNS servers that are
// address literals.
Status nestedAwgBlockReader(const JsonValue& v, const DecodeContext& ctx, nestedAwgBlock& out) {
  const Error invalid("invalid AWG 3.1 block");
  // A null block passes this gate but still fails further down: required() finds no members in it,
  // so it ends as an incomplete block.
  if (!v.isNull() && !v.isObject()) return invalid;
  // Decoding fills a local block and out is assigned at the very end, so a refused block leaves
  // the caller's value untouched.
  nestedAwgBlock block;
  const std::vector<FieldBinding> fields = {
      field("private_key", block.PrivateKey),
      field("public_key", block.PublicKey),
      field("preshared_key", block.PresharedKey),
      field("addresses", block.Addresses),
      field("dns", block.Dns),
      field("header_protection_key", block.HeaderProtectionKey),
      field("random_trailers", block.RandomTrailers),
      field("disable_cookies", block.DisableCookies),
      field("jc", block.Jc),
      field("jmin", block.Jmin),
      field("jmax", block.Jmax),
      field("s1", block.S1),
      field("s2", block.S2),
      field("s3", block.S3),
      field("s4", block.S4),
      field("i1", block.I1),
      field("i2", block.I2),
      field("i3", block.I3),
      field("i4", block.I4),
      field("i5", block.I5),
      rangeField("h1", block.H1),
      rangeField("h2", block.H2),
      rangeField("h3", block.H3),
      rangeField("h4", block.H4),
      rangeField("content_padding_addition", block.ContentPaddingAddition),
      rangeField("rekey_after_time", block.RekeyAfterTime),
      rangeField("rekey_timeout", block.RekeyTimeout),
      rangeField("reject_after_time", block.RejectAfterTime),
      rangeField("keepalive_timeout", block.KeepaliveTimeout),
      rangeField("max_handshake_attempts", block.MaxHandshakeAttempts),
      rangeField("persistent_keepalive", block.PersistentKeepalive),
  };
  if (v.isObject()) {
    for (const auto& m : v.members) {
      bool known = false;
      // Names are compared byte for byte, so "Jc" is refused although "jc" is listed. A new member
      // needs an entry in the list above, or bundles that carry it fail here.
      for (const auto& f : fields) known = known || f.name == m.name;
      if (!known) return Error("unknown AWG field");
      // Leaving jmin or jmax out is allowed and keeps the optional empty; writing it as null is
      // refused.
      if ((m.name == "jmin" || m.name == "jmax") && m.value.isNull()) {
        return Error("invalid AWG junk size");
      }
    }
    DecodeContext strict = ctx;
    // The caller's context ignores unknown members. The stricter setting goes on a copy, so it
    // applies to this block and not to the rest of the bundle.
    strict.unknown = desktopruntime::UnknownMembers::kRefuse;
    if (auto s = decodeObject(v, strict, fields); !s.ok()) return invalid;
    for (const auto& m : v.members) {
      // A preshared key may be missing or null, but one written as "" is refused rather than
      // treated as no key. This has to follow decodeObject, since it looks at the decoded value.
      if (m.name == "preshared_key" && !m.value.isNull() && block.PresharedKey.empty()) {
        return Error("invalid AWG preshared key");
      }
    }
  }
  // Looks at the JSON itself, so a member written as null counts as missing.
  const auto required = [&](std::string_view name) {
    const JsonValue* m = v.isObject() ? v.member(name) : nullptr;
    return m != nullptr && !m->isNull();
  };
  // Since jc is demanded here, an accepted block has Jc set. validateTypedBundleFields relies on
  // that to tell whether the bundle had an awg block.
  if (!required("jc") || !required("random_trailers") || !required("disable_cookies") ||
      block.Dns.empty()) {
    return Error("incomplete AWG 3.1 block");
  }
  for (const auto& dns : block.Dns) {
    // The text is checked as written, without trimming, because these entries can later become the
    // bundle's DnsServers unchanged.
    if (hasControlCharacter(dns) || !base::net::isIpLiteral(dns)) return Error("invalid AWG DNS");
  }
  out = std::move(block);
  return {};
}

// null or blank: "tcp"; a string: its trimmed network; an object: its members.
Status rawTransport(const JsonValue& v, const DecodeContext& ctx, nestedXrayTransportBlock& out) {
  if (v.isNull()) {
    // The whole struct is reset first, so no mode or path from an earlier value survives next to
    // the new network.
    out = {};
    out.Network = "tcp";
    return {};
  }
  if (v.isString()) {
    out = {};
    out.Network = trimmed(v.text);
    if (out.Network.empty()) out.Network = "tcp";
    return {};
  }
  // An object is decoded onto the struct as it stands, and the "tcp" default of the two branches
  // above is not applied to it.
  return decodeObject(
      v, ctx,
      {field("network", out.Network), field("mode", out.Mode), field("path", out.Path),
       field("service_name", out.ServiceName), field("multi_mode", out.MultiMode)});
}

// Binds JSON names to members of b and decodes in one pass. Each nested block gets a callback that
// captures b by reference and runs its own decodeObject. Nothing is merged here: flat and nested
// values land in separate members, and parseAndNormalizeBundle decides which one wins.
Status decodeBundle(const JsonValue& v, const DecodeContext& ctx, runtimeBundle& b) {
  const FieldBinding server = {
      "server", [&b](const JsonValue& value, const DecodeContext& c) {
        return decodeObject(
            value, c,
            {field("bootstrap_ips", b.Server.BootstrapIPs), field("server_id", b.Server.ServerId),
             field("country_code", b.Server.CountryCode), field("host", b.Server.Host),
             field("port", b.Server.Port)});
      }};
  const FieldBinding routing = {
      "routing", [&b](const JsonValue& value, const DecodeContext& c) {
        return decodeObject(value, c,
                            {field("mode", b.Routing.Mode), field("allow_lan", b.Routing.AllowLan),
                             field("allowed_ips", b.Routing.AllowedIPs)});
      }};
  const FieldBinding policy = {
      "policy", [&b](const JsonValue& value, const DecodeContext& c) {
        return decodeObject(
            value, c, {field("kill_switch", b.Policy.KillSwitch), field("mtu", b.Policy.Mtu)});
      }};
  const FieldBinding dns = {
      "dns", [&b](const JsonValue& value, const DecodeContext& c) {
        const FieldBinding filtering = {"filtering",
                                        [&b](const JsonValue& f, const DecodeContext& fc) {
                                          // Keeps the member's raw text, since it may be an
                                          // object, a string or something else. The slice is taken
                                          // from the context's source, which therefore has to be
                                          // the same text the value was read from.
                                          b.Dns.Filtering = std::string(f.raw(fc.source));
                                          return Status();
                                        }};
        return decodeObject(value, c, {field("servers", b.Dns.Servers), filtering});
      }};
  // Passes on the tolerant context; the block reader tightens its own copy.
  const FieldBinding awg = {"awg", [&b](const JsonValue& value, const DecodeContext& c) {
                              return nestedAwgBlockReader(value, c, b.Awg);
                            }};
  const FieldBinding xray = {
      "xray", [&b](const JsonValue& value, const DecodeContext& c) {
        auto& x = b.Xray;
        const FieldBinding transport = {"transport",
                                        [&x](const JsonValue& t, const DecodeContext& tc) {
                                          return rawTransport(t, tc, x.Transport);
                                        }};
        const FieldBinding fragment = {
            "fragment", [&x](const JsonValue& f, const DecodeContext& fc) {
              if (f.isNull()) {
                x.Fragment.reset();
                return Status();
              }
              // The optional must hold a value before the bindings below refer to its members. It
              // also means that an empty object leaves Fragment present with blank texts, unlike
              // null, which clears it.
              if (!x.Fragment) x.Fragment.emplace();
              return decodeObject(
                  f, fc,
                  {field("packets", x.Fragment->Packets), field("length", x.Fragment->Length),
                   field("interval", x.Fragment->Interval)});
            }};
        return decodeObject(
            value, c,
            {field("uuid", x.UUID), field("flow", x.Flow), field("security", x.Security),
             field("server_name", x.ServerName), field("public_key", x.PublicKey),
             field("short_id", x.ShortID), field("fingerprint", x.Fingerprint),
             field("alpn", x.ALPN), field("spider_x", x.SpiderX), transport, fragment});
      }};
  return decodeObject(v, ctx,
                      {field("schema", b.Schema),
                       field("server_id", b.ServerId),
                       field("country_code", b.CountryCode),
                       field("protocol", b.Protocol),
                       field("routing_mode", b.RoutingMode),
                       field("endpoint_host", b.EndpointHost),
                       field("endpoint_port", b.EndpointPort),
                       field("dns_servers", b.DnsServers),
                       field("ad_block_dns", b.AdBlockDns),
                       field("kill_switch", b.KillSwitch),
                       field("allow_lan", b.AllowLan),
                       field("allowed_ips", b.AllowedIPs),
                       field("wireguard_config", b.WireGuardConfig),
                       field("awg_config", b.AwgConfig),
                       field("client_private_key", b.ClientPrivateKey),
                       field("server_public_key", b.ServerPublicKey),
                       field("preshared_key", b.PresharedKey),
                       field("client_address", b.ClientAddress),
                       field("mtu", b.Mtu),
                       server,
                       routing,
                       policy,
                       dns,
                       awg,
                       xray});
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += sep;
    out += i;
  }
  return out;
}

}  // namespace

// Accepts two shapes: a handoff that carries the bundle as a JSON string beside the host's own
// choices, or a bare bundle. The schema member alone decides which one it is, and each shape has
// its own size limit.
base::Result<UnwrappedHandoff> unwrapHostRuntimeHandoff(std::string_view text) {
  const Error tooLarge("runtime bundle exceeds maximum size");
  // The larger limit is applied before parsing, so the parser is not handed more than 16 MiB. The
  // 1 MiB bundle limit has to wait until the shape is known.
  if (text.size() > kMaxHandoffBytes) return tooLarge;
  auto outer = base::json::parse(text);
  if (!outer.ok() || !outer->is_object()) return Error("runtime bundle must be a JSON object");

  const auto schema = outer->find("schema");
  // An object with a missing, non-string or different schema is taken as a bare bundle, not
  // refused; parseAndNormalizeBundle judges the bundle's schema later. Blanks around the handoff
  // name are tolerated.
  if (schema == outer->end() || !schema->is_string() ||
      base::text::trimSpace(schema->get<std::string>()) != kHandoffSchema) {
    if (text.size() > kMaxBundleBytes) return tooLarge;
    const bool named = schema != outer->end() && schema->is_string();
    // A bare bundle carries no host choices. A kill_switch member in it is the bundle's own flag
    // and is decoded with the other fields.
    return UnwrappedHandoff{std::string(text), named ? schema->get<std::string>() : std::string(),
                            KillSwitchOverride::none, std::nullopt};
  }

  const auto inner = outer->find("runtime_bundle_json");
  if (inner == outer->end() || !inner->is_string() ||
      base::text::trimSpace(inner->get<std::string>()).empty() ||
      inner->get<std::string>().size() > kMaxBundleBytes) {
    return Error("host runtime handoff requires runtime_bundle_json");
  }
  UnwrappedHandoff out;
  out.bundleText = inner->get<std::string>();
  // This parse checks the shape and reads the schema. The text itself is handed on unchanged, so
  // RawJSON later holds the bundle exactly as it was sent.
  auto innerValue = base::json::parse(out.bundleText);
  if (!innerValue.ok() || !innerValue->is_object()) return Error("invalid runtime_bundle_json");
  if (const auto s = innerValue->find("schema"); s != innerValue->end() && s->is_string()) {
    out.bundleSchema = s->get<std::string>();
    // One level of wrapping is the limit: a handoff inside a handoff would bring a second set of
    // host choices.
    if (base::text::trimSpace(out.bundleSchema) == kHandoffSchema) {
      return Error("nested host runtime handoff is not allowed");
    }
  }

  // Null means the same as absent and leaves the bundle's own setting in force. "soft" and
  // "strict" both become on, and the difference between them is not kept. Any other value, a
  // boolean included, is an error and not a silent default.
  if (const auto ks = outer->find("kill_switch"); ks != outer->end() && !ks->is_null()) {
    if (!ks->is_string()) return Error("kill_switch_mode_invalid");
    const std::string mode = base::text::asciiLower(base::text::trimSpace(ks->get<std::string>()));
    if (mode == "off")
      out.killSwitch = KillSwitchOverride::off;
    else if (mode == "soft" || mode == "strict")
      out.killSwitch = KillSwitchOverride::on;
    else
      return Error("kill_switch_mode_invalid");
  }

  if (const auto rules = outer->find("local_site_rules");
      rules != outer->end() && !rules->is_null()) {
    // Written back in one canonical form (members sorted, duplicates already collapsed).
    const nlohmann::json canonical = nlohmann::json::parse(rules->dump());
    // The dump is compact, leaves non-ASCII characters unescaped, and replaces invalid UTF-8
    // instead of throwing an exception.
    auto parsed = desktopruntime::ParseLocalSiteRules(
        canonical.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!parsed.ok()) return Error("invalid_local_site_rules");
    out.localSiteRules = std::move(*parsed);
  }
  return out;
}

// Fills each blank flat member from its nested block, then applies the defaults, then validates. A
// flat value that is present wins over the nested one; the boolean flags differ, since either
// source can switch them on.
base::Result<runtimeBundle> parseAndNormalizeBundle(std::string_view text) {
  auto unwrapped = unwrapHostRuntimeHandoff(text);
  if (!unwrapped.ok()) return unwrapped.error();
  // Refers to text owned by unwrapped, which lives until the function returns.
  const std::string& inner = unwrapped->bundleText;

  runtimeBundle b;
  const Error badTypes("runtime bundle has invalid field types or JSON");
  auto value = base::json::readValue(inner);
  if (!value.ok()) return badTypes;
  // Members with unknown names are skipped at this level; the awg block overrides this for itself.
  DecodeContext ctx{inner, desktopruntime::UnknownMembers::kIgnore,
                    desktopruntime::AWGMode::kNormal};
  if (!value->isObject() && !value->isNull()) return badTypes;
  // The detailed reason from the decoder is replaced by one general message, so the separate awg
  // errors are not visible to callers.
  if (auto s = decodeBundle(*value, ctx, b); !s.ok()) return badTypes;

  // A missing or empty schema is accepted. The comparison is exact, without the trimming that the
  // handoff schema gets.
  if (!b.Schema.empty() && b.Schema != "vantorell.runtime.v1") {
    return Error("unsupported runtime schema; client update may be required");
  }
  b.RawJSON = inner;

  // The nested value is trimmed when it is taken over, so " fi-1 " becomes "fi-1". A flat value
  // that is not blank stays as written, surrounding spaces included.
  if (trimmed(b.ServerId).empty()) b.ServerId = trimmed(b.Server.ServerId);
  if (trimmed(b.CountryCode).empty()) b.CountryCode = trimmed(b.Server.CountryCode);
  if (trimmed(b.EndpointHost).empty()) b.EndpointHost = trimmed(b.Server.Host);
  // Zero stands for "no port given" in both places.
  if (b.EndpointPort == 0 && b.Server.Port != 0) b.EndpointPort = b.Server.Port;
  if (b.EndpointPort == 0) {
    // Settled before the protocol gets its default, so a bundle without one gets 51820.
    b.EndpointPort =
        base::text::asciiLower(b.Protocol).find("xray") != std::string::npos ? 443 : 51820;
  }
  if (trimmed(b.RoutingMode).empty()) b.RoutingMode = trimmed(b.Routing.Mode);
  // Works in one direction: a nested true switches the flag on, but a nested false does not switch
  // off a flat true. The kill switch below follows the same rule.
  if (b.Routing.AllowLan) b.AllowLan = true;
  if (b.AllowedIPs.empty()) b.AllowedIPs = b.Routing.AllowedIPs;
  if (b.Policy.KillSwitch) b.KillSwitch = true;
  // Comes after both bundle flags, so the host has the last word. With a policy of true and a
  // handoff saying "off", the result is false.
  if (unwrapped->killSwitch != KillSwitchOverride::none) {
    b.KillSwitch = unwrapped->killSwitch == KillSwitchOverride::on;
  }
  // Zero and negative flat values both count as unset, but they are replaced only when the policy
  // offers a positive one.
  if (b.Mtu < 1 && b.Policy.Mtu > 0) b.Mtu = b.Policy.Mtu;
  // The pairs hold pointers into b, so assigning through flat changes the bundle. The awg block
  // keeps its own values, which typedAwgQuickConfig reads directly.
  for (auto [flat, nested] : {std::pair{&b.ClientPrivateKey, &b.Awg.PrivateKey},
                              std::pair{&b.ServerPublicKey, &b.Awg.PublicKey},
                              std::pair{&b.PresharedKey, &b.Awg.PresharedKey}}) {
    if (trimmed(*flat).empty() && !trimmed(*nested).empty()) *flat = trimmed(*nested);
  }
  if (trimmed(b.ClientAddress).empty() && !b.Awg.Addresses.empty()) {
    b.ClientAddress = join(b.Awg.Addresses, ", ");
  }
  // Three sources in order of preference: dns_servers, dns.servers, then awg.dns. Filling them
  // before validation means the chosen list is the one that gets checked.
  if (b.DnsServers.empty()) b.DnsServers = b.Dns.Servers;
  if (b.DnsServers.empty()) b.DnsServers = b.Awg.Dns;

  // The texts are parsed only to reject bad ones early, and the parsed result is dropped. Unlike
  // decode failures, the parser's own error reaches the caller.
  for (const std::string* text : {&b.AwgConfig, &b.WireGuardConfig}) {
    if (text->empty()) continue;
    if (auto r = parseQuickConfig(*text); !r.ok()) return r.error();
  }
  b.LocalSiteRules = unwrapped->localSiteRules;

  // The filtering member can switch ad blocking on but not off. {"profile":"ads"} and " family "
  // give true; {}, "OFF" and a blank string give false; null and numbers leave the flag false.
  if (!b.AdBlockDns && b.Dns.Filtering) {
    auto filtering = base::json::readValue(*b.Dns.Filtering);
    if (filtering.ok()) {
      if (filtering->isObject()) {
        b.AdBlockDns = !filtering->members.empty();
      } else if (filtering->isString()) {
        const std::string word = trimmed(filtering->text);
        b.AdBlockDns = !word.empty() && base::text::asciiLower(word) != "off";
      }
    }
  }
  if (trimmed(b.Protocol).empty()) b.Protocol = "xray.reality";
  if (trimmed(b.RoutingMode).empty()) b.RoutingMode = "smart_tunnel";
  // Checked after the fallbacks, so either the flat or the nested spelling satisfies it.
  if (trimmed(b.ServerId).empty() || trimmed(b.EndpointHost).empty()) {
    return Error("runtime bundle missing server_id or endpoint_host");
  }
  // Runs last because it has to see the final host, port, addresses and DNS list.
  if (auto s = validateTypedBundleFields(b); !s.ok()) return s.error();
  return b;
}

// Checks the merged fields by feeding them to the same quick-config parser that reads config text,
// so both routes obey the same rules. Everything built here is thrown away; only the first error
// matters.
base::Status validateTypedBundleFields(const runtimeBundle& b) {
  const std::string host = b.EndpointHost;
  // A colon in the host marks an IPv6 literal, which needs brackets to keep the port apart:
  // 2001:db8::1 with 51820 becomes [2001:db8::1]:51820.
  const std::string endpoint = (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                               ":" + std::to_string(b.EndpointPort);
  if (auto r = parseQuickEndpoint(endpoint); !r.ok()) return r.error();
  for (const auto& server : b.DnsServers) {
    if (!base::net::isIpLiteral(server)) return Error("invalid DNS address");
  }

  // A scratch config that receives one directive at a time. Its single peer exists before any Peer
  // directive is applied.
  quickConfig probe;
  probe.Peers.emplace_back();
  struct Directive {
    const char* section;
    const char* key;
    std::string value;
  };
  // The order decides which error is reported when several fields are bad.
  const Directive directives[] = {
      {"Peer", "AllowedIPs", join(b.AllowedIPs, ", ")},
      {"Interface", "MTU", b.Mtu != 0 ? std::to_string(b.Mtu) : ""},
      {"Interface", "PrivateKey", b.ClientPrivateKey},
      {"Interface", "Address", b.ClientAddress},
      {"Peer", "PublicKey", b.ServerPublicKey},
      {"Peer", "PresharedKey", b.PresharedKey},
  };
  for (const auto& d : directives) {
    // An empty value means the field was not given, which is no error at this point; an MTU of 0
    // was turned into an empty string above for the same reason.
    if (d.value.empty()) continue;
    if (auto s = probe.parseField(d.section, d.key, d.value); !s.ok()) return s;
  }

  const std::string protocol = base::text::asciiLower(b.Protocol);
  const bool peerProtocol =
      protocol.find("awg") != std::string::npos || protocol.find("wireguard") != std::string::npos;
  // A set Jc means an awg block was read, and then it must build a valid config whatever the
  // protocol. A WireGuard or AWG protocol without any config text has only the typed fields to run
  // on, so they are built too; without an awg block that fails, at the latest on the missing DNS.
  if (b.Awg.Jc || (peerProtocol && b.AwgConfig.empty() && b.WireGuardConfig.empty())) {
    auto typed = typedAwgQuickConfig(b);
    if (!typed.ok()) return typed.error();
  }
  return {};
}

// Replays the typed fields as quick-config directives through parseField, then validates the
// whole. Keys, addresses and tuning values come from the awg block, while the endpoint, allowed
// addresses and MTU come from the merged flat members. It therefore needs a bundle that has
// already been normalized.
base::Result<quickConfig> typedAwgQuickConfig(const runtimeBundle& b) {
  quickConfig c;
  c.Peers.emplace_back();
  const auto& a = b.Awg;
  auto apply = [&c](const char* section, const char* key, const std::string& value) {
    return c.parseField(section, key, value);
  };
  const std::string host = b.EndpointHost;
  std::vector<std::pair<const char*, std::pair<const char*, std::string>>> steps = {
      {"Interface", {"PrivateKey", a.PrivateKey}},
      {"Interface", {"Address", join(a.Addresses, ", ")}},
      {"Interface", {"HeaderProtectionKey", a.HeaderProtectionKey}},
      {"Peer", {"PublicKey", a.PublicKey}},
  };
  if (!a.PresharedKey.empty()) steps.push_back({"Peer", {"PresharedKey", a.PresharedKey}});
  // With no list given, all IPv4 and IPv6 traffic is routed to the peer.
  steps.push_back({"Peer",
                   {"AllowedIPs", b.AllowedIPs.empty() ? std::string("0.0.0.0/0, ::/0")
                                                       : join(b.AllowedIPs, ", ")}});
  steps.push_back({"Peer",
                   {"Endpoint", (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                                    ":" + std::to_string(b.EndpointPort)}});
  steps.push_back({"Peer", {"PersistentKeepalive", a.PersistentKeepalive}});
  if (b.Mtu != 0) steps.push_back({"Interface", {"MTU", std::to_string(b.Mtu)}});
  // The three junk settings are optionals and are written only when present, whereas S1 to S4 are
  // plain numbers and go out even as 0.
  if (a.Jc) steps.push_back({"Interface", {"Jc", std::to_string(*a.Jc)}});
  if (a.Jmin) steps.push_back({"Interface", {"Jmin", std::to_string(*a.Jmin)}});
  if (a.Jmax) steps.push_back({"Interface", {"Jmax", std::to_string(*a.Jmax)}});
  steps.push_back({"Interface", {"S1", std::to_string(a.S1)}});
  steps.push_back({"Interface", {"S2", std::to_string(a.S2)}});
  steps.push_back({"Interface", {"S3", std::to_string(a.S3)}});
  steps.push_back({"Interface", {"S4", std::to_string(a.S4)}});
  if (a.RandomTrailers) {
    steps.push_back({"Interface", {"RandomTrailers", *a.RandomTrailers ? "on" : "off"}});
  }
  if (a.DisableCookies) {
    steps.push_back({"Interface", {"DisableCookies", *a.DisableCookies ? "on" : "off"}});
  }
  // These are added whether or not they were set, so a missing range reaches parseField as empty
  // text. I1 to I5 in the next loop are skipped when empty.
  for (const auto& [key, value] :
       {std::pair{"H1", &a.H1}, std::pair{"H2", &a.H2}, std::pair{"H3", &a.H3},
        std::pair{"H4", &a.H4}, std::pair{"ContentPaddingAddition", &a.ContentPaddingAddition},
        std::pair{"RekeyAfterTime", &a.RekeyAfterTime}, std::pair{"RekeyTimeout", &a.RekeyTimeout},
        std::pair{"RejectAfterTime", &a.RejectAfterTime},
        std::pair{"KeepaliveTimeout", &a.KeepaliveTimeout},
        std::pair{"MaxHandshakeAttempts", &a.MaxHandshakeAttempts}}) {
    steps.push_back({"Interface", {key, *value}});
  }
  for (const auto& [key, value] :
       {std::pair{"I1", &a.I1}, std::pair{"I2", &a.I2}, std::pair{"I3", &a.I3},
        std::pair{"I4", &a.I4}, std::pair{"I5", &a.I5}}) {
    if (!value->empty()) steps.push_back({"Interface", {key, *value}});
  }
  // Stops at the first directive the parser refuses and returns its error.
  for (const auto& [section, kv] : steps) {
    if (auto s = apply(section, kv.first, kv.second); !s.ok()) return s.error();
  }
  // The DNS list has to exist but is not added to the config, so the rendered text has no DNS
  // line.
  if (a.Dns.empty()) return Error("AWG DNS required");
  // Runs after every directive is in place, since it judges the config as a whole.
  if (auto s = c.validate(); !s.ok()) return s.error();
  return c;
}

// Reads everything except the protocol name from PrivateRuntime. Any case it cannot render,
// including a protocol that does not match the profile present, returns the same general error.
base::Result<std::string> renderPrivateQuickConfig(const runtimeBundle& b) {
  const Error invalid("private_profile_invalid");
  if (!b.PrivateRuntime) return invalid;
  const auto& cfg = *b.PrivateRuntime;
  // The protocol is compared exactly here, without lowercasing. An amneziawg bundle without an AWG
  // profile falls through to the check below and is refused there.
  if (b.Protocol == "amneziawg" && cfg.AWG) {
    // DNS is set through systemd-resolved, never through the quick program.
    auto copy = cfg;
    copy.AWG->DNS.clear();
    return desktopruntime::config::RenderAWGQuick(copy);
  }
  if (b.Protocol != "wireguard" || !cfg.WireGuard ||
      !desktopruntime::validatePrivateProfileRules(cfg, "wireguard").ok()) {
    return invalid;
  }
  const auto& wg = *cfg.WireGuard;
  // The first bootstrap entry, if there is one, replaces the host name in the endpoint; the port
  // is the server's either way.
  const std::string host =
      cfg.Server.BootstrapIPs.empty() ? cfg.Server.Host : cfg.Server.BootstrapIPs.front();
  // Section order matters: each key belongs to the section header above it, so the peer's lines
  // must come after "[Peer]".
  std::string out = "[Interface]\n";
  out += "PrivateKey = " + wg.PrivateKey + "\n";
  out += "Address = " + join(wg.Addresses, ", ") + "\n";
  out += "MTU = " + std::to_string(wg.MTU) + "\n";
  out += "\n[Peer]\n";
  out += "PublicKey = " + wg.PublicKey + "\n";
  // The line is left out when there is no key, because a preshared key line with nothing after it
  // is not valid in this format.
  if (!wg.PresharedKey.empty()) out += "PresharedKey = " + wg.PresharedKey + "\n";
  out += "AllowedIPs = " + join(wg.AllowedIPs, ", ") + "\n";
  out += "Endpoint = " + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
         std::to_string(cfg.Server.Port) + "\n";
  out += "PersistentKeepalive = " + std::to_string(wg.PersistentKeepalive) + "\n";
  return out;
}

// Picks the first source available: AWG text, then WireGuard text, then the typed fields. If the
// chosen text is invalid, its error is returned and the next source is not tried.
base::Result<std::string> renderAwgQuickConfig(const runtimeBundle& b) {
  if (!b.AwgConfig.empty()) return validateAndRenderQuickConfig(b.AwgConfig);
  if (!b.WireGuardConfig.empty()) return validateAndRenderQuickConfig(b.WireGuardConfig);
  // Built afresh because validation dropped its own copy.
  auto typed = typedAwgQuickConfig(b);
  if (!typed.ok()) return typed.error();
  return typed->render();
}

}  // namespace tunneld
