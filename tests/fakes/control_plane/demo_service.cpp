/*
 * Answers a client's control-plane requests from JSON demo data, covering login, catalog,
 * settings, devices, diagnostics, signed runtime bundles and native configs. load gathers the
 * files into a Material, the constructor takes it over, and answer passes a request through route
 * and logs the resulting status. m_.data stays as loaded; what a run changes (tokens, read
 * notices, device places, bundles, config slots) lives in separate members guarded by mu_ and is
 * combined with copies of the data when answering. Handlers that need mu_ take it themselves, so
 * route must not hold it when calling them. A handler returning nullopt means the path is not its
 * own.
 */
#include "tests/fakes/control_plane/demo_service.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "base/crypto/crypto.h"
#include "base/fs/state_file.h"
#include "base/net/url.h"
#include "base/text/text.h"
#include "base/time/iso8601.h"

namespace fakes::control_plane {
namespace {

using base::json::Json;

constexpr size_t kMaterialLimit = 64 * 1024;

// A file of the demo directory: a regular file (not a link) nobody but its owner may reach.
base::Result<std::string> readOwnerOnly(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is seen as a link and refused by the next
  // check; stat would report on its target instead.
  if (::lstat(path.c_str(), &st) != 0) return base::Error(path + " does not exist");
  if (!S_ISREG(st.st_mode)) return base::Error(path + " is not a regular file");
  // 077 covers the read, write and execute bits of group and others: mode 0600 or 0400 passes,
  // 0640 is refused.
  if ((st.st_mode & 077) != 0) return base::Error(path + " is open to group or others");
  auto text = base::fs::readWholePrivateFile(path, kMaterialLimit);
  if (!text.ok()) return base::Error(path + ": " + text.error().message());
  return *text;
}

// Anything but a JSON object at the top level is an error here, so callers can look up keys
// without checking the type first. The size limit is 1 MiB.
base::Result<Json> readJsonFile(const std::string& path) {
  auto text = base::fs::readWholePrivateFile(path, 1 << 20);
  if (!text.ok()) return base::Error(path + ": " + text.error().message());
  auto json = base::json::parse(*text);
  if (!json.ok() || !json->is_object()) return base::Error(path + " is not a JSON object");
  return *json;
}

// 24 bytes encode to exactly 32 base64 characters, so no padding arises. A failing random source
// throws, which becomes a 500 when the call comes from a request.
std::string randomToken(const char* prefix) {
  auto bytes = base::crypto::randomBytes(24);
  if (!bytes.ok()) throw std::runtime_error("no random source");
  return prefix + base::crypto::base64UrlEncode(bytes->data(), bytes->size(), false);
}

// Drops the fraction of the current second before adding the offset, so whole-second offsets give
// whole-second stamps. The second floor only converts to the microsecond type that is handed to
// the formatter.
std::string isoAt(std::chrono::system_clock::duration offset) {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return base::time::formatIso8601Utc(std::chrono::floor<std::chrono::microseconds>(now + offset));
}

Answer json(int status, const Json& body) {
  return Answer::json(status, base::json::writeCompact(body));
}

// The same code fills all three fields, so a client finds it whichever of them it reads.
Answer refusal(int status, const char* code) {
  return json(status, Json{{"code", code}, {"error", code}, {"message", code}});
}

// Without a '?' find returns npos, and substr then keeps the whole target.
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// The demo client's own version is the latest one: its update verdict is "allowed".
Json clientUpdateManifest() {
  return Json{{"schema", "vantorell.client-update.v1"},
              {"platform", "linux"},
              {"channel", "stable"},
              {"latestVersion", "0.3.11"},
              {"minSupportedVersion", "0.3.0"},
              {"blockedVersions", Json::array()},
              {"forceUpdate", false},
              {"rollout", {{"percent", 100}}}};
}

}  // namespace

// Takes the raw 32-byte seed out of the PEM with OpenSSL and lets libsodium derive the signing
// pair from it, since both describe an Ed25519 private key by that seed.
base::Result<testsigning::TestKey> loadDemoKey(const std::string& pemPath) {
  auto pem = readOwnerOnly(pemPath);
  if (!pem.ok()) return pem.error();
  // The BIO reads straight from the string's memory without copying it. pem is declared earlier
  // and so is destroyed later, which keeps that memory valid for as long as the BIO lives.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem->data(), int(pem->size())),
                                                BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::array<uint8_t, 32> seed{};
  // n goes in as the buffer's capacity and comes back as the number of bytes written, hence the
  // comparison after the call.
  size_t n = seed.size();
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519 ||
      EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &n) != 1 || n != seed.size()) {
    return base::Error(pemPath + " does not hold an Ed25519 private key");
  }
  // libsodium has to be initialised before its functions are used, so this comes before the key
  // pair is derived.
  base::crypto::ensureInitialised();
  testsigning::TestKey out;
  out.keyID = kDemoKeyId;
  crypto_sign_seed_keypair(out.publicKey.data(), out.secretKey.data(), seed.data());
  sodium_memzero(seed.data(), seed.size());
  return out;
}

