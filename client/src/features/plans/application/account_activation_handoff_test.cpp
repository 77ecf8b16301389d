/*
 * Pins down the no-plan card and its browser address at three depths: the raw address builder, the
 * approval on top of it, and the finished card that shows the result. The table tests run their
 * rows through one function and name the failing row with SCOPED_TRACE. Small factories supply the
 * environment, contract and authority, so a row states just what it varies. Where whole addresses
 * are compared, both sides are lower-cased first, because percent escapes may differ in letter
 * case.
 */
#include "client/src/features/plans/application/account_activation_handoff.h"

#include <gtest/gtest.h>

#include "base/text/text.h"

namespace clientcore::plans {
namespace {

using product_truth::ClientDistributionChannel;
using product_truth::ClientProductMarket;
using product_truth::ClientProductPlatform;
using product_truth::CompiledClientProductContract;
using product_truth::ResolvedClientCommerceAuthority;

// The API base and flavor stay fixed so that the web base alone differs between rows. Malformed
// bases such as one without a scheme take the same route through fromSettings.
platform::AppEnvironment environmentWithWeb(const std::string& web) {
  platform::BuildSettings settings;
  settings.apiBaseUrl = "https://api.vantorell.app/v1";
  settings.webBaseUrl = web;
  settings.flavor = "prod";
  return platform::AppEnvironment::fromSettings(settings);
}

// The expected addresses take clientPlatform=windows and channel=direct from this contract, not
// from the platform argument: the row that passes " IOS " still expects windows in its query.
CompiledClientProductContract windowsContract() {
  return CompiledClientProductContract::resolve(ClientDistributionChannel::windowsDirect,
                                                ClientProductMarket::ru,
                                                ClientProductPlatform::windows);
}

// Sets the two permission flags on a default-constructed authority and leaves its other fields at
// their defaults.
ResolvedClientCommerceAuthority allowing(bool purchase, bool restore) {
  ResolvedClientCommerceAuthority a;
  a.purchaseAllowed = purchase;
  a.restoreAllowed = restore;
  return a;
}

// Kept at namespace scope because the case tables hold plain pointers to them, which must stay
// valid while the tests run.
const l10n::AppLocalizationsEn kEn;
const l10n::AppLocalizationsRu kRu;

// Compares whole cards, so a change in the wording, the button label or the address alone fails
// the row.
TEST(NoSubscriptionHandoffTest, CardTextsAndAddressByAuthority) {
  const auto web = environmentWithWeb("https://vantorell.app/");
  const auto linux = product_truth::compiledClientProductContractForRuntime("direct", "linux");
  struct Case {
    const char* name;
    ResolvedClientCommerceAuthority authority;
    const l10n::AppLocalizations* l10n;
    std::string platform;
    std::optional<CompiledClientProductContract> contract;
    AccountActivationHandoff want;
  };
  // The rows fix the precedence: with both permissions the purchase card wins, and with restore
  // alone the activation card appears. The button label follows the address rather than the
  // permission: a permitted purchase without a contract keeps its purchase body but gets the
  // "unavailable" label and no address. " IOS " shows that the platform is recognised despite
  // spaces and capitals.
  const Case cases[] = {
      {"linux authority allows nothing",
       ResolvedClientCommerceAuthority::unresolved(),
       &kEn,
       "linux",
       linux,
       {"No plan yet", "You can’t get a plan in this version of the app. Contact support.",
        "Action unavailable", std::nullopt}},
      {"no localisation is Russian",
       ResolvedClientCommerceAuthority::unresolved(),
       nullptr,
       "linux",
       linux,
       {"Подписка не оформлена",
        "Оформить подписку в этой версии приложения нельзя. Напишите в поддержку.",
        "Действие недоступно", std::nullopt}},
      {"purchase wins over restore",
       allowing(true, true),
       &kEn,
       "windows",
       windowsContract(),
       {"No plan yet", "Choose a plan and protection turns on right away.", "Choose a plan",
        "https://vantorell.app/account/subscription?intent=purchase&clientPlatform=windows"
        "&channel=direct&source=vantorell_client&fallback=clipboard%2cqr%2csubscription_refresh"
        "&plan=pro-1&currencyCode=RUB"}},
      {"restore with ios wording",
       allowing(false, true),
       &kEn,
       " IOS ",
       windowsContract(),
       {"No plan yet",
        "Already have access? Activate it in your browser. Purchases aren’t available on that "
        "page.",
        "Activate access",
        "https://vantorell.app/account/activation?intent=activate&clientPlatform=windows"
        "&channel=direct&source=vantorell_client&fallback=clipboard%2cqr%2csubscription_refresh"}},
      {"purchase without a contract has no address",
       allowing(true, false),
       &kRu,
       "windows",
       std::nullopt,
       {"Подписка не оформлена", "Выберите тариф — защита включится сразу.", "Действие недоступно",
        std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row receives the same plan id and currency, so their absence from the restore address
    // shows that they were dropped, not that they were never given.
    AccountActivationHandoff got = resolveNoSubscriptionHandoff(
        c.platform, c.authority, web, c.l10n, c.contract, std::string("pro-1"), std::string("RUB"));
    // curl writes its escapes in either case; compare the address without regard to it.
    if (got.uri) *got.uri = base::text::asciiLower(*got.uri);
    // The table is const, so the expected card is copied before its address is lower-cased.
    AccountActivationHandoff want = c.want;
    if (want.uri) *want.uri = base::text::asciiLower(*want.uri);
    EXPECT_EQ(got, want);
  }
}

// The boolean picks Russian over English. The last call has no channel, so there the platform name
// has to select the wording.
TEST(NoSubscriptionHandoffTest, StoreManagedBodyByPlatformAndChannel) {
  EXPECT_EQ(_storeManagedBody(ClientDistributionChannel::googlePlay, false, "android"),
            "Bought on the website or in the bot? Activate it in your browser. Google Play "
            "purchases are restored in the store.");
  EXPECT_EQ(_storeManagedBody(ClientDistributionChannel::androidDirect, true, "android"),
            "Уже есть доступ? Активируйте его в браузере. Новая покупка там для этой версии "
            "недоступна.");
  EXPECT_EQ(_storeManagedBody(std::nullopt, true, "ios"),
            "Уже есть доступ? Активируйте его в браузере. Покупка на этой странице недоступна.");
}

// Calls the builder directly, before any approval, so these rows cover how the address is put
// together and not whether it may be opened.
TEST(NoSubscriptionHandoffTest, AddressPathQueryOrderAndForms) {
  const auto contract = std::optional(windowsContract());
  struct Case {
    const char* name;
    std::string web;
    std::string intent;
    std::optional<std::string> planId;
    std::optional<std::string> currency;
    std::optional<std::string> want;
  };
  // The part shared by the purchase rows. Parameters are compared as text, so their order counts:
  // plan follows this prefix, and currencyCode comes last. The commas of the fallback list are
  // expected as %2C.
  const std::string purchaseQuery =
      "?intent=purchase&clientPlatform=windows&channel=direct&source=vantorell_client"
      "&fallback=clipboard%2Cqr%2Csubscription_refresh";
  // A base path is kept and joined with a single slash, so /ru/ becomes /ru/account/subscription,
  // while the base's own query is dropped. A malformed plan id or currency costs just that
  // parameter and not the address. The length limit is tested on both sides: 64 characters are
  // kept, 65 are left out. An unusable base gives no address at all.
  const Case cases[] = {
      {"one segment with a trailing slash, base query replaced", "https://vantorell.app/ru/?x=1",
       "purchase", "pro_12", "RUB",
       "https://vantorell.app/ru/account/subscription" + purchaseQuery +
           "&plan=pro_12&currencyCode=RUB"},
      {"lower-case currency left out", "https://vantorell.app/ru/", "purchase", "pro_12", "rub",
       "https://vantorell.app/ru/account/subscription" + purchaseQuery + "&plan=pro_12"},
      {"plan id of 65 characters left out", "https://vantorell.app", "purchase",
       std::string(65, 'a'), "USD",
       "https://vantorell.app/account/subscription" + purchaseQuery + "&currencyCode=USD"},
      {"plan id of 64 characters kept", "https://vantorell.app", "purchase", std::string(64, 'a'),
       std::nullopt,
       "https://vantorell.app/account/subscription" + purchaseQuery +
           "&plan=" + std::string(64, 'a')},
      {"plan id with a leading underscore left out", "https://vantorell.app", "purchase", "_pro",
       std::nullopt, "https://vantorell.app/account/subscription" + purchaseQuery},
      {"plan id with a capital left out", "https://vantorell.app", "purchase", "Pro", std::nullopt,
       "https://vantorell.app/account/subscription" + purchaseQuery},
      {"no scheme", "vantorell.app", "purchase", std::nullopt, std::nullopt, std::nullopt},
      {"unparsable", "https://", "purchase", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = _buildSubscriptionHandoffUri(c.currency, environmentWithWeb(c.web), c.intent,
                                            c.planId, contract);
    // Has to be fatal: the next lines dereference both values, and a row expecting none would
    // otherwise read an empty optional.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    // Lower-casing cannot hide a plan id with a capital slipping through, since the expected text
    // of that row has no plan parameter at all.
    EXPECT_EQ(base::text::asciiLower(got->text), base::text::asciiLower(*c.want));
    EXPECT_EQ(got->intent, c.intent);
  }
  // A valid base, plan and currency are not enough: without a contract there is no address.
  EXPECT_FALSE(_buildSubscriptionHandoffUri("RUB", environmentWithWeb("https://vantorell.app"),
                                            "purchase", "pro", std::nullopt));
}

// Goes through the approving function with a well-formed plan and currency, so the omission comes
// from the restore intent and not from their form.
TEST(NoSubscriptionHandoffTest, RestoreAddressNeverCarriesPlanOrCurrency) {
  auto uri = approvedNoSubscriptionHandoffUri("windows", allowing(false, true),
                                              environmentWithWeb("https://vantorell.app/ru/"),
                                              windowsContract(), "RUB", &kEn, "pro");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->find("plan="), std::string::npos);
  EXPECT_EQ(uri->find("currencyCode"), std::string::npos);
  // The match must begin at offset 21, the length of the scheme and host, which proves that
  // nothing stands between the host and the base path and that intent is the first parameter.
  EXPECT_EQ(uri->find("/ru/account/activation?intent=activate&"),
            std::string("https://vantorell.app").size());
}

// Both gates must agree. The first six rows keep a purchase authority and vary the web base, and
// the last keeps a good base and takes the permission away, so each refusal has a single cause.
TEST(NoSubscriptionHandoffTest, ApprovalNeedsTheAllowListAndTheAuthority) {
  struct Case {
    const char* name;
    std::string web;
    ResolvedClientCommerceAuthority authority;
    bool approved;
  };
  // A subdomain passes, but the right host alone is not enough: plain http, user info or an
  // explicit port each refuse it.
  const Case cases[] = {
      {"first-party https", "https://vantorell.app", allowing(true, false), true},
      {"subdomain", "https://www.vantorell.app/", allowing(true, false), true},
      {"plain http", "http://vantorell.app", allowing(true, false), false},
      {"foreign host", "https://vantorell.example", allowing(true, false), false},
      {"user info", "https://user@vantorell.app", allowing(true, false), false},
      {"a port", "https://vantorell.app:8443", allowing(true, false), false},
      {"authority allows nothing", "https://vantorell.app",
       ResolvedClientCommerceAuthority::unresolved(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto uri = approvedNoSubscriptionHandoffUri("windows", c.authority, environmentWithWeb(c.web),
                                                windowsContract(), "RUB", &kEn, "pro");
    EXPECT_EQ(uri.has_value(), c.approved);
  }
}

TEST(NoSubscriptionHandoffTest, DestinationCheckRefusesAPathThatDoesNotEndInTheIntentsPlace) {
  // Restore is allowed but the hand-off is a purchase: the purchase path is not approved for it.
  ResolvedClientCommerceAuthority a = allowing(true, false);
  // The builder does not look at the authority, so it returns an activation address even though
  // just purchase is allowed. The refusal has to come from the destination check below.
  auto built =
      _buildSubscriptionHandoffUri(std::nullopt, environmentWithWeb("https://vantorell.app"),
                                   "activate", std::nullopt, windowsContract());
  ASSERT_TRUE(built);
  // The check reads the intent and the decoded path segments instead of parsing the text again.
  EXPECT_FALSE(a.allowsNoSubscriptionHandoffDestination(built->intent, built->pathSegments));
  EXPECT_EQ(built->pathSegments, (std::vector<std::string>{"account", "activation"}));
}

}  // namespace
}  // namespace clientcore::plans
