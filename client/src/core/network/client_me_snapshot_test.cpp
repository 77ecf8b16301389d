/*
 * Checks how the account summary answer is read, from the whole snapshot down to its subscription
 * state, inventory items and commerce authority, and then how a client fetches it. Most tests take
 * one valid answer, change a single field and compare the outcome text, where "ok" stands for a
 * read that threw nothing. The consistency tables instead build small objects from parameters,
 * since there the combination of fields decides the result. The fetch tests queue scripted HTTP
 * answers and count the requests, which shows when two calls share one.
 */
#include "client/src/core/network/client_me_snapshot.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_fixture_test.h"
#include "client/src/core/network/reader_table_test.h"

namespace clientcore::network {
namespace {

using account::DeviceInventorySource;
using base::json::Json;

// Parsed anew on each call, so a test may change its copy freely. The inventory item carries a
// device id and nothing else, which makes the fallbacks for its id and source run. There is no
// commerce authority and no usage block; cases that need one add it.
Json meAnswer() {
  return Json::parse(R"({
    "account":{"user_id":"u-1","telegram_id":42,"email":"a@b.c"},
    "subscription":{"status":"active","plan_code":"pro","device_limit":3,
      "expires_at":"2027-01-01T00:00:00Z",
      "subscription_state":{"schema":"vantorell.subscription-state.v1",
        "traffic":{"state":"BOUNDED","limit_bytes":100,"used_bytes":10},
        "expiry":{"state":"ACTIVE","expires_at":"2027-01-01T00:00:00Z"}}},
    "support":{"help_url":"https://vantorell.app/help","manage_url":"https://vantorell.app/m"},
    "session":{"client_device_id":"c-1","platform":"linux"},
    "devices":[{"client_device_id":"c-1","device_id":"d-1","last_seen_at":"2026-12-01T00:00:00Z"}],
    "device_inventory_source":"CONTROL_PLANE_HISTORY",
    "device_inventory":[{"deviceId":"d1"}],
    "runtime_access":{"admitted":true,"reason_code":null}
  })");
}

// Sets only the schema and the two states. Limit, usage and expiry date stay out, so a caller adds
// just what its case is about. The state texts are not checked here, which lets wrongly cased ones
// through to the reader.
Json stateOf(const std::string& traffic, const std::string& expiry) {
  Json s = Json::parse(R"({"schema":"vantorell.subscription-state.v1","traffic":{},"expiry":{}})");
  s["traffic"]["state"] = traffic;
  s["expiry"]["state"] = expiry;
  return s;
}

TEST(ClientMeSnapshotTest, ReadsAFullAnswer) {
  auto me = ClientMeSnapshot::fromJson(meAnswer());
  EXPECT_EQ(me.account.userId, "u-1");
  EXPECT_EQ(me.account.telegramId, 42);
  EXPECT_EQ(me.account.helpUrl, "https://vantorell.app/help");
  EXPECT_EQ(me.subscription.deviceLimit, 3);
  ASSERT_TRUE(me.subscription.subscriptionState);
  EXPECT_EQ(me.subscription.subscriptionState->trafficState, ClientTrafficState::bounded);
  EXPECT_EQ(me.session->clientDeviceId, "c-1");
  ASSERT_EQ(me.devices.size(), 1u);
  ASSERT_EQ(me.deviceInventory.size(), 1u);
  // The item has neither an id nor a client device id, so its id is put together from the source
  // and the device id. The source itself comes from the answer's device_inventory_source, as the
  // item names none.
  EXPECT_EQ(me.deviceInventory[0].id, "CONTROL_PLANE_HISTORY:d1");
  EXPECT_EQ(me.deviceInventory[0].source, DeviceInventorySource::controlPlaneHistory);
  EXPECT_EQ(me.runtimeAccess->admitted, true);
  EXPECT_FALSE(me.commerceAuthority);
  // Two separate parses are compared, so equality has to rest on values. Equal snapshots must also
  // hash alike; the changed one below is tested for inequality only, because different values may
  // still share a hash.
  EXPECT_EQ(me, ClientMeSnapshot::fromJson(meAnswer()));
  EXPECT_EQ(me.hash(), ClientMeSnapshot::fromJson(meAnswer()).hash());
  Json other = meAnswer();
  other["subscription"]["device_limit"] = 4;
  EXPECT_NE(me, ClientMeSnapshot::fromJson(other));
}

TEST(ClientMeSnapshotTest, EachStepsFailure) {
  using Case = ReaderCase;
  // Each entry holds a name, one change to the valid answer, and the expected outcome. A change
  // may rely on the untouched base: the second case writes a key into the support object that the
  // first case replaces with a string. Entries expecting "ok" mark where the reader is lenient,
  // such as a device limit written 3.0, while the Telegram id written 42.0 is a type error.
  const std::vector<Case> cases = {
      {"support a string", [](Json& j) { j["support"] = "x"; }, "support must be an object"},
      {"support blank key", [](Json& j) { j["support"][" "] = 1; },
       "support contains a non-string key"},
      {"session a list", [](Json& j) { j["session"] = Json::array(); },
       "session must be an object"},
      {"session without device", [](Json& j) { j["session"].erase("client_device_id"); },
       "client_device_id is required"},
      {"session platform a number", [](Json& j) { j["session"]["platform"] = 1; }, "TypeError"},
      {"devices hold a number", [](Json& j) { j["devices"].push_back(1); },
       "devices must contain objects"},
      {"device without id", [](Json& j) { j["devices"][0].erase("device_id"); },
       "device_id is required"},
      {"device bad time", [](Json& j) { j["devices"][0]["last_seen_at"] = "later"; },
       "Invalid date-time value"},
      {"inventory holds text", [](Json& j) { j["device_inventory"].push_back("x"); },
       "device_inventory must contain objects"},
      {"inventory without device id", [](Json& j) { j["device_inventory"][0] = Json::object(); },
       "device_id or deviceId is required"},
      {"inventory blank key", [](Json& j) { j["device_inventory"][0][""] = 1; },
       "device_inventory item contains a non-string key"},
      {"inventory source a number", [](Json& j) { j["device_inventory_source"] = 3; }, "TypeError"},
      {"usage a string", [](Json& j) { j["subscription_usage"] = "x"; },
       "subscription_usage must be an object"},
      {"usage state v2",
       [](Json& j) {
         // The base answer has no usage block, so one is built here with the state as its only
         // member. A schema ending in v2 must be refused, which means the version counts as part
         // of the name.
         j["subscription_usage"] = Json::object();
         j["subscription_usage"]["subscription_state"] = stateOf("UNKNOWN", "UNKNOWN");
         j["subscription_usage"]["subscription_state"]["schema"] =
             "vantorell.subscription-state.v2";
       },
       "subscription_state schema is unsupported"},
      {"runtime access a string", [](Json& j) { j["runtime_access"] = "yes"; },
       "runtime_access is required"},
      {"runtime access bad flag", [](Json& j) { j["runtime_access"]["admitted"] = "yes"; },
       "runtime_access is invalid"},
      {"runtime access bad reason", [](Json& j) { j["runtime_access"]["reason_code"] = 4; },
       "runtime_access is invalid"},
      {"no account", [](Json& j) { j.erase("account"); }, "account is required"},
      {"empty user id", [](Json& j) { j["account"]["user_id"] = ""; }, "user_id is required"},
      {"blank user id", [](Json& j) { j["account"]["user_id"] = " "; }, "ok"},
      {"telegram id written 42.0", [](Json& j) { j["account"]["telegram_id"] = 42.0; },
       "TypeError"},
      {"telegram id text", [](Json& j) { j["account"]["telegram_id"] = "42"; }, "TypeError"},
      {"email a bool", [](Json& j) { j["account"]["email"] = true; }, "TypeError"},
      {"help url a number", [](Json& j) { j["support"]["help_url"] = 1; }, "TypeError"},
      {"currency context blank key",
       [](Json& j) { j["account"]["currency_context"] = Json::parse(R"({" ":1})"); },
       "currency_context contains a non-string key"},
      {"wallet empty key",
       [](Json& j) {
         // Uses the camel-case spelling of the context and an empty wallet key, where the case
         // above uses the snake-case spelling and a blank key. ClientAccount has no field for the
         // context, yet a bad key inside it still fails the whole answer.
         j["account"]["currencyContext"] = Json::parse(R"({"wallets":[{"":"RUB"}]})");
       },
       "wallet contains a non-string key"},
      {"camel context wins over a null",
       [](Json& j) {
         // The camel-case entry is null, so the wallet error can come only from the snake-case
         // one: a null in one spelling does not hide the other.
         j["account"]["currencyContext"] = nullptr;
         j["account"]["currency_context"] = Json::parse(R"({"wallets":[{" ":"RUB"}]})");
       },
       "wallet contains a non-string key"},
      {"context not an object", [](Json& j) { j["account"]["currency_context"] = "RUB"; }, "ok"},
      {"no subscription", [](Json& j) { j["subscription"] = 1; }, "subscription is required"},
      {"empty status", [](Json& j) { j["subscription"]["status"] = ""; }, "status is required"},
      {"limit 3.0", [](Json& j) { j["subscription"]["device_limit"] = 3.0; }, "ok"},
      {"limit -1", [](Json& j) { j["subscription"]["device_limit"] = -1; },
       "device_limit must be non-negative"},
      {"limit text", [](Json& j) { j["subscription"]["device_limit"] = "3"; },
       "device_limit must be an integer, got: 3 (String)"},
      {"price state a list", [](Json& j) { j["subscription"]["price_state"] = Json::array(); },
       "price_state must be an object"},
      {"price state text mistyped",
       [](Json& j) { j["subscription"]["price_state"] = Json::parse(R"({"display_price":1})"); },
       "TypeError"},
      {"price period negative",
       [](Json& j) {
         // The sign rule for device_limit holds inside price_state as well, and the message names
         // the inner field without its parent.
         j["subscription"]["price_state"] = Json::parse(R"({"billing_period_days":-2})");
       },
       "billing_period_days must be non-negative"},
      {"can connect text", [](Json& j) { j["subscription"]["can_connect"] = "true"; }, "TypeError"},
      {"grace bad", [](Json& j) { j["subscription"]["grace_until"] = ""; },
       "Invalid date-time value"},
      {"state a string", [](Json& j) { j["subscription"]["subscription_state"] = "x"; },
       "subscription_state must be an object"},
      {"authority a string", [](Json& j) { j["commerce_authority"] = "x"; }, "ok"},
      // This desktop's channel has no authority: the answer reads as one without it.
      {"authority on linux_direct",
       [](Json& j) {
         // Nothing beyond schema, territory and channel is given, and the answer still reads, so
         // the missing fields are not reported for this channel. ClientCommerceAuthority::fromJson
         // on its own refuses the same channel as invalid; the leniency belongs to the snapshot.
         j["commerce_authority"] =
             Json::parse(R"({"schema":"vantorell.client-commerce-authority.v1",
             "territory":"RU","compiled_channel":"linux_direct"})");
       },
       "ok"},
      {"authority on a channel no build has",
       [](Json& j) {
         // The same partial object with an unknown channel fails the whole answer. An authority
         // that is not an object at all, as in the string case above, is let through instead.
         j["commerce_authority"] =
             Json::parse(R"({"schema":"vantorell.client-commerce-authority.v1",
             "territory":"RU","compiled_channel":"invalid"})");
       },
       "commerce authority channel is invalid"},
      {"devices an object", [](Json& j) { j["devices"] = Json::object(); }, "ok"},
  };
  // The snapshot is thrown away, so an "ok" entry proves only that nothing was thrown. The values
  // that lenient reads leave behind need a test of their own, like the next one.
  expectReaderTable(meAnswer(), cases,
                    [&](const Json& answer) { ClientMeSnapshot::fromJson(answer); });
}

