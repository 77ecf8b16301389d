/*
 * Pins the English and Russian wording that the home view model derives from tunnel, subscription,
 * rescue, presentation and catalog inputs. Scene and readTexts run the status title and line
 * through both languages, while the other tests feed the view model directly and compare its
 * getters with literal strings. Table rows get a fresh HomeVmWorld, so nothing carries over from
 * one row to the next. A world starts in English unless its options say otherwise, and russian()
 * switches a living view model, so getters must follow the language without a new snapshot.
 */
#include <gtest/gtest.h>

#include "client/src/core/runtime/test_support.h"
#include "client/src/features/home/presentation/home_view_model.h"
#include "client/src/features/home/presentation/home_view_model_test_support.h"
#include "client/src/features/product_truth/canonical_customer_localization.h"

namespace clientcore::home {
namespace {

using namespace testing_support;
using product_truth::CustomerProtectionState;
using product_truth::CustomerRecoveryAction;
using subscription::SubscriptionStatus;

// Builds a running tunnel on a private profile where only the protocol varies. The handshake at
// 101 comes after the connection start at 100 and bytesDown is above zero, so the snapshot carries
// signs that the server answered. The id after "private:" is the same one that privateProfile
// uses.
TunnelSnapshot privateConnected(std::string protocol) {
  TunnelSnapshot s = snapshotIn(TunnelPhase::connected);
  s.protocol = std::move(protocol);
  s.routingMode = "private_profile";
  s.serverId = "private:00000000-0000-4000-8000-000000000001";
  s.connectedSince = at(100);
  s.lastHandshakeAt = at(101);
  s.bytesDown = 5;
  return s;
}

// Starts from a proven connection and takes away the handshake and both byte counters while the
// phase stays connected. That is the state for which the status line is expected to end in
// "waiting for the server".
TunnelSnapshot awgWaitingForServer() {
  TunnelSnapshot s = provenConnected("amneziawg");
  s.lastHandshakeAt.reset();
  s.bytesUp = 0;
  s.bytesDown = 0;
  return s;
}

// The same JSON configuration is used whatever the protocol, so tests that pass different
// protocols differ in that argument alone and not in keys or addresses.
private_servers::PrivateServerProfile privateProfile(private_servers::PrivateServerProtocol protocol,
                                                     std::string name) {
  constexpr std::string_view kConfig = R"({
    "private_key": "iFkt3jmBVo56TLYZRIxwp7JFPA1Kq6IZ4k5AyI9PMK5=",
    "public_key": "huyWukp0HfQdEduMHAcynNi7RUhNohNmG0nsKW4wr/Q=",
    "addresses": ["10.0.0.2/32"], "allowed_ips": ["0.0.0.0/0"], "dns": ["10.0.0.1"]
  })";
  return private_servers::PrivateServerProfile(
      runtime::Instant(std::chrono::seconds(1766050200)), "vpn.example.com", 51820,
      "00000000-0000-4000-8000-000000000001", name, runtime::testing::parseJson(kConfig),
      protocol);
}

// One scene of the status texts: what the view model is fed before the texts are read.
struct Scene {
  // Used for the failure trace of the table test; readTexts does not look at it.
  std::string name;
  // The idle default makes a scene that leaves this out read as a disconnected tunnel.
  TunnelSnapshot snapshot = tunnel::idleTunnelSnapshot();
  // An empty value is still passed to the view model, so a scene without a subscription reports
  // its absence instead of skipping the update.
  std::optional<subscription::SubscriptionSnapshot> subscription = std::nullopt;
  // Starts a connect before the snapshot arrives and keeps it pending while the texts are read.
  bool holdConnect = false;
  bool rescue = false;
  // Goes in through the options of the world, so it is already there before the first update call.
  std::optional<product_truth::CanonicalCustomerPresentation> presentation = std::nullopt;
};

// The pair the screen shows together: label comes from statusLabel() and detail from
// statusDetail().
struct Texts {
  std::string label;
  std::string detail;
};

// Both languages of one scene. The presentation body is captured in the English pass, so compare
// it with english.detail and not with the Russian line.
struct Read {
  Texts english;
  Texts russian;
  // The line as the customer presentation says it, for scenes whose line is that body.
  std::string presentationBody;
};

