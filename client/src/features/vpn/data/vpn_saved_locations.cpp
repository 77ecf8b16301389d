/*
 * Checks, changes and stores the saved-locations document in two layers: value functions that work
 * on copies of a VpnSavedLocations, and repository operations that load it from the vault, apply
 * one change and write it back. Country codes from callers are tidied by countryKey, while stored
 * ones must already have that form. A document that doesn't decode fails each operation that reads
 * it; clearSavedLocations gets past this because it removes the key unread.
 */
#include "client/src/features/vpn/data/vpn_saved_locations.h"

#include <algorithm>

#include "base/async/call_as_future.h"
#include "base/async/errors.h"
#include "base/json/json.h"
#include "base/text/text.h"
#include "client/src/core/text/utf16.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::vpn {

using base::async::FormatException;
using base::async::Future;
using base::json::Json;

namespace {

bool isCountryKey(std::string_view text) {
  return text.size() == 2 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A missing key, a value that is no array and a list over the limit share one message, and the
// length is checked before an element is read.
std::vector<std::string> readCountryList(const Json& object, const char* key, size_t limit) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array() || it->size() > limit) {
    throw FormatException("Invalid saved country list");
  }
  std::vector<std::string> out;
  for (const auto& element : *it) {
    if (!element.is_string()) throw FormatException("Invalid saved country");
    const auto& raw = element.get_ref<const std::string&>();
    std::string key = VpnSavedLocations::countryKey(raw);
    // The stored text must equal its own key: "de" gives "DE", which differs, so it is refused and
    // not repaired. The search in out catches repeats, so a decoded list has none.
    if (key != raw || std::find(out.begin(), out.end(), key) != out.end()) {
      throw FormatException("Noncanonical saved countries");
    }
    out.push_back(std::move(key));
  }
  return out;
}

}  // namespace

// Trims and folds before it checks, so " de " becomes "DE", while "DEU" fails on length and "D1"
// on its second character.
std::string VpnSavedLocations::countryKey(std::string_view text) {
  std::string key = base::text::asciiUpper(base::text::trimSpace(text));
  if (!isCountryKey(key)) throw FormatException("Invalid saved country");
  return key;
}

// Checks no limits itself; withFavorite, withConnectedCountry and decode keep them.
std::string VpnSavedLocations::encode() const {
  Json out = Json::object();
  out["schema"] = kSavedLocationsSchema;
  out["favorites"] = favorites;
  out["recents"] = recents;
  return base::json::writeCompact(out);
}

VpnSavedLocations VpnSavedLocations::decode(std::string_view text) {
  // Counts UTF-16 units, not bytes, so a two-byte Cyrillic letter counts as one.
  if (text::utf16Length(text) > kSavedLocationsMaxLength) {
    throw FormatException("Saved locations too large");
  }
  auto parsed = base::json::parse(text);
  if (!parsed) throw FormatException(parsed.error().message());
  const Json& root = *parsed;
  // find is meant for objects, so other JSON gets the end iterator. The condition below tests for
  // an object and for end first, so the iterator is dereferenced only when the key exists.
  auto schema = root.is_object() ? root.find("schema") : root.end();
  if (!root.is_object() || schema == root.end() || *schema != kSavedLocationsSchema) {
    throw FormatException("Invalid saved locations");
  }
  VpnSavedLocations out;
  // Other keys in the document are ignored, and are gone after the next encode.
  out.favorites = readCountryList(root, "favorites", kFavoriteLimit);
  out.recents = readCountryList(root, "recents", kRecentLimit);
  return out;
}

// Changes a copy, so a throw leaves this value as it was. Adding a present country or removing an
// absent one returns an equal copy. Presence is tested before the limit, so re-adding one of 24
// favourites is no failure.
VpnSavedLocations VpnSavedLocations::withFavorite(std::string_view country, bool favorite) const {
  std::string key = countryKey(country);
  VpnSavedLocations out = *this;
  auto present = std::find(out.favorites.begin(), out.favorites.end(), key);
  if (!favorite) {
    if (present != out.favorites.end()) out.favorites.erase(present);
    return out;
  }
  if (present != out.favorites.end()) return out;
  if (out.favorites.size() >= kFavoriteLimit) throw VpnFavoriteLimitReached();
  out.favorites.push_back(std::move(key));
  return out;
}

