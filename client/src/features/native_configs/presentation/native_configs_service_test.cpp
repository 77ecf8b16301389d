// The repository and the add sheet's model over the real control-plane and HTTP clients on the
// GLib loop, against the fake service: what the service receives for each of the four requests.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "base/json/json.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/native_configs/data/native_config_repository.h"
#include "client/src/features/native_configs/presentation/native_configs_sheet_model.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/fake_control_plane.h"

namespace clientcore::native_configs {
namespace {

using base::async::Future;
using base::json::Json;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;
using fakes::control_plane::RecordedRequest;

// Runs the repository and the add model against a fake service and checks the requests it records
// as well as the results that come back. Each request is answered by Service from its method and
// the end of its path, with one fixed configuration standing for listed, issued and revoked alike.
// The fixture joins fake, event loop, client and repository; a test starts an operation, drives
// the loop until its future settles, and then reads the value and the recorded requests. The
// refusal counter is the one piece of the service's state that changes between requests.
constexpr char kConfig[] =
    R"({"slot_ref":"a b%c","subscription_id":"sub-1","label":"Home","protocol":"awg",)"
    R"("status":"ACTIVE","created_at":"2026-01-02T03:04:05Z","retry_required":false})";

// Answers by the request as sent; issue requests are refused until `issueRefusals` runs out.
struct Service {
  // Makes the test and decrement of the counter one step, should requests be answered at the same
  // time.
  std::mutex mu;
  // With 1, the first issue request gets a 409 and the second a 201.
  int issueRefusals = 1;

