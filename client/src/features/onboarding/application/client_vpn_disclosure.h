/*
 * Describes the data a VPN connection handles as entries built from fixed enum choices, and ties a
 * person's consent to one exact set of them. An inventory checks its schema and field ids when it
 * is built, then renders itself as one canonical text, and the fingerprint is the hash of that
 * text. Entries and store mappings have no setters, so a different value means building a new
 * object. An acceptance is made from an inventory, encoded for storage, read back with tryParse
 * and finally held against the current inventory with accepts().
 */
#pragma once

// The VPN data-use disclosure: a built-in inventory of the data a connection handles, its
// canonical JSON text and SHA-256 fingerprint, and the stored acceptance that names the
// fingerprint. Any change of the inventory changes the fingerprint, so every earlier acceptance
// stops covering it and the person is asked again.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace clientcore::onboarding {

// The members of this and the following enums reach the canonical JSON through identifier(), so a
// changed identifier text changes the fingerprint just as a changed entry does.
enum class ClientVpnDisclosureDataClass {
  packetPayload,
  destinationMetadata,
  connectionProof,
  accountAndDeviceContext,
};
enum class ClientVpnDisclosureSource {
  operatingSystemVpnInterface,
  dnsAndRoutingEngine,
  nativeTunnelRuntime,
  vantorellControlPlane,
};
enum class ClientVpnDisclosurePurpose {
  encryptedVpnTransport,
  dnsAndRouting,
  protectionStateAndRecovery,
  authenticationEntitlementAndRuntimeIssuance,
};
// Used as a std::set element, so the order of the members here is the order in which
// destinations() iterates.
enum class ClientVpnDisclosureDestination {
  localProcessMemory,
  selectedVpnEndpoint,
  localEncryptedStorage,
  vantorellControlPlane,
};
enum class ClientVpnDisclosureRetention {
  transientUntilProcessed,
  activeConnectionOnly,
  boundedSupportDiagnosticsOnly,
  currentSessionOrAccountLifecycle,
};
enum class ClientVpnDisclosureRedaction {
  neverPersistedOrLogged,
  trafficContentsExcluded,
  lowCardinalityStateOnly,
  secretsAndIdentifiersRedacted,
};
enum class ClientVpnDisclosureSharing {
  vpnDeliveryInfrastructureOnly,
  contractedServiceProcessorsOnly,
};
enum class ClientVpnDisclosureDeletion {
  automaticAfterPacketProcessing,
  automaticOnDisconnectOrProcessEnd,
  explicitDiagnosticsDeletion,
  logoutOrAccountDeletion,
};
enum class ClientStorePrivacyDataType {
  otherUserContent,
  browsingOrDestinationActivity,
  diagnostics,
  deviceOrOtherIdentifiers,
};
// Also a std::set element: purposes() iterates in the order declared here, whatever order the
// caller filled it in.
enum class ClientStorePrivacyPurpose {
  appFunctionality,
  securityAndFraudPrevention,
  customerSupportOnlyWithSeparateUpload,
  analyticsOnlyWithSeparateConsent,
};

// Each member's identifier, exactly as the canonical JSON writes it.
std::string_view identifier(ClientVpnDisclosureDataClass v);
std::string_view identifier(ClientVpnDisclosureSource v);
std::string_view identifier(ClientVpnDisclosurePurpose v);
std::string_view identifier(ClientVpnDisclosureDestination v);
std::string_view identifier(ClientVpnDisclosureRetention v);
std::string_view identifier(ClientVpnDisclosureRedaction v);
std::string_view identifier(ClientVpnDisclosureSharing v);
std::string_view identifier(ClientVpnDisclosureDeletion v);
std::string_view identifier(ClientStorePrivacyDataType v);
std::string_view identifier(ClientStorePrivacyPurpose v);

// A plain aggregate whose flags have no default values, so whoever creates one has to set all
// four, as the constant below does.
struct ClientVpnDisclosureExclusionPolicy {
  bool excludesTrafficContents;
  bool excludesRawDestinations;
  bool excludesCredentials;
  bool excludesRawIdentifiers;

  base::json::Json toCanonicalJson() const;
  bool operator==(const ClientVpnDisclosureExclusionPolicy&) const = default;
};

// The one policy every entry carries: everything excluded.
inline constexpr ClientVpnDisclosureExclusionPolicy kClientVpnDisclosureFullExclusion{true, true,
                                                                                      true, true};

// Holds what an entry declares for the store privacy form. The purposes are a set, so naming one
// twice has no effect and the order given is lost.
class ClientVpnDisclosureStorePrivacyMapping {
 public:
  ClientVpnDisclosureStorePrivacyMapping(ClientStorePrivacyDataType dataType,
                                         std::set<ClientStorePrivacyPurpose> purposes,
                                         bool collected, bool linkedToIdentity);

  ClientStorePrivacyDataType dataType() const { return dataType_; }
  const std::set<ClientStorePrivacyPurpose>& purposes() const { return purposes_; }
  bool collected() const { return collected_; }
  bool linkedToIdentity() const { return linkedToIdentity_; }
  // Nothing in the inventory is shared with third parties.
  bool sharedWithThirdParties() const { return false; }

  base::json::Json toCanonicalJson() const;

 private:
  ClientStorePrivacyDataType dataType_;
  std::set<ClientStorePrivacyPurpose> purposes_;
  bool collected_;
  bool linkedToIdentity_;
};

