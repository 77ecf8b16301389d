#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/net/ip.h"
#include "base/process/process.h"

namespace tunneld {

// What the backend reads of the running system while it holds its locks: the kernel's route
// decisions, a peer tunnel's counters and the firewall listing. Each answer is what the named
// command prints, so the readers built on it stay the same whichever way it is asked.
class SystemObserver {
 public:
  virtual ~SystemObserver() = default;

  // `ip -j route get <address>`: the "dev" of each route listed, in order ("" for a route
  // without one). An error when the kernel has no route or the answer cannot be read.
  virtual base::Result<std::vector<std::string>> routeGet(const base::net::IpAddress& address,
                                                          base::process::Deadline deadline) = 0;

  // `<tool> show <interface> <field>`: the tool's standard output.
  virtual base::Result<std::string> peerShow(const std::string& tool,
                                             const std::string& interfaceName,
                                             const std::string& field,
                                             base::process::Deadline deadline) = 0;

  // peerShow for each field, in order. Where the observer can, every field comes from one
  // reading of the peer, so the counters and the handshake time are of the same moment.
  virtual std::vector<base::Result<std::string>> peerShowFields(
      const std::string& tool, const std::string& interfaceName,
      const std::vector<std::string>& fields, base::process::Deadline deadline);

  // `meanwhile`, then peerShowFields with `timeout` from then on; `meanwhile`'s failure is
  // returned instead of the fields. Where the observer can, the peer is asked first and prepares
  // its answer while `meanwhile` runs.
  virtual base::Result<std::vector<base::Result<std::string>>> peerShowFieldsAround(
      const std::string& tool, const std::string& interfaceName,
      const std::vector<std::string>& fields, std::chrono::milliseconds timeout,
      const std::function<base::Status()>& meanwhile);

  // `nft -j list <what...>`: the JSON listing.
  virtual base::Result<std::string> nftList(const std::vector<std::string>& what,
                                            base::process::Deadline deadline) = 0;
};

// Asks by running the commands themselves.
class CommandObserver final : public SystemObserver {
 public:
  explicit CommandObserver(base::process::ProcessRunner& runner) : runner_(runner) {}

  base::Result<std::vector<std::string>> routeGet(const base::net::IpAddress& address,
                                                  base::process::Deadline deadline) override;
  base::Result<std::string> peerShow(const std::string& tool, const std::string& interfaceName,
                                     const std::string& field,
                                     base::process::Deadline deadline) override;
  base::Result<std::string> nftList(const std::vector<std::string>& what,
                                    base::process::Deadline deadline) override;

 private:
  base::process::ProcessRunner& runner_;
};

}  // namespace tunneld
