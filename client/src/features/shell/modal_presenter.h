#pragma once

// Shows one modal part of a screen at a time over the window: the window is dimmed by a barrier
// that takes every pointer press, and the part sits on it, a bottom sheet sized to its content
// or a centred dialog. Pressing the barrier or Escape dismisses the top part; keyboard focus
// stays inside it while it is shown.

#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/components/panel.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::shell {

// Where a part floating on `host` lies: centred across, at the bottom (`bottom`) or in the middle,
// as wide as the host (`fillWidth`) or as its natural width, and as tall as its content is at
// that width, never beyond the host. The overlay's own placement would measure the height at the
// natural width, which cuts off wrapped text.
// `measured` (the part itself when null) is measured at the width, capped at `measuredMaxWidth`:
// a frame that narrows its content is measured through the content at the content's width.
Gdk::Rectangle floatingPlacement(Gtk::Overlay& host, Gtk::Widget& part, bool fillWidth, bool bottom,
                                 Gtk::Widget* measured = nullptr,
                                 int measuredMaxWidth = std::numeric_limits<int>::max());

// The barrier's colour for a token set.
brisel::BriselColor modalBarrierColor(const brisel::BriselColorTokens& tokens);

// A question with two answers, asked in a dialog.
struct Confirmation {
  std::string title;
  std::string body;
  std::string cancel;
  std::string confirm;
  // The buttons' accessible ids; a button without one carries none.
  std::string cancelKey = {};
  std::string confirmKey = {};
  // The confirm button's style class: "destructive-action" for what cannot be undone.
  std::string confirmStyle = "suggested-action";
  std::string titleStyle = "brisel-title";
  // Title and body start at the leading edge instead of being centred.
  bool startAligned = false;
};

class ModalPresenter {
 public:
  // Called when the part is dismissed without an answer (barrier, Escape, or the presenter going
  // away while it is shown), not on close().
  using OnDismiss = std::function<void()>;

  // One shown part. Closing it (or dropping the last handle) takes it off the window.
  class Presentation {
   public:
    virtual ~Presentation() = default;
    virtual void close() = 0;
    virtual bool shown() const = 0;
  };

  // `host` covers the whole window and must outlive the presenter.
  ModalPresenter(Gtk::Overlay& host, const brisel::BriselTheme& theme,
                 brisel::BriselAccessibilityPreferences prefs = {});
  ~ModalPresenter();
  ModalPresenter(const ModalPresenter&) = delete;
  ModalPresenter& operator=(const ModalPresenter&) = delete;

  // A bottom sheet holding `content` (the caller's; it must outlive the presentation), at most
  // 640 wide, as tall as its content and scrolling beyond the window's height.
  // `canDismiss`, when given, is asked before the barrier or Escape dismisses the part; it
  // stays while it answers false.
  std::shared_ptr<Presentation> presentSheet(Gtk::Widget& content, const std::string& label,
                                             OnDismiss onDismiss,
                                             std::function<bool()> canDismiss = nullptr);
  // A dialog holding `content`, centred.
  std::shared_ptr<Presentation> presentDialog(Gtk::Widget& content, const std::string& label,
                                              OnDismiss onDismiss,
                                              std::function<bool()> canDismiss = nullptr);

  // A shown confirmation: its answer, its presentation, and its content, which the caller keeps
  // for as long as it keeps the presentation.
  struct ShownConfirmation {
    base::async::Future<bool> answer;
    std::unique_ptr<Gtk::Widget> content;
    // After the content, so that it goes first.
    std::shared_ptr<Presentation> presentation;
  };
  // A dialog asking `question` with a cancel and a confirm button. It answers once: true for
  // confirm, false for cancel or a dismissal; a button closes the dialog on the next turn of the
  // loop, as a part may not be taken down from its own signal.
  ShownConfirmation presentConfirmation(const Confirmation& question);

  // The shown parts, bottom first (for tests and for screens that must know).
  size_t shownCount() const { return entries_.size(); }
  Gtk::Widget* topFrame() const;
  // Dismisses the top part as the barrier or Escape does.
  void dismissTop();

  struct Entry;

 private:
  std::shared_ptr<Presentation> present(Gtk::Widget& content, const std::string& label,
                                        OnDismiss onDismiss, std::function<bool()> canDismiss,
                                        bool sheet);
  void remove(Entry* entry);
  bool onKey(GdkEventKey* event);
  bool onFocus(Gtk::DirectionType direction);
  bool onPlace(Gtk::Widget* part, Gdk::Rectangle& where);

  Gtk::Overlay& host_;
  brisel::BriselTheme theme_;
  brisel::BriselAccessibilityPreferences prefs_;
  std::vector<std::shared_ptr<Entry>> entries_;
  // Lets a presentation that outlives the presenter see that it is gone.
  std::shared_ptr<ModalPresenter*> self_ = std::make_shared<ModalPresenter*>(this);
  sigc::connection focus_;
  sigc::connection key_;
  sigc::connection place_;
  brisel::BriselThemeWatch watch_;
};

}  // namespace clientcore::shell
