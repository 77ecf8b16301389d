/*
 * Points systemd-resolved at the tunnel interface by running resolvectl, and takes the settings
 * back again. Configuring first sends the settings one command at a time, then lists servers and
 * domains and compares them with what was asked, so success rests on what resolved reports and not
 * on exit codes alone.
 */
#include "resolved_dns.h"

#include <chrono>
#include <sstream>

#include "base/net/ip.h"

namespace tunneld {

namespace {
using namespace std::chrono_literals;

// resolved lists every server in its own canonical form ("FD08:0::53" as "fd08::53"), so a
// server given as an IP literal is found by its address; any other text only as it is.
bool listedServer(const std::vector<std::string>& fields, const std::string& server) {
  // Parsed once for the whole loop. For "2001:DB8:0:0::53" the field "2001:db8::53" differs as
  // text but parses to an equal address.
  const auto wanted = base::net::IpAddress::parse(server);
  for (const auto& field : fields) {
    if (field == server) return true;
    if (!wanted.ok()) continue;
    const auto seen = base::net::IpAddress::parse(field);
    if (seen.ok() && *seen == *wanted) return true;
  }
  return false;
}
}  // namespace

base::Status SystemdResolvedDNS::run(std::vector<std::string> args) {
  auto r = base::process::runChecked(runner_, {.program = "resolvectl", .args = std::move(args)},
                                     base::process::deadlineIn(30s));
  if (!r.ok()) return r.error();
  return base::Status::success();
}

base::Status SystemdResolvedDNS::configureSystemdResolved(const std::string& interfaceName,
                                                          const std::vector<std::string>& servers) {
  std::vector<std::string> dns{"dns", interfaceName};
  dns.insert(dns.end(), servers.begin(), servers.end());
  // The first failure returns at once and the steps already done stay in force; undoing them is
  // left to revertSystemdResolved. The domain "~." routes lookups for every name to this link.
  for (auto& step : std::vector<std::vector<std::string>>{dns,
                                                          {"domain", interfaceName, "~."},
                                                          {"default-route", interfaceName, "yes"},
                                                          {"llmnr", interfaceName, "no"},
                                                          {"mdns", interfaceName, "no"}}) {
    if (auto s = run(std::move(step)); !s) return s;
  }

  // Taken once, so both listings share the same two seconds.
  const auto deadline = base::process::deadlineIn(2s);
  auto listed = base::process::runChecked(
      runner_, {.program = "resolvectl", .args = {"dns", interfaceName}}, deadline);
  if (!listed.ok()) return listed.error();
  std::vector<std::string> fields;
  // Splitting on white space also yields words such as "Link" and "(vtn0):", which match no server
  // address.
  std::istringstream words(listed->out);
  for (std::string w; words >> w;) fields.push_back(w);
  for (const auto& server : servers) {
    if (!listedServer(fields, server)) return base::Error("dns_application_unproven");
  }
  auto domains = base::process::runChecked(
      runner_, {.program = "resolvectl", .args = {"domain", interfaceName}}, deadline);
  // A failed listing and a missing "~." give the same error, unlike a failed server listing, whose
  // own error is returned.
  if (!domains.ok() || domains->out.find("~.") == std::string::npos) {
    return base::Error("dns_application_unproven");
  }
  return base::Status::success();
}

base::Status SystemdResolvedDNS::revertSystemdResolved(const std::string& interfaceName) {
  base::Status result;
  // For an interface that is gone, result keeps its default, which is success.
  if (interfaces_.byName(interfaceName).ok()) result = run({"revert", interfaceName});
  (void)run({"flush-caches"});
  return result;
}

}  // namespace tunneld
