/*
 * Builds the frame around a page: a toolbar with three tabs, an optional header and the body.
 * Taps, Ctrl+1 to Ctrl+3 and selectTab() all resolve through desktopTabAction(), so they agree on
 * what a tab does. The toolbar asks for its actions while it is being constructed, so the inputs
 * must be initialised before it. Sizes flow the other way: an allocation only schedules an idle
 * callback, which calls layoutFor() to set padding, compact mode and width limits. Colours follow
 * the theme through watchers and CSS callbacks, without rebuilding the widgets.
 */
#include "client/src/features/shell/desktop_shell_scaffold.h"

#include <atk/atk.h>
#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <cmath>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace clientcore::shell {

namespace {

// The order is shared with the labels below and with the cases in desktopTabAction(): 0 is home, 1
// account, 2 settings. A change to one has to be made in all.
const char* const kTabKeys[3] = {"desktop.nav.home", "desktop.nav.account", "desktop.nav.settings"};

// The index is not checked: it must be 0, 1 or 2.
std::string tabLabel(int i, bool russian) {
  static const char* const kEn[3] = {"Home", "Account", "Settings"};
  static const char* const kRu[3] = {"Главная", "Аккаунт", "Настройки"};
  return russian ? kRu[i] : kEn[i];
}

void addRole(Gtk::Widget& w, const std::string& role) {
  w.get_style_context()->add_class(brisel::BriselTheme::roleClass(role));
}

std::string secondaryColor(const brisel::BriselColorTokens& t) {
  return "color: " + t.secondaryText.css() + ";";
}

}  // namespace

bool isCompactWidth(std::optional<double> width) {
  // An unknown, infinite or NaN width counts as wide, so the full layout is the default until a
  // real width is known.
  return width && std::isfinite(*width) && *width < kCompactWidthBelow;
}

int shellSidePadding(bool compact) { return compact ? 20 : 32; }

bool isLargeTextScale(double textScale) { return 13.0 * textScale > 18.0; }

std::function<void()> desktopTabAction(int selectedIndex, int i, const DesktopTabActions& actions) {
  // Tested before the switch, so choosing the tab one is already on goes back instead of opening
  // it again. The result may be empty, as it is for an unknown index, so callers test it before
  // calling.
  if (i == selectedIndex) return actions.onBack;
  switch (i) {
    case 0:
      return actions.onHome;
    case 1:
      return actions.onAccount;
    case 2:
      return actions.onSettings;
    default:
      return {};
  }
}

double desktopTextScale() {
  auto settings = Gtk::Settings::get_default();
  if (!settings) return 1.0;
  // GTK gives this setting in 1024ths of a dot per inch, with -1 for unset. 98304 is 96 dpi and
  // gives 1.0; 147456 is 144 dpi and gives 1.5.
  int dpi = settings->property_gtk_xft_dpi().get_value();
  if (dpi <= 0) return 1.0;
  return dpi / (96.0 * 1024.0);
}

// ---- toolbar --------------------------------------------------------------------------------

brisel::TapSurfaceLook toolbarTabLook(const brisel::BriselColorTokens& t, bool selected) {
  // The selected tab lifts off the group: raised in the dark theme, surface in the light.
  std::optional<brisel::BriselColor> fill;
  if (selected) fill = t.brightness == brisel::Brightness::dark ? t.raisedSurface : t.surface;
  return brisel::TapSurfaceLook{9, fill, std::nullopt, t.accent, 2};
}

void ToolbarLabel::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Label::get_preferred_width_vfunc(minimum, natural);
  // The natural width is kept, but the label no longer insists on its text's minimum, so long text
  // wraps or is cut instead of widening the toolbar.
  minimum = 0;
}

void ToolbarLabel::get_preferred_width_for_height_vfunc(int height, int& minimum,
                                                        int& natural) const {
  Gtk::Label::get_preferred_width_for_height_vfunc(height, minimum, natural);
  // GTK may ask for the width by either route, so both have to report the same minimum.
  minimum = 0;
}

