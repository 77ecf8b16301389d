/*
 * Builds one scrollable page of sample components in the theme of a single variant: a header, a
 * strip of orbs and four titled columns. The constructor does all the work. It resolves the theme
 * and preferences, installs two style providers for the whole screen, then calls the add methods,
 * whose call order is the order on the page. The column and section helpers pack a new box at once
 * and return it for the caller to fill. The samples are managed widgets, owned by the container
 * they are packed into. Buttons in the Actions column report through onActivated_; handlers
 * elsewhere on the page do nothing.
 */
#include "packages/ui_kit/gallery/gallery_page.h"

#include <atk/atk.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/sizegroup.h>
#include <gtkmm/switch.h>

#include "packages/ui_kit/src/accessibility/live_region_widget.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/components/country_flag.h"
#include "packages/ui_kit/src/components/floating_nav.h"
#include "packages/ui_kit/src/components/notice_banner.h"
#include "packages/ui_kit/src/components/page_content_width.h"
#include "packages/ui_kit/src/components/panel.h"
#include "packages/ui_kit/src/components/row_value.h"
#include "packages/ui_kit/src/components/scaffold.h"
#include "packages/ui_kit/src/components/section.h"
#include "packages/ui_kit/src/components/server_card.h"
#include "packages/ui_kit/src/components/settings_row.h"
#include "packages/ui_kit/src/components/sheet.h"
#include "packages/ui_kit/src/components/status_pill.h"
#include "packages/ui_kit/src/components/text_field.h"
#include "packages/ui_kit/src/components/toggle_switch.h"
#include "packages/ui_kit/src/orb/orb.h"
#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace brisel::gallery {
namespace {

// The colour is written into the rule as text, so a provider fits only the tokens it was made
// from, and each page needs its own. The class reaches a widget through the extraClass argument of
// textLabel.
Glib::RefPtr<Gtk::CssProvider> galleryCss(const BriselColorTokens& t) {
  auto css = Gtk::CssProvider::create();
  css->load_from_data(".gallery-caption { color: " + t.secondaryText.css() + "; }\n");
  return css;
}

// For widgets that carry no text of their own, such as a switch or a progress bar. The accessible
// object belongs to the widget, so it must not be released here.
void nameForAssistiveTechnology(Gtk::Widget& widget, const std::string& name) {
  atk_object_set_name(gtk_widget_get_accessible(widget.gobj()), name.c_str());
}

// Returns a managed label that has no parent yet: the caller must pack it into a container, which
// then owns it. The role is turned into a class name by the theme, while extraClass is added
// exactly as given and skipped when empty.
Gtk::Label& textLabel(const std::string& text, const std::string& role,
                      const std::string& extraClass = "") {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->get_style_context()->add_class(BriselTheme::roleClass(role));
  if (!extraClass.empty()) label->get_style_context()->add_class(extraClass);
  // GTK centres label text by default. Callers that want it centred set this back to 0.5 on the
  // returned label.
  label->set_xalign(0);
  label->set_line_wrap(true);
  return *label;
}

// A dashed frame with rounded corners around a sample; the sample is clipped to the frame, so
// its own square corners never cover the frame's.
class SampleFrame : public Gtk::Box {
 public:
  // The line colour is copied when the frame is made, so a frame does not follow a later change of
  // theme.
  explicit SampleFrame(BriselColor line) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), line_(line) {}

 protected:
  // Draws in two passes: the children inside a rounded clip, then the dashed outline over them.
  // The outline has to come last, or a child that fills the frame would cover it.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    cr->save();
    BriselTokens::continuous(kRadius).appendPath(cr, 0, 0, w, h);
    cr->clip();
    // The base class draws the children, and does so while the clip is in force; that is what cuts
    // their corners.
    Gtk::Box::on_draw(cr);
    // Drops the clip before the outline is stroked, so that the line is not cut by the path it
    // follows.
    cr->restore();
    // Four units of line, then three of gap, so the pattern repeats every seven units.
    const std::vector<double> dash{4, 3};
    cr->set_dash(dash, 0);
    // True ends the handling of the draw signal here. The children are not lost by it, since the
    // base call above has already drawn them.
    strokeInsideOutline(cr, kRadius, w, h, line_);
    return true;
  }

 private:
  // Shared by the clip and the outline. With two different values the sample would show outside
  // the line or leave a gap at the corners.
  static constexpr double kRadius = 16;
  BriselColor line_;
};

