/*
 * Turns the controller's two diagnostic records into JSON and defines the provider that hands out
 * the controller. Both toJson methods write their flags unconditionally and leave out values that
 * are absent, so a missing key means "not known" rather than false or zero.
 */
#include "client/src/features/vpn/application/tunnel_controller.h"

#include "base/time/iso8601.h"

namespace clientcore::vpn {

namespace {

// Cuts the time down to whole milliseconds before formatting: 12.345678 s becomes 12.345 s, not
// rounded up.
std::string millisText(tunnel::UtcTime t) {
  return base::time::formatIso8601Utc(std::chrono::floor<std::chrono::milliseconds>(t));
}

// Tests presence, not the value, so a stored false or 0 is still written.
template <typename T>
void putIfPresent(base::json::Json& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = *v;
}

}  // namespace

base::json::Json ConnectTelemetryStatus::toJson() const {
  base::json::Json o = base::json::Json::object();
  o["has_attempt"] = hasAttempt;
  if (startedAt) o["started_at"] = millisText(*startedAt);
  if (finishedAt) o["finished_at"] = millisText(*finishedAt);
  putIfPresent(o, "outcome", outcome);
  putIfPresent(o, "total_ms", totalMs);
  putIfPresent(o, "server_id", serverId);
  putIfPresent(o, "protocol", protocol);
  putIfPresent(o, "allow_while_active", allowWhileActive);
  if (!stageTimingsMs.empty()) {
    base::json::Json stages = base::json::Json::object();
    for (const auto& [name, ms] : stageTimingsMs) stages[name] = ms;
    o["stage_timings_ms"] = std::move(stages);
  }
  return o;
}

base::json::Json ConnectivityProbeStatus::toJson() const {
  base::json::Json o = base::json::Json::object();
  o["has_probe"] = hasProbe;
  o["in_flight"] = inFlight;
  putIfPresent(o, "context", context);
  // Formatted as held, without the cut to milliseconds that the connect record's times get.
  if (startedAt) o["started_at"] = base::time::formatIso8601Utc(*startedAt);
  if (finishedAt) o["finished_at"] = base::time::formatIso8601Utc(*finishedAt);
  putIfPresent(o, "success", success);
  putIfPresent(o, "attempts", attempts);
  putIfPresent(o, "elapsed_ms", elapsedMs);
  putIfPresent(o, "routing_mode", routingMode);
  putIfPresent(o, "server_id", serverId);
  putIfPresent(o, "protocol", protocol);
  if (!probeUrls.empty()) o["probe_urls"] = probeUrls;
  putIfPresent(o, "external_ip", externalIp);
  putIfPresent(o, "source", source);
  putIfPresent(o, "failure_reason", failureReason);
  putIfPresent(o, "reason_code", reasonCode);
  return o;
}

// Takes a factory whose body is defined in another source file, so this one does not depend on the
// concrete controller.
const base::state::AsyncNotifierProvider<TunnelController> tunnelControllerProvider(
    "tunnelControllerProvider", [] { return makeTunnelController(); });

}  // namespace clientcore::vpn