ToolbarTab::ToolbarTab(const brisel::BriselTheme& theme, const std::string& label, bool selected,
                       std::function<void()> onTap)
    : Glib::ObjectBase(kSemanticsTypeName),
      BriselTapSurface(theme.tokens(), toolbarTabLook(theme.tokens(), selected)),
      watch_(*this, [this, selected](const brisel::BriselTheme& t) {
        // The selection is captured by value and fixed for the life of the tab. A theme change
        // restyles it, but another selection needs a new tab.
        restyle(t.tokens(), toolbarTabLook(t.tokens(), selected));
      }) {
  label_.set_text(label);
  addRole(label_, "label-large");
  label_.set_justify(Gtk::JUSTIFY_CENTER);
  label_.set_line_wrap(true);
  // A word wider than a narrow tab at large text breaks onto the second line rather than
  // running past the tab's edges.
  label_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // GTK applies the line limit only to a label that both wraps and ellipsizes, so the three
  // settings belong together.
  label_.set_lines(2);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  brisel::followWidgetCss(label_, theme, [selected](const brisel::BriselColorTokens& t) {
    return "color: " + (selected ? t.primaryText : t.secondaryText).css() +
           "; font-weight: " + (selected ? "600" : "500") + "; padding: 8px 16px;";
  });
  // The explicit request wins over the zero minimum reported by the label, so a tab can shrink to
  // 96 wide but no further.
  label_.set_size_request(96, 42);
  add(label_);
  brisel::BriselSemantics s;
  s.role = ATK_ROLE_PAGE_TAB;
  s.label = label;
  s.selected = selected;
  // Read before the next line moves the function away; afterwards onTap could no longer tell
  // whether there was an action.
  s.enabled = static_cast<bool>(onTap);
  s.tap = std::move(onTap);
  configure(std::move(s));
}

Toolbar::Toolbar(const brisel::BriselTheme& theme, bool russian, int selectedIndex,
                 std::function<std::function<void()>(int)> actionFor)
    : mark_(28, theme.tokens()),
      ghostMark_(28, theme.tokens()),
      groupFill_(theme.tokens().highSurface),
      watch_(*this, [this](const brisel::BriselTheme& t) {
        // The fill is drawn by hand, so CSS cannot update it: the new colour is stored and a
        // redraw requested.
        groupFill_ = t.tokens().highSurface;
        group_.queue_draw();
      }) {
  brisel::followWidgetCss(*this, theme, [](const brisel::BriselColorTokens& t) {
    return "background-color: " +
           (t.brightness == brisel::Brightness::dark ? t.surface : t.overlay).css() +
           "; border-bottom: 1px solid " + t.hairline.css() + ";";
  });
  word_.set_text("Vantorell");
  word_.set_ellipsize(Pango::ELLIPSIZE_END);
  addRole(word_, "title-medium");
  brisel::followWidgetCss(word_, theme, [](const brisel::BriselColorTokens& t) {
    return "color: " + t.primaryText.css() + ";";
  });
  brand_.pack_start(mark_, Gtk::PACK_SHRINK);
  brand_.pack_start(word_, Gtk::PACK_SHRINK);
  // The product name beside the tabs is decoration, so a screen reader passes over it.
  brisel::hideFromAssistiveTechnology(brand_);
  brisel::hideFromAssistiveTechnology(mark_);

  // An invisible twin of the brand keeps the tabs centred in the window.
  ghostWord_.set_text("Vantorell");
  ghostWord_.set_ellipsize(Pango::ELLIPSIZE_END);
  addRole(ghostWord_, "title-medium");
  ghost_.pack_start(ghostMark_, Gtk::PACK_SHRINK);
  ghost_.pack_start(ghostWord_, Gtk::PACK_SHRINK);
  // Transparent rather than hidden: a hidden widget takes up no room and could not balance the
  // brand on the other side.
  ghost_.set_opacity(0);
  brisel::hideFromAssistiveTechnology(ghost_);

  // The group has no window of its own, so it paints its fill before its tabs; the inner padding
  // is the row's margin.
  group_.signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        brisel::BriselTokens::continuous(12).appendPath(cr, 0, 0, group_.get_allocated_width(),
                                                        group_.get_allocated_height());
        brisel::setSourceColor(cr, groupFill_);
        cr->fill();
        return false;
      },
      false);
  tabsRow_.set_margin_start(3);
  tabsRow_.set_margin_top(3);
  tabsRow_.set_margin_end(3);
  tabsRow_.set_margin_bottom(3);
  brisel::BriselSemantics gs;
  gs.role = ATK_ROLE_PAGE_TAB_LIST;
  gs.keepChildren = true;
  group_.setSemantics(gs);
  // Equal widths for all tabs, whatever the length of their labels in either language.
  tabsRow_.set_homogeneous(true);
  for (int i = 0; i < 3; ++i) {
    // The current tab without a back action still answers, as a no-op: a screen reader or the
    // keyboard reaches it like the others and finds it selected.
    std::function<void()> action = actionFor(i);
    if (!action && i == selectedIndex) action = [] {};
    tabs_[i] = std::make_unique<ToolbarTab>(theme, tabLabel(i, russian), i == selectedIndex,
                                            std::move(action));
    brisel::setWidgetKey(*tabs_[i], kTabKeys[i]);
    tabsRow_.pack_start(*tabs_[i], Gtk::PACK_EXPAND_WIDGET);
  }
  group_.add(tabsRow_);

  row_.pack_start(brand_, Gtk::PACK_SHRINK);
  row_.pack_start(group_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_start(ghost_, Gtk::PACK_SHRINK);
  add(row_);
  show_all();
  // Has to come after show_all(), which would make the name and its twin visible again in compact
  // mode.
  setCompact(false);
}