// Plays the scene twice, once per language, each time in a new world. Reusing one world would let
// the state left by the English pass, such as a finished connect, leak into the Russian one.
Read readTexts(const Scene& scene) {
  Read out;
  for (bool russian : {false, true}) {
    HomeVmWorld world({.customerPresentation = scene.presentation});
    // The language is switched before any input arrives, so the whole scene plays out in Russian.
    if (russian) world.russian();
    world.vm->updateSubscriptionSnapshot(scene.subscription);
    world.vm->updateRescueAttempt(scene.rescue);
    // Must be set before connect(), otherwise the fake call could complete and the pending state
    // would be gone before the texts are read.
    world.connectCall->hold = true;
    if (scene.holdConnect) world.vm->connect();
    // The snapshot comes after connect() on purpose: in the held scene it is an idle one, and the
    // texts must still say that a connection is being made.
    world.vm->updateSnapshot(scene.snapshot);
    Texts& texts = russian ? out.russian : out.english;
    // Read while a held connect is still pending; the release further down would change what the
    // getters see.
    texts = {world.vm->statusLabel(), world.vm->statusDetail()};
    if (!russian) {
      out.presentationBody = product_truth::localizedBody(world.vm->customerPresentation(),
                                                          world.vm->localizations());
    }
    // Lets the held call complete and be handled while the world still exists, so no connect is
    // left open when the view model is destroyed.
    if (scene.holdConnect) world.connectCall->finish();
    world.run();
  }
  return out;
}

// One row per status the home screen can be asked to word here. Rows name just the Scene fields
// they need and the rest keep their defaults, so the "disconnected" row, with nothing but a name,
// is an idle tunnel with no subscription and no stored presentation.
TEST(HomeViewModelTextsTest, StatusTitleAndLineByScene) {
  TunnelSnapshot permissionRequired = snapshotIn(TunnelPhase::permissionRequired);
  TunnelSnapshot handshakeTimeout = errorSnapshot(TunnelErrorCode::handshakeTimeout);
  // The phase is the general degraded one; the error code set on the next line supplies the cause
  // that the "No internet connection" texts speak of.
  TunnelSnapshot noInternet = snapshotIn(TunnelPhase::degraded);
  noInternet.lastErrorCode = TunnelErrorCode::networkUnavailable;
  struct Case {
    Scene scene;
    Texts english;
    Texts russian;
  };
  // Managed lines join their parts with " · ": routing, transport, then an optional wait note, as
  // in "Automatic · Fast · waiting for the server". Private lines describe routing instead, and
  // differ between WireGuard and REALITY. The hold row stores an incident presentation but expects
  // "Connecting…", so a pending connect wins over stored text. The expired and unknown
  // subscriptions both sit on an idle tunnel, so their different texts come from the status alone.
  const Case cases[] = {
      {{.name = "private WireGuard", .snapshot = privateConnected("wireguard")},
       {"Connected", "Routes from configuration"},
       {"Подключено", "Маршруты из конфигурации"}},
      {{.name = "private REALITY", .snapshot = privateConnected("xray.reality")},
       {"Connected", "Internet traffic through this server"},
       {"Подключено", "Интернет-трафик через этот сервер"}},
      {{.name = "managed AmneziaWG waiting for the server", .snapshot = awgWaitingForServer()},
       {"Connected", "Automatic · Fast · waiting for the server"},
       {"Подключено", "Автоматически · Быстрый · ждём ответа сервера"}},
      {{.name = "managed REALITY", .snapshot = provenConnected()},
       {"Connected", "Automatic · Stable"},
       {"Подключено", "Автоматически · Стабильный"}},
      {{.name = "handshake timeout", .snapshot = handshakeTimeout},
       {"Try connecting again", "The server didn’t respond. Try again."},
       {"Повторите подключение", "Сервер не ответил. Попробуйте снова."}},
      {{.name = "holding a connect over a stored presentation",
        .holdConnect = true,
        .presentation = presentationOf("service.incident", CustomerProtectionState::actionRequired,
                                       CustomerRecoveryAction::openStatus)},
       {"Connecting…", "Preparing…"},
       {"Подключение…", "Подготовка…"}},
      {{.name = "disconnected"},
       {"Not connected", "Tap to connect"},
       {"Не подключено", "Нажмите, чтобы подключиться"}},
      {{.name = "permission required", .snapshot = permissionRequired},
       {"VPN permission required", "Allow VPN in the system window to connect."},
       {"Нужно разрешение", "Разрешите VPN в системном окне, чтобы подключиться."}},
      {{.name = "renewal needed",
        .subscription = subscriptionOf(SubscriptionStatus::expired, false)},
       {"Your plan has ended", "Renew in Account"},
       {"Подписка закончилась", "Продлите подписку в аккаунте"}},
      {{.name = "no subscription at all",
        .subscription = subscriptionOf(SubscriptionStatus::unknown, false)},
       {"Sign-in required", "Choose a plan or activate a purchase in Account"},
       {"Нужно войти", "Выберите тариф или активируйте покупку в аккаунте"}},
      {{.name = "installing", .snapshot = snapshotIn(TunnelPhase::installingProfile)},
       {"Connecting…", "Setting up VPN…"},
       {"Подключение…", "Настраиваем VPN…"}},
      {{.name = "rescue transport", .snapshot = snapshotIn(TunnelPhase::handshaking),
        .rescue = true},
       {"Connecting…", "Your network is getting in the way — trying another route…"},
       {"Подключение…", "Сеть мешает подключению — пробуем другой путь…"}},
      {{.name = "disconnecting", .snapshot = snapshotIn(TunnelPhase::disconnecting)},
       {"Disconnecting…", "Disconnecting…"},
       {"Отключение…", "Отключаемся…"}},
      {{.name = "degraded without internet", .snapshot = noInternet},
       {"No internet connection", "VPN is on, but there’s no internet."},
       {"Нет интернета", "VPN включён, но интернета нет."}},
  };
  for (const auto& c : cases) {
    // All rows fail on the same source lines, so the scene name is what tells them apart.
    SCOPED_TRACE(c.scene.name);
    const Read read = readTexts(c.scene);
    // EXPECT rather than ASSERT, so one run reports every wrong text of a scene and goes on to the
    // next row.
    EXPECT_EQ(read.english.label, c.english.label);
    EXPECT_EQ(read.english.detail, c.english.detail);
    EXPECT_EQ(read.russian.label, c.russian.label);
    EXPECT_EQ(read.russian.detail, c.russian.detail);
  }
}