base::Result<std::string> loadSecretFile(const std::string& path) {
  auto text = readOwnerOnly(path);
  if (!text.ok()) return text.error();
  // Trimming keeps a final newline in the file from becoming part of the secret, which route
  // compares byte for byte. A file of nothing but white space therefore counts as empty.
  std::string secret(base::text::trimSpace(*text));
  if (secret.empty()) return base::Error(path + " is empty");
  return secret;
}

// Reads the four inputs in turn and stops at the first failure, returning that error; the Material
// is filled only once all four have loaded.
base::Result<DemoService::Material> DemoService::load(const std::string& dataFile,
                                                      const std::string& serversFile,
                                                      const std::string& demoDir) {
  Material m;
  auto data = readJsonFile(dataFile);
  if (!data.ok()) return data.error();
  auto servers = readJsonFile(serversFile);
  if (!servers.ok()) return servers.error();
  auto key = loadDemoKey(demoDir + "/signing_key.pem");
  if (!key.ok()) return key.error();
  auto secret = loadSecretFile(demoDir + "/test_login_secret");
  if (!secret.ok()) return secret.error();
  m.data = std::move(*data);
  m.servers = std::move(*servers);
  m.key = std::move(*key);
  m.testLoginSecret = std::move(*secret);
  return m;
}

// An empty logPath leaves log_ closed, and log then returns without writing. The first slot is
// issued without taking mu_, as no other thread can hold the object yet. Its empty idempotency key
// can never match a later request, because nativeConfigs refuses empty keys.
DemoService::DemoService(Material material, const std::string& logPath) : m_(std::move(material)) {
  if (!logPath.empty()) log_.open(logPath, std::ios::app);
  // One router ready to show; more are issued from the sheet.
  issueNativeConfigSlot("awg", "Home router", "");
}

std::string DemoService::signingKeysValue() const { return testsigning::signingKeysJSON({m_.key}); }

std::string DemoService::catalog() const {
  Json servers = Json::array();
  // Each location is taken by value, so setting its health status does not alter the loaded data.
  for (Json location : m_.data.value("locations", Json::array())) {
    // A location whose server does not run here (its engine is missing) is listed all the same,
    // in maintenance: the client shows it as unavailable instead of an empty catalog.
    if (!m_.servers.contains(location.value("id", ""))) location["health_status"] = "maintenance";
    servers.push_back(std::move(location));
  }
  // This etag is the same text as the ETag header route adds to the response; change both
  // together.
  return base::json::writeCompact(
      Json{{"etag", "\"demo-catalog-1\""}, {"updated_at", isoAt({})}, {"servers", servers}});
}

// Turns an exception from a handler into a 500, for example when at() meets a key the demo data
// lacks. Logging comes after route has returned, when the handlers' locks on mu_ are released,
// because log takes mu_ as well.
Answer DemoService::answer(const RecordedRequest& request) {
  Answer a;
  try {
    a = route(request, pathOf(request.target));
  } catch (const std::exception&) {
    a = refusal(500, "DEMO_SERVICE_FAILED");
  }
  log(request, a.status);
  return a;
}

void DemoService::log(const RecordedRequest& request, int status) {
  std::lock_guard lock(mu_);
  if (!log_.is_open()) return;
  // The path only: a query may carry what a log should not keep.
  log_ << isoAt({}) << " " << request.method << " " << pathOf(request.target) << " " << status
       << std::endl;
}

// Takes mu_ for the two inserts, so a caller must have released it first. Login and refresh both
// end here and hand out a fresh pair of tokens.
Answer DemoService::newSession() {
  const std::string access = randomToken("demo-at-");
  const std::string refresh = randomToken("demo-rt-");
  {
    std::lock_guard lock(mu_);
    accessTokens_.insert(access);
    refreshTokens_.insert(refresh);
  }
  Json session = m_.data.at("session");
  return json(200, Json{{"access_token", access},
                        {"refresh_token", refresh},
                        {"expires_in", 3600},
                        {"session", session},
                        {"scopes", Json::array({"vpn:session", "vpn:catalog", "account"})}});
}

