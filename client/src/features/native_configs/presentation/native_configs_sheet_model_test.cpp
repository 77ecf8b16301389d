/*
 * Drives the three models against a fake repository and a fake event loop, with no display or
 * network. A test starts an action, lets the loop run until idle, completes or fails the stored
 * Completer of that request or dialog, and settles again before it reads the model. Because
 * replies come only when the test gives them, it can reorder them, close a model in between or
 * check the state while a request is pending. The fixture records dialogs, snack texts and opened
 * configs, and at the end completes what is still waiting.
 */
#include "client/src/features/native_configs/presentation/native_configs_sheet_model.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/network/control_plane_errors.h"

namespace clientcore::native_configs {
namespace {

using base::async::Completer;
using base::async::Future;
using S = NativeConfigStatus;
using P = NativeConfigProtocol;

// The parameters put the status second because tests vary it most, while the struct takes slot,
// label, protocol, status.
NativeConfig config(std::string slot, S status, P protocol = P::awg, std::string label = "Home") {
  return NativeConfig{std::move(slot), std::move(label), protocol, status};
}

// The service played by the test: every request waits until the test answers it.
class FakeRepository final : public NativeConfigRepository {
 public:
  // The base gets null because the four requests the models make are all overridden below.
  FakeRepository() : NativeConfigRepository(nullptr) {}
  // The arguments of one issue call, kept together so that a test can compare the key with the
  // name and protocol it was sent for.
  struct Issue {
    std::string token, key, label;
    P protocol;
  };
  // The nth call is answered through lists[n], counting from zero; the other requests follow the
  // same scheme with their own queues.
  Future<std::vector<NativeConfig>> list(std::string token) override {
    tokens.push_back(token);
    lists.emplace_back();
    return lists.back().future();
  }
  Future<NativeConfig> issue(std::string token, std::string key, std::string label,
                             P protocol) override {
    // The token is stored here and not in `tokens`, which holds those of list, revoke and download
    // only.
    issues.push_back({token, key, label, protocol});
    issued.emplace_back();
    return issued.back().future();
  }
  Future<NativeConfig> revoke(std::string token, std::string slot) override {
    tokens.push_back(token);
    revokedSlots.push_back(slot);
    revokes.emplace_back();
    return revokes.back().future();
  }
  Future<std::string> download(std::string token, std::string slot) override {
    tokens.push_back(token);
    downloadedSlots.push_back(slot);
    downloads.emplace_back();
    return downloads.back().future();
  }

  std::vector<std::string> tokens, revokedSlots, downloadedSlots;
  std::vector<Issue> issues;
  // Adding at the end of a deque does not move the elements already in it, so pending completers
  // stay in place as new requests arrive.
  std::deque<Completer<std::vector<NativeConfig>>> lists;
  std::deque<Completer<NativeConfig>> issued, revokes;
  std::deque<Completer<std::string>> downloads;
};

// Fails a request, by default with the exception of a malformed reply. The models treat that like
// other failures with no service message.
template <typename T>
void fail(Completer<T>& c, std::exception_ptr e = std::make_exception_ptr(
                               base::async::FormatException("native config status is invalid"))) {
  c.completeError(e);
}

class NativeConfigsModelTest : public ::testing::Test {
 protected:
  // The lambda reads the fixture's token at each call, so resetting it also affects models already
  // built. The repository pointer is copied, so replacing `repo` affects only models built later.
  NativeConfigsServices services() {
    return {repo, [this] { return token; }};
  }
  void settle() { loop.runUntilIdle(); }
  void TearDown() override {
    // Every request ends, so no coroutine outlives the test.
    for (auto& c : repo->lists) {
      if (!c.isCompleted()) c.complete({});
    }
    for (auto& c : repo->issued) {
      if (!c.isCompleted()) fail(c);
    }
    for (auto& c : repo->revokes) {
      if (!c.isCompleted()) fail(c);
    }
    for (auto& c : repo->downloads) {
      if (!c.isCompleted()) fail(c);
    }
    // None and false are the answers that let the add and remove coroutines finish without asking
    // for anything more.
    for (auto& c : adds) {
      if (!c.isCompleted()) c.complete(std::nullopt);
    }
    for (auto& c : answers) {
      if (!c.isCompleted()) c.complete(false);
    }
    settle();
  }

