/*
 * Builds JSON test data in layers. An AssetLists value goes into bareAsset, and signedAsset puts
 * the policy blocks on top and passes the same lists to engineFormats, so selectors and rendered
 * rules start out equal. A test that then edits the lists has to render the formats again, and one
 * that edits the references has to call sealSourceProof. setGeoAssets hashes finished text, so it
 * comes after such edits, once the asset has been serialized. goldenFile stands apart and only
 * touches the disk.
 */
#pragma once

// Routing asset documents for tests and benchmarks: a bare one and a signed-policy one whose five
// engine formats agree with its lists, with its source digest computed over its references.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/features/vpn/data/routing_asset_checks.h"

namespace clientcore::vpn::testing {

using base::json::Json;

// The golden file's text (VANTORELL_UPDATE_GOLDEN=1 first rewrites it with actual).
inline std::string goldenFile(const std::string& path, const std::string& actual) {
  // Only the presence of the variable counts, so a value of 0 also rewrites the file. In such a
  // run the caller gets its own output back, and a comparison with it proves nothing.
  if (std::getenv("VANTORELL_UPDATE_GOLDEN") != nullptr) {
    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // opened for reading. Binary mode on both sides keeps line endings byte for byte.
    std::ofstream(path, std::ios::binary) << actual;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened gives an empty string, not an error, so the mismatch shows up in
  // the caller's comparison.
  text << in.rdbuf();
  return text.str();
}

struct AssetLists {
  // One entry has a leading dot and one has none, so the defaults exercise both spellings.
  std::vector<std::string> suffixes = {"ru", ".example.su"};
  std::vector<std::string> hosts = {"gosuslugi.ru"};
  std::vector<std::string> cidrs = {"5.255.255.0/24"};
};

// Suffixes are stored as given, dot included; only engineFormats passes them through engineSuffix.
inline Json bareAsset(const std::string& id = "ru-domestic", int64_t version = 7,
                      const AssetLists& lists = {}, const std::string& mode = "smart_tunnel") {
  return Json{{"profile_id", id},
              {"version", version},
              {"mode", mode},
              {"domain_suffixes", lists.suffixes},
              {"exception_hosts", lists.hosts},
              {"ip_cidrs", lists.cidrs}};
}

inline std::string engineSuffix(const std::string& s) { return _engineDomainSuffix(s); }

// The five formats as a publisher renders them from the lists.
inline Json engineFormats(const AssetLists& lists, bool smart = true) {
  Json domains = Json::array();
  Json mihomo = Json::array();
  for (const auto& h : lists.hosts) {
    domains.push_back("full:" + h);
    mihomo.push_back("DOMAIN," + h + ",DIRECT");
  }
  Json suffixes = Json::array();
  for (const auto& s : lists.suffixes) {
    domains.push_back("domain:" + engineSuffix(s));
    suffixes.push_back(engineSuffix(s));
    mihomo.push_back("DOMAIN-SUFFIX," + engineSuffix(s) + ",DIRECT");
  }
  // With no-resolve, a connection known only by its domain name is not looked up in DNS just to
  // test this rule.
  for (const auto& c : lists.cidrs) mihomo.push_back("IP-CIDR," + c + ",DIRECT,no-resolve");
  // Rules are tried from top to bottom and MATCH takes everything, so it must stay last. The
  // default lists give five lines: one host, two suffixes, one CIDR and this one.
  if (smart) mihomo.push_back("MATCH,PROXY");
  Json xrayRules = Json::array();
  if (!domains.empty()) {
    xrayRules.push_back({{"type", "field"}, {"domain", domains}, {"outboundTag", "direct"}});
  }
  // Domains and addresses need separate rules, because Xray requires all conditions within one
  // rule to hold; a merged rule would match only traffic that meets both.
  if (!lists.cidrs.empty()) {
    xrayRules.push_back({{"type", "field"}, {"ip", lists.cidrs}, {"outboundTag", "direct"}});
  }
  if (smart)
    xrayRules.push_back({{"type", "field"}, {"network", "tcp,udp"}, {"outboundTag", "proxy"}});
  // Here one rule is enough, since sing-box treats domain, domain_suffix and ip_cidr within a rule
  // as alternatives. Empty lists leave their key out.
  Json singRule = Json::object();
  if (!lists.hosts.empty()) singRule["domain"] = lists.hosts;
  if (!suffixes.empty()) singRule["domain_suffix"] = suffixes;
  if (!lists.cidrs.empty()) singRule["ip_cidr"] = lists.cidrs;
  Json xray = {{"version", 1}, {"rules", xrayRules}};
  return Json{{"sing_box_rule_set",
               {{"version", 1}, {"format", "source"}, {"rules", Json::array({singRule})}}},
              {"xray_routing_rules", xray},
              {"v2ray_routing_rules", xray},
              {"mihomo_rules", {{"version", 1}, {"rules", mihomo}}},
              {"clash_rules", {{"version", 1}, {"rules", mihomo}}}};
}

// Used in both the asset's update manifest and the first reference's manifest, so the two agree.
inline const char* kManifestSha =
    "4f1c0b7e9a2d3c5b6a7980f1e2d3c4b5a69788f0e1d2c3b4a5968778695a4b3c";

// Recomputes the source digest after a test changed the references.
inline void sealSourceProof(Json& asset) {
  // Without this check, the indexing below would add a source_proof to an asset built without one,
  // such as the "full" profile.
  if (!asset.contains("source_proof")) return;
  // The digest covers the references alone and is stored beside them, not inside, so sealing twice
  // gives the same value.
  asset["source_proof"]["source_digest"] =
      _sha256Hex(_canonical(asset["source_proof"]["references"]));
}

inline Json signedAsset(const std::string& id = "ru-domestic", int64_t version = 7,
                        const AssetLists& lists = {}, const std::string& mode = "smart_tunnel") {
  Json asset = bareAsset(id, version, lists, mode);
  asset["schema"] = "vantorell.routing-asset.v1";
  asset["asset_contract"] = "vantorell.domestic-bypass-routing-asset.v1";
  asset["route_contract"] = "domestic_bypass_direct_selectors_only";
  asset["forbidden_dependencies"] = {"geosite-ads.dat", "zapret.dat"};
  asset["asset_update_manifest"] = {{"schema", "vantorell.routing-asset-update-manifest.v1"},
                                    {"profile_id", id},
                                    {"source", "https://lists.example.org/ru/domestic.txt"},
                                    {"sha256", kManifestSha}};
  asset["redistribution"] = {{"allowed", true},
                             {"license", "Unlicense"},
                             {"source_assets", {"domestic-domains.txt", "domestic-cidrs.txt"}}};
  asset["proof"] = {{"fallback",
                     {{"invalid_geo_data_fallback",
                       {{"policy", "fail_closed_to_verified_rollback"},
                        {"invalid_geo_data_import_allowed", false},
                        {"require_manifest_digest_match", true},
                        {"zapret_dat_dependency_gate", true}}}}}};
  if (id != "full") {
    asset["source_proof"] = {
        {"schema", "vantorell.routing-source-proof.v1"},
        {"references",
         {{{"source_id", "roscomvpn_domestic"},
           {"source_path", "lists/ru/domestic.txt"},
           {"source_commit", "9d1e4a7"},
           {"reuse_mode", "verbatim"},
           {"purpose", "domestic bypass"},
           {"license", "Unlicense"},
           {"provenance", "published list"},
           {"asset_update_manifest",
            {{"source", "https://lists.example.org/ru/domestic.txt"}, {"sha256", kManifestSha}}}},
          {{"source_id", "vantorell_overrides"},
           {"source_path", "overrides/ru.txt"},
           {"source_commit", "c0ffee1"},
           {"reuse_mode", "curated"},
           {"purpose", "local corrections"}}}}};
    sealSourceProof(asset);
  }
  // Only the mode "smart_tunnel" gets the final proxy rules; any other mode yields direct rules
  // alone.
  asset["formats"] = engineFormats(lists, mode == "smart_tunnel");
  return asset;
}

}  // namespace clientcore::vpn::testing

namespace clientcore::vpn::testing {

// The thirteen members of a bundle's geo-asset block for a current asset and its rollback at
// origin, published at `published` (whole seconds) with the rollback twelve hours earlier.
inline void setGeoAssets(Json& block, const std::string& origin, const std::string& id,
                         int64_t version, const std::string& currentBytes, int64_t rollbackVersion,
                         const std::string& rollbackBytes, std::chrono::sys_seconds published,
                         int64_t maxAgeSec = 86400) {
  auto iso = [](std::chrono::sys_seconds t) {
    return base::time::formatIso8601Utc(base::time::UtcMicros(t));
  };
  const auto age = std::chrono::seconds(maxAgeSec);
  block["asset_set_id"] = id;
  block["version"] = version;
  // The hash is taken over the exact text passed in, so a test must serve these same bytes;
  // serializing the asset again with other spacing would change the digest.
  block["sha256"] = _sha256Hex(currentBytes);
  block["download_url"] = origin + "/routing/" + id + "/" + std::to_string(version) + ".json";
  block["rollback_download_url"] =
      origin + "/routing/" + id + "/" + std::to_string(rollbackVersion) + ".json";
  block["rollback_version"] = rollbackVersion;
  block["rollback_sha256"] = _sha256Hex(rollbackBytes);
  block["published_at"] = iso(published);
  block["expires_at"] = iso(published + age);
  block["rollback_published_at"] = iso(published - std::chrono::hours(12));
  // Both assets have the same lifetime, so the rollback expires twelve hours before the current
  // one. With the default 86400 and publication at noon, the current asset lasts until noon the
  // next day and the rollback until the midnight between. A maxAgeSec of 43200 or less means the
  // rollback has already expired when the current asset is published.
  block["rollback_expires_at"] = iso(published - std::chrono::hours(12) + age);
  block["update_channel"] = "stable";
  block["max_age_sec"] = maxAgeSec;
}

}  // namespace clientcore::vpn::testing