// Returns a factory rather than an icon, so the navigation bar can ask for one in the colour it
// needs. The name is captured by value because the factory outlives this call. The flag is
// ignored: only the colour tells one state from another.
std::function<Gtk::Widget*(bool, BriselColor)> navIcon(const std::string& name) {
  return [name](bool, BriselColor color) { return makeSymbolicIcon(name, 24, color); };
}

}  // namespace

// Ties a style provider to the lifetime of this object. The rules apply to every widget of the
// program on the default screen, not just to one page, and GTK must already be initialised, as
// there is no default screen before that. The call below has to use the member, because the
// parameter has been moved from.
ScreenStyle::ScreenStyle(Glib::RefPtr<Gtk::CssProvider> provider) : provider_(std::move(provider)) {
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider_,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Without the removal, rules would pile up when pages are made one after another, as the
// screenshot loop does, and one variant's colours could leak into the next picture. For the same
// reason two pages of different variants should not be alive together.
ScreenStyle::~ScreenStyle() {
  Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), provider_);
}

// Members are initialised in the order the class declares them, not the order of this list. Both
// styles read theme_, so theme_ must stay declared before them. The report callback is later
// called without a check, so it has to be a callable one.
GalleryPage::GalleryPage(GalleryVariant variant, ActivationReport onActivated)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      theme_(galleryTheme(variant)),
      prefs_(galleryPreferences(variant)),
      onActivated_(std::move(onActivated)),
      themeStyle_(theme_.provider()),
      galleryStyle_(galleryCss(theme_.tokens())) {
  // A minimum, not a fixed size: the page can still grow when its contents need more. In a window
  // smaller than this, the surrounding scroller takes up the difference.
  set_size_request(kGalleryWidth, kGalleryHeight);

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  header->pack_start(*Gtk::make_managed<BriselLargeTitle>("Design kit"), Gtk::PACK_SHRINK);
  // The same name is used for the screenshot's file, so a picture can be matched to its variant by
  // looking at it.
  auto* variantPill = Gtk::make_managed<BriselStatusPill>(theme_, galleryVariantName(variant),
                                                          BriselStatusPillVariant::neutral);
  // Keeps the pill at its natural height; by default it would be stretched to the height of the
  // title.
  variantPill->set_valign(Gtk::ALIGN_CENTER);
  header->pack_start(*variantPill, Gtk::PACK_SHRINK);
  pack_start(*header, Gtk::PACK_SHRINK);

  // Packs its strip straight into the page, so it must run after the header is packed and before
  // columns_ is, or the strip changes place.
  addOrbs();
  // Named, so a test over the accessibility bus can look at the kit's components apart from
  // the orbs.
  nameForAssistiveTechnology(columns_, "Components");
  // Gives the columns equal shares of the width, whatever their contents ask for.
  columns_.set_homogeneous(true);
  applyPadding(columns_, {24, 8, 24, 24});
  pack_start(columns_, Gtk::PACK_EXPAND_WIDGET);

  addActions(column("Actions"));
  // The reference is kept because two methods fill this column, one below the other. It stays
  // valid as the box lives on the heap and is owned by columns_.
  Gtk::Box& feedback = column("Feedback");
  addFeedback(feedback);
  addTypeScale(feedback);
  Gtk::Box& surfaces = column("Surfaces");
  addSurfaces(surfaces);
  addScaffold(surfaces);
  addLists(column("Lists and navigation"));
}

