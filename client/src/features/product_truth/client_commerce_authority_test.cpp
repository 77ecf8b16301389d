/*
 * Checks the commerce record from raw JSON through to the final yes/no answers. The reader tests
 * start from one valid JSON object, break parts of it and compare the exact error text, which also
 * pins the order of the reader's checks. The consistency and resolution tests build records
 * directly through the row helpers, so they can form contradictory records that the reader would
 * refuse. The last tests set the resolved flags by hand and try addresses and hand-off paths
 * against them, independent of any record.
 */
#include "client/src/features/product_truth/client_commerce_authority.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/async/errors.h"

namespace clientcore::product_truth {
namespace {

using base::json::Json;
using RC = ClientCommerceReasonCode;

// Takes a real bool and a text reason, so cases that need a wrong type or a missing key edit the
// object afterwards.
Json action(bool allowed, const char* reason) {
  return Json{{"allowed", allowed}, {"reason_code", reason}};
}

// Row 4: a direct channel outside BY with the provider available.
Json directAvailable(const char* channel = "android_direct", const char* territory = "RU") {
  // The defaults form an object the reader accepts unchanged, as the "valid" case proves. A test
  // that edits one field therefore knows that this field caused the failure.
  return Json{{"schema", "vantorell.client-commerce-authority.v1"},
              {"territory", territory},
              {"compiled_channel", channel},
              {"provider_availability", "available"},
              {"receipt_readiness", "not_required"},
              {"purchase", action(true, "external_account_available")},
              {"restore", action(true, "restore_available")},
              {"external_management", action(true, "external_account_available")},
              {"reason_codes", {"external_account_available", "restore_available"}}};
}

// Folds success and failure into one string that the tables can compare. The specific handler
// stands before the general one, and the "<other> " prefix keeps an unexpected exception type from
// matching an expected message, even if its text is the same.
std::string readError(const Json& object) {
  try {
    ClientCommerceAuthority::fromJson(object);
  } catch (const base::async::FormatException& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<other> ") + e.what();
  }
  return "ok";
}

TEST(CommerceAuthorityReaderTest, OneCasePerMessage) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string want;
  };
  // Each entry pairs an edit with the exact message it must produce. The edits go from absent keys
  // to wrong types, wrong case and unknown values, so a reader that coerced "true" to a bool or
  // ignored case would fail here.
  const Case cases[] = {
      {"valid", [](Json&) {}, "ok"},
      {"schema absent", [](Json& j) { j.erase("schema"); },
       "commerce authority schema is unsupported"},
      {"schema other", [](Json& j) { j["schema"] = "vantorell.client-commerce-authority.v2"; },
       "commerce authority schema is unsupported"},
      {"territory lower case", [](Json& j) { j["territory"] = "ru"; },
       "commerce authority territory is invalid"},
      {"territory number", [](Json& j) { j["territory"] = 7; },
       "commerce authority territory is invalid"},
      {"channel linux_direct", [](Json& j) { j["compiled_channel"] = "linux_direct"; },
       "commerce authority channel is invalid"},
      {"channel invalid", [](Json& j) { j["compiled_channel"] = "invalid"; },
       "commerce authority channel is invalid"},
      {"reasons not a list", [](Json& j) { j["reason_codes"] = "restore_available"; },
       "commerce authority reasons are invalid"},
      {"reasons absent", [](Json& j) { j.erase("reason_codes"); },
       "commerce authority reasons are invalid"},
      {"reason in other case", [](Json& j) { j["reason_codes"][0] = "Territory_Blocked"; },
       "commerce authority reason is invalid"},
      {"reason not text", [](Json& j) { j["reason_codes"][0] = 1; },
       "commerce authority reason is invalid"},
      {"provider other", [](Json& j) { j["provider_availability"] = "maybe"; },
       "commerce authority provider availability is invalid"},
      {"readiness other", [](Json& j) { j["receipt_readiness"] = "NOT_REQUIRED"; },
       "commerce authority receipt readiness is invalid"},
      {"purchase absent", [](Json& j) { j.erase("purchase"); }, "purchase is required"},
      {"restore a list", [](Json& j) { j["restore"] = Json::array(); }, "restore is required"},
      {"external management absent", [](Json& j) { j.erase("external_management"); },
       "external_management is required"},
      {"allowed as text", [](Json& j) { j["purchase"]["allowed"] = "true"; },
       "commerce authority allowed is invalid"},
      {"reason code absent", [](Json& j) { j["restore"].erase("reason_code"); },
       "commerce authority reason is invalid"},
      // Only "allowed" and "reason_code" are looked at inside an action.
      {"blank extra key in an action", [](Json& j) { j["purchase"][" "] = 1; }, "ok"},
      {"contradictory", [](Json& j) { j["purchase"]["allowed"] = false; },
       "commerce authority is contradictory"},
      // Two broken steps: the earlier one names the failure.
      {"territory and channel",
       [](Json& j) {
         // Both values are bad, and the territory message must win, so territory has to be checked
         // before channel.
         j["territory"] = "XX";
         j["compiled_channel"] = "x";
       },
       "commerce authority territory is invalid"},
      {"reasons and provider",
       [](Json& j) {
         // The reasons sit after the provider in the JSON text but are checked before it, so the
         // expected message is the one about reasons.
         j["reason_codes"] = 1;
         j["provider_availability"] = 1;
       },
       "commerce authority reasons are invalid"},
      {"purchase broken before restore absent",
       [](Json& j) {
         // Purchase must be read in full before restore is looked at. If the reader first checked
         // that all three actions were present, this would report "restore is required" instead.
         j["purchase"]["allowed"] = 1;
         j.erase("restore");
       },
       "commerce authority allowed is invalid"},
      {"purchase reason before restore",
       [](Json& j) {
         // The same rule for the second field of an action: a bad purchase reason is reported
         // ahead of a restore that is not an object.
         j["purchase"]["reason_code"] = "x";
         j["restore"] = 1;
       },
       "commerce authority reason is invalid"},
      {"restore absent before external allowed",
       [](Json& j) {
         // Restore comes before external management, so its absence hides the wrong type of the
         // later "allowed".
         j.erase("restore");
         j["external_management"]["allowed"] = 1;
       },
       "restore is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case keeps one edit from leaking into the next.
    Json j = directAvailable();
    c.change(j);
    EXPECT_EQ(readError(j), c.want);
  }
  // None of these shapes holds a schema, so each must stop at the first check. Null, a number,
  // text and a list must give that message too, not an exception from looking up a key in
  // something that is not an object.
  for (const Json& shape : {Json(), Json(1), Json("x"), Json::array(), Json::object()}) {
    EXPECT_EQ(readError(shape), "commerce authority schema is unsupported") << shape.dump();
  }
}

TEST(CommerceAuthorityReaderTest, ReasonCountLimit) {
  Json j = directAvailable();
  j["reason_codes"] = Json::array();
  // Repeats one reason eight times: the reader counts entries and does not object to duplicates at
  // this step.
  for (int i = 0; i < 8; ++i) j["reason_codes"].push_back("restore_available");
  // A deliberately bad later field works as a marker. Seeing its message proves that the reasons
  // step was passed, which a bare "ok" could not show here because the repeated reasons would not
  // fit the record.
  j["provider_availability"] = "bogus";
  // Eight entries pass the count and the next step fails.
  EXPECT_EQ(readError(j), "commerce authority provider availability is invalid");
  // The ninth entry crosses the limit, and the message moves back to the reasons even though the
  // provider is still bad.
  j["reason_codes"].push_back("restore_available");
  EXPECT_EQ(readError(j), "commerce authority reasons are invalid");
  j["reason_codes"] = Json::array();
  // The entries are numbers, and a single numeric entry gives "reason is invalid". Getting the
  // list message instead shows that the count is checked before the entries are read.
  for (int i = 0; i < 100000; ++i) j["reason_codes"].push_back(i);
  EXPECT_EQ(readError(j), "commerce authority reasons are invalid");
}

// Arguments are passed on by position. Purchase, restore and external share one type, so swapping
// two of them would still compile and would quietly build a different record.
ClientCommerceAuthority make(std::string channel, std::string territory,
                             ClientCommerceProviderAvailability provider,
                             ClientCommerceReceiptReadiness readiness,
                             ClientCommerceActionAuthority purchase,
                             ClientCommerceActionAuthority restore,
                             ClientCommerceActionAuthority external, std::vector<RC> reasons) {
  return {territory, channel, provider, readiness, purchase, restore, external, reasons};
}

using P = ClientCommerceProviderAvailability;
using Rd = ClientCommerceReceiptReadiness;

// Readiness has no default because the accepted value depends on the channel: the table below
// takes notReady for app_store and notRequired for android_direct, and refuses the opposite
// pairings. All three actions are denied for the same reason, which is listed once.
ClientCommerceAuthority row1(std::string channel, Rd readiness) {
  return make(channel, "RU", P::available, readiness, {false, RC::compiledContextInvalid},
              {false, RC::compiledContextInvalid}, {false, RC::compiledContextInvalid},
              {RC::compiledContextInvalid});
}
// Purchase and external management are denied while restore stays open. The territory is a
// parameter so that the same record can be moved out of BY, where it must be refused.
ClientCommerceAuthority row2(std::string channel, std::string territory = "BY") {
  return make(channel, territory, P::available, Rd::notRequired, {false, RC::territoryBlocked},
              {true, RC::restoreAvailable}, {false, RC::territoryBlocked},
              {RC::territoryBlocked, RC::restoreAvailable});
}
// Has the shape of row 2, but the denial comes from the provider being unavailable, so the
// provider value and the reason must change together.
ClientCommerceAuthority row3(std::string channel, std::string territory = "RU") {
  return make(channel, territory, P::unavailable, Rd::notRequired, {false, RC::providerUnavailable},
              {true, RC::restoreAvailable}, {false, RC::providerUnavailable},
              {RC::providerUnavailable, RC::restoreAvailable});
}
// The one row that allows all three actions. Provider and territory can be overridden to build
// near misses, since unavailable or BY contradicts the permissions given here.
ClientCommerceAuthority row4(std::string channel, std::string territory = "RU",
                             P provider = P::available) {
  return make(channel, territory, provider, Rd::notRequired, {true, RC::externalAccountAvailable},
              {true, RC::restoreAvailable}, {true, RC::externalAccountAvailable},
              {RC::externalAccountAvailable, RC::restoreAvailable});
}
// The reasons include receiptVerificationNotReady, so passing ready leaves a record that disagrees
// with itself. The row 5 near miss relies on this.
ClientCommerceAuthority row5(std::string channel, Rd readiness = Rd::notReady) {
  return make(channel, "GLOBAL", P::unavailable, readiness, {false, RC::channelRestoreOnly},
              {true, RC::restoreAvailable}, {false, RC::channelRestoreOnly},
              {RC::channelRestoreOnly, RC::receiptVerificationNotReady, RC::restoreAvailable});
}
// The ready counterpart of row 5: the receipt reason is gone and two reasons remain, in an order
// that matters.
ClientCommerceAuthority row6(std::string channel, Rd readiness = Rd::ready) {
  return make(channel, "BY", P::available, readiness, {false, RC::channelRestoreOnly},
              {true, RC::restoreAvailable}, {false, RC::channelRestoreOnly},
              {RC::channelRestoreOnly, RC::restoreAvailable});
}

// Accepted rows stand next to copies that differ in one respect, so a rule that is too loose fails
// on the copy and one that is too strict fails on the row itself.
TEST(CommerceConsistencyTest, RowsAndNearMisses) {
  struct Case {
    const char* name;
    ClientCommerceAuthority authority;
    bool want;
  };
  auto swapped = row6("google_play");
  // Same reasons in reverse order. The record must be refused, so the list is compared as a
  // sequence and not as a set.
  std::swap(swapped.reasonCodes[0], swapped.reasonCodes[1]);
  auto row4WithBy = row4("macos_direct", "BY");
  auto row1StoreNotRequired = row1("google_play", Rd::notRequired);
  auto row1DirectNotReady = row1("windows_direct", Rd::notReady);
  auto row4ProviderUnavailable = row4("android_direct", "RU", P::unavailable);
  auto row3Available = row3("windows_direct", "GLOBAL");
  // Only the provider is flipped after building, which leaves providerUnavailable as the stated
  // reason beside a provider marked available.
  row3Available.providerAvailability = P::available;
  const Case cases[] = {
      {"row 1 store", row1("app_store", Rd::notReady), true},
      {"row 1 direct", row1("android_direct", Rd::notRequired), true},
      {"row 1 direct in BY",
       [] {
         // The helper fixes the territory to RU, so a local copy is changed to BY. It must still
         // be valid, which shows that this row is not tied to one territory.
         auto a = row1("macos_direct", Rd::notRequired);
         a.territory = "BY";
         return a;
       }(),
       true},
      {"row 1 store readiness not_required", row1StoreNotRequired, false},
      {"row 1 direct readiness not_ready", row1DirectNotReady, false},
      {"row 2", row2("windows_direct"), true},
      {"row 2 outside BY", row2("windows_direct", "RU"), false},
      {"row 3", row3("macos_direct"), true},
      {"row 3 with provider available", row3Available, false},
      {"row 4", row4("android_direct"), true},
      {"row 4 GLOBAL", row4("windows_direct", "GLOBAL"), true},
      {"row 4 in BY", row4WithBy, false},
      {"row 4 with provider unavailable", row4ProviderUnavailable, false},
      {"row 4 on a store channel", row4("google_play"), false},
      {"row 5", row5("app_store"), true},
      {"row 5 ready", row5("app_store", Rd::ready), false},
      {"row 6", row6("google_play"), true},
      {"row 6 not ready", row6("app_store", Rd::notReady), false},
      {"row 6 reasons swapped", swapped, false},
      {"row 6 not required", row6("google_play", Rd::notRequired), false},
      {"row 5 on a direct channel", row5("android_direct", Rd::notRequired), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(network::_isValidClientCommerceAuthority(c.authority), c.want);
  }
}

TEST(CommerceAuthorityReaderTest, WritesKeysInOrderAndReadsBackEqual) {
  auto a = row5("app_store");
  // Comparing the dumped text, not parsed objects, makes key order part of the expectation.
  // Reordering the writer would fail here even though the JSON would mean the same.
  EXPECT_EQ(
      a.toJson().dump(),
      R"({"schema":"vantorell.client-commerce-authority.v1","territory":"GLOBAL",)"
      R"("compiled_channel":"app_store","provider_availability":"unavailable",)"
      R"("receipt_readiness":"not_ready","purchase":{"allowed":false,"reason_code":)"
      R"("channel_restore_only"},"restore":{"allowed":true,"reason_code":"restore_available"},)"
      R"("external_management":{"allowed":false,"reason_code":"channel_restore_only"},)"
      R"("reason_codes":["channel_restore_only","receipt_verification_not_ready",)"
      R"("restore_available"]})");
  // One record from each row goes through the writer and back. Each channel and readiness pair
  // must be a valid one, because the reader throws on a contradictory record and the test would
  // end there.
  for (const auto& authority :
       {a, row1("google_play", Rd::notReady), row2("macos_direct"), row3("android_direct"),
        row4("windows_direct"), row6("app_store")}) {
    auto back = ClientCommerceAuthority::fromJson(authority.toJson());
    EXPECT_EQ(back, authority);
    EXPECT_EQ(back.hash(), authority.hash());
  }
  // Differs from the default row 4 in territory alone, GLOBAL against RU, so equality has to
  // include that field.
  auto other = row4("windows_direct");
  other.territory = "GLOBAL";
  EXPECT_NE(other, row4("windows_direct"));
  ClientCommerceActionAuthority x{true, RC::restoreAvailable};
  ClientCommerceActionAuthority y{true, RC::restoreAvailable};
  EXPECT_EQ(x, y);
  // Equal values must hash alike. Nothing is asserted about the hashes of unequal values, since
  // two of those may collide.
  EXPECT_EQ(x.hash(), y.hash());
  EXPECT_NE(x, (ClientCommerceActionAuthority{false, RC::restoreAvailable}));
}

TEST(CommerceResolutionTest, AgainstContracts) {
  using D = ClientDistributionChannel;
  using M = ClientProductMarket;
  using Pl = ClientProductPlatform;
  // These contracts share a platform and differ in market or channel, so each mismatch can be
  // tried separately against the same row helpers.
  const auto androidRu =
      CompiledClientProductContract::resolve(D::androidDirect, M::ru, Pl::android);
  const auto androidBy =
      CompiledClientProductContract::resolve(D::androidDirect, M::by, Pl::android);
  const auto play = CompiledClientProductContract::resolve(D::googlePlay, M::ru, Pl::android);
  const auto linux = *compiledClientProductContractForRuntime("direct", "linux");

  // Market, channel and record all agree, and the record allows everything. The third flag also
  // needs the contract's posture to be externalAccountOnly, so this case covers that condition as
  // well.
  EXPECT_EQ(resolveClientCommerceAuthority(androidRu, row4("android_direct")),
            (ResolvedClientCommerceAuthority{true, true, true}));
  // The record says RU and the contract is for BY, so resolution stops at the market comparison.
  // Restore is lost too, although row 2 shows that this contract permits it.
  EXPECT_EQ(resolveClientCommerceAuthority(androidBy, row4("android_direct")),
            ResolvedClientCommerceAuthority::unresolved());
  // With the territory matching, the two denials come from the record, and restore passes because
  // both sides allow it.
  EXPECT_EQ(resolveClientCommerceAuthority(androidBy, row2("android_direct")),
            (ResolvedClientCommerceAuthority{false, true, false}));
  // A store build may restore but never buys: the contract lacks purchase and its posture is
  // restore-only even where the service would allow more.
  auto playRow6 = row6("google_play");
  // Row 6 is built for BY, while the play contract is for RU. Without this change the market
  // comparison would give the all-false value and the restore result would not be tested.
  playRow6.territory = "RU";
  EXPECT_EQ(resolveClientCommerceAuthority(play, playRow6),
            (ResolvedClientCommerceAuthority{false, true, false}));
  EXPECT_EQ(resolveClientCommerceAuthority(std::nullopt, row4("android_direct")),
            ResolvedClientCommerceAuthority::unresolved());
  EXPECT_EQ(resolveClientCommerceAuthority(androidRu, std::nullopt),
            ResolvedClientCommerceAuthority::unresolved());
  auto contradictory = row4("android_direct");
  // Territory and channel still match, so the consistency check is what refuses the record. The
  // expected value is all false: restore does not survive, although its own fields were left
  // alone.
  contradictory.purchase.allowed = false;
  EXPECT_EQ(resolveClientCommerceAuthority(androidRu, contradictory),
            ResolvedClientCommerceAuthority::unresolved());

  // The Linux build never resolves, whatever valid authority it is given, nor without one.
  EXPECT_EQ(resolveClientCommerceAuthority(linux, std::nullopt),
            ResolvedClientCommerceAuthority::unresolved());
  for (const char* channel :
       {"android_direct", "google_play", "app_store", "macos_direct", "windows_direct"}) {
    for (const char* territory : {"RU", "BY", "GLOBAL"}) {
      // Seven records for each of 5 channels and 3 territories give 105 attempts. Some are
      // contradictory, which does no harm because the expected answer is the same. The loop
      // variable is a copy since its territory is overwritten on the next line.
      for (auto a : {row1(channel, Rd::notReady), row1(channel, Rd::notRequired), row2(channel),
                     row3(channel), row4(channel), row5(channel), row6(channel)}) {
        a.territory = territory;
        SCOPED_TRACE(std::string(channel) + " " + territory);
        EXPECT_EQ(resolveClientCommerceAuthority(linux, a),
                  ResolvedClientCommerceAuthority::unresolved());
      }
    }
  }
}

TEST(CommerceResolutionTest, SupportUrls) {
  // All flags are false by default, so every address has to pass the word scan. The second value
  // sets external management alone, which skips that scan.
  const ResolvedClientCommerceAuthority closed;
  const ResolvedClientCommerceAuthority managed{false, false, true};
  struct Case {
    const char* name;
    std::optional<std::string> url;
    bool want;
  };
  // The accepted cases guard against matching too much: payload, checkouts and pay2 contain
  // billing words but are longer runs. The refused ones cover each place a word can hide, such as
  // %70ay decoding to pay, or sub%73cribe to subscribe. A plus becomes a blank in the query and
  // stays a plus in the path, yet it separates words either way. The huge case has over 100000
  // bytes, beyond the limit of 65536.
  const Case cases[] = {
      {"plain help page", "https://vantorell.app/help/faq?topic=login", true},
      {"query value Payment", "https://vantorell.app/help?topic=Payment", false},
      {"host word", "https://billing.vantorell.app/", false},
      {"path word", "https://vantorell.app/account/Manage", false},
      {"query key", "https://vantorell.app/help?renew=1", false},
      {"inside a longer run", "https://vantorell.app/payload/checkouts", true},
      {"split by hyphens", "https://vantorell.app/how-to-pay", false},
      {"split by underscore", "https://vantorell.app/x_tariff_y", false},
      {"percent-encoded path", "https://vantorell.app/%70ay", false},
      {"percent-encoded query", "https://vantorell.app/?q=sub%73cribe", false},
      {"plus in query is a blank", "https://vantorell.app/?q=see+pricing", false},
      {"plus in path is kept", "https://vantorell.app/a+upgrade", false},
      {"digits make another run", "https://vantorell.app/pay2", true},
      {"telegram handle", "https://t.me/vantorell_support_bot", true},
      {"blanks around", "   https://vantorell.app/help  ", true},
      {"empty", "", false},
      {"blank", "   ", false},
      {"none", std::nullopt, false},
      {"bad escape in path", "https://vantorell.app/%zz", false},
      {"bad escape in query", "https://vantorell.app/?a=%e", false},
      {"escape giving invalid UTF-8", "https://vantorell.app/%ff", false},
      {"raw invalid UTF-8", "https://vantorell.app/\xff", false},
      {"bad port", "https://vantorell.app:99999999999/", false},
      {"huge", "https://vantorell.app/" + std::string(100000, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> url;
    // Assigned only when there is a value, so a missing address stays distinct from an empty one.
    // The view points into the table entry, which outlives the calls below.
    if (c.url) url = *c.url;
    EXPECT_EQ(closed.allowsSupportUrl(url), c.want);
    // Holds for every row, including the missing, malformed and oversized addresses, because the
    // flag is tested before the address.
    EXPECT_TRUE(managed.allowsSupportUrl(url));
  }
}

TEST(CommerceResolutionTest, NoSubscriptionHandoff) {
  // Each value sets a single flag, so an intent that consulted the wrong flag would give the wrong
  // answer in at least one case.
  const ResolvedClientCommerceAuthority purchaseOnly{true, false, false};
  const ResolvedClientCommerceAuthority restoreOnly{false, true, false};
  struct Case {
    const char* name;
    const ResolvedClientCommerceAuthority* authority;
    std::optional<std::string> intent;
    std::vector<std::string> path;
    bool want;
  };
  // The first case trims and lower-cases " Purchase " and drops the empty last segment, leaving
  // account, subscription. A leading "ru" is accepted because only the end of the path is
  // compared, while a trailing "x" moves the suffix away from the end and is refused. The
  // one-segment path must fail on length before any comparison.
  const Case cases[] = {
      {"purchase with blanks and an empty last segment",
       &purchaseOnly,
       " Purchase ",
       {"Account", "Subscription", ""},
       true},
      {"purchase not allowed", &restoreOnly, "purchase", {"account", "subscription"}, false},
      {"activate not allowed", &purchaseOnly, "activate", {"account", "activation"}, false},
      {"activate allowed", &restoreOnly, "ACTIVATE", {"ru", " account ", "activation"}, true},
      {"activate wrong suffix", &restoreOnly, "activate", {"account", "subscription"}, false},
      {"path shorter than suffix", &purchaseOnly, "purchase", {"subscription"}, false},
      {"other intent", &purchaseOnly, "renew", {"account", "subscription"}, false},
      {"no intent", &purchaseOnly, std::nullopt, {"account", "subscription"}, false},
      {"suffix not at the end", &purchaseOnly, "purchase", {"account", "subscription", "x"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> intent;
    // An absent intent stays absent here and must be refused even though the path and the flag
    // would suit a purchase.
    if (c.intent) intent = *c.intent;
    EXPECT_EQ(c.authority->allowsNoSubscriptionHandoffDestination(intent, c.path), c.want);
  }
}

}  // namespace
}  // namespace clientcore::product_truth

namespace clientcore::product_truth {
namespace {

// Any shape at any key, at the top or inside an action, ends in one of the reader's own messages.
TEST(CommerceAuthorityReaderTest, AnyShapeEndsInAListedFormatError) {
  // "ok" belongs in the set because some replacements leave the object valid, for example "RU" as
  // the territory or true as an "allowed" value. Text starting with "<other> " is not listed, so
  // any other exception type fails the test.
  const std::set<std::string> listed = {
      "ok",
      "commerce authority schema is unsupported",
      "commerce authority territory is invalid",
      "commerce authority channel is invalid",
      "commerce authority reasons are invalid",
      "commerce authority reason is invalid",
      "commerce authority provider availability is invalid",
      "commerce authority receipt readiness is invalid",
      "purchase is required",
      "restore is required",
      "external_management is required",
      "commerce authority allowed is invalid",
      "commerce authority is contradictory",
  };
  // Covers null, a bool, numbers, text, and empty and filled containers, so each key meets both
  // wrong types and right types with unusual content.
  const std::vector<Json> shapes = {Json(),           Json(true),    Json(0),       Json(-1.5),
                                    Json(""),         Json("RU"),    Json::array(), Json::object(),
                                    Json::array({1}), Json{{"a", 1}}};
  const Json valid = directAvailable();
  for (const auto& [key, _] : valid.items()) {
    for (const auto& shape : shapes) {
      // Works on a copy, so exactly one key is wrong at a time and the valid object stays intact
      // for the next round.
      Json top = valid;
      top[key] = shape;
      EXPECT_TRUE(listed.contains(readError(top))) << key << " = " << shape.dump();
      Json without = valid;
      without.erase(key);
      EXPECT_TRUE(listed.contains(readError(without))) << key;
      // Goes one level down for the keys that hold objects, which are the three actions. The shape
      // replaces one inner field while the other keeps its valid value.
      if (valid[key].is_object()) {
        for (const char* inner : {"allowed", "reason_code"}) {
          Json nested = valid;
          nested[key][inner] = shape;
          EXPECT_TRUE(listed.contains(readError(nested)))
              << key << "." << inner << " = " << shape.dump();
        }
      }
    }
  }
}

}  // namespace
}  // namespace clientcore::product_truth
