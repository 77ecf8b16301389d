/*
 * Reads the routing block into a RoutingConfig, writes it back, and answers questions about how
 * usable its bypass data is. fromJson takes the members in a fixed order, hands the nested geo,
 * app and API blocks to their own readers, and throws at the first violation, so that order
 * decides which message a caller sees. Rules that span several members, such as full_tunnel
 * excluding bypass data, run last because they need the parsed fields. The predicates and the
 * effective host list are computed from the stored fields on each call, without caching.
 */
#include "client/src/core/runtime/routing_config.h"

#include <algorithm>

#include "client/src/core/runtime/routing_builtin_hosts.h"
#include "client/src/core/runtime/routing_rules.h"

namespace clientcore::runtime {

namespace {

// Whether a value claims a capability the client does not implement.
bool claimsUnsupportedCapability(const JsonValue* value) {
  // Decides by JSON kind. Absent, null, false, an empty list or object, and the texts "", "false"
  // and "unsupported" (trimmed, in any ASCII case) claim nothing. Anything else is a claim,
  // including the text "no".
  if (value == nullptr || value->isNull()) return false;
  if (value->isBool()) return value->boolean;
  if (value->isString()) {
    const std::string t = lowerAscii(trimUnicode(value->text));
    return !(t.empty() || t == "false" || t == "unsupported");
  }
  if (value->isArray()) return !value->elements.empty();
  if (value->isObject()) return !value->members.empty();
  // Only numbers are meant to arrive here, and their value is not looked at: even 0 counts as a
  // claim.
  return true;
}

void rejectUnsupportedProxyAndSelectorClaims(const JsonValue& object) {
  struct Claim {
    std::string_view key;
    std::string_view message;
  };
  // The order of this table matters when several claims are present, since the first match
  // supplies the message.
  constexpr Claim kClaims[] = {
      {"browser_proxy_supported", "routing.browser_proxy_supported is not implemented"},
      {"browser_extension_proxy_supported",
       "routing.browser_extension_proxy_supported is not implemented"},
      {"pac_proxy_supported", "routing.pac_proxy_supported is not implemented"},
      {"proxy_auto_configuration_url", "routing.proxy_auto_configuration_url is not implemented"},
      {"pac_url", "routing.pac_url is not implemented"},
      {"app_selectors", "routing.app_selectors are not implemented"},
      {"consumer_app_split_selectors_supported",
       "routing.consumer_app_split_selectors_supported is not implemented"},
  };
  for (const auto& claim : kClaims) {
    if (claimsUnsupportedCapability(object.member(claim.key)))
      formatError(std::string(claim.message));
  }
}

void validateGeoAssetDownloadContract(const RoutingGeoAssetConfig& g) {
  // Without a download URL the block may be partial. With one, the whole set below must be
  // present, including the rollback asset, the proof identity and the source references.
  if (!g.downloadUrl) return;
  const bool complete = g.assetSetId && g.version && g.sha256 && g.publishedAt && g.expiresAt &&
                        g.maxAgeSec && g.updateChannel && g.rollbackVersion && g.rollbackSha256 &&
                        g.rollbackPublishedAt && g.rollbackExpiresAt && g.rollbackDownloadUrl &&
                        g.hasRoutingProofIdentity() && g.sourceDigest && g.sourceRevision &&
                        g.verificationRef;
  if (!complete) {
    // One message names the full set whichever member is absent, so a member added to the
    // condition above has to be added to this text too.
    formatError(
        "routing.geo_assets.download_url requires asset_set_id, version, sha256, published_at, "
        "expires_at, "
        "max_age_sec, update_channel, rollback_download_url, rollback_version, rollback_sha256, "
        "rollback_published_at, rollback_expires_at, proof_schema, source_set_id, stale_policy, "
        "probe_contract, "
        "source_digest, source_revision, and verification_ref");
  }
}

}  // namespace

// Compares exactly, with no trimming or case folding, so callers pass trimmed text; "Full_Tunnel"
// is refused.
RoutingMode routingModeFromWire(std::string_view text) {
  if (text == "smart_tunnel") return RoutingMode::smartTunnel;
  if (text == "full_tunnel") return RoutingMode::fullTunnel;
  formatError("Unknown routing mode");
}

// Everything but smartTunnel is written as full_tunnel, here and in toString. A third mode would
// need its own branch in both, or it would be read back as a different mode.
std::string_view wireName(RoutingMode mode) {
  return mode == RoutingMode::smartTunnel ? "smart_tunnel" : "full_tunnel";
}

std::string toString(RoutingMode mode) {
  return mode == RoutingMode::smartTunnel ? "RoutingMode.smartTunnel" : "RoutingMode.fullTunnel";
}

ApiAccessMethodContract ApiAccessMethodContract::fromJson(const JsonValue& object) {
  constexpr std::string_view kKeys[] = {"schema",
                                        "mode",
                                        "custom_user_methods_allowed",
                                        "credential_redaction_required",
                                        "support_diagnostics_masking",
                                        "managed_fallback_required",
                                        "no_leak_required",
                                        "probe_taxonomy"};
  for (const auto& m : object.members) {
    // This block is strict about names: one unknown member rejects it. A new member must be added
    // to kKeys as well as read below, or every bundle that carries it fails here.
    if (std::find(std::begin(kKeys), std::end(kKeys), m.name) == std::end(kKeys)) {
      formatError("routing.api_access." + m.name + " is unsupported");
    }
  }
  ApiAccessMethodContract c;
  c.schema = extractOptionalRoutingString(object.member("schema"), "routing.api_access.schema");
  c.mode = extractOptionalRoutingString(object.member("mode"), "routing.api_access.mode");
  auto flag = [&](std::string_view key) {
    return extractOptionalRoutingBool(object.member(key), "routing.api_access." + std::string(key));
  };
  c.customUserMethodsAllowed = flag("custom_user_methods_allowed");
  c.credentialRedactionRequired = flag("credential_redaction_required");
  c.supportDiagnosticsMasking = flag("support_diagnostics_masking");
  c.managedFallbackRequired = flag("managed_fallback_required");
  c.noLeakRequired = flag("no_leak_required");
  c.probeTaxonomy = readBoundedRoutingStringList(
      object.member("probe_taxonomy"), "routing.api_access.probe_taxonomy",
      {.maxCount = 32, .maxLength = 128, .validator = isSafeRoutingToken});
  // An absent schema or mode is accepted; only a different text is refused.
  if (c.schema && *c.schema != "vantorell.managed-api-access-method.v1") {
    formatError("routing.api_access.schema is unsupported");
  }
  if (c.mode && *c.mode != "managed_only") formatError("routing.api_access.mode is unsupported");
  // Comparing an optional with true is false when it is unset, so only an explicit true is
  // refused.
  if (c.customUserMethodsAllowed == true)
    formatError("routing.api_access custom user methods are not supported");
  // The opposite direction: an unset flag is not equal to false and passes. So {} is accepted,
  // while {"no_leak_required":false} is rejected.
  if (c.credentialRedactionRequired == false || c.supportDiagnosticsMasking == false ||
      c.managedFallbackRequired == false || c.noLeakRequired == false) {
    formatError(
        "routing.api_access requires redaction, masking, managed fallback, and no-leak proof");
  }
  return c;
}

// Writes only what was set, and keeps an explicit false apart from an unset flag. The member names
// must match those in fromJson, which rejects any other.
JsonValue ApiAccessMethodContract::toJson() const {
  JsonValue o = jsonObject();
  if (schema) putMember(o, "schema", jsonString(*schema));
  if (mode) putMember(o, "mode", jsonString(*mode));
  auto flag = [&](const char* key, const std::optional<bool>& v) {
    if (v) putMember(o, key, jsonBoolean(*v));
  };
  flag("custom_user_methods_allowed", customUserMethodsAllowed);
  flag("credential_redaction_required", credentialRedactionRequired);
  flag("support_diagnostics_masking", supportDiagnosticsMasking);
  flag("managed_fallback_required", managedFallbackRequired);
  flag("no_leak_required", noLeakRequired);
  if (!probeTaxonomy.empty()) putMember(o, "probe_taxonomy", jsonStrings(probeTaxonomy));
  return o;
}

// Compares with a default-built value, so a single explicit false already counts as configured. An
// empty api_access object does not, and RoutingConfig::toJson then leaves it out.
bool ApiAccessMethodContract::isConfigured() const { return !(*this == ApiAccessMethodContract{}); }

// Equal values must give equal hashes, so only fields that equality compares may be added. Leaving
// one out would merely cause more collisions.
size_t ApiAccessMethodContract::hash() const {
  size_t h = 0;
  hashField(h, schema);
  hashField(h, mode);
  hashField(h, customUserMethodsAllowed);
  hashField(h, credentialRedactionRequired);
  hashField(h, supportDiagnosticsMasking);
  hashField(h, managedFallbackRequired);
  hashField(h, noLeakRequired);
  hashField(h, probeTaxonomy);
  return h;
}

// Reads the block and throws a format error at the first problem, so no partly filled config is
// ever returned. Null counts as absent for dns_mode and the nested blocks.
RoutingConfig RoutingConfig::fromJson(const JsonValue& object,
                                      std::string_view managedAssetOrigin) {
  RoutingConfig c;
  const JsonValue* mode = object.member("mode");
  if (mode == nullptr || !mode->isString() || trimUnicode(mode->text).empty())
    formatError("routing.mode is required");
  // Looks at the raw text, so "smart_tunnel\n" is refused and not quietly trimmed. The mode word
  // itself is checked much later, after the other members.
  if (containsUnsafeControlCharacters(mode->text))
    formatError("routing.mode must be a single-line string");
  const std::string modeText(trimUnicode(mode->text));

  // There is no default for this member. The text "true" or the number 1 is no JSON boolean and
  // gets the same "is required" message as an absent one.
  auto allowLan = jsonBool(object.member("allow_lan"));
  if (!allowLan) formatError("routing.allow_lan is required");
  c.allowLan = *allowLan;

  if (const JsonValue* dnsMode = object.member("dns_mode"); !isAbsentOrNull(dnsMode)) {
    // A member that is present but blank is an error, not a request for the default; only absent
    // or null leaves dnsMode unset.
    if (!dnsMode->isString() || trimUnicode(dnsMode->text).empty()) {
      formatError("routing.dns_mode must be a non-empty string when present");
    }
    if (containsUnsafeControlCharacters(dnsMode->text))
      formatError("routing.dns_mode must be a single-line string");
    c.dnsMode = dnsModeFromWire(trimUnicode(dnsMode->text));
  }
  // Shared by the two address lists: it folds the hex letters of IPv6, so "2001:DB8::/32" becomes
  // "2001:db8::/32" and differently written prefixes can compare equal.
  const auto lowerCase = [](std::string_view t) { return lowerAscii(t); };
  c.allowedIps = readBoundedRoutingStringList(object.member("allowed_ips"), "routing.allowed_ips",
                                              {.maxCount = 256,
                                               .maxLength = 64,
                                               .validator = isValidAllowedIpRoute,
                                               .canonicalizer = lowerCase});
  c.ipv6 = extractOptionalRoutingBool(object.member("ipv6"), "routing.ipv6");
  c.policyVersion = extractOptionalRoutingNonNegativeInt(object.member("policy_version"),
                                                         "routing.policy_version");
  // Stays unset when the member is absent. The later tests compare with true, so unset and false
  // both leave the bypass off, but toJson still tells them apart.
  c.domesticBypassDefault = extractOptionalRoutingBool(object.member("domestic_bypass_default"),
                                                       "routing.domestic_bypass_default");
  c.domesticDomainSuffixes = readBoundedRoutingStringList(
      object.member("domestic_domain_suffixes"), "routing.domestic_domain_suffixes",
      {.maxCount = 512,
       .maxLength = 253,
       .validator = isValidRoutingDomainSuffixPattern,
       .canonicalizer = canonicalizeRoutingDomainSuffix,
       .caseInsensitiveDeduplicate = true});
  c.domesticExceptionHosts = readBoundedRoutingStringList(
      object.member("domestic_exception_hosts"), "routing.domestic_exception_hosts",
      {.maxCount = 512,
       .maxLength = 253,
       .validator = isValidRoutingExactHost,
       .canonicalizer = canonicalizeRoutingExactHost,
       .caseInsensitiveDeduplicate = true});
  c.domesticIpCidrs =
      readBoundedRoutingStringList(object.member("domestic_ip_cidrs"), "routing.domestic_ip_cidrs",
                                   {.maxCount = 2048,
                                    .maxLength = 64,
                                    .validator = isValidIpCidrRoute,
                                    .canonicalizer = lowerCase});
  c.supportLevel =
      extractOptionalRoutingString(object.member("support_level"), "routing.support_level");
  c.territory = extractOptionalRoutingString(object.member("territory"), "routing.territory");
  c.routingProfileId = extractOptionalRoutingString(object.member("routing_profile_id"),
                                                    "routing.routing_profile_id");
  c.routingProfileVersion = extractOptionalRoutingNonNegativeInt(
      object.member("routing_profile_version"), "routing.routing_profile_version");
  c.routingSupportLevel = extractOptionalRoutingString(object.member("routing_support_level"),
                                                       "routing.routing_support_level");
  c.unavailableReason = extractOptionalRoutingString(object.member("unavailable_reason"),
                                                     "routing.unavailable_reason", 256);
  if (const JsonValue* geo = object.member("geo_assets"); !isAbsentOrNull(geo)) {
    if (!geo->isObject()) formatError("routing.geo_assets must be an object when present");
    c.geoAssets = RoutingGeoAssetConfig::fromJson(*geo, managedAssetOrigin);
    // Runs right after the block is read, so a download URL never gets past this point without its
    // companion members.
    validateGeoAssetDownloadContract(c.geoAssets);
  }
  if (const JsonValue* rules = object.member("app_rules"); !isAbsentOrNull(rules)) {
    if (!rules->isObject()) formatError("routing.app_rules must be an object when present");
    c.appRules = AppSplitTunnelConfig::fromJson(*rules);
  }
  // Works on the raw object because these members are not stored anywhere in the config. Other
  // unknown members of the routing block are not looked for and pass without an error, unlike in
  // api_access.
  rejectUnsupportedProxyAndSelectorClaims(object);
  if (const JsonValue* api = object.member("api_access"); !isAbsentOrNull(api)) {
    if (!api->isObject()) formatError("routing.api_access must be an object when present");
    c.apiAccess = ApiAccessMethodContract::fromJson(*api);
  }
  // Converted this late, an unknown mode is reported only when everything before it was
  // acceptable.
  c.mode = routingModeFromWire(modeText);
  // Needs the lists, the geo block and the mode, hence its place at the end. An explicit false for
  // the bypass default and empty lists are allowed with full_tunnel; a single suffix, host or
  // range is not.
  if (c.mode == RoutingMode::fullTunnel &&
      (c.domesticBypassDefault == true || c.hasDomesticBypassSelectors() ||
       c.geoAssets.isConfigured())) {
    formatError("full_tunnel must not include domestic bypass selectors or geo assets");
  }
  return c;
}

// Writes mode and allow_lan in every case and the rest only when set or non-empty. A list that was
// given as [] is therefore dropped, which reads back as the same empty list. A new field has to be
// added here, in fromJson and in hash().
JsonValue RoutingConfig::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "mode", jsonString(wireName(mode)));
  putMember(o, "allow_lan", jsonBoolean(allowLan));
  if (dnsMode) putMember(o, "dns_mode", jsonString(wireName(*dnsMode)));
  if (!allowedIps.empty()) putMember(o, "allowed_ips", jsonStrings(allowedIps));
  if (ipv6) putMember(o, "ipv6", jsonBoolean(*ipv6));
  if (policyVersion) putMember(o, "policy_version", jsonInteger(*policyVersion));
  if (domesticBypassDefault)
    putMember(o, "domestic_bypass_default", jsonBoolean(*domesticBypassDefault));
  if (!domesticDomainSuffixes.empty())
    putMember(o, "domestic_domain_suffixes", jsonStrings(domesticDomainSuffixes));
  if (!domesticExceptionHosts.empty())
    putMember(o, "domestic_exception_hosts", jsonStrings(domesticExceptionHosts));
  if (!domesticIpCidrs.empty()) putMember(o, "domestic_ip_cidrs", jsonStrings(domesticIpCidrs));
  if (supportLevel) putMember(o, "support_level", jsonString(*supportLevel));
  if (territory) putMember(o, "territory", jsonString(*territory));
  if (routingProfileId) putMember(o, "routing_profile_id", jsonString(*routingProfileId));
  if (routingProfileVersion)
    putMember(o, "routing_profile_version", jsonInteger(*routingProfileVersion));
  if (routingSupportLevel) putMember(o, "routing_support_level", jsonString(*routingSupportLevel));
  if (unavailableReason) putMember(o, "unavailable_reason", jsonString(*unavailableReason));
  if (geoAssets.isConfigured()) putMember(o, "geo_assets", geoAssets.toJson());
  if (appRules.isConfigured()) putMember(o, "app_rules", appRules.toJson());
  if (apiAccess.isConfigured()) putMember(o, "api_access", apiAccess.toJson());
  return o;
}