bool DemoService::authorized(const RecordedRequest& request) {
  const std::string* header = request.header("authorization");
  // rfind with position 0 is a prefix test. "Bearer " is 7 characters long, which is why the token
  // starts at substr(7) here and in the logout branch of route.
  if (header == nullptr || header->rfind("Bearer ", 0) != 0) return false;
  std::lock_guard lock(mu_);
  return accessTokens_.count(header->substr(7)) != 0;
}

// The order of the tests matters. Login, refresh and the update manifest come before the
// authorisation check because a client needs them without an access token; the rest comes after
// it. The handlers with changing state come before the plain reads, which would otherwise answer
// paths such as /client/devices with the unchanged demo data.
Answer DemoService::route(const RecordedRequest& request, const std::string& path) {
  const std::string& method = request.method;
  const std::string base = "/v1";
  if (path.rfind(base, 0) != 0) return refusal(404, "NOT_FOUND");
  // The handlers see the path without its version: "/v1/client/me" becomes "/client/me", which is
  // also the form of the keys under "answers".
  const std::string p = path.substr(base.size());

  if (method == "POST" && p == "/client/auth/test-login") {
    const std::string* given = request.header(kTestLoginHeader);
    // The lengths are compared first because sodium_memcmp reads the same number of bytes from
    // both sides. It takes constant time for that length, so its timing does not show where two
    // values differ.
    if (given == nullptr || given->size() != m_.testLoginSecret.size() ||
        sodium_memcmp(given->data(), m_.testLoginSecret.data(), given->size()) != 0) {
      return refusal(401, "TEST_LOGIN_DENIED");
    }
    return newSession();
  }
  if (method == "POST" && p == "/client/auth/refresh") {
    auto body = base::json::parse(request.body);
    // A body that is not a JSON object gives an empty token, which is never in the set, so it ends
    // in the same refusal as an unknown one.
    std::string token = body.ok() && body->is_object() ? body->value("refresh_token", "") : "";
    {
      std::lock_guard lock(mu_);
      // erase checks and uses up the token in one step under the lock: of two requests with the
      // same refresh token only one gets a new session. The block ends before newSession is
      // called, since that locks mu_ again.
      if (refreshTokens_.erase(token) == 0) return refusal(401, "REFRESH_TOKEN_INVALID");
    }
    return newSession();
  }
  // The update manifest is asked for without a session.
  if (method == "GET" && p == "/client/updates/linux/stable") {
    return json(200, clientUpdateManifest());
  }

  if (!authorized(request)) return refusal(401, "UNAUTHORIZED");
  if (method == "POST" && p == "/client/auth/logout") {
    std::lock_guard lock(mu_);
    // authorized has already found this header with its prefix, so the pointer is not null here
    // and the text has at least 7 characters.
    accessTokens_.erase(request.header("authorization")->substr(7));
    Answer done;
    done.status = 204;
    return done;
  }
  if (method == "GET" && p == "/client/vpn/catalog") {
    Answer a = Answer::json(200, catalog());
    a.headers.emplace_back("ETag", "\"demo-catalog-1\"");
    return a;
  }
  if (method == "POST" && p == "/client/vpn/session") return runtimeSession(request);
  if ((method == "GET" || method == "PUT") && p == "/client/settings") {
    return clientSettings(request);
  }
  if (p.rfind("/client/native-configs", 0) == 0) return nativeConfigs(request, p);
  if (method == "GET" && p == "/client/me") return accountAnswer();
  // These handlers return nullopt for a method or path they do not serve, and the request moves on
  // to the next one.
  if (auto inbox = inboxAnswer(method, p)) return *inbox;
  if (auto places = devicePlaces(request, p)) return *places;
  if (auto diagnostics = diagnosticsAnswer(request, p)) return *diagnostics;
  // Plain reads answered from the demo data, by their path.
  const Json& reads = m_.data.at("answers");
  // A PUT to one of these paths changes nothing and gets the same stored answer as a GET.
  if ((method == "GET" || method == "PUT") && reads.contains(p)) return json(200, reads.at(p));
  return refusal(404, "NOT_IN_DEMO");
}

// ---- Diagnostics