void Toolbar::setCompact(bool compact) {
  compact_ = compact;
  int pad = shellSidePadding(compact);
  row_.set_margin_start(pad);
  row_.set_margin_end(pad);
  row_.set_margin_top(10);
  row_.set_margin_bottom(10);
  // In compact mode the name and the twin both go, leaving the mark. Nothing balances the mark
  // then, so the tabs move to the end of the row instead of the centre, and the end margin is left
  // to the row's padding.
  word_.set_visible(!compact);
  ghost_.set_visible(!compact);
  group_.set_margin_start(16);
  group_.set_margin_end(compact ? 0 : 16);
  group_.set_halign(compact ? Gtk::ALIGN_END : Gtk::ALIGN_CENTER);
}

// ---- page header ----------------------------------------------------------------------------

PageHeader::PageHeader(const brisel::BriselTheme& theme, const DesktopShellScaffoldInputs& in)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  const auto& t = theme.tokens();
  set_halign(Gtk::ALIGN_FILL);
  set_margin_top(24);
  set_margin_bottom(20);
  // Without a back action there is no button at all, rather than a disabled one, and the title
  // moves up into its place.
  if (in.actions.onBack) {
    back_ = std::make_unique<Gtk::Button>();
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    auto* chevron = brisel::makeSymbolicIcon("go-previous-symbolic", 20, t.secondaryText);
    brisel::followWidgetCss(*chevron, theme, secondaryColor);
    box->pack_start(*chevron, Gtk::PACK_SHRINK);
    // Without a label the toolkit's own translated "Back" stands.
    auto* label = Gtk::manage(
        new Gtk::Label(in.backLabel ? *in.backLabel : std::string(g_dgettext("gtk30", "Back"))));
    addRole(*label, "label-medium");
    brisel::followWidgetCss(*label, theme, secondaryColor);
    box->pack_start(*label, Gtk::PACK_SHRINK);
    back_->add(*box);
    back_->set_relief(Gtk::RELIEF_NONE);
    brisel::setWidgetCss(*back_, "padding: 6px 10px 6px 4px; min-height: 0;");
    back_->set_halign(Gtk::ALIGN_START);
    brisel::setWidgetKey(*back_, "desktop.header.back");
    back_->signal_clicked().connect(in.actions.onBack);
    back_->set_margin_bottom(4);
    pack_start(*back_, Gtk::PACK_SHRINK);
  }
  title_.set_text(in.title);
  addRole(title_, "display-medium");
  brisel::followWidgetCss(title_, theme, [](const brisel::BriselColorTokens& c) {
    return "color: " + c.primaryText.css() + ";";
  });
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_lines(3);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  // Marks the title as a heading so that assistive technology can tell it from ordinary text.
  if (AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(title_.gobj()))) {
    atk_object_set_role(node, ATK_ROLE_HEADING);
  }
  pack_start(title_, Gtk::PACK_SHRINK);
  // Made only when given, so a missing subtitle leaves no gap under the title.
  if (in.subtitle) {
    subtitle_ = std::make_unique<Gtk::Label>(*in.subtitle);
    addRole(*subtitle_, "body-medium");
    brisel::followWidgetCss(*subtitle_, theme, secondaryColor);
    subtitle_->set_xalign(0);
    subtitle_->set_line_wrap(true);
    subtitle_->set_lines(4);
    subtitle_->set_ellipsize(Pango::ELLIPSIZE_END);
    subtitle_->set_margin_top(6);
    pack_start(*subtitle_, Gtk::PACK_SHRINK);
  }
  show_all();
}

