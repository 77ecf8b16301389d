/*
 * Keeps the private servers and the selection as one JSON text in the vault. A public operation
 * puts a matching *Now coroutine on the serial queue; that coroutine reads and decodes the record,
 * changes it in memory and, for a change, encodes and stores it whole. The queue keeps two such
 * read-change-write rounds from overlapping, which would lose the earlier change. The *Now methods
 * therefore must not wait on a public operation, since it would queue behind the one that is
 * waiting for it. Vault failures, damaged records and exceeded limits reach the caller as separate
 * exceptions or causes.
 */
#include "client/src/features/private_servers/data/private_server_repository.h"

#include <algorithm>
#include <set>

#include "base/json/tokens.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::private_servers {

namespace {

using base::async::Future;
using Cause = PrivateServerStorageException::Cause;

[[noreturn]] void damaged() { throw PrivateServerStorageException(Cause::damagedRecord); }

struct Decoded {
  std::vector<PrivateServerProfile> profiles;
  std::optional<std::string> selected;
};

// Every check of the stored record; any breach is a damaged record, never a partial list.
Decoded decodeRecord(const std::optional<std::string>& raw) {
  // A vault without the key is the normal first start: it decodes to no profiles and no selection,
  // not to damage.
  if (!raw) return {};
  if (raw->size() > PrivateServerRepository::kMaxRecordSize ||
      runtime::textLength(*raw) > PrivateServerRepository::kMaxRecordSize) {
    damaged();
  }
  auto value = base::json::readValue(*raw);
  if (!value.ok() || !value->isObject()) damaged();
  // An unknown member counts as damage because a later write rebuilds the record from these three
  // members and would drop it.
  for (const auto& m : value->members) {
    if (m.name != "schema" && m.name != "profiles" && m.name != "selected_profile_id") damaged();
  }
  if (runtime::jsonInt(value->member("schema")) != 1) damaged();
  const JsonValue* profiles = value->member("profiles");
  if (profiles == nullptr || !profiles->isArray() ||
      profiles->elements.size() > PrivateServerRepository::kMaxProfiles) {
    damaged();
  }
  Decoded out;
  const JsonValue* selected = value->member("selected_profile_id");
  // Absent and null both mean that nothing is selected; any other value has to be a string.
  if (!runtime::isAbsentOrNull(selected)) {
    if (!selected->isString()) damaged();
    out.selected = selected->text;
  }
  std::set<std::string> ids;
  for (const auto& element : profiles->elements) {
    if (!element.isObject()) damaged();
    // A profile that fromJson refuses makes the whole record damaged, so callers see a storage
    // error here and not an import error.
    try {
      out.profiles.push_back(PrivateServerProfile::fromJson(element));
    } catch (const PrivateServerImportException&) {
      damaged();
    }
    // Ids must be unique, because saving and renaming change just the first profile that matches.
    // The insert reports false for a repeated id.
    if (!ids.insert(out.profiles.back().id()).second) damaged();
  }
  // This has to follow the loop, which fills ids. It guarantees that a selection, once decoded,
  // names a profile in the list.
  if (out.selected && !ids.contains(*out.selected)) damaged();
  return out;
}

}  // namespace

std::string encodePrivateServerRecord(const std::vector<PrivateServerProfile>& profiles,
                                      const std::optional<std::string>& selected) {
  JsonValue record = runtime::jsonObject();
  runtime::putMember(record, "schema", runtime::jsonInteger(1));
  JsonValue list;
  list.kind = base::json::ValueKind::kArray;
  for (const auto& p : profiles) list.elements.push_back(p.toJson());
  runtime::putMember(record, "profiles", std::move(list));
  // With no selection the member is still written, holding a default JsonValue, which decodeRecord
  // has to read back as no selection.
  JsonValue id;
  if (selected) id = runtime::jsonString(*selected);
  runtime::putMember(record, "selected_profile_id", std::move(id));
  return base::json::writeLiteral(record);
}

PrivateServerStorageException::PrivateServerStorageException(Cause cause)
    : std::runtime_error("Private server secure storage unavailable"), cause_(cause) {}

PrivateServerLimitException::PrivateServerLimitException()
    : std::runtime_error("PrivateServerLimitException") {}

PrivateServerRepository::PrivateServerRepository(std::shared_ptr<secure_storage::SecureVault> vault)
    : vault_(std::move(vault)) {}

Future<std::optional<std::string>> PrivateServerRepository::readRaw() {
  std::optional<std::string> raw;
  // The vault call itself stands inside the try along with the wait, so a failure at either point
  // becomes Cause::vault. Decoding happens later, in read, and keeps its own cause.
  try {
    Future<std::optional<std::string>> pending = vault_->read(kRecordKey);
    raw = co_await pending;
  } catch (...) {
    throw PrivateServerStorageException(Cause::vault);
  }
  co_return raw;
}

Future<PrivateServerRepository::Record> PrivateServerRepository::read() {
  Future<std::optional<std::string>> pending = readRaw();
  const std::optional<std::string> raw = co_await pending;
  Decoded decoded = decodeRecord(raw);
  co_return Record{std::move(decoded.profiles), std::move(decoded.selected)};
}

Future<void> PrivateServerRepository::store(std::string key, std::string value) {
  try {
    Future<void> pending = vault_->write(key, value);
    co_await pending;
  } catch (...) {
    throw PrivateServerStorageException(Cause::vault);
  }
}

Future<void> PrivateServerRepository::write(Record record) {
  std::string text = encodePrivateServerRecord(record.profiles, record.selected);
  // The same byte limit as in decodeRecord, checked before the vault is touched: 524288 bytes
  // pass, 524289 throw, and the stored record stays as it was.
  if (text.size() > kMaxRecordSize) throw PrivateServerLimitException();
  Future<void> pending = store(kRecordKey, std::move(text));
  co_await pending;
}