namespace {

constexpr size_t kSupportBundleMaxBytes = 10485760;

// Adds up the bytes with the lowest first: 0x34 0x12 gives 0x1234. The cast to unsigned char stops
// bytes from 0x80 up being sign-extended into the higher bits. The caller makes sure that at +
// width lies within the string, and width is at most 4.
uint32_t littleEndian(const std::string& bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return v;
}

// The entry names of a stored-entry ZIP, read from its local headers; none when the bytes are
// not one.
std::optional<std::set<std::string>> zipEntryNames(const std::string& bytes) {
  std::set<std::string> names;
  size_t at = 0;
  // A local header has 30 fixed bytes, so the length test guards the reads at offsets 18, 26 and
  // 28. The walk ends at the first record with another signature, normally the central directory
  // after the last entry.
  while (at + 30 <= bytes.size() && bytes.compare(at, 4, "PK\x03\x04", 4) == 0) {
    const size_t dataSize = littleEndian(bytes, at + 18, 4);
    const size_t nameSize = littleEndian(bytes, at + 26, 2);
    const size_t extraSize = littleEndian(bytes, at + 28, 2);
    // Steps over one whole entry. With a 13-character name, no extra field and 100 bytes of data,
    // an entry at 0 puts the next one at 30 + 13 + 0 + 100 = 143. An entry reaching past the end
    // makes the whole archive count as unreadable.
    const size_t next = at + 30 + nameSize + extraSize + dataSize;
    if (next > bytes.size()) return std::nullopt;
    names.insert(bytes.substr(at + 30, nameSize));
    at = next;
  }
  if (names.empty()) return std::nullopt;
  return names;
}

// The content of the one form part named "file"; none unless the body has exactly one.
std::optional<std::string> multipartFile(const RecordedRequest& request) {
  const std::string* type = request.header("content-type");
  const std::string marker = "boundary=";
  if (type == nullptr || type->rfind("multipart/form-data", 0) != 0) return std::nullopt;
  // The HTTP server hands a form over parsed into its parts, with the body left empty.
  if (!request.parts.empty()) {
    std::optional<std::string> file;
    for (const auto& part : request.parts) {
      if (part.name != "file") continue;
      // A second part named "file" makes the upload ambiguous, so the result is none rather than
      // either of the two.
      if (file) return std::nullopt;
      file = part.content;
    }
    return file;
  }
  const size_t b = type->find(marker);
  if (b == std::string::npos) return std::nullopt;
  const std::string delimiter = "--" + type->substr(b + marker.size());
  const std::string& body = request.body;
  std::optional<std::string> file;
  size_t at = body.find(delimiter);
  // Each round starts with at on a delimiter. It reads the part's headers up to the blank line,
  // then its content up to the next line break followed by the delimiter. The delimiter followed
  // by "--" closes the form; a part without a blank line or a following delimiter gives none.
  while (at != std::string::npos) {
    const size_t headStart = at + delimiter.size();
    if (body.compare(headStart, 2, "--") == 0) break;
    const size_t headEnd = body.find("\r\n\r\n", headStart);
    if (headEnd == std::string::npos) return std::nullopt;
    const size_t next = body.find("\r\n" + delimiter, headEnd + 4);
    if (next == std::string::npos) return std::nullopt;
    const std::string head = body.substr(headStart, headEnd - headStart);
    if (head.find("name=\"file\"") != std::string::npos) {
      if (file) return std::nullopt;
      // The content starts after the 4 bytes of the blank line and stops before the line break
      // that belongs to the next delimiter. With headEnd 50 and next 64 it is the 10 bytes from 54
      // to 63.
      file = body.substr(headEnd + 4, next - headEnd - 4);
    }
    // Skips the line break, so that at is again on the delimiter itself.
    at = next + 2;
  }
  return file;
}

}  // namespace

std::optional<Answer> DemoService::diagnosticsAnswer(const RecordedRequest& request,
                                                     const std::string& p) {
  const std::string& method = request.method;
  const std::string bundles = "/client/diagnostics/support-bundles";
  if (method == "POST" && p == bundles) return acceptSupportBundle(request);
  if (method == "DELETE" && p.rfind(bundles + "/", 0) == 0) {
    const std::string id = p.substr(bundles.size() + 1);
    std::lock_guard lock(mu_);
    // The count returned by erase tells a known id from an unknown one, so deleting the same
    // bundle twice gives 404 the second time.
    if (supportBundles_.erase(id) == 0) return refusal(404, "NOT_FOUND");
    return json(200, Json{{"format", "vantorell.client-diagnostics-delete-receipt.v1"},
                          {"status", "deleted"},
                          {"attachment_id", id}});
  }
  if (method == "POST" && (p == "/client/network-diagnosis" || p == "/client/recovery-diagnosis")) {
    return json(201, Json::object());
  }
  if (method == "POST" && p == "/client/diagnostics/events") {
    return json(202, Json{{"format", "vantorell.client-observability-event-ack.v1"},
                          {"status", "accepted"},
                          {"duplicate", false}});
  }
  return std::nullopt;
}

