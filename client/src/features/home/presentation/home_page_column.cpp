/*
 * Keeps one GTK widget tree for the life of the column and fits it to each new model, replacing
 * the banner and the buttons only when their data changed. The constructor prepares empty slots;
 * the first render makes the hero, which needs a model, and packs the tree, while later renders
 * update it. Each render then fills the slots before it decides where the wrap of small buttons
 * belongs. An allocation can also change the arrangement, from the last model and width, but
 * leaves the move to an idle turn. Clicks go out through the owner's callbacks.
 */
#include "client/src/features/home/presentation/home_page_column.h"

#include <glibmm/main.h>
#include <gtkmm/flowboxchild.h>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::home {
namespace {

// The pause button's height, kept by its slot so that nothing moves when it would come and go.
constexpr int kPauseSlotHeight = 40;

// An empty result means that no image is made at all, not a blank one. The switch has no default;
// the return after it covers a value outside the enumerators.
std::optional<std::string> iconName(HomeColumnIcon icon) {
  switch (icon) {
    case HomeColumnIcon::none:
      return std::nullopt;
    case HomeColumnIcon::update:
      return "software-update-available-symbolic";
    case HomeColumnIcon::admin:
      return "dialog-password-symbolic";
    case HomeColumnIcon::error:
      return "dialog-error-symbolic";
    case HomeColumnIcon::stop:
      return "media-playback-stop-symbolic";
    case HomeColumnIcon::server:
      return "network-server-symbolic";
    case HomeColumnIcon::pause:
      return "media-playback-pause-symbolic";
  }
  return std::nullopt;
}

// A GTK widget has one parent at a time, so it leaves the old box before it is packed into the new
// one. `current` is the caller's record and changes with the move; null means the widget has not
// been placed yet.
void moveTo(Gtk::Widget& widget, Gtk::Box& into, Gtk::Box*& current) {
  if (current == &into) return;
  if (current != nullptr) current->remove(widget);
  into.pack_start(widget, Gtk::PACK_SHRINK);
  current = &into;
}

}  // namespace

HomeOperationalColumn::HomeOperationalColumn(const brisel::BriselTheme& theme,
                                             brisel::BriselAccessibilityPreferences prefs,
                                             bool band, OnAction onAction,
                                             OnQuickLocation onQuickLocation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      theme_(theme),
      prefs_(prefs),
      band_(band),
      onAction_(std::move(onAction)),
      onQuickLocation_(std::move(onQuickLocation)),
      bandLine_(theme),
      badge_(theme),
      serverCard_(theme),
      quick_(theme) {
  // The marker takes no room and is hidden from assistive technology; it is in the tree to carry
  // the model's marker key.
  marker_.set_size_request(0, 0);
  brisel::hideFromAssistiveTechnology(marker_);

  brisel::setWidgetKey(pauseSlot_, "home.pause.none");
  // A width of -1 leaves the natural width. The ordinary layout reserves 40 pixels of height, the
  // band none.
  pauseSlot_.set_size_request(-1, band ? 0 : kPauseSlotHeight);
  pauseSlot_.set_can_focus(false);
  pauseSlot_.set_sensitive(false);
  brisel::hideFromAssistiveTechnology(pauseSlot_);

  wrap_.set_selection_mode(Gtk::SELECTION_NONE);
  wrap_.set_homogeneous(false);
  wrap_.set_halign(band ? Gtk::ALIGN_START : Gtk::ALIGN_CENTER);
  wrap_.set_column_spacing(4);
  wrap_.set_row_spacing(4);
  wrap_.set_max_children_per_line(8);
  // The show_all in the first render skips a widget marked like this, so an empty wrap or slot
  // stays hidden until its own render step shows it.
  wrap_.set_no_show_all(true);
  clipToPlacedChildren(wrap_);
  ctaSlot_.set_no_show_all(true);
  bannerSlot_.set_no_show_all(true);

  if (band) {
    brisel::setWidgetKey(trailing_, std::string(kHomeBandAnimatorKey));
    trailing_.pack_start(bandLine_, Gtk::PACK_SHRINK);
    trailing_.pack_start(pauseSlot_, Gtk::PACK_SHRINK);
    trailing_.pack_start(bannerSlot_, Gtk::PACK_SHRINK);
    trailing_.pack_start(ctaSlot_, Gtk::PACK_SHRINK);
    // In the band this is the wrap's final place: placeRecoveryItems returns early there. Packing
    // it last puts it under the CTA slot.
    moveTo(wrap_, trailing_, wrapParent_);
  } else {
    statusColumn_.set_halign(Gtk::ALIGN_FILL);
    pauseSlot_.set_halign(Gtk::ALIGN_CENTER);
    recoverySlot_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
    recoverySlot_.set_vhomogeneous(false);
    recoverySlot_.set_hhomogeneous(false);
    brisel::setWidgetKey(recoveryItems_, "home.recovery.visible");
    brisel::setWidgetKey(recoveryNone_, "home.recovery.none");
    brisel::hideFromAssistiveTechnology(recoveryNone_);
    recoveryItems_.pack_start(bannerSlot_, Gtk::PACK_SHRINK);
    recoverySlot_.add(recoveryItems_, "visible");
    recoverySlot_.add(recoveryNone_, "none");
    recoverySlot_.set_margin_top(12);
    clipToPlacedChildren(recoverySlot_);

    // The CTA slot must be the first child here, because placeRecoveryItems later puts the wrap at
    // index 1, directly after it.
    actionColumn_.pack_start(ctaSlot_, Gtk::PACK_SHRINK);
    badge_.set_no_show_all(true);
    details_.pack_start(badge_, Gtk::PACK_SHRINK);
    details_.pack_start(serverCard_, Gtk::PACK_SHRINK);
    quick_.set_no_show_all(true);
    details_.pack_start(quick_, Gtk::PACK_SHRINK);
    details_.set_no_show_all(true);
    actionColumn_.pack_end(details_, Gtk::PACK_SHRINK);
    actionColumn_.set_margin_top(16);
    actionColumn_.set_no_show_all(true);
    brisel::setWidgetKey(landscapeRow_, std::string(kHomeTvLandscapeKey));
    // Both columns get the same width: in a row 980 wide, with its spacing of 32, each gets (980 -
    // 32) / 2 = 474.
    landscapeRow_.set_homogeneous(true);
  }
}

// The idle callback captures `this`, so a pending one must not outlive the column.
HomeOperationalColumn::~HomeOperationalColumn() { relayout_.disconnect(); }

// Records the width and compares the layout it calls for with the one in place. A relayout already
// pending is not queued again, since it reads the newest model and width when it runs.
void HomeOperationalColumn::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  width_ = allocation.get_width();
  if (!shownModel_ || homeTvLandscape(*shownModel_, width_) == landscape_ ||
      relayout_.connected()) {
    return;
  }
  // Not while the window is being allocated: the columns move on the next turn.
  relayout_ = Glib::signal_idle().connect([this] {
    // The choice is made afresh here, as a render or another allocation may have come in between.
    // Returning false makes the callback run once, which also lets a later allocation queue a new
    // one.
    if (shownModel_) placeColumns(homeTvLandscape(*shownModel_, width_));
    return false;
  });
}

