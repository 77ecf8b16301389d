/*
 * Turns the AmneziaWG part of a runtime configuration into quick-configuration text,
 * control-interface text or JSON. Both texts loop over the list built by awgDeviceFields and then
 * add their own peer lines, so a device setting added there reaches both, while awgConfigJson
 * names its members itself and needs a separate edit. For the control text, awgOutboundSettings
 * copies the values out of the runtime, UAPI checks bind address and MTU, and AWGUAPI validates
 * the rest before writing. RenderAWGQuick and the JSON functions check nothing, so their input
 * must be validated beforehand.
 */
#include "native/shared/desktopruntime/config/awg_compiler.h"

#include "base/crypto/crypto.h"
#include "base/net/ip.h"
#include "native/shared/desktopruntime/awg_config.h"

namespace desktopruntime::config {
namespace {

using base::Error;
using base::Result;
using base::json::Json;

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// An unset flag reads as false, so the text is never empty and the field is always written.
std::string flagText(const std::optional<bool>& flag) {
  return flag.value_or(false) ? "true" : "false";
}

// Keys were checked as 32-byte standard base64 by the block's validation before rendering.
std::string keyHex(std::string_view base64) {
  auto bytes = base::crypto::base64Decode(base64);
  // A failed decode yields empty text, not an error, so a caller has to validate the keys first. A
  // good 32-byte key gives 64 hex digits.
  if (!bytes.ok()) return {};
  return base::crypto::hexEncode(bytes->data(), bytes->size());
}

void appendLine(std::string& out, std::string_view key, std::string_view separator,
                std::string_view value) {
  out.append(key).append(separator).append(value).push_back('\n');
}

// IPv4 global unicast as the engine sees it: private ranges count, the special ranges do not.
bool isGlobalUnicastV4(const base::net::IpAddress& ip) {
  // IPv6 is refused here, before the byte tests below, which index the address as four IPv4 bytes.
  if (!ip.is4() || ip.isUnspecified() || ip.isLoopback() || ip.isMulticast()) return false;
  const auto& b = ip.bytes();
  if (b[0] == 169 && b[1] == 254) return false;
  if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return false;
  return true;
}

}  // namespace

// The empty result doubles as "not set": the loops over the device fields skip such a value. {10,
// 20} gives "10-20", {5, 5} gives "5" and {5} gives "".
std::string awgRange(const std::vector<int64_t>& range) {
  if (range.size() != 2) return {};
  if (range[0] == range[1]) return std::to_string(range[0]);
  return std::to_string(range[0]) + "-" + std::to_string(range[1]);
}

// The order of the entries is the order of the lines in both texts. The two key names are views of
// string literals, so they stay valid after the return; the value is an owned string.
std::vector<awgField> awgDeviceFields(const AWGConfig& awg) {
  std::vector<awgField> fields = {
      {"PrivateKey", "private_key", awg.PrivateKey},
      {"Jc", "jc", std::to_string(awg.Jc)},
      {"HeaderProtectionKey", "header_protection_key", awg.HeaderProtectionKey},
      {"RandomTrailers", "random_trailers", flagText(awg.RandomTrailers)},
      {"DisableCookies", "disable_cookies", flagText(awg.DisableCookies)},
  };
  const int64_t jmin = awg.Jmin.value_or(0);
  const int64_t jmax = awg.Jmax.value_or(0);
  // The bounds go in as a pair or not at all. Zero would be written as "0", which is not empty, so
  // the skip rule for empty values could not drop it. With 0 and 50 both lines appear; with 0 and
  // 0, or both unset, neither does.
  if (jmin != 0 || jmax != 0) {
    fields.push_back({"Jmin", "jmin", std::to_string(jmin)});
    fields.push_back({"Jmax", "jmax", std::to_string(jmax)});
  }
  fields.push_back(
      {"ContentPaddingAddition", "content_padding_addition", awgRange(awg.ContentPaddingAddition)});
  fields.push_back({"RekeyAfterTime", "rekey_after_time", awgRange(awg.RekeyAfterTime)});
  fields.push_back({"RekeyTimeout", "rekey_timeout", awgRange(awg.RekeyTimeout)});
  fields.push_back({"RejectAfterTime", "reject_after_time", awgRange(awg.RejectAfterTime)});
  fields.push_back({"KeepaliveTimeout", "keepalive_timeout", awgRange(awg.KeepaliveTimeout)});
  fields.push_back(
      {"MaxHandshakeAttempts", "max_handshake_attempts", awgRange(awg.MaxHandshakeAttempts)});
  fields.push_back({"H1", "h1", awgRange(awg.H1)});
  fields.push_back({"H2", "h2", awgRange(awg.H2)});
  fields.push_back({"H3", "h3", awgRange(awg.H3)});
  fields.push_back({"H4", "h4", awgRange(awg.H4)});
  fields.push_back({"S1", "s1", std::to_string(awg.S1)});
  fields.push_back({"S2", "s2", std::to_string(awg.S2)});
  fields.push_back({"S3", "s3", std::to_string(awg.S3)});
  fields.push_back({"S4", "s4", std::to_string(awg.S4)});
  // Unset and empty instructions both become "" and are skipped by the renderers.
  fields.push_back({"I1", "i1", awg.I1.value_or("")});
  fields.push_back({"I2", "i2", awg.I2.value_or("")});
  fields.push_back({"I3", "i3", awg.I3.value_or("")});
  fields.push_back({"I4", "i4", awg.I4.value_or("")});
  fields.push_back({"I5", "i5", awg.I5.value_or("")});
  return fields;
}

std::string runtimeEndpoint(const RuntimeConfig& cfg) {
  const std::string address = cfg.SelectedEndpointHost();
  const std::string port = std::to_string(cfg.Server.Port);
  // A colon marks an IPv6 literal, whose own colons would otherwise run into the port:
  // "2001:db8::1" with port 51820 gives "[2001:db8::1]:51820".
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + port;
  return address + ":" + port;
}

std::string RenderAWGQuick(const RuntimeConfig& cfg) {
  const AWGConfig& awg = *cfg.AWG;
  std::string out = "[Interface]\n";
  for (const awgField& f : awgDeviceFields(awg)) {
    if (f.value.empty()) continue;
    std::string_view value = f.value;
    // The shared list holds "true" and "false", which the control text uses unchanged; the quick
    // text spells these two flags "on" and "off".
    if (f.quick == "RandomTrailers" || f.quick == "DisableCookies") {
      value = f.value == "true" ? "on" : "off";
    }
    appendLine(out, f.quick, " = ", value);
  }
  appendLine(out, "Address", " = ", joined(awg.Addresses, ", "));
  if (!awg.DNS.empty()) appendLine(out, "DNS", " = ", joined(awg.DNS, ", "));
  appendLine(out, "MTU", " = ", std::to_string(cfg.Policy.MTU));
  out += "\n[Peer]\n";
  appendLine(out, "PublicKey", " = ", awg.PublicKey);
  if (!awg.PresharedKey.empty()) appendLine(out, "PresharedKey", " = ", awg.PresharedKey);
  appendLine(out, "AllowedIPs", " = ", joined(cfg.AllowedIPsOrDefault(), ", "));
  appendLine(out, "Endpoint", " = ", runtimeEndpoint(cfg));
  appendLine(out, "PersistentKeepalive", " = ", awgRange(awg.PersistentKeepalive));
  return out;
}

Result<std::string> AWGUAPI(const std::optional<AWGConfig>& awg, std::string_view endpoint,
                            const std::vector<std::string>& allowedIPs) {
  const Error invalid("awg_config_invalid");
  // 1.
  if (!awg || !validate(*awg, AWGMode::kNormal).ok() || allowedIPs.empty()) return invalid;
  // The endpoint must be a literal address with a port, since no name is looked up here. A host
  // name that RenderAWGQuick would write is therefore refused.
  auto peer = base::net::IpAddressPort::parse(endpoint);
  if (!peer.ok() || peer->port == 0 || peer->address.isUnspecified()) return invalid;
  for (const auto& entry : allowedIPs) {
    if (!base::net::IpPrefix::parse(entry).ok()) return invalid;
  }
  // Writing starts after the last check, so a refusal never leaves partial text.
  std::string out;
  // 2.
  for (const awgField& f : awgDeviceFields(*awg)) {
    if (f.value.empty()) continue;
    // Keys are base64 in the settings but hex in the control text. A further key field in the
    // device list would have to be named here too.
    const bool key = f.uapi == "private_key" || f.uapi == "header_protection_key";
    appendLine(out, f.uapi, "=", key ? keyHex(f.value) : f.value);
  }
  // 3-9.
  out += "replace_peers=true\n";
  // In this protocol public_key opens a peer section and the lines after it apply to that peer, so
  // the device fields have to come before it.
  appendLine(out, "public_key", "=", keyHex(awg->PublicKey));
  if (!awg->PresharedKey.empty()) appendLine(out, "preshared_key", "=", keyHex(awg->PresharedKey));
  appendLine(out, "endpoint", "=", peer->toString());
  appendLine(out, "persistent_keepalive_interval", "=", awgRange(awg->PersistentKeepalive));
  // This clears the peer's list, so it must precede the allowed_ip lines that refill it.
  out += "replace_allowed_ips=true\n";
  for (const auto& entry : allowedIPs) appendLine(out, "allowed_ip", "=", entry);
  return out;
}

// The bind address and MTU are checked but not written into the text. A default-constructed object
// is refused, because its MTU of 0 is below 576.
Result<std::string> AWGOutboundSettings::UAPI() const {
  // 1.
  if (!BindIP.empty()) {
    auto bind = base::net::IpAddress::parse(BindIP);
    auto peer = base::net::IpAddressPort::parse(Endpoint);
    // An IPv4 source cannot reach an IPv6 peer, so both must be IPv4. With a bind address set, an
    // endpoint that does not parse is reported as a bind error, since this test runs before
    // AWGUAPI.
    if (!bind.ok() || !isGlobalUnicastV4(*bind) || !peer.ok() || !peer->address.is4()) {
      return Error("awg_bind_invalid");
    }
  }
  // 2.
  if (MTU < 576 || MTU > 9000) return Error("awg_config_invalid");
  // 3.
  return AWGUAPI(AWG, Endpoint, AllowedIPs);
}

Json AWGOutboundSettings::toJson() const {
  Json out = Json::object();
  if (!BindIP.empty()) out["bind_ip"] = BindIP;
  out["awg"] = AWG ? awgConfigJson(*AWG) : Json();
  out["endpoint"] = Endpoint;
  out["mtu"] = MTU;
  out["allowed_ips"] = AllowedIPs;
  return out;
}

// BindIP stays empty, so UAPI skips the bind check and toJson leaves the member out until a caller
// sets it.
AWGOutboundSettings awgOutboundSettings(const RuntimeConfig& cfg) {
  AWGOutboundSettings settings;
  settings.AWG = cfg.AWG;
  settings.Endpoint = runtimeEndpoint(cfg);
  settings.MTU = cfg.Policy.MTU;
  settings.AllowedIPs = cfg.AllowedIPsOrDefault();
  return settings;
}

// Values keep their stored form: keys stay base64 and a range stays an array, [10, 20] and not
// "10-20".
Json awgConfigJson(const AWGConfig& awg) {
  Json out = Json::object();
  out["private_key"] = awg.PrivateKey;
  out["public_key"] = awg.PublicKey;
  if (!awg.PresharedKey.empty()) out["preshared_key"] = awg.PresharedKey;
  out["addresses"] = awg.Addresses;
  out["dns"] = awg.DNS;
  out["header_protection_key"] = awg.HeaderProtectionKey;
  out["h1"] = awg.H1;
  out["h2"] = awg.H2;
  out["h3"] = awg.H3;
  out["h4"] = awg.H4;
  out["s1"] = awg.S1;
  out["s2"] = awg.S2;
  out["s3"] = awg.S3;
  out["s4"] = awg.S4;
  const std::pair<const char*, const std::optional<std::string>*> instructions[] = {
      {"i1", &awg.I1}, {"i2", &awg.I2}, {"i3", &awg.I3}, {"i4", &awg.I4}, {"i5", &awg.I5}};
  for (const auto& [name, value] : instructions) {
    // The test is on presence, so an instruction set to "" is written here although both texts
    // skip it.
    if (*value) out[name] = **value;
  }
  out["jc"] = awg.Jc;
  // A bound set to 0 is kept here, unlike in awgDeviceFields.
  if (awg.Jmin) out["jmin"] = *awg.Jmin;
  if (awg.Jmax) out["jmax"] = *awg.Jmax;
  if (awg.RandomTrailers) out["random_trailers"] = *awg.RandomTrailers;
  if (awg.DisableCookies) out["disable_cookies"] = *awg.DisableCookies;
  out["content_padding_addition"] = awg.ContentPaddingAddition;
  out["rekey_after_time"] = awg.RekeyAfterTime;
  out["rekey_timeout"] = awg.RekeyTimeout;
  out["reject_after_time"] = awg.RejectAfterTime;
  out["keepalive_timeout"] = awg.KeepaliveTimeout;
  out["max_handshake_attempts"] = awg.MaxHandshakeAttempts;
  out["persistent_keepalive"] = awg.PersistentKeepalive;
  return out;
}

}  // namespace desktopruntime::config
