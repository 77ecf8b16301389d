/*
 * Pins down the disclosure inventory and its acceptance record. The shipped inventory is compared
 * with golden files and a fixed fingerprint, then copies of its entries are reordered or altered
 * to show which differences the fingerprint ignores and which it must notice. The remaining tests
 * cover the constructor's refusals, the round trip of an acceptance, and a table of stored texts
 * that parse or not and are accepted or not. Most checks start from the same shipped entries, so a
 * deliberate change of the inventory also means updating the expected values here.
 */
#include "client/src/features/onboarding/application/client_vpn_disclosure.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/async/errors.h"

namespace clientcore::onboarding {
namespace {

// Opens in binary mode so that line endings are not translated and the comparison is byte for
// byte. A file that cannot be opened gives an empty string, which shows up as a failed comparison
// in the test.
std::string readTestdata(const std::string& name) {
  std::ifstream in(std::string(ONBOARDING_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Has to be updated together with both golden files when the inventory is changed on purpose. The
// tests below also use it as the reference that altered inventories must differ from.
const std::string kCurrentFingerprint =
    "1b58af02dbda5bef13e73bc5300b395aa359276fff39e0fd73c1f5d009f94d83";

// The shipped inventory's canonical text is fixed: a change would ask every user again.
TEST(ClientVpnDisclosureTest, CanonicalTextAndFingerprintMatchTheGoldenFile) {
  const auto& inventory = currentClientVpnDisclosureInventory();
  EXPECT_EQ(inventory.canonicalJson(), readTestdata("vpn_disclosure_canonical.json"));
  EXPECT_EQ(inventory.fingerprint(), kCurrentFingerprint);
  // The fingerprint file ends with a newline, hence the added one; the canonical JSON file is
  // compared whole and must not have one.
  EXPECT_EQ(readTestdata("vpn_disclosure_fingerprint.txt"), kCurrentFingerprint + "\n");
  EXPECT_EQ(inventory.entries().front().fieldId(), "vpn.packet_payload");
}

// Returns a copy, so a test can reorder, replace or remove entries without touching the shared
// inventory.
std::vector<ClientVpnDisclosureEntry> currentEntries() {
  return currentClientVpnDisclosureInventory().entries();
}

TEST(ClientVpnDisclosureTest, OrderOfEntriesAndSetsDoesNotMatter) {
  auto entries = currentEntries();
  // The entry that was last is now at the front, and that is the one rebuilt below.
  std::reverse(entries.begin(), entries.end());
  // Rebuild the last entry with its sets filled the other way round.
  const auto& e = entries.front();
  // Feeds the elements from highest to lowest. The set sorts them again, so the rebuilt entry must
  // equal the old one in the canonical text.
  std::set<ClientVpnDisclosureDestination> destinations(e.destinations().rbegin(),
                                                        e.destinations().rend());
  std::set<ClientStorePrivacyPurpose> purposes(e.storePrivacyMapping().purposes().rbegin(),
                                               e.storePrivacyMapping().purposes().rend());
  // The reference e points at the very element being replaced. This works because the new entry is
  // complete, with its values copied out of e, before the assignment overwrites it.
  entries.front() = ClientVpnDisclosureEntry(
      e.fieldId(), e.dataClass(), e.source(), e.purpose(), destinations, e.retention(),
      e.redaction(), e.sharing(), e.deletion(),
      ClientVpnDisclosureStorePrivacyMapping(e.storePrivacyMapping().dataType(), purposes,
                                             e.storePrivacyMapping().collected(),
                                             e.storePrivacyMapping().linkedToIdentity()));
  ClientVpnDisclosureInventory reordered(entries);
  EXPECT_EQ(reordered.canonicalJson(), currentClientVpnDisclosureInventory().canonicalJson());
  EXPECT_EQ(reordered.fingerprint(), kCurrentFingerprint);
}

// Changes one value at a time, so that a field left out of the canonical JSON would show up as an
// unchanged fingerprint under its own case name.
TEST(ClientVpnDisclosureTest, AnyChangedValueChangesTheFingerprint) {
  using Build = std::function<ClientVpnDisclosureEntry(const ClientVpnDisclosureEntry&)>;
  // Makes a changed copy of an entry. As the entry has no setters, its values are unpacked into a
  // writable struct, the overrides edit that struct from left to right, and a new entry is built
  // from the result.
  auto rebuild = [](const ClientVpnDisclosureEntry& e, auto&&... overrides) {
    // The initializer after the struct is positional, so its values must stay in the order of
    // these members. A new entry field has to be added here, in the initializer and in the
    // constructor call.
    struct Parts {
      std::string fieldId;
      ClientVpnDisclosureDataClass dataClass;
      ClientVpnDisclosureSource source;
      ClientVpnDisclosurePurpose purpose;
      std::set<ClientVpnDisclosureDestination> destinations;
      ClientVpnDisclosureRetention retention;
      ClientVpnDisclosureRedaction redaction;
      ClientVpnDisclosureSharing sharing;
      ClientVpnDisclosureDeletion deletion;
      ClientStorePrivacyDataType dataType;
      std::set<ClientStorePrivacyPurpose> purposes;
      bool collected;
      bool linked;
    } p{e.fieldId(),
        e.dataClass(),
        e.source(),
        e.purpose(),
        e.destinations(),
        e.retention(),
        e.redaction(),
        e.sharing(),
        e.deletion(),
        e.storePrivacyMapping().dataType(),
        e.storePrivacyMapping().purposes(),
        e.storePrivacyMapping().collected(),
        e.storePrivacyMapping().linkedToIdentity()};
    (overrides(p), ...);
    return ClientVpnDisclosureEntry(
        p.fieldId, p.dataClass, p.source, p.purpose, p.destinations, p.retention, p.redaction,
        p.sharing, p.deletion,
        ClientVpnDisclosureStorePrivacyMapping(p.dataType, p.purposes, p.collected, p.linked));
  };
  // Each case is applied to the first entry, so its new value must differ from what that entry
  // already holds. Otherwise the fingerprint would stay the same and the case would fail.
  const std::vector<std::pair<std::string, Build>> cases = {
      {"field id", [&](const auto& e) { return rebuild(e, [](auto& p) { p.fieldId += "x"; }); }},
      {"data class",
       [&](const auto& e) {
         return rebuild(
             e, [](auto& p) { p.dataClass = ClientVpnDisclosureDataClass::destinationMetadata; });
       }},
      {"source",
       [&](const auto& e) {
         return rebuild(e,
                        [](auto& p) { p.source = ClientVpnDisclosureSource::nativeTunnelRuntime; });
       }},
      {"purpose",
       [&](const auto& e) {
         return rebuild(e, [](auto& p) { p.purpose = ClientVpnDisclosurePurpose::dnsAndRouting; });
       }},
      {"destination added",
       [&](const auto& e) {
         return rebuild(e, [](auto& p) {
           // Inserting a destination the entry already has would leave the set unchanged, so this
           // one must be absent from the first entry.
           p.destinations.insert(ClientVpnDisclosureDestination::vantorellControlPlane);
         });
       }},
      {"retention",
       [&](const auto& e) {
         return rebuild(
             e, [](auto& p) { p.retention = ClientVpnDisclosureRetention::activeConnectionOnly; });
       }},
      {"redaction",
       [&](const auto& e) {
         return rebuild(e, [](auto& p) {
           p.redaction = ClientVpnDisclosureRedaction::lowCardinalityStateOnly;
         });
       }},
      {"sharing",
       [&](const auto& e) {
         return rebuild(e, [](auto& p) {
           p.sharing = ClientVpnDisclosureSharing::contractedServiceProcessorsOnly;
         });
       }},
      {"deletion",
       [&](const auto& e) {
         return rebuild(
             e, [](auto& p) { p.deletion = ClientVpnDisclosureDeletion::logoutOrAccountDeletion; });
       }},
      {"store data type",
       [&](const auto& e) {
         return rebuild(e, [](auto& p) { p.dataType = ClientStorePrivacyDataType::diagnostics; });
       }},
      {"store purpose removed",
       [&](const auto& e) {
         return rebuild(e, [](auto& p) {
           // The reverse condition holds here: the purpose must be present in the first entry, or
           // erasing it does nothing.
           p.purposes.erase(ClientStorePrivacyPurpose::securityAndFraudPrevention);
         });
       }},
      {"collected",
       [&](const auto& e) { return rebuild(e, [](auto& p) { p.collected = !p.collected; }); }},
      {"linked to identity",
       [&](const auto& e) { return rebuild(e, [](auto& p) { p.linked = !p.linked; }); }},
  };
  for (const auto& [name, build] : cases) {
    SCOPED_TRACE(name);
    // A fresh copy for each case keeps the changes from adding up.
    auto entries = currentEntries();
    entries[0] = build(entries[0]);
    EXPECT_NE(ClientVpnDisclosureInventory(entries).fingerprint(), kCurrentFingerprint);
  }
  // Beyond the values inside an entry, the number of entries, the schema and the version must also
  // count towards the fingerprint.
  auto fewer = currentEntries();
  fewer.pop_back();
  EXPECT_NE(ClientVpnDisclosureInventory(fewer).fingerprint(), kCurrentFingerprint);
  EXPECT_NE(ClientVpnDisclosureInventory(currentEntries(), "other.schema").fingerprint(),
            kCurrentFingerprint);
  EXPECT_NE(
      ClientVpnDisclosureInventory(currentEntries(), kClientVpnDisclosureSchema, 2).fingerprint(),
      kCurrentFingerprint);
}

TEST(ClientVpnDisclosureTest, ConstructionRefusesBlankSchemaAndBadFieldIds) {
  try {
    // Spaces and a tab count as blank, so the check has to look past mere emptiness. The failure
    // line is reached only when the constructor does not throw.
    ClientVpnDisclosureInventory(currentEntries(), " \t ");
    ADD_FAILURE() << "a blank schema was accepted";
  } catch (const base::async::ArgumentError& e) {
    EXPECT_EQ(e.name(), "schema");
    // Compares the characters, since what() returns a C string and plain equality would compare
    // pointers.
    EXPECT_STREQ(e.what(), "must not be empty");
  }
  auto duplicate = currentEntries();
  // Passing the vector's own first element is fine, as push_back must work even when it has to
  // reallocate.
  duplicate.push_back(duplicate.front());
  auto blank = currentEntries();
  const auto& e = blank[1];
  // Here too e refers to the element being replaced, and its values are read before the assignment
  // takes place. Only the field id differs, so the refusal can come from nothing else.
  blank[1] = ClientVpnDisclosureEntry("   ", e.dataClass(), e.source(), e.purpose(),
                                      e.destinations(), e.retention(), e.redaction(), e.sharing(),
                                      e.deletion(), e.storePrivacyMapping());
  // Both faults are reported under the same argument name and message, so one loop checks them.
  for (const auto& entries : {duplicate, blank}) {
    try {
      ClientVpnDisclosureInventory inventory(entries);
      ADD_FAILURE() << "bad field ids were accepted";
    } catch (const base::async::ArgumentError& e) {
      EXPECT_EQ(e.name(), "entries");
      EXPECT_STREQ(e.what(), "field IDs must be non-empty and unique");
    }
  }
}

TEST(ClientVpnDisclosureTest, AcceptanceRoundTripsAndCoversOnlyItsInventory) {
  const auto& inventory = currentClientVpnDisclosureInventory();
  auto acceptance = ClientVpnDisclosureAcceptance::forInventory(inventory);
  // The exact text is checked because it is what gets stored: members in name order, no spaces,
  // and the version as a bare number.
  EXPECT_EQ(acceptance.encode(),
            "{\"inventory_fingerprint\":\"" + kCurrentFingerprint +
                "\",\"schema\":\"vantorell.client-vpn-data-disclosure.v1\",\"version\":1}");
  auto parsed = ClientVpnDisclosureAcceptance::tryParse(acceptance.encode());
  // Stops the test here if parsing failed, since the next lines dereference the optional.
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, acceptance);
  EXPECT_TRUE(parsed->accepts(inventory));

  // Dropping one entry changes the fingerprint, so the earlier acceptance no longer covers the
  // inventory.
  auto entries = currentEntries();
  entries.pop_back();
  EXPECT_FALSE(acceptance.accepts(ClientVpnDisclosureInventory(entries)));
}

TEST(ClientVpnDisclosureTest, TryParseTable) {
  const std::string fp = kCurrentFingerprint;
  // Puts its arguments into the JSON as they are, so callers supply the quotes. That is what lets
  // a case pass a number as the schema, or 1.0 and a quoted 1 as the version.
  auto record = [&](const std::string& fingerprint, const std::string& schema,
                    const std::string& version) {
    return "{\"schema\":" + schema + ",\"version\":" + version +
           ",\"inventory_fingerprint\":" + fingerprint + "}";
  };
  const std::string schema = "\"vantorell.client-vpn-data-disclosure.v1\"";
  std::string upper = fp;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. Digits pass through unchanged; only the letters differ from the valid fingerprint.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::optional<std::string> text;
    bool parses;
    // Looked at only when the text parses, so it is false in the rows that do not.
    bool accepts;
  };
  // Two kinds of refusal are kept apart. A well-formed record for another version or schema parses
  // but is not accepted, while a badly formed one does not parse at all. So version 2 gives true
  // and false, but 1.0 gives false twice although it equals 1 as a number. The value
  // 18446744073709551615 is 2^64 - 1, above the int64_t maximum of 9223372036854775807. The
  // 63-digit fingerprint drops the first digit, and the 65-digit one appends a zero.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, false, false},
      {"blank", "  \n ", false, false},
      {"malformed", "{\"schema\":", false, false},
      {"not an object", "[1,2]", false, false},
      {"current", record("\"" + fp + "\"", schema, "1"), true, true},
      {"members in any order, extras ignored",
       "{\"extra\":[],\"version\":1,\"inventory_fingerprint\":\"" + fp + "\",\"schema\":" + schema +
           "}",
       true, true},
      {"version 2", record("\"" + fp + "\"", schema, "2"), true, false},
      {"other schema", record("\"" + fp + "\"", "\"other\"", "1"), true, false},
      {"schema with spaces kept untrimmed",
       record("\"" + fp + "\"", "\" vantorell.client-vpn-data-disclosure.v1\"", "1"), true, false},
      {"blank schema", record("\"" + fp + "\"", "\"  \"", "1"), false, false},
      {"schema not text", record("\"" + fp + "\"", "7", "1"), false, false},
      {"version 1.0", record("\"" + fp + "\"", schema, "1.0"), false, false},
      {"version as text", record("\"" + fp + "\"", schema, "\"1\""), false, false},
      {"version 0", record("\"" + fp + "\"", schema, "0"), false, false},
      {"version negative", record("\"" + fp + "\"", schema, "-1"), false, false},
      {"version beyond 64 bits", record("\"" + fp + "\"", schema, "18446744073709551615"), false,
       false},
      {"fingerprint upper case", record("\"" + upper + "\"", schema, "1"), false, false},
      {"fingerprint 63 digits", record("\"" + fp.substr(1) + "\"", schema, "1"), false, false},
      {"fingerprint 65 digits", record("\"" + fp + "0\"", schema, "1"), false, false},
      {"fingerprint missing", "{\"schema\":" + schema + ",\"version\":1}", false, false},
      {"member names differ in case",
       "{\"Schema\":" + schema + ",\"version\":1,\"inventory_fingerprint\":\"" + fp + "\"}", false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ClientVpnDisclosureAcceptance::tryParse(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses);
    // A failed parse has already been checked above, and there is no record to ask.
    if (parsed) {
      EXPECT_EQ(parsed->accepts(currentClientVpnDisclosureInventory()), c.accepts);
    }
  }
}

}  // namespace
}  // namespace clientcore::onboarding
