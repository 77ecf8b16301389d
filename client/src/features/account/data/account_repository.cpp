/*
 * Converts the service's account summary into snapshots, stores one snapshot in the vault as JSON
 * tied to a session id, and streams the cached and then the fresh copy to listeners. A refresh
 * fetches, converts, writes the cache and only then returns. A read hands the stored text to a
 * decoder that accepts it only for the same session. The watch combines the two, checking after
 * its awaits whether the listener has cancelled.
 */
#include "client/src/features/account/data/account_repository.h"

#include "base/async/errors.h"
#include "base/hash.h"
#include "client/src/core/network/control_plane_readers.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/platform/session_cache.h"

namespace clientcore::account {

using base::async::Future;
using base::json::Json;
namespace net = clientcore::network;

namespace {

// Cached device times are advisory: only a parsable non-empty text counts.
std::optional<base::time::UtcMicros> lenientTime(const Json& json, std::string_view key) {
  // A missing member, a wrong type and an empty text all give none, so an odd time does not cost
  // the rest of the cached snapshot.
  const Json* v = net::_memberOf(json, key);
  if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return base::time::parseIso8601(v->get_ref<const std::string&>());
}

// A missing or non-array member reads as an empty list, and entries that are not objects are
// skipped: [{valid device}, 5] gives one device. An object without its required ids is not
// skipped; its exception leaves this function and fails the whole snapshot.
std::vector<DeviceSnapshot> readDeviceList(const Json& json, std::string_view key) {
  std::vector<DeviceSnapshot> out;
  const Json* list = net::_memberOf(json, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& item : *list) {
    if (item.is_object()) out.push_back(DeviceSnapshot::fromJson(item));
  }
  return out;
}

Json deviceListJson(const std::vector<DeviceSnapshot>& devices) {
  Json out = Json::array();
  for (const auto& device : devices) out.push_back(device.toJson());
  return out;
}

std::string typeName(std::exception_ptr error) { return platform::errorClassName(error); }

}  // namespace

// The source is copied only from the item itself. An item accepted by AccountSnapshot::fromClient
// on the strength of the answer's source therefore keeps an empty source here.
DeviceSnapshot DeviceSnapshot::fromInventory(const net::ClientDeviceInventoryItem& item) {
  DeviceSnapshot out;
  out.clientDeviceId = item.clientDeviceId ? *item.clientDeviceId : item.id;
  out.deviceId = item.deviceId;
  out.platform = item.platform;
  out.deviceName = item.deviceName;
  out.osVersion = item.osVersion;
  out.appVersion = item.appVersion;
  if (item.source) out.source = std::string(deviceInventorySourceWire(*item.source));
  out.lastSeenAt = item.lastSeenAt;
  out.revokedAt = item.revokedAt;
  return out;
}

DeviceSnapshot DeviceSnapshot::fromClient(const net::ClientDeviceSnapshot& device) {
  DeviceSnapshot out;
  out.clientDeviceId = device.clientDeviceId;
  out.deviceId = device.deviceId;
  out.platform = device.platform;
  out.deviceName = device.deviceName;
  out.source = kHistoryDeviceSource;
  out.lastSeenAt = device.lastSeenAt;
  out.revokedAt = device.revokedAt;
  return out;
}

// The keys must stay in step with toJson, since this reads back what that method stored. The
// source is taken as plain text and not checked against the known inventory sources.
DeviceSnapshot DeviceSnapshot::fromJson(const Json& json) {
  DeviceSnapshot out;
  out.clientDeviceId = net::_readRequiredString(json, "client_device_id");
  out.deviceId = net::_readRequiredString(json, "device_id");
  out.platform = net::_readOptionalText(json, "platform");
  out.deviceName = net::_readOptionalText(json, "device_name");
  out.osVersion = net::_readOptionalText(json, "os_version");
  out.appVersion = net::_readOptionalText(json, "app_version");
  out.source = net::_readOptionalText(json, "source");
  out.lastSeenAt = lenientTime(json, "last_seen_at");
  out.revokedAt = lenientTime(json, "revoked_at");
  return out;
}

Json DeviceSnapshot::toJson() const {
  Json out = Json::object();
  out["client_device_id"] = clientDeviceId;
  out["device_id"] = deviceId;
  out["platform"] = net::_optionalJson(platform);
  out["device_name"] = net::_optionalJson(deviceName);
  out["os_version"] = net::_optionalJson(osVersion);
  out["app_version"] = net::_optionalJson(appVersion);
  out["source"] = net::_optionalJson(source);
  out["last_seen_at"] = net::_optionalTimeJson(lastSeenAt);
  out["revoked_at"] = net::_optionalTimeJson(revokedAt);
  return out;
}

AccountSnapshot AccountSnapshot::fromClient(
    const net::ClientAccount& account, const std::optional<net::ClientSessionInfo>& session,
    const std::vector<net::ClientDeviceInventoryItem>& deviceInventory,
    const std::optional<DeviceInventorySource>& deviceInventorySource,
    const std::vector<net::ClientDeviceSnapshot>& devices,
    std::optional<net::ClientCommerceAuthority> commerceAuthority) {
  AccountSnapshot out;
  for (const auto& item : deviceInventory) {
    // The item's own source wins over the answer's. With an answer marked remnawaveHwid, an item
    // without a source is kept, while one marked controlPlaneHistory is dropped. If neither names
    // a source, the comparison fails and the item is dropped.
    auto source = item.source ? item.source : deviceInventorySource;
    if (source == DeviceInventorySource::remnawaveHwid) {
      out.devices.push_back(DeviceSnapshot::fromInventory(item));
    }
  }
  for (const auto& device : devices)
    out.sessionDevices.push_back(DeviceSnapshot::fromClient(device));
  // A source named by the answer is kept even when no device was. Otherwise the order decides: one
  // kept inventory item gives remnawaveHwid whatever the history holds, no kept items with two
  // history entries give controlPlaneHistory, and two empty lists give unavailable.
  if (deviceInventorySource) {
    out.deviceInventorySource = deviceInventorySource;
  } else if (!out.devices.empty()) {
    out.deviceInventorySource = DeviceInventorySource::remnawaveHwid;
  } else if (!out.sessionDevices.empty()) {
    out.deviceInventorySource = DeviceInventorySource::controlPlaneHistory;
  } else {
    out.deviceInventorySource = DeviceInventorySource::unavailable;
  }
  out.userId = account.userId;
  out.telegramId = account.telegramId;
  out.email = account.email;
  out.helpUrl = account.helpUrl;
  out.manageUrl = account.manageUrl;
  // Without a session in the answer the current device stays unknown; nothing is guessed from the
  // device lists.
  if (session) out.currentDeviceId = session->clientDeviceId;
  out.commerceAuthority = std::move(commerceAuthority);
  return out;
}

AccountSnapshot AccountSnapshot::fromJson(const Json& json) {
  AccountSnapshot out;
  out.userId = net::_readRequiredString(json, "user_id");
  out.telegramId = net::_readOptionalInteger(json, "telegram_id");
  out.email = net::_readOptionalText(json, "email");
  out.helpUrl = net::_readOptionalText(json, "help_url");
  out.manageUrl = net::_readOptionalText(json, "manage_url");
  out.devices = readDeviceList(json, "devices");
  out.sessionDevices = readDeviceList(json, "session_devices");
  out.deviceInventorySource =
      deviceInventorySourceFromSerialized(net::_readOptionalText(json, "device_inventory_source"));
  out.currentDeviceId = net::_readOptionalText(json, "current_device_id");
  const Json* authority = net::_memberOf(json, "commerce_authority");
  // An authority that is absent, null or not an object reads as none, whereas a missing user id
  // fails the whole read.
  if (authority != nullptr && authority->is_object()) {
    out.commerceAuthority = net::ClientCommerceAuthority::fromCarriedJson(*authority);
  }
  return out;
}

Json AccountSnapshot::toJson() const {
  Json out = Json::object();
  out["user_id"] = userId;
  out["telegram_id"] = net::_optionalJson(telegramId);
  out["email"] = net::_optionalJson(email);
  out["help_url"] = net::_optionalJson(helpUrl);
  out["manage_url"] = net::_optionalJson(manageUrl);
  out["devices"] = deviceListJson(devices);
  out["session_devices"] = deviceListJson(sessionDevices);
  // Both arms are spelled as Json so that the conditional has one type; the default-constructed
  // value is null.
  out["device_inventory_source"] =
      deviceInventorySource ? Json(std::string(deviceInventorySourceWire(*deviceInventorySource)))
                            : Json();
  out["current_device_id"] = net::_optionalJson(currentDeviceId);
  out["commerce_authority"] = commerceAuthority ? commerceAuthority->toJson() : Json();
  return out;
}

// Nothing ties this list to the struct's fields, whereas the defaulted comparison picks up a new
// field by itself. A field added to the struct has to be added here by hand to count towards the
// hash.
size_t DeviceSnapshot::hash() const {
  size_t seed = 0;
  base::hashField(seed, clientDeviceId);
  base::hashField(seed, deviceId);
  base::hashField(seed, platform);
  base::hashField(seed, deviceName);
  base::hashField(seed, osVersion);
  base::hashField(seed, appVersion);
  base::hashField(seed, source);
  base::hashField(seed, lastSeenAt);
  base::hashField(seed, revokedAt);
  return seed;
}

// Works on a copy, so the snapshot it is called on keeps its authority.
AccountSnapshot AccountSnapshot::withoutCommerceAuthority() const {
  AccountSnapshot copy = *this;
  copy.commerceAuthority.reset();
  return copy;
}

// Covers the same fields as the defaulted comparison, so equal snapshots hash alike; as with the
// device hash, new fields must be added by hand.
size_t AccountSnapshot::hash() const {
  size_t seed = 0;
  base::hashField(seed, userId);
  base::hashField(seed, telegramId);
  base::hashField(seed, email);
  base::hashField(seed, helpUrl);
  base::hashField(seed, manageUrl);
  base::hashField(seed, deviceInventorySource);
  base::hashField(seed, currentDeviceId);
  base::hashField(seed, commerceAuthority);
  base::hashField(seed, devices);
  base::hashField(seed, sessionDevices);
  return seed;
}

// ---- repository -----------------------------------------------------------------------------

AccountRepository::AccountRepository(Dependencies deps) : deps_(std::move(deps)) {}

// Uses plain new because the constructor is private and std::make_shared could not reach it. The
// object must be owned by a shared_ptr, since refresh and readCache call shared_from_this and
// watch calls weak_from_this.
std::shared_ptr<AccountRepository> AccountRepository::create(Dependencies deps) {
  return std::shared_ptr<AccountRepository>(new AccountRepository(std::move(deps)));
}

void AccountRepository::log(const std::string& line) const { platform::diagLogTo(deps_.log, line); }

Future<AccountSnapshot> AccountRepository::refresh(std::string accessToken, std::string sessionId) {
  // The coroutine is static and takes the owning pointer by value, so its frame keeps the
  // repository alive across the awaits even if the caller lets go of it.
  return refreshNow(shared_from_this(), std::move(accessToken), std::move(sessionId));
}

Future<AccountSnapshot> AccountRepository::refreshNow(std::shared_ptr<AccountRepository> self,
                                                      std::string accessToken,
                                                      std::string sessionId) {
  Future<net::ClientMeSnapshot> fetching = self->deps_.client->fetchMe(accessToken);
  // A failed fetch leaves the coroutine here, before the vault is touched.
  net::ClientMeSnapshot me = co_await fetching;
  AccountSnapshot snapshot =
      AccountSnapshot::fromClient(me.account, me.session, me.deviceInventory,
                                  me.deviceInventorySource, me.devices, me.commerceAuthority);
  // The snapshot is returned only once it has been stored, so a failed write fails the refresh
  // too. The session id is also checked at this point: a blank one fails the call after the fetch.
  Future<void> writing = self->writeCache(snapshot, sessionId);
  co_await writing;
  co_return snapshot;
}

// Not a coroutine: the check and the encoding happen during the call, and a bad id comes back as a
// failed future rather than a throw.
Future<void> AccountRepository::writeCache(AccountSnapshot snapshot, std::string sessionId) {
  auto normalized = session::normalizeStoredSessionValue(sessionId);
  if (!normalized) {
    return Future<void>::failed(std::make_exception_ptr(
        base::async::ArgumentError("sessionId", sessionId, "must be non-empty")));
  }
  Json envelope = Json::object();
  // The normalised id is stored because readCacheNow normalises the requested id as well, so the
  // later comparison is between like forms. There is one vault key for all sessions, so a write
  // replaces the entry of whichever session came before.
  envelope["cache_session_id"] = *normalized;
  envelope["snapshot"] = snapshot.toJson();
  return deps_.vault->write(session::kAccountSnapshotKey, base::json::writeCompact(envelope));
}

Future<std::optional<AccountSnapshot>> AccountRepository::readCache(
    std::optional<std::string> sessionId) {
  return readCacheNow(shared_from_this(), std::move(sessionId));
}

Future<std::optional<AccountSnapshot>> AccountRepository::readCacheNow(
    std::shared_ptr<AccountRepository> self, std::optional<std::string> sessionId) {
  // The vault is read before the session id is looked at, so a failed vault read fails the call
  // even when the id is unusable. An empty entry or an unusable id then gives none without a log
  // line.
  Future<std::optional<std::string>> reading =
      self->deps_.vault->read(session::kAccountSnapshotKey);
  std::optional<std::string> raw = co_await reading;
  if (!raw || raw->empty()) co_return std::nullopt;
  auto requested = session::normalizeStoredSessionValue(sessionId);
  if (!requested) co_return std::nullopt;
  co_return self->decodeEntry(*raw, *requested);
}

std::optional<AccountSnapshot> AccountRepository::decodeEntry(const std::string& raw,
                                                              const std::string& requested) const {
  // The shared helper turns the text into an envelope and passes it to the callback, which decides
  // whether the envelope belongs to this session and has the expected shape.
  return session::decodeSessionCacheEntry(
      raw, "[ACCOUNT]", [this](const std::string& line) { log(line); },
      [&](const Json& envelope) -> std::optional<AccountSnapshot> {
        // The shape is checked before the session, so an entry without a snapshot object, such as
        // an account stored with no envelope around it, is reported as legacy whatever session it
        // came from.
        auto snapshot = envelope.find("snapshot");
        if (snapshot == envelope.end() || !snapshot->is_object()) {
          log("[ACCOUNT] Legacy unbound cache ignored for authenticated session");
          return std::nullopt;
        }
        // An entry written under "s1" and requested for "s2" gives none. It is not deleted, so a
        // later read for "s1" can still use it until another write replaces it.
        if (session::storedCacheSessionId(envelope) != requested) {
          log("[ACCOUNT] Cache belongs to another session, ignoring");
          return std::nullopt;
        }
        return AccountSnapshot::fromJson(*snapshot);
      });
}

// State of one listener's run, shared by the coroutine and the cancel callback. The callback sets
// the flag, and the coroutine looks at it after its awaits before sending anything.
struct AccountRepository::WatchRun {
  base::async::StreamController<AccountCacheEntry> out;
  bool cancelled = false;
};

base::async::Stream<AccountCacheEntry> AccountRepository::watch(std::string accessToken,
                                                                std::string sessionId) {
  // A weak pointer, so holding an unused stream does not keep the repository alive. Someone who
  // listens after the repository is gone gets an immediate end without an error.
  std::weak_ptr<AccountRepository> weak = weak_from_this();
  return base::async::Stream<AccountCacheEntry>::multi(
      [weak, accessToken, sessionId](base::async::StreamController<AccountCacheEntry> out) {
        auto self = weak.lock();
        if (!self) {
          out.close();
          return;
        }
        auto run = std::make_shared<WatchRun>();
        run->out = out;
        // The run holds the controller, and the controller holds this callback. Capturing the run
        // strongly would close that circle and keep both alive.
        out.setOnCancel([weakRun = std::weak_ptr<WatchRun>(run)] {
          if (auto held = weakRun.lock()) held->cancelled = true;
        });
        Future<void> running = watchRun(self, run, accessToken, sessionId);
        // Nothing awaits the run's future; the listener learns the outcome through the stream.
        running.onComplete([] {});
      });
}

Future<void> AccountRepository::watchRun(std::shared_ptr<AccountRepository> self,
                                         std::shared_ptr<WatchRun> run, std::string accessToken,
                                         std::string sessionId) {
  // Results and failures are carried out of the try blocks, so that cancellation is checked before
  // either is passed on.
  std::optional<AccountSnapshot> cached;
  std::exception_ptr failure;
  try {
    Future<std::optional<AccountSnapshot>> reading = self->readCache(sessionId);
    cached = co_await reading;
  } catch (...) {
    failure = std::current_exception();
  }
  if (run->cancelled) co_return;
  // readCache reports bad or foreign content as none, so a failure here means the vault itself
  // could not be read. The stream then ends with that error and no fetch is made.
  if (failure) {
    run->out.addError(failure);
    run->out.close();
    co_return;
  }
  if (cached) {
    run->out.add(AccountCacheEntry{cached->withoutCommerceAuthority(), true});
    // Resumes after the element was delivered: a listener that cancelled on it fetches nothing.
    Future<void> delivered = Future<void>::ready();
    co_await delivered;
    if (run->cancelled) co_return;
  }
  try {
    // The refresh includes the cache write, so a snapshot that was fetched but could not be stored
    // takes the failure path below and is not sent.
    Future<AccountSnapshot> refreshing = self->refresh(accessToken, sessionId);
    AccountSnapshot fresh = co_await refreshing;
    if (run->cancelled) co_return;
    run->out.add(AccountCacheEntry{std::move(fresh), false});
  } catch (...) {
    failure = std::current_exception();
  }
  // Checked again because an exception skips the check inside the try.
  if (run->cancelled) co_return;
  if (failure) {
    // With a cached copy already delivered, the listener sees that element and a normal end; only
    // the log shows the failed refresh.
    if (cached) {
      self->log("[ACCOUNT] Fresh fetch failed, serving stale cache: " + typeName(failure));
    } else {
      run->out.addError(failure);
    }
  }
  // Reached by success and failure alike. A full run delivers the cached element, the fresh
  // element and then the end.
  run->out.close();
}

const base::state::Provider<std::shared_ptr<AccountRepository>> accountRepositoryProvider(
    "accountRepositoryProvider", [](base::state::Ref& ref) {
      // The log is left unset, so lines go to the diagnostic log. Because the client and the vault
      // are watched, replacing either one builds a new repository.
      AccountRepository::Dependencies deps;
      deps.client = ref.watch(net::controlPlaneClientProvider);
      deps.vault = ref.watch(bootstrap::secureVaultProvider);
      return AccountRepository::create(std::move(deps));
    });

}  // namespace clientcore::account