void GalleryPage::addOrbs() {
  auto* strip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  applyPadding(*strip, {24, 0, 24, 8});
  strip->pack_start(textLabel("Status orb in each state, the brand emblem and the brand mark",
                              "label-small", "gallery-caption"),
                    Gtk::PACK_SHRINK);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 28);
  // Every picture is centred in a slot as tall as the tallest, so the captions line up.
  auto slots = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_VERTICAL);
  // Wraps a picture and its caption in a cell and appends it to the row, so cells appear in the
  // order of the calls. The slot between cell and picture is what gets stretched; the picture
  // keeps its own size.
  auto labelled = [row, slots](Gtk::Widget& picture, const std::string& caption) {
    auto* cell = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    auto* slot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    picture.set_halign(Gtk::ALIGN_CENTER);
    picture.set_valign(Gtk::ALIGN_CENTER);
    // Spare height is shared above and below the picture: one 96 tall in a slot of 132 has 18 on
    // either side.
    slot->pack_start(picture, Gtk::PACK_EXPAND_PADDING);
    // Each widget in a size group holds a reference to it, so the group outlives the local pointer
    // and goes away with the slots.
    slots->add_widget(*slot);
    cell->pack_start(*slot, Gtk::PACK_SHRINK);
    Gtk::Label& text = textLabel(caption, "label-medium", "gallery-caption");
    text.set_xalign(0.5);
    cell->pack_start(text, Gtk::PACK_SHRINK);
    row->pack_start(*cell, Gtk::PACK_SHRINK);
  };
  const std::pair<BriselOrbState, const char*> states[] = {
      {BriselOrbState::disconnected, "disconnected"},
      {BriselOrbState::connecting, "connecting"},
      {BriselOrbState::connected, "connected"},
      {BriselOrbState::warning, "warning"},
      {BriselOrbState::error, "error"},
  };
  for (const auto& [state, name] : states) {
    // The disconnected orb takes taps, as the home screen's connect control does.
    std::function<void()> tap = nullptr;
    // An empty lambda still makes the function non-empty, so this orb gets a handler while the
    // other states get none.
    if (state == BriselOrbState::disconnected) tap = [] {};
    labelled(
        *Gtk::make_managed<BriselOrb>(state, 132, prefs_.reduceMotion, tap, false, theme_.tokens()),
        name);
  }
  labelled(*Gtk::make_managed<BriselEclipse>(96), "emblem");
  labelled(*Gtk::make_managed<BriselBrandMark>(96, theme_.tokens()), "brand mark");
  strip->pack_start(*row, Gtk::PACK_SHRINK);
  pack_start(*strip, Gtk::PACK_SHRINK);
}

// Adds a column after those already made, so the order of calls is the order on the page. The
// returned box is owned by columns_ and already holds its title.
Gtk::Box& GalleryPage::column(const std::string& title) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  box->pack_start(textLabel(title, "title-small", "gallery-caption"), Gtk::PACK_SHRINK);
  columns_.pack_start(*box, Gtk::PACK_EXPAND_WIDGET);
  return *box;
}

// Adds a captioned group at the end of the given column. The caption is packed first, so whatever
// the caller packs into the returned box lands under it.
Gtk::Box& GalleryPage::section(Gtk::Box& column, const std::string& name) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  // Comes on top of the column's own spacing of 10, which makes 16 between one group and the next,
  // against 8 between the items inside a group.
  box->set_margin_top(6);
  box->pack_start(textLabel(name, "label-small", "gallery-caption"), Gtk::PACK_SHRINK);
  column.pack_start(*box, Gtk::PACK_SHRINK);
  return *box;
}