// The counterpart of the held connect row: with an idle tunnel and no connect pending, the stored
// presentation supplies both the title and the line.
TEST(HomeViewModelTextsTest, StoredPresentationSpeaksOutsideHoldAndGrace) {
  const auto stored = presentationOf("network.offline", CustomerProtectionState::actionRequired,
                                     CustomerRecoveryAction::retryConnection);
  const Read read = readTexts({.name = "stored", .presentation = stored});
  EXPECT_EQ(read.english.label, "No internet connection");
  EXPECT_EQ(read.english.detail, "Connect to a network and try again.");
  EXPECT_EQ(read.russian.label, "Нет интернета");
}

// The subscription is expired as in the "renewal needed" row, but the extra false argument makes
// the difference: the line must then come from the customer presentation and not ask for a
// renewal.
TEST(HomeViewModelTextsTest, UnverifiedCachedPlanShowsThePresentationNotTheRenewal) {
  const Read read = readTexts(
      {.name = "unverified", .subscription = subscriptionOf(SubscriptionStatus::expired, false,
                                                            false)});
  // Needed beside the equality below, which alone would also pass if the presentation body itself
  // were the renewal line.
  EXPECT_NE(read.english.detail, "Renew in Account");
  // Compared with the body read from the same world instead of a literal, so rewording the
  // presentation does not break this test.
  EXPECT_EQ(read.english.detail, read.presentationBody);
}

