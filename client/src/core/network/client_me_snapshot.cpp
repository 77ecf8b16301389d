/*
 * Builds the account snapshot from the service's JSON and gives its parts hashes.
 * ClientMeSnapshot::fromJson walks the sections and hands each to a small reader; these share the
 * subscription_state reader, which enforces a schema and a table of consistent combinations.
 * Tolerance differs by section: a device list of the wrong type becomes empty, whereas a malformed
 * subscription_state throws. Hashing runs through one template, hashValue, which descends into
 * optionals, vectors and nested records.
 */
#include "client/src/core/network/client_me_snapshot.h"

#include <array>
#include <type_traits>

#include "base/async/errors.h"
#include "base/hash.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::network {

using account::DeviceInventorySource;
using base::async::FormatException;
using base::json::Json;

namespace {

// A name's position is its enumerator's value: wireState turns the index into the enum and toJson
// goes the other way. Reordering either side alone would silently change the meaning of stored and
// received states.
constexpr std::array<std::string_view, 5> kTrafficWire = {"BOUNDED", "UNLIMITED", "UNKNOWN",
                                                          "STALE", "EXPIRED"};
constexpr std::array<std::string_view, 5> kExpiryWire = {"ACTIVE", "GRACE", "EXPIRED", "UNKNOWN",
                                                         "STALE"};

// Declared ahead because hashAll and hashValue call each other, and for built-in types such as
// bool argument-dependent lookup would not find a later definition.
template <typename T>
size_t hashValue(const T& value);

// The fold runs left to right, so values enter the seed in argument order; zero arguments would
// give 0.
template <typename... Ts>
size_t hashAll(const Ts&... values) {
  size_t seed = 0;
  (base::hashCombine(seed, hashValue(values)), ...);
  return seed;
}

// These traits let hashValue recognise optionals and vectors of whatever element type at compile
// time.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// The branches are chosen at compile time, and their order matters: types with special treatment
// are named before the general test for a hash() member, and std::hash is the last resort. A type
// that fits none of them fails to compile.
template <typename T>
size_t hashValue(const T& value) {
  if constexpr (IsOptional<T>::value) {
    // An empty optional gives 0, while a contained value whose hash is 0 gives 0 * 31 + 1 = 1, so
    // the two stay apart.
    return value ? hashValue(*value) * 31 + 1 : 0;
  } else if constexpr (IsVector<T>::value) {
    // Seeding with the size lets the length take part as well as the elements.
    size_t seed = value.size();
    for (const auto& v : value) base::hashCombine(seed, hashValue(v));
    return seed;
  } else if constexpr (std::is_enum_v<T>) {
    return std::hash<std::underlying_type_t<T>>()(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_same_v<T, base::time::UtcMicros>) {
    return std::hash<int64_t>()(value.time_since_epoch().count());
  } else if constexpr (std::is_same_v<T, subscription::ClientRuntimeAccess>) {
    return hashAll(value.admitted, value.reasonCode);
  } else if constexpr (std::is_same_v<T, subscription::SubscriptionPriceState>) {
    return hashAll(value.state, value.displayPrice, value.billingPeriodDays, value.renewalText,
                   value.fallbackReason);
  } else if constexpr (std::is_same_v<T, ClientSessionInfo>) {
    // The device id is the sole session member that the snapshot reader fills, and the sole one
    // hashed.
    return hashAll(value.clientDeviceId);
  } else if constexpr (requires { value.hash(); }) {
    return value.hash();
  } else {
    return std::hash<T>()(value);
  }
}

std::optional<base::time::UtcMicros> time(const Json& json, std::string_view key) {
  return _parseDateTime(_memberOf(json, key));
}

// A list of objects copied with the label, each read by read; not a list gives an empty list.
template <typename T, typename Read>
std::vector<T> objectList(const Json& json, const char* key, std::string_view label, Read read) {
  std::vector<T> out;
  const Json* v = _memberOf(json, key);
  if (v == nullptr || !v->is_array()) return out;
  // The whole list is checked before an element is read. In a list holding a broken object
  // followed by the number 5, the exception is therefore "must contain objects", not the broken
  // object's own error.
  for (const auto& element : *v) {
    if (!element.is_object()) throw FormatException(std::string(key) + " must contain objects");
  }
  out.reserve(v->size());
  for (const auto& element : *v) out.push_back(read(_readObjectMap(element, label)));
  return out;
}

// The currency context keeps nothing: only its keys (and those of its wallets) are checked.
void checkCurrencyContext(const Json& account) {
  const Json* context = _memberOf(account, "currencyContext");
  // The snake_case key is consulted when the camelCase one is absent or null. A camelCase value of
  // another wrong type, such as a number, does not fall back; it ends the check at the next line.
  if (context == nullptr || context->is_null()) context = _memberOf(account, "currency_context");
  if (context == nullptr || !context->is_object()) return;
  // The calls to _readObjectMap are made for their key check; the wallet copies are discarded, and
  // wallets that are not objects are skipped.
  Json copy = _readObjectMap(*context, "currency_context");
  const Json* wallets = _memberOf(copy, "wallets");
  if (wallets == nullptr || !wallets->is_array()) return;
  for (const auto& wallet : *wallets) {
    if (wallet.is_object()) _readObjectMap(wallet, "wallet");
  }
}

// The two URLs come from the snapshot's separate support section, not from the account object, so
// they stay empty when that section is not given.
ClientAccount readAccount(const Json& json, const std::optional<Json>& support) {
  checkCurrencyContext(json);
  ClientAccount out;
  out.userId = _readRequiredString(json, "user_id");
  out.telegramId = _readOptionalInteger(json, "telegram_id");
  out.email = _readOptionalText(json, "email");
  if (support) {
    out.helpUrl = _readOptionalText(*support, "help_url");
    out.manageUrl = _readOptionalText(*support, "manage_url");
  }
  return out;
}

// Status is the one field fetched with the required reader; the rest go through optional ones. The
// flat traffic numbers and the nested subscription_state are read independently, and nothing here
// reconciles them.
ClientSubscription readSubscription(const Json& json) {
  ClientSubscription out;
  out.status = _readRequiredString(json, "status");
  out.planCode = _readOptionalText(json, "plan_code");
  out.currency = _readOptionalText(json, "currency");
  // Without a price_state map the field keeps its default and the price parser is not run.
  if (auto price = readOptionalJsonMap(json, "price_state")) {
    out.priceState = subscription::SubscriptionPriceState::fromJson(*price);
  }
  out.startedAt = time(json, "started_at");
  out.expiresAt = time(json, "expires_at");
  out.graceUntil = time(json, "grace_until");
  out.deviceLimit = _readNonNegativeInt(json, "device_limit");
  out.activeDeviceCount = _readNonNegativeInt(json, "active_device_count");
  out.canConnect = _readOptionalBool(json, "can_connect");
  out.trafficUnlimited = _readOptionalBool(json, "traffic_unlimited");
  out.trafficUsedBytes = _readNonNegativeInt(json, "traffic_used_bytes");
  out.trafficLifetimeUsedBytes = _readNonNegativeInt(json, "traffic_lifetime_used_bytes");
  out.trafficLimitBytes = _readNonNegativeInt(json, "traffic_limit_bytes");
  out.subscriptionState = _readClientSubscriptionState(_memberOf(json, "subscription_state"));
  return out;
}

// Carries its own device counts and subscription_state, parsed separately from those in the
// subscription section, so the two may differ. The nested state obeys the same strict rules in
// both places, and a contradiction here fails the whole snapshot.
ClientSubscriptionUsage readUsage(const Json& json) {
  ClientSubscriptionUsage out;
  out.source = _readOptionalText(json, "source");
  out.deviceLimit = _readNonNegativeInt(json, "device_limit");
  out.activeDeviceCount = _readNonNegativeInt(json, "active_device_count");
  out.degraded = _readOptionalBool(json, "degraded");
  out.degradedReason = _readOptionalText(json, "degraded_reason");
  out.subscriptionState = _readClientSubscriptionState(_memberOf(json, "subscription_state"));
  return out;
}

// Both ids are required here, unlike in an inventory item, where the client device id may be
// missing.
ClientDeviceSnapshot readDevice(const Json& json) {
  ClientDeviceSnapshot out;
  out.clientDeviceId = _readRequiredString(json, "client_device_id");
  out.deviceId = _readRequiredString(json, "device_id");
  out.platform = _readOptionalText(json, "platform");
  out.deviceName = _readOptionalText(json, "device_name");
  out.lastSeenAt = time(json, "last_seen_at");
  out.revokedAt = time(json, "revoked_at");
  return out;
}

// The match is exact and case-sensitive: "BOUNDED" gives index 0, "bounded" gives nothing. An
// empty result leaves the choice of error message to the caller.
template <size_t N, typename E>
std::optional<E> wireState(const std::array<std::string_view, N>& names, const std::string& text) {
  for (size_t i = 0; i < N; ++i) {
    if (text == names[i]) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

// Checks run from the outside in: schema, the two sections, the state names, and finally the
// numbers against the states. The first failure decides the message.
ClientSubscriptionState ClientSubscriptionState::fromJson(const Json& json) {
  Json copy = _readObjectMap(json, "subscription_state");
  const Json* schema = _memberOf(copy, "schema");
  // The schema is settled before the sections are touched, so a document of another schema is
  // reported as unsupported rather than as malformed.
  if (schema == nullptr || !schema->is_string() || *schema != kSubscriptionStateSchema) {
    throw FormatException("subscription_state schema is unsupported");
  }
  const Json* trafficValue = _memberOf(copy, "traffic");
  const Json* expiryValue = _memberOf(copy, "expiry");
  if (trafficValue == nullptr || !trafficValue->is_object() || expiryValue == nullptr ||
      !expiryValue->is_object()) {
    throw FormatException("subscription_state sections are invalid");
  }
  Json traffic = _readObjectMap(*trafficValue, "subscription_state.traffic");
  Json expiry = _readObjectMap(*expiryValue, "subscription_state.expiry");
  auto trafficState =
      wireState<5, ClientTrafficState>(kTrafficWire, _readRequiredString(traffic, "state"));
  if (!trafficState) throw FormatException("subscription_state traffic state is unsupported");
  auto expiryState =
      wireState<5, ClientExpiryState>(kExpiryWire, _readRequiredString(expiry, "state"));
  if (!expiryState) throw FormatException("subscription_state expiry state is unsupported");
  ClientSubscriptionState out;
  out.trafficState = *trafficState;
  out.expiryState = *expiryState;
  out.limitBytes = _readNonNegativeInt(traffic, "limit_bytes");
  out.usedBytes = _readNonNegativeInt(traffic, "used_bytes");
  out.lifetimeUsedBytes = _readNonNegativeInt(traffic, "lifetime_used_bytes");
  out.expiresAt = time(expiry, "expires_at");

  using T = ClientTrafficState;
  using E = ClientExpiryState;
  T t = out.trafficState;
  E e = out.expiryState;
  // Unlimited traffic has no limit and bounded traffic must have one. Expired traffic carries no
  // numbers, and "EXPIRED" must appear on both sides or neither. Active and grace need an end
  // time. Stale expiry requires stale traffic, but not the reverse: STALE traffic with ACTIVE
  // expiry and a date passes. BOUNDED with limit 100 and expiry EXPIRED is refused.
  bool consistent =
      !(t == T::unlimited && out.limitBytes) && !(t == T::bounded && !out.limitBytes) &&
      !(t == T::expired && (out.limitBytes || out.usedBytes || out.lifetimeUsedBytes)) &&
      !(e == E::expired && t != T::expired) && !(t == T::expired && e != E::expired) &&
      !((e == E::active || e == E::grace) && !out.expiresAt) && !(e == E::stale && t != T::stale);
  if (!consistent) throw FormatException("subscription_state is contradictory");
  // Compared only when both numbers are present. Using exactly the limit is valid: 1000 of 1000
  // passes, 1001 of 1000 throws. Lifetime usage may exceed the limit, as it is not compared.
  if (out.limitBytes && out.usedBytes && *out.usedBytes > *out.limitBytes) {
    throw FormatException("subscription_state usage exceeds limit");
  }
  return out;
}

// Mirrors the nesting that fromJson reads. The number and time keys are written even when their
// values are empty, so the shape stays the same.
Json ClientSubscriptionState::toJson() const {
  Json traffic = Json::object();
  // The enum value indexes the table directly, so it must lie within 0 to 4; no range check is
  // made here.
  traffic["state"] = kTrafficWire[static_cast<size_t>(trafficState)];
  traffic["limit_bytes"] = _optionalJson(limitBytes);
  traffic["used_bytes"] = _optionalJson(usedBytes);
  traffic["lifetime_used_bytes"] = _optionalJson(lifetimeUsedBytes);
  Json expiry = Json::object();
  expiry["state"] = kExpiryWire[static_cast<size_t>(expiryState)];
  expiry["expires_at"] = _optionalTimeJson(expiresAt);
  Json out = Json::object();
  out["schema"] = kSubscriptionStateSchema;
  out["traffic"] = std::move(traffic);
  out["expiry"] = std::move(expiry);
  return out;
}

size_t ClientSubscriptionState::hash() const {
  return hashAll(trafficState, limitBytes, usedBytes, lifetimeUsedBytes, expiryState, expiresAt);
}

// Absent and null both mean that no state was given. Another type that is not an object throws
// instead of counting as absent.
std::optional<ClientSubscriptionState> _readClientSubscriptionState(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_object()) throw FormatException("subscription_state must be an object");
  return ClientSubscriptionState::fromJson(*value);
}

size_t ClientAccount::hash() const {
  return hashAll(userId, telegramId, email, helpUrl, manageUrl);
}

// The fields are listed by hand. One that is left out keeps equal objects hashing equally, but
// objects that differ only in it will collide.
size_t ClientSubscription::hash() const {
  return hashAll(status, planCode, currency, priceState, startedAt, expiresAt, graceUntil,
                 deviceLimit, activeDeviceCount, canConnect, trafficUnlimited, trafficUsedBytes,
                 trafficLifetimeUsedBytes, trafficLimitBytes, subscriptionState);
}

size_t ClientSubscriptionUsage::hash() const {
  return hashAll(source, deviceLimit, activeDeviceCount, degraded, degradedReason,
                 subscriptionState);
}

size_t ClientDeviceSnapshot::hash() const {
  return hashAll(clientDeviceId, deviceId, platform, deviceName, lastSeenAt, revokedAt);
}

size_t ClientDeviceInventoryItem::hash() const {
  return hashAll(id, deviceId, clientDeviceId, platform, deviceName, osVersion, appVersion,
                 firstSeenAt, lastSeenAt, revokedAt, status, source);
}

// Nested records are hashed through their own hash() or a branch in hashValue, so a change deep
// inside, such as one device's last_seen_at, feeds into this result.
size_t ClientMeSnapshot::hash() const {
  return hashAll(account, runtimeAccess, subscription, session, devices, subscriptionUsage,
                 deviceInventorySource, deviceInventory, commerceAuthority);
}

// Tries a non-empty "id", then the client device id, then builds one from the source and device
// id. With neither id nor source and device id "d1", the result is "DEVICE_INVENTORY:d1". An "id"
// that is not a string counts as missing.
std::string _readInventoryItemId(const Json& json, const std::string& deviceId,
                                 std::optional<DeviceInventorySource> source) {
  const Json* id = _memberOf(json, "id");
  if (id != nullptr && id->is_string() && !id->get_ref<const std::string&>().empty()) {
    return id->get<std::string>();
  }
  if (auto client = _readFirstNonEmptyString(json, {"client_device_id", "clientDeviceId"})) {
    return *client;
  }
  std::string prefix =
      source ? std::string(account::deviceInventorySourceWire(*source)) : "DEVICE_INVENTORY";
  return prefix + ":" + deviceId;
}

// Source and device id must be settled before the item id is derived, because the fallback id is
// made of both. Many fields accept snake_case and camelCase spellings, while platform, source and
// status have one.
ClientDeviceInventoryItem ClientDeviceInventoryItem::fromJson(
    const Json& json, std::optional<DeviceInventorySource> defaultSource) {
  ClientDeviceInventoryItem out;
  auto sourceText = _readOptionalText(json, "source");
  out.source = account::deviceInventorySourceFromSerialized(sourceText);
  // The item's own source wins; the inventory-wide default fills in when the item yields none.
  if (!out.source) out.source = defaultSource;
  auto deviceId = _readFirstNonEmptyString(json, {"device_id", "deviceId"});
  if (!deviceId) throw FormatException("device_id or deviceId is required");
  out.deviceId = *deviceId;
  out.clientDeviceId = _readFirstNonEmptyString(json, {"client_device_id", "clientDeviceId"});
  out.id = _readInventoryItemId(json, out.deviceId, out.source);
  out.platform = _readOptionalText(json, "platform");
  out.deviceName = _readFirstNonEmptyString(json, {"device_name", "deviceName"});
  out.osVersion = _readFirstNonEmptyString(json, {"os_version", "osVersion"});
  out.appVersion = _readFirstNonEmptyString(json, {"app_version", "appVersion"});
  out.firstSeenAt = _parseDateTimeAny(json, {"first_seen_at", "firstSeenAt"});
  out.lastSeenAt = _parseDateTimeAny(json, {"last_seen_at", "lastSeenAt"});
  out.revokedAt = _parseDateTimeAny(json, {"revoked_at", "revokedAt"});
  out.status = _readOptionalText(json, "status");
  return out;
}

// Sections are parsed in a fixed order, so when several are broken the exception comes from the
// first one reached. Since the record is returned at the end, a throw leaves no half-filled
// snapshot behind.
ClientMeSnapshot ClientMeSnapshot::fromJson(const Json& json) {
  ClientMeSnapshot out;
  // Read up front but used further down, where readAccount takes the URLs from it.
  std::optional<Json> support = readOptionalJsonMap(json, "support");
  if (auto session = readOptionalJsonMap(json, "session")) {
    ClientSessionInfo info;
    info.clientDeviceId = _readRequiredString(*session, "client_device_id");
    _readOptionalText(*session, "platform");
    _readOptionalText(*session, "device_name");
    out.session = std::move(info);
  }
  out.devices = objectList<ClientDeviceSnapshot>(json, "devices", "device", readDevice);
  // Must precede the inventory: the lambda below captures this source as the default for items
  // that name none, and it also shapes their fallback ids.
  out.deviceInventorySource = account::deviceInventorySourceFromSerialized(
      _readOptionalText(json, "device_inventory_source"));
  auto source = out.deviceInventorySource;
  out.deviceInventory = objectList<ClientDeviceInventoryItem>(
      json, "device_inventory", "device_inventory item",
      [source](const Json& item) { return ClientDeviceInventoryItem::fromJson(item, source); });
  if (auto usage = readOptionalJsonMap(json, "subscription_usage")) {
    out.subscriptionUsage = readUsage(*usage);
  }
  const Json* access = _memberOf(json, "runtime_access");
  // Absent or null leaves runtimeAccess at its default, so the parser runs only when the service
  // sent something.
  if (access != nullptr && !access->is_null()) {
    out.runtimeAccess =
        subscription::ClientRuntimeAccess::fromJson(_readJsonMap(json, "runtime_access"));
  }
  out.account = readAccount(_readJsonMap(json, "account"), support);
  out.subscription = readSubscription(_readJsonMap(json, "subscription"));
  const Json* authority = _memberOf(json, "commerce_authority");
  // A value that is not an object is ignored, leaving no authority. Even an object can yield none,
  // since fromCarriedJson returns an optional.
  if (authority != nullptr && authority->is_object()) {
    out.commerceAuthority =
        ClientCommerceAuthority::fromCarriedJson(_readObjectMap(*authority, "commerce_authority"));
  }
  return out;
}

}  // namespace clientcore::network