  std::optional<Answer> answer(const RecordedRequest& r) {
    std::lock_guard lock(mu);
    const std::string& t = r.target;
    // Only the end of the path is compared, so a prefix from the base URL does not matter. The
    // method has to be checked too, since listing and issuing share this path.
    if (r.method == "GET" && t.ends_with("/client/native-configs")) {
      return Answer::json(200, std::string(R"({"configs":[)") + kConfig + "]}");
    }
    if (r.method == "POST" && t.ends_with("/client/native-configs")) {
      // The old value is compared and then lowered: 1 > 0 refuses and leaves 0, then 0 > 0 is
      // false and the request is granted.
      if (issueRefusals-- > 0) return Answer::json(409, R"({"message":"native_config_quota"})");
      return Answer::json(201, kConfig);
    }
    if (r.method == "POST" && t.ends_with("/revoke")) return Answer::json(200, kConfig);
    if (r.method == "GET" && t.ends_with("/payload")) {
      Answer a;
      a.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
      a.body = "vless://id@192.0.2.1:443";
      return a;
    }
    // A path built wrongly ends here, so the operation under test fails instead of getting a
    // usable answer.
    return Answer::json(404, "{}");
  }
};

class NativeConfigServiceTest : public ::testing::Test {
 protected:
  // The handler reads service_ through `this`, and loop_ is built from context_. Members are built
  // in the order they are declared, so service_ has to stay before fake_ and context_ before
  // loop_.
  NativeConfigServiceTest()
      : fake_(FakeControlPlane::Options{
            2, false, 0, [this](const RecordedRequest& r) { return service_.answer(r); }}),
        context_(g_main_context_new()),
        loop_(context_) {
    client_ = std::make_shared<network::HttpControlPlaneClient>(network::loopbackClientConfig(
        loop_, fake_.caFile(), fake_.baseUrl(0), {}, std::chrono::seconds(10)));
    repository_ = std::make_shared<NativeConfigRepository>(client_);
  }
  ~NativeConfigServiceTest() override {
    // The repository shares the client, so it lets go first; the client is then closed before its
    // last reference here is dropped.
    repository_.reset();
    client_->close();
    client_.reset();
    g_main_context_unref(context_);
  }
  // Gives the message of a failed future, or an empty string when there is no error. The stored
  // exception has to be rethrown to reach its text.
  template <typename T>
  static std::string failureOf(const Future<T>& f) {
    if (!f.hasError()) return "";
    try {
      std::rethrow_exception(f.error());
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // Drives the loop on the test's own thread until the future is done or 30 seconds pass. Tests
  // assert the result before they touch the future's value or error.
  template <typename T>
  bool settled(const Future<T>& f) {
    f.onComplete([] {});
    return loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(30));
  }
  // Copies out the recorded requests that match, so the size of the result also shows that nothing
  // was sent twice.
  std::vector<RecordedRequest> requests(const std::string& method, const std::string& suffix) {
    std::vector<RecordedRequest> out;
    for (const auto& r : fake_.requests()) {
      if (r.method == method && r.target.ends_with(suffix)) out.push_back(r);
    }
    return out;
  }

  Service service_;
  FakeControlPlane fake_;
  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  std::shared_ptr<network::HttpControlPlaneClient> client_;
  std::shared_ptr<NativeConfigRepository> repository_;
};

TEST_F(NativeConfigServiceTest, ListRevokeAndDownloadAsTheServiceReceivesThem) {
  auto listed = repository_->list("tok-1");
  ASSERT_TRUE(settled(listed));
  ASSERT_FALSE(listed.hasError());
  ASSERT_EQ(listed.value().size(), 1u);
  const NativeConfig config = listed.value()[0];
  EXPECT_EQ(config.slotRef, "a b%c");
  auto lists = requests("GET", "/client/native-configs");
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_NE(lists[0].header("authorization"), nullptr);
  EXPECT_EQ(*lists[0].header("authorization"), "Bearer tok-1");

  // The reference is encoded for the path: in "a b%c" the space becomes %20 and the percent sign
  // %25, giving "a%20b%25c".
  auto revoked = repository_->revoke("tok-1", config.slotRef);
  ASSERT_TRUE(settled(revoked));
  ASSERT_FALSE(revoked.hasError()) << failureOf(revoked);
  auto revokes = requests("POST", "/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  // The slot reference is one path segment, whatever it holds.
  EXPECT_TRUE(revokes[0].target.ends_with("/client/native-configs/a%20b%25c/revoke"))
      << revokes[0].target;
  EXPECT_TRUE(revokes[0].body.empty());

  auto payload = repository_->download("tok-1", config.slotRef);
  ASSERT_TRUE(settled(payload));
  ASSERT_FALSE(payload.hasError());
  EXPECT_EQ(payload.value(), "vless://id@192.0.2.1:443");
  auto downloads = requests("GET", "/payload");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_TRUE(downloads[0].target.ends_with("/client/native-configs/a%20b%25c/payload"));
  ASSERT_NE(downloads[0].header("accept"), nullptr);
  EXPECT_EQ(*downloads[0].header("accept"), "text/plain");
}

// A "/" in a slot reference would be an encoded slash in the path, which the control-plane
// client refuses before it connects: the operation fails and nothing reaches the service.
TEST_F(NativeConfigServiceTest, ASlotReferenceWithASlashIsRefusedBeforeAnyRequest) {
  auto revoked = repository_->revoke("tok-1", "a/../b");
  ASSERT_TRUE(settled(revoked));
  EXPECT_EQ(failureOf(revoked),
            "must be a relative control-plane path without query, fragment, or encoded slashes");
  auto payload = repository_->download("tok-1", "a/b");
  ASSERT_TRUE(settled(payload));
  EXPECT_TRUE(payload.hasError());
  EXPECT_TRUE(fake_.requests().empty());
}

// Both names are blank, "  " and then "", so both requests must carry the default label. The
// second attempt follows a refusal and must reuse the first one's key, which lets a service
// recognise the two as one issue.
TEST_F(NativeConfigServiceTest, AnIssueRetriedAfterARefusalSendsTheSameKey) {
  std::optional<NativeConfig> issued;
  AddNativeConfigModel::Events events;
  events.close = [&issued](const NativeConfig& c) { issued = c; };
  auto model = std::make_shared<AddNativeConfigModel>(
      NativeConfigsServices{repository_, [] { return std::optional<std::string>("tok-2"); }}, false,
      events);
  auto first = model->create("  ");
  ASSERT_TRUE(settled(first));
  // The model was made with `false` for Russian, so the quota refusal reads in English.
  EXPECT_EQ(model->errorText(), "No free device slots on your plan");
  auto second = model->create("");
  ASSERT_TRUE(settled(second));
  ASSERT_TRUE(issued.has_value());
  EXPECT_EQ(issued->slotRef, "a b%c");

  auto issues = requests("POST", "/client/native-configs");
  // One request for each create() call: the refused one is not repeated until the second call.
  ASSERT_EQ(issues.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& r : issues) {
    const Json body = Json::parse(r.body);
    std::vector<std::string> members;
    for (const auto& [name, value] : body.items()) members.push_back(name);
    // The expected order is not alphabetical, so this check rests on the parsed object keeping its
    // members in the order of the text.
    EXPECT_EQ(members, (std::vector<std::string>{"protocol", "label", "idempotency_key"}));
    EXPECT_EQ(body.at("protocol"), "awg");
    EXPECT_EQ(body.at("label"), "Home router");
    keys.push_back(body.at("idempotency_key").get<std::string>());
    EXPECT_EQ(*r.header("authorization"), "Bearer tok-2");
  }
  // The key is 48 lowercase hexadecimal digits, which is 24 bytes written out.
  ASSERT_EQ(keys[0].size(), 48u);
  EXPECT_EQ(keys[0].find_first_not_of("0123456789abcdef"), std::string::npos) << keys[0];
  EXPECT_EQ(keys[1], keys[0]);
}

}  // namespace
}  // namespace clientcore::native_configs
