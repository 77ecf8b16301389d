#pragma once

// What the TV pairing panel shows, apart from drawing: the sign-in link of its QR code, the
// countdown and the texts in both languages.

#include <optional>
#include <string>
#include <string_view>

#include "base/time/iso8601.h"
#include "client/l10n/app_localizations.h"

namespace clientcore::session::tv_pairing_panel {

// The web base's origin with the verification path's path and query, as text: any path of the
// web base is dropped. Empty when either does not parse.
std::string tvPairingLink(std::string_view webBase, std::string_view verificationPath);

// The time left as minutes (unpadded), ":" and two-digit seconds; a past time counts as zero.
std::string _minutesSeconds(base::time::UtcMicros expiresAt, base::time::UtcMicros now);

// The web base's host, as the instructions name it.
std::string webBaseHost(std::string_view webBase);

struct TvPairingTexts {
  std::string gettingCode;
  std::string signingIn;
  std::string expired;
  std::string newCode;
  std::string title;
  std::string instructionsBefore;  // followed by host + "/tv"
  std::string instructionsAfter;
  std::string validFor;  // followed by the countdown

  static TvPairingTexts of(const l10n::AppLocalizations& l10n);
  // The failure line for the service's code; the generic one for any other or none.
  std::string failure(const std::optional<std::string>& errorCode) const;
  std::string instructions(std::string_view host) const {
    return instructionsBefore + std::string(host) + "/tv" + instructionsAfter;
  }

  bool russian = false;
};

}  // namespace clientcore::session::tv_pairing_panel