// Does nothing in the band, before the first render has packed the columns, or when the
// arrangement already fits. The remove calls rely on `landscape_` matching the real parents, so it
// must change only together with the moves below.
void HomeOperationalColumn::placeColumns(bool landscape) {
  if (band_ || !hero_ || landscape == landscape_) return;
  landscape_ = landscape;
  // Side by side, each column stands in the middle of the height; over one another they are
  // spread to the top and the bottom.
  for (Gtk::Box* column : {&statusColumn_, &actionColumn_}) {
    column->set_valign(landscape ? Gtk::ALIGN_CENTER : Gtk::ALIGN_FILL);
  }
  if (landscape) {
    // The columns are members, so taking them out of a container does not destroy them; they must
    // leave this box before the row can take them.
    remove(statusColumn_);
    remove(actionColumn_);
    landscapeRow_.pack_start(statusColumn_, Gtk::PACK_EXPAND_WIDGET);
    landscapeRow_.pack_start(actionColumn_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(landscapeRow_, Gtk::PACK_EXPAND_WIDGET);
    // The row was outside the tree when the first render called show_all, so it has to be shown by
    // itself.
    landscapeRow_.show();
  } else {
    landscapeRow_.remove(statusColumn_);
    landscapeRow_.remove(actionColumn_);
    remove(landscapeRow_);
    // Packing from opposite ends leaves the spare height between the two columns.
    pack_start(statusColumn_, Gtk::PACK_SHRINK);
    pack_end(actionColumn_, Gtk::PACK_SHRINK);
  }
}

// Translates the model for the hero, both when it is made and at each update. The press callback
// stays unset when the model names no button action.
HomeConnectionHeroInputs HomeOperationalColumn::heroInputs(const HomeOperationalColumnModel& m,
                                                           bool russian) {
  HomeConnectionHeroInputs in;
  in.phase = m.hero.phase;
  in.title = m.hero.title;
  in.statusDetail = m.hero.statusLine;
  in.idleDetail = m.hero.detail;
  in.actionDetail = m.hero.actionDetail;
  in.maskedAddress = m.hero.maskedIp;
  // The limit is exclusive: a duration count of 219 asks for reduced motion, 220 does not.
  in.reducedMotion = m.animationDuration.count() < 220;
  in.compact = false;
  in.orbKey = m.hero.buttonKey;
  if (m.hero.buttonAction) {
    in.onPressed = [this] { act(HomeColumnAction::heroAction); };
  }
  in.autofocus = true;
  in.horizontal = band_;
  in.russian = russian;
  return in;
}

// Replaces the banner widget as a whole when its data differs. The second half of the test lets an
// equal banner through if no widget exists for it; with no banner before and none now, the slot
// simply stays hidden.
void HomeOperationalColumn::renderBanner(const std::optional<HomeColumnBanner>& banner) {
  if (banner == bannerShown_ && (banner_ || !banner)) return;
  if (banner_) {
    bannerSlot_.remove(*banner_);
    banner_.reset();
  }
  bannerShown_ = banner;
  if (!banner) {
    bannerSlot_.hide();
    return;
  }
  brisel::BriselNoticeInputs in;
  in.message = banner->text;
  in.iconName = iconName(banner->icon);
  if (banner->action) {
    in.actionLabel = banner->actionLabel;
    // The callbacks hold copies of the actions, because `banner` refers to the caller's model,
    // which may be gone by the time of the click.
    const HomeColumnAction action = *banner->action;
    in.action = [this, action] { act(action); };
  }
  if (banner->dismiss) {
    const HomeColumnAction dismiss = *banner->dismiss;
    in.dismiss = [this, dismiss] { act(dismiss); };
  }
  in.tone = banner->tone == HomeBannerTone::warning ? brisel::BriselNoticeTone::warning
                                                    : brisel::BriselNoticeTone::info;
  // The error form is derived from the finished inputs, so this has to follow the lines that set
  // the text, actions and tone.
  if (banner->kind == HomeBannerKind::error) in = brisel::briselErrorBanner(std::move(in));
  banner_ = std::make_unique<brisel::BriselNoticeBanner>(theme_, std::move(in));
  bannerSlot_.pack_start(*banner_, Gtk::PACK_SHRINK);
  banner_->show_all();
  bannerSlot_.show();
}

// Compares the label alone. That is enough because the callback sends the same action for every
// label, so a button kept from an earlier render still works.
void HomeOperationalColumn::renderCta(const std::optional<std::string>& label) {
  if (label == ctaShown_ && (cta_ || !label)) return;
  if (cta_) {
    ctaSlot_.remove(*cta_);
    cta_.reset();
  }
  ctaShown_ = label;
  if (!label) {
    ctaSlot_.hide();
    return;
  }
  cta_ = std::make_unique<brisel::BriselPrimaryButton>(
      prefs_, *label, [this] { act(HomeColumnAction::primaryCta); });
  brisel::setWidgetKey(*cta_, std::string(kHomePrimaryCtaKey));
  brisel::setWidgetKey(cta_->button(), std::string(kHomePrimaryCtaKey));
  ctaSlot_.pack_start(*cta_, Gtk::PACK_SHRINK);
  cta_->show_all();
  ctaSlot_.show();
}

// Rebuilds the whole row when any entry differs, order included. An empty list passes the early
// return each time, which is how the wrap gets hidden when there is nothing to show.
void HomeOperationalColumn::renderSmallButtons(const std::vector<HomeColumnButton>& buttons) {
  if (buttons == buttonsShown_ && !smallButtons_.empty()) return;
  // The flow box wraps each button in a cell and lists the cells as its children, so the cells are
  // removed first and the owned buttons are released after.
  for (auto& child : wrap_.get_children()) wrap_.remove(*child);
  smallButtons_.clear();
  buttonsShown_ = buttons;
  for (const HomeColumnButton& b : buttons) {
    auto button = std::make_unique<Gtk::Button>();
    button->set_relief(Gtk::RELIEF_NONE);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    if (auto icon = iconName(b.icon)) {
      Gtk::Image* image =
          brisel::makeFollowingSymbolicIcon(*icon, 18, theme_, &brisel::BriselColorTokens::accent);
      brisel::hideFromAssistiveTechnology(*image);
      row->pack_start(*image, Gtk::PACK_SHRINK);
    }
    auto* label = Gtk::make_managed<Gtk::Label>(b.label);
    label->get_style_context()->add_class(brisel::BriselTheme::roleClass("label-large"));
    brisel::followTextColor(*label, theme_, &brisel::BriselColorTokens::accent);
    row->pack_start(*label, Gtk::PACK_SHRINK);
    button->add(*row);
    brisel::setWidgetKey(*button, b.key);
    if (b.action) {
      const HomeColumnAction action = *b.action;
      button->signal_clicked().connect([this, action] { act(action); });
    } else {
      button->set_sensitive(false);
    }
    // The cell exists only once the button has been added, so its focus and visibility are set
    // after this call.
    wrap_.add(*button);
    // The button takes the focus, not the wrap's cell around it.
    if (auto* cell = dynamic_cast<Gtk::FlowBoxChild*>(button->get_parent())) {
      cell->set_can_focus(false);
      cell->show();
    }
    button->show_all();
    smallButtons_.push_back(std::move(button));
  }
  wrap_.set_visible(!buttons.empty());
}

// Gives the wrap one of two homes in the ordinary layout: under the CTA when there is one,
// otherwise in the recovery slot beneath the banner.
void HomeOperationalColumn::placeRecoveryItems(const HomeOperationalColumnModel& m) {
  if (band_) {
    // The wrap comes after the CTA in the trailing column either way.
    return;
  }
  if (m.primaryCtaLabel) {
    // The CTA with the wrap under it, in the action column.
    if (wrapParent_ != &actionColumn_) {
      if (wrapParent_ != nullptr) wrapParent_->remove(wrap_);
      actionColumn_.pack_start(wrap_, Gtk::PACK_SHRINK);
      // The column already holds the CTA slot at 0 and the details at 1, so the wrap arrives at 2
      // and moves up to 1.
      actionColumn_.reorder_child(wrap_, 1);
      wrapParent_ = &actionColumn_;
    }
  } else {
    moveTo(wrap_, recoveryItems_, wrapParent_);
  }
}

// Draws a model in a fixed order: the hero and the tree first, then the slots, then the placement
// of the columns, which does nothing without a hero.
void HomeOperationalColumn::render(const HomeColumnView& view) {
  const HomeOperationalColumnModel& m = view.model;
  const unsigned fade = static_cast<unsigned>(m.animationDuration.count());

  if (marker_.get_name() != m.markerKey) brisel::setWidgetKey(marker_, m.markerKey);

  if (!hero_) {
    hero_ = std::make_unique<HomeConnectionHero>(theme_, heroInputs(m, view.russian));
    brisel::setWidgetKey(*hero_, m.hero.key);
    if (band_) {
      pack_start(marker_, Gtk::PACK_SHRINK);
      hero_->setTrailing(trailing_);
      pack_start(*hero_, Gtk::PACK_SHRINK);
    } else {
      statusColumn_.pack_start(marker_, Gtk::PACK_SHRINK);
      hero_->set_halign(Gtk::ALIGN_CENTER);
      statusColumn_.pack_start(*hero_, Gtk::PACK_SHRINK);
      statusColumn_.pack_start(pauseSlot_, Gtk::PACK_SHRINK);
      statusColumn_.pack_start(recoverySlot_, Gtk::PACK_SHRINK);
      pack_start(statusColumn_, Gtk::PACK_SHRINK);
      pack_end(actionColumn_, Gtk::PACK_SHRINK);
    }
    show_all();
  } else {
    hero_->update(heroInputs(m, view.russian));
  }
  // Stored so that an allocation between renders can decide the layout from the model on screen.
  shownModel_ = m;

  renderBanner(m.banner);
  renderCta(m.primaryCtaLabel);
  renderSmallButtons(m.smallButtons);
  placeRecoveryItems(m);

  if (band_) {
    bandLine_.update(view.bandLine);
  } else {
    // A stack takes the duration in force when its visible child changes, so it is set before the
    // switch below.
    recoverySlot_.set_transition_duration(fade);
    if (recoverySlot_.get_name() != m.statusLayoutAnimatorKey) {
      brisel::setWidgetKey(recoverySlot_, m.statusLayoutAnimatorKey);
    }
    // Any key other than this exact one selects the empty child.
    const bool recovery = m.recoverySlotKey == "home.recovery.visible";
    recoverySlot_.set_visible_child(recovery ? static_cast<Gtk::Widget&>(recoveryItems_)
                                             : static_cast<Gtk::Widget&>(recoveryNone_));

    actionColumn_.set_visible(m.showActionColumn);
    if (m.details) {
      const bool connecting = m.hero.phase == HomeDisplayPhase::connecting;
      if (m.details->transportBadge) {
        badge_.update(*m.details->transportBadge);
        badge_.show_all();
      } else {
        badge_.hide();
      }
      serverCard_.update(m.details->serverCard, connecting,
                         [this] { act(HomeColumnAction::openLocationPicker); });
      // The first show_all does not reach the card, because the details box around it is skipped;
      // it is shown here, before the box.
      serverCard_.show_all();
      quick_.update(m.details->quickLocations, connecting, [this](std::string code) {
        // The local copy keeps the callable alive while it runs, even if the call replaces this
        // column.
        if (auto on = onQuickLocation_) on(std::move(code));
      });
      quick_.set_visible(!m.details->quickLocations.empty());
      if (!m.details->quickLocations.empty()) quick_.show_all();
      details_.show();
    } else {
      details_.hide();
    }
    // Before the first allocation the width is unknown: over one another until measured.
    placeColumns(width_ > 0 && homeTvLandscape(m, width_));
  }
}

}  // namespace clientcore::home