void GalleryPage::addActions(Gtk::Box& column) {
  // A function that makes handlers: report("Connect") returns a closure with its own copy of the
  // label, and a press then calls onActivated_("Connect"), which the window mode prints as
  // "activated Connect". The closures hold a plain pointer to the page, so they must not be called
  // once it is gone.
  auto report = [this](const std::string& label) { return [this, label] { onActivated_(label); }; };
  Gtk::Box& primary = section(column, "Primary button: enabled, busy, without action");
  primary.pack_start(*Gtk::make_managed<BriselPrimaryButton>(prefs_, "Connect", report("Connect")),
                     Gtk::PACK_SHRINK);
  // Busy with an action: a press through any channel must still be refused.
  primary.pack_start(*Gtk::make_managed<BriselPrimaryButton>(
                         prefs_, "Connecting", report("Connecting"), std::nullopt, true),
                     Gtk::PACK_SHRINK);
  // The null handler is the "without action" case of the caption; the text and icon are still
  // given.
  primary.pack_start(*Gtk::make_managed<BriselPrimaryButton>(
                         prefs_, "Renew plan", nullptr, std::string("emblem-default-symbolic")),
                     Gtk::PACK_SHRINK);

  Gtk::Box& secondary = section(column, "Secondary button: enabled with icon, disabled");
  secondary.pack_start(*Gtk::make_managed<BriselSecondaryButton>(
                           prefs_, "Choose location", report("Choose location"),
                           std::string("find-location-symbolic")),
                       Gtk::PACK_SHRINK);
  secondary.pack_start(
      *Gtk::make_managed<BriselSecondaryButton>(prefs_, "Export diagnostics", nullptr),
      Gtk::PACK_SHRINK);

  // Held down as a pointer would hold them, so the pressed colours can be looked at.
  Gtk::Box& pressed = section(column, "Pressed: primary and secondary");
  auto* pressedRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  pressedRow->set_homogeneous(true);
  auto* pressedPrimary =
      Gtk::make_managed<BriselPrimaryButton>(prefs_, "Connect now", report("Connect now"));
  // Sets only the visual state: no click is emitted, so nothing is reported. The false argument
  // keeps the flags already set instead of replacing them. The flag goes on the inner button, not
  // on the component around it.
  pressedPrimary->button().set_state_flags(Gtk::STATE_FLAG_ACTIVE, false);
  auto* pressedSecondary = Gtk::make_managed<BriselSecondaryButton>(prefs_, "Change location",
                                                                    report("Change location"));
  pressedSecondary->button().set_state_flags(Gtk::STATE_FLAG_ACTIVE, false);
  pressedRow->pack_start(*pressedPrimary);
  pressedRow->pack_start(*pressedSecondary);
  pressed.pack_start(*pressedRow, Gtk::PACK_SHRINK);

  Gtk::Box& pills = section(column, "Status pill: success, warning, danger, neutral");
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  // The caption above names the kinds in this order, so a row added or moved here needs the same
  // change there.
  const std::pair<const char*, BriselStatusPillVariant> kinds[] = {
      {"Protected", BriselStatusPillVariant::success},
      {"Slow network", BriselStatusPillVariant::warning},
      {"Blocked", BriselStatusPillVariant::danger},
      {"Off", BriselStatusPillVariant::neutral},
  };
  for (const auto& [label, kind] : kinds) {
    row->pack_start(*Gtk::make_managed<BriselStatusPill>(theme_, label, kind), Gtk::PACK_SHRINK);
  }
  pills.pack_start(*row, Gtk::PACK_SHRINK);

  addStandardControls(column);
}

// Shows the kit's text field beside stock GTK controls. The stock ones get no styling here, so
// they show how the screen-wide theme provider treats plain widgets.
void GalleryPage::addStandardControls(Gtk::Box& column) {
  Gtk::Box& controls = section(column, "Standard controls in the theme");
  auto* entry = Gtk::make_managed<BriselTextField>("Activation code");
  entry->set_placeholder_text("Activation code");
  controls.pack_start(*entry, Gtk::PACK_SHRINK);
  auto* errorEntry = Gtk::make_managed<BriselTextField>("Promo code");
  errorEntry->set_text("not-a-code");
  errorEntry->setInvalid(true);
  controls.pack_start(*errorEntry, Gtk::PACK_SHRINK);

  auto* toggles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  auto* on = Gtk::make_managed<Gtk::Switch>();
  on->set_active(true);
  // A switch has no label, so a screen reader would have nothing to call it by. The check and
  // radio buttons below are named by their text.
  nameForAssistiveTechnology(*on, "Auto-connect");
  auto* off = Gtk::make_managed<Gtk::Switch>();
  nameForAssistiveTechnology(*off, "Notifications");
  auto* check = Gtk::make_managed<Gtk::CheckButton>("Kill switch");
  check->set_active(true);
  // Passing the same group object to both constructors links the buttons. The first one made
  // starts out selected, so "Full" is on without being set. The local object is not needed
  // afterwards.
  Gtk::RadioButton::Group group;
  auto* radioA = Gtk::make_managed<Gtk::RadioButton>(group, "Full");
  auto* radioB = Gtk::make_managed<Gtk::RadioButton>(group, "Smart");
  // The list type is spelled out because the elements are pointers to different classes, from
  // which no common type can be deduced.
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{on, off, check, radioA, radioB}) {
    w->set_valign(Gtk::ALIGN_CENTER);
    toggles->pack_start(*w, Gtk::PACK_SHRINK);
  }
  controls.pack_start(*toggles, Gtk::PACK_SHRINK);

  auto* progress = Gtk::make_managed<Gtk::ProgressBar>();
  // The fraction runs from 0 to 1, so this fills 62 percent of the bar.
  progress->set_fraction(0.62);
  nameForAssistiveTechnology(*progress, "Download");
  controls.pack_start(*progress, Gtk::PACK_SHRINK);
  auto* text = Gtk::make_managed<Gtk::Button>("Forgot password?");
  // A standard GTK style class for a button without a raised frame. No click handler is connected,
  // so a press here is not reported.
  text->get_style_context()->add_class("flat");
  text->set_halign(Gtk::ALIGN_START);
  controls.pack_start(*text, Gtk::PACK_SHRINK);
}

