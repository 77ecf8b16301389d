// The connection hero's decisions: the detail line for each phase and input, the orb's state and
// size, and what is announced again.
#include "client/src/features/home/presentation/home_connection_hero_model.h"

#include <gtest/gtest.h>

namespace clientcore::home {
namespace {

using P = HomeDisplayPhase;
using T = HeroDetailTone;

// Pins the order in which heroDetailLine picks its text, tone and separate address. Several cases
// fill in more inputs than their rule needs, so a change of order shows up. One connected case has
// both an action detail and an address: the action detail must win and the monospace address must
// stay empty.
TEST(HomeConnectionHeroModelTest, DetailLineFollowsTheFirstMatchingRule) {
  struct Case {
    const char* name;
    P phase;
    std::optional<std::string> statusDetail;
    std::optional<std::string> idleDetail;
    std::optional<std::string> actionDetail;
    std::optional<std::string> maskedAddress;
    bool russian;
    // The whole expected line, including the absence of an address, so a stray monospace address
    // fails the case too.
    HeroDetailLine want;
  };
  // The first error case without an action detail also carries an idle detail, and the first
  // degraded case carries a status detail and an address; none of these may appear in the result.
  const Case cases[] = {
      {"action detail in error is danger",
       P::error,
       "Try again.",
       std::nullopt,
       "Renew your plan",
       std::nullopt,
       false,
       {"Renew your plan", T::danger, std::nullopt}},
      {"action detail while connecting is secondary",
       P::connecting,
       "Connecting…",
       std::nullopt,
       "Renew your plan",
       std::nullopt,
       false,
       {"Renew your plan", T::secondary, std::nullopt}},
      {"action detail wins over the address",
       P::connected,
       "Fast",
       std::nullopt,
       "Update now",
       "203.0.113.x",
       false,
       {"Update now", T::secondary, std::nullopt}},
      {"error shows the status detail in danger",
       P::error,
       "The server didn’t respond.",
       "Tap to connect",
       std::nullopt,
       std::nullopt,
       false,
       {"The server didn’t respond.", T::danger, std::nullopt}},
      {"connected with an address",
       P::connected,
       "Automatic · Fast",
       std::nullopt,
       std::nullopt,
       "203.0.113.x",
       false,
       {"IP: 203.0.113.x", T::secondary, "203.0.113.x"}},
      {"connected without an address",
       P::connected,
       "Automatic · Fast",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       false,
       {"Tap to disconnect", T::secondary, std::nullopt}},
      {"connected without an address, Russian",
       P::connected,
       "",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       true,
       {"Нажмите, чтобы отключиться", T::secondary, std::nullopt}},
      {"degraded ignores the status detail",
       P::degraded,
       "The server didn’t respond.",
       std::nullopt,
       std::nullopt,
       "203.0.113.x",
       false,
       {"VPN is on. Checking the internet…", T::warning, std::nullopt}},
      {"degraded, Russian",
       P::degraded,
       "",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       true,
       {"VPN включён. Проверяем интернет…", T::warning, std::nullopt}},
      {"connecting shows the status detail",
       P::connecting,
       "Preparing…",
       "Tap to connect",
       std::nullopt,
       std::nullopt,
       false,
       {"Preparing…", T::secondary, std::nullopt}},
      {"disconnected shows the idle detail",
       P::disconnected,
       "Not connected",
       "Choose a plan and protection turns on right away.",
       std::nullopt,
       std::nullopt,
       false,
       {"Choose a plan and protection turns on right away.", T::secondary, std::nullopt}},
      {"disconnected without an idle detail",
       P::disconnected,
       "Not connected",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       false,
       {"Tap to connect", T::secondary, std::nullopt}},
      {"disconnected without an idle detail, Russian",
       P::disconnected,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       true,
       {"Нажмите, чтобы подключиться", T::secondary, std::nullopt}},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure message, since the checks below share the same lines for
    // the whole table.
    SCOPED_TRACE(c.name);
    // Fresh inputs for each round keep one case's texts from leaking into the next.
    HomeConnectionHeroInputs in;
    in.phase = c.phase;
    // The title plays no part in the detail line, so one fixed value serves the whole table.
    in.title = "Title";
    in.statusDetail = c.statusDetail;
    in.idleDetail = c.idleDetail;
    in.actionDetail = c.actionDetail;
    in.maskedAddress = c.maskedAddress;
    in.russian = c.russian;
    const HeroDetailLine got = heroDetailLine(in);
    // Comparing field by field instead of with operator== shows which part of the line is wrong.
    EXPECT_EQ(got.text, c.want.text);
    EXPECT_EQ(got.tone, c.want.tone);
    EXPECT_EQ(got.monospaceAddress, c.want.monospaceAddress);
  }
}

// Covers the five phases and the fixed measures, so a changed number has to be changed here as
// well.
TEST(HomeConnectionHeroModelTest, OrbStateSizesAndHeights) {
  EXPECT_EQ(heroOrbState(P::disconnected), brisel::BriselOrbState::disconnected);
  EXPECT_EQ(heroOrbState(P::connecting), brisel::BriselOrbState::connecting);
  EXPECT_EQ(heroOrbState(P::degraded), brisel::BriselOrbState::warning);
  EXPECT_EQ(heroOrbState(P::connected), brisel::BriselOrbState::connected);
  EXPECT_EQ(heroOrbState(P::error), brisel::BriselOrbState::error);

  // Side by side wins over compact.
  EXPECT_EQ(heroOrbSize(false, false), 236);
  EXPECT_EQ(heroOrbSize(true, false), 208);
  EXPECT_EQ(heroOrbSize(true, true), 212);
  EXPECT_EQ(heroOrbSize(false, true), 212);
  // Both flags are set: start-aligned must win, giving 64 and not the compact 84.
  EXPECT_EQ(heroStatusMinHeight(true, true), 64);
  EXPECT_EQ(heroStatusMinHeight(false, true), 84);
  EXPECT_EQ(heroStatusMinHeight(false, false), 96);
  EXPECT_EQ(heroGap(true, false), 20);
  EXPECT_EQ(heroGap(false, false), 28);
  // The wide gap of 40 belongs to the side-by-side layout; stacked layouts get 20 or 28.
  EXPECT_EQ(heroGap(false, true), 40);
  EXPECT_EQ(heroFadeDuration(false).count(), 220);
  EXPECT_EQ(heroFadeDuration(true).count(), 120);
}

// Checks the announcement key from both sides: inputs outside the status must leave it equal, and
// a change to a single status field must make it differ.
TEST(HomeConnectionHeroModelTest, StatusIsAnnouncedAgainOnlyForItsOwnChanges) {
  HomeConnectionHeroInputs in;
  in.phase = P::connected;
  in.title = "Connected";
  in.statusDetail = "Automatic · Fast";
  in.maskedAddress = "203.0.113.x";
  // Taken before the inputs are altered below, so it serves as the reference for the later
  // comparisons.
  const HeroAnnouncementKey first = HeroAnnouncementKey::of(in);
  EXPECT_EQ(heroAccessibleLabel(in), "Connection status: Connected");
  // The language changes the label's prefix but not the title, which is passed through as given.
  // The key holds no language, so copies of these inputs still match the reference.
  in.russian = true;
  EXPECT_EQ(heroAccessibleLabel(in), "Статус подключения: Connected");

  // Not part of the status: what a press does, the idle and action details, the size.
  HomeConnectionHeroInputs same = in;
  // A callback cannot be compared for equality, which is one reason the key copies selected fields
  // and not the whole inputs.
  same.onPressed = [] {};
  same.idleDetail = "Tap to connect";
  same.actionDetail = "Renew";
  same.compact = true;
  EXPECT_EQ(HeroAnnouncementKey::of(same), first);

  struct Change {
    const char* name;
    // The parameter is a reference, so the change reaches the caller's copy. The generic lambdas
    // below take their type from this signature.
    std::function<void(HomeConnectionHeroInputs&)> apply;
  };
  const Change changes[] = {
      {"phase", [](auto& i) { i.phase = P::degraded; }},
      {"title", [](auto& i) { i.title = "Protection limited"; }},
      {"status detail", [](auto& i) { i.statusDetail = "Automatic · Slow"; }},
      {"masked address", [](auto& i) { i.maskedAddress = "198.51.100.x"; }},
  };
  // Each change is applied to a new copy of the same inputs, so exactly one key field differs from
  // the reference. If the changes piled up, a field missing from the comparison could hide behind
  // an earlier change.
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    HomeConnectionHeroInputs changed = in;
    c.apply(changed);
    EXPECT_NE(HeroAnnouncementKey::of(changed), first);
  }
}

}  // namespace
}  // namespace clientcore::home
