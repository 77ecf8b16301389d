/*
 * Turns the service's answer into an invitation code and link, or throws at the first check that
 * fails.
 */
#include "client/src/core/network/client_referral.h"

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_readers.h"
#include "client/src/core/platform/uri.h"

namespace clientcore::account {

using base::json::Json;

ClientReferral ClientReferral::fromJson(const Json& json) {
  const Json* code = network::_memberOf(json, "code");
  const Json* link = network::_memberOf(json, "web_link");
  // The count must be an integer for the answer to pass, but the record does not keep it.
  const Json* total = network::_memberOf(json, "total_referrals");
  if (code == nullptr || !code->is_string() || code->get_ref<const std::string&>().empty() ||
      link == nullptr || !link->is_string() || total == nullptr || !total->is_number_integer()) {
    throw base::async::FormatException("client referral is invalid");
  }
  // An empty link passes the type checks above and is refused here, having neither scheme nor
  // host.
  auto uri = platform::Uri::parse(link->get_ref<const std::string&>());
  if (!uri || uri->scheme != "https" || uri->host.empty()) {
    throw base::async::FormatException("client referral link is not https");
  }
  return ClientReferral{code->get<std::string>(), link->get<std::string>()};
}

}  // namespace clientcore::account
