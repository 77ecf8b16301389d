/*
 * Describes what VPN data is handled and how, and ties a user's acceptance to that exact
 * description. Enum values become fixed texts, the entries are put into one canonical JSON form,
 * and the SHA-256 of that text is the inventory's fingerprint. An acceptance record stores this
 * fingerprint with a schema and version; it is encoded for storage, parsed back strictly, and
 * covers an inventory only if all three match. A change to anything that enters the canonical JSON
 * therefore changes the fingerprint, and earlier acceptances stop counting.
 */
#include "client/src/features/onboarding/application/client_vpn_disclosure.h"

#include <algorithm>
#include <climits>
#include <set>
#include <utility>

#include "base/async/errors.h"
#include "base/crypto/crypto.h"
#include "base/text/text.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::onboarding {

using base::json::Json;

// These texts are part of the hashed JSON. Renaming one changes the fingerprint and invalidates
// stored acceptances, even if the meaning stays the same. The switch has no default, so compilers
// can warn when a new enumerator is not handled.
std::string_view identifier(ClientVpnDisclosureDataClass v) {
  switch (v) {
    case ClientVpnDisclosureDataClass::packetPayload:
      return "packetPayload";
    case ClientVpnDisclosureDataClass::destinationMetadata:
      return "destinationMetadata";
    case ClientVpnDisclosureDataClass::connectionProof:
      return "connectionProof";
    case ClientVpnDisclosureDataClass::accountAndDeviceContext:
      return "accountAndDeviceContext";
  }
  // Reached only for a value that matches no case, such as an integer cast to the enum. The same
  // fallback ends each overload below.
  return "";
}

std::string_view identifier(ClientVpnDisclosureSource v) {
  switch (v) {
    case ClientVpnDisclosureSource::operatingSystemVpnInterface:
      return "operatingSystemVpnInterface";
    case ClientVpnDisclosureSource::dnsAndRoutingEngine:
      return "dnsAndRoutingEngine";
    case ClientVpnDisclosureSource::nativeTunnelRuntime:
      return "nativeTunnelRuntime";
    case ClientVpnDisclosureSource::vantorellControlPlane:
      return "vantorellControlPlane";
  }
  return "";
}

std::string_view identifier(ClientVpnDisclosurePurpose v) {
  switch (v) {
    case ClientVpnDisclosurePurpose::encryptedVpnTransport:
      return "encryptedVpnTransport";
    case ClientVpnDisclosurePurpose::dnsAndRouting:
      return "dnsAndRouting";
    case ClientVpnDisclosurePurpose::protectionStateAndRecovery:
      return "protectionStateAndRecovery";
    case ClientVpnDisclosurePurpose::authenticationEntitlementAndRuntimeIssuance:
      return "authenticationEntitlementAndRuntimeIssuance";
  }
  return "";
}

// One of these texts also occurs among the sources. That is not ambiguous in the JSON, where the
// two appear under the separate keys "destinations" and "source".
std::string_view identifier(ClientVpnDisclosureDestination v) {
  switch (v) {
    case ClientVpnDisclosureDestination::localProcessMemory:
      return "localProcessMemory";
    case ClientVpnDisclosureDestination::selectedVpnEndpoint:
      return "selectedVpnEndpoint";
    case ClientVpnDisclosureDestination::localEncryptedStorage:
      return "localEncryptedStorage";
    case ClientVpnDisclosureDestination::vantorellControlPlane:
      return "vantorellControlPlane";
  }
  return "";
}

std::string_view identifier(ClientVpnDisclosureRetention v) {
  switch (v) {
    case ClientVpnDisclosureRetention::transientUntilProcessed:
      return "transientUntilProcessed";
    case ClientVpnDisclosureRetention::activeConnectionOnly:
      return "activeConnectionOnly";
    case ClientVpnDisclosureRetention::boundedSupportDiagnosticsOnly:
      return "boundedSupportDiagnosticsOnly";
    case ClientVpnDisclosureRetention::currentSessionOrAccountLifecycle:
      return "currentSessionOrAccountLifecycle";
  }
  return "";
}

