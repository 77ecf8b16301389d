#pragma once

#include <optional>
#include <string>

#include "packages/ui_kit/src/theme/color_tokens.h"

namespace brisel {

enum class BriselNoticeTone { info, success, warning, danger };

// Colours and the default icon of a banner of one tone.
struct NoticeBannerLook {
  BriselColor tone;
  BriselColor background;
  BriselColor action;
  const char* iconName;  // a symbolic icon of the desktop's icon theme
};

struct BannerPadding {
  int left, top, right, bottom;
};

NoticeBannerLook noticeBannerLook(const BriselColorTokens& tokens, BriselNoticeTone tone);

// The action button shows only when both its label and the action are given.
bool noticeActionShown(bool hasActionLabel, bool hasAction);

BannerPadding noticeBannerPadding(bool hasDismiss, bool actionShown);

}  // namespace brisel
