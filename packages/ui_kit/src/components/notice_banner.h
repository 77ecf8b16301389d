#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>

#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace brisel {

enum class BriselNoticeTone { info, success, warning, danger };

// Colours and the default icon of a banner of one tone.
struct NoticeBannerLook {
  BriselColor tone;
  BriselColor background;
  BriselColor action;
  const char* iconName;   // a symbolic icon of the desktop's icon theme
  const char* iconLabel;  // what the icon tells assistive technology: the tone
};

struct BannerPadding {
  int left, top, right, bottom;
};

NoticeBannerLook noticeBannerLook(const BriselColorTokens& tokens, BriselNoticeTone tone);

// The action button shows only when both its label and the action are given.
bool noticeActionShown(bool hasActionLabel, bool hasAction);

BannerPadding noticeBannerPadding(bool hasDismiss, bool actionShown);

struct BriselNoticeInputs {
  std::string message{};
  std::optional<std::string> actionLabel{};
  std::function<void()> action{};
  std::function<void()> dismiss{};
  std::optional<std::string> iconName{};
  BriselNoticeTone tone = BriselNoticeTone::info;
  bool announce = false;
};

// A short notice on a tinted surface: icon, message, an optional action under the message and
// an optional dismiss button. Keyboard focus visits the action before the dismiss button.
// High contrast outlines it in the strong hairline.
class BriselNoticeBanner : public Gtk::Box {
 public:
  BriselNoticeBanner(const BriselTheme& theme, BriselNoticeInputs inputs);

  Gtk::Label& message() { return message_; }
  Gtk::Button* actionButton() { return actionShown_ ? &action_ : nullptr; }
  Gtk::Button* dismissButton() { return inputs_.dismiss ? &dismiss_ : nullptr; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_focus(Gtk::DirectionType direction) override;

 private:
  void restyle(const BriselTheme& theme);

  BriselNoticeInputs inputs_;
  NoticeBannerLook look_;
  std::optional<BriselColor> outline_;
  bool actionShown_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  Gtk::Image icon_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label message_;
  Gtk::Button action_;
  Gtk::Button dismiss_;
  BriselThemeWatch watch_;
};

// The danger banner of an error, always announced.
BriselNoticeInputs briselErrorBanner(BriselNoticeInputs inputs);

}  // namespace brisel
