/*
 * Drives the page model with no widgets, over a real repository on a fake vault. The host stands
 * in for the opener and the dialogs: it logs their calls into one list, takes its answers from
 * fields the test sets, and leaves tunnel calls open until the test completes them. Work moves
 * only when the loop is run, so a test can look at the state between the start of an action and
 * its result. Checks then read the cards, the body, the snack bars and the stored record.
 */
#include "client/src/features/private_servers/presentation/private_servers_page_model.h"

#include <gtest/gtest.h>

#include "client/src/features/private_servers/presentation/private_servers_texts.h"
#include "client/src/features/private_servers/testing/private_server_fakes.h"

namespace clientcore::private_servers {
namespace {

using base::async::Completer;
using base::async::Future;
using Body = PrivateServersPageModel::Body;
using testing::idOf;
using testing::profile;

// The opener's actions and the page's modal parts, each answered by the test.
struct Host : testing::FakeOpener {
  // Left empty, each of these answers means that the dialog or sheet was closed without a choice.
  std::optional<PrivateServerProfile> sheetAnswer;
  std::optional<std::string> renameAnswer;
  std::optional<bool> deleteAnswer;
  std::optional<bool> resetAnswer;
  // A delete dialog held open waits here, so the test can change the host state before it answers.
  std::deque<Completer<std::optional<bool>>> heldDeleteDialogs;
  bool holdDeleteDialog = false;
  std::vector<PrivateServersSnack> snacks;
  // Counts the model's change notices; the closing test compares it before and after late results.
  int changes = 0;

  // The callbacks capture this host, so it must outlive the model they are given to. Tests keep
  // the model in a local variable and the host in the fixture, which gives that order.
  PrivateServersPagePresenters presenters() {
    PrivateServersPagePresenters out;
    out.openImportSheet = [this] {
      calls.push_back("sheet");
      return Future<std::optional<PrivateServerProfile>>::ready(sheetAnswer);
    };
    out.openRenameDialog = [this](std::string name) {
      calls.push_back("rename dialog " + name);
      return Future<std::optional<std::string>>::ready(renameAnswer);
    };
    out.confirmDelete = [this] {
      calls.push_back("delete dialog");
      // With the hold set, the dialog's future stays open until the test completes the last entry;
      // otherwise deleteAnswer is returned at once.
      if (holdDeleteDialog) {
        heldDeleteDialogs.emplace_back();
        return heldDeleteDialogs.back().future();
      }
      return Future<std::optional<bool>>::ready(deleteAnswer);
    };
    out.confirmReset = [this] {
      calls.push_back("reset dialog");
      return Future<std::optional<bool>>::ready(resetAnswer);
    };
    out.showSnack = [this](PrivateServersSnack s) { snacks.push_back(s); };
    return out;
  }
};

class PageModel : public testing::StoreTest {
 protected:
  Host host_;

  PageModel() { host_.repository = std::make_shared<PrivateServerRepository>(vault_); }
  // The page settles every failure of its actions itself.
  void TearDown() override { EXPECT_TRUE(uncaught_.empty()); }

