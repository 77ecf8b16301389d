/*
 * Turns a host's diagnostics export into the text of a support report. The checked redaction
 * function parses the export, hands a JSON object to the caller's adder for the client's metadata,
 * redacts the merged object once and writes it out together with the verdict; text that is not a
 * JSON object skips the adder and is redacted as free text. The merge itself redacts nothing, so
 * whoever calls it directly has to do that before the result leaves the client. The unchecked
 * variant runs the same path and keeps only the text.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_report_metadata.h"

#include "client/src/core/config/build_settings.h"
#include "client/src/core/platform/redaction.h"

namespace clientcore::diagnostics {

using base::json::Json;

std::string_view diagnosticsMessageCodeName(DiagnosticsMessageCode code) {
  switch (code) {
    case DiagnosticsMessageCode::exportTimeout:
      return "exportTimeout";
    case DiagnosticsMessageCode::exportGenericError:
      return "exportGenericError";
    case DiagnosticsMessageCode::sensitiveFieldError:
      return "sensitiveFieldError";
    case DiagnosticsMessageCode::uploadNeedsReport:
      return "uploadNeedsReport";
    case DiagnosticsMessageCode::uploadSignIn:
      return "uploadSignIn";
    case DiagnosticsMessageCode::uploadSessionExpired:
      return "uploadSessionExpired";
    case DiagnosticsMessageCode::uploadServiceUnavailable:
      return "uploadServiceUnavailable";
    case DiagnosticsMessageCode::uploadFailed:
      return "uploadFailed";
    case DiagnosticsMessageCode::deleteSignIn:
      return "deleteSignIn";
    case DiagnosticsMessageCode::deleteSessionExpired:
      return "deleteSessionExpired";
    case DiagnosticsMessageCode::deleteFailed:
      return "deleteFailed";
    case DiagnosticsMessageCode::repairSuccess:
      return "repairSuccess";
    case DiagnosticsMessageCode::repairFailed:
      return "repairFailed";
    case DiagnosticsMessageCode::repairDisconnectFirst:
      return "repairDisconnectFirst";
  }
  // Reached only by a value outside the enum, such as a cast integer. With no default case above,
  // a compiler's switch warning can point at an enumerator added without a name.
  return "exportGenericError";
}

ShellBuildMetadata currentShellBuildMetadata() {
  return {"linux",
          build_settings::kAppVersion,
          build_settings::kBuildNumber,
          build_settings::kFlavor,
          build_settings::kChannel,
          build_settings::kBuildCommitSha,
          build_settings::kWorkflowRunId,
          build_settings::kBuildTimestamp};
}

namespace {

// The key's presence decides, not its value: a host that sent null or an empty string keeps it.
void putIfAbsent(Json& object, const char* key, Json value) {
  if (!object.contains(key)) object[key] = std::move(value);
}

Json privacyBlock() {
  Json p = Json::object();
  p["privacy_mode"] = true;
  p["endpoint_values_masked"] = true;
  for (const char* raw :
       {"raw_runtime_bundle_included", "raw_contact_included", "raw_credentials_included",
        "raw_hwid_included", "raw_subscription_links_included", "raw_vpn_profile_uris_included",
        "raw_network_identifiers_included"}) {
    p[raw] = false;
  }
  return p;
}

}  // namespace

Json _addShellMetadata(Json object, const ShellBuildMetadata& build,
                       const ShellMetadataBlocks& blocks) {
  return redactHostDiagnostics(_mergeShellMetadata(std::move(object), build, blocks));
}

Json _mergeShellMetadata(Json object, const ShellBuildMetadata& build,
                         const ShellMetadataBlocks& blocks) {
  // A list, string or null from the caller gives way to an empty object, as only an object can
  // take the named keys set below.
  if (!object.is_object()) object = Json::object();
  if (!object.contains("format")) {
    // The exporter refuses a report without it; first, as every reader expects it there.
    Json withFormat = Json::object();
    withFormat["format"] = kDiagnosticsReportFormat;
    // The object keeps insertion order and a new key lands at its end, so it is rebuilt behind the
    // id: {"tunnel"} becomes {"format", "tunnel"}.
    for (auto& [key, value] : object.items()) withFormat[key] = std::move(value);
    object = std::move(withFormat);
  }
  putIfAbsent(object, "client_platform", build.clientPlatform);
  putIfAbsent(object, "client_family", "managed");
  putIfAbsent(object, "app_version", build.appVersion);
  putIfAbsent(object, "build_number", build.buildNumber);
  // Kept or added as a whole: a host block of just {"flavor":"dev"} gets no commit_sha from the
  // client, though the top-level build_number is still filled in above.
  if (!object.contains("build")) {
    Json b = Json::object();
    b["build_number"] = build.buildNumber;
    b["flavor"] = build.flavor;
    b["channel"] = build.channel;
    b["commit_sha"] = build.commitSha;
    b["workflow_run_id"] = build.workflowRunId;
    b["build_timestamp"] = build.buildTimestamp;
    object["build"] = std::move(b);
  }
  // From here on, apart from product_settings, plain assignment replaces a host value of the same
  // name. An empty manifest counts as not gathered.
  if (blocks.clientUpdateManifest && !blocks.clientUpdateManifest->empty()) {
    object["client_update_manifest"] = *blocks.clientUpdateManifest;
  }
  // Linux has no transition notifications of its own; the proof says so.
  Json desktop = Json::object();
  desktop["supported"] = false;
  desktop["enabled"] = false;
  desktop["rate_limited"] = false;
  desktop["suppressed_reason"] = "unsupported_platform";
  object["desktop_transition_notifications"] = std::move(desktop);
  if (blocks.networkRestrictionCheck) {
    object["network_restriction_check"] = *blocks.networkRestrictionCheck;
  }
  if (blocks.subscriptionRefresh) object["subscription_refresh"] = *blocks.subscriptionRefresh;
  // The order decides a clash: a key in both blocks ends with the value from settings.
  for (const auto& [key, value] : blocks.tunnel.items()) object[key] = value;
  for (const auto& [key, value] : blocks.settings.items()) object[key] = value;
  // Merged key by key with the host's value winning; a host value that is not an object is
  // replaced whole.
  if (!blocks.productSettings.empty()) {
    auto existing = object.find("product_settings");
    if (existing != object.end() && existing->is_object()) {
      for (const auto& [key, value] : blocks.productSettings.items()) {
        if (!existing->contains(key)) (*existing)[key] = value;
      }
    } else {
      object["product_settings"] = blocks.productSettings;
    }
  }
  // Set after the loops above, so a "privacy" value from the host or from a block never stays.
  object["privacy"] = privacyBlock();
  return object;
}

// A skipped text also leaves an earlier value under the key as it was.
void _putIfPresent(Json& map, std::string_view key, const std::optional<std::string>& text) {
  if (text && !text->empty()) map[std::string(key)] = *text;
}

std::string _applyShellRedaction(std::string_view hostExport, const ShellMetadataAdder& add) {
  return _applyShellRedactionChecked(hostExport, add).text;
}

DiagnosticsReportText _applyShellRedactionChecked(std::string_view hostExport,
                                                  const ShellMetadataAdder& add) {
  // Broken JSON and valid JSON that is no object, such as a list, take the same way out, and the
  // adder is not called.
  auto decoded = base::json::parse(hostExport);
  if (!decoded || !decoded->is_object()) {
    return DiagnosticsReportText{redactUnstructuredDiagnostics(hostExport), false, nullptr};
  }
  // One redaction of host and metadata together gives what redacting the host, adding the
  // metadata and redacting the whole again gave: the rules' result is their own fixed point, and
  // the metadata's keys are set the same on a raw host as on a redacted one.
  CheckedHostDiagnostics redacted = redactHostDiagnosticsChecked(add(std::move(*decoded)));
  // The proof holds for the text only when it reads back as the same value: a text that had to
  // be written with invalid UTF-8 replaced is left to the exporter's own check.
  DiagnosticsReportText out;
  // The strict handler throws on invalid UTF-8 before out.text is assigned. The second dump puts
  // replacement characters there, so the text no longer equals the object and is returned before
  // verdict and value are set.
  try {
    out.text = redacted.object.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::type_error&) {
    out.text = redacted.object.dump(2, ' ', false, Json::error_handler_t::replace);
    return out;
  }
  out.provenClean = redacted.clean;
  // JSON has no NaN or infinity and the dump writes them as null, so the value is attached only
  // when it matches the text. The move comes last because the dump above still needs the object.
  if (redacted.finite) out.value = std::make_shared<const Json>(std::move(redacted.object));
  return out;
}

}  // namespace clientcore::diagnostics
