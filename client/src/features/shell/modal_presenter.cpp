/*
 * Shows sheets and dialogs over a page by adding a dimming barrier and a framed part to the host
 * overlay, and keeps them in a stack whose last entry is the top one. Both kinds go through
 * present(), which wraps the caller's content, lists the entry, moves focus into it and returns a
 * handle. Escape, a barrier press and Tab act on the top entry, while the overlay asks onPlace for
 * the position of each frame. A part leaves in one of two ways: dismissal removes it and then
 * reports through onDismiss, whereas closing or dropping the handle removes it without that
 * report.
 */
#include "client/src/features/shell/modal_presenter.h"

#include <atk/atk.h>
#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/page_content_width.h"
#include "packages/ui_kit/src/components/sheet.h"
#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace clientcore::shell {
namespace {

// Used both to cap the sheet's frame and to measure its height in onPlace. The two must agree, or
// text would wrap at one width and be measured at another.
constexpr int kSheetMaxWidth = 640;
constexpr int kDialogWidth = 400;
constexpr int kDialogRadius = 24;

// The dimmed window behind a modal part; a press on it dismisses the part.
class Barrier : public Gtk::EventBox {
 public:
  Barrier(const brisel::BriselTheme& theme, std::function<void()> onPress)
      : color_(modalBarrierColor(theme.tokens())), onPress_(std::move(onPress)) {
    set_hexpand(true);
    set_vexpand(true);
    set_halign(Gtk::ALIGN_FILL);
    set_valign(Gtk::ALIGN_FILL);
    add_events(Gdk::BUTTON_PRESS_MASK);
    // The redundant role tells assistive technology to pass over the barrier, since it is only a
    // backdrop.
    atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(gobj())), ATK_ROLE_REDUNDANT_OBJECT);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    brisel::setSourceColor(cr, color_);
    cr->paint();
    return true;
  }
  bool on_button_press_event(GdkEventButton* /*event*/) override {
    if (onPress_) onPress_();
    // The press is consumed even when nothing is dismissed, so a click on the dimmed area does not
    // go on to the page below.
    return true;
  }

 private:
  brisel::BriselColor color_;
  std::function<void()> onPress_;
  brisel::BriselThemeWatch watch_{
      *this, [this](const brisel::BriselTheme& t) { color_ = modalBarrierColor(t.tokens()); }};
};

}  // namespace

// Computes the rectangle of a part inside the overlay: centred horizontally, and either on the
// bottom edge or centred vertically. A centred part 400 wide and 200 high in a 1000 by 700 area
// lands at x 300, y 250. Height can be taken from another widget, `measured`, when the part is
// wider than the content it holds.
Gdk::Rectangle floatingPlacement(Gtk::Overlay& host, Gtk::Widget& part, bool fillWidth, bool bottom,
                                 Gtk::Widget* measured, int measuredMaxWidth) {
  // The overlay's own frame of reference: its main child's allocation, or its own size.
  Gdk::Rectangle area(0, 0, host.get_allocated_width(), host.get_allocated_height());
  if (Gtk::Widget* main = host.get_child(); main != nullptr && main->get_visible()) {
    const Gtk::Allocation a = main->get_allocation();
    area = Gdk::Rectangle(a.get_x(), a.get_y(), a.get_width(), a.get_height());
  }
  int minWidth = 0, naturalWidth = 0;
  part.get_preferred_width(minWidth, naturalWidth);
  const int width = fillWidth ? area.get_width() : std::min(naturalWidth, area.get_width());
  int minHeight = 0, naturalHeight = 0;
  Gtk::Widget& measure = measured != nullptr ? *measured : part;
  // Wrapped text grows taller as it gets narrower, so the height is asked at the width the content
  // will really have. For a sheet in a 1000 wide window that is 640, not 1000; in a 500 wide
  // window it is 500.
  measure.get_preferred_height_for_width(std::min(width, measuredMaxWidth), minHeight,
                                         naturalHeight);
  // The area's height is the ceiling: content wanting 900 in a 700 high window gets 700, and a
  // sheet's scroller takes up the rest.
  const int height = std::min(std::max(minHeight, naturalHeight), area.get_height());
  const int x = area.get_x() + (area.get_width() - width) / 2;
  const int y =
      area.get_y() + (bottom ? area.get_height() - height : (area.get_height() - height) / 2);
  return Gdk::Rectangle(x, y, width, height);
}

brisel::BriselColor modalBarrierColor(const brisel::BriselColorTokens& tokens) {
  // On a light theme the dimming is the primary text colour at alpha 0x52, which is 82 of 255 or
  // about a third.
  return tokens.brightness == brisel::Brightness::dark ? brisel::BriselColor{0x99000000}
                                                       : tokens.primaryText.withAlpha(0x52);
}

