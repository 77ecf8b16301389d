// Token refresh: the expiry tests and the refresh-recovery intent kept in the session envelope.

#include "base/crypto/crypto.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/session/data/session_repository.h"

namespace clientcore::session {

using base::async::Future;
using base::json::Json;

namespace {

// The intent sits beside the session's own members. parseSessionRecordEnvelope does not look at
// it, so its presence does not change whether two sessions compare equal.
constexpr char kRecoveryMember[] = "refreshRecovery";

// The digest is 64 hex characters and ties an intent to one refresh token: once the token is
// replaced, the stored digest no longer matches.
std::string refreshTokenDigest(const std::string& refreshToken) {
  auto digest = base::crypto::sha256(refreshToken);
  return base::crypto::hexEncode(digest.data(), digest.size());
}

bool textEquals(const Json& object, const char* key, const std::string& want) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get<std::string>() == want;
}

// The verifier of a stored intent that belongs to `record`; SessionExpiredException otherwise.
std::string validIntentVerifier(const Json& intent, const SessionRecord& record) {
  // For a value that is not an object both iterators are end(). The test below asks is_object
  // first, so neither is dereferenced in that case.
  auto version = intent.is_object() ? intent.find("version") : intent.end();
  auto verifier = intent.is_object() ? intent.find("verifier") : intent.end();
  bool valid = intent.is_object() && version != intent.end() && version->is_number() &&
               *version == 1 && textEquals(intent, "sessionId", record.sessionId) &&
               textEquals(intent, "clientDeviceId", record.clientDeviceId) &&
               textEquals(intent, "refreshTokenSha256", refreshTokenDigest(record.refreshToken)) &&
               verifier != intent.end() && verifier->is_string() &&
               isPkceVerifierText(verifier->get<std::string>());
  if (!valid) throw SessionExpiredException("Invalid refresh recovery intent");
  return verifier->get<std::string>();
}

}  // namespace

bool SessionRepository::refreshNeeded(const SessionRecord& record) const {
  // The bound is inclusive and lies five minutes ahead: at 12:00:00 a token that expires at
  // 12:05:00 needs a refresh, and one that expires at 12:05:01 does not.
  return record.accessExpiresAt <= now() + std::chrono::seconds(300);
}

bool SessionRepository::refreshExpired(const SessionRecord& record) const {
  // There is no margin here, and a token that expires exactly now counts as expired.
  return record.refreshExpiresAt <= now();
}

// Passes the work to _serializeStorage. The lambda holds a shared pointer to the repository and
// its own copy of the record, so both outlast this call.
Future<PreparedRefreshRecovery> SessionRepository::_prepareRefreshRecovery(SessionRecord record,
                                                                           uint64_t generation) {
  auto self = shared_from_this();
  return _serializeStorage<PreparedRefreshRecovery>(
      [self, record, generation] { return prepareNow(self, record, generation); });
}

// Makes sure a verifier is stored before it is handed out, so an interrupted refresh can be tried
// again with the same one. The repository and the record are taken by value because a coroutine
// keeps such parameters alive across its waits, which the vault reference below relies on.
Future<PreparedRefreshRecovery> SessionRepository::prepareNow(
    std::shared_ptr<SessionRepository> self, SessionRecord record, uint64_t generation) {
  auto& vault = *self->deps_.vault;
  self->_assertCurrent(generation);
  Future<std::optional<std::string>> readEnvelope = vault.read(kSessionRecordKey);
  std::optional<std::string> stored = co_await readEnvelope;
  // Other work can run while the coroutine waits, so the generation is checked again before the
  // result is used.
  self->_assertCurrent(generation);

  Json envelope;
  if (!stored) {
    // Only the legacy form: it must hold exactly this session, which moves to the envelope here.
    Future<std::optional<secure_storage::SessionData>> readLegacy = vault.readSession();
    std::optional<secure_storage::SessionData> legacy = co_await readLegacy;
    Future<std::optional<std::string>> readSessionId = vault.read(kSessionIdKey);
    std::optional<std::string> sessionId = co_await readSessionId;
    Future<std::optional<std::string>> readDeviceId = vault.read(kClientDeviceIdKey);
    std::optional<std::string> deviceId = co_await readDeviceId;
    self->_assertCurrent(generation);
    // An absent id compares unequal to the record's text, so a partly stored legacy session is
    // refused as well.
    if (!legacy || legacy->refreshToken != record.refreshToken ||
        legacy->accessToken != record.accessToken || sessionId != record.sessionId ||
        deviceId != record.clientDeviceId) {
      throw SessionOperationCancelled();
    }
    // This envelope has no intent yet, so the code below takes the writing branch, and that write
    // stores the session in its new form.
    envelope = sessionRecordEnvelopeJson(record);
  } else {
    // The signed-out marker does not parse as a session, so it ends here too, as does a session
    // replaced in the meantime.
    if (!sameSession(parseSessionRecordEnvelope(*stored), record)) {
      throw SessionOperationCancelled();
    }
    // Parsed again as plain JSON, since rebuilding it from the record would drop a stored intent.
    // The comparison above has already shown that the text parses.
    envelope = *base::json::parse(*stored);
  }

  std::string verifier;
  bool reused = false;
  if (auto intent = envelope.find(kRecoveryMember); intent != envelope.end()) {
    // A stored intent that does not fit the record throws and is not replaced by a new one. One
    // that fits is used as it is, without a write.
    verifier = validIntentVerifier(*intent, record);
    reused = true;
  } else {
    verifier = browser_auth_broker::generatePkceVerifier();
    Json intentJson = Json::object();
    intentJson["version"] = 1;
    intentJson["verifier"] = verifier;
    intentJson["refreshTokenSha256"] = refreshTokenDigest(record.refreshToken);
    intentJson["sessionId"] = record.sessionId;
    intentJson["clientDeviceId"] = record.clientDeviceId;
    envelope[kRecoveryMember] = std::move(intentJson);
    bool written = true;
    // A failed write is only noted here, so that the generation check below comes before the vault
    // error.
    try {
      Future<void> write = vault.write(kSessionRecordKey, base::json::writeCompact(envelope));
      co_await write;
    } catch (...) {
      written = false;
    }
    if (!written) {
      self->_assertCurrent(generation);
      throw SessionVaultUnavailableException();
    }
    self->_assertCurrent(generation);
  }
  // The last flag tells whether the verifier came from a stored intent or was made in this call.
  co_return PreparedRefreshRecovery{
      network::ClientRefreshRecovery{verifier, record.sessionId, record.clientDeviceId, reused},
      verifier};
}

}  // namespace clientcore::session
