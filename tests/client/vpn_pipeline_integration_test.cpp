// The managed connect of the pipeline test on the GLib loop: the real HTTP client against the
// fake service over loopback HTTPS, the coordinator, controller, bridge and adapter over the fake
// daemon's in-process front, with the poll intervals shortened.

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/net/http/curl_http_client.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "client/src/features/vpn/application/runtime_bundle_cache.h"
#include "client/src/features/vpn/data/routing_asset_repository.h"
#include "client/src/features/vpn/data/routing_asset_test_support.h"
#include "tests/client/vpn_pipeline_world.h"

namespace vantorell_tests::pipeline {
namespace {

using tunnel::TunnelPhase;

// On the GLib loop these intervals pass in real time, unlike under the fake loop. Connect proof
// and snapshot fallback are polled every 20 ms, the statistics every 100 ms.
std::vector<base::state::Override> shortenedPolls() {
  return {
      vpn::connectHostProofPollIntervalProvider.overrideWithValue(std::chrono::milliseconds(20)),
      vpn::connectSnapshotFallbackPollIntervalProvider.overrideWithValue(
          base::async::Duration(std::chrono::milliseconds(20))),
      vpn::tunnelStatsPollIntervalProvider.overrideWithValue(
          base::async::Duration(std::chrono::milliseconds(100))),
  };
}

TEST(VpnPipelineLoopback, ManagedXrayConnectAgainstTheFakeServiceOverHttps) {
  LoopbackPipelineWorld w;
  vpn::VpnConnectionCoordinator& c = w.launch(shortenedPolls());
  ASSERT_EQ(w.state().phase, TunnelPhase::idle);
  // The target is resolved ahead of the connect because the session answer has to be issued for
  // the very server, country, protocol and routing mode that the coordinator is going to ask for.
  auto target =
      w.settle(c.resolveConnectTarget(std::nullopt, std::nullopt), std::chrono::seconds(20));
  ASSERT_TRUE(target.isDone());
  ASSERT_FALSE(target.error()) << clientcore::platform::errorText(target.error());
  const auto& t = target.value();
  ASSERT_EQ(t.protocol, "xray.reality");
  // The answer is queued once, for a single session request; the count of bodies below confirms
  // that no second one was made.
  w.controlPlane.enqueue(
      0, "POST", "/v1/client/vpn/session",
      fakes::control_plane::Answer::json(
          200, fakes::control_plane::sessionAnswer(issuedRuntimeBundle(
                   t.serverId, t.countryCode.value_or(""), t.protocol,
                   std::string(clientcore::runtime::wireName(t.routingMode)), w.clock->now()))));

  // Default arguments make the coordinator choose again by itself. It must arrive at the target
  // resolved above, or the queued bundle would name another server.
  auto done = w.connect({}, std::chrono::seconds(60));
  ASSERT_TRUE(done.isDone());
  ASSERT_FALSE(done.error()) << clientcore::platform::errorText(done.error());

  std::vector<base::json::Json> sessionBodies;
  for (const auto& r : w.controlPlane.requests()) {
    if (r.target == "/v1/client/vpn/session")
      sessionBodies.push_back(base::json::Json::parse(r.body));
  }
  // Stops the test before the first body is indexed.
  ASSERT_EQ(sessionBodies.size(), 1u);
  EXPECT_EQ(sessionBodies[0]["server_id"], t.serverId);
  EXPECT_EQ(sessionBodies[0]["protocol"], "xray.reality");
  auto started = w.startedServers();
  ASSERT_EQ(started, std::vector<std::string>{t.serverId});
  EXPECT_EQ(w.state().phase, TunnelPhase::connected);
  EXPECT_EQ(w.state().serverId, t.serverId);
  // The find result must be checked before it is used. The entry's key joins server and protocol
  // with a bar, as in "srv-de-1|xray.reality".
  auto cached = w.vault->values().find(vpn::kRuntimeBundleCacheKey);
  ASSERT_NE(cached, w.vault->values().end());
  EXPECT_TRUE(
      base::json::Json::parse(cached->second)["entries"].contains(t.serverId + "|xray.reality"));
}

// Sends the requests for the managed asset origin to the fake service, same path: the bundle's
// reader refuses loopback asset hosts, and the fake's certificate is for loopback.
class AssetOriginClient final : public base::net::http::HttpClient {
 public:
  AssetOriginClient(std::shared_ptr<base::net::http::HttpClient> inner, std::string from,
                    std::string to)
      : inner_(std::move(inner)), from_(std::move(from)), to_(std::move(to)) {}
  void setConnectTimeout(std::chrono::milliseconds t) override { inner_->setConnectTimeout(t); }
  void setProxy(std::string proxy) override { inner_->setProxy(std::move(proxy)); }
  std::shared_ptr<base::net::http::HttpExchange> send(base::net::http::HttpRequest r) override {
    // The added slash makes the whole origin match, so a longer host name that merely begins with
    // it is left alone. The rest keeps its leading slash: the origin followed by
    // /routing/ru-domestic/42.json becomes the fake's origin with that same path.
    if (r.url.starts_with(from_ + "/")) r.url = to_ + r.url.substr(from_.size());
    return inner_->send(std::move(r));
  }
  // Closing and the closed state are the inner client's, so the wrapper keeps no state that could
  // disagree with it.
  void close(bool force) override { inner_->close(force); }
  bool isClosed() const override { return inner_->isClosed(); }