void GalleryPage::addFeedback(Gtk::Box& column) {
  // Does nothing, yet counts as a handler, which is what sets the samples with an action or
  // dismiss apart from those without.
  auto nothing = [] {};
  Gtk::Box& notices = section(column, "Notice banner: info, success with action, warning");
  notices.pack_start(*Gtk::make_managed<BriselNoticeBanner>(
                         theme_, BriselNoticeInputs{.message = "Servers in three new countries."}),
                     Gtk::PACK_SHRINK);
  // Named initialisers must follow the order in which the struct declares its fields, or this does
  // not compile. Fields left out keep their defaults, as the tone does in the notice above.
  notices.pack_start(*Gtk::make_managed<BriselNoticeBanner>(
                         theme_, BriselNoticeInputs{.message = "Connected through Frankfurt.",
                                                    .actionLabel = "Details",
                                                    .action = nothing,
                                                    .tone = BriselNoticeTone::success}),
                     Gtk::PACK_SHRINK);
  notices.pack_start(*Gtk::make_managed<BriselNoticeBanner>(
                         theme_, BriselNoticeInputs{.message = "Your plan ends in 3 days.",
                                                    .dismiss = nothing,
                                                    .tone = BriselNoticeTone::warning}),
                     Gtk::PACK_SHRINK);

  Gtk::Box& errors = section(column, "Error banner: announced, action and dismiss");
  // An error banner is the same widget as the notices; the helper only prepares the inputs for it.
  errors.pack_start(*Gtk::make_managed<BriselNoticeBanner>(
                        theme_, briselErrorBanner({.message = "The service did not answer.",
                                                   .actionLabel = "Try again",
                                                   .action = nothing,
                                                   .dismiss = nothing})),
                    Gtk::PACK_SHRINK);

  Gtk::Box& live = section(column, "Live region");
  // The visible text counts seconds, while the region is handed the coarser "12 minutes", the
  // whole minutes in 00:12:31.
  auto& elapsed = textLabel("Connected  00:12:31", "data-mono");
  live.pack_start(*Gtk::make_managed<BriselLiveRegion<std::string>>(elapsed, "connected",
                                                                    "Connected", "12 minutes"),
                  Gtk::PACK_SHRINK);
}

void GalleryPage::addTypeScale(Gtk::Box& column) {
  Gtk::Box& type = section(column, "Type scale");
  const std::pair<const char*, const char*> samples[] = {
      {"headline-small", "Headline small"},
      {"title-medium", "Title medium"},
      {"body-medium", "Body medium: the tunnel is up."},
      {"body-small", "Body small"},
      {"label-medium", "Label medium"},
      {"data-mono", "203.0.113.24  48.2 MB"},
  };
  // Pairs hold the role first, but textLabel takes the text first, so the two are swapped here.
  // Both are strings, so a mix-up would still compile. The roles title-small and label-small are
  // missing from the table but can be seen in the column titles and section captions.
  for (const auto& [role, text] : samples) type.pack_start(textLabel(text, role), Gtk::PACK_SHRINK);
}

