// The Settings support destination over the application's container: the real control-plane
// and HTTP clients on the GLib loop against the fake service (HTTPS, its own CA), the real
// account repository on an in-memory vault. The account is asked for only with a session, and
// what the service says decides the link that opens.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "base/state/provider_container.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/core/platform/developer_log.h"
#include "client/src/features/settings/application/testing/scripted_session.h"
#include "client/src/features/settings/route/settings_route_sources.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/fake_control_plane.h"
#include "tests/fakes/control_plane/fixtures.h"

namespace clientcore::settings {
namespace {

using base::async::Future;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;

constexpr char kMe[] = "/v1/client/me";

// The page's side: what the browser was asked to open and what went to the clipboard.
class RecordingScreen final : public SettingsRouteScreen {
 public:
  // Stays true for the whole test, so the controller never finds its page gone after an await.
  bool mounted() const override { return true; }
  void go(const std::string&) override {}
  void push(const std::string&) override {}
  bool showSnackBar(const std::string& text, std::chrono::milliseconds) override {
    snacks.push_back(text);
    return true;
  }
  // The screen's futures are finished when returned, so only the account request needs the event
  // loop to turn.
  Future<void> copyToClipboard(const std::string& text) override {
    copied.push_back(text);
    return Future<void>::ready();
  }
  Future<bool> openExternalUrl(const std::string& url) override {
    opened.push_back(url);
    return Future<bool>::ready(true);
  }
  Future<std::optional<std::string>> presentLocationSheet(
      std::shared_ptr<const home::ManagedLocationSheet>) override {
    // Answers as if the sheet was closed without a choice.
    return Future<std::optional<std::string>>::ready(std::nullopt);
  }
  std::shared_ptr<home::HomeDevicesSheetPresenter> devicesSheetPresenter() override {
    return nullptr;
  }
  std::vector<std::string> opened, copied, snacks;
};

// The service's account answer with this help link.
std::string meWithHelp(const std::string& helpUrl) {
  // Starts from the stored account fixture and replaces only the help link, so the rest of the
  // answer keeps the shape the client parses.
  base::json::Json me = base::json::Json::parse(fakes::control_plane::fixture("client_me.json"));
  me["support"]["help_url"] = helpUrl;
  return me.dump();
}

// Holds one fake service, one client and one page for each test. A test first scripts the
// service's answer or the session, then calls start(), then openSupport(), and last reads what the
// screen and the service recorded.
class SettingsSupportTest : public ::testing::Test {
 protected:
  SettingsSupportTest() : context_(g_main_context_new()), loop_(context_) {}
  ~SettingsSupportTest() override {
    // Torn down from the page inwards. The sources refer to the container, so they go before it;
    // the container drops its share of the client before the client is closed.
    controller_.reset();
    sources_.reset();
    container_.reset();
    if (client_) client_->close();
    client_.reset();
    g_main_context_unref(context_);
  }

  // Builds the whole chain from client to page around the given session. Call it before
  // openSupport(), which uses the controller made here.
  void start(session::SessionState session) {
    client_ = std::make_shared<network::HttpControlPlaneClient>(network::loopbackClientConfig(
        loop_, fake_.caFile(), fake_.baseUrl(0), {}, std::chrono::seconds(10)));
    // The API address points at the fake service, while the web address is the one the built-in
    // support link starts with. The tests tell the two sources of a link apart by its query.
    platform::BuildSettings build;
    build.apiBaseUrl = fake_.baseUrl(0);
    build.webBaseUrl = "https://vantorell.app";
    build.flavor = "dev";
    // The client and the vault are passed as their interface types, while the fixture keeps the
    // concrete handles for teardown.
    container_ =
        std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
            network::controlPlaneClientProvider.overrideWithValue(
                std::shared_ptr<network::ControlPlaneClient>(client_)),
            testing::scriptedSession(std::move(session)),
            bootstrap::secureVaultProvider.overrideWithValue(
                std::shared_ptr<secure_storage::SecureVault>(vault_)),
            bootstrap::appEnvironmentProvider.overrideWithValue(
                platform::AppEnvironment::fromSettings(build)),
            clientPlatformProvider.overrideWithValue(std::string("linux")),
            product_truth::compiledClientProductContractProvider.overrideWithValue(
                product_truth::compiledClientProductContractForRuntime("direct", "linux")),
        });
    // Runs the loop until the session provider has finished, so the page is created over a session
    // that is already decided.
    settled(base::state::readFuture(*container_, session::sessionControllerProvider));
    sources_ = std::make_shared<ContainerSettingsRouteSources>(*container_);
    controller_ =
        SettingsRouteController::create(sources_, std::make_shared<l10n::AppLocalizationsEn>());
    // Attached before any test action, because the opened links are recorded by this screen.
    controller_->attachScreen(screen_);
  }

  template <typename T>
  bool settled(const Future<T>& f) {
    f.onComplete([] {});
    // Turns the loop until the future is done, with success or with an error, for at most 30
    // seconds. False means time ran out, so callers check the error separately.
    return loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(30));
  }
  void openSupport() {
    Future<void> opening = controller_->_openSupportUrl();
    // A fatal assertion in this helper ends the helper, not the test. That is why the tests check
    // the number of opened links before they look at the first one.
    ASSERT_TRUE(settled(opening));
    ASSERT_FALSE(opening.error());
  }
  std::vector<fakes::control_plane::RecordedRequest> accountReads() const {
    std::vector<fakes::control_plane::RecordedRequest> out;
    for (const auto& r : fake_.requests()) {
      // Compares only the start of the target, so a read with a query string after the path still
      // counts.
      if (r.method == "GET" && r.target.rfind(kMe, 0) == 0) out.push_back(r);
    }
    return out;
  }

  // Must stay declared before the loop, which is constructed from it; members are initialised in
  // the order of declaration.
  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  FakeControlPlane fake_;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault_ =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::shared_ptr<network::HttpControlPlaneClient> client_;
  std::unique_ptr<base::state::ProviderContainer> container_;
  std::shared_ptr<ContainerSettingsRouteSources> sources_;
  std::shared_ptr<SettingsRouteController> controller_;
  std::shared_ptr<RecordingScreen> screen_ = std::make_shared<RecordingScreen>();
};

