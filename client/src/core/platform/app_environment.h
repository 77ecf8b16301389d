#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "client/src/core/platform/uri.h"

namespace clientcore::platform {

// The raw build-time settings, as the build passed them.
struct BuildSettings {
  std::string apiBaseUrl;
  std::string webBaseUrl;
  std::string flavor;
  std::string channel;
  std::string devLoginCode;
  std::string devLoginLabel;
  std::string autoDevLogin;
  // The developer test sign-in: external reference, device, fixture tag, test secret.
  std::string testLoginExternalRef;
  std::string testLoginDevice;
  std::string testLoginFixture;
  std::string testLoginSecret;
  std::string buildCommitSha;
  std::string workflowRunId;
  std::string buildTimestamp;
  // A CA file trusted instead of the system roots (test builds only).
  std::string testCaFile;

  // The settings this program was built with.
  static BuildSettings compiled();
};

// The client's deployment configuration, fixed at build time and immutable after load.
class AppEnvironment {
 public:
  static constexpr std::string_view kDefaultDevLoginLabel = "Быстрый dev-вход";

  // Builds the environment from the compiled settings; never fails.
  static base::async::Future<AppEnvironment> load();
  static AppEnvironment fromSettings(const BuildSettings& settings);

  const std::string& apiBaseUrl() const { return s_.apiBaseUrl; }
  const std::string& webBaseUrl() const { return s_.webBaseUrl; }
  const std::string& flavor() const { return s_.flavor; }
  const std::string& channel() const { return s_.channel; }
  const std::string& devLoginCode() const { return s_.devLoginCode; }
  const std::string& devLoginLabel() const { return s_.devLoginLabel; }
  bool autoDevLogin() const { return autoDevLogin_; }
  const std::string& testLoginExternalRef() const { return s_.testLoginExternalRef; }
  const std::string& testLoginDevice() const { return s_.testLoginDevice; }
  const std::string& testLoginFixture() const { return s_.testLoginFixture; }
  const std::string& testLoginSecret() const { return s_.testLoginSecret; }
  const std::string& buildCommitSha() const { return s_.buildCommitSha; }
  const std::string& workflowRunId() const { return s_.workflowRunId; }
  const std::string& buildTimestamp() const { return s_.buildTimestamp; }

  std::string normalizedFlavor() const;
  bool isProd() const { return normalizedFlavor() == "prod"; }
  bool isDev() const { return normalizedFlavor() == "dev"; }
  // The web base URL, or without one the API base URL's origin; std::logic_error when neither
  // gives an origin.
  std::string effectiveWebBaseUrl() const;
  bool hasDevLoginShortcut() const;
  bool hasTestFixtureLogin() const;
  bool hasPartialTestFixtureLogin() const;
  bool shouldAutoDevLogin() const { return hasDevLoginShortcut() && autoDevLogin_; }
  std::string effectiveDevLoginLabel() const;

  std::vector<std::string> productionReadinessIssues() const;
  // Throws base::async::StateError "AppEnvironment validation failed: " and the issues.
  void validateForBootstrap() const;

 private:
  AppEnvironment() = default;
  bool provenanceComplete() const;

  BuildSettings s_;
  bool autoDevLogin_ = false;
};

// The URI when the trimmed text parses with a scheme and a non-empty host.
std::optional<Uri> tryParseAbsoluteUri(std::string_view text);
// Whether a production host is a placeholder, local or private address.
bool isUnsafeProductionHost(std::string_view host);
// One of "direct", "rustore", "play", "app_store"; "direct" for anything else.
std::string normalizeVantorellChannel(std::string_view channel);

}  // namespace clientcore::platform
