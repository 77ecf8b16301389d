/*
 * Checks presentation rules of the UI kit as plain values, with no widget created. The colour,
 * look and padding tests walk tables of cases, feed each row to a free function and compare the
 * returned fields. The live region test is the stateful one: its updates run in sequence on a
 * single object, so their order matters. The clearance test compares sums with literal numbers.
 */
#include <gtest/gtest.h>

#include <optional>

#include "packages/ui_kit/src/accessibility/live_region.h"
#include "packages/ui_kit/src/components/floating_nav.h"
#include "packages/ui_kit/src/components/notice_banner.h"
#include "packages/ui_kit/src/components/status_pill.h"

namespace brisel {
namespace {

TEST(StatusPillTest, ColoursByVariant) {
  // Expected colours come from the same token set that is passed in, so this pins which token a
  // variant uses and not the token's own value.
  for (const BriselColorTokens& t : {BriselColorTokens::dark(), BriselColorTokens::light(true)}) {
    struct Case {
      const char* name;
      BriselStatusPillVariant variant;
      BriselColor foreground, background;
    };
    const Case cases[] = {
        {"success", BriselStatusPillVariant::success, t.accent, t.accentSoft()},
        {"warning", BriselStatusPillVariant::warning, t.warning, t.toneSoft(t.warning)},
        {"danger", BriselStatusPillVariant::danger, t.danger, t.toneSoft(t.danger)},
        {"neutral", BriselStatusPillVariant::neutral, t.secondaryText, t.highSurface},
    };
    for (const Case& c : cases) {
      // EXPECT checks do not stop the loop, so the trace is what tells which palette and variant a
      // failure belongs to.
      SCOPED_TRACE(std::string(t.brightness == Brightness::dark ? "dark " : "light ") + c.name);
      const StatusPillColors got = statusPillColors(t, c.variant);
      EXPECT_EQ(got.foreground, c.foreground);
      EXPECT_EQ(got.background, c.background);
    }
  }
}

TEST(NoticeBannerTest, LookByTone) {
  const BriselColorTokens t = BriselColorTokens::dark();
  struct Case {
    const char* name;
    BriselNoticeTone tone;
    BriselColor toneColor, background, action;
  };
  // The danger background is a literal, unlike the success and warning rows, which call toneSoft;
  // a changed danger tint therefore has to be changed here too.
  const Case cases[] = {
      {"info", BriselNoticeTone::info, t.secondaryText, t.surface, t.accent},
      {"success", BriselNoticeTone::success, t.success, t.toneSoft(t.success), t.success},
      {"warning", BriselNoticeTone::warning, t.warning, t.toneSoft(t.warning), t.warning},
      {"danger", BriselNoticeTone::danger, t.danger, BriselColor{0x1FFF7085}, t.danger},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NoticeBannerLook look = noticeBannerLook(t, c.tone);
    EXPECT_EQ(look.tone, c.toneColor);
    EXPECT_EQ(look.background, c.background);
    EXPECT_EQ(look.action, c.action);
  }
}

TEST(NoticeBannerTest, ActionAndPaddingRules) {
  struct Case {
    const char* name;
    bool hasActionLabel, hasAction, hasDismiss;
    bool actionShown;
    BannerPadding padding;
  };
  // Paddings read left, top, right, bottom. A shown action lowers the bottom from 12 to 4 and a
  // dismiss button lowers the right from 14 to 2, independently, so both together give 14, 12, 2,
  // 4.
  const Case cases[] = {
      {"plain", false, false, false, false, {14, 12, 14, 12}},
      {"label without action shows no button", true, false, false, false, {14, 12, 14, 12}},
      {"action without label shows no button", false, true, false, false, {14, 12, 14, 12}},
      {"action shown", true, true, false, true, {14, 12, 14, 4}},
      {"dismiss narrows the right side", false, false, true, false, {14, 12, 2, 12}},
      {"action and dismiss", true, true, true, true, {14, 12, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool shown = noticeActionShown(c.hasActionLabel, c.hasAction);
    EXPECT_EQ(shown, c.actionShown);
    const BannerPadding p = noticeBannerPadding(c.hasDismiss, shown);
    EXPECT_EQ(p.left, c.padding.left);
    EXPECT_EQ(p.top, c.padding.top);
    EXPECT_EQ(p.right, c.padding.right);
    EXPECT_EQ(p.bottom, c.padding.bottom);
  }
}

TEST(LiveRegionTest, AnnouncesAgainOnlyWhenTheKeyChanges) {
  LiveRegionCapture<std::optional<int>> region(1, "Connecting", "10%");

  // The key is still 1, so the capture must refuse the new texts as well as return false.
  EXPECT_FALSE(region.update(1, "Connected", "100%"));
  EXPECT_EQ(region.label(), "Connecting");
  EXPECT_EQ(region.value(), "10%");

  EXPECT_TRUE(region.update(2, "Connected", "100%"));
  EXPECT_EQ(region.label(), "Connected");
  EXPECT_EQ(region.value(), "100%");

  // An absent key is a key like any other.
  EXPECT_TRUE(region.update(std::nullopt, "Idle", ""));
  // Two empty optionals compare equal, so the second absent key counts as unchanged and "Idle"
  // stays.
  EXPECT_FALSE(region.update(std::nullopt, "Other", "x"));
  EXPECT_EQ(region.label(), "Idle");
}

TEST(FloatingNavTest, ContentClearance) {
  // Anchored adds the padding: 20 + 68 + 16 = 104. Capsule uses it in place of its default 12: 62
  // + 12 + 16 = 90, but 62 + 34 + 16 = 112.
  EXPECT_DOUBLE_EQ(floatingNavContentClearance(kDesktopNavBarLook, 0), 84);
  EXPECT_DOUBLE_EQ(floatingNavContentClearance(NavBarLook::anchored, 20), 104);
  EXPECT_DOUBLE_EQ(floatingNavContentClearance(NavBarLook::capsule, 0), 90);
  EXPECT_DOUBLE_EQ(floatingNavContentClearance(NavBarLook::capsule, 34), 112);
}

}  // namespace
}  // namespace brisel
