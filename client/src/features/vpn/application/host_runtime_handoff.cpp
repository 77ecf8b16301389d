/*
 * Turns the JSON text of a runtime bundle into the text handed to the tunnel host, together with
 * local settings, a start time and the proofs asked of the host. Local overrides are applied
 * leniently, while the normalizer is strict and throws FormatException for a bundle it refuses.
 * Data that cannot go into the bundle travels beside it, in an envelope marked by its schema and
 * holding the bundle as a string. The last two functions take either bare text or such an
 * envelope, so they can follow the asset wrapper. No state is kept between calls; rules set aside
 * pass through LocalRuntimeRules.
 */
#include "client/src/features/vpn/application/host_runtime_handoff.h"

#include "base/async/errors.h"
#include "client/src/features/vpn/application/runtime_bundle_cache.h"

namespace clientcore::vpn {

using base::async::FormatException;
using base::json::Json;

const std::vector<std::string>& voipRealIpDomains() {
  // Built once, on the first call, and never destroyed before program exit, so callers may keep
  // the returned reference.
  static const std::vector<std::string> kDomains = {
      // Public STUN servers.
      "stun.l.google.com", "stun1.l.google.com", "stun2.l.google.com", "stun3.l.google.com",
      "stun4.l.google.com", "stun.voip.blackberry.com", "stun.nextcloud.com", "stun.cloudflare.com",
      "global.stun.twilio.com",
      // Telegram calls and web.
      "telegram.org", "t.me", "telegram.me", "web.telegram.org", "core.telegram.org", "telesco.pe",
      "tdesktop.com", "telegra.ph",
      // WhatsApp.
      "whatsapp.com", "whatsapp.net", "wa.me",
      // Discord.
      "discord.com", "discord.gg", "discord.media", "discordapp.com"};
  return kDomains;
}

int64_t epochMillisFloor(base::time::UtcMicros t) {
  // A plain duration_cast truncates toward zero: -1500 microseconds would give -1 there but gives
  // -2 here.
  return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

namespace {

Json parseObjectOrThrow(std::string_view text) {
  // With exceptions switched off, a syntax error yields a discarded value, so malformed text and a
  // non-object root end in the same FormatException.
  Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    throw FormatException("Runtime config must be a JSON object");
  }
  return root;
}

// The runtime object inside a document, edited in place (the root itself when not enveloped).
Json* runtimeObjectIn(Json& root) {
  // "payload" wins over "bundle" when both are objects, and a key holding anything else is
  // skipped. The returned pointer leads into `root`, so it is valid only while `root` lives and
  // that member stays in place.
  for (const char* key : {"payload", "bundle"}) {
    auto it = root.find(key);
    if (it != root.end() && it->is_object()) return &*it;
  }
  return &root;
}

bool hasLocalSiteRules(const settings::SettingsSnapshot& s) {
  return !s.localSiteRules.rules().empty();
}

// The desktop host of this build applies no per-app rules, so a bundle's "app_rules" never stays.
constexpr bool kDesktopHostAppliesAppRules = false;

bool isHandoff(const Json& root) {
  auto it = root.find("schema");
  // The type is tested before the value is read, because get<std::string>() throws on a number or
  // an object.
  return it != root.end() && it->is_string() && it->get<std::string>() == kHostRuntimeHandoffSchema;
}

Json startHandoff(const std::string& bundleText) {
  Json out = Json::object();
  out["schema"] = kHostRuntimeHandoffSchema;
  // The bundle is stored as a string, not as a nested object, so its spacing and key order survive
  // the outer dump() unchanged.
  out["runtime_bundle_json"] = bundleText;
  return out;
}

void writeCanonicalRoutingList(Json& routing, const char* key,
                               const std::vector<std::string>& values) {
  if (values.empty()) {
    routing.erase(key);
  } else {
    routing[key] = values;
  }
}

}  // namespace

std::string _applyLocalRuntimeBundleOverrides(const std::string& bundleText,
                                              const settings::SettingsSnapshot& settings,
                                              LocalRuntimeRules& held) {
  // Cleared before any early return, so rules left by a previous call cannot leak into this
  // bundle's handoff.
  held = {};
  try {
    Json root = Json::parse(bundleText, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return bundleText;
    Json* runtimeObject = runtimeObjectIn(root);
    auto routing = runtimeObject->find("routing");
    // This test comes before the one for a signature, so a signed bundle without a routing object
    // gets no site rules held either.
    if (routing == runtimeObject->end() || !routing->is_object()) return bundleText;
    // App rules resolve only on a host that applies them (this one does not), so none is held.
    if (isSignedRuntimeBundle(*runtimeObject) || isSignedRuntimeBundle(root)) {
      if (hasLocalSiteRules(settings))
        held.siteRules = fromLiteralValue(settings.localSiteRules.toJson());
      return bundleText;
    }
    if (routing->contains("app_rules") && !kDesktopHostAppliesAppRules) {
      routing->erase("app_rules");
      // The erase worked through a pointer into `root`, so dumping `root` keeps any envelope
      // around the edited runtime object. Bundles without "app_rules" skip this and keep their
      // original text.
      return root.dump();
    }
    return bundleText;
  } catch (...) {
    return bundleText;
  }
}

std::string _normalizeRuntimeBundleForHost(const std::string& bundleText,
                                           base::time::UtcMicros admissionTime,
                                           base::time::UtcMicros now) {
  Json root = parseObjectOrThrow(bundleText);
  Json runtimeObject = _runtimeObjectFromRoot(root);
  // The contains() test has to come first: operator[] on a mutable object would insert a null
  // "routing" when the key is missing.
  if (!runtimeObject.contains("routing") || !runtimeObject["routing"].is_object()) {
    throw FormatException("routing is required");
  }
  runtime::RuntimeConfig config = runtimeConfigFromObject(runtimeObject);
  if (config.isExpired(now)) throw FormatException("runtime bundle is expired");
  if (config.routing.mode == runtime::RoutingMode::smartTunnel &&
      !config.routing.hasSmartRoutingMaterial()) {
    throw FormatException(
        "smart_tunnel requires inline smart-routing selectors or downloadable geo-asset launch "
        "material");
  }
  // Placed after the expiry and routing checks, so signed bundles are refused on the same grounds,
  // and before the first edit, so their text is returned as it came.
  if (isSignedRuntimeBundle(root) || isSignedRuntimeBundle(runtimeObject)) return bundleText;
  runtimeObject["_vantorell_client_connect_started_at_ms"] = epochMillisFloor(admissionTime);
  Json& routing = runtimeObject["routing"];
  if (!kDesktopHostAppliesAppRules) routing.erase("app_rules");
  // The lists are written back from the parsed config instead of the raw JSON, and an empty one
  // loses its key: "domestic_ip_cidrs": [] disappears from the output.
  writeCanonicalRoutingList(routing, "allowed_ips", config.routing.allowedIps);
  writeCanonicalRoutingList(routing, "domestic_domain_suffixes",
                            config.routing.domesticDomainSuffixes);
  writeCanonicalRoutingList(routing, "domestic_exception_hosts",
                            config.routing.domesticExceptionHosts);
  writeCanonicalRoutingList(routing, "domestic_ip_cidrs", config.routing.domesticIpCidrs);
  return runtimeObject.dump();
}

Json _nativeProofRequirementsForHost(const runtime::RuntimeConfig& config,
                                     std::string_view platform) {
  Json out = Json::object();
  out["schema"] = "vantorell.native-proof-requirements.v1";
  out["platform"] = std::string(platform);
  out["runtime_session_id"] = config.sessionId;
  // One source is enough, and an unset option counts as false: no survivability, leakGuard unset
  // and strictDns true still gives true.
  out["dns_application_proof_required"] = config.dns.survivability.has_value() ||
                                          config.dns.leakGuard.value_or(false) ||
                                          config.policy.leakDefense.strictDns.value_or(false);
  out["route_application_proof_required"] = true;
  // This value follows the bundle's policy; _finishManagedHandoff replaces it with one derived
  // from the user's setting.
  out["kill_switch_proof_required"] = config.policy.killSwitch;
  out["stale_bundle_refresh_required"] = config.refresh.has_value();
  if (config.refresh) {
    out["refresh_stale_after"] = base::time::formatIso8601Utc(config.refresh->staleAfter);
  }
  out["runtime_expires_at"] = base::time::formatIso8601Utc(config.expiresAt);
  return out;
}

bool killSwitchProofRequired(settings::KillSwitchMode mode, std::string_view platform,
                             runtime::RoutingMode runtimeMode) {
  if (mode == settings::KillSwitchMode::off) return false;
  // Names are compared exactly, so the caller must pass them in lower case. Any platform not
  // listed, such as "linux", yields false even in strict mode.
  if (platform == "windows" || platform == "macos") return true;
  if (platform == "ios") return runtimeMode == runtime::RoutingMode::fullTunnel;
  return false;
}

std::string _wrapVerifiedRoutingAssetForHost(const std::string& bundleText,
                                             const RoutingAssetPrepareResult& asset,
                                             std::string_view platform) {
  runtime::RuntimeConfig config = _runtimeConfigFromBundleJson(bundleText);
  // Each of these is dereferenced below, and reading an empty optional is undefined, so a partial
  // result must stop here.
  if (!asset.rules || !asset.assetSetId || !asset.version || !asset.sha256 || !asset.filePath) {
    throw FormatException("verified routing asset proof is incomplete");
  }
  Json verified = Json::object();
  verified["asset_set_id"] = *asset.assetSetId;
  verified["version"] = *asset.version;
  verified["sha256"] = *asset.sha256;
  verified["file_path"] = *asset.filePath;
  verified["source"] = std::string(routingAssetPrepareStatusName(asset.status));
  // Optional facts are left out when absent instead of being written as null, so the set of keys
  // varies with the asset.
  if (asset.publishedAt)
    verified["published_at"] = base::time::formatIso8601Utc(*asset.publishedAt);
  if (asset.updateChannel) verified["update_channel"] = *asset.updateChannel;
  if (asset.maxAgeSec) verified["max_age_sec"] = *asset.maxAgeSec;
  if (asset.cachedAt) verified["cached_at"] = base::time::formatIso8601Utc(*asset.cachedAt);
  if (asset.preparedAt) verified["prepared_at"] = base::time::formatIso8601Utc(*asset.preparedAt);
  verified["rules"] = asset.rules->toJson();
  Json out = startHandoff(bundleText);
  out["native_proof_requirements"] = _nativeProofRequirementsForHost(config, platform);
  out["verified_routing_asset"] = std::move(verified);
  return out.dump();
}

std::string _hostHandoffForSignedBundle(const std::string& text,
                                        base::time::UtcMicros admissionTime,
                                        const LocalRuntimeRules& held) {
  Json root = Json::parse(text, nullptr, false);
  Json out =
      (!root.is_discarded() && root.is_object() && isHandoff(root)) ? root : startHandoff(text);
  out["_vantorell_client_connect_started_at_ms"] = epochMillisFloor(admissionTime);
  if (held.appRules) out["local_app_rules"] = *held.appRules;
  if (held.siteRules) out["local_site_rules"] = *held.siteRules;
  return out.dump();
}

std::string _finishManagedHandoff(const std::string& wrapped, const runtime::RuntimeConfig& config,
                                  const settings::SettingsSnapshot& settings,
                                  base::time::UtcMicros admissionTime, std::string_view platform) {
  Json root = Json::parse(wrapped, nullptr, false);
  Json out =
      (!root.is_discarded() && root.is_object() && isHandoff(root)) ? root : startHandoff(wrapped);
  out["_vantorell_client_connect_started_at_ms"] = epochMillisFloor(admissionTime);
  out["kill_switch"] = std::string(settings::killSwitchModeName(settings.killSwitch));
  out["voip_real_ip_domains"] = voipRealIpDomains();
  if (config.routing.mode == runtime::RoutingMode::smartTunnel &&
      config.routing.hasDomesticBypassSelectors()) {
    out["rkn_stealth_exception_hosts"] =
        config.routing.effectiveDomesticExceptionHostsWithRknStealth();
  }
  // Built afresh, so it replaces any block the asset wrapper wrote. The kill switch entry is then
  // overridden: a bundle policy of true with the strict setting on "linux" ends as false.
  Json proof = _nativeProofRequirementsForHost(config, platform);
  proof["kill_switch_proof_required"] =
      killSwitchProofRequired(settings.killSwitch, platform, config.routing.mode);
  out["native_proof_requirements"] = std::move(proof);
  return out.dump();
}

}  // namespace clientcore::vpn