// Counts only what the bundle supplied; the built-in hosts do not make this true.
bool RoutingConfig::hasDomesticBypassSelectors() const {
  return !domesticDomainSuffixes.empty() || !domesticExceptionHosts.empty() ||
         !domesticIpCidrs.empty();
}

bool RoutingConfig::hasUsableGeoAssetMaterial() const {
  // In a config that came through fromJson the URL already implies the other three, but the fields
  // can also be filled in directly, so all four are tested.
  return geoAssets.assetSetId && geoAssets.version && geoAssets.sha256 && geoAssets.downloadUrl;
}

// Tells whether there is data to route by, whatever the bypass switch says;
// hasDomesticBypassPayload also requires that switch to be true.
bool RoutingConfig::hasSmartRoutingMaterial() const {
  return hasDomesticBypassSelectors() || hasUsableGeoAssetMaterial();
}

bool RoutingConfig::hasDomesticBypassPayload() const {
  // The switch must be explicitly true. The geo block then has to pass its own launch-readiness
  // test, not just the presence test used by hasUsableGeoAssetMaterial.
  return domesticBypassDefault == true &&
         (hasDomesticBypassSelectors() || geoAssets.isDownloadLaunchReady());
}

bool RoutingConfig::isSmartRoutingExplicitlyUnavailable() const {
  // Any non-blank reason settles the answer before the support levels are looked at.
  if (unavailableReason && !trimUnicode(*unavailableReason).empty()) return true;
  // The routing-specific level replaces the general one completely. If it is set to a word outside
  // the list below, the result is false even when supportLevel says "disabled".
  const std::optional<std::string>& source =
      routingSupportLevel ? routingSupportLevel : supportLevel;
  if (!source) return false;
  const std::string level = lowerAscii(trimUnicode(*source));
  return level == "unsupported" || level == "unavailable" || level == "disabled" ||
         level == "none" || level == "full_tunnel_only";
}

