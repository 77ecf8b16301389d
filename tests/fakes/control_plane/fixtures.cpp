/*
 * Loads canned answers from files and installs them as an origin's defaults. fixtureRoutes() is
 * the single table of endpoints; fixtureAnswer() turns one of its rows into an Answer by reading
 * the file through fixture(), and answerEveryEndpoint() does this for the whole table. The files
 * are read at that moment, so a later change on disk does not reach a running fake.
 */
#include "tests/fakes/control_plane/fixtures.h"

#include <fstream>
#include <sstream>

namespace fakes::control_plane {

// Binary mode and rdbuf() keep the bytes as they are in the file. With a missing file nothing
// throws: the route then answers with its usual status and type and an empty body.
std::string fixture(std::string_view name) {
  std::ifstream in(std::string(VANTORELL_FAKE_FIXTURES_DIR) + "/" + std::string(name),
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::vector<FixtureRoute>& fixtureRoutes() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid. A path is matched as a whole: /client/news/news_1 has an answer, while another
  // article's id gets NOT_SCRIPTED unless a test scripts it. The catalog row spells out the
  // default content type because the headers come after it.
  static const std::vector<FixtureRoute> routes = {
      {"POST", "/client/auth/refresh", 200, "auth_session.json"},
      {"POST", "/mobile-auth/exchange", 200, "auth_session.json"},
      {"POST", "/client/auth/activate", 200, "auth_session.json"},
      {"POST", "/client/auth/test-login", 200, "auth_session.json"},
      {"POST", "/client/auth/device-authorizations", 200, "device_authorization.json"},
      {"POST", "/client/auth/device-authorizations/poll", 200, "device_authorization_poll.json"},
      {"POST", "/client/auth/logout", 204, ""},
      {"POST", "/client/trial/email/request", 200, "trial_email_request.json"},
      {"POST", "/client/trial/email/activate", 200, "trial_email_activate.json"},
      {"GET", "/client/me", 200, "client_me.json"},
      {"GET", "/client/devices", 200, "devices.json"},
      {"POST", "/client/devices/release", 200, "device_release.json"},
      {"GET", "/client/referral", 200, "referral.json"},
      {"GET",
       "/client/vpn/catalog",
       200,
       "vpn_catalog.json",
       "application/json",
       {{"ETag", std::string(kCatalogEtag)}}},
      {"GET", "/client/updates/linux/direct", 200, "update_manifest_linux_direct.json"},
      {"GET", "/client/updates/linux/stable", 200, "update_manifest_linux_stable.json"},
      {"GET", "/client/settings", 200, "settings.json"},
      {"PUT", "/client/settings", 200, "settings.json"},
      {"GET", "/client/trial", 200, "trial_offer.json"},
      {"POST", "/client/trial/activate", 200, "trial_activate.json"},
      {"GET", "/plans/availability", 200, "plan_catalog.json"},
      {"GET", "/client/subscription/plan-change/quote", 200, "plan_change_options.json"},
      {"POST", "/client/subscription/plan-change/schedule", 200, "plan_change_schedule.json"},
      {"POST", "/client/subscription/plan-change/execute", 200, "plan_change_execute.json"},
      {"GET", "/client/subscription/device-addon/packages", 200, "device_addon_packages.json"},
      {"POST", "/client/subscription/device-addon/quote", 200, "device_addon_quote.json"},
      {"POST", "/client/subscription/device-addon", 200, "device_addon_purchase.json"},
      {"GET", "/client/news", 200, "news_page_1.json"},
      {"GET", "/client/news/news_1", 200, "news_article.json"},
      {"GET", "/client/notifications/inbox", 200, "inbox.json"},
      {"POST", "/client/notifications/inbox/ntc_1/read", 200, "inbox_read.json"},
      {"GET", "/client/native-configs", 200, "native_configs.json"},
      {"POST", "/client/native-configs", 201, "native_config.json"},
      {"POST", "/client/native-configs/slot_r1/revoke", 200, "native_config_revoked.json"},
      {"GET", "/client/native-configs/slot_r1/payload", 200, "native_config_payload.txt",
       "text/plain; charset=utf-8"},
      {"POST", "/client/diagnostics/events", 202, "observability_ack.json"},
      {"POST", "/client/network-diagnosis", 201, "recorded.json"},
      {"POST", "/client/recovery-diagnosis", 201, "recorded.json"},
      {"POST", "/client/diagnostics/support-bundles", 201, "upload_receipt.json"},
      {"DELETE", "/client/diagnostics/support-bundles/att_5Qm2", 200, "delete_receipt.json"},
  };
  return routes;
}

Answer fixtureAnswer(const FixtureRoute& route) {
  Answer answer;
  answer.status = route.status;
  // A row without a file, such as the 204 of logout, gets neither a body nor a Content-Type.
  if (!route.file.empty()) {
    answer.body = fixture(route.file);
    answer.headers.emplace_back("Content-Type", route.contentType);
  }
  for (const auto& header : route.headers) answer.headers.push_back(header);
  return answer;
}

// Replaces earlier defaults with the same method and path, so a test's own setDefault() has to
// come after this call. Queued answers are still served first.
void answerEveryEndpoint(FakeControlPlane& fake, size_t origin) {
  for (const auto& route : fixtureRoutes()) {
    // The row for /client/me is stored under /v1/client/me, the path a request carries.
    fake.setDefault(origin, route.method, "/v1" + route.path, fixtureAnswer(route));
  }
}

}  // namespace fakes::control_plane
