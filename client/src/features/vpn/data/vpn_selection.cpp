/*
 * Keeps the chosen country, server and transport preference under separate vault keys and tidies
 * them on the way in and out. A server counts only together with a country. Restoring may also
 * write: it moves an older protocol value to the present key and repairs untidy values.
 * persistSelection and persistCountrySelection go through persistSelectionOrClear, which wipes the
 * selection when a step fails; the other two saves only report the failure.
 */
#include "client/src/features/vpn/data/vpn_selection.h"

#include "base/text/text.h"
#include "client/src/core/text/utf16.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::vpn {

using base::async::Future;

namespace {

// Refuses and never shortens: an empty value, one over the limit or one with a line break gives
// none. The limit counts UTF-16 units.
std::optional<std::string> singleLine(std::string value, size_t limit) {
  size_t units = text::utf16Length(value);
  if (units < 1 || units > limit || value.find_first_of("\r\n") != std::string::npos) {
    return std::nullopt;
  }
  return value;
}

// Drops the result for callers that promise Future<void>; awaiting still passes a failure on.
Future<void> withoutValue(Future<VpnSelection> running) { co_await running; }

}  // namespace

// Looser than the key of a saved country: " de " becomes "DE", but "NLD" passes too, as up to 16
// units are allowed. Blank text gives none.
std::optional<std::string> _normalizeCountryCode(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return singleLine(base::text::asciiUpper(base::text::trimSpace(*text)), 16);
}

// Trims but keeps the letter case, unlike the country code.
std::optional<std::string> _normalizeSelectionValue(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return singleLine(std::string(base::text::trimSpace(*text)), 256);
}

Future<VpnSelection> VpnCatalogRepository::restoreSelection() {
  Self self = shared_from_this();
  return _withStorage<VpnSelection>([self] { return _restoreSelection(self); });
}

Future<void> VpnCatalogRepository::persistConnectionLocation(std::optional<std::string> countryCode,
                                                             std::optional<std::string> serverId) {
  Self self = shared_from_this();
  return _withStorage<void>([self, countryCode, serverId] {
    // The null preference tells _persistSelection to keep the stored one.
    return _persistSelection(self, countryCode, serverId, std::nullopt);
  });
}

Future<void> VpnCatalogRepository::persistSelection(std::optional<std::string> countryCode,
                                                    VpnProtocolPreference protocolPreference,
                                                    std::optional<std::string> serverId) {
  Self self = shared_from_this();
  return _withStorage<void>([self, countryCode, serverId, protocolPreference] {
    return withoutValue(persistSelectionOrClear(self, countryCode, serverId, protocolPreference));
  });
}

Future<VpnSelection> VpnCatalogRepository::persistCountrySelection(
    std::optional<std::string> countryCode) {
  Self self = shared_from_this();
  return _withStorage<VpnSelection>([self, countryCode] {
    // Both nulls are filled from the stored selection, so choosing a country changes neither the
    // preference nor, within the same country, the server.
    return persistSelectionOrClear(self, countryCode, std::nullopt, std::nullopt);
  });
}

Future<void> VpnCatalogRepository::persistProtocolPreference(VpnProtocolPreference preference) {
  Self self = shared_from_this();
  return _withStorage<void>(
      [self, preference] { return _persistProtocolPreference(self, preference); });
}

// None removes the key, so a missing choice is stored as absence and not as an empty text.
Future<void> VpnCatalogRepository::writeOrDelete(Self self, std::string key,
                                                 std::optional<std::string> value) {
  auto& vault = *self->deps_.vault;
  auto step = value ? vault.write(key, *value) : vault.remove(key);
  co_await step;
}

Future<VpnSelection> VpnCatalogRepository::_restoreSelection(Self self) {
  auto& vault = *self->deps_.vault;
  auto readingTransport = vault.read(kSelectedTransportModeKey);
  std::optional<std::string> storedTransport = co_await readingTransport;
  auto readingProtocol = vault.read(kSelectedProtocolKey);
  std::optional<std::string> olderProtocol = co_await readingProtocol;
  auto readingMarker = vault.read(kProtocolPreferenceMigratedKey);
  std::optional<std::string> marker = co_await readingMarker;
  // Only the exact text "1" counts; a missing or different marker runs the migration.
  bool migrated = marker == "1";

  std::optional<VpnProtocolPreference> preference;
  if (storedTransport) preference = protocolPreferenceFromStorage(*storedTransport);
  if (!migrated) {
    // Before the migration only a fast choice survives; every other stored value was a default.
    bool fast =
        preference == VpnProtocolPreference::fast || (!preference && olderProtocol == "amneziawg");
    // Without the marker a stored "stable" becomes automatic. With no readable transport an older
    // "amneziawg" becomes fast, but beside a stored "stable" it is ignored.
    preference = fast ? VpnProtocolPreference::fast : VpnProtocolPreference::automatic;
  }
  // After the migration a missing or unreadable word falls back to automatic.
  VpnProtocolPreference chosen = preference.value_or(VpnProtocolPreference::automatic);
  std::string chosenValue(storageValue(chosen));
  // Writes only if the stored word differs or an older key is still there, so a tidy vault is just
  // read. The new word is written before the old key goes, so the choice is not lost between the
  // two steps.
  if (storedTransport != chosenValue || olderProtocol) {
    auto writing = vault.write(kSelectedTransportModeKey, chosenValue);
    co_await writing;
    auto deleting = vault.remove(kSelectedProtocolKey);
    co_await deleting;
  }
  if (!migrated) {
    // Set after the new word is in place. If the work stops before this line, the next restore
    // migrates again with the same result: "fast" stays fast and "automatic" stays automatic.
    auto marking = vault.write(kProtocolPreferenceMigratedKey, "1");
    co_await marking;
  }

  auto readingCountry = vault.read(kSelectedCountryCodeKey);
  std::optional<std::string> storedCountry = co_await readingCountry;
  auto readingServer = vault.read(kSelectedServerIdKey);
  std::optional<std::string> storedServer = co_await readingServer;
  std::optional<std::string> country = _normalizeCountryCode(storedCountry);
  // A server without a usable country is dropped here, and its key is removed by the repair below.
  std::optional<std::string> server =
      country ? _normalizeSelectionValue(storedServer) : std::nullopt;
  // Compares with the raw text, so " de " is rewritten as "DE", a blank value is removed and a
  // clean one costs no write.
  if (country != storedCountry) {
    auto repairing = writeOrDelete(self, kSelectedCountryCodeKey, country);
    co_await repairing;
  }
  if (server != storedServer) {
    auto repairing = writeOrDelete(self, kSelectedServerIdKey, server);
    co_await repairing;
  }
  co_return VpnSelection{country, server, chosen};
}