// Returns the exception hosts to apply, adding the built-in list only for a smart tunnel whose
// bypass default is explicitly true. In every other case the stored list comes back untouched,
// without trimming, lowering or removal of repeats.
std::vector<std::string> RoutingConfig::effectiveDomesticExceptionHostsWithRknStealth() const {
  if (mode != RoutingMode::smartTunnel || domesticBypassDefault != true)
    return domesticExceptionHosts;
  std::vector<std::string> out;
  // Compares after trimming and lowering, so spellings that differ only in case merge. The first
  // occurrence keeps its place, which puts configured hosts ahead of the built-in ones. Two
  // different configured hosts, one of them a built-in name in capitals, give 2 + 21 = 23 entries.
  auto add = [&](std::string_view host) {
    std::string h = lowerAscii(trimUnicode(host));
    if (std::find(out.begin(), out.end(), h) == out.end()) out.push_back(std::move(h));
  };
  for (const auto& h : domesticExceptionHosts) add(h);
  for (auto h : kBuiltInBypassHosts) add(h);
  return out;
}

// Covers the same fields as toJson, with the nested blocks folded in as single fields. The value
// depends on the order of the calls, so it suits lookups in memory and not storage.
size_t RoutingConfig::hash() const {
  size_t h = 0;
  hashField(h, mode);
  hashField(h, allowLan);
  hashField(h, dnsMode);
  hashField(h, allowedIps);
  hashField(h, ipv6);
  hashField(h, policyVersion);
  hashField(h, domesticBypassDefault);
  hashField(h, domesticDomainSuffixes);
  hashField(h, domesticExceptionHosts);
  hashField(h, domesticIpCidrs);
  hashField(h, supportLevel);
  hashField(h, territory);
  hashField(h, routingProfileId);
  hashField(h, routingProfileVersion);
  hashField(h, routingSupportLevel);
  hashField(h, unavailableReason);
  hashField(h, geoAssets);
  hashField(h, appRules);
  hashField(h, apiAccess);
  return h;
}

}  // namespace clientcore::runtime