std::string_view identifier(ClientVpnDisclosureRedaction v) {
  switch (v) {
    case ClientVpnDisclosureRedaction::neverPersistedOrLogged:
      return "neverPersistedOrLogged";
    case ClientVpnDisclosureRedaction::trafficContentsExcluded:
      return "trafficContentsExcluded";
    case ClientVpnDisclosureRedaction::lowCardinalityStateOnly:
      return "lowCardinalityStateOnly";
    case ClientVpnDisclosureRedaction::secretsAndIdentifiersRedacted:
      return "secretsAndIdentifiersRedacted";
  }
  return "";
}

std::string_view identifier(ClientVpnDisclosureSharing v) {
  switch (v) {
    case ClientVpnDisclosureSharing::vpnDeliveryInfrastructureOnly:
      return "vpnDeliveryInfrastructureOnly";
    case ClientVpnDisclosureSharing::contractedServiceProcessorsOnly:
      return "contractedServiceProcessorsOnly";
  }
  return "";
}

std::string_view identifier(ClientVpnDisclosureDeletion v) {
  switch (v) {
    case ClientVpnDisclosureDeletion::automaticAfterPacketProcessing:
      return "automaticAfterPacketProcessing";
    case ClientVpnDisclosureDeletion::automaticOnDisconnectOrProcessEnd:
      return "automaticOnDisconnectOrProcessEnd";
    case ClientVpnDisclosureDeletion::explicitDiagnosticsDeletion:
      return "explicitDiagnosticsDeletion";
    case ClientVpnDisclosureDeletion::logoutOrAccountDeletion:
      return "logoutOrAccountDeletion";
  }
  return "";
}

std::string_view identifier(ClientStorePrivacyDataType v) {
  switch (v) {
    case ClientStorePrivacyDataType::otherUserContent:
      return "otherUserContent";
    case ClientStorePrivacyDataType::browsingOrDestinationActivity:
      return "browsingOrDestinationActivity";
    case ClientStorePrivacyDataType::diagnostics:
      return "diagnostics";
    case ClientStorePrivacyDataType::deviceOrOtherIdentifiers:
      return "deviceOrOtherIdentifiers";
  }
  return "";
}

// Purposes are kept in a set, so these texts also decide the order in which they are written:
// renaming one can move it within the array as well as change it.
std::string_view identifier(ClientStorePrivacyPurpose v) {
  switch (v) {
    case ClientStorePrivacyPurpose::appFunctionality:
      return "appFunctionality";
    case ClientStorePrivacyPurpose::securityAndFraudPrevention:
      return "securityAndFraudPrevention";
    case ClientStorePrivacyPurpose::customerSupportOnlyWithSeparateUpload:
      return "customerSupportOnlyWithSeparateUpload";
    case ClientStorePrivacyPurpose::analyticsOnlyWithSeparateConsent:
      return "analyticsOnlyWithSeparateConsent";
  }
  return "";
}

namespace {

// A set's identifiers in ascending text order, whatever order the set was filled in.
template <typename E>
Json sortedIdentifiers(const std::set<E>& values) {
  // A std::set iterates by the numeric value of the enum, so without the sort, reordering
  // enumerators would change the fingerprint. For the connection proof entry the purposes come out
  // as analyticsOnlyWithSeparateConsent, appFunctionality, customerSupportOnlyWithSeparateUpload.
  std::vector<std::string> names;
  for (E v : values) names.emplace_back(identifier(v));
  std::sort(names.begin(), names.end(), clientcore::text::utf16Less);
  Json out = Json::array();
  for (auto& n : names) out.push_back(std::move(n));
  return out;
}

// Text made only of whitespace counts as empty, both for inventory fields and for stored records.
bool isBlank(std::string_view s) { return base::text::trimSpace(s).empty(); }

}  // namespace

// Keys are assigned in ascending order here and in the other canonical objects, so the text is the
// same whether the JSON object sorts its keys or keeps insertion order. Put a new key in its
// alphabetical place.
Json ClientVpnDisclosureExclusionPolicy::toCanonicalJson() const {
  Json out = Json::object();
  out["excludes_credentials"] = excludesCredentials;
  out["excludes_raw_destinations"] = excludesRawDestinations;
  out["excludes_raw_identifiers"] = excludesRawIdentifiers;
  out["excludes_traffic_contents"] = excludesTrafficContents;
  return out;
}