Future<void> VpnCatalogRepository::_persistSelection(
    Self self, std::optional<std::string> countryCode, std::optional<std::string> serverId,
    std::optional<VpnProtocolPreference> preference) {
  std::optional<std::string> country = _normalizeCountryCode(countryCode);
  std::optional<std::string> server = country ? _normalizeSelectionValue(serverId) : std::nullopt;
  auto writingServer = writeOrDelete(self, kSelectedServerIdKey, server);
  co_await writingServer;
  auto writingCountry = writeOrDelete(self, kSelectedCountryCodeKey, country);
  co_await writingCountry;
  // Restoring also finishes a pending migration, so the preference kept is the migrated one and
  // not the raw stored word.
  if (!preference) {
    auto restoring = _restoreSelection(self);
    VpnSelection stored = co_await restoring;
    preference = stored.protocolPreference;
  }
  auto writingPreference = _persistProtocolPreference(self, *preference);
  co_await writingPreference;
}

Future<void> VpnCatalogRepository::_persistProtocolPreference(Self self,
                                                              VpnProtocolPreference preference) {
  auto& vault = *self->deps_.vault;
  auto writing = vault.write(kSelectedTransportModeKey, std::string(storageValue(preference)));
  co_await writing;
  // An explicit choice needs the marker: without it the next restore would take a stored "stable"
  // for an old default and turn it into automatic.
  auto marking = vault.write(kProtocolPreferenceMigratedKey, "1");
  co_await marking;
  auto deleting = vault.remove(kSelectedProtocolKey);
  co_await deleting;
}

// The migration marker stays, so the next restore finds no transport and gives automatic without
// migrating. The first failing removal ends the loop.
Future<void> VpnCatalogRepository::_clearSessionSelection(Self self) {
  for (const char* key : {kSelectedCountryCodeKey, kSelectedServerIdKey, kSelectedTransportModeKey,
                          kSelectedProtocolKey}) {
    auto deleting = self->deps_.vault->remove(key);
    co_await deleting;
  }
}

Future<VpnSelection> VpnCatalogRepository::persistSelectionOrClear(
    Self self, std::optional<std::string> countryCode, std::optional<std::string> serverId,
    std::optional<VpnProtocolPreference> preference) {
  std::exception_ptr failure;
  std::optional<VpnSelection> chosen;
  try {
    std::optional<std::string> country = _normalizeCountryCode(countryCode);
    if (!preference) {
      // A country choice keeps the stored preference, and the stored server only in the same
      // country.
      auto restoring = _restoreSelection(self);
      VpnSelection stored = co_await restoring;
      preference = stored.protocolPreference;
      // With DE and de-1 stored, choosing DE keeps de-1, while choosing NL or no country drops it.
      // In this branch the serverId argument is replaced, whatever it held.
      serverId = country && country == stored.countryCode ? stored.serverId : std::nullopt;
    }
    // Built with the same normalizing that _persistSelection applies, so the caller gets what is
    // stored; it is returned only once the writes have succeeded.
    chosen = VpnSelection{country, country ? _normalizeSelectionValue(serverId) : std::nullopt,
                          *preference};
    auto persisting = _persistSelection(self, country, serverId, preference);
    co_await persisting;
  } catch (...) {
    // C++ allows no co_await inside a catch handler, so the exception is kept and the clearing is
    // awaited after the block.
    failure = std::current_exception();
  }
  if (!failure) co_return *chosen;
  // Leave no half-written selection behind; a failure of that is not the caller's concern.
  try {
    auto clearing = _clearSessionSelection(self);
    co_await clearing;
  } catch (...) {
  }
  // The caller gets the first failure, even if the clearing failed as well.
  std::rethrow_exception(failure);
}

}  // namespace clientcore::vpn