TEST_F(SettingsSupportTest, SignedOutAsksTheServiceNothingAndOpensTheBuiltInLink) {
  // The service would offer a link with a topic. If it were asked and its link used, the topic
  // would show in the opened address and fail the test below.
  fake_.setDefault(0, "GET", "/v1/client/me",
                   Answer::json(200, meWithHelp("https://vantorell.app/support?topic=billing")));
  start(session::SessionState{});
  openSupport();
  // Checks every request, not just account reads: signed out, the support action reaches the
  // service with nothing at all.
  EXPECT_TRUE(fake_.requests().empty()) << "no account read without a session";
  ASSERT_EQ(screen_->opened.size(), 1u);
  EXPECT_EQ(screen_->opened[0].rfind("https://vantorell.app/support?", 0), 0u)
      << screen_->opened[0];
  EXPECT_NE(screen_->opened[0].find("locale=en"), std::string::npos) << screen_->opened[0];
  EXPECT_EQ(screen_->opened[0].find("topic="), std::string::npos) << "not the service's link";
  EXPECT_TRUE(screen_->copied.empty());
}

TEST_F(SettingsSupportTest, WithASessionTheServicesHelpLinkOpens) {
  fake_.setDefault(0, "GET", "/v1/client/me",
                   Answer::json(200, meWithHelp("https://vantorell.app/support?topic=connection")));
  // The token given here is the one expected back in the authorization header, which ties the
  // request to the scripted session.
  start(testing::signedIn("s-1", "token-1"));
  openSupport();
  const auto reads = accountReads();
  // Exactly one read: the successful answer is used without asking again.
  ASSERT_EQ(reads.size(), 1u);
  ASSERT_NE(reads[0].header("authorization"), nullptr);
  EXPECT_EQ(*reads[0].header("authorization"), "Bearer token-1");
  ASSERT_EQ(screen_->opened.size(), 1u);
  // Both parts must be present: the topic proves that the service's link was used, and the locale
  // that the client added its own query without dropping the one already there.
  EXPECT_NE(screen_->opened[0].find("topic=connection"), std::string::npos) << screen_->opened[0];
  EXPECT_NE(screen_->opened[0].find("locale=en"), std::string::npos) << "our query joins it";
  EXPECT_TRUE(screen_->copied.empty());
}

TEST_F(SettingsSupportTest, AFailingOrHostileServiceLeavesTheBuiltInLink) {
  struct Case {
    const char* name;
    Answer answer;
    const char* wantLog;  // "" for none
  };
  // The first case fails the request, the others answer it with a link that must not be opened.
  // Only the failed request is logged; a refused link falls back silently, so those cases expect
  // no log.
  const Case cases[] = {
      {"service error", Answer::json(500, R"({"error":"internal"})"),
       "[SETTINGS] Account refresh unavailable: "},
      {"help link with user info", Answer::json(200, meWithHelp("https://user@evil.example/help")),
       ""},
      {"plain http help link", Answer::json(200, meWithHelp("http://vantorell.app/support")), ""},
      // Without the service's commerce authority a link about payment is no support link.
      {"help link about payment",
       Answer::json(200, meWithHelp("https://vantorell.app/support?topic=billing")), ""},
  };
  // One page serves all the cases, so each round also shows that the link of an earlier round does
  // not linger.
  start(testing::signedIn("s-1", "token-1"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request and link records are emptied for each case, so the counts below belong to this
    // case alone.
    fake_.clearRequests();
    fake_.setDefault(0, "GET", "/v1/client/me", c.answer);
    screen_->opened.clear();
    std::vector<std::string> logs;
    // Declared after the list it writes to, so it is destroyed first and never writes to a dead
    // list. Messages from other parts of the client are filtered out.
    platform::ScopedDeveloperLogSink sink([&logs](const platform::DeveloperLogEntry& e) {
      if (e.message.starts_with("[SETTINGS]")) logs.emplace_back(e.message);
    });
    openSupport();
    // A failed read may be tried again; every read carries the session.
    const auto reads = accountReads();
    ASSERT_FALSE(reads.empty());
    for (const auto& r : reads) EXPECT_EQ(*r.header("authorization"), "Bearer token-1");
    ASSERT_EQ(screen_->opened.size(), 1u);
    EXPECT_EQ(screen_->opened[0].rfind("https://vantorell.app/support?", 0), 0u)
        << screen_->opened[0];
    // The host of the refused link must not appear anywhere in the address, not even inside a
    // query value.
    EXPECT_EQ(screen_->opened[0].find("evil"), std::string::npos);
    EXPECT_EQ(screen_->opened[0].find("topic="), std::string::npos);
    if (*c.wantLog == '\0') {
      EXPECT_TRUE(logs.empty());
    } else {
      ASSERT_EQ(logs.size(), 1u);
      // Only the start is compared, since the text after the colon depends on the error.
      EXPECT_EQ(logs[0].rfind(c.wantLog, 0), 0u) << logs[0];
    }
  }
}

}  // namespace
}  // namespace clientcore::settings
