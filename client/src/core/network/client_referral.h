#pragma once

// The user's invitation code and its web link.
// A wire record: it lives with the control-plane client that speaks it, in core/network.

#include <string>

#include "base/json/json.h"

namespace clientcore::account {

struct ClientReferral {
  std::string code;
  // An https link with a host, kept exactly as received.
  std::string webLink;

  // FormatException "client referral is invalid" or "client referral link is not https".
  static ClientReferral fromJson(const base::json::Json& json);
  bool operator==(const ClientReferral&) const = default;
};

}  // namespace clientcore::account