// Accepts a bundle when the form holds one non-empty file of at most kSupportBundleMaxBytes and
// the ZIP has all three expected entries; other entries do not matter. Only the size and checksum
// are kept, not the content.
Answer DemoService::acceptSupportBundle(const RecordedRequest& request) {
  const std::optional<std::string> file = multipartFile(request);
  if (!file || file->empty() || file->size() > kSupportBundleMaxBytes) {
    return refusal(400, "INVALID_SUPPORT_BUNDLE");
  }
  const auto names = zipEntryNames(*file);
  for (const char* entry :
       {"vantorell-diagnostics.json", "vantorell-support-packet.json", "manifest.json"}) {
    if (!names || names->count(entry) == 0) return refusal(400, "INVALID_SUPPORT_BUNDLE");
  }
  // The hash is computed before mu_ is taken, so a large upload does not hold up other requests
  // while it is being hashed.
  const auto digest = base::crypto::sha256(*file);
  const std::string sha = base::crypto::hexEncode(digest.data(), digest.size());
  std::lock_guard lock(mu_);
  // The counter is raised first, so the first upload gets "demo-att-1" and "DEMO-1". It does not
  // go down on a delete, so an id is not given out twice in a run.
  const std::string n = std::to_string(++supportBundleCount_);
  supportBundles_["demo-att-" + n] = SupportBundle{file->size(), sha};
  return json(201, Json{{"format", "vantorell.client-diagnostics-upload-receipt.v1"},
                        {"status", "accepted"},
                        {"attachment_id", "demo-att-" + n},
                        {"ticket_id", "DEMO-" + n},
                        {"checksum_sha256", sha},
                        {"expires_at", isoAt(std::chrono::hours(24 * 30))},
                        {"retention_days", 30},
                        {"delete_supported", true}});
}

// dnsFiltering_ stays unset until a valid PUT arrives, and until then the values of the demo data
// are returned. The PUT falls through to the same answer as a GET, so it shows the new state.
Answer DemoService::clientSettings(const RecordedRequest& request) {
  Json settings = m_.data.at("answers").value("/client/settings", Json::object());
  std::lock_guard lock(mu_);
  if (request.method == "PUT") {
    auto body = base::json::parse(request.body);
    if (!body.ok() || !body->is_object() || !body->contains("dns_filtering") ||
        !body->at("dns_filtering").is_string()) {
      return refusal(400, "INVALID_REQUEST");
    }
    // Only "off" turns filtering off; any other string turns it on and is reported back as "ads"
    // with mask 1.
    dnsFiltering_ = body->at("dns_filtering").get<std::string>() != "off";
  }
  if (dnsFiltering_) {
    settings["dns_filtering"] = *dnsFiltering_ ? "ads" : "off";
    settings["dns_filtering_mask"] = *dnsFiltering_ ? 1 : 0;
  }
  return json(200, settings);
}