 private:
  std::shared_ptr<base::net::http::HttpClient> inner_;
  std::string from_;
  std::string to_;
};

// Follows a routing asset from the bundle that names it, through download and verification, to the
// handoff the daemon receives and the rules the repository keeps.
TEST(VpnPipelineLoopback, SmartConnectFetchesTheRoutingAssetItsBundleNames) {
  namespace vt = clientcore::vpn::testing;
  LoopbackPipelineWorld w;
  tunnel::testing::TempDir cacheDir;
  const std::string managed = "https://assets.vantorell.net";
  // Kept as text because digest, base64 and download all concern these exact bytes; dumping the
  // JSON again elsewhere could not prove that.
  const std::string asset = vt::signedAsset("ru-domestic", 42).dump();
  // The rollback has other contents as well as a lower version, so the two cannot be mistaken for
  // each other in the checks below.
  const std::string rollback = vt::signedAsset("ru-domestic", 41, {{"su"}, {}, {}}).dump();
  auto overrides = shortenedPolls();
  overrides.push_back(vpn::routingAssetRepositoryProvider.overrideWith(
      [&w, &cacheDir, managed](base::state::Ref& ref) {
        vpn::RoutingAssetRepository::Options options;
        options.clock = w.clock;
        options.baseDirectory = [dir = cacheDir.path()] { return dir + "/routing-assets"; };
        // The factory may be called after this lambda has returned, so it captures copies of the
        // strings and a pointer to the loop, which belongs to w.
        base::async::GlibEventLoop* loop = &w.loop;
        const std::string ca = w.controlPlane.caFile();
        const std::string origin = w.controlPlane.origin(0);
        options.httpClientFactory = [loop, ca, managed,
                                     origin]() -> std::shared_ptr<base::net::http::HttpClient> {
          base::net::http::HttpClientOptions o;
          // The fake's certificate is signed by its own authority, which the TLS check has to be
          // told about.
          o.caFile = ca;
          return std::make_shared<AssetOriginClient>(
              std::make_shared<base::net::http::CurlHttpClient>(*loop, o), managed, origin);
        };
        auto repository = vpn::RoutingAssetRepository::create(std::move(options));
        // Ties the repository to its provider: when the container drops the provider, the
        // repository is disposed too.
        ref.onDispose([repository] { repository->dispose(); });
        return repository;
      }));
  vpn::VpnConnectionCoordinator& c = w.launch(overrides);
  auto target =
      w.settle(c.resolveConnectTarget(std::nullopt, std::nullopt), std::chrono::seconds(20));
  ASSERT_TRUE(target.isDone());
  ASSERT_FALSE(target.error()) << clientcore::platform::errorText(target.error());
  const auto& t = target.value();
  Json bundle = runtimeBundleFor("xray.reality", "smart_tunnel");
  // The asset section comes from the smart tunnel sample and is then filled with this test's
  // origin, versions and texts.
  bundle["routing"]["geo_assets"] =
      runtimeTestData("xray_reality_smart_tunnel")["routing"]["geo_assets"];
  // The time is cut to whole seconds and set an hour back, so 12:00:00.7 gives 11:00:00, a moment
  // already past when the bundle is read.
  vt::setGeoAssets(
      bundle["routing"]["geo_assets"], managed, "ru-domestic", 42, asset, 41, rollback,
      std::chrono::floor<std::chrono::seconds>(w.clock->now()) - std::chrono::hours(1));
  // Only version 42 is given an answer here, not the rollback's 41.
  w.controlPlane.setDefault(0, "GET", "/routing/ru-domestic/42.json",
                            fakes::control_plane::Answer::json(200, asset));
  w.controlPlane.enqueue(
      0, "POST", "/v1/client/vpn/session",
      fakes::control_plane::Answer::json(
          200, fakes::control_plane::sessionAnswer(
                   issuedAt(bundle, t.serverId, t.countryCode.value_or(""), w.clock->now()))));
  vpn::VpnConnectionCoordinator::ConnectArgs args;
  // The connect has to ask for the mode the bundle was built with.
  args.routingModeOverride = clientcore::runtime::RoutingMode::smartTunnel;
  auto done = w.connect(args, std::chrono::seconds(60));
  ASSERT_TRUE(done.isDone());
  ASSERT_FALSE(done.error()) << clientcore::platform::errorText(done.error());
  EXPECT_EQ(w.state().phase, TunnelPhase::connected);

  size_t assetRequests = 0;
  for (const auto& r : w.controlPlane.requests()) {
    if (r.target == "/routing/ru-domestic/42.json") {
      ++assetRequests;
      // The asset host is not the control plane, so the session's bearer token must not travel
      // with the download.
      EXPECT_EQ(r.header("authorization"), nullptr);
    }
  }
  EXPECT_EQ(assetRequests, 1u);
  auto handoffs = w.handoffs();
  ASSERT_EQ(handoffs.size(), 1u);
  const Json& verified = handoffs[0]["verified_routing_asset"];
  EXPECT_EQ(verified["source"], "currentDownloaded");
  EXPECT_EQ(verified["version"], 42);
  // Digest and content are compared with the original text, so a reformatted copy of the JSON
  // would fail even with equal rules.
  EXPECT_EQ(verified["sha256"], clientcore::vpn::_sha256Hex(asset));
  EXPECT_EQ(
      verified["content_base64"],
      base::crypto::base64Encode(reinterpret_cast<const uint8_t*>(asset.data()), asset.size()));
  // Reads the instance the connect used, as the provider keeps it for the container's life; a
  // fresh repository would have no last result.
  auto repository = w.container->read(vpn::routingAssetRepositoryProvider);
  // Checks the result and then its rules, since both are dereferenced next.
  ASSERT_TRUE(repository->lastResult() && repository->lastResult()->rules);
  EXPECT_EQ(repository->lastResult()->rules->toJson(),
            clientcore::vpn::_parseVerifiedRules(asset, "ru-domestic", 42).toJson());
}

}  // namespace
}  // namespace vantorell_tests::pipeline