namespace {

// Scrolls its content when the window is shorter, but asks for the content's whole height at
// the width it gets: a plain scrolled window measures the content without the width, so wrapped
// text would be counted too short and cut off.
class ContentSizedScroll : public Gtk::ScrolledWindow {
 public:
  explicit ContentSizedScroll(Gtk::Widget& content) {
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    add(content);
  }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    Gtk::ScrolledWindow::get_preferred_height_for_width_vfunc(width, minimum, natural);
    if (const Gtk::Widget* child = get_child()) {
      int childMinimum = 0, childNatural = 0;
      child->get_preferred_height_for_width(width, childMinimum, childNatural);
      // Only the natural height is raised. The minimum stays the scroller's own, so the sheet can
      // still be made shorter than its content and scroll.
      natural = std::max(natural, childNatural);
    }
  }
};

}  // namespace

// One shown part and the widgets built for it; the content itself stays the caller's. Members are
// destroyed in reverse order, so the frame goes before the surface and the scroller nested in it.
struct ModalPresenter::Entry {
  std::unique_ptr<Gtk::Widget> scroll;  // the sheet's content scroller
  std::unique_ptr<Barrier> barrier;
  // Set for a sheet only. A dialog's panel is stored as the frame and leaves this null, which is
  // how onPlace tells the two apart.
  std::unique_ptr<Gtk::Widget> surface;  // the sheet or the dialog panel
  std::unique_ptr<Gtk::Widget> frame;    // what sits on the overlay
  OnDismiss onDismiss;
  std::function<bool()> canDismiss;
};

namespace {

// Refers to the presenter and the entry weakly, so it may outlive both, and close() does nothing
// once either is gone or when called a second time.
class PresentationHandle final : public ModalPresenter::Presentation {
 public:
  PresentationHandle(std::weak_ptr<ModalPresenter*> presenter,
                     std::weak_ptr<ModalPresenter::Entry> entry,
                     std::function<void(ModalPresenter*, ModalPresenter::Entry*)> remove)
      : presenter_(std::move(presenter)), entry_(std::move(entry)), remove_(std::move(remove)) {}
  // Dropping the last reference takes the part down, so a caller must hold the handle for as long
  // as the part should stay up.
  ~PresentationHandle() override { close(); }

  void close() override {
    auto presenter = presenter_.lock();
    auto entry = entry_.lock();
    if (presenter && entry) remove_(*presenter, entry.get());
  }
  bool shown() const override { return !presenter_.expired() && !entry_.expired(); }

 private:
  std::weak_ptr<ModalPresenter*> presenter_;
  std::weak_ptr<ModalPresenter::Entry> entry_;
  std::function<void(ModalPresenter*, ModalPresenter::Entry*)> remove_;
};

}  // namespace

ModalPresenter::ModalPresenter(Gtk::Overlay& host, const brisel::BriselTheme& theme,
                               brisel::BriselAccessibilityPreferences prefs)
    : host_(host),
      theme_(theme),
      prefs_(prefs),
      // Parts presented after a theme change take the new one.
      watch_(host, [this](const brisel::BriselTheme& t) { theme_ = t; }) {
  // Connecting with false runs these handlers ahead of the overlay's own, so a true result stops
  // its default focus movement, key handling and placement.
  focus_ = host_.signal_focus().connect(sigc::mem_fun(*this, &ModalPresenter::onFocus), false);
  key_ =
      host_.signal_key_press_event().connect(sigc::mem_fun(*this, &ModalPresenter::onKey), false);
  place_ = host_.signal_get_child_position().connect(sigc::mem_fun(*this, &ModalPresenter::onPlace),
                                                     false);
}

ModalPresenter::~ModalPresenter() {
  focus_.disconnect();
  key_.disconnect();
  place_.disconnect();
  // A part still shown when its window or page goes away is dismissed: whoever waits for its
  // answer learns that none will come.
  while (!entries_.empty()) {
    // The local reference keeps the entry alive past remove(), so its onDismiss can still be
    // called. canDismiss is not asked here, because the part cannot stay without its presenter.
    std::shared_ptr<Entry> top = entries_.back();
    remove(top.get());
    if (top->onDismiss) top->onDismiss();
  }
}

std::shared_ptr<ModalPresenter::Presentation> ModalPresenter::presentSheet(
    Gtk::Widget& content, const std::string& label, OnDismiss onDismiss,
    std::function<bool()> canDismiss) {
  return present(content, label, std::move(onDismiss), std::move(canDismiss), true);
}

std::shared_ptr<ModalPresenter::Presentation> ModalPresenter::presentDialog(
    Gtk::Widget& content, const std::string& label, OnDismiss onDismiss,
    std::function<bool()> canDismiss) {
  return present(content, label, std::move(onDismiss), std::move(canDismiss), false);
}

