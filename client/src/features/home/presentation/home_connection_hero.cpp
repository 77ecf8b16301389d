/*
 * Builds the orb, title and detail line into one live region and keeps them in step with the
 * inputs. An update stores the new inputs, then passes them to the orb, the status block and the
 * live region in turn. The status block keeps two labels for the title and two pages for the
 * detail and flips between them, so that a stack can fade from the old text to the new. Presses
 * from the orb and from assistive technology both end in press(), which reads the inputs stored at
 * that moment.
 */
#include "client/src/features/home/presentation/home_connection_hero.h"

#include <atk/atk.h>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::home {
namespace {

// The secondary tone breaks out to the final return, which also covers a value outside the
// enumeration.
brisel::BriselColor toneColor(const brisel::BriselColorTokens& t, HeroDetailTone tone) {
  switch (tone) {
    case HeroDetailTone::danger:
      return t.danger;
    case HeroDetailTone::warning:
      return t.warning;
    case HeroDetailTone::secondary:
      break;
  }
  return t.secondaryText;
}

// Style classes add up, so the earlier role has to be removed or both would apply. An empty
// previous role means there is nothing to remove.
void setRole(Gtk::Widget& w, const std::string& role, const std::string& previous) {
  auto ctx = w.get_style_context();
  if (!previous.empty()) ctx->remove_class(brisel::BriselTheme::roleClass(previous));
  ctx->add_class(brisel::BriselTheme::roleClass(role));
}

// The limit of two lines takes effect only with wrapping and ellipsizing both on. Justify aligns
// the lines with each other, xalign places the text inside the label, and halign places the label
// in its parent.
void twoLines(Gtk::Label& label, bool leading) {
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_lines(2);
  label.set_ellipsize(Pango::ELLIPSIZE_END);
  label.set_justify(leading ? Gtk::JUSTIFY_LEFT : Gtk::JUSTIFY_CENTER);
  label.set_xalign(leading ? 0.0f : 0.5f);
  label.set_halign(leading ? Gtk::ALIGN_START : Gtk::ALIGN_CENTER);
}

// Clears the title so that a new title alone leaves the key equal and does not make the detail
// line fade as well.
HeroAnnouncementKey detailKeyOf(const HomeConnectionHeroInputs& in) {
  HeroAnnouncementKey key = HeroAnnouncementKey::of(in);
  key.title.clear();
  return key;
}

}  // namespace

void clipToPlacedChildren(Gtk::Container& container) {
  // The final true runs this after GTK's own allocation handler, which would otherwise overwrite
  // the clip set here.
  container.signal_size_allocate().connect(
      [&container](Gtk::Allocation& allocation) {
        // Starts from the allocation and grows. With an allocation at (100, 40) of 200x30 and a
        // child clip at (0, -2) of 50x34, the child is placed at (100, 38) and the joined clip is
        // (100, 38) of 200x34.
        Gdk::Rectangle clip = allocation;
        for (Gtk::Widget* child : container.get_children()) {
          if (!child->get_visible()) continue;
          // In the container's own window, whose origin is the container's allocation.
          Gdk::Rectangle placed = child->get_clip();
          placed.set_x(placed.get_x() + allocation.get_x());
          placed.set_y(placed.get_y() + allocation.get_y());
          clip.join(placed);
        }
        Gtk::Allocation set(clip.get_x(), clip.get_y(), clip.get_width(), clip.get_height());
        container.set_clip(set);
      },
      true);
}

ConnectionStatusBlock::ConnectionStatusBlock(const brisel::BriselTheme& theme, bool leading,
                                             bool compact)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), theme_(theme), leading_(leading) {
  set_size_request(-1, heroStatusMinHeight(leading, compact));
  set_halign(leading ? Gtk::ALIGN_FILL : Gtk::ALIGN_CENTER);
  for (Gtk::Stack* stack : {&titleStack_, &detailStack_}) {
    stack->set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
    // A homogeneous stack reserves the size of its largest page, so the outgoing or hidden text
    // would still take space.
    stack->set_hhomogeneous(false);
    stack->set_vhomogeneous(false);
    stack->set_halign(leading ? Gtk::ALIGN_START : Gtk::ALIGN_CENTER);
    clipToPlacedChildren(*stack);
  }
  for (int i = 0; i < 2; ++i) {
    Gtk::Label& title = titles_[i];
    twoLines(title, leading);
    setRole(title, compact ? "display-small" : "display-large", "");
    brisel::followTextColor(title, theme_, &brisel::BriselColorTokens::primaryText);
    titleStack_.add(title, "title" + std::to_string(i));

    DetailPage& page = details_[i];
    page.prefix.set_text(kHeroIpPrefix);
    setRole(page.prefix, "body-large", "");
    brisel::followTextColor(page.prefix, theme_, &brisel::BriselColorTokens::secondaryText);
    // The prefix and the address use different fonts, and baseline alignment keeps them on one
    // line of writing.
    page.prefix.set_valign(Gtk::ALIGN_BASELINE);
    // The hero calls show_all() after the first update, which would otherwise bring the prefix
    // back in front of a text that is not an address.
    page.prefix.set_no_show_all(true);
    // The status node reads the address line whole; the prefix alone says nothing.
    brisel::hideFromAssistiveTechnology(page.prefix);
    twoLines(page.text, leading);
    page.text.set_valign(Gtk::ALIGN_BASELINE);
    page.row.set_halign(leading ? Gtk::ALIGN_START : Gtk::ALIGN_CENTER);
    page.row.pack_start(page.prefix, Gtk::PACK_SHRINK);
    page.row.pack_start(page.text, Gtk::PACK_SHRINK);
    detailStack_.add(page.row, "detail" + std::to_string(i));
  }
  pack_start(titleStack_, Gtk::PACK_SHRINK);
  pack_start(detailStack_, Gtk::PACK_SHRINK);
}