Future<std::vector<PrivateServerProfile>> PrivateServerRepository::list() {
  // The queued closure holds a bare this, so the repository has to outlive the operation.
  return serialized<std::vector<PrivateServerProfile>>([this] { return listNow(); });
}

Future<std::vector<PrivateServerProfile>> PrivateServerRepository::listNow() {
  Future<Record> pending = read();
  Record record = co_await pending;
  co_return std::move(record.profiles);
}

Future<std::optional<PrivateServerProfile>> PrivateServerRepository::getSelected() {
  return serialized<std::optional<PrivateServerProfile>>([this] { return getSelectedNow(); });
}

Future<std::optional<PrivateServerProfile>> PrivateServerRepository::getSelectedNow() {
  Future<Record> pending = read();
  Record record = co_await pending;
  for (auto& p : record.profiles) {
    // An empty selection equals no id, so the loop then ends without a match. The profile is moved
    // out, as the record is a local copy.
    if (record.selected == p.id()) co_return std::move(p);
  }
  co_return std::nullopt;
}

Future<void> PrivateServerRepository::select(std::optional<std::string> id) {
  // The closure keeps the id until its turn comes, and selectNow takes it by value, so the
  // coroutine has its own copy across its waits.
  return serialized<void>([this, id = std::move(id)] { return selectNow(id); });
}

Future<void> PrivateServerRepository::selectNow(std::optional<std::string> id) {
  Future<Record> pending = read();
  Record record = co_await pending;
  // Storing an id that is not in the list would make the next read fail as damaged, so it is
  // refused before the write. An empty id skips the search and clears the selection.
  if (id && std::none_of(record.profiles.begin(), record.profiles.end(),
                         [&](const PrivateServerProfile& p) { return p.id() == *id; })) {
    throw PrivateServerStorageException(Cause::unknownProfile);
  }
  record.selected = std::move(id);
  Future<void> written = write(std::move(record));
  co_await written;
}

Future<void> PrivateServerRepository::save(PrivateServerProfile profile) {
  return serialized<void>([this, profile = std::move(profile)] { return saveNow(profile); });
}

Future<void> PrivateServerRepository::saveNow(PrivateServerProfile profile) {
  Future<Record> pending = read();
  Record record = co_await pending;
  auto same = std::find_if(record.profiles.begin(), record.profiles.end(),
                           [&](const PrivateServerProfile& p) { return p.id() == profile.id(); });
  // Replacement is tried before the limit, so with 30 profiles stored an existing one can still be
  // saved while a new one throws.
  if (same != record.profiles.end()) {
    *same = std::move(profile);
  } else if (record.profiles.size() >= kMaxProfiles) {
    throw PrivateServerLimitException();
  } else {
    record.profiles.push_back(std::move(profile));
  }
  Future<void> written = write(std::move(record));
  co_await written;
}

Future<void> PrivateServerRepository::remove(std::string id) {
  return serialized<void>([this, id = std::move(id)] { return removeNow(id); });
}

Future<void> PrivateServerRepository::removeNow(std::string id) {
  Future<Record> pending = read();
  Record record = co_await pending;
  std::erase_if(record.profiles, [&](const PrivateServerProfile& p) { return p.id() == id; });
  // The selection must go in the same write as its profile; left behind, it would fail the check
  // in decodeRecord on the next read.
  if (record.selected == id) record.selected.reset();
  Future<void> written = write(std::move(record));
  co_await written;
}

Future<void> PrivateServerRepository::rename(std::string id, std::string newName) {
  return serialized<void>(
      [this, id = std::move(id), newName = std::move(newName)] { return renameNow(id, newName); });
}

Future<void> PrivateServerRepository::renameNow(std::string id, std::string newName) {
  Future<Record> pending = read();
  Record record = co_await pending;
  auto it = std::find_if(record.profiles.begin(), record.profiles.end(),
                         [&](const PrivateServerProfile& p) { return p.id() == id; });
  // Unlike removal, renaming an unknown id is an error, and nothing is written.
  if (it == record.profiles.end()) throw PrivateServerStorageException(Cause::unknownProfile);
  *it = it->renamed(newName);
  Future<void> written = write(std::move(record));
  co_await written;
}

Future<void> PrivateServerRepository::resetDamaged() {
  return serialized<void>([this] { return resetDamagedNow(); });
}

Future<void> PrivateServerRepository::resetDamagedNow() {
  // Reading stays outside the try below: a failing vault also throws
  // PrivateServerStorageException, and catching it there would treat an unreadable vault as a
  // damaged record.
  Future<std::optional<std::string>> pending = readRaw();
  const std::optional<std::string> raw = co_await pending;
  try {
    (void)decodeRecord(raw);
    co_return;  // reads well: nothing to set aside
  } catch (const PrivateServerStorageException&) {
  }
  // The copy is stored before the record is replaced, so if this write fails the damaged text is
  // still under its own key. The raw text has a value here, because a missing record decodes
  // without error and returned above.
  Future<void> keptAside = store(kDamagedKey, *raw);
  co_await keptAside;
  Future<void> written = write(Record{});
  co_await written;
}

const base::state::Provider<std::shared_ptr<PrivateServerRepository>>
    privateServerRepositoryProvider("privateServerRepositoryProvider", [](base::state::Ref& ref) {
      // The serial queue belongs to one repository object, so operations are ordered only among
      // users of this shared instance.
      return std::make_shared<PrivateServerRepository>(ref.watch(bootstrap::secureVaultProvider));
    });

}  // namespace clientcore::private_servers