  // Builds the page and runs the loop, so the first read has finished on return unless the test
  // made the vault hang. The adjust callback changes the inputs before the model sees them.
  std::unique_ptr<PrivateServersPageModel> open(
      std::function<void(PrivateServersPageInputs&)> adjust = nullptr) {
    auto inputs = host_.inputs();
    if (adjust) adjust(inputs);
    auto model = std::make_unique<PrivateServersPageModel>(
        host_.repository, std::move(inputs), host_.presenters(), [this] { ++host_.changes; });
    loop_.runUntilIdle();
    return model;
  }
  // Saves straight through the repository, behind the model's back: a model that is already open
  // shows the new servers only after its next load.
  void seed(int count) {
    for (int n = 1; n <= count; ++n) (void)host_.repository->save(profile(n));
    loop_.runUntilIdle();
  }
  std::vector<std::string> cardIds(const PrivateServersPageModel& model) {
    std::vector<std::string> out;
    for (const auto& c : model.cards()) out.push_back(c.profile.id());
    return out;
  }
};

TEST_F(PageModel, LoadStates) {
  // The first read hangs, so open() returns with the page still loading, the state in which adding
  // must be off.
  vault_->hangOn(Op::kRead, kKey);
  auto model = open();
  EXPECT_EQ(model->body(), Body::loading);
  EXPECT_FALSE(model->addEnabled());
  vault_->release();
  loop_.runUntilIdle();
  EXPECT_EQ(model->body(), Body::empty);
  EXPECT_TRUE(model->addEnabled());

  // A vault that fails: failure text, no reset offer, add off, "Try again" reads again.
  failNext(Op::kRead);
  (void)model->load();
  loop_.runUntilIdle();
  EXPECT_EQ(model->body(), Body::failure);
  EXPECT_FALSE(model->resetOffered());
  EXPECT_FALSE(model->addEnabled());
  EXPECT_TRUE(model->retryEnabled());
  seed(2);
  (void)model->load();
  loop_.runUntilIdle();
  EXPECT_EQ(model->body(), Body::list);
  EXPECT_EQ(cardIds(*model), (std::vector<std::string>{idOf(1), idOf(2)}));
}

// The record is well-formed JSON but has schema 2, which is enough for it to count as damaged and
// not as a vault failure.
TEST_F(PageModel, DamagedRecordOffersTheReset) {
  const std::string broken = R"({"schema":2,"profiles":[],"selected_profile_id":null})";
  seedRecord(broken);
  auto model = open();
  EXPECT_EQ(model->body(), Body::failure);
  EXPECT_FALSE(model->addEnabled());
  ASSERT_TRUE(model->resetOffered());

  // Closing the dialog and answering no must both leave the stored text untouched and the offer
  // standing.
  for (std::optional<bool> answer : {std::optional<bool>(), std::optional<bool>(false)}) {
    host_.resetAnswer = answer;
    (void)model->resetDamaged();
    loop_.runUntilIdle();
    EXPECT_EQ(record(), broken);
    EXPECT_TRUE(model->resetOffered());
  }
  host_.resetAnswer = true;
  (void)model->resetDamaged();
  loop_.runUntilIdle();
  // The damaged text is kept unchanged under the second key, so the reset empties the list without
  // destroying what was stored.
  EXPECT_EQ(vault_->value(PrivateServerRepository::kDamagedKey), broken);
  EXPECT_EQ(model->body(), Body::empty);
  EXPECT_FALSE(model->resetOffered());
  EXPECT_TRUE(model->addEnabled());
  EXPECT_TRUE(host_.snacks.empty());
}

TEST_F(PageModel, HostBusyDisablesEverythingAndIgnoresActions) {
  seed(2);
  auto model = open([](PrivateServersPageInputs& in) { in.hostBusy = true; });
  // Every dialog would give a usable answer, so an action that slipped past its busy guard would
  // show up in the calls or in the list.
  host_.sheetAnswer = profile(3);
  host_.renameAnswer = "New";
  host_.deleteAnswer = true;
  EXPECT_TRUE(model->busy());
  EXPECT_FALSE(model->addEnabled());
  EXPECT_FALSE(model->cardControlsEnabled());
  EXPECT_FALSE(model->retryEnabled());
  const auto target = profile(1);
  (void)model->connect(target);
  (void)model->disconnect(target);
  (void)model->add();
  (void)model->rename(target);
  (void)model->remove(target);
  loop_.runUntilIdle();
  // Not even a dialog was opened: the guard comes before the question, not after it.
  EXPECT_TRUE(host_.calls.empty());
  EXPECT_EQ(cardIds(*model).size(), 2u);

  model->setHostState(std::nullopt, false);
  EXPECT_FALSE(model->busy());
  EXPECT_TRUE(model->cardControlsEnabled());
}

TEST_F(PageModel, CardsAndPendingMarks) {
  seed(2);
  auto model = open([](PrivateServersPageInputs& in) { in.activeProfileId = idOf(2); });
  const auto cards = model->cards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].key, "private-server." + idOf(1));
  EXPECT_EQ(cards[0].connectKey, "private-server.connect." + idOf(1));
  EXPECT_EQ(cards[0].detail, "WireGuard \u00B7 vpn.example.com:51820");
  EXPECT_FALSE(cards[0].connected);
  EXPECT_TRUE(cards[1].connected);

  (void)model->connect(cards[0].profile);
  // The loop has not run since connect, so the mark is set within the call itself. That is what
  // stops a second press before any result arrives.
  EXPECT_TRUE(model->busy());
  EXPECT_TRUE(model->cards()[0].pending);
  EXPECT_FALSE(model->cards()[1].pending);
  EXPECT_FALSE(model->addEnabled());
  (void)model->disconnect(cards[1].profile);  // ignored while the connect runs
  (void)model->connect(cards[1].profile);
  // Only the first connect reached the opener; the disconnect and the second connect left no
  // trace.
  EXPECT_EQ(host_.calls, std::vector<std::string>{"connect " + idOf(1)});
  host_.tunnel.front().complete();
  loop_.runUntilIdle();
  EXPECT_FALSE(model->busy());
  EXPECT_FALSE(model->cards()[0].pending);
  EXPECT_TRUE(host_.snacks.empty());
}

TEST_F(PageModel, SnackBarPerTunnelFailure) {
  seed(1);
  const auto target = profile(1);
  // Fails the newest tunnel call, so it must follow the connect or disconnect it is meant for.
  auto fail = [&] {
    host_.tunnel.back().completeError(std::make_exception_ptr(std::runtime_error("no route")));
    loop_.runUntilIdle();
  };
  {
    auto model = open();
    (void)model->connect(target);
    fail();
    (void)model->disconnect(target);
    fail();
    EXPECT_FALSE(model->busy());
  }
  EXPECT_EQ(host_.snacks,
            (std::vector<PrivateServersSnack>{PrivateServersSnack::connectFailed,
                                              PrivateServersSnack::disconnectFailed}));
  // Emptied so that the second half can show that the same failed connect adds no snack bar.
  host_.snacks.clear();
  {
    // Where the permission card is shown, it explains the failure instead.
    auto model = open([](PrivateServersPageInputs& in) { in.onOpenSystemSettings = [] {}; });
    EXPECT_TRUE(model->permissionCardShown());
    (void)model->connect(target);
    fail();
    EXPECT_FALSE(model->busy());
  }
  EXPECT_TRUE(host_.snacks.empty());
}