ClientVpnDisclosureStorePrivacyMapping::ClientVpnDisclosureStorePrivacyMapping(
    ClientStorePrivacyDataType dataType, std::set<ClientStorePrivacyPurpose> purposes,
    bool collected, bool linkedToIdentity)
    : dataType_(dataType),
      purposes_(std::move(purposes)),
      collected_(collected),
      linkedToIdentity_(linkedToIdentity) {}

Json ClientVpnDisclosureStorePrivacyMapping::toCanonicalJson() const {
  Json out = Json::object();
  out["collected"] = collected_;
  out["data_type"] = identifier(dataType_);
  out["linked_to_identity"] = linkedToIdentity_;
  out["purposes"] = sortedIdentifiers(purposes_);
  out["shared_with_third_parties"] = sharedWithThirdParties();
  return out;
}

// Checks nothing itself. Field IDs are validated by the inventory, because uniqueness can only be
// judged across all entries.
ClientVpnDisclosureEntry::ClientVpnDisclosureEntry(
    std::string fieldId, ClientVpnDisclosureDataClass dataClass, ClientVpnDisclosureSource source,
    ClientVpnDisclosurePurpose purpose, std::set<ClientVpnDisclosureDestination> destinations,
    ClientVpnDisclosureRetention retention, ClientVpnDisclosureRedaction redaction,
    ClientVpnDisclosureSharing sharing, ClientVpnDisclosureDeletion deletion,
    ClientVpnDisclosureStorePrivacyMapping storePrivacyMapping)
    : fieldId_(std::move(fieldId)),
      dataClass_(dataClass),
      source_(source),
      purpose_(purpose),
      destinations_(std::move(destinations)),
      retention_(retention),
      redaction_(redaction),
      sharing_(sharing),
      deletion_(deletion),
      storePrivacyMapping_(std::move(storePrivacyMapping)) {}

// Nested parts supply their own canonical form, so a change in the privacy mapping or in either
// exclusion policy also reaches the fingerprint.
Json ClientVpnDisclosureEntry::toCanonicalJson() const {
  Json out = Json::object();
  out["data_class"] = identifier(dataClass_);
  out["deletion"] = identifier(deletion_);
  out["destinations"] = sortedIdentifiers(destinations_);
  out["diagnostics_exclusion"] = diagnosticsExclusion().toCanonicalJson();
  out["field_id"] = fieldId_;
  out["purpose"] = identifier(purpose_);
  out["redaction"] = identifier(redaction_);
  out["retention"] = identifier(retention_);
  out["sharing"] = identifier(sharing_);
  out["source"] = identifier(source_);
  out["store_privacy_mapping"] = storePrivacyMapping_.toCanonicalJson();
  out["telemetry_exclusion"] = telemetryExclusion().toCanonicalJson();
  return out;
}

ClientVpnDisclosureInventory::ClientVpnDisclosureInventory(
    std::vector<ClientVpnDisclosureEntry> entries, std::string schema, int64_t version)
    : schema_(std::move(schema)), version_(version), entries_(std::move(entries)) {
  // The checks read the members and not the parameters, whose contents have already been moved
  // away by the initializer list.
  if (isBlank(schema_)) throw base::async::ArgumentError("schema", schema_, "must not be empty");
  std::set<std::string> seen;
  for (const auto& e : entries_) {
    // A blank ID throws before it is inserted; otherwise insert reports false for an ID already
    // seen, so a second "vpn.connection_proof" throws. The comparison is on exact text, without
    // trimming. Unique IDs also matter for the sort in toCanonicalJson: std::sort does not keep
    // the order of equal elements, so duplicates could make the output ambiguous.
    if (isBlank(e.fieldId()) || !seen.insert(e.fieldId()).second) {
      throw base::async::ArgumentError("entries", e.fieldId(),
                                       "field IDs must be non-empty and unique");
    }
  }
}

Json ClientVpnDisclosureInventory::toCanonicalJson() const {
  // Sorts pointers, which leaves entries_ in its given order and avoids copying the entries.
  std::vector<const ClientVpnDisclosureEntry*> sorted;
  for (const auto& e : entries_) sorted.push_back(&e);
  // Sorting by field ID makes the fingerprint independent of the order in which entries are
  // listed. The current inventory is listed from packet_payload to account_device_context and
  // comes out exactly reversed.
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return clientcore::text::utf16Less(a->fieldId(), b->fieldId());
  });
  Json entries = Json::array();
  for (const auto* e : sorted) entries.push_back(e->toCanonicalJson());
  Json out = Json::object();
  out["entries"] = std::move(entries);
  out["schema"] = schema_;
  out["version"] = version_;
  return out;
}

