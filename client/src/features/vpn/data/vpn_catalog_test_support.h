/*
 * Builds catalog JSON, queues it as answers of the catalog endpoint and reads back the requests
 * that reached it. A test queues an answer before it starts a repository call, or puts a cache
 * into the vault with seedCache and needs no answer for that. Both ways take their text from
 * catalogBody, so fetched and cached catalogs start from one format. The repository works on the
 * session fixture's own client, vault and clock, so a change to one of these is seen by both.
 */
#pragma once

// A catalog repository over the real session repository, the real control-plane client on a
// scripted HTTP client, the in-memory vault, a fake wall clock and the fake loop.

#include <optional>
#include <string>
#include <vector>

#include "client/src/core/platform/console_print.h"
#include "client/src/features/session/data/session_test_support.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::vpn::testing_support {

using session::testing_support::failureText;
namespace http = base::net::http;

// The arguments are pasted in unescaped, so they must hold no quote or backslash.
inline std::string catalogServerJson(const std::string& id, const std::string& country) {
  return R"({"id":")" + id + R"(","display_name":")" + id + R"(","country_code":")" + country +
         R"(","city":"","protocols":["xray.reality"]})";
}

inline std::string catalogBody(const std::vector<std::string>& servers) {
  std::string out = R"({"updated_at":"2026-12-01T00:00:00Z","servers":[)";
  for (size_t i = 0; i < servers.size(); ++i) out += (i ? "," : "") + servers[i];
  return out + "]}";
}

class CatalogFixture : public session::testing_support::ScriptedSessionFixture {
 public:
  CatalogFixture() {
    storeSession();
    catalog = makeCatalog();
  }

  // A further call gives another repository over the same vault and client, so a test can see what
  // survives in storage; false puts null in place of the session repository.
  std::shared_ptr<VpnCatalogRepository> makeCatalog(bool withSessions = true) {
    return VpnCatalogRepository::create(
        {client, vault, clock, withSessions ? repository : nullptr});
  }

  // One scripted answer of the catalog endpoint.
  void answer(int status, const std::string& body = "",
              std::optional<std::string> etag = std::nullopt,
              base::async::Duration delay = base::async::Duration::zero()) {
    auto scripted = http::testing::ScriptedAnswer::json(status, body);
    if (etag) scripted.headers.push_back({"etag", *etag});
    scripted.headDelay = delay;
    http->enqueue(session::testing_support::url("/client/vpn/catalog"), scripted);
  }
  void answerCatalog(const std::vector<std::string>& servers,
                     std::optional<std::string> etag = std::nullopt) {
    answer(200, catalogBody(servers), std::move(etag));
  }

  std::vector<http::testing::RecordedRequest> catalogRequests() const {
    std::vector<http::testing::RecordedRequest> out;
    for (const auto& r : http->requests()) {
      // Compares the whole URL, so requests to other endpoints don't shift the index that sent()
      // takes.
      if (r.url == session::testing_support::url("/client/vpn/catalog")) out.push_back(r);
    }
    return out;
  }

  // A header of the i-th catalog request (name without regard to case), or none.
  std::optional<std::string> sent(size_t i, const char* name) const {
    auto requests = catalogRequests();
    // A missing request gives this text, not nullopt, so a test that expects an absent header
    // can't pass because nothing was sent.
    if (i >= requests.size()) return "<no request>";
    const std::string* value = requests[i].header(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
  }

  // Stores a cache as the repository writes it.
  void seedCache(const std::vector<std::string>& servers, std::optional<std::string> etag,
                 std::optional<base::time::UtcMicros> fetchedAt) {
    // Goes through the repository's own reader and writer, so the stored text has the form a later
    // read expects. A null etag or time leaves that key as it was.
    vault->seed(kCatalogSnapshotKey, readCachedCatalog(catalogBody(servers)).toText());
    if (etag) vault->seed(kCatalogEtagKey, *etag);
    if (fetchedAt) vault->seed(kCatalogFetchedAtKey, base::time::formatIso8601Utc(*fetchedAt));
  }

  base::time::UtcMicros now() const {
    return std::chrono::time_point_cast<std::chrono::microseconds>(clock->now());
  }

  std::vector<std::string> prints;
  // The callback writes into prints, which is therefore declared first: it is built before the
  // sink and destroyed after it. The lambda holds this, so the fixture must stay where it was
  // built.
  platform::ScopedConsolePrintSink printSink{
      [this](std::string_view line) { prints.emplace_back(line); }};
  std::shared_ptr<VpnCatalogRepository> catalog;
};

}  // namespace clientcore::vpn::testing_support