void GalleryPage::addSurfaces(Gtk::Box& column) {
  Gtk::Box& panels = section(column, "Panel: surface, high surface at radius 24");
  auto* panelText = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  panelText->pack_start(textLabel("Frankfurt", "title-medium"), Gtk::PACK_SHRINK);
  panelText->pack_start(textLabel("Germany, 24 ms", "body-small", "gallery-caption"),
                        Gtk::PACK_SHRINK);
  panels.pack_start(
      *Gtk::make_managed<BriselPanel>(theme_, prefs_, *panelText, BriselPadding{16, 14, 16, 14}),
      Gtk::PACK_SHRINK);
  auto& raised = textLabel("Raised content on the high surface.", "body-medium");
  // The colour is passed as a way to read it from the tokens, not as a value. The panel at the end
  // of the next section does the same with a lambda.
  panels.pack_start(
      *Gtk::make_managed<BriselPanel>(theme_, prefs_, raised, BriselPadding{16, 14, 16, 14}, 24,
                                      &BriselColorTokens::highSurface),
      Gtk::PACK_SHRINK);

  Gtk::Box& width = section(column, "Page content width: capped at 220 and centred");
  auto* frame = Gtk::make_managed<SampleFrame>(theme_.tokens().strongHairline);
  auto& capped = textLabel("Capped content", "label-medium");
  capped.set_xalign(0.5);
  auto* cappedPanel = Gtk::make_managed<BriselPanel>(
      theme_, prefs_, capped, BriselPadding{12, 10, 12, 10}, 12,
      BriselColorRole([](const BriselColorTokens& t) { return t.accentSoft(); }));
  // The dashed frame takes the full width of the column and so makes the cap visible: in a column
  // 280 wide, content capped at 220 would leave 30 on each side.
  frame->pack_start(
      *Gtk::make_managed<PageContentWidth>(*cappedPanel, 220, BriselPadding{0, 8, 0, 8}),
      Gtk::PACK_SHRINK);
  width.pack_start(*frame, Gtk::PACK_SHRINK);

  Gtk::Box& sheets = section(column, "Sheet over the scrim, scrolling content");
  auto* scrim = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  scrim->get_style_context()->add_class("brisel-scrim");
  // Minus one leaves the width to the layout; only the height is asked for, so that some scrim
  // shows around the sheet.
  scrim->set_size_request(-1, 300);
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  content->pack_start(textLabel("Pause protection", "headline-small"), Gtk::PACK_SHRINK);
  content->pack_start(
      textLabel("Traffic leaves unprotected until you resume. Pick how long to pause.",
                "body-medium", "gallery-caption"),
      Gtk::PACK_SHRINK);
  for (const char* choice : {"15 minutes", "1 hour", "Until I resume"}) {
    // Given an empty action rather than null, since null is how the disabled secondary button in
    // the Actions column is made.
    content->pack_start(*Gtk::make_managed<BriselSecondaryButton>(prefs_, choice, [] {}),
                        Gtk::PACK_SHRINK);
  }
  auto* sheet = Gtk::make_managed<BriselSheet>(theme_, *content, BriselPadding{20, 0, 20, 20}, true,
                                               "Pause protection");
  // The sheet is offered the whole height of the scrim but sits at its bottom edge. The margin
  // keeps at least 40 of scrim in view above it, so at a height of 300 the sheet has 260 at most.
  sheet->set_valign(Gtk::ALIGN_END);
  sheet->set_margin_top(40);
  scrim->pack_start(*sheet, Gtk::PACK_EXPAND_WIDGET);
  sheets.pack_start(*scrim, Gtk::PACK_SHRINK);
}

void GalleryPage::addScaffold(Gtk::Box& column) {
  Gtk::Box& page = section(column, "Scaffold with large title and bottom navigation");
  auto* frame = Gtk::make_managed<SampleFrame>(theme_.tokens().strongHairline);
  auto& body = textLabel("Page body under the title.", "body-medium", "gallery-caption");
  body.set_valign(Gtk::ALIGN_START);
  applyPadding(body, {20, 0, 20, 0});
  const std::vector<BriselNavItem> items{
      {"nav.home", navIcon("go-home-symbolic"), "Home", "Home tab"},
      {"nav.account", navIcon("avatar-default-symbolic"), "Account", "Account tab"},
      {"nav.settings", navIcon("emblem-system-symbolic"), "Settings", "Settings tab"},
  };
  // Counted from zero, 2 is the Settings item, which agrees with the title given to the scaffold.
  // The callback is empty, so choosing another item leaves the page body and title as they are.
  auto* nav = Gtk::make_managed<BriselFloatingNav>(theme_, items, 2, [](int) {});
  auto* scaffold = Gtk::make_managed<BriselScaffold>(theme_, body, BriselScaffoldMode::page, nav,
                                                     std::string("Settings"));
  // The frame packs the scaffold without expanding it, so this request is what gives the page body
  // room between title and navigation.
  scaffold->set_size_request(-1, 230);
  frame->pack_start(*scaffold, Gtk::PACK_SHRINK);
  page.pack_start(*frame, Gtk::PACK_SHRINK);
}