std::optional<Answer> DemoService::inboxAnswer(const std::string& method, const std::string& p) {
  const std::string prefix = "/client/notifications/inbox";
  if (p.rfind(prefix, 0) != 0) return std::nullopt;
  Json page = m_.data.at("answers").value(prefix, Json::object());
  std::lock_guard lock(mu_);
  // The notices marked read here stay read for the rest of the run.
  auto applyReads = [this](Json& notice) {
    const std::string id = notice.value("id", "");
    // A notice that already has a read time in the demo data keeps it; only an unread one takes
    // the time recorded in this run.
    if (readNotices_.count(id) != 0 && notice.value("readAt", Json()).is_null()) {
      notice["readAt"] = readNotices_.at(id);
    }
  };
  if (method == "GET" && p == prefix) {
    int64_t unread = 0;
    for (Json& notice : page["items"]) {
      applyReads(notice);
      // Counted after applyReads, so notices marked read during this run no longer add to the
      // total.
      if (notice.value("readAt", Json()).is_null()) ++unread;
    }
    page["unreadCount"] = unread;
    return json(200, page);
  }
  const std::string suffix = "/read";
  // The path must be longer than prefix, slash and suffix together, so an empty id is not
  // accepted. The prefix has 27 characters: "/client/notifications/inbox/n7/read" has 35, more
  // than 27 + 1 + 5 = 33, and leaves 35 - 27 - 1 - 5 = 2 for the id "n7".
  if (method != "POST" || p.size() <= prefix.size() + 1 + suffix.size() ||
      p.compare(p.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  const std::string id = p.substr(prefix.size() + 1, p.size() - prefix.size() - 1 - suffix.size());
  for (Json& notice : page["items"]) {
    if (notice.value("id", "") != id) continue;
    // emplace does nothing when the id is already present, so marking a notice read again keeps
    // the first time.
    readNotices_.emplace(id, isoAt({}));
    applyReads(notice);
    return json(200, Json{{"notification", notice}});
  }
  return refusal(404, "NOTICE_NOT_FOUND");
}

Answer DemoService::accountAnswer() {
  Json me = m_.data.at("answers").at("/client/me");
  std::lock_guard lock(mu_);
  // The device list is copied from the demo data on first use, here or in devicePlaces, whichever
  // is called first. Both then work on that one copy, so a release or purchase shows up in the
  // account's counts too.
  if (!devices_) devices_ = m_.data.at("answers").at("/client/devices");
  const int64_t limit = devices_->value("device_limit", 0);
  const auto held = static_cast<int64_t>(devices_->at("devices").size());
  Json& subscription = me["subscription"];
  subscription["device_limit"] = limit;
  subscription["active_device_count"] = held;
  // The counts the Account tab shows come from the usage block; without one it keeps waiting.
  me["subscription_usage"] = Json{{"source", "REMNAWAVE_HWID"},
                                  {"device_limit", limit},
                                  {"active_device_count", held},
                                  {"degraded", false}};
  return json(200, me);
}

// Builds a bundle for one server, signs it with the demo key and returns it. The servers are the
// ones catalog checks: an id missing there is listed in maintenance and gets 404 here.
Answer DemoService::runtimeSession(const RecordedRequest& request) {
  auto body = base::json::parse(request.body);
  if (!body.ok() || !body->is_object()) return refusal(400, "INVALID_REQUEST");
  const std::string serverId = body->value("server_id", "");
  const std::string protocol = body->value("protocol", "");
  if (!m_.servers.contains(serverId)) return refusal(404, "SERVER_NOT_FOUND");
  const Json& members = m_.servers.at(serverId);
  if (members.value("protocol", "") != protocol) return refusal(409, "PROTOCOL_NOT_OFFERED");

  Json bundle = Json::object();
  bundle["schema"] = "vantorell.runtime.v1";
  bundle["session_id"] = randomToken("demo-rs-");
  // Dated a minute back, so a client whose clock runs slightly behind does not see a bundle issued
  // in the future.
  bundle["issued_at"] = isoAt(-std::chrono::minutes(1));
  bundle["expires_at"] = isoAt(std::chrono::hours(12));
  bundle["protocol"] = protocol;
  bundle["client_platform"] = "linux";
  // The server's remaining members are copied in as they stand, so one that shares a name with a
  // field set above would replace it. This has to be finished before signing, as the signature is
  // made over the serialised text.
  for (const auto& [name, value] : members.items()) {
    if (name != "protocol") bundle[name] = value;
  }
  const std::string signedBundle =
      testsigning::signBundle(base::json::writeCompact(bundle), m_.key);
  // signedBundle is already JSON text, so it is joined in as it is; passing it through the json
  // helper would wrap it as a quoted string.
  return Answer::json(200, "{\"bundle\":" + signedBundle + "}");
}

std::optional<Answer> DemoService::devicePlaces(const RecordedRequest& request,
                                                const std::string& p) {
  const std::string& method = request.method;
  const bool list = method == "GET" && p == "/client/devices";
  const bool release = method == "POST" && p == "/client/devices/release";
  const bool quote = method == "POST" && p == "/client/subscription/device-addon/quote";
  const bool purchase = method == "POST" && p == "/client/subscription/device-addon";
  // Other paths leave before mu_ is taken and before the body is parsed.
  if (!list && !release && !quote && !purchase) return std::nullopt;

  std::lock_guard lock(mu_);
  const Json& reads = m_.data.at("answers");
  if (!devices_) devices_ = reads.at("/client/devices");
  // A reference into devices_, so the changes below last for the rest of the run, while reads
  // still points at the unchanged demo data.
  Json& places = *devices_;
  if (list) return json(200, places);

  auto body = base::json::parse(request.body);
  if (!body.ok() || !body->is_object()) return refusal(400, "INVALID_REQUEST");
  if (release) {
    const std::string ref = body->value("device_ref", "");
    if (ref.empty() || body->value("idempotency_key", "").empty()) {
      return refusal(400, "INVALID_REQUEST");
    }
    Json& held = places.at("devices");
    for (auto it = held.begin(); it != held.end(); ++it) {
      if (it->value("device_ref", "") != ref) continue;
      if (!it->value("can_release", false)) return refusal(409, "DEVICE_NOT_RELEASABLE");
      // erase invalidates the iterator, so the loop must not go on after it; the return a few
      // lines below sees to that.
      held.erase(it);
      // The two counters move in opposite directions and device_limit stays the same: with 3
      // occupied and 0 available, a release leaves 2 and 1.
      places["occupied"] = places.value("occupied", 1) - 1;
      places["available"] = places.value("available", 0) + 1;
      return json(200, Json{{"released", true}, {"outcome", "released"}});
    }
    return refusal(404, "DEVICE_NOT_FOUND");
  }

  // A quote or a purchase of one of the demo's packages in one of its currencies.
  const std::string code = body->value("packageCode", "");
  const std::string currency = body->value("currencyCode", "");
  const Json* package = nullptr;
  const Json* price = nullptr;
  for (const auto& candidate :
       reads.at("/client/subscription/device-addon/packages").at("packages")) {
    if (candidate.value("packageCode", "") != code) continue;
    for (const auto& c : candidate.at("currencies")) {
      if (c.value("currencyCode", "") == currency && c.value("available", false)) {
        package = &candidate;
        price = &c;
      }
    }
  }
  if (package == nullptr) return refusal(404, "PACKAGE_NOT_OFFERED");
  if (purchase && body->value("idempotencyKey", "").empty()) return refusal(400, "INVALID_REQUEST");
  const int64_t slots = package->value("deviceSlots", 1);
  Json answer{{"packageCode", code},
              {"deviceSlots", slots},
              {"currencyCode", currency},
              {"amountMinor", price->at("amountMinor")},
              {"expiresAt", isoAt(quote ? std::chrono::minutes(10) : std::chrono::hours(24 * 30))}};
  // A quote returns here, before the places are changed.
  if (quote) return json(200, answer);
  // The demo balance always covers it: the account gets the places at once.
  places["device_limit"] = places.value("device_limit", 0) + slots;
  places["available"] = places.value("available", 0) + slots;
  answer["purchased"] = true;
  return json(200, answer);
}

}  // namespace fakes::control_plane

// ---- native configs ----------------------------------------------------------------------------

namespace fakes::control_plane {
namespace {

// Reads exactly 32 bytes from the pointer, so the caller must have that many there; they encode to
// 44 characters.
std::string base64Key(const uint8_t* bytes) { return base::crypto::base64Encode(bytes, 32); }

// A router configuration with keys made for this run and a documentation address as endpoint.
std::string routerPayload() {
  std::array<uint8_t, 32> secret{};
  // One draw serves both keys: the first 32 bytes become the private key and the last 32 stand as
  // the peer's public key, with no private key behind them.
  auto random = base::crypto::randomBytes(64);
  if (!random.ok()) throw std::runtime_error("no random source");
  std::copy(random->begin(), random->begin() + 32, secret.begin());
  // The usual X25519 clamping: clears the lowest three bits of the first byte, then clears the top
  // bit of the last byte and sets the one below it. A first byte of 0xFF becomes 0xF8, and a last
  // byte of 0x00 becomes 0x40.
  secret[0] &= 248;
  secret[31] = static_cast<uint8_t>((secret[31] & 127) | 64);
  const std::string payload = "[Interface]\nPrivateKey = " + base64Key(secret.data()) +
                              "\nAddress = 10.66.0.2/32\nDNS = 10.66.0.1\n\n[Peer]\nPublicKey = " +
                              base64Key(random->data() + 32) +
                              "\nEndpoint = 192.0.2.1:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n"
                              "PersistentKeepalive = 25\n";
  sodium_memzero(secret.data(), secret.size());
  return payload;
}

std::string tvPayload() {
  auto id = base::crypto::randomBytes(16);
  if (!id.ok()) throw std::runtime_error("no random source");
  const std::string hex = base::crypto::hexEncode(id->data(), id->size());
  // Cuts the 32 hex digits into groups of 8, 4, 4, 4 and 12, the layout of a UUID.
  const std::string uuid = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) +
                           "-" + hex.substr(16, 4) + "-" + hex.substr(20);
  return "vless://" + uuid +
         "@192.0.2.1:443?encryption=none&security=reality&type=tcp&sni=www.example.com#Vantorell";
}

}  // namespace

// Takes no lock itself: nativeConfigs calls it while holding mu_, so locking here would take mu_ a
// second time in the same thread.
Json DemoService::issueNativeConfigSlot(const std::string& protocol, const std::string& label,
                                        const std::string& idempotencyKey) {
  NativeConfigSlot slot;
  const std::string ref = randomToken("slot_");
  slot.config = Json{{"slot_ref", ref},        {"subscription_id", "demo-subscription"},
                     {"label", label},         {"protocol", protocol},
                     {"status", "ACTIVE"},     {"created_at", isoAt({})},
                     {"retry_required", false}};
  // A protocol other than "awg" gets the link payload. nativeConfigs lets only "awg" and "vless"
  // through.
  slot.payload = protocol == "awg" ? routerPayload() : tvPayload();
  slot.idempotencyKey = idempotencyKey;
  // Keeps the order of issue for the list answer, which the map cannot give because its keys are
  // random.
  nativeConfigOrder_.push_back(ref);
  // Copied before the slot is moved into the map, since slot.config is no longer usable
  // afterwards.
  Json config = slot.config;
  nativeConfigSlots_.emplace(ref, std::move(slot));
  return config;
}

Answer DemoService::nativeConfigs(const RecordedRequest& request, const std::string& p) {
  const std::string& method = request.method;
  std::lock_guard lock(mu_);
  if (p == "/client/native-configs") {
    if (method == "GET") {
      Json configs = Json::array();
      for (const auto& ref : nativeConfigOrder_)
        configs.push_back(nativeConfigSlots_.at(ref).config);
      return json(200, Json{{"configs", configs}});
    }
    if (method != "POST") return refusal(405, "METHOD_NOT_ALLOWED");
    auto body = base::json::parse(request.body);
    if (!body.ok() || !body->is_object()) return refusal(400, "INVALID_REQUEST");
    const std::string protocol = body->value("protocol", "");
    const std::string key = body->value("idempotency_key", "");
    if ((protocol != "awg" && protocol != "vless") || key.empty()) {
      return refusal(400, "INVALID_REQUEST");
    }
    // A repeated request under its key answers with the slot it made.
    for (const auto& [ref, slot] : nativeConfigSlots_) {
      // The repeat is answered with 200 instead of 201 and shows the slot's present state, so a
      // slot revoked in the meantime comes back as REVOKED.
      if (slot.idempotencyKey == key) return json(200, slot.config);
    }
    return json(201, issueNativeConfigSlot(protocol, body->value("label", ""), key));
  }
  const std::string prefix = "/client/native-configs/";
  // The prefix has 23 characters, so in "/client/native-configs/slot_ab/revoke" the slash is found
  // at 30. The reference is the 7 characters from 23, and the action is "/revoke" with its slash.
  const size_t slash = p.find('/', prefix.size());
  if (slash == std::string::npos) return refusal(404, "NOT_IN_DEMO");
  // Unescaped only after the path has been split, so an escaped slash inside the reference is not
  // taken for the separator. A reference that fails to unescape is treated like an unknown one.
  auto ref = base::net::pathUnescape(p.substr(prefix.size(), slash - prefix.size()));
  const std::string action = p.substr(slash);
  auto found = ref.ok() ? nativeConfigSlots_.find(*ref) : nativeConfigSlots_.end();
  if (found == nativeConfigSlots_.end()) return refusal(404, "native_config_not_found");
  NativeConfigSlot& slot = found->second;
  if (method == "POST" && action == "/revoke") {
    // The slot stays in the map and in the list with its new status; only its payload is dropped.
    // Revoking it again gives the same answer.
    slot.config["status"] = "REVOKED";
    slot.payload.clear();
    return json(200, slot.config);
  }
  if (method == "GET" && action == "/payload") {
    if (slot.config.value("status", "") != "ACTIVE") {
      return refusal(404, "native_config_payload_unavailable");
    }
    Answer a;
    a.status = 200;
    a.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    a.body = slot.payload;
    return a;
  }
  return refusal(404, "NOT_IN_DEMO");
}

}  // namespace fakes::control_plane
