/*
 * Answers questions about routes, peer tunnels and the firewall by running a command through
 * runner_. Route output is parsed here into device names, while peer and firewall output goes back
 * as the text printed. The reads of several fields are built on the virtual peerShow, so a
 * subclass that supplies only the single read gets them as well.
 */
#include "system_observer.h"

#include "base/json/json.h"

namespace tunneld {

base::Result<std::vector<std::string>> CommandObserver::routeGet(
    const base::net::IpAddress& address, base::process::Deadline deadline) {
  auto r = base::process::runChecked(
      runner_, {.program = "ip", .args = {"-j", "route", "get", address.toString()}}, deadline);
  if (!r.ok()) return r.error();
  auto parsed = base::json::parse(r->out);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_array()) return base::Error("ip route get: the answer is not a list");
  std::vector<std::string> devices;
  for (const auto& route : *parsed) {
    const auto* dev = base::json::findMember(route, "dev");
    // An entry without a string dev still takes its place, so the result matches the list in
    // length and order: eth0 followed by a route without dev gives {"eth0", ""}.
    devices.push_back(dev && dev->is_string() ? dev->get<std::string>() : std::string());
  }
  return devices;
}

base::Result<std::string> CommandObserver::peerShow(const std::string& tool,
                                                    const std::string& interfaceName,
                                                    const std::string& field,
                                                    base::process::Deadline deadline) {
  auto r = base::process::runChecked(
      runner_, {.program = tool, .args = {"show", interfaceName, field}}, deadline);
  if (!r.ok()) return r.error();
  return r->out;
}

std::vector<base::Result<std::string>> SystemObserver::peerShowFields(
    const std::string& tool, const std::string& interfaceName,
    const std::vector<std::string>& fields, base::process::Deadline deadline) {
  std::vector<base::Result<std::string>> shown;
  // The fields share one deadline, so a slow first read leaves less time for the next. A failed
  // read stays in its slot as an error and the remaining fields are still asked.
  for (const auto& field : fields) shown.push_back(peerShow(tool, interfaceName, field, deadline));
  return shown;
}

base::Result<std::vector<base::Result<std::string>>> SystemObserver::peerShowFieldsAround(
    const std::string& tool, const std::string& interfaceName,
    const std::vector<std::string>& fields, std::chrono::milliseconds timeout,
    const std::function<base::Status()>& meanwhile) {
  if (auto s = meanwhile(); !s) return s.error();
  // The deadline is made only once meanwhile has returned, so the time that took is not charged to
  // timeout.
  return peerShowFields(tool, interfaceName, fields, base::process::deadlineIn(timeout));
}

base::Result<std::string> CommandObserver::nftList(const std::vector<std::string>& what,
                                                   base::process::Deadline deadline) {
  std::vector<std::string> args{"-j", "list"};
  args.insert(args.end(), what.begin(), what.end());
  auto r = base::process::runChecked(runner_, {.program = "nft", .args = args}, deadline);
  if (!r.ok()) return r.error();
  return r->out;
}

}  // namespace tunneld
