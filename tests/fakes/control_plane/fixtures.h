#pragma once

// Valid answers of every control-plane endpoint, as files in fixtures/, for tests that need the
// service to answer realistically.

#include <string>
#include <string_view>
#include <vector>

#include "tests/fakes/control_plane/fake_control_plane.h"

namespace fakes::control_plane {

// The text of fixtures/<name>; empty when the file is missing.
std::string fixture(std::string_view name);

struct FixtureRoute {
  std::string method;
  std::string path;  // under the base path, without the query
  int status;
  std::string file;  // empty for no body
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};
};

// Every endpoint with its fixture answer. The default account answer carries no commerce
// authority; the catalog answer carries the entity tag kCatalogEtag in its "etag" header.
const std::vector<FixtureRoute>& fixtureRoutes();
inline constexpr std::string_view kCatalogEtag = "\"catalog-v7\"";

// The answer of a route as the fake serves it.
Answer fixtureAnswer(const FixtureRoute& route);

// Makes every fixture route the default answer of one origin (base path "/v1").
void answerEveryEndpoint(FakeControlPlane& fake, size_t origin);

}  // namespace fakes::control_plane
