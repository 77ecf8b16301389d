#include "packages/ui_kit/src/components/notice_banner.h"

namespace brisel {

NoticeBannerLook noticeBannerLook(const BriselColorTokens& t, BriselNoticeTone tone) {
  switch (tone) {
    case BriselNoticeTone::info:
      break;
    case BriselNoticeTone::success:
      return {t.success, t.toneSoft(t.success), t.success, "emblem-ok-symbolic"};
    case BriselNoticeTone::warning:
      return {t.warning, t.toneSoft(t.warning), t.warning, "dialog-warning-symbolic"};
    case BriselNoticeTone::danger:
      return {t.danger, t.toneSoft(t.danger), t.danger, "dialog-error-symbolic"};
  }
  return {t.secondaryText, t.surface, t.accent, "dialog-information-symbolic"};
}

bool noticeActionShown(bool hasActionLabel, bool hasAction) { return hasActionLabel && hasAction; }

BannerPadding noticeBannerPadding(bool hasDismiss, bool actionShown) {
  return {14, 12, hasDismiss ? 2 : 14, actionShown ? 4 : 12};
}

}  // namespace brisel
