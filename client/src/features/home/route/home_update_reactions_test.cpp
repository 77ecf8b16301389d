/*
 * Pins the menu-check answers and the install dialog's detail lines to exact values. The first
 * test feeds a single HomeShellMenuUpdateCheck a series of states, so the order of its calls
 * matters: a fetch time answered earlier stays spent. The second compares whole strings,
 * separators included.
 */
#include "client/src/features/home/route/home_update_reactions.h"

#include <gtest/gtest.h>

namespace clientcore::home {
namespace {

using Answer = HomeShellMenuUpdateCheck::Answer;

// Gives a fresh, successful check with no update; each case then changes one thing. The number is
// in microseconds and only has to differ between fetches.
updates::UpdateRequirementState menuCheck(int64_t fetchedAt) {
  updates::UpdateRequirementState state;
  state.evaluationSource = "shell_menu_update";
  state.checkedAt = base::time::UtcMicros(std::chrono::microseconds(fetchedAt));
  return state;
}

TEST(HomeShellMenuUpdateCheckTest, NoUpdatesOncePerFetchNeverForStaleOrMissingMetadata) {
  HomeShellMenuUpdateCheck check;
  EXPECT_EQ(check.react(menuCheck(1), true), Answer::showNoUpdates);
  EXPECT_EQ(check.react(menuCheck(1), true), Answer::none);
  EXPECT_EQ(check.react(menuCheck(2), true), Answer::showNoUpdates);

  // A new fetch time is used for each case, so that none comes from the staleness or the missing
  // metadata and not from a repeat.
  auto stale = menuCheck(3);
  stale.isStale = true;
  EXPECT_EQ(check.react(stale, true), Answer::none);
  auto unavailable = menuCheck(4);
  unavailable.metadataUnavailable = true;
  EXPECT_EQ(check.react(unavailable, true), Answer::none);

  auto available = menuCheck(5);
  available.isAvailable = true;
  EXPECT_EQ(check.react(available, true), Answer::showUpdatePrompt);
  auto required = menuCheck(6);
  required.isRequired = true;
  EXPECT_EQ(check.react(required, true), Answer::showUpdatePrompt);

  // Not from the menu, without a fetch time, or on a hidden page: nothing, and nothing spent.
  auto other = menuCheck(7);
  other.evaluationSource = "runtime_update_required";
  EXPECT_EQ(check.react(other, true), Answer::none);
  auto noTime = menuCheck(7);
  noTime.checkedAt.reset();
  EXPECT_EQ(check.react(noTime, true), Answer::none);
  EXPECT_EQ(check.react(menuCheck(7), false), Answer::none);
  // Fetch 7 is still answered after three refusals, which shows that those left the remembered
  // time alone.
  EXPECT_EQ(check.react(menuCheck(7), true), Answer::showNoUpdates);

  const l10n::AppLocalizationsRu ru;
  EXPECT_EQ(homeNoUpdatesText(ru), "Нет обновлений");
}

TEST(TrustedUpdateDetailLinesTest, ShortensTheShaAndSkipsWhatIsMissing) {
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  EXPECT_EQ(trustedUpdateDetailLines(en, " Vantorell Ltd ", " ABCDEF0123456789ABCD ",
                                     "downloads.example"),
            "Publisher: Vantorell Ltd\nSHA-256: abcdef012345…\nSource: downloads.example");
  EXPECT_EQ(trustedUpdateDetailLines(ru, std::nullopt, "abcd1234", "host"),
            "SHA-256: abcd1234…\nИсточник: host");
  // Blank values count as missing, so no label is left standing alone.
  EXPECT_EQ(trustedUpdateDetailLines(en, "  ", "", std::nullopt), "");
}

}  // namespace
}  // namespace clientcore::home