// One item of the inventory. The accessors that return references point into the entry itself, so
// they must not outlive it or be used after it is assigned over; the two exclusion accessors are
// different, as they refer to a namespace constant.
class ClientVpnDisclosureEntry {
 public:
  ClientVpnDisclosureEntry(std::string fieldId, ClientVpnDisclosureDataClass dataClass,
                           ClientVpnDisclosureSource source, ClientVpnDisclosurePurpose purpose,
                           std::set<ClientVpnDisclosureDestination> destinations,
                           ClientVpnDisclosureRetention retention,
                           ClientVpnDisclosureRedaction redaction,
                           ClientVpnDisclosureSharing sharing, ClientVpnDisclosureDeletion deletion,
                           ClientVpnDisclosureStorePrivacyMapping storePrivacyMapping);

  const std::string& fieldId() const { return fieldId_; }
  ClientVpnDisclosureDataClass dataClass() const { return dataClass_; }
  ClientVpnDisclosureSource source() const { return source_; }
  ClientVpnDisclosurePurpose purpose() const { return purpose_; }
  const std::set<ClientVpnDisclosureDestination>& destinations() const { return destinations_; }
  ClientVpnDisclosureRetention retention() const { return retention_; }
  ClientVpnDisclosureRedaction redaction() const { return redaction_; }
  ClientVpnDisclosureSharing sharing() const { return sharing_; }
  ClientVpnDisclosureDeletion deletion() const { return deletion_; }
  // This and telemetryExclusion() return the shared constant and not a stored field, which is why
  // the constructor takes no policy: an entry cannot be built with a weaker one.
  const ClientVpnDisclosureExclusionPolicy& diagnosticsExclusion() const {
    return kClientVpnDisclosureFullExclusion;
  }
  const ClientVpnDisclosureExclusionPolicy& telemetryExclusion() const {
    return kClientVpnDisclosureFullExclusion;
  }
  const ClientVpnDisclosureStorePrivacyMapping& storePrivacyMapping() const {
    return storePrivacyMapping_;
  }

  base::json::Json toCanonicalJson() const;

 private:
  std::string fieldId_;
  ClientVpnDisclosureDataClass dataClass_;
  ClientVpnDisclosureSource source_;
  ClientVpnDisclosurePurpose purpose_;
  std::set<ClientVpnDisclosureDestination> destinations_;
  ClientVpnDisclosureRetention retention_;
  ClientVpnDisclosureRedaction redaction_;
  ClientVpnDisclosureSharing sharing_;
  ClientVpnDisclosureDeletion deletion_;
  ClientVpnDisclosureStorePrivacyMapping storePrivacyMapping_;
};

// Default schema of an inventory. It is part of what the fingerprint covers and is also compared
// by accepts(), so a new value makes stored acceptances stop counting.
inline constexpr char kClientVpnDisclosureSchema[] = "vantorell.client-vpn-data-disclosure.v1";
// Must stay 1 or higher, because tryParse refuses a stored version of 0 or below. Raising it to 2
// changes the fingerprint even when the entries stay the same.
inline constexpr int64_t kClientVpnDisclosureVersion = 1;

// The constructor throws on bad input, so an existing inventory has passed the checks. Unique
// field ids also matter for the canonical form: sorting by id then has just one possible result,
// and the same entries in another order give the same text.
class ClientVpnDisclosureInventory {
 public:
  // Throws base::async::ArgumentError for a blank schema ("schema") or field ids that are blank
  // or repeated ("entries").
  ClientVpnDisclosureInventory(std::vector<ClientVpnDisclosureEntry> entries,
                               std::string schema = kClientVpnDisclosureSchema,
                               int64_t version = kClientVpnDisclosureVersion);

  const std::string& schema() const { return schema_; }
  int64_t version() const { return version_; }
  const std::vector<ClientVpnDisclosureEntry>& entries() const { return entries_; }

  // Entries sorted by field id, every object's members in name order; computed on each call.
  base::json::Json toCanonicalJson() const;
  // This text is the input of the hash, so any difference in it, even in spacing, gives another
  // fingerprint.
  std::string canonicalJson() const;
  // Lower-case hexadecimal SHA-256 of the canonical text.
  std::string fingerprint() const;

 private:
  std::string schema_;
  int64_t version_;
  std::vector<ClientVpnDisclosureEntry> entries_;
};

// The inventory this build shows; built on first use and never changed.
const ClientVpnDisclosureInventory& currentClientVpnDisclosureInventory();

// The record of a person's consent. It is an open aggregate that checks nothing by itself; the
// format rules are applied by tryParse when a stored text is read.
struct ClientVpnDisclosureAcceptance {
  std::string schema;
  int64_t version;
  // In a parsed record this is exactly 64 lower-case hexadecimal digits; 63 or 65 digits, or
  // upper-case letters, make tryParse return nothing.
  std::string inventoryFingerprint;

  // Computes the fingerprint at the time of the call, so the record stands for the inventory
  // passed in and does not follow later ones.
  static ClientVpnDisclosureAcceptance forInventory(const ClientVpnDisclosureInventory& inventory);
  // Compact JSON: "inventory_fingerprint", "schema", "version".
  std::string encode() const;
  // A stored record, or nothing for anything malformed; never throws.
  static std::optional<ClientVpnDisclosureAcceptance> tryParse(
      const std::optional<std::string>& text);
  // A matching fingerprint alone is not enough: a record with the right fingerprint but version 2
  // or another schema parses and is still refused for the version 1 inventory.
  bool accepts(const ClientVpnDisclosureInventory& inventory) const;

  bool operator==(const ClientVpnDisclosureAcceptance&) const = default;
};

}  // namespace clientcore::onboarding