TEST_F(PageModel, StoreActionsAndTheirSnackBars) {
  // One below the limit of 30: the next add fits (29 + 1 = 30) and the one after it is refused.
  seed(29);
  auto model = open();
  host_.sheetAnswer = std::nullopt;
  (void)model->add();
  loop_.runUntilIdle();
  EXPECT_EQ(cardIds(*model).size(), 29u);

  host_.sheetAnswer = profile(30);
  (void)model->add();
  loop_.runUntilIdle();
  EXPECT_EQ(cardIds(*model).size(), 30u);
  // Counts vault operations, not the host's calls, to show how far the refused save gets.
  const size_t reads = calls().size();
  host_.sheetAnswer = profile(31);
  (void)model->add();
  loop_.runUntilIdle();
  EXPECT_EQ(host_.snacks, std::vector<PrivateServersSnack>{PrivateServersSnack::limitReached});
  EXPECT_EQ(calls().size(), reads + 1);  // the save's read; no write, no reload
  EXPECT_EQ(cardIds(*model).size(), 30u);
  EXPECT_FALSE(model->busy());

  // The fake dialog lets a blank name through; the refusal then surfaces as the storage snack bar.
  host_.renameAnswer = "  ";
  (void)model->rename(profile(1));
  loop_.runUntilIdle();
  EXPECT_EQ(host_.snacks.back(), PrivateServersSnack::storageFailed);
  host_.renameAnswer = "Office";
  (void)model->rename(profile(1));
  loop_.runUntilIdle();
  EXPECT_EQ(model->cards()[0].profile.name(), "Office");
  EXPECT_EQ(host_.calls.back(), "rename dialog Server");
  EXPECT_EQ(snackText(PrivateServersSnack::limitReached).en,
            "The limit for saved profiles has been reached. Remove a profile before adding "
            "another.");
  EXPECT_EQ(snackText(PrivateServersSnack::storageFailed).ru,
            "Не удалось открыть сохранённые серверы. Разблокируйте устройство и попробуйте снова.");
}

// Covers the ways a delete can end: no answer, a no, a yes that comes too late, a failing opener
// and a success. Only the last may remove the card.
TEST_F(PageModel, DeleteGuardsAndCancel) {
  seed(2);
  auto model = open([](PrivateServersPageInputs& in) { in.activeProfileId = idOf(1); });
  for (std::optional<bool> answer : {std::optional<bool>(), std::optional<bool>(false)}) {
    host_.deleteAnswer = answer;
    (void)model->remove(profile(1));
    loop_.runUntilIdle();
  }
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"delete dialog", "delete dialog"}));
  EXPECT_EQ(cardIds(*model).size(), 2u);

  // The tunnel started moving while the dialog was open: the confirmed delete does nothing.
  host_.holdDeleteDialog = true;
  (void)model->remove(profile(1));
  // The host becomes busy between the question and the answer, so the guard has to be checked
  // again after the dialog.
  model->setHostState(idOf(1), true);
  host_.heldDeleteDialogs.back().complete(true);
  loop_.runUntilIdle();
  // Two cancelled dialogs and this one make three entries; a fourth would be the delete itself.
  EXPECT_EQ(host_.calls.size(), 3u);
  model->setHostState(idOf(1), false);

  host_.deleteFails = true;
  host_.holdDeleteDialog = false;
  host_.deleteAnswer = true;
  (void)model->remove(profile(1));
  loop_.runUntilIdle();
  // The opener's failed delete is reported as a storage failure, and the card stays.
  EXPECT_EQ(host_.snacks, std::vector<PrivateServersSnack>{PrivateServersSnack::storageFailed});
  EXPECT_EQ(cardIds(*model).size(), 2u);

  host_.deleteFails = false;
  (void)model->remove(profile(1));
  loop_.runUntilIdle();
  EXPECT_EQ(host_.calls.back(), "delete " + idOf(1));
  EXPECT_EQ(cardIds(*model), std::vector<std::string>{idOf(2)});
  EXPECT_FALSE(model->busy());
}

TEST_F(PageModel, LateResultsAfterClosingChangeNothing) {
  seed(1);
  auto model = open();
  (void)model->connect(profile(1));
  vault_->hangOn(Op::kRead, kKey);
  (void)model->load();
  loop_.runUntilIdle();
  // The read went out although the connect is still running, so two results are outstanding when
  // the page closes.
  ASSERT_EQ(vault_->hungCount(), 1u);
  model.reset();
  // Taken after the reset, so only notices caused by the late results could raise the count.
  const int changes = host_.changes;
  host_.tunnel.back().completeError(std::make_exception_ptr(std::runtime_error("late")));
  vault_->release();
  loop_.runUntilIdle();
  EXPECT_EQ(host_.changes, changes);
  EXPECT_TRUE(host_.snacks.empty());
}

}  // namespace
}  // namespace clientcore::private_servers
