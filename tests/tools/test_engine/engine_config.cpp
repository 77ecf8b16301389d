/*
 * Turns the JSON configuration text into an EngineConfig, or into an error naming the first thing
 * it refuses. readEngineConfig walks the inbounds and hands each to readTun or readSocks by
 * protocol, then looks for the mark of the outbound tagged "proxy". The small lookup helpers turn
 * a missing member or a wrong type into null or an empty string, which the readers then judge.
 * Nothing is returned half read: the first error ends the whole call.
 */
#include "engine_config.h"

#include "base/json/json.h"
#include "base/net/ip.h"

namespace testengine {

namespace {

using base::Error;
using base::json::Json;

// The pointer refers into obj and holds only while that document lives unchanged. A value that is
// not an object gives null too, so lookups need no type check first.
const Json* member(const Json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

// Absent, null and non-text values all become an empty string, so callers can't tell them apart
// and treat each as missing.
std::string text(const Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A list of prefixes; the engine hands each to `ip`, so anything else is refused here.
base::Result<std::vector<std::string>> prefixes(const Json* list, const char* what) {
  std::vector<std::string> out;
  // A missing list is valid and means no entries; only a list of the wrong type or with a bad item
  // is an error.
  if (!list) return out;
  if (!list->is_array()) return Error(std::string(what) + " is not a list");
  for (const auto& item : *list) {
    if (!item.is_string() || !base::net::IpPrefix::parse(item.get<std::string>()).ok()) {
      return Error(std::string(what) + " holds " + item.dump() + ", which is not a prefix");
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

base::Result<TunSettings> readTun(const Json& inbound) {
  const Json* settings = member(inbound, "settings");
  if (!settings || !settings->is_object()) return Error("tun inbound without settings");
  TunSettings tun;
  tun.name = text(member(*settings, "name"));
  // The kernel takes names of at most 15 bytes; "/" would make a path of the name.
  if (tun.name.empty() || tun.name.size() > 15 || tun.name.find('/') != std::string::npos) {
    return Error("tun inbound without a usable name");
  }
  // "MTU" wins when both spellings are present; with neither, mtu stays 0.
  const Json* mtu = member(*settings, "MTU");
  if (!mtu) mtu = member(*settings, "mtu");
  if (mtu) {
    // The type is tested before the value is read, and the range before it is narrowed to int.
    if (!mtu->is_number_integer() || mtu->get<int64_t>() < 0 || mtu->get<int64_t>() > 65535) {
      return Error("tun MTU is not a number of bytes");
    }
    tun.mtu = mtu->get<int>();
  }
  auto addresses = prefixes(member(*settings, "gateway"), "tun gateway");
  if (!addresses.ok()) return addresses.error();
  auto routes = prefixes(member(*settings, "autoSystemRoutingTable"), "tun routing table");
  if (!routes.ok()) return routes.error();
  tun.addresses = *addresses;
  tun.routes = *routes;
  return tun;
}

base::Result<SocksSettings> readSocks(const Json& inbound) {
  SocksSettings socks;
  socks.listen = text(member(inbound, "listen"));
  if (!base::net::IpAddress::parse(socks.listen).ok()) {
    return Error("socks inbound without a listen address");
  }
  const Json* port = member(inbound, "port");
  // The range is checked on the 64-bit value, because the cast below would silently wrap: 70000
  // would become port 4464.
  if (!port || !port->is_number_integer() || port->get<int64_t>() < 1 ||
      port->get<int64_t>() > 65535) {
    return Error("socks inbound without a port");
  }
  socks.port = static_cast<uint16_t>(port->get<int64_t>());
  const Json* settings = member(inbound, "settings");
  // Without settings auth is empty, so the password branch, which dereferences settings, is
  // entered only when settings exists.
  const std::string auth = settings ? text(member(*settings, "auth")) : "";
  if (auth == "password") {
    const Json* accounts = member(*settings, "accounts");
    if (!accounts || !accounts->is_array() || accounts->size() != 1) {
      return Error("socks password inbound needs exactly one account");
    }
    std::string user = text(member((*accounts)[0], "user"));
    std::string pass = text(member((*accounts)[0], "pass"));
    // RFC 1929 carries each in at most 255 bytes; an empty one would let anybody in.
    if (user.empty() || pass.empty() || user.size() > 255 || pass.size() > 255) {
      return Error("socks account needs a user name and a password of 1 to 255 bytes");
    }
    socks.account = {std::move(user), std::move(pass)};
  } else if (!auth.empty() && auth != "noauth") {
    // An absent auth counts as "noauth", and both leave account unset; any other method is refused
    // rather than served without a check.
    return Error("socks auth " + auth + " is not supported");
  }
  return socks;
}

}  // namespace

base::Result<EngineConfig> readEngineConfig(std::string_view configText) {
  auto doc = base::json::parse(configText);
  if (!doc.ok()) return Error::wrap("config: " + doc.error().message(), doc.error());
  if (!doc->is_object()) return Error("config is not an object");
  EngineConfig cfg;

  if (const Json* inbounds = member(*doc, "inbounds")) {
    if (!inbounds->is_array()) return Error("inbounds is not a list");
    for (const auto& inbound : *inbounds) {
      // An inbound without a protocol gives an empty text here and ends in the
      // unsupported-protocol error below.
      const std::string protocol = text(member(inbound, "protocol"));
      if (protocol == "tun") {
        if (cfg.tun) return Error("more than one tun inbound");
        auto tun = readTun(inbound);
        if (!tun.ok()) return tun.error();
        cfg.tun = *tun;
      } else if (protocol == "socks") {
        if (cfg.socks) return Error("more than one socks inbound");
        auto socks = readSocks(inbound);
        if (!socks.ok()) return socks.error();
        cfg.socks = *socks;
      } else {
        return Error("inbound protocol \"" + protocol + "\" is not supported");
      }
    }
  }

  // Unlike inbounds, an outbounds member that is missing or not a list is passed over, leaving the
  // mark at 0.
  if (const Json* outbounds = member(*doc, "outbounds"); outbounds && outbounds->is_array()) {
    for (const auto& outbound : *outbounds) {
      // Only the first outbound tagged "proxy" counts: the loop ends there whether or not it has a
      // mark.
      if (text(member(outbound, "tag")) != "proxy") continue;
      const Json* stream = member(outbound, "streamSettings");
      const Json* sockopt = stream ? member(*stream, "sockopt") : nullptr;
      const Json* mark = sockopt ? member(*sockopt, "mark") : nullptr;
      if (!mark) break;
      // A parsed negative number is stored as signed, so -1 fails the unsigned test instead of
      // turning into a huge mark.
      if (!mark->is_number_unsigned() || mark->get<uint64_t>() > UINT32_MAX) {
        return Error("proxy mark is not a 32-bit number");
      }
      cfg.outboundMark = static_cast<uint32_t>(mark->get<uint64_t>());
      break;
    }
  }
  return cfg;
}

}  // namespace testengine
