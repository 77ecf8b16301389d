#pragma once

// The demo mode of the fake service, behind `make run`: one plain-HTTP origin on loopback that
// signs a demo user in through the developer test sign-in (with the secret of the build
// directory), shows that user's account with an active subscription and a catalog of the demo
// locations whose servers run, and answers runtime session requests with bundles signed by the
// demo key of the build directory. Every request is written to the log as one line.
//
// Its material, all made by `make run` and kept out of the repository and the package:
//   <demo dir>/signing_key.pem     Ed25519 private key (PKCS#8), mode 600
//   <demo dir>/test_login_secret   the secret the client build carries, mode 600
//   servers file                   {"<location id>": {bundle members of that location's server}}

#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "tests/fakes/control_plane/fake_control_plane.h"
#include "tests/tools/runtime_signing.h"

namespace fakes::control_plane {

inline constexpr const char* kDemoKeyId = "vantorell-demo";
inline constexpr const char* kTestLoginHeader = "x-client-test-login-auth";

// The demo signing key from a PKCS#8 PEM file that only its owner may read.
base::Result<testsigning::TestKey> loadDemoKey(const std::string& pemPath);
// The trimmed content of a secret file that only its owner may read; refused when empty.
base::Result<std::string> loadSecretFile(const std::string& path);

class DemoService {
 public:
  struct Material {
    base::json::Json data;     // the demo data file
    base::json::Json servers;  // location id -> bundle members
    testsigning::TestKey key;
    std::string testLoginSecret;
  };
  // Reads the demo data, the servers file and the demo directory's key and secret.
  static base::Result<Material> load(const std::string& dataFile, const std::string& serversFile,
                                     const std::string& demoDir);

  // logPath empty: no log.
  DemoService(Material material, const std::string& logPath);

  // The answer to one request (never none: what the demo does not serve is a 404).
  Answer answer(const RecordedRequest& request);

  // The signing-keys value under which the daemon trusts the demo key.
  std::string signingKeysValue() const;
  // The catalog answer: every demo location; those whose server does not run in maintenance.
  std::string catalog() const;

 private:
  Answer route(const RecordedRequest& request, const std::string& path);
  Answer newSession();
  bool authorized(const RecordedRequest& request);
  Answer runtimeSession(const RecordedRequest& request);
  // The inbox with the notices marked read during this run, and marking one read.
  std::optional<Answer> inboxAnswer(const std::string& method, const std::string& path);
  // The device places of the demo account, which releases and bought places change while the
  // service runs; none for any other request.
  std::optional<Answer> devicePlaces(const RecordedRequest& request, const std::string& path);
  // The account answer, its device counts those of the places held now.
  Answer accountAnswer();
  void log(const RecordedRequest& request, int status);
  // The demo user's DNS filtering switch: kept in memory, so it stays where it was put.
  Answer clientSettings(const RecordedRequest& request);

  // The demo user's router and TV configs, kept in memory for the run.
  struct NativeConfigSlot {
    base::json::Json config;
    std::string payload;
    std::string idempotencyKey;
  };
  Answer nativeConfigs(const RecordedRequest& request, const std::string& path);
  base::json::Json issueNativeConfigSlot(const std::string& protocol, const std::string& label,
                                         const std::string& idempotencyKey);

  // ---- Diagnostics: support bundles kept only as their size and digest, diagnoses and
  // observability events acknowledged. None for any other request.
  struct SupportBundle {
    size_t size = 0;
    std::string sha256;
  };
  std::optional<Answer> diagnosticsAnswer(const RecordedRequest& request, const std::string& path);
  Answer acceptSupportBundle(const RecordedRequest& request);
  std::map<std::string, SupportBundle> supportBundles_;
  int supportBundleCount_ = 0;

  Material m_;
  std::mutex mu_;
  std::set<std::string> accessTokens_;
  std::set<std::string> refreshTokens_;
  std::optional<bool> dnsFiltering_;
  std::vector<std::string> nativeConfigOrder_;
  std::map<std::string, NativeConfigSlot> nativeConfigSlots_;
  std::map<std::string, std::string> readNotices_;  // notice id -> when it was marked read
  std::optional<base::json::Json> devices_;
  std::ofstream log_;
};

}  // namespace fakes::control_plane
