#pragma once

#include <optional>
#include <string>

namespace clientcore::platform {

// The first-party support and service-status pages that screens offer when something fails.
class ClientRecoveryLinks {
 public:
  // From the build's web base URL; the built-in web origin when that is not a first-party HTTPS
  // origin. The support page carries "locale" for English and French only.
  static ClientRecoveryLinks fromWebBase(const std::string& webBase,
                                         const std::optional<std::string>& languageCode);

  const std::string& supportUrl() const { return supportUrl_; }
  const std::string& statusUrl() const { return statusUrl_; }

  // The support link to open for one the service sent: ours when it is missing or not approved;
  // the service's own parameters merged under our "locale" when it points at our support page.
  std::string resolveSupportUrl(const std::optional<std::string>& serviceUrl) const;

 private:
  ClientRecoveryLinks(std::string supportUrl, std::string statusUrl)
      : supportUrl_(std::move(supportUrl)), statusUrl_(std::move(statusUrl)) {}
  std::string supportUrl_;
  std::string statusUrl_;
};

// "https://" and the lower-cased host when text is an HTTPS URL of the service domain without
// user, port other than 443; else none.
std::optional<std::string> firstPartyHttpsOrigin(const std::string& text);

}  // namespace clientcore::platform
