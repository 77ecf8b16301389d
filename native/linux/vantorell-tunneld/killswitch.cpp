/*
 * Renders the nftables table that filters outgoing traffic as a script, hands it to nft, and reads
 * the installed table back to tell which of two forms it has. A connect enters at
 * configureProtectionForBundle, which turns the bundle into flags, has the script built and then
 * applies it. Endpoints are resolved while building, so a refusal there comes before nft is run.
 * Clearing lists the table, recognises it and only then deletes it. The parser looks for marks
 * that the builder writes, so the two have to change together.
 */
#include "killswitch.h"

#include <chrono>

#include "backend.h"
#include "base/json/json.h"
#include "base/text/text.h"
#include "runtime_bundle.h"

namespace tunneld {

namespace {

using namespace std::chrono_literals;
using base::json::Json;

// "ip daddr 192.0.2.1" or "ip6 daddr 2001:db8::1"; an IPv4-mapped address counts as IPv4.
std::string daddr(const base::net::IpAddress& ip) {
  const auto plain = ip.unmap();
  if (plain.is4()) return "ip daddr " + plain.toString();
  return "ip6 daddr " + plain.toString();
}

}  // namespace

base::Result<std::string> NftablesProtection::buildNftablesProtectionRulesetWithTransport(
    bool killSwitch, bool allowLan, const std::string& endpointHost, bool markAccept,
    bool blockIPv6, const std::optional<protectionTransport>& transport) {
  // An armed kill switch without an endpoint (arming while idle) needs no exception.
  std::vector<base::net::IpAddress> endpoints;
  // A blank host is accepted only with the kill switch on, and then the endpoint list stays empty.
  // With it off, the blank host still goes to the resolver, whose error is returned.
  if (!(killSwitch && base::text::trimSpace(endpointHost).empty())) {
    auto resolved = resolveEndpointIPs(resolver_, endpointHost);
    if (!resolved.ok()) return resolved.error();
    endpoints = *resolved;
  }

  if (transport) {
    bool matches = false;
    if (transport->address) {
      for (const auto& e : endpoints) matches = matches || e.unmap() == transport->address->unmap();
    }
    if (!transport->address || (transport->port != 53 && transport->port != 853) ||
        (transport->protocol != "udp" && transport->protocol != "tcp") || !matches) {
      return base::Error("private_profile_transport_invalid");
    }
  }

  const std::string table = kKillSwitchTable;
  std::string s;
  auto line = [&s](int indent, const std::string& text) {
    s.append(static_cast<size_t>(indent), ' ');
    s += text;
    s += '\n';
  };
  // Deleting a table that does not exist would fail the whole script, and adding one that exists
  // changes nothing, so the pair clears old rules in both situations.
  line(0, "add table inet " + table);
  line(0, "delete table inet " + table);
  line(0, "table inet " + table + " {");
  line(2, "chain output {");
  // The policy decides for packets that no rule below settles: drop makes the accept rules the
  // full list of what may leave, while accept leaves the drop rules as the only restrictions.
  line(4, std::string("type filter hook output priority 0; policy ") +
              (killSwitch ? "drop" : "accept") + ";");
  line(4, "oifname \"lo\" accept");
  line(4, std::string("oifname \"") + kTunnelInterface + "\" accept");
  // The first verdict ends the chain, so this has to stand above the DNS drops. A server on udp
  // port 53 would otherwise be dropped before its endpoint rule further down is reached.
  if (transport) {
    line(4, daddr(*transport->address) + " " + transport->protocol + " dport " +
                std::to_string(transport->port) + " accept");
  }
  line(4, "udp dport { 53, 853 } drop");
  line(4, "tcp dport { 53, 853 } drop");
  if (markAccept) line(4, "meta mark " + std::to_string(kXraySocketMark) + " accept");
  // DHCP, DHCPv6 and neighbour discovery keep the physical link usable; under a drop policy the
  // machine could not renew its lease or find its IPv6 router.
  line(4, "udp sport 68 udp dport 67 accept");
  line(4, "udp sport 546 udp dport 547 accept");
  line(4,
       "icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, "
       "nd-neighbor-advert } accept");
  if (allowLan) {
    line(4, "ip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 } accept");
    line(4, "ip6 daddr { fe80::/10, fc00::/7 } accept");
  }
  for (const auto& e : endpoints) line(4, daddr(e) + " accept");
  // Last, so that the IPv6 traffic accepted above, the endpoint's included, still leaves. It
  // matters under the accept policy, as the drop policy already refuses what remains.
  if (blockIPv6) line(4, "ip6 daddr ::/0 drop");
  line(2, "}");
  line(0, "}");
  return s;
}

base::Result<std::string> NftablesProtection::buildNftablesProtectionRuleset(
    bool killSwitch, bool allowLan, const std::string& endpointHost, bool markAccept,
    bool blockIPv6) {
  return buildNftablesProtectionRulesetWithTransport(killSwitch, allowLan, endpointHost, markAccept,
                                                     blockIPv6, std::nullopt);
}

base::Status NftablesProtection::applyScript(const std::string& script) {
  auto r =
      base::process::runChecked(runner_, {.program = "nft", .args = {"-f", "-"}, .input = script},
                                base::process::deadlineIn(30s));
  if (!r.ok()) return r.error();
  return base::Status::success();
}

base::Status NftablesProtection::applyNftablesKillSwitch(bool allowLan,
                                                         const std::string& endpointHost) {
  auto script = buildNftablesProtectionRuleset(true, allowLan, endpointHost, false, false);
  if (!script.ok()) return script.error();
  return applyScript(*script);
}

base::Status NftablesProtection::clearNftablesKillSwitch() {
  // An absent table is a success, so clearing can be repeated. A table of this name that the
  // parser does not recognise gives an error and is left in place.
  auto state = readNftablesProtection();
  if (!state.ok()) return state.error();
  if (!state->installed) return base::Status::success();
  auto r = base::process::runChecked(
      runner_, {.program = "nft", .args = {"delete", "table", "inet", kKillSwitchTable}},
      base::process::deadlineIn(30s));
  if (!r.ok()) return r.error();
  return base::Status::success();
}

base::Result<ProtectionState> NftablesProtection::readNftablesProtection() {
  const auto deadline = base::process::deadlineIn(2s);
  // All tables are listed first, so an absent table shows as a missing entry and not as a failed
  // listing of that one table.
  auto tables = observer_.nftList({"tables"}, deadline);
  if (!tables.ok()) return tables.error();
  auto listing = base::json::parse(*tables);
  if (!listing.ok()) return listing.error();
  bool present = false;
  const Json* items = base::json::findMember(*listing, "nftables");
  if (items && items->is_array()) {
    for (const auto& item : *items) {
      const Json* t = base::json::findMember(item, "table");
      if (!t) continue;
      const Json* family = base::json::findMember(*t, "family");
      const Json* name = base::json::findMember(*t, "name");
      // Table names are separate per family in nftables, so the same name under ip or ip6 is a
      // different table.
      if (family && name && family->is_string() && name->is_string() &&
          family->get<std::string>() == "inet" && name->get<std::string>() == kKillSwitchTable) {
        present = true;
      }
    }
  }
  if (!present) return ProtectionState{};
  auto table = observer_.nftList({"table", "inet", kKillSwitchTable}, deadline);
  if (!table.ok()) return table.error();
  return parseNftablesTableProtection(*table);
}

bool runtimeHasIPv6(const runtimeBundle& bundle) {
  if (bundle.PrivateRuntime) return bundle.PrivateRuntime->Routing.IPv6;
  if (base::text::asciiLower(bundle.Protocol) == "amneziawg") {
    for (const auto& entry : bundle.Awg.Addresses) {
      auto prefix = base::net::IpPrefix::parse(entry);
      if (prefix.ok() && !prefix->address.unmap().is4()) return true;
    }
    return false;
  }
  return true;
}

base::Status configureProtectionForBundle(NftablesProtection& protection,
                                          const runtimeBundle& bundle) {
  const bool isPrivate = bundle.PrivateRuntime.has_value();
  // This comes before the endpoint is looked at and applies whatever KillSwitch says.
  if (isPrivate && bundle.DnsServers.empty()) return protection.clearNftablesKillSwitch();
  const bool blockIPv6 = !isPrivate && !runtimeHasIPv6(bundle);
  const bool peer =
      base::text::asciiLower(bundle.Protocol) == "amneziawg" || bundle.Protocol == "wireguard";
  std::optional<protectionTransport> transport;
  // On these two ports the DNS drops would hit the tunnel's own traffic. A host name leaves the
  // address unset, which the builder refuses.
  if (isPrivate && (bundle.EndpointPort == 53 || bundle.EndpointPort == 853)) {
    protectionTransport t;
    if (auto ip = base::net::IpAddress::parse(bundle.EndpointHost); ip.ok()) t.address = *ip;
    t.port = static_cast<int>(bundle.EndpointPort);
    t.protocol = peer ? "udp" : "tcp";
    transport = t;
  }
  auto script = protection.buildNftablesProtectionRulesetWithTransport(
      bundle.KillSwitch, bundle.AllowLan, bundle.EndpointHost, /*markAccept=*/!peer, blockIPv6,
      transport);
  if (!script.ok()) return script.error();
  if (auto s = protection.applyScript(*script); !s.ok()) {
    return base::Error::wrap("protection_failed: " + s.error().message(), s.error());
  }
  return base::Status::success();
}

base::Result<ProtectionState> parseNftablesTableProtection(std::string_view json) {
  auto listing = base::json::parse(json);
  if (!listing.ok()) return listing.error();
  bool outputSeen = false;
  std::string policy;
  std::string rules;
  const Json* items = base::json::findMember(*listing, "nftables");
  if (items && items->is_array()) {
    for (const auto& item : *items) {
      auto text = [](const Json* v) {
        return v && v->is_string() ? v->get<std::string>() : std::string();
      };
      if (const Json* chain = base::json::findMember(item, "chain")) {
        if (text(base::json::findMember(*chain, "name")) == "output") {
          outputSeen = true;
          policy = base::text::asciiLower(
              base::text::trimSpace(text(base::json::findMember(*chain, "policy"))));
        }
      }
      if (const Json* rule = base::json::findMember(item, "rule")) {
        if (text(base::json::findMember(*rule, "chain")) == "output") {
          const Json* expr = base::json::findMember(*rule, "expr");
          rules += expr ? base::json::writeCompact(*expr) : "null";
          rules += '\n';
        }
      }
    }
  }
  // A drop policy on the output chain is enough for the strict form. An accept policy alone proves
  // nothing, so the guard form also needs the rule text to name the tunnel interface, the ports
  // and a drop.
  if (outputSeen && policy == "drop") return ProtectionState{true, true};
  auto has = [&rules](const char* needle) { return rules.find(needle) != std::string::npos; };
  if (outputSeen && policy == "accept" && has(kTunnelInterface) && has("53") && has("853") &&
      has("drop")) {
    return ProtectionState{true, false};
  }
  return base::Error("nft_protection_unrecognized");
}

}  // namespace tunneld