std::string ClientVpnDisclosureInventory::canonicalJson() const {
  return base::json::writeCompact(toCanonicalJson());
}

// The 32-byte digest becomes 64 hex characters. tryParse accepts only lowercase digits, so the
// encoding has to stay lowercase or freshly stored records would no longer parse. The hash is
// computed anew on each call.
std::string ClientVpnDisclosureInventory::fingerprint() const {
  auto digest = base::crypto::sha256(canonicalJson());
  return base::crypto::hexEncode(digest.data(), digest.size());
}

// Built on the first call, with initialization that C++ makes thread-safe, and kept until the
// program ends, so callers may hold the reference. Editing an entry here changes the fingerprint
// and means that users have to accept again; merely reordering entries does not.
const ClientVpnDisclosureInventory& currentClientVpnDisclosureInventory() {
  using D = ClientVpnDisclosureDestination;
  using P = ClientStorePrivacyPurpose;
  // Schema and version come from the constructor's defaults. The two booleans closing each mapping
  // are collected and linkedToIdentity: false and false for payload and destinations, true and
  // false for diagnostics, true and true for account and device context.
  static const ClientVpnDisclosureInventory inventory({
      ClientVpnDisclosureEntry(
          "vpn.packet_payload", ClientVpnDisclosureDataClass::packetPayload,
          ClientVpnDisclosureSource::operatingSystemVpnInterface,
          ClientVpnDisclosurePurpose::encryptedVpnTransport,
          {D::localProcessMemory, D::selectedVpnEndpoint},
          ClientVpnDisclosureRetention::transientUntilProcessed,
          ClientVpnDisclosureRedaction::neverPersistedOrLogged,
          ClientVpnDisclosureSharing::vpnDeliveryInfrastructureOnly,
          ClientVpnDisclosureDeletion::automaticAfterPacketProcessing,
          ClientVpnDisclosureStorePrivacyMapping(
              ClientStorePrivacyDataType::otherUserContent,
              {P::appFunctionality, P::securityAndFraudPrevention}, false, false)),
      ClientVpnDisclosureEntry(
          "vpn.destination_metadata", ClientVpnDisclosureDataClass::destinationMetadata,
          ClientVpnDisclosureSource::dnsAndRoutingEngine, ClientVpnDisclosurePurpose::dnsAndRouting,
          {D::localProcessMemory, D::selectedVpnEndpoint},
          ClientVpnDisclosureRetention::activeConnectionOnly,
          ClientVpnDisclosureRedaction::trafficContentsExcluded,
          ClientVpnDisclosureSharing::vpnDeliveryInfrastructureOnly,
          ClientVpnDisclosureDeletion::automaticOnDisconnectOrProcessEnd,
          ClientVpnDisclosureStorePrivacyMapping(
              ClientStorePrivacyDataType::browsingOrDestinationActivity,
              {P::appFunctionality, P::securityAndFraudPrevention}, false, false)),
      ClientVpnDisclosureEntry(
          "vpn.connection_proof", ClientVpnDisclosureDataClass::connectionProof,
          ClientVpnDisclosureSource::nativeTunnelRuntime,
          ClientVpnDisclosurePurpose::protectionStateAndRecovery, {D::localEncryptedStorage},
          ClientVpnDisclosureRetention::boundedSupportDiagnosticsOnly,
          ClientVpnDisclosureRedaction::lowCardinalityStateOnly,
          ClientVpnDisclosureSharing::contractedServiceProcessorsOnly,
          ClientVpnDisclosureDeletion::explicitDiagnosticsDeletion,
          ClientVpnDisclosureStorePrivacyMapping(
              ClientStorePrivacyDataType::diagnostics,
              {P::appFunctionality, P::customerSupportOnlyWithSeparateUpload,
               P::analyticsOnlyWithSeparateConsent},
              true, false)),
      ClientVpnDisclosureEntry(
          "vpn.account_device_context", ClientVpnDisclosureDataClass::accountAndDeviceContext,
          ClientVpnDisclosureSource::vantorellControlPlane,
          ClientVpnDisclosurePurpose::authenticationEntitlementAndRuntimeIssuance,
          {D::localEncryptedStorage, D::vantorellControlPlane},
          ClientVpnDisclosureRetention::currentSessionOrAccountLifecycle,
          ClientVpnDisclosureRedaction::secretsAndIdentifiersRedacted,
          ClientVpnDisclosureSharing::contractedServiceProcessorsOnly,
          ClientVpnDisclosureDeletion::logoutOrAccountDeletion,
          ClientVpnDisclosureStorePrivacyMapping(
              ClientStorePrivacyDataType::deviceOrOtherIdentifiers,
              {P::appFunctionality, P::securityAndFraudPrevention}, true, true)),
  });
  return inventory;
}