void PageHeader::setPadding(int padding) {
  // The padding sits on the header itself, not on its slot; layoutFor() relies on this when it
  // sets the width of the slot.
  set_margin_start(padding);
  set_margin_end(padding);
}

// ---- scaffold -------------------------------------------------------------------------------

DesktopShellScaffold::DesktopShellScaffold(const brisel::BriselTheme& theme,
                                           DesktopShellScaffoldInputs inputs, Gtk::Widget& body)
    : in_(std::move(inputs)),
      theme_(theme),
      toolbar_(theme, in_.russian, in_.selectedIndex,
               [this](int i) { return desktopTabAction(in_.selectedIndex, i, in_.actions); }) {
  column_.pack_start(toolbar_, Gtk::PACK_SHRINK);
  if (in_.showHeader) {
    header_ = std::make_unique<PageHeader>(theme, in_);
    headerScroll_ = std::make_unique<Gtk::ScrolledWindow>();
    headerScroll_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // The scroller is as tall as the header needs, up to the maximum that layoutFor() sets, so it
    // takes no more room than a short header.
    headerScroll_->set_propagate_natural_height(true);
    brisel::setWidgetKey(*headerScroll_, "desktop.header.scroll");
    // The header starts directly in its slot and the scroller stays outside the tree until
    // layoutFor() finds large text.
    headerSlot_.pack_start(*header_, Gtk::PACK_SHRINK);
    column_.pack_start(headerSlot_, Gtk::PACK_SHRINK);
  }
  bodySlot_.pack_start(body, Gtk::PACK_EXPAND_WIDGET);
  column_.pack_start(bodySlot_, Gtk::PACK_EXPAND_WIDGET);
  scaffold_ =
      std::make_unique<brisel::BriselScaffold>(theme, column_, brisel::BriselScaffoldMode::page);
  add(*scaffold_);
  show_all();
}

DesktopShellScaffold::~DesktopShellScaffold() {
  // Both connections lead back to this object: the window can outlive the page, and a pending idle
  // callback holds a bare pointer to it. Left connected, either could call into a destroyed page.
  windowKey_.disconnect();
  relayout_.disconnect();
}

void DesktopShellScaffold::selectTab(int i) {
  // Runs the action at once, unlike the keyboard path, so the caller must allow for the page being
  // replaced during the call.
  if (auto action = desktopTabAction(in_.selectedIndex, i, in_.actions)) action();
}

