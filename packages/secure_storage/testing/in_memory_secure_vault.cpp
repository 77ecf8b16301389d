/*
 * Keeps vault values in a map and puts a gate in front of each access to a key. An operation is
 * logged and given its gate at the moment of the call; a coroutine then awaits the gate and
 * touches the map only if it opens without an error. Session calls log their own name and go to
 * the base class, whose steps come back through read, write and remove. The coroutines hold a
 * plain pointer to the vault, so it must outlive them.
 */
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

#include <algorithm>

namespace secure_storage::fakes {

using base::async::Completer;
using base::async::Future;

Future<std::optional<std::string>> InMemorySecureVault::read(const std::string& key) {
  operations_.push_back("read " + key);
  // The value is looked up after the gate opens, so a hung read sees writes made in the meantime.
  return readAfter(this, gate(Op::kRead, key), key);
}

Future<void> InMemorySecureVault::write(const std::string& key, const std::string& value) {
  operations_.push_back("write " + key + "=" + value);
  return applyAfter(this, gate(Op::kWrite, key), key, value);
}

Future<void> InMemorySecureVault::remove(const std::string& key) {
  operations_.push_back("delete " + key);
  // No value means erase; an empty string would be stored like any other.
  return applyAfter(this, gate(Op::kDelete, key), key, std::nullopt);
}

Future<std::optional<SessionData>> InMemorySecureVault::readSession() {
  operations_.push_back("readSession");
  return ChainedSessionVault::readSession();
}

Future<void> InMemorySecureVault::storeSession(std::string accessExpiresAt, std::string accessToken,
                                               std::string refreshExpiresAt,
                                               std::string refreshToken) {
  operations_.push_back("storeSession");
  return ChainedSessionVault::storeSession(std::move(accessExpiresAt), std::move(accessToken),
                                           std::move(refreshExpiresAt), std::move(refreshToken));
}

Future<void> InMemorySecureVault::clearSession() {
  operations_.push_back("clearSession");
  return ChainedSessionVault::clearSession();
}

Future<std::string> InMemorySecureVault::getOrCreateDeviceId() {
  operations_.push_back("getOrCreateDeviceId");
  // Only a kDeviceId fault or hang on this key matters here; kRead and kWrite ones are not
  // consulted.
  return deviceIdAfter(this, gate(Op::kDeviceId, kLocalDeviceIdKey));
}

void InMemorySecureVault::failOn(Op op, const std::string& key, std::exception_ptr error,
                                 int times) {
  if (error == nullptr) {
    error = std::make_exception_ptr(
        SecureStorageException("secure-storage-unavailable", "test vault refused " + key));
  }
  // Faults are searched in the order added, so a permanent one hides later ones for the same
  // operation and key.
  faults_.push_back({op, key, error, times});
}

void InMemorySecureVault::hangOn(Op op, const std::string& key) { hangs_.emplace_back(op, key); }

void InMemorySecureVault::release() {
  hangs_.clear();
  // The list is moved out and the hangs are dropped first, so an operation started while the gates
  // complete neither hangs again nor changes the list being walked.
  auto waiting = std::move(hung_);
  hung_.clear();
  for (auto& gate : waiting) gate.complete();
}

std::optional<std::string> InMemorySecureVault::value(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::exception_ptr InMemorySecureVault::takeFault(Op op, const std::string& key) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op || it->key != key || it->times == 0) continue;
    std::exception_ptr error = it->error;
    // With times = 2 the count goes 2, 1, 0 and the third call passes; a negative count is never
    // lowered.
    if (it->times > 0) --it->times;
    return error;
  }
  return nullptr;
}

bool InMemorySecureVault::hangs(Op op, const std::string& key) const {
  return std::find(hangs_.begin(), hangs_.end(), std::make_pair(op, key)) != hangs_.end();
}

Future<void> InMemorySecureVault::gate(Op op, const std::string& key) {
  // A hang is checked before any fault, so a hung operation uses up no fault and succeeds on
  // release.
  if (hangs(op, key)) {
    Completer<void> waiting;
    hung_.push_back(waiting);
    return waiting.future();
  }
  if (auto error = takeFault(op, key)) return Future<void>::failed(error);
  return Future<void>::ready();
}

Future<std::optional<std::string>> InMemorySecureVault::readAfter(InMemorySecureVault* vault,
                                                                  Future<void> gate,
                                                                  std::string key) {
  // A failed gate throws here, before the map is touched. The key is taken by value because the
  // caller's string may be gone by then.
  co_await gate;
  co_return vault->value(key);
}

Future<void> InMemorySecureVault::applyAfter(InMemorySecureVault* vault, Future<void> gate,
                                             std::string key, std::optional<std::string> value) {
  co_await gate;
  if (value) {
    vault->values_[key] = *value;
  } else {
    vault->values_.erase(key);
  }
}

Future<std::string> InMemorySecureVault::deviceIdAfter(InMemorySecureVault* vault,
                                                       Future<void> gate) {
  co_await gate;
  // An empty stored id counts as missing and is replaced. The new id goes straight into the map,
  // without a "write" entry in the log.
  if (auto id = vault->value(kLocalDeviceIdKey); id && !id->empty()) co_return *id;
  std::string id = makeUuidV4();
  vault->values_[kLocalDeviceIdKey] = id;
  co_return id;
}

}  // namespace secure_storage::fakes