// Each branch removes the other's role class, because a page is reused and may still carry the
// style of its previous line.
void ConnectionStatusBlock::styleDetail(DetailPage& page, const HeroDetailLine& line) {
  if (line.monospaceAddress) {
    page.prefix.show();
    page.text.set_text(*line.monospaceAddress);
    page.text.get_style_context()->remove_class(brisel::BriselTheme::roleClass("body-large"));
    page.text.get_style_context()->add_class(brisel::BriselTheme::roleClass("data-mono-large"));
  } else {
    page.prefix.hide();
    page.text.set_text(line.text);
    page.text.get_style_context()->remove_class(brisel::BriselTheme::roleClass("data-mono-large"));
    page.text.get_style_context()->add_class(brisel::BriselTheme::roleClass("body-large"));
  }
  // Replaces the line's earlier colour: every update of the status line comes through here.
  const HeroDetailTone tone = line.tone;
  // The tone is captured by value because the colour role can be evaluated again on a theme
  // change, long after the line passed in is gone.
  brisel::followTextColor(page.text, theme_, brisel::BriselColorRole([tone](const auto& tokens) {
                            return toneColor(tokens, tone);
                          }));
}

void ConnectionStatusBlock::showDetail(const HeroDetailLine& line, bool animate) {
  // An animated change goes to the hidden page, so index 0 becomes 1 and 1 becomes 0. Otherwise
  // the visible page is rewritten in place and there is nothing to fade.
  const int next = animate ? 1 - detailShown_ : detailShown_;
  styleDetail(details_[next], line);
  detailStack_.set_visible_child(details_[next].row);
  detailShown_ = next;
}

void ConnectionStatusBlock::update(const HomeConnectionHeroInputs& in) {
  const unsigned fade = static_cast<unsigned>(heroFadeDuration(in.reducedMotion).count());
  // Set before any page is switched, since a transition takes the duration in force when it
  // starts.
  titleStack_.set_transition_duration(fade);
  detailStack_.set_transition_duration(fade);

  if (first_ || titles_[titleShown_].get_text() != in.title) {
    // The first title goes into the page already visible, so the block appears without a fade.
    const int next = first_ ? titleShown_ : 1 - titleShown_;
    titles_[next].set_text(in.title);
    titleStack_.set_visible_child(titles_[next]);
    titleShown_ = next;
  }

  const HeroDetailLine line = heroDetailLine(in);
  const HeroAnnouncementKey key = detailKeyOf(in);
  if (first_) {
    showDetail(line, false);
  } else if (key != detailKey_) {
    showDetail(line, true);
  } else if (line != line_) {
    // Another cause (the action detail, the language): a new text without a cross-fade.
    showDetail(line, false);
  }
  // Stored only after the comparisons above, which need the previous line and key.
  line_ = line;
  detailKey_ = key;
  first_ = false;
}