void GalleryPage::addLists(Gtk::Box& column) {
  auto nothing = [] {};
  auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  // Takes the inputs by value so they can be moved into the row. A trailing widget travels in them
  // as a plain pointer to a managed object and needs a container to own it in the end.
  auto add = [rows, this](BriselSettingsRowInputs inputs) {
    rows->pack_start(*Gtk::make_managed<BriselSettingsRow>(theme_, std::move(inputs)),
                     Gtk::PACK_SHRINK);
  };
  // The row itself has no tap handler here; the switch at its end is the control.
  add({.title = "Kill switch",
       .subtitle = "Blocks traffic outside the tunnel",
       .icon = briselSymbolicIcon("security-high-symbolic"),
       .trailing = Gtk::make_managed<BriselToggleSwitch>(
           theme_, true, [](bool) {}, "Kill switch")});
  add({.title = "Protocol",
       .icon = briselSymbolicIcon("network-wired-symbolic"),
       .iconVariant = BriselSettingsIconVariant::gray,
       .trailing = Gtk::make_managed<BriselRowValue>(theme_, std::string("Automatic")),
       .onTap = nothing});
  add({.title = "Smart tunnel",
       .subtitle = "Selected routing mode",
       .icon = briselSymbolicIcon("mark-location-symbolic"),
       .selected = true});
  // Has a tap handler all the same, so it is the enabled flag that makes this the disabled sample,
  // not a missing action.
  add({.title = "Per-app VPN",
       .subtitle = "Disabled row",
       .icon = briselSymbolicIcon("view-app-grid-symbolic"),
       .trailing = Gtk::make_managed<BriselToggleSwitch>(
           theme_, false, [](bool) {}, "Per-app VPN"),
       .onTap = nothing,
       .enabled = false});
  add({.title = "Sign out",
       .icon = briselSymbolicIcon("system-log-out-symbolic"),
       .iconVariant = BriselSettingsIconVariant::red,
       .onTap = nothing,
       .destructive = true});
  Gtk::Box& settings = section(column,
                               "Section of settings rows: switch, value, selected, "
                               "disabled, destructive");
  // The rows are collected in their own box first because the section takes its content as one
  // widget.
  settings.pack_start(*Gtk::make_managed<BriselSection>(theme_, prefs_, "Connection", *rows),
                      Gtk::PACK_SHRINK);

  Gtk::Box& toggles = section(column, "Toggle switch: on, off, without change action");
  auto* toggleRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  toggleRow->pack_start(*Gtk::make_managed<BriselToggleSwitch>(
                            theme_, true, [](bool) {}, "On"),
                        Gtk::PACK_SHRINK);
  toggleRow->pack_start(*Gtk::make_managed<BriselToggleSwitch>(
                            theme_, false, [](bool) {}, "Off"),
                        Gtk::PACK_SHRINK);
  // A null handler, unlike the empty lambdas above, is the case "without change action".
  toggleRow->pack_start(*Gtk::make_managed<BriselToggleSwitch>(theme_, true, nullptr, "Locked"),
                        Gtk::PACK_SHRINK);
  toggles.pack_start(*toggleRow, Gtk::PACK_SHRINK);

  Gtk::Box& cards = section(column, "Server card: flag and tap, code fallback, no flag");
  cards.pack_start(*Gtk::make_managed<BriselServerCard>(
                       theme_, "Germany", "Frankfurt, 24 ms",
                       Gtk::make_managed<BriselCountryFlag>(theme_, "de", 24), nothing),
                   Gtk::PACK_SHRINK);
  // Country codes have two letters, so "vpn" matches no country and brings up the fallback named
  // in the caption.
  cards.pack_start(*Gtk::make_managed<BriselServerCard>(
                       theme_, "Private server", "Imported configuration",
                       Gtk::make_managed<BriselCountryFlag>(theme_, "vpn", 24), nothing),
                   Gtk::PACK_SHRINK);
  // The first null leaves out the flag, the second the tap action, so this card is for display
  // only.
  cards.pack_start(*Gtk::make_managed<BriselServerCard>(
                       theme_, "Fastest location", "Chosen when you connect", nullptr, nullptr),
                   Gtk::PACK_SHRINK);
}

}  // namespace brisel::gallery