std::shared_ptr<ModalPresenter::Presentation> ModalPresenter::present(
    Gtk::Widget& content, const std::string& label, OnDismiss onDismiss,
    std::function<bool()> canDismiss, bool sheet) {
  auto entry = std::make_shared<Entry>();
  entry->onDismiss = std::move(onDismiss);
  entry->canDismiss = std::move(canDismiss);
  Entry* raw = entry.get();
  // Only the top part's barrier dismisses; a press on one further down is ignored. The callback
  // holds a raw pointer because a shared one would make the entry own itself through its barrier.
  entry->barrier = std::make_unique<Barrier>(theme_, [this, raw] {
    if (!entries_.empty() && entries_.back().get() == raw) dismissTop();
  });
  if (sheet) {
    auto scroll = std::make_unique<ContentSizedScroll>(content);
    auto frame = std::make_unique<brisel::BriselSheet>(
        theme_, *scroll, brisel::BriselPadding{24, 0, 24, 24}, false, label);
    entry->scroll = std::move(scroll);
    auto width = std::make_unique<brisel::PageContentWidth>(*frame, kSheetMaxWidth);
    width->set_valign(Gtk::ALIGN_END);
    width->set_halign(Gtk::ALIGN_FILL);
    entry->surface = std::move(frame);
    entry->frame = std::move(width);
  } else {
    // Asks for 400 less 48, so 352, leaving 48 for the panel's padding. The height of -1 leaves
    // that to the content.
    content.set_size_request(kDialogWidth - 48, -1);
    auto panel = std::make_unique<brisel::BriselPanel>(
        theme_, prefs_, content, brisel::BriselPadding{24, 24, 24, 16}, kDialogRadius,
        &brisel::BriselColorTokens::raisedSurface);
    panel->set_halign(Gtk::ALIGN_CENTER);
    panel->set_valign(Gtk::ALIGN_CENTER);
    AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(panel->gobj()));
    atk_object_set_role(node, ATK_ROLE_DIALOG);
    if (!label.empty()) atk_object_set_name(node, label.c_str());
    entry->frame = std::move(panel);
  }
  // Overlay children stack in the order they are added, so the barrier has to go in before the
  // frame to lie beneath it.
  host_.add_overlay(*entry->barrier);
  host_.add_overlay(*entry->frame);
  entry->barrier->show();
  // Only the frame and the wrappers around the content: the content's own hidden parts stay
  // hidden.
  for (Gtk::Widget* w = &content; w != nullptr; w = w->get_parent()) {
    // Climbing by parent also reaches the viewport that a scrolled window puts around content that
    // cannot scroll by itself.
    w->show();
    if (w == entry->frame.get()) break;
  }
  // The back of this list is the top part, so a part presented while another is up takes over
  // Escape and Tab until it is removed.
  entries_.push_back(entry);
  // Focus moves into the part, so Tab and Escape act on it, unless the part already took it.
  auto* window = dynamic_cast<Gtk::Window*>(host_.get_toplevel());
  Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
  if (focus == nullptr || !focus->is_ancestor(*entry->frame)) {
    entry->frame->child_focus(Gtk::DIR_TAB_FORWARD);
  }
  return std::make_shared<PresentationHandle>(
      self_, entry, [](ModalPresenter* self, Entry* e) { self->remove(e); });
}