// Covers both sources of the degraded message: the presentation body when no error names a cause,
// and a specific sentence once the snapshot carries dnsMismatch.
TEST(HomeViewModelTextsTest, DegradedLineForAConnectionWithoutProof) {
  HomeVmWorld world;
  world.vm->updateSnapshot(unprovenConnected());
  // Nothing says the proof is incomplete but the local evaluation: the generic texts apply.
  EXPECT_EQ(world.vm->degradedMessage(),
            product_truth::localizedBody(world.vm->customerPresentation(),
                                         world.vm->localizations()));
  // The phase is passed explicitly so that the error code arrives on a degraded tunnel and not on
  // one in another phase.
  world.vm->updateSnapshot(errorSnapshot(TunnelErrorCode::dnsMismatch, std::nullopt,
                                         TunnelPhase::degraded));
  EXPECT_EQ(world.vm->degradedMessage(), "VPN is on, but the connection check failed.");
  // No new snapshot follows, so the message has to be worded again from the state already held.
  world.russian();
  EXPECT_EQ(world.vm->degradedMessage(), "VPN включён, но проверка соединения не прошла.");
}

// The hint depends on the tunnel phase and on the recovery action of the presentation. The
// "waiting" and "renewal" rows keep the idle tunnel of the first row, so their change from "Tap to
// connect" comes from the presentation alone.
TEST(HomeViewModelTextsTest, HintUnderTheMainButton) {
  struct Case {
    std::string name;
    TunnelSnapshot snapshot;
    std::optional<product_truth::CanonicalCustomerPresentation> presentation;
    std::string english;
    std::string russian;
  };
  const Case cases[] = {
      {"ready to connect", snapshotIn(TunnelPhase::idle), std::nullopt, "Tap to connect",
       "Нажмите, чтобы подключиться"},
      {"permission", snapshotIn(TunnelPhase::permissionRequired), std::nullopt, "Open settings",
       "Открыть настройки"},
      {"waiting", snapshotIn(TunnelPhase::idle),
       presentationOf("access.checking", CustomerProtectionState::notProtected,
                      CustomerRecoveryAction::wait),
       "No action required", "Действие не требуется"},
      {"renewal", snapshotIn(TunnelPhase::idle),
       presentationOf("access.expired", CustomerProtectionState::actionRequired,
                      CustomerRecoveryAction::renewAccess),
       "Renew plan", "Продлить подписку"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HomeVmWorld world({.customerPresentation = c.presentation});
    world.vm->updateSnapshot(c.snapshot);
    EXPECT_EQ(world.vm->disconnectedHintLabel(), c.english);
    // The same world is switched after the English check, which also shows that the hint is not
    // kept from the first read.
    world.russian();
    EXPECT_EQ(world.vm->disconnectedHintLabel(), c.russian);
  }
}

// Managed connections name the transport by its character, "Fast" or "Stable", while private ones
// name the protocol itself, so amneziawg reads "Fast" in one row and "AmneziaWG" in another.
TEST(HomeViewModelTextsTest, TransportRoutingAndBadge) {
  struct Case {
    std::string name;
    TunnelSnapshot snapshot;
    // When set, a private profile with this protocol is selected before the snapshot is applied.
    std::optional<private_servers::PrivateServerProtocol> selected;
    // An empty value means that no label at all is expected, as for a private protocol the view
    // model does not know.
    std::optional<std::string> transport;
    std::string routing;
    // Checked apart from the label because neither implies the other: the private "openvpn" row
    // has a badge without a label, and the blank managed row has a label without a badge.
    bool badge;
  };
  TunnelSnapshot privateIdle = tunnel::idleTunnelSnapshot();
  TunnelSnapshot blankProtocol = provenConnected();
  // Two spaces and not an empty string, so the row shows that a protocol of blanks counts as
  // unknown: the label falls back to "Stable" and the badge is hidden.
  blankProtocol.protocol = "  ";
  const Case cases[] = {
      {"managed AmneziaWG", awgWaitingForServer(), std::nullopt, "Fast", "Automatic", true},
      {"managed REALITY", provenConnected(), std::nullopt, "Stable", "Automatic", true},
      {"managed unknown protocol", blankProtocol, std::nullopt, "Stable", "Automatic", false},
      {"private WireGuard", privateConnected("wireguard"), std::nullopt, "WireGuard",
       "Routes from configuration", true},
      {"private AmneziaWG", privateConnected("amneziawg"), std::nullopt, "AmneziaWG",
       "Routes from configuration", true},
      {"private unknown protocol", privateConnected("openvpn"), std::nullopt, std::nullopt,
       "Routes from configuration", true},
      {"selected private server, not running", privateIdle,
       private_servers::PrivateServerProtocol::wireGuard, "WireGuard",
       "Routes from configuration", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HomeVmWorld world;
    if (c.selected) world.vm->updatePrivateServer(privateProfile(*c.selected, "Home box"));
    world.vm->updateSnapshot(c.snapshot);
    EXPECT_EQ(world.vm->activeTransportLabel(), c.transport);
    EXPECT_EQ(world.vm->activeRoutingModeLabel(), c.routing);
    EXPECT_EQ(world.vm->showActiveTransportBadge(), c.badge);
  }
}

TEST(HomeViewModelTextsTest, MaskedExitAddressOnlyWhileConnected) {
  struct Case {
    std::optional<std::string> exitIp;
    TunnelSnapshot snapshot;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"10.8.0.2", provenConnected(), "10.8.0.xxx"},
      {"203.0.113.45", provenConnected(), "203.0.113.xxx"},
      {"2001:db8::1", provenConnected(), "2001:db8::xxxx"},
      {"", provenConnected(), std::nullopt},
      {std::nullopt, provenConnected(), std::nullopt},
      {"10.8.0.2", snapshotIn(TunnelPhase::idle), std::nullopt},
      {"10.8.0.2", snapshotIn(TunnelPhase::handshaking), std::nullopt},
  };
  for (const auto& c : cases) {
    // The fallback gives the row without an address something to print.
    SCOPED_TRACE(c.exitIp.value_or("(none)"));
    HomeVmWorld world;
    TunnelSnapshot s = c.snapshot;
    s.exitIp = c.exitIp;
    world.vm->updateSnapshot(s);
    EXPECT_EQ(world.vm->maskedIp(), c.want);
  }
}

// The rule has several conditions. The last three rows reuse the incident that yields a hint in
// the first row, so what silences it there is the error phase, the expired subscription or the
// missing permission, and not the presentation.
TEST(HomeViewModelTextsTest, SupportHintOnlyWhenThePresentationAsksForAction) {
  struct Case {
    std::string name;
    TunnelSnapshot snapshot;
    product_truth::CanonicalCustomerPresentation presentation;
    std::optional<subscription::SubscriptionSnapshot> subscription;
    bool hint;
  };
  // Shared by four rows, which keeps the presentation constant while the other inputs change.
  const auto incident = presentationOf("service.incident", CustomerProtectionState::actionRequired,
                                       CustomerRecoveryAction::openStatus);
  const Case cases[] = {
      {"action required", snapshotIn(TunnelPhase::idle), incident, std::nullopt, true},
      {"not protected", snapshotIn(TunnelPhase::idle),
       presentationOf("tunnel.disconnected", CustomerProtectionState::notProtected,
                      CustomerRecoveryAction::connect),
       std::nullopt, false},
      {"error phase", snapshotIn(TunnelPhase::error), incident, std::nullopt, false},
      {"account attention", snapshotIn(TunnelPhase::idle), incident,
       subscriptionOf(SubscriptionStatus::expired, false), false},
      {"permission needed", snapshotIn(TunnelPhase::permissionRequired), incident, std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HomeVmWorld world({.customerPresentation = c.presentation});
    world.vm->updateSnapshot(c.snapshot);
    world.vm->updateSubscriptionSnapshot(c.subscription);
    if (c.hint) {
      EXPECT_EQ(world.vm->productTruthSupportHint(), "Try connecting again a little later.");
    } else {
      EXPECT_FALSE(world.vm->productTruthSupportHint());
    }
  }
}

// The world is created in the permission phase instead of being moved there by an update, so the
// texts must be right from the first snapshot on.
TEST(HomeViewModelTextsTest, PermissionTextsAreTheDesktopOnes) {
  HomeVmWorld world({.firstSnapshot = snapshotIn(TunnelPhase::permissionRequired)});
  EXPECT_TRUE(world.vm->requiresVpnPermission());
  EXPECT_EQ(world.vm->permissionRecoveryTitle(), "Allow VPN access");
  EXPECT_EQ(world.vm->permissionRecoveryBody(),
            "Confirm the request in the system window and try again.");
  // On the desktop the system window is where the user answers, so the view model offers no action
  // label, no settings page and no retry of its own.
  EXPECT_FALSE(world.vm->permissionRecoveryActionLabel());
  EXPECT_FALSE(world.vm->canOpenSystemVpnPermissionSettings());
  EXPECT_FALSE(world.vm->canRetryVpnPermission());
  world.russian();
  EXPECT_EQ(world.vm->permissionRecoveryTitle(), "Разрешите VPN");
  EXPECT_EQ(world.vm->permissionRecoveryBody(),
            "Подтвердите запрос в системном окне и попробуйте снова.");
}

// With the English table left out and russian() never called, the text still has to come out in
// Russian instead of being empty.
TEST(HomeViewModelTextsTest, TextsComeFromTheRussianTableUntilLocalizationsArrive) {
  HomeVmWorld world({.english = false});
  EXPECT_EQ(world.vm->disconnectedHintLabel(), "Нажмите, чтобы подключиться");
}

// Follows one world from no data through catalog, saved locations and connection to the language
// switch. The order matters, because each check relies on the inputs given before it.
TEST(HomeViewModelLocationsTest, LinesChipsAndLabelsFromTheInputs) {
  vpn::VpnCatalogServer nl;
  nl.id = "nl-1";
  nl.displayName = "nl-1";
  nl.countryCode = "NL";
  nl.city = "Amsterdam";
  nl.protocols = {"xray.reality"};
  // Copied from the first server, so the two differ in id, country and city and agree in their
  // protocols.
  vpn::VpnCatalogServer de = nl;
  de.id = "de-1";
  de.countryCode = "DE";
  de.city = "Berlin";

  HomeVmWorld world;
  // Nothing has been fed yet, so the location texts describe the automatic choice.
  EXPECT_EQ(world.vm->locationCountryName(), "Automatic selection");
  EXPECT_EQ(world.vm->locationCityName(), "We pick the location for you");
  world.vm->updateCatalog(vpn::VpnCatalogSnapshot({nl, de}));
  // The favorite is written " de " and must still match the catalog's "DE", so saved codes are
  // compared without regard to case or surrounding blanks.
  world.vm->updateSavedLocations(vpn::VpnSavedLocations{{" de "}, {"nl"}});
  // ASSERT, because the lines below index into the list and would read past its end if it were
  // shorter.
  ASSERT_EQ(world.vm->quickLocations().size(), 2u);
  EXPECT_EQ(world.vm->quickLocations()[0].countryCode, "DE");
  EXPECT_TRUE(world.vm->quickLocations()[0].isFavorite);

  TunnelSnapshot connected = provenConnected();
  connected.country = "NL";
  connected.city = "Amsterdam";
  world.vm->updateSnapshot(connected);
  EXPECT_EQ(world.vm->locationCountryCode(), "NL");
  // Two getters, two orders: the connected label puts the city first with a comma, the automatic
  // choice puts the country first with a dot between.
  EXPECT_EQ(world.vm->connectedLocationLabel(), "Amsterdam, Netherlands");
  EXPECT_EQ(world.vm->automaticChoiceLabel(), "Netherlands · Amsterdam");
  EXPECT_TRUE(world.vm->quickLocations()[1].isCurrent);
  // The connected line names where the tunnel is.
  EXPECT_EQ(world.vm->statusDetail(), "Amsterdam, Netherlands · Automatic · Stable");
  world.russian();
  // Only the country is translated; the city stays as the snapshot spelled it.
  EXPECT_EQ(world.vm->connectedLocationLabel(), "Amsterdam, Нидерланды");

  // A private profile without a name of its own and no selected server.
  HomeVmWorld privateWorld;
  privateWorld.vm->updateSnapshot(privateConnected("wireguard"));
  // With no profile name to show, a general heading takes the place of the country.
  EXPECT_EQ(privateWorld.vm->locationCountryName(), "My servers");
  EXPECT_TRUE(privateWorld.vm->quickLocations().empty());
}

// Without the contract the choice is off, and the chip list must be empty as well.
TEST(HomeViewModelLocationsTest, NoLocationChoiceWithoutAContract) {
  HomeVmWorld world({.linuxContract = false});
  world.vm->updateCatalog(vpn::VpnCatalogSnapshot());
  EXPECT_FALSE(world.vm->supportsLocationChoice());
  EXPECT_TRUE(world.vm->quickLocations().empty());
}

}  // namespace
}  // namespace clientcore::home