// Applies everything that depends on the size. It changes size requests, so it must not run inside
// an allocation pass; on_size_allocate() defers it for that reason.
void DesktopShellScaffold::layoutFor(double width, double height) {
  bool compact = isCompactWidth(width);
  padding_ = shellSidePadding(compact);
  toolbar_.setCompact(compact);
  bool large = isLargeTextScale(desktopTextScale());
  if (header_) {
    header_->setPadding(padding_);
    // With large text the header scrolls inside at most 40% of the height.
    if (large != largeText_ || !laidOut_) {
      // A widget can have only one parent, so the header and the scroller are taken out before
      // they are packed again. Both are owned by this object and survive the removal. This happens
      // only on the first layout or when the text size crosses the limit.
      if (header_->get_parent() != nullptr) header_->get_parent()->remove(*header_);
      if (headerScroll_->get_parent() != nullptr) headerSlot_.remove(*headerScroll_);
      if (large) {
        headerScroll_->add(*header_);
        headerSlot_.pack_start(*headerScroll_, Gtk::PACK_SHRINK);
      } else {
        headerSlot_.pack_start(*header_, Gtk::PACK_SHRINK);
      }
      headerSlot_.show_all();
    }
    // Follows the height on every layout: a page 600 high allows the header 240.
    if (large) headerScroll_->set_max_content_height(static_cast<int>(height * 0.4));
  }
  // Stored after the comparison above, which needs the value from the previous layout.
  largeText_ = large;
  bodySlot_.set_margin_start(padding_);
  bodySlot_.set_margin_end(padding_);
  if (in_.maxContentWidth) {
    // Only a page wider than the cap asks for a width: asking for the width it has now would
    // keep the window from ever becoming narrower again.
    const int limit = static_cast<int>(*in_.maxContentWidth + 2.0 * padding_);
    const bool capped = width > limit;
    for (Gtk::Widget* slot :
         {static_cast<Gtk::Widget*>(&headerSlot_), static_cast<Gtk::Widget*>(&bodySlot_)}) {
      slot->set_halign(capped ? Gtk::ALIGN_CENTER : Gtk::ALIGN_FILL);
      // The value -1 withdraws the request, so a page that has become narrow again fills its width
      // as before.
      slot->set_size_request(capped ? limit : -1, -1);
    }
    // The body slot carries the padding as margins, which GTK adds outside the requested width, so
    // it asks for the content alone: 784 - 64 = 720. The header slot keeps the full 784, because
    // its padding lies inside it.
    bodySlot_.set_size_request(capped ? limit - 2 * padding_ : -1, -1);
  }
  // Set last, since the first-layout test above depends on it being empty. Later allocations of
  // the same size are then ignored.
  laidOut_ = std::make_pair(static_cast<int>(width), static_cast<int>(height));
}

void DesktopShellScaffold::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  auto size = std::make_pair(allocation.get_width(), allocation.get_height());
  // Stops here when this size is already laid out, which also ends the cycle of layouts causing
  // allocations. With a callback already waiting, no second one is queued.
  if (laidOut_ == size || relayout_.connected()) return;
  // Size requests change only outside an allocation pass.
  relayout_ = Glib::signal_idle().connect([this] {
    // Reads the allocation again instead of using the one that scheduled the callback, so after
    // several quick resizes the latest size is applied.
    auto a = get_allocation();
    layoutFor(a.get_width(), a.get_height());
    // Returning false removes the callback, so the connection reads as closed and the next resize
    // can schedule a new one.
    return false;
  });
}

void DesktopShellScaffold::on_hierarchy_changed(Gtk::Widget* previous) {
  Gtk::EventBox::on_hierarchy_changed(previous);
  // Drops the handler on the window the page is leaving, so a moved page does not answer keys
  // twice. Outside a window get_toplevel() returns some other widget, the cast gives null and no
  // handler is set.
  windowKey_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    // Connected before the window's default handler, so the shortcut is seen before the focused
    // widget gets the key.
    windowKey_ = window->signal_key_press_event().connect(
        sigc::mem_fun(*this, &DesktopShellScaffold::onWindowKey), false);
  }
}

bool DesktopShellScaffold::onWindowKey(GdkEventKey* event) {
  // Only the page on screen answers; hidden tabs stay alive but unmapped.
  if (!get_mapped()) return false;
  // The mask leaves out Caps Lock and Num Lock, so they do not disturb the shortcut. Control must
  // be the only modifier: Control with Shift or Alt is passed on.
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return false;
  int i = -1;
  switch (event->keyval) {
    // These are the digits of the main row; the keypad's have other key values and are passed on.
    case GDK_KEY_1:
      i = 0;
      break;
    case GDK_KEY_2:
      i = 1;
      break;
    case GDK_KEY_3:
      i = 2;
      break;
    default:
      return false;
  }
  // The action may replace this page; run it after the event is done.
  auto action = desktopTabAction(in_.selectedIndex, i, in_.actions);
  // The idle source keeps its own copy of the action, so it can still run if the page is gone by
  // then. The digit of the current tab runs the back action.
  if (action) Glib::signal_idle().connect_once(action);
  // The key counts as handled even when the tab has no action, so it does not reach the focused
  // widget.
  return true;
}

}  // namespace clientcore::shell