ModalPresenter::ShownConfirmation ModalPresenter::presentConfirmation(
    const Confirmation& question) {
  base::async::Completer<bool> answer;
  // A holder filled in only after the dialog is presented: the button handlers are connected
  // before the handle they must close exists.
  auto shown = std::make_shared<std::shared_ptr<Presentation>>();
  auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  box->set_margin_start(24);
  box->set_margin_end(24);
  box->set_margin_top(20);
  box->set_margin_bottom(20);
  auto* title = Gtk::manage(new Gtk::Label(question.title));
  title->get_style_context()->add_class(question.titleStyle);
  title->set_line_wrap(true);
  auto* body = Gtk::manage(new Gtk::Label(question.body));
  body->set_line_wrap(true);
  body->set_max_width_chars(48);
  if (question.startAligned) {
    title->set_xalign(0);
    body->set_xalign(0);
  }
  auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* cancel = Gtk::manage(new Gtk::Button(question.cancel));
  auto* confirm = Gtk::manage(new Gtk::Button(question.confirm));
  if (!question.confirmKey.empty()) brisel::setWidgetKey(*confirm, question.confirmKey);
  if (!question.cancelKey.empty()) brisel::setWidgetKey(*cancel, question.cancelKey);
  confirm->get_style_context()->add_class(question.confirmStyle);
  // A long answer wraps inside its button rather than pushing the pair past the dialog's edge.
  for (Gtk::Button* button : {cancel, confirm}) {
    if (auto* label = dynamic_cast<Gtk::Label*>(button->get_child())) {
      label->set_line_wrap(true);
      label->set_justify(Gtk::JUSTIFY_CENTER);
    }
  }
  auto answerWith = [answer, shown](bool yes) mutable {
    // The first answer wins. If Confirm is clicked and Escape follows before the dialog has
    // closed, the answer stays true.
    if (!answer.isCompleted()) answer.complete(yes);
    // Closing waits for the idle loop because the clicked button sits inside the dialog and is
    // still emitting its signal.
    Glib::signal_idle().connect_once([shown] {
      if (*shown) (*shown)->close();
    });
  };
  cancel->signal_clicked().connect([answerWith]() mutable { answerWith(false); });
  confirm->signal_clicked().connect([answerWith]() mutable { answerWith(true); });
  buttons->set_halign(Gtk::ALIGN_END);
  buttons->pack_start(*cancel, Gtk::PACK_SHRINK);
  buttons->pack_start(*confirm, Gtk::PACK_SHRINK);
  box->pack_start(*title, Gtk::PACK_SHRINK);
  box->pack_start(*body, Gtk::PACK_SHRINK);
  box->pack_start(*buttons, Gtk::PACK_SHRINK);
  box->show_all();
  *shown = presentDialog(*box, question.title, [answer]() mutable {
    // Escape, a barrier press or the presenter's destruction counts as a refusal, so the future
    // completes in those cases too.
    if (!answer.isCompleted()) answer.complete(false);
  });
  // The box goes to the caller, who must keep it while the dialog is shown, since the presenter
  // only borrows its content.
  return ShownConfirmation{answer.future(), std::move(box), *shown};
}

// Takes an entry out wherever it is in the stack, and does nothing if it is no longer listed. It
// does not call onDismiss; callers that need the report make it themselves.
void ModalPresenter::remove(Entry* entry) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [entry](const auto& e) { return e.get() == entry; });
  if (it == entries_.end()) return;
  // Erasing may drop the last other reference, so this copy keeps the widgets alive until both are
  // off the overlay.
  std::shared_ptr<Entry> keep = *it;
  entries_.erase(it);
  static_cast<Gtk::Container&>(host_).remove(*keep->frame);
  static_cast<Gtk::Container&>(host_).remove(*keep->barrier);
}

bool ModalPresenter::onPlace(Gtk::Widget* part, Gdk::Rectangle& where) {
  for (const auto& entry : entries_) {
    if (part == entry->frame.get()) {
      // A sheet spans the window (its frame keeps the content at most 640 wide); a dialog
      // keeps its own width.
      const bool sheet = entry->surface != nullptr;
      where =
          sheet ? floatingPlacement(host_, *part, true, true, entry->surface.get(), kSheetMaxWidth)
                : floatingPlacement(host_, *part, false, false);
      return true;
    }
  }
  // Barriers end up here and get the overlay's default placement, where their fill alignment makes
  // them cover the page.
  return false;
}

Gtk::Widget* ModalPresenter::topFrame() const {
  return entries_.empty() ? nullptr : entries_.back()->frame.get();
}

void ModalPresenter::dismissTop() {
  if (entries_.empty()) return;
  std::shared_ptr<Entry> top = entries_.back();
  // An empty canDismiss means the part may be dismissed; one that returns false keeps it up and
  // reports nothing.
  if (top->canDismiss && !top->canDismiss()) return;
  remove(top.get());
  // Called after the removal, so a callback that presents another part finds this one already off
  // the stack.
  if (top->onDismiss) top->onDismiss();
}

bool ModalPresenter::onKey(GdkEventKey* event) {
  if (entries_.empty() || event->keyval != GDK_KEY_Escape) return false;
  dismissTop();
  // Escape is consumed even when canDismiss refuses, so it does not act on the page behind the
  // part.
  return true;
}

bool ModalPresenter::onFocus(Gtk::DirectionType direction) {
  if (entries_.empty()) return false;
  // Tab cycles inside the top part; the page under the barrier never takes focus.
  Gtk::Widget& frame = *entries_.back()->frame;
  // False means focus has run past the last widget in that direction. Clearing the window's focus
  // lets the second call start afresh: in a confirmation, Tab on the confirm button comes round to
  // the cancel button.
  if (frame.child_focus(direction)) return true;
  if (auto* window = dynamic_cast<Gtk::Window*>(host_.get_toplevel())) window->unset_focus();
  frame.child_focus(direction);
  // Reports the move as handled even if the part has nothing to focus, as otherwise the overlay
  // would carry focus on to the page.
  return true;
}

}  // namespace clientcore::shell