  // Wires every event to a recorder and starts the first load. The model comes back with that load
  // still pending, so tests answer it through lists[0].
  std::shared_ptr<NativeConfigsListModel> openList(bool russian = false) {
    NativeConfigsListModel::Events events;
    events.changed = [this] { ++changes; };
    events.openAdd = [this] {
      adds.emplace_back();
      return adds.back().future();
    };
    events.openConfig = [this](const NativeConfig& c) { opened.push_back(c.slotRef); };
    events.confirmRemove = [this](const NativeConfig& c) {
      asked.push_back(c.slotRef);
      answers.emplace_back();
      return answers.back().future();
    };
    events.snack = [this](const std::string& text) { snacks.push_back(text); };
    auto model = std::make_shared<NativeConfigsListModel>(services(), russian, events);
    (void)model->load();
    settle();
    return model;
  }

  // Declared first and so destroyed last, after the repository and the completers that tests used
  // with it.
  base::async::FakeEventLoop loop;
  std::shared_ptr<FakeRepository> repo = std::make_shared<FakeRepository>();
  std::optional<std::string> token = "tok-1";
  int changes = 0;
  std::deque<Completer<std::optional<NativeConfig>>> adds;
  std::deque<Completer<bool>> answers;
  std::vector<std::string> opened, asked, snacks;
};

// A list that never loaded and a loaded empty one both give an empty result, so tests that care
// check has_value as well.
std::vector<std::string> slotsOf(const std::optional<std::vector<NativeConfig>>& configs) {
  std::vector<std::string> out;
  for (const auto& c : configs.value_or(std::vector<NativeConfig>{})) out.push_back(c.slotRef);
  return out;
}

TEST_F(NativeConfigsModelTest, ListKeepsLiveConfigsInServiceOrderAndTheirControls) {
  auto list = openList();
  ASSERT_EQ(repo->tokens, std::vector<std::string>{"tok-1"});
  // The first request is out but not answered, so there is no list to add to yet.
  EXPECT_FALSE(list->addEnabled());
  // One config of each status, with the revoked "a" and the expired "c" placed between the others,
  // so the check covers both the filter and the order of b, d and e.
  repo->lists[0].complete({config("a", S::revoked), config("b", S::active), config("c", S::expired),
                           config("d", S::reserving), config("e", S::revoking, P::vless)});
  settle();
  EXPECT_EQ(slotsOf(list->configs()), (std::vector<std::string>{"b", "d", "e"}));
  EXPECT_TRUE(list->addEnabled());
  EXPECT_FALSE(list->failed());

  // Only an active config opens; only a revoking one cannot be removed.
  for (const auto& c : *list->configs()) list->tap(c);
  EXPECT_EQ(opened, std::vector<std::string>{"b"});
  std::vector<bool> removable;
  for (const auto& c : *list->configs()) removable.push_back(NativeConfigsListModel::removable(c));
  // In row order: active "b" and reserving "d" can be removed, revoking "e" cannot.
  EXPECT_EQ(removable, (std::vector<bool>{true, true, false}));
  (void)list->remove((*list->configs())[2]);
  // Row 2 is the revoking "e", so the call ends before the dialog and nobody is asked.
  EXPECT_TRUE(asked.empty());

  // Revoked and expired configs alone make a loaded empty list, and "Add" is on.
  (void)list->load();
  // No settle is needed before this: load reaches the repository before it returns.
  repo->lists[1].complete({config("a", S::revoked), config("c", S::expired)});
  settle();
  ASSERT_TRUE(list->configs().has_value());
  EXPECT_TRUE(list->configs()->empty());
  EXPECT_TRUE(list->addEnabled());
}

// Runs three loads in turn, failing, succeeding and failing, to show that the failed flag and the
// rows are kept separately.
TEST_F(NativeConfigsModelTest, AFailedLoadShowsRetryFirstAndKeepsOldRowsLater) {
  auto list = openList();
  fail(repo->lists[0]);
  settle();
  EXPECT_TRUE(list->failed());
  // Still none and not an empty list, which is why adding stays off.
  EXPECT_FALSE(list->configs().has_value());
  EXPECT_FALSE(list->addEnabled());

  (void)list->retry();
  // Already cleared though the second request has no reply yet.
  EXPECT_FALSE(list->failed());
  ASSERT_EQ(repo->lists.size(), 2u);
  repo->lists[1].complete({config("b", S::active)});
  settle();
  EXPECT_EQ(slotsOf(list->configs()), std::vector<std::string>{"b"});

  (void)list->load();
  fail(repo->lists[2]);
  settle();
  EXPECT_TRUE(list->failed());
  // The third load failed, yet the row from the second remains and adding stays on.
  EXPECT_EQ(slotsOf(list->configs()), std::vector<std::string>{"b"});
  EXPECT_TRUE(list->addEnabled());
}

// The second request is answered before the first. Replies are not matched to their order of
// sending, so the earlier request, answered last, replaces "new" with "old".
TEST_F(NativeConfigsModelTest, OverlappingLoadsShowTheResultThatCameLast) {
  auto list = openList();
  (void)list->load();
  repo->lists[1].complete({config("new", S::active)});
  settle();
  repo->lists[0].complete({config("old", S::active)});
  settle();
  EXPECT_EQ(slotsOf(list->configs()), std::vector<std::string>{"old"});
}

// Covers all three models with a session that has no token; each call returns a completed future
// and leaves its model as it was.
TEST_F(NativeConfigsModelTest, WithoutATokenNothingIsRequested) {
  token.reset();
  auto list = openList();
  EXPECT_TRUE(repo->tokens.empty());
  EXPECT_FALSE(list->failed());
  EXPECT_FALSE(list->configs().has_value());

  auto add =
      std::make_shared<AddNativeConfigModel>(services(), false, AddNativeConfigModel::Events{});
  (void)add->create("Office");
  // The token is checked before the busy flag is set, so the form does not stay locked.
  EXPECT_FALSE(add->busy());
  auto qr = std::make_shared<NativeConfigQrModel>(services(), config("b", S::active),
                                                  NativeConfigQrModel::Events{});
  (void)qr->fetch();
  settle();
  // Neither a payload nor a failure was stored, and loading() means just that.
  EXPECT_TRUE(qr->loading());
  EXPECT_TRUE(repo->issues.empty());
  EXPECT_TRUE(repo->downloadedSlots.empty());
}

// Each case goes through the dialog, the revoke and the reload, and stops where its answer ends
// the path.
TEST_F(NativeConfigsModelTest, RemoveAsksRevokesAndReloads) {
  struct Case {
    const char* name;
    std::optional<bool> answer;  // none: the dialog is dismissed
    bool revokeFails;
    bool revoked;
    std::vector<std::string> snacks;
  };
  const Case cases[] = {
      {"yes", true, false, true, {}},
      {"yes, the service refuses", true, true, true, {"Something went wrong. Try again"}},
      {"no", false, false, false, {}},
      {"dismissed", std::nullopt, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new repository for each case makes its indexes and counts start at zero. The earlier model
    // still holds the old one.
    repo = std::make_shared<FakeRepository>();
    snacks.clear();
    asked.clear();
    answers.clear();
    auto list = openList();
    // A reserving config can be removed as well, and the slash in its slot must reach revoke
    // unchanged.
    repo->lists[0].complete({config("slot/1", S::reserving, P::awg, "Dacha")});
    settle();
    (void)list->remove((*list->configs())[0]);
    settle();
    ASSERT_EQ(asked, std::vector<std::string>{"slot/1"});
    // A dismissed dialog arrives as false, so to the model it is the same as a no.
    answers[0].complete(c.answer.value_or(false));
    settle();
    EXPECT_EQ(repo->revokedSlots.size(), c.revoked ? 1u : 0u);
    if (!c.revoked) {
      // Just the first load: without a yes there is nothing to refresh.
      EXPECT_EQ(repo->lists.size(), 1u);
      continue;
    }
    EXPECT_EQ(repo->revokedSlots[0], "slot/1");
    if (c.revokeFails) {
      fail(repo->revokes[0], std::make_exception_ptr(network::ControlPlaneException(500, "")));
    } else {
      // The returned status is not put into the row; the list changes through the reload that
      // follows.
      repo->revokes[0].complete(config("slot/1", S::revoking));
    }
    settle();
    EXPECT_EQ(snacks, c.snacks);
    EXPECT_EQ(repo->lists.size(), 2u);  // loaded again either way
    // Answers the reload before the next case swaps the repository, since TearDown completes the
    // requests of the last one only.
    repo->lists[1].complete({});
    settle();
  }
}

// Calls add three times: before the list has loaded, with the sheet dismissed and with a config
// issued.
TEST_F(NativeConfigsModelTest, AddReloadsAndOpensTheIssuedConfig) {
  auto list = openList();
  (void)list->add();
  EXPECT_TRUE(adds.empty());  // not before a list has loaded
  repo->lists[0].complete({});
  settle();
  (void)list->add();
  ASSERT_EQ(adds.size(), 1u);
  adds[0].complete(std::nullopt);
  settle();
  // Dismissing the add sheet neither reloads the list nor opens a config.
  EXPECT_EQ(repo->lists.size(), 1u);
  EXPECT_TRUE(opened.empty());

  (void)list->add();
  adds[1].complete(config("fresh", S::reserving));
  settle();
  // The reload has been sent but not answered, and the config is already open: opening does not
  // wait for the list.
  EXPECT_EQ(repo->lists.size(), 2u);
  EXPECT_EQ(opened, std::vector<std::string>{"fresh"});  // whatever its status
}

// Closes the list with a load, an add sheet and a remove dialog all pending, then answers the
// three. Each coroutine must stop at the disposal check after its await.
TEST_F(NativeConfigsModelTest, LateResultsAfterClosingChangeNothing) {
  auto list = openList();
  repo->lists[0].complete({config("b", S::active)});
  settle();
  (void)list->load();
  (void)list->add();
  (void)list->remove((*list->configs())[0]);
  settle();
  // Counted after settling, so a later difference can come only from the late answers.
  const int before = changes;
  list->dispose();
  repo->lists[1].complete({});
  adds[0].complete(config("fresh", S::active));
  answers[0].complete(true);
  settle();
  EXPECT_EQ(changes, before);
  EXPECT_EQ(slotsOf(list->configs()), std::vector<std::string>{"b"});
  EXPECT_TRUE(opened.empty());
  // Even a yes given after closing revokes nothing.
  EXPECT_TRUE(repo->revokedSlots.empty());
  // The first load and the one made before closing; the late issued config did not start a third.
  EXPECT_EQ(repo->lists.size(), 2u);
}

// Numbered keys show when a new one is made: the constructor takes key-1, and each change of name
// or protocol from the previous attempt takes the next.
TEST_F(NativeConfigsModelTest, IdempotencyKeysRepeatForTheSameRequestOnly) {
  int made = 0;
  auto add =
      std::make_shared<AddNativeConfigModel>(services(), false, AddNativeConfigModel::Events{},
                                             [&made] { return "key-" + std::to_string(++made); });
  // Makes one failed attempt and returns the key it was sent with. The failure clears the busy
  // flag, without which the next create would be ignored, and leaves the signature to compare
  // with.
  auto attempt = [&](const std::string& name) {
    (void)add->create(name);
    settle();
    fail(repo->issued.back());
    settle();
    return repo->issues.back().key;
  };
  EXPECT_EQ(attempt("Office"), "key-1");
  EXPECT_EQ(attempt(" Office "), "key-1");  // trimmed, so the same request
  EXPECT_EQ(attempt("Dacha"), "key-2");
  EXPECT_EQ(attempt("Office"), "key-3");  // only the last request is compared
  add->setProtocol(P::vless);
  // The name is the same as in the attempt before, so the new key comes from the protocol alone.
  EXPECT_EQ(attempt("Office"), "key-4");
  EXPECT_EQ(repo->issues.back().protocol, P::vless);
  EXPECT_EQ(repo->issues.back().token, "tok-1");

  const std::string key = newIdempotencyKey();
  EXPECT_EQ(key.size(), 48u);
  // Finds no character outside lower-case hexadecimal, so upper-case digits would fail as well.
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(newIdempotencyKey(), key);
}

// Blank means empty after trimming, so spaces and a tab also give the default. A real name is sent
// without its outer spaces, as the last case shows.
TEST_F(NativeConfigsModelTest, ABlankNameSendsTheDefaultNameOfTheLanguage) {
  struct Case {
    bool russian;
    P protocol;
    const char* typed;
    const char* sent;
  };
  const Case cases[] = {
      {false, P::awg, "", "Home router"}, {false, P::awg, "  \t ", "Home router"},
      {false, P::vless, "", "TV"},        {true, P::awg, " ", "Роутер дома"},
      {true, P::vless, "", "Телевизор"},  {true, P::vless, " Кухня ", "Кухня"},
  };
  for (const auto& c : cases) {
    auto add = std::make_shared<AddNativeConfigModel>(services(), c.russian,
                                                      AddNativeConfigModel::Events{});
    // For awg this changes nothing, as a new model starts with it.
    add->setProtocol(c.protocol);
    (void)add->create(c.typed);
    settle();
    EXPECT_EQ(repo->issues.back().label, c.sent);
    fail(repo->issued.back());
    settle();
  }
}

TEST_F(NativeConfigsModelTest, IssueFailuresShowTheirTexts) {
  // Wraps a body in the exception a refused request would raise. The model reads only the body's
  // message, so the status number plays no part in the text.
  auto withMessage = [](const std::string& body) {
    return std::make_exception_ptr(network::ControlPlaneException(409, body));
  };
  // A null Russian text means the case is run in English only.
  struct Case {
    const char* name;
    std::exception_ptr error;
    const char* english;
    const char* russian;
  };
  const char* quota = "No free device slots on your plan";
  const char* wrong = "Something went wrong. Try again";
  // The cases pair near misses with matches: the quota code counts inside a JSON message but not
  // as a plain body, and the traffic code stops counting once something follows it. A number as
  // the message, a broken reply and an ordinary exception all end in the general text.
  const Case cases[] = {
      {"quota", withMessage(R"({"message":"native_config_quota_exceeded"})"), quota,
       "Свободных мест в тарифе нет"},
      {"limit anywhere", withMessage(R"({"message":"device_limit_reached_now"})"), quota, nullptr},
      {"traffic", withMessage(R"({"message":"native_config_traffic_limited_subscription"})"),
       "Not available on plans with a traffic limit", "Недоступно на тарифе с лимитом трафика"},
      {"traffic and more",
       withMessage(R"({"message":"native_config_traffic_limited_subscription_x"})"), wrong,
       "Не получилось. Попробуйте ещё раз"},
      {"message not a text", withMessage(R"({"message":7})"), wrong, nullptr},
      {"no JSON body", withMessage("native_config_quota"), wrong, nullptr},
      {"other failure", std::make_exception_ptr(std::runtime_error("socket")), wrong, nullptr},
      {"bad reply",
       std::make_exception_ptr(base::async::FormatException("native config metadata is invalid")),
       wrong, nullptr},
  };
  for (const auto& c : cases) {
    for (bool russian : {false, true}) {
      if (russian && c.russian == nullptr) continue;
      SCOPED_TRACE(std::string(c.name) + (russian ? " ru" : ""));
      int closed = 0;
      AddNativeConfigModel::Events events;
      events.close = [&closed](const NativeConfig&) { ++closed; };
      auto add = std::make_shared<AddNativeConfigModel>(services(), russian, events);
      (void)add->create("Office");
      // Read before the loop runs: the flag is set during the call itself, so the second create
      // just below is turned away.
      EXPECT_TRUE(add->busy());
      (void)add->create("Office");  // one request at a time
      settle();
      fail(repo->issued.back(), c.error);
      settle();
      EXPECT_FALSE(add->busy());
      EXPECT_EQ(add->errorText(), russian ? c.russian : c.english);
      // A failure keeps the sheet open, with the text to show for it.
      EXPECT_EQ(closed, 0);
    }
  }
  EXPECT_EQ(repo->issues.size(), repo->issued.size());
}

// Two models share one repository, so their requests are issued[0] and issued[1]. The first is
// answered while open and the second after disposal.
TEST_F(NativeConfigsModelTest, AnIssuedConfigClosesTheAddSheetAndALateOneNothing) {
  std::vector<std::string> closed;
  AddNativeConfigModel::Events events;
  events.close = [&closed](const NativeConfig& c) { closed.push_back(c.slotRef); };
  auto add = std::make_shared<AddNativeConfigModel>(services(), false, events);
  (void)add->create("Office");
  settle();
  // A reserving config closes the sheet too: the model hands over what was issued without looking
  // at its status.
  repo->issued[0].complete(config("slot-9", S::reserving));
  settle();
  EXPECT_EQ(closed, std::vector<std::string>{"slot-9"});

  auto late = std::make_shared<AddNativeConfigModel>(services(), false, events);
  (void)late->create("Office");
  settle();
  late->dispose();
  repo->issued[1].complete(config("slot-10", S::active));
  settle();
  // Still only the first slot: the second model was disposed before its reply, so `close` was not
  // called again.
  EXPECT_EQ(closed, std::vector<std::string>{"slot-9"});
}

// A router config with a single address, which supports all four targets the next test names. That
// test edits copies of it to take targets away.
const char* kRouterPayload =
    "[Interface]\nPrivateKey = O5tkKx89XQo9ZvPSnB0cHh5VEFsBQvR4LnpDBewjweF=\n"
    "Address = 10.8.0.2/32\nDNS = 1.1.1.1\n[Peer]\n"
    "PublicKey = ABfep3cPfs/3qzwgUGVGEp6Wveui9US7jlQU63l4YSI=\n"
    "Endpoint = 192.0.2.10:51820\nAllowedIPs = 0.0.0.0/0\n";

// For each payload, compares the targets offered, whether chips show, what a choice turns into and
// the text to copy.
TEST_F(NativeConfigsModelTest, ConfigSheetChipsAndCopyTextPerPayload) {
  using T = RouterExportTarget;
  const std::string router = kRouterPayload;
  std::string twoAddresses = router;
  // The first "/32" is on the Address line, so replacing its three characters adds a second
  // address there. That removes keeneticCli from the targets.
  twoAddresses.replace(twoAddresses.find("/32"), 3, "/32, fd00::2/128");
  // The appended key leaves `standardConf` as the only target, so no chips are shown.
  const std::string obfuscated = router + "[Interface]\nJc = 4\n";
  struct Case {
    const char* name;
    P protocol;
    std::string payload;
    std::vector<T> targets;
    bool chips;
    // What the test picks, as opposed to `current`, which is what the model then uses. They differ
    // where the payload does not support the pick: keeneticCli with two addresses becomes
    // `standardConf`.
    T chosen;
    T current;
  };
  const Case cases[] = {
      {"link",
       P::vless,
       "vless://id@example.com:443?type=tcp",
       {T::standardConf},
       false,
       T::openWrtUci,
       T::standardConf},
      {"router",
       P::awg,
       router,
       {T::standardConf, T::keeneticCli, T::openWrtUci, T::mikroTikRouterOs},
       true,
       T::openWrtUci,
       T::openWrtUci},
      {"two addresses",
       P::awg,
       twoAddresses,
       {T::standardConf, T::openWrtUci, T::mikroTikRouterOs},
       true,
       T::keeneticCli,
       T::standardConf},
      {"obfuscation keys",
       P::awg,
       obfuscated,
       {T::standardConf},
       false,
       T::mikroTikRouterOs,
       T::standardConf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto qr = std::make_shared<NativeConfigQrModel>(services(), config("s", S::active, c.protocol),
                                                    NativeConfigQrModel::Events{});
    (void)qr->fetch();
    settle();
    // Nothing can be copied before the payload arrives, and `standardConf` alone is offered until
    // then.
    EXPECT_EQ(qr->textToCopy(), std::nullopt);
    EXPECT_EQ(qr->supportedTargets(), std::vector<T>{T::standardConf});
    repo->downloads.back().complete(c.payload);
    settle();
    EXPECT_EQ(qr->supportedTargets(), c.targets);
    EXPECT_EQ(qr->showsTargets(), c.chips);
    qr->choose(c.chosen);
    EXPECT_EQ(qr->currentTarget(), c.current);
    // The link is expected back unchanged, even though a router target was chosen for it; router
    // payloads are expected as the exporter writes them for the current target.
    const std::string expected = c.protocol == P::vless
                                     ? c.payload
                                     : RouterConfigExporter::exportConfig(c.payload, c.current);
    EXPECT_EQ(qr->textToCopy(), expected);
  }
  // One download for each of the four cases, all for the same slot.
  EXPECT_EQ(repo->downloadedSlots, std::vector<std::string>(4, "s"));
}

// Follows one sheet through a failure, a retry and closing, and then a second one that closes
// before its payload comes.
TEST_F(NativeConfigsModelTest, ConfigSheetRetriesAndForgetsThePayloadWhenClosed) {
  auto qr = std::make_shared<NativeConfigQrModel>(
      services(), config("s", S::active), NativeConfigQrModel::Events{[this] { ++changes; }});
  (void)qr->fetch();
  settle();
  EXPECT_TRUE(qr->loading());
  // The reason given by the service is not kept: a failed download only sets the flag behind the
  // retry control.
  fail(repo->downloads[0], std::make_exception_ptr(network::ControlPlaneException(
                               404, "native_config_payload_unavailable")));
  settle();
  EXPECT_TRUE(qr->failed());
  (void)qr->retry();
  // True at once, before the loop runs, because retry clears the failure and there is no payload
  // yet.
  EXPECT_TRUE(qr->loading());
  settle();
  repo->downloads[1].complete(kRouterPayload);
  settle();
  EXPECT_EQ(qr->payload(), kRouterPayload);
  qr->dispose();
  // Closing removes a payload that had already been shown, so the private key in it does not stay
  // in the model.
  EXPECT_FALSE(qr->payload().has_value());

  auto late = std::make_shared<NativeConfigQrModel>(services(), config("s", S::active),
                                                    NativeConfigQrModel::Events{});
  (void)late->fetch();
  settle();
  late->dispose();
  // Index 2, as the first model used two downloads of the same repository.
  repo->downloads[2].complete(kRouterPayload);
  settle();
  EXPECT_FALSE(late->payload().has_value());
  // The late reply leaves both fields alone, so the closed model is neither loaded nor failed.
  EXPECT_FALSE(late->failed());
}

}  // namespace
}  // namespace clientcore::native_configs