// The orientation is read from the argument before it is moved into inputs_. The orb and the
// status block are declared after inputs_, so they can read the stored copy.
HomeConnectionHero::HomeConnectionHero(const brisel::BriselTheme& theme,
                                       HomeConnectionHeroInputs in)
    : Gtk::Box(in.horizontal ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL, 0),
      inputs_(std::move(in)),
      orb_(heroOrbState(inputs_.phase), heroOrbSize(inputs_.compact, inputs_.horizontal),
           inputs_.reducedMotion, inputs_.onPressed ? [this] { press(); } : std::function<void()>(),
           inputs_.autofocus, theme.tokens()),
      status_(theme, inputs_.horizontal, inputs_.compact) {
  const int gap = heroGap(inputs_.compact, inputs_.horizontal);
  if (!inputs_.orbKey.empty()) brisel::setWidgetKey(orb_, inputs_.orbKey);
  orb_.set_halign(Gtk::ALIGN_CENTER);
  orb_.set_valign(Gtk::ALIGN_CENTER);
  status_.update(inputs_);

  if (inputs_.horizontal) {
    // The orb alone is the live region; the texts beside it are not read twice.
    live_ = std::make_unique<brisel::BriselLiveRegion<HeroAnnouncementKey>>(
        orb_, HeroAnnouncementKey::of(inputs_), heroAccessibleLabel(inputs_),
        inputs_.statusDetail.value_or(""), liveFlags());
    live_->set_valign(Gtk::ALIGN_CENTER);
    brisel::hideFromAssistiveTechnology(textColumn_);
    set_valign(Gtk::ALIGN_START);
    pack_start(*live_, Gtk::PACK_SHRINK);
    textColumn_.set_margin_start(gap);
    textColumn_.set_valign(Gtk::ALIGN_CENTER);
    textColumn_.pack_start(status_, Gtk::PACK_SHRINK);
    pack_start(textColumn_, Gtk::PACK_EXPAND_WIDGET);
  } else {
    set_halign(Gtk::ALIGN_CENTER);
    stacked_.set_halign(Gtk::ALIGN_CENTER);
    stacked_.pack_start(orb_, Gtk::PACK_SHRINK);
    status_.set_margin_top(gap);
    stacked_.pack_start(status_, Gtk::PACK_SHRINK);
    live_ = std::make_unique<brisel::BriselLiveRegion<HeroAnnouncementKey>>(
        stacked_, HeroAnnouncementKey::of(inputs_), heroAccessibleLabel(inputs_),
        inputs_.statusDetail.value_or(""), liveFlags());
    pack_start(*live_, Gtk::PACK_SHRINK);
  }
  // Tools that look the orb up by its key find the node that stands for it.
  if (!inputs_.orbKey.empty()) {
    atk_object_set_accessible_id(live_->node(), inputs_.orbKey.c_str());
  }
  show_all();
}

HomeConnectionHero::~HomeConnectionHero() {
  // The region holds the orb or the stacked column; it goes first.
  if (live_) {
    // Takes the child out first, then the region out of this box, so the orb and the column are no
    // longer inside it when the members are destroyed.
    live_->remove();
    if (live_->get_parent() != nullptr) remove(*live_);
  }
}

brisel::LiveRegionFlags HomeConnectionHero::liveFlags() {
  // Always the orb's button: between a press and the next state it has no action and is
  // announced as disabled, not as something else.
  brisel::LiveRegionFlags flags;
  flags.button = true;
  flags.enabled = static_cast<bool>(inputs_.onPressed);
  // Without an action there is no tap handler either, so the node cannot offer a press that does
  // nothing.
  if (inputs_.onPressed) flags.onTap = [this] { press(); };
  return flags;
}

void HomeConnectionHero::press() {
  // A copy: the press may give the hero new inputs.
  if (auto action = inputs_.onPressed) action();
}

void HomeConnectionHero::update(const HomeConnectionHeroInputs& in) {
  // These values must be read before inputs_ is overwritten: the old action for the comparison
  // below, the others to restore what the constructor fixed.
  const bool hadAction = static_cast<bool>(inputs_.onPressed);
  const bool horizontal = inputs_.horizontal;
  const bool compact = inputs_.compact;
  const std::string orbKey = inputs_.orbKey;
  inputs_ = in;
  inputs_.horizontal = horizontal;
  inputs_.compact = compact;
  inputs_.orbKey = orbKey;

  orb_.setState(heroOrbState(inputs_.phase));
  orb_.setReducedMotion(inputs_.reducedMotion);
  // Only gaining or losing the action matters to the orb. Replacing one action with another needs
  // no new handler, because press() looks up the stored one when it is called.
  if (hadAction != static_cast<bool>(inputs_.onPressed)) {
    orb_.setTapAction(inputs_.onPressed ? std::function<void()>([this] { press(); }) : nullptr);
  }
  status_.update(inputs_);
  live_->update(HeroAnnouncementKey::of(inputs_), heroAccessibleLabel(inputs_),
                inputs_.statusDetail.value_or(""), liveFlags());
}

void HomeConnectionHero::setTrailing(Gtk::Widget& trailing) {
  if (!inputs_.horizontal) return;
  // The caller keeps ownership and only a pointer is held, so the earlier widget must still exist
  // when another takes its place.
  if (trailing_ != nullptr) textColumn_.remove(*trailing_);
  trailing_ = &trailing;
  trailing.set_margin_top(20);
  trailing.set_halign(Gtk::ALIGN_FILL);
  textColumn_.pack_start(trailing, Gtk::PACK_SHRINK);
  // The constructor's show_all() has already run, so a widget added later has to be shown here.
  trailing.show();
}

}  // namespace clientcore::home