TEST(ClientMeSnapshotTest, ListsThatAreNotListsReadEmptyAndSupportIsOptional) {
  Json answer = meAnswer();
  // An object in place of the list reads as no devices, whereas a wrong element inside a real list
  // is an error, as the table above shows.
  answer["devices"] = Json::object();
  answer.erase("device_inventory");
  answer.erase("support");
  auto me = ClientMeSnapshot::fromJson(answer);
  EXPECT_TRUE(me.devices.empty());
  EXPECT_TRUE(me.deviceInventory.empty());
  EXPECT_FALSE(me.account.helpUrl);
  EXPECT_FALSE(me.account.manageUrl);
  // The rest of the answer must still be read after the lenient parts.
  EXPECT_EQ(me.subscription.deviceLimit, 3);
}

TEST(ClientSubscriptionStateTest, ConsistencyRules) {
  struct Case {
    std::string traffic;
    std::string expiry;
    std::optional<int64_t> limit;
    std::optional<int64_t> used;
    bool expiresAt;
    std::string want;
  };
  // Shared by every forbidden combination except usage above the limit, which has its own message:
  // with a limit of 100, 100 used bytes pass and 101 fail.
  const std::string contradictory = "subscription_state is contradictory";
  // Bounded traffic needs a limit and unlimited traffic must not have one, though it may report
  // usage. Active and grace need an expiry date. Expired traffic goes with expired expiry and
  // without usage, so EXPIRED with GRACE is refused, as is UNKNOWN with EXPIRED. Stale traffic may
  // stand beside unknown or stale expiry, but unknown traffic beside stale expiry is
  // contradictory. State names match by exact case.
  const std::vector<Case> cases = {
      {"BOUNDED", "ACTIVE", 100, 100, true, "ok"},
      {"BOUNDED", "ACTIVE", 100, 101, true, "subscription_state usage exceeds limit"},
      {"BOUNDED", "ACTIVE", std::nullopt, 1, true, contradictory},
      {"UNLIMITED", "ACTIVE", 100, std::nullopt, true, contradictory},
      {"UNLIMITED", "ACTIVE", std::nullopt, 5, true, "ok"},
      {"BOUNDED", "ACTIVE", 100, std::nullopt, false, contradictory},
      {"BOUNDED", "GRACE", 100, std::nullopt, false, contradictory},
      {"EXPIRED", "EXPIRED", std::nullopt, std::nullopt, false, "ok"},
      {"EXPIRED", "EXPIRED", std::nullopt, 1, false, contradictory},
      {"EXPIRED", "GRACE", std::nullopt, std::nullopt, true, contradictory},
      {"UNKNOWN", "EXPIRED", std::nullopt, std::nullopt, false, contradictory},
      {"STALE", "UNKNOWN", std::nullopt, std::nullopt, false, "ok"},
      {"UNKNOWN", "STALE", std::nullopt, std::nullopt, false, contradictory},
      {"STALE", "STALE", std::nullopt, std::nullopt, false, "ok"},
      {"bounded", "ACTIVE", 100, std::nullopt, true,
       "subscription_state traffic state is unsupported"},
      {"BOUNDED", "Active", 100, std::nullopt, true,
       "subscription_state expiry state is unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.traffic + "/" + c.expiry);
    Json s = stateOf(c.traffic, c.expiry);
    // An unset value leaves its key out, so these cases test absence; the round-trip test below
    // covers explicit nulls.
    if (c.limit) s["traffic"]["limit_bytes"] = *c.limit;
    if (c.used) s["traffic"]["used_bytes"] = *c.used;
    if (c.expiresAt) s["expiry"]["expires_at"] = "2027-01-01T00:00:00+03:00";
    EXPECT_EQ(readOutcome([&] { ClientSubscriptionState::fromJson(s); }), c.want);
  }
  // With a whole section gone, the sections message is expected, not one about a state.
  Json s = stateOf("UNKNOWN", "UNKNOWN");
  s.erase("expiry");
  EXPECT_EQ(readOutcome([&] { ClientSubscriptionState::fromJson(s); }),
            "subscription_state sections are invalid");
  // Built again because the previous object has lost its expiry section, which would bring back
  // the sections error before the missing state could show.
  s = stateOf("UNKNOWN", "UNKNOWN");
  s["traffic"].erase("state");
  EXPECT_EQ(readOutcome([&] { ClientSubscriptionState::fromJson(s); }), "state is required");
}

TEST(ClientSubscriptionStateTest, WritesNullsAndReadsBackEqual) {
  Json s = stateOf("UNLIMITED", "GRACE");
  s["traffic"]["used_bytes"] = 7;
  // The offset is applied and the microseconds survive: 03:00:00.000250 at +03:00 is written back
  // as 00:00:00.000250Z.
  s["expiry"]["expires_at"] = "2027-01-01T03:00:00.000250+03:00";
  auto state = ClientSubscriptionState::fromJson(s);
  // The comparison is on text, so key order counts, and unset numbers must appear as null instead
  // of being dropped.
  EXPECT_EQ(state.toJson().dump(),
            R"({"schema":"vantorell.subscription-state.v1","traffic":{"state":"UNLIMITED",)"
            R"("limit_bytes":null,"used_bytes":7,"lifetime_used_bytes":null},)"
            R"("expiry":{"state":"GRACE","expires_at":"2027-01-01T00:00:00.000250Z"}})");
  // Reading back also proves that a null limit counts as no limit; otherwise UNLIMITED with
  // limit_bytes present would be contradictory.
  EXPECT_EQ(ClientSubscriptionState::fromJson(state.toJson()), state);
  EXPECT_EQ(std::hash<ClientSubscriptionState>()(ClientSubscriptionState::fromJson(state.toJson())),
            std::hash<ClientSubscriptionState>()(state));
}

TEST(ClientDeviceInventoryItemTest, IdsSourcesAndTimes) {
  struct Case {
    std::string item;
    std::optional<DeviceInventorySource> defaultSource;
    std::string want;  // "<id>|<device id>|<source wire>" or the error
  };
  const auto history = DeviceInventorySource::controlPlaneHistory;
  // The snake-case device id is tried first, and an empty or non-text one gives way to the
  // camel-case spelling, so 5 and "d2" yield d2. Times are stricter: a null first_seen_at gives
  // way, but a malformed one is an error even when firstSeenAt is good. Source names match by
  // exact case, so "remnawave_hwid" without a default leaves the source unset, shown as "-".
  const std::vector<Case> cases = {
      {R"({"deviceId":"d1"})", history, "CONTROL_PLANE_HISTORY:d1|d1|CONTROL_PLANE_HISTORY"},
      {R"({"deviceId":"d1"})", std::nullopt, "DEVICE_INVENTORY:d1|d1|-"},
      {R"({"deviceId":"d1","clientDeviceId":"c1"})", history, "c1|d1|CONTROL_PLANE_HISTORY"},
      {R"({"deviceId":"d1","id":"i1","source":"REMNAWAVE_HWID"})", history, "i1|d1|REMNAWAVE_HWID"},
      {R"({"deviceId":"d1","id":"","source":"remnawave_hwid"})", std::nullopt,
       "DEVICE_INVENTORY:d1|d1|-"},
      {R"({"device_id":"","deviceId":"d2"})", std::nullopt, "DEVICE_INVENTORY:d2|d2|-"},
      {R"({"device_id":5,"deviceId":"d2"})", std::nullopt, "DEVICE_INVENTORY:d2|d2|-"},
      {R"({"device_id":""})", std::nullopt, "device_id or deviceId is required"},
      {R"({"deviceId":"d1","source":4})", std::nullopt, "TypeError"},
      {R"({"deviceId":"d1","first_seen_at":"bad","firstSeenAt":"2026-01-01T00:00:00Z"})",
       std::nullopt, "Invalid date-time value"},
      {R"({"deviceId":"d1","first_seen_at":null,"firstSeenAt":"2026-01-01T00:00:00Z"})",
       std::nullopt, "DEVICE_INVENTORY:d1|d1|-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // Filled only if the read succeeds; after an error it stays empty and the error text is
    // compared instead.
    std::string got;
    std::string error = readOutcome([&] {
      auto item = ClientDeviceInventoryItem::fromJson(Json::parse(c.item), c.defaultSource);
      got = item.id + "|" + item.deviceId + "|" +
            (item.source ? std::string(account::deviceInventorySourceWire(*item.source)) : "-");
    });
    EXPECT_EQ(error == "ok" ? got : error, c.want);
  }
  // The table's outcome text holds no times, so the null case is read again to see that
  // firstSeenAt was really taken.
  auto item = ClientDeviceInventoryItem::fromJson(
      Json::parse(R"({"deviceId":"d1","first_seen_at":null,"firstSeenAt":"2026-01-01T00:00:00Z"})"),
      std::nullopt);
  EXPECT_EQ(item.firstSeenAt, base::time::parseIso8601("2026-01-01T00:00:00Z"));
}

// ---- commerce authority -------------------------------------------------------------------------

Json authority(const std::string& channel, const std::string& territory,
               const std::string& provider, const std::string& readiness, bool purchase,
               const std::string& purchaseReason, bool restore, const std::string& restoreReason,
               bool external, const std::string& externalReason,
               const std::vector<std::string>& reasons) {
  // Fills every field from the arguments without checking them, so contradictory combinations can
  // be built as easily as valid ones.
  Json a = Json::object();
  a["schema"] = "vantorell.client-commerce-authority.v1";
  a["territory"] = territory;
  a["compiled_channel"] = channel;
  // The list keeps the caller's order, which the consistency check depends on.
  a["reason_codes"] = reasons;
  a["provider_availability"] = provider;
  a["receipt_readiness"] = readiness;
  a["purchase"] = {{"allowed", purchase}, {"reason_code", purchaseReason}};
  a["restore"] = {{"allowed", restore}, {"reason_code", restoreReason}};
  a["external_management"] = {{"allowed", external}, {"reason_code", externalReason}};
  return a;
}

TEST(ClientCommerceAuthorityTest, ConsistencyTable) {
  const std::string cci = "compiled_context_invalid";
  // Refuses all three actions for one and the same reason, which is also the only entry in the
  // list.
  auto row1 = [&](const std::string& channel, const std::string& readiness) {
    return authority(channel, "RU", "available", readiness, false, cci, false, cci, false, cci,
                     {cci});
  };
  // Restore is the one allowed action. Purchase and external management are both refused as
  // restore-only, while the reason list is left to the case.
  auto store = [&](const std::string& channel, const std::string& readiness,
                   std::vector<std::string> reasons) {
    return authority(channel, "RU", "available", readiness, false, "channel_restore_only", true,
                     "restore_available", false, "channel_restore_only", reasons);
  };
  // Purchase and external management share one flag and one reason, and restore is allowed. The
  // list is that reason followed by restore_available, so a case varies only territory, provider
  // and outcome.
  auto direct = [&](const std::string& channel, const std::string& territory,
                    const std::string& provider, bool allowed, const std::string& reason) {
    return authority(channel, territory, provider, "not_required", allowed, reason, true,
                     "restore_available", allowed, reason, {reason, "restore_available"});
  };
  const std::string bad = "commerce authority is contradictory";
  struct Case {
    std::string name;
    Json json;
    std::string want;
  };
  // The reason list must match exactly, order included: a ready store has two reasons, and one
  // that is not ready needs receipt_verification_not_ready between them. A store with readiness
  // not_required is contradictory even when everything is refused, while a direct channel accepts
  // it. In BY an allowed purchase is contradictory and territory_blocked is the accepted reason.
  // In GLOBAL, provider_unavailable passes only when the provider really is unavailable.
  const std::vector<Case> cases = {
      {"store ready row 6",
       store("google_play", "ready", {"channel_restore_only", "restore_available"}), "ok"},
      {"store ready reasons swapped",
       store("google_play", "ready", {"restore_available", "channel_restore_only"}), bad},
      {"store not ready with row 6 reasons",
       store("app_store", "not_ready", {"channel_restore_only", "restore_available"}), bad},
      {"store not ready row 5",
       store("app_store", "not_ready",
             {"channel_restore_only", "receipt_verification_not_ready", "restore_available"}),
       "ok"},
      {"store not required", store("app_store", "not_required", {"channel_restore_only"}), bad},
      {"store row 1", row1("google_play", "not_ready"), "ok"},
      {"store row 1 not required", row1("google_play", "not_required"), bad},
      {"direct row 1", row1("macos_direct", "not_required"), "ok"},
      {"BY row 4", direct("windows_direct", "BY", "available", true, "external_account_available"),
       bad},
      {"BY row 2", direct("windows_direct", "BY", "available", false, "territory_blocked"), "ok"},
      {"GLOBAL available row 3",
       direct("windows_direct", "GLOBAL", "available", false, "provider_unavailable"), bad},
      {"GLOBAL unavailable row 3",
       direct("windows_direct", "GLOBAL", "unavailable", false, "provider_unavailable"), "ok"},
      {"RU available row 4",
       direct("android_direct", "RU", "available", true, "external_account_available"), "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readOutcome([&] { ClientCommerceAuthority::fromJson(c.json); }), c.want);
  }
}

TEST(ClientCommerceAuthorityTest, ReaderMessagesInOrder) {
  // A consistent authority, so that each change below is the sole cause of its error.
  Json valid =
      authority("android_direct", "RU", "available", "not_required", true,
                "external_account_available", true, "restore_available", true,
                "external_account_available", {"external_account_available", "restore_available"});
  using Case = ReaderCase;
  // Values match by exact case, which "ru", "Territory_Blocked" and "notReady" show. Nine copies
  // of a valid reason are refused as a list, not as a contradiction. A mistyped flag or provider
  // gets its field's own message here, unlike can_connect in the snapshot, which gives a type
  // error.
  const std::vector<Case> cases = {
      {"schema", [](Json& j) { j["schema"] = "vantorell.client-commerce-authority.v2"; },
       "commerce authority schema is unsupported"},
      {"territory", [](Json& j) { j["territory"] = "ru"; },
       "commerce authority territory is invalid"},
      {"channel", [](Json& j) { j["compiled_channel"] = "linux_direct"; },
       "commerce authority channel is invalid"},
      {"reasons not a list", [](Json& j) { j["reason_codes"] = "x"; },
       "commerce authority reasons are invalid"},
      {"nine reasons",
       [](Json& j) { j["reason_codes"] = std::vector<std::string>(9, "restore_available"); },
       "commerce authority reasons are invalid"},
      {"reason in another case", [](Json& j) { j["reason_codes"][0] = "Territory_Blocked"; },
       "commerce authority reason is invalid"},
      {"provider", [](Json& j) { j["provider_availability"] = true; },
       "commerce authority provider availability is invalid"},
      {"readiness", [](Json& j) { j["receipt_readiness"] = "notReady"; },
       "commerce authority receipt readiness is invalid"},
      {"purchase missing", [](Json& j) { j.erase("purchase"); }, "purchase is required"},
      {"allowed text", [](Json& j) { j["restore"]["allowed"] = "true"; },
       "commerce authority allowed is invalid"},
      {"reason missing", [](Json& j) { j["external_management"].erase("reason_code"); },
       "commerce authority reason is invalid"},
  };
  expectReaderTable(valid, cases, [&](const Json& j) { ClientCommerceAuthority::fromJson(j); });
  EXPECT_EQ(_clientCommerceReasonCodeWire(ClientCommerceReasonCode::receiptVerificationNotReady),
            "receipt_verification_not_ready");
  // Reads the same authority through the snapshot: android_direct is kept, where linux_direct
  // would be read without error and the snapshot carry on.
  Json me = meAnswer();
  me["commerce_authority"] = valid;
  EXPECT_EQ(ClientMeSnapshot::fromJson(me).commerceAuthority->purchase.reasonCode,
            ClientCommerceReasonCode::externalAccountAvailable);
}

// ---- fetchMe ----------------------------------------------------------------------------------

class FetchMeTest : public ControlPlaneFixture {
 protected:
  FetchMeTest() { loneBase = true; }
  std::shared_ptr<HttpControlPlaneClient> client = make("https://api.vantorell.app/v1");
  // The client's base with /client/me added. Answers are queued under this address, so it has to
  // change together with the base above.
  const std::string url = "https://api.vantorell.app/v1/client/me";
};

TEST_F(FetchMeTest, ConcurrentReadsWithOneTokenShareOneRequest) {
  ScriptedAnswer slow = ScriptedAnswer::json(200, meAnswer().dump());
  // Holds the first request open long enough for the second call to arrive while it is still
  // pending.
  slow.headDelay = milliseconds(100);
  http->enqueue(url, slow);
  // Meant for the third call. If sharing broke, the second call would send a request of its own
  // and the count of one below would fail.
  http->enqueue(url, ScriptedAnswer::json(200, meAnswer().dump()));
  auto a = client->fetchMe("tok-1");
  auto b = client->fetchMe("tok-1");
  EXPECT_EQ(a.identity(), b.identity());
  auto [first, e1] = settle(a);
  auto [second, e2] = settle(b);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  ASSERT_EQ(http->requests().size(), 1u);
  EXPECT_EQ(*http->requests()[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(*http->requests()[0].header("x-vantorell-client-territory"), "RU");

  // Sharing ends with the request: once it has settled, the same token leads to a new request, not
  // to a remembered answer.
  auto [third, e3] = settle(client->fetchMe("tok-1"));
  EXPECT_TRUE(third);
  EXPECT_EQ(http->requests().size(), 2u);
}

TEST_F(FetchMeTest, ASharedFailureIsTheSameErrorAndDifferentTokensNeverShare) {
  // Delayed for the same reason as above, so that the second call joins before the refusal
  // arrives.
  ScriptedAnswer refused = ScriptedAnswer::json(401, R"({"code":"TOKEN_EXPIRED"})");
  refused.headDelay = milliseconds(100);
  http->enqueue(url, refused);
  http->enqueue(url, ScriptedAnswer::json(200, meAnswer().dump()));
  auto a = client->fetchMe("tok-1");
  auto b = client->fetchMe("tok-1");
  // Differs from the other token by a trailing space alone. Tokens are compared as they stand,
  // without trimming, so this call must not join the pending request.
  auto c = client->fetchMe("tok-1 ");
  EXPECT_NE(a.identity(), c.identity());
  auto [v1, e1] = settle(a);
  auto [v2, e2] = settle(b);
  auto [v3, e3] = settle(c);
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(e1, e2);  // one exception object
  // The error text carries the status and not the code from the body.
  EXPECT_EQ(platform::errorText(e1), "ControlPlaneException(401)");
  EXPECT_TRUE(v3);
  // Three calls make two requests: one shared by the equal tokens, one for the third.
  EXPECT_EQ(http->requests().size(), 2u);
}

}  // namespace
}  // namespace clientcore::network