// Puts the new country first and fills up with the earlier ones, skipping its old place, until
// five are reached. With AA, BB, CC, DD, EE stored, FF pushes EE out, while CC only moves to the
// front.
VpnSavedLocations VpnSavedLocations::withConnectedCountry(std::string_view country) const {
  std::string key = countryKey(country);
  VpnSavedLocations out;
  out.favorites = favorites;
  out.recents.push_back(key);
  for (const auto& recent : recents) {
    if (out.recents.size() == kRecentLimit) break;
    if (recent != key) out.recents.push_back(recent);
  }
  return out;
}

// ---- the repository's operations ----------------------------------------------------------

Future<VpnSavedLocations> VpnCatalogRepository::restoreSavedLocations() {
  Self self = shared_from_this();
  // The lambda holds a shared pointer, so the repository lives as long as the work, even if the
  // caller lets go of it.
  return _withStorage<VpnSavedLocations>([self] { return readSavedLocations(self); });
}

Future<VpnSavedLocations> VpnCatalogRepository::readSavedLocations(Self self) {
  auto reading = self->deps_.vault->read(kSavedLocationsKey);
  std::optional<std::string> text = co_await reading;
  // No document yet means empty lists, not a failure.
  if (!text) co_return VpnSavedLocations{};
  co_return VpnSavedLocations::decode(*text);
}

Future<VpnSavedLocations> VpnCatalogRepository::clearSavedLocations() {
  Self self = shared_from_this();
  return _withStorage<VpnSavedLocations>(
      [self]() { return clearedSavedLocations(self->deps_.vault->remove(kSavedLocationsKey)); });
}

Future<VpnSavedLocations> VpnCatalogRepository::clearedSavedLocations(Future<void> deleting) {
  co_await deleting;
  co_return VpnSavedLocations{};
}

Future<VpnSavedLocations> VpnCatalogRepository::setFavoriteCountry(std::string country,
                                                                   bool favorite) {
  // countryKey throws at once for a bad code; callAsFuture hands that to the caller as a failed
  // future. The inner lambda copies its values, since the references end with this call.
  return base::async::callAsFuture([&] {
    std::string key = VpnSavedLocations::countryKey(country);
    Self self = shared_from_this();
    return _withStorage<VpnSavedLocations>(
        [self, key, favorite] { return setFavoriteNow(self, key, favorite); });
  });
}

Future<VpnSavedLocations> VpnCatalogRepository::setFavoriteNow(Self self, std::string key,
                                                               bool favorite) {
  // Removal skips the catalog, so a country that has since left it can still be taken off the
  // list.
  if (favorite) {
    // Only a country the user can see in the current catalog may become a favourite.
    auto readingCatalog = _readCache(self);
    std::optional<VpnCatalogSnapshot> catalog = co_await readingCatalog;
    if (!catalog || !catalog->locationForCountryCode(key)) {
      throw FormatException("Favorite country not in current catalog");
    }
  }
  auto reading = readSavedLocations(self);
  VpnSavedLocations stored = co_await reading;
  VpnSavedLocations next = stored.withFavorite(key, favorite);
  auto writing = self->deps_.vault->write(kSavedLocationsKey, next.encode());
  co_await writing;
  co_return next;
}

Future<void> VpnCatalogRepository::recordConnectedLocation(std::string serverId,
                                                           std::function<void()> guard) {
  Self self = shared_from_this();
  return _withStorage<void>(
      [self, serverId, guard] { return recordConnectedNow(self, serverId, guard); });
}

Future<void> VpnCatalogRepository::recordConnectedNow(Self self, std::string serverId,
                                                      std::function<void()> guard) {
  // The guard throws to stop the recording; this first check comes before any read.
  guard();
  auto readingCatalog = _readCache(self);
  std::optional<VpnCatalogSnapshot> catalog = co_await readingCatalog;
  if (!catalog) co_return;
  const VpnCatalogServer* match = nullptr;
  size_t matches = 0;
  for (const auto& server : catalog->servers()) {
    if (server.id != serverId) continue;
    match = &server;
    ++matches;
  }
  // With no match, or two servers under one id, the country would be a guess, so the call ends
  // without recording and without failure.
  if (matches != 1) co_return;
  auto reading = readSavedLocations(self);
  VpnSavedLocations stored = co_await reading;
  // Throws for a catalog country that is not two letters, such as "NLD", so the write is not
  // reached.
  VpnSavedLocations next = stored.withConnectedCountry(match->countryCode);
  // Two reads were awaited since the first check, so the connection may have been superseded
  // meanwhile. A throw here still leaves the stored document untouched.
  guard();
  auto writing = self->deps_.vault->write(kSavedLocationsKey, next.encode());
  co_await writing;
}

}  // namespace clientcore::vpn