ClientVpnDisclosureAcceptance ClientVpnDisclosureAcceptance::forInventory(
    const ClientVpnDisclosureInventory& inventory) {
  // Takes schema and version from the constants that accepts() compares with, not from the
  // inventory. The inventory's own schema and version count only through the fingerprint, since
  // they are part of its canonical JSON.
  return {kClientVpnDisclosureSchema, kClientVpnDisclosureVersion, inventory.fingerprint()};
}

// Writes the three keys that tryParse looks for, without checking the values, so an invalid record
// is only rejected when it is read back.
std::string ClientVpnDisclosureAcceptance::encode() const {
  Json out = Json::object();
  out["inventory_fingerprint"] = inventoryFingerprint;
  out["schema"] = schema;
  out["version"] = version;
  return base::json::writeCompact(out);
}

namespace {

// Compares character ranges directly, so the result does not depend on the locale. The length must
// be exactly 64, and an uppercase "A" is refused even though it is a valid hex digit.
bool isLowerHexFingerprint(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::optional<ClientVpnDisclosureAcceptance> ClientVpnDisclosureAcceptance::tryParse(
    const std::optional<std::string>& text) {
  // Each kind of unusable text gives nullopt and not an exception, so a damaged record looks to
  // the caller like no acceptance at all. Extra keys in the object are ignored.
  if (!text || isBlank(*text)) return std::nullopt;
  auto parsed = base::json::parse(*text);
  // Valid JSON is not enough: the text "true" parses but is not an object, and the key lookups
  // below need one.
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  // A reference into parsed, as are the iterators taken from it, so parsed has to stay alive until
  // the result has been copied out.
  const Json& obj = parsed.value();
  auto schema = obj.find("schema");
  auto version = obj.find("version");
  auto fingerprint = obj.find("inventory_fingerprint");
  // The test against end() must come first, because a missing key gives an iterator that may not
  // be dereferenced.
  if (schema == obj.end() || !schema->is_string() ||
      isBlank(schema->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  // Only an integer literal counts: 1.0 is a fraction, "1" is text.
  if (version == obj.end() || !version->is_number_integer()) return std::nullopt;
  // Positive literals are held as unsigned and could wrap when converted to int64_t.
  // 9223372036854775807 passes; 9223372036854775808 is refused here instead of turning negative.
  if (version->is_number_unsigned() &&
      version->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  int64_t v = version->get<int64_t>();
  // Versions start at 1. A literal 0 passes the range check above and is refused here, as is -1,
  // which is held as signed and skips that check.
  if (v <= 0) return std::nullopt;
  if (fingerprint == obj.end() || !fingerprint->is_string() ||
      !isLowerHexFingerprint(fingerprint->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  // Success means only that the record is well formed. Another schema or version is still
  // returned, and accepts() decides whether it counts.
  return ClientVpnDisclosureAcceptance{schema->get<std::string>(), v,
                                       fingerprint->get<std::string>()};
}

// Requires exact equality, so a record with a higher version is refused just like one with a lower
// version. The fingerprint comes last because it serializes and hashes the whole inventory, which
// the cheaper comparisons can avoid.
bool ClientVpnDisclosureAcceptance::accepts(const ClientVpnDisclosureInventory& inventory) const {
  return schema == kClientVpnDisclosureSchema && version == kClientVpnDisclosureVersion &&
         inventoryFingerprint == inventory.fingerprint();
}

}  // namespace clientcore::onboarding
