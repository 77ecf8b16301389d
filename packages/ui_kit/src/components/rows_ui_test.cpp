/*
 * Checks the rows, switches, cards, flags, section, navigation bar and scaffold from three sides:
 * the accessible node a screen reader meets, the reaction to input, and the pixels drawn. A
 * typical test builds its widgets on the stack, puts the outer one in an offscreen window, calls
 * shown, and then compares nodes, callback counters and colours. The input helpers hand GDK events
 * straight to a widget and need its window, so they come after shown; tests that read just
 * accessible state, text or style skip the window. Drawn takes one snapshot, so a test builds a
 * new one after each change it wants to see. Fades run on ManualClock, which moves when a test
 * adds to it.
 */
#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>

#include <cstring>
#include <string>
#include <vector>

#include "packages/ui_kit/src/components/country_flag.h"
#include "packages/ui_kit/src/components/floating_nav.h"
#include "packages/ui_kit/src/components/row_value.h"
#include "packages/ui_kit/src/components/scaffold.h"
#include "packages/ui_kit/src/components/section.h"
#include "packages/ui_kit/src/components/server_card.h"
#include "packages/ui_kit/src/components/settings_row.h"
#include "packages/ui_kit/src/components/toggle_switch.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace brisel {
namespace {

// Rows, cards and navigation on the private display, read through their accessible objects.
class RowsUiTest : public testing::XvfbTest {
 protected:
  // Shows the window and lets GTK lay it out.
  static void shown(Gtk::OffscreenWindow& window) {
    // Allocated sizes and the GDK windows that the event helpers use are ready after this, so call
    // it before Drawn, click, pressKey or focus.
    window.show_all();
    pump();
  }
};

// What a widget draws, drawn at once into an image: no wait for the frame clock.
class Drawn {
 public:
  // The image takes the widget's allocated size, so the widget must be laid out first. Pixels the
  // widget leaves unpainted stay fully transparent.
  explicit Drawn(Gtk::Widget& widget)
      : surface_(Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, widget.get_allocated_width(),
                                             widget.get_allocated_height())) {
    auto cr = Cairo::Context::create(surface_);
    gtk_widget_draw(widget.gobj(), cr->cobj());
    // Cairo may hold back drawing; without the flush the raw bytes read in at() could be out of
    // date.
    surface_->flush();
  }

  int width() const { return surface_->get_width(); }
  int height() const { return surface_->get_height(); }
  // One pixel; premultiplied, so exact for opaque ones.
  BriselColor at(int x, int y) const {
    std::uint32_t argb = 0;
    // Rows are stride bytes apart and pixels 4 bytes: in an image 320 wide with a stride of 1280,
    // pixel (5, 2) starts at byte 2 * 1280 + 20 = 2580. Copying the native 32-bit word gives alpha
    // in the top byte on either byte order. There is no range check, so x and y must lie inside
    // the image.
    std::memcpy(&argb, surface_->get_data() + y * surface_->get_stride() + 4 * x, sizeof argb);
    return BriselColor{argb};
  }

 private:
  Cairo::RefPtr<Cairo::ImageSurface> surface_;
};

// A clock the test moves by hand: a transition's middle and end are reached without waiting.
struct ManualClock {
  // Microseconds, the unit of kOutlineDurationUs, which the tests add to it.
  std::int64_t nowUs = 1'000'000;
  TransitionClock reader() {
    // The reader looks at this object on each call instead of keeping a copy, so a change to nowUs
    // shows at the next draw. The object must stay in place while the reader is in use.
    return [this] { return nowUs; };
  }
};

// The colour over an opaque backdrop, as the compositor blends it.
BriselColor over(BriselColor top, BriselColor below) {
  // Each channel is t * a + b * (1 - a), rounded. With alpha 51, a is 0.2, so a channel of 255
  // over 0 gives 51 and 0 over 255 gives 204.
  const double a = top.alpha() / 255.0;
  auto mix = [a](int t, int b) {
    return static_cast<std::uint32_t>(std::lround(t * a + b * (1 - a)));
  };
  // The result is fully opaque; the alpha of the lower colour is not looked at.
  return BriselColor{0xFF000000u | mix(top.red(), below.red()) << 16 |
                     mix(top.green(), below.green()) << 8 | mix(top.blue(), below.blue())};
}

// Allows 2 steps per channel, because blending on 8-bit premultiplied pixels rounds differently
// from the doubles in over(). Alpha is not compared. Opaque colours painted unblended are checked
// with EXPECT_EQ instead.
void expectNear(BriselColor got, BriselColor want) {
  EXPECT_NEAR(got.red(), want.red(), 2) << std::hex << got.argb << " vs " << want.argb;
  EXPECT_NEAR(got.green(), want.green(), 2) << std::hex << got.argb << " vs " << want.argb;
  EXPECT_NEAR(got.blue(), want.blue(), 2) << std::hex << got.argb << " vs " << want.argb;
}

bool hasState(AtkObject* node, AtkStateType state) {
  // ATK returns a new reference to the state set, so it has to be released here. The answer is
  // read out before that.
  AtkStateSet* states = atk_object_ref_state_set(node);
  const bool has = atk_state_set_contains_state(states, state);
  g_object_unref(states);
  return has;
}

// The node is borrowed from the widget: callers must not unref it, nor use it once the widget is
// gone.
AtkObject* nodeOf(Gtk::Widget& widget) { return gtk_widget_get_accessible(widget.gobj()); }

// A node without the action interface counts as 0, so a check for 0 accepts both a missing
// interface and an empty one.
int actionCount(AtkObject* node) {
  return ATK_IS_ACTION(node) ? atk_action_get_n_actions(ATK_ACTION(node)) : 0;
}

// Whether any node below holds one of the roles.
bool treeHasRole(AtkObject* node, AtkRole role) {
  // Searches depth first and stops at the first match. The role of the starting node itself is not
  // tested.
  const int n = atk_object_get_n_accessible_children(node);
  for (int i = 0; i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(node, i);
    const bool found = atk_object_get_role(child) == role || treeHasRole(child, role);
    // Each child arrives with its own reference, so it is released before the early return as well
    // as before the next step.
    g_object_unref(child);
    if (found) return true;
  }
  return false;
}

void focus(Gtk::Widget& widget, bool in) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  // gdk_event_free drops a reference on the event's window, so the event must own one. Without the
  // extra ref here, the widget's window would lose a reference with each event. The click and key
  // helpers do the same.
  event->focus_change.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
  event->focus_change.in = in;
  // Updates the widget's has-focus flag as well as delivering the event, which a plain
  // gtk_widget_event would not do.
  gtk_widget_send_focus_change(widget.gobj(), event);
  gdk_event_free(event);
}

// Sends a primary press and then a release at (5, 5) to this very widget. GTK's search for the
// widget under the pointer is skipped, and the event does not travel on to parents, so the test
// decides who receives it.
void click(Gtk::Widget& widget) {
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
    event->button.button = GDK_BUTTON_PRIMARY;
    event->button.x = 5;
    event->button.y = 5;
    gtk_widget_event(widget.gobj(), event);
    gdk_event_free(event);
  }
}

// Sends a press with no release and no modifiers. The widget receives it whether or not it holds
// the focus, so a disabled widget can be tried too.
void pressKey(Gtk::Widget& widget, guint keyval) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
  event->key.keyval = keyval;
  gtk_widget_event(widget.gobj(), event);
  gdk_event_free(event);
}

TEST_F(RowsUiTest, TappableRowIsOneFocusableButton) {
  const BriselTheme theme = BriselTheme::dark();
  int taps = 0;
  Gtk::OffscreenWindow window;
  // Declared before the row that points to it, so it is destroyed after the row.
  Gtk::Label trailing("On");
  BriselSettingsRow row(theme, {.title = "Kill switch",
                                .subtitle = "Blocks traffic outside the tunnel",
                                .icon = briselSymbolicIcon("security-high-symbolic"),
                                .trailing = &trailing,
                                .onTap = [&taps] { ++taps; }});
  row.set_size_request(360, -1);
  window.add(row);
  shown(window);

  AtkObject* node = nodeOf(row);
  EXPECT_EQ(row.wrapping(), SettingsRowWrapping::action);
  EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_PUSH_BUTTON);
  EXPECT_STREQ(atk_object_get_name(node), "Kill switch");
  // The description is the subtitle alone: the plain label "On" in the trailing slot adds nothing,
  // unlike the BriselRowValue in TappableRowReadsItsTrailingValue.
  EXPECT_STREQ(atk_object_get_description(node), "Blocks traffic outside the tunnel");
  // The row is read as a single button, so the title, subtitle and trailing label must not turn up
  // again as nodes below it.
  EXPECT_EQ(atk_object_get_n_accessible_children(node), 0);
  EXPECT_TRUE(hasState(node, ATK_STATE_ENABLED));
  EXPECT_TRUE(hasState(node, ATK_STATE_FOCUSABLE));
  EXPECT_FALSE(hasState(node, ATK_STATE_SELECTABLE));
  EXPECT_GE(row.get_allocated_height(), 56);

  // An ASSERT, since the next step runs action 0 and needs it to exist.
  ASSERT_EQ(actionCount(node), 1);
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(node), 0));
  click(row);
  pressKey(row, GDK_KEY_Return);
  pressKey(row, GDK_KEY_space);
  pressKey(row, GDK_KEY_a);
  // The accessible action, the click, Return and space make 4; the letter a must not activate the
  // row.
  EXPECT_EQ(taps, 4);

  EXPECT_FALSE(row.focusRingShown());
  focus(row, true);
  EXPECT_TRUE(row.focused());
  EXPECT_TRUE(row.focusRingShown());
  focus(row, false);
  EXPECT_FALSE(row.focusRingShown());
}

TEST_F(RowsUiTest, DisabledRowIsDimmedAndInert) {
  const BriselTheme theme = BriselTheme::light();
  int taps = 0, changes = 0;
  Gtk::OffscreenWindow window;
  // The switch is built live, with a callback, so its loss of focus and input below has to come
  // from the disabled row around it.
  BriselToggleSwitch toggle(
      theme, true, [&changes](bool) { ++changes; }, "Auto-connect");
  BriselSettingsRow row(theme, {.title = "Auto-connect",
                                .icon = briselSymbolicIcon("network-wireless-symbolic"),
                                .trailing = &toggle,
                                .onTap = [&taps] { ++taps; },
                                .enabled = false});
  window.add(row);
  shown(window);

  AtkObject* node = nodeOf(row);
  // Still announced as a button, so the reader learns of a control that is off at present, yet it
  // offers no action.
  EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_PUSH_BUTTON);
  EXPECT_FALSE(hasState(node, ATK_STATE_ENABLED));
  EXPECT_FALSE(hasState(node, ATK_STATE_FOCUSABLE));
  EXPECT_EQ(actionCount(node), 0);
  EXPECT_FALSE(row.get_can_focus());

  // These helpers bypass GTK's routing, so the row itself has to ignore the tap, the key and the
  // focus.
  click(row);
  pressKey(row, GDK_KEY_Return);
  focus(row, true);
  EXPECT_FALSE(row.focusRingShown());
  EXPECT_EQ(taps, 0);

  ASSERT_NE(row.iconTile(), nullptr);
  ASSERT_NE(row.trailingBox(), nullptr);
  // GTK keeps opacity on the 0-255 scale.
  EXPECT_NEAR(row.iconTile()->get_opacity(), 0.45, 1 / 255.0);
  // 0.45 * 255 is 114.75, which no whole step can hold: 115 gives 0.451 and 114 gives 0.447. A
  // tolerance of one step accepts either.
  EXPECT_NEAR(row.trailingBox()->get_opacity(), 0.45, 1 / 255.0);
  // The switch keeps its look but gets no pointer input and no focus.
  EXPECT_TRUE(row.trailingBox()->get_above_child());
  EXPECT_FALSE(toggle.get_can_focus());
  // No input was sent to the switch itself, so this says that placing it in a disabled row raises
  // no change request.
  EXPECT_EQ(changes, 0);
}

// The colour GTK resolves for a label, back on the 0-255 scale.
BriselColor labelColor(Gtk::Label& label) {
  // Asks for the colour in the label's current state, so the result includes what an insensitive
  // state would change. The label need not be on screen.
  const Gdk::RGBA c = label.get_style_context()->get_color(label.get_state_flags());
  auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
  return BriselColor{byte(c.get_alpha()) << 24 | byte(c.get_red()) << 16 |
                     byte(c.get_green()) << 8 | byte(c.get_blue())};
}

TEST_F(RowsUiTest, RowTextColoursFollowDestructiveAndDimming) {
  const BriselTheme theme = BriselTheme::dark();
  const BriselColorTokens& t = theme.tokens();
  struct Case {
    const char* name;
    bool enabled, destructive;
    BriselColor wantTitle, wantSubtitle;
  };
  // Destructive recolours the title and leaves the subtitle alone. Disabling keeps each hue and
  // lowers its alpha, so a disabled destructive title is still the danger colour.
  const Case cases[] = {
      {"enabled", true, false, t.primaryText, t.secondaryText},
      {"destructive", true, true, t.danger, t.secondaryText},
      // Alpha 255 x 0.45 rounds to 115.
      {"disabled", false, false, t.primaryText.withAlpha(115), t.secondaryText.withAlpha(115)},
      {"disabled destructive", false, true, t.danger.withAlpha(115),
       t.secondaryText.withAlpha(115)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty onTap makes this a tappable row, so enabled and destructive are the two inputs
    // that vary between cases.
    BriselSettingsRow row(theme, {.title = "Sign out",
                                  .subtitle = "This device",
                                  .onTap = [] {},
                                  .enabled = c.enabled,
                                  .destructive = c.destructive});
    EXPECT_EQ(labelColor(row.titleLabel()), c.wantTitle);
    EXPECT_EQ(labelColor(row.subtitleLabel()), c.wantSubtitle);
  }
}

TEST_F(RowsUiTest, RowWithoutTapAddsANodeOnlyForStateItCarries) {
  const BriselTheme theme = BriselTheme::dark();
  struct Case {
    const char* name;
    bool enabled;
    std::optional<bool> selected;
    AtkRole wantRole;
    const char* wantName;
    bool wantEnabled, wantSelectable, wantSelected;
  };
  // A row with nothing to announce stays an unnamed filler. A selection value, even false, or
  // being disabled turns it into a panel named by the title. No value and false differ: false
  // makes the row selectable but not selected.
  const Case cases[] = {
      {"plain", true, std::nullopt, ATK_ROLE_FILLER, nullptr, true, false, false},
      {"selected", true, true, ATK_ROLE_PANEL, "Smart tunnel", true, true, true},
      {"not selected", true, false, ATK_ROLE_PANEL, "Smart tunnel", true, true, false},
      {"disabled", false, std::nullopt, ATK_ROLE_PANEL, "Smart tunnel", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BriselSettingsRow row(theme, {.title = "Smart tunnel",
                                  .subtitle = "Domestic sites bypass the tunnel",
                                  .enabled = c.enabled,
                                  .selected = c.selected});
    AtkObject* node = nodeOf(row);
    EXPECT_EQ(atk_object_get_role(node), c.wantRole);
    // STREQ treats a null pointer as equal to null alone, so the plain row must have no name at
    // all; an empty one would fail.
    EXPECT_STREQ(atk_object_get_name(node), c.wantName);
    EXPECT_EQ(hasState(node, ATK_STATE_ENABLED), c.wantEnabled);
    EXPECT_EQ(hasState(node, ATK_STATE_SELECTABLE), c.wantSelectable);
    EXPECT_EQ(hasState(node, ATK_STATE_SELECTED), c.wantSelected);
    EXPECT_EQ(actionCount(node), 0);
    EXPECT_FALSE(row.get_can_focus());
    // The parts stay readable.
    EXPECT_GT(atk_object_get_n_accessible_children(node), 0);
  }
}

TEST_F(RowsUiTest, SelectedRowShowsItsSelectionByColourAndMark) {
  const BriselTheme theme = BriselTheme::light();
  const BriselColorTokens& t = theme.tokens();
  // Covers all three values of the optional: on, off and not selectable.
  for (std::optional<bool> selected :
       {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
    SCOPED_TRACE(selected ? (*selected ? "selected" : "not selected") : "no selection");
    Gtk::OffscreenWindow window;
    BriselSettingsRow row(theme, {.title = "Smart tunnel",
                                  .subtitle = "Domestic sites bypass the tunnel",
                                  .icon = briselSymbolicIcon("mark-location-symbolic"),
                                  .selected = selected});
    row.set_size_request(360, -1);
    window.add(row);
    shown(window);
    // False and no value look the same on screen; the previous test tells them apart by the
    // selectable state.
    const bool on = selected.value_or(false);
    // The accent soft fill, premultiplied onto nothing: its alpha is the fill's.
    EXPECT_EQ(Drawn(row).at(row.get_allocated_width() / 2, 3).alpha(),
              on ? t.accentSoft().alpha() : 0);
    // A check mark ends a selected row that has no trailing part of its own.
    EXPECT_EQ(row.trailingBox() != nullptr, on);
    // Icon, tile and mark are decoration: nothing below the row is an icon.
    EXPECT_FALSE(treeHasRole(nodeOf(row), ATK_ROLE_ICON));
  }
}

TEST_F(RowsUiTest, TwoLineRowsAreEquallyTallWhateverTheirTrailingPart) {
  const BriselTheme theme = BriselTheme::dark();
  std::vector<int> heights;
  // Kind 2 sets no trailing part and serves as the measure for the other two.
  for (int kind = 0; kind < 3; ++kind) {
    Gtk::OffscreenWindow window;
    BriselSettingsRowInputs inputs{.title = "Kill switch",
                                   .subtitle = "Blocks traffic outside the tunnel",
                                   .icon = briselSymbolicIcon("security-high-symbolic")};
    // A switch with its padded tap target, a row value, nothing.
    if (kind == 0) {
      // A managed widget is owned by the container it is added to, so it goes away with the row at
      // the end of each pass.
      inputs.trailing = Gtk::make_managed<BriselToggleSwitch>(
          theme, true, [](bool) {}, "Kill switch");
    }
    if (kind == 1) inputs.trailing = Gtk::make_managed<BriselRowValue>(theme, "On");
    BriselSettingsRow row(theme, std::move(inputs));
    // The same width in each pass, so a difference in height cannot come from the size the test
    // asked for.
    row.set_size_request(360, -1);
    window.add(row);
    shown(window);
    heights.push_back(row.get_allocated_height());
  }
  // A switch's tap target is taller than its drawing, so it could stretch a row; comparing with
  // the bare row shows that it does not.
  EXPECT_EQ(heights[0], heights[2]);
  EXPECT_EQ(heights[1], heights[2]);
  EXPECT_GE(heights[2], 56);
}

TEST_F(RowsUiTest, TappableRowReadsItsTrailingValue) {
  const BriselTheme theme = BriselTheme::dark();
  struct Case {
    const char* name;
    std::optional<std::string> subtitle;
    std::optional<std::string> value;
    const char* want;
  };
  // A subtitle comes first and the value follows after a comma. With neither, the description must
  // be null, not an empty string.
  const Case cases[] = {
      {"value only", std::nullopt, "Automatic", "Automatic"},
      {"subtitle and value", "Transport", "Automatic", "Transport, Automatic"},
      {"chevron without value", std::nullopt, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // onTap matters here: a tappable row hides its parts from the reader, so the value has to be
    // carried by the description or it would not be read.
    BriselSettingsRow row(theme, {.title = "Protocol",
                                  .subtitle = c.subtitle,
                                  .trailing = Gtk::make_managed<BriselRowValue>(theme, c.value),
                                  .onTap = [] {}});
    AtkObject* node = nodeOf(row);
    EXPECT_STREQ(atk_object_get_name(node), "Protocol");
    EXPECT_STREQ(atk_object_get_description(node), c.want);
  }
}

TEST_F(RowsUiTest, SectionHidesTheLastRowsSeparator) {
  const BriselTheme theme = BriselTheme::light();
  const BriselColorTokens& t = theme.tokens();
  Gtk::OffscreenWindow window;
  Gtk::Box rows(Gtk::ORIENTATION_VERTICAL);
  // Neither row has a tap action or a selection, so the panel's surface shows through and pixels
  // can be compared with it.
  BriselSettingsRow first(theme, {.title = "Protocol"});
  BriselSettingsRow last(theme, {.title = "Routing"});
  rows.pack_start(first, Gtk::PACK_SHRINK);
  rows.pack_start(last, Gtk::PACK_SHRINK);
  BriselSection section(theme, {}, "Connection", rows);
  section.set_size_request(320, -1);
  window.add(section);
  shown(window);
  const Drawn picture(section);

  AtkObject* header = nodeOf(section.header());
  EXPECT_EQ(atk_object_get_role(header), ATK_ROLE_HEADING);
  EXPECT_STREQ(atk_object_get_name(header), "Connection");

  // The allocations are used directly as picture coordinates. That holds while the section starts
  // at the window's origin and the rows do not sit in a window of their own; the scaffold test
  // translates its positions for that reason.
  const Gtk::Allocation a = first.get_allocation();
  const Gtk::Allocation b = last.get_allocation();
  // The first row's separator runs from the inset to the right edge.
  expectNear(picture.at(200, a.get_y() + a.get_height() - 1), over(t.hairline, t.surface));
  // x = 30 lies left of the inset and shows bare surface, so the line does not start at the row's
  // edge.
  EXPECT_EQ(picture.at(30, a.get_y() + a.get_height() - 1), t.surface);
  // The rows are one lower than the panel, so the last row's bottom pixel is cut off.
  EXPECT_EQ(picture.at(200, b.get_y() + b.get_height() - 2), t.surface);
  // Pixel rows count from 0, so in a picture 120 high the last visible one is 119. The last row's
  // bottom pixel would be at 120, just outside, and its separator with it.
  EXPECT_EQ(b.get_y() + b.get_height() - 1, picture.height());
}

TEST_F(RowsUiTest, ToggleSwitchShowsTheOwnersValue) {
  std::vector<bool> requests;
  BriselToggleSwitch toggle(
      true, [&requests](bool v) { requests.push_back(v); }, "Kill switch");
  AtkObject* node = nodeOf(toggle);
  EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_TOGGLE_BUTTON);
  EXPECT_STREQ(atk_object_get_name(node), "Kill switch");
  EXPECT_TRUE(hasState(node, ATK_STATE_CHECKED));
  EXPECT_TRUE(hasState(node, ATK_STATE_ENABLED));
  EXPECT_EQ(atk_object_get_n_accessible_children(node), 0);

  // The accessible tap asks for the opposite value; nothing moves until the owner agrees.
  ASSERT_EQ(actionCount(node), 1);
  // The value is true, so the request is false. The owner here merely records it and never calls
  // setValue, so the switch must still read as checked.
  atk_action_do_action(ATK_ACTION(node), 0);
  EXPECT_EQ(requests, std::vector<bool>{false});
  EXPECT_TRUE(toggle.control().get_active());
  EXPECT_TRUE(hasState(node, ATK_STATE_CHECKED));

  // A flip of the control itself is a request too.
  toggle.control().set_active(false);
  EXPECT_EQ(requests, (std::vector<bool>{false, false}));
  EXPECT_TRUE(toggle.control().get_active());
  // GtkSwitch keeps the knob position (active) apart from the underlying state. Both must return
  // to the owner's value, or the knob and the track would disagree.
  EXPECT_TRUE(toggle.control().get_state());

  // So is a press on the padding around it.
  Gtk::OffscreenWindow window;
  window.add(toggle);
  shown(window);
  EXPECT_GE(toggle.get_allocated_height(), BriselToggleSwitch::kTapTarget);
  click(toggle);
  EXPECT_EQ(requests, (std::vector<bool>{false, false, false}));

  // The owner's new value is announced as a change of the checked state.
  using StateChanges = std::vector<std::pair<std::string, bool>>;
  StateChanges changes;
  // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. That rules
  // out captures, so the list travels through the user data pointer.
  auto record = +[](AtkObject*, const gchar* name, gboolean on, gpointer out) {
    static_cast<StateChanges*>(out)->emplace_back(name, on);
  };
  const gulong handler = g_signal_connect(node, "state-change", G_CALLBACK(record), &changes);
  toggle.setValue(false);
  // Disconnected before the list is read, so later changes do not reach it.
  g_signal_handler_disconnect(node, handler);
  // One entry: the new value is announced once, and no other state changes with it.
  EXPECT_EQ(changes, (StateChanges{{"checked", false}}));
  EXPECT_FALSE(toggle.control().get_active());
  EXPECT_FALSE(hasState(node, ATK_STATE_CHECKED));
  atk_action_do_action(ATK_ACTION(node), 0);
  // Now the value is false, so the request is true. The three older entries are unchanged, which
  // also shows that setValue did not count as a request.
  EXPECT_EQ(requests, (std::vector<bool>{false, false, false, true}));

  // Focus rests on the component, the node that is read; the keyboard flips it.
  EXPECT_TRUE(toggle.get_can_focus());
  EXPECT_FALSE(toggle.control().get_can_focus());
  EXPECT_TRUE(hasState(node, ATK_STATE_FOCUSABLE));
  // Space and Return both ask for true, because the owner has not answered and the value is still
  // false. The letter a adds nothing, so the list ends at six.
  pressKey(toggle, GDK_KEY_space);
  pressKey(toggle, GDK_KEY_Return);
  pressKey(toggle, GDK_KEY_a);
  EXPECT_EQ(requests, (std::vector<bool>{false, false, false, true, true, true}));
}

TEST_F(RowsUiTest, ToggleSwitchWithoutChangeActionIsDisabled) {
  // Without a callback nobody could accept a new value, so the switch starts out disabled.
  BriselToggleSwitch toggle(false, nullptr, "Kill switch");
  AtkObject* node = nodeOf(toggle);
  EXPECT_FALSE(hasState(node, ATK_STATE_ENABLED));
  EXPECT_FALSE(hasState(node, ATK_STATE_CHECKED));
  EXPECT_EQ(actionCount(node), 0);
  EXPECT_FALSE(toggle.control().get_sensitive());
  EXPECT_FALSE(toggle.get_can_focus());
  Gtk::OffscreenWindow window;
  window.add(toggle);
  shown(window);
  // With no callback to call, the click and the key must leave both the value and the control as
  // they were.
  click(toggle);
  pressKey(toggle, GDK_KEY_space);
  EXPECT_FALSE(toggle.value());
  EXPECT_FALSE(toggle.control().get_active());
}

TEST_F(RowsUiTest, TappableServerCardIsAButtonWithFocusOutline) {
  const BriselTheme theme = BriselTheme::dark();
  const BriselColorTokens& t = theme.tokens();
  int taps = 0;
  Gtk::OffscreenWindow window;
  BriselCountryFlag flag(theme, "de", 22);
  BriselServerCard card(theme, "Germany", "Frankfurt", &flag, [&taps] { ++taps; });
  card.set_size_request(320, -1);
  window.add(card);
  shown(window);

  AtkObject* node = nodeOf(card);
  EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_PUSH_BUTTON);
  EXPECT_STREQ(atk_object_get_name(node), "Germany");
  EXPECT_STREQ(atk_object_get_description(node), "Frankfurt");
  EXPECT_EQ(atk_object_get_n_accessible_children(node), 0);
  EXPECT_TRUE(card.hasChevron());
  EXPECT_GE(card.get_allocated_height(), 64);
  ASSERT_EQ(actionCount(node), 1);
  atk_action_do_action(ATK_ACTION(node), 0);
  click(card);
  // One tap from the accessible action and one from the click.
  EXPECT_EQ(taps, 2);

  // While the pointer is down, ink lies over the card's surface.
  const int midY = card.get_allocated_height() / 2;
  // For a card 320 wide this is x = 220, a spot that shows plain surface when the card is at rest,
  // as the check after the release confirms.
  const int blankX = card.get_allocated_width() / 2 + 60;
  // Built by hand because click() would follow with a release and end the pressed look before it
  // could be drawn.
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(card.get_window()->gobj()));
  press->button.button = GDK_BUTTON_PRIMARY;
  gtk_widget_event(GTK_WIDGET(card.gobj()), press);
  gdk_event_free(press);
  expectNear(Drawn(card).at(blankX, midY), over(inkColors(t).pressed, t.surface));
  // The tolerance above would also accept ink too faint to see, so this insists on a real change.
  EXPECT_NE(Drawn(card).at(blankX, midY), t.surface);
  // Sends one more press and then the release that ends the held state. The tap count is not read
  // after this point.
  click(card);
  EXPECT_EQ(Drawn(card).at(blankX, midY), t.surface);

  // Column 0 at mid height is where the outline appears, away from the card's corners. Unfocused,
  // it shows the surface.
  EXPECT_EQ(Drawn(card).at(0, midY), t.surface);
  // The outline comes in over 200 ms and goes the same way.
  ManualClock clock;
  // Set before the focus changes, so the fade takes its start from the manual clock. With 200 ms,
  // focus falls at 1,000,000, the middle at 1,100,000, the end at 1,200,000, and the way back ends
  // at 1,400,000.
  card.setTransitionClock(clock.reader());
  focus(card, true);
  EXPECT_EQ(Drawn(card).at(0, midY), t.surface);
  clock.nowUs += kOutlineDurationUs / 2;
  const BriselColor halfway = Drawn(card).at(0, midY);
  // Differing from both ends shows a gradual change; a jump at either end would fail one of these
  // two.
  EXPECT_NE(halfway, t.surface);
  EXPECT_NE(halfway, t.accent);
  clock.nowUs += kOutlineDurationUs / 2;
  EXPECT_EQ(Drawn(card).at(0, midY), t.accent);
  focus(card, false);
  // No time has passed since the focus left, so the fade out must start from the full accent.
  EXPECT_EQ(Drawn(card).at(0, midY), t.accent);
  clock.nowUs += kOutlineDurationUs;
  EXPECT_EQ(Drawn(card).at(0, midY), t.surface);
}

TEST_F(RowsUiTest, ServerCardWithoutTapKeepsItsPartsButNeverTheOutline) {
  const BriselTheme theme = BriselTheme::dark();
  const BriselColorTokens& t = theme.tokens();
  Gtk::OffscreenWindow window;
  BriselCountryFlag flag(theme, "DE", 22);
  BriselServerCard card(theme, "Germany", "Frankfurt", &flag, nullptr);
  card.set_size_request(320, -1);
  window.add(card);
  shown(window);

  AtkObject* node = nodeOf(card);
  // Without a tap action the card keeps its name, but is no button and leaves its parts readable.
  EXPECT_NE(atk_object_get_role(node), ATK_ROLE_PUSH_BUTTON);
  EXPECT_STREQ(atk_object_get_name(node), "Germany");
  EXPECT_EQ(actionCount(node), 0);
  EXPECT_FALSE(card.hasChevron());
  EXPECT_FALSE(card.get_can_focus());
  EXPECT_GT(atk_object_get_n_accessible_children(node), 0);
  // The parts are read out, the flag only as a redundant object that readers pass over.
  EXPECT_TRUE(treeHasRole(node, ATK_ROLE_LABEL));
  AtkObject* flagNode = nodeOf(flag);
  EXPECT_EQ(atk_object_get_role(flagNode), ATK_ROLE_REDUNDANT_OBJECT);
  EXPECT_EQ(atk_object_get_name(flagNode), nullptr);

  ManualClock clock;
  card.setTransitionClock(clock.reader());
  focus(card, true);
  EXPECT_FALSE(card.focusRingShown());
  // Four half durations cover two full fades, so an outline that started by mistake would show by
  // the second step at the latest.
  for (int step = 0; step < 4; ++step) {
    clock.nowUs += kOutlineDurationUs / 2;
    EXPECT_EQ(Drawn(card).at(0, card.get_allocated_height() / 2), t.surface) << step;
  }
}

TEST_F(RowsUiTest, CountryFlagDrawsTheEmojiOrTheCode) {
  const BriselTheme theme = BriselTheme::light();
  {
    SCOPED_TRACE("emoji");
    Gtk::OffscreenWindow window;
    // The spaces and lower case are deliberate: the code must be trimmed and matched in either
    // case.
    BriselCountryFlag flag(theme, " de ", 40);
    EXPECT_TRUE(flag.isEmoji());
    window.add(flag);
    shown(window);
    const Drawn picture(flag);
    // Germany's flag is drawn in colour by the emoji font: some pixel is strongly red.
    bool red = false;
    // Both loops stop at the first match. The thresholds apply to premultiplied channels, so a
    // faint translucent edge does not count as strong red. The check needs a colour emoji font on
    // the machine.
    for (int y = 0; y < picture.height() && !red; ++y) {
      for (int x = 0; x < picture.width() && !red; ++x) {
        const BriselColor c = picture.at(x, y);
        red = c.red() > 180 && c.green() < 80 && c.blue() < 80;
      }
    }
    EXPECT_TRUE(red);
  }
  struct Case {
    const char* name;
    const char* code;
    const char* wantText;
  };
  // Three letters make no flag, so " deu" is trimmed and shown in capitals as text. An empty code
  // gives empty text and must not fail.
  for (const Case& c : {Case{"three letters", " deu", "DEU"}, Case{"empty", "", ""}}) {
    SCOPED_TRACE(c.name);
    BriselCountryFlag flag(theme, c.code, 40);
    EXPECT_FALSE(flag.isEmoji());
    EXPECT_EQ(flag.text(), c.wantText);
    EXPECT_DOUBLE_EQ(flag.style().size, 22);
    EXPECT_EQ(flag.style().weight, 700);
    EXPECT_EQ(flag.style().color, theme.tokens().secondaryText);
  }
}

TEST_F(RowsUiTest, RowValueShowsItsTextOnlyWhenGiven) {
  const BriselTheme theme = BriselTheme::dark();
  BriselRowValue with(theme, "Auto");
  ASSERT_NE(with.valueLabel(), nullptr);
  EXPECT_EQ(with.valueLabel()->get_text(), "Auto");
  // The value label and the chevron; without a value the chevron is left on its own.
  EXPECT_EQ(with.get_children().size(), 2u);
  BriselRowValue without(theme, std::nullopt);
  EXPECT_EQ(without.valueLabel(), nullptr);
  EXPECT_EQ(without.get_children().size(), 1u);
}

TEST_F(RowsUiTest, FloatingNavReportsEveryTapAndMarksTheSelectedItem) {
  const BriselTheme theme = BriselTheme::dark();
  const BriselColorTokens& t = theme.tokens();
  // The builder ignores its first argument, so selected and unselected items differ in colour but
  // not in the symbol.
  auto icon = [](bool, BriselColor color) -> Gtk::Widget* {
    return makeSymbolicIcon("go-home-symbolic", 24, color);
  };
  const std::vector<BriselNavItem> items = {
      {"nav.home", icon, "Home", "Home tab"},
      {"nav.account", icon, "Account", "Account tab"},
      {"nav.settings", icon, "Settings", "Settings tab"},
  };
  std::vector<int> selected;
  Gtk::OffscreenWindow window;
  BriselFloatingNav nav(theme, items, 1, [&selected](int i) { selected.push_back(i); });
  nav.set_size_request(420, -1);
  window.add(nav);
  shown(window);
  // Taken before the taps below, so the pixel checks at the end see item 1 as the selected one.
  const Drawn picture(nav);
  // An ASSERT, because the loop indexes both the items and the bar up to 3.
  ASSERT_EQ(nav.itemCount(), 3u);
  EXPECT_EQ(picture.height(), 69);  // a 68 row under a 1 border

  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(items[i].key);
    AtkObject* node = nodeOf(nav.item(i));
    EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_PUSH_BUTTON);
    EXPECT_STREQ(atk_object_get_name(node), items[i].semanticsLabel.c_str());
    EXPECT_EQ(hasState(node, ATK_STATE_SELECTED), i == 1);
    // The node is named by semanticsLabel, so the visible text must not be read a second time as a
    // child.
    EXPECT_EQ(atk_object_get_n_accessible_children(node), 0);
    EXPECT_EQ(nav.item(i).get_name(), items[i].key);
    // 420 shared equally by three items is 140 each.
    EXPECT_EQ(nav.item(i).get_allocated_width(), 140);
  }
  // Item 1 is already selected, yet its tap has to be reported too; the owner decides what a
  // repeated tap means.
  atk_action_do_action(ATK_ACTION(nodeOf(nav.item(1))), 0);
  atk_action_do_action(ATK_ACTION(nodeOf(nav.item(2))), 0);
  click(nav.item(0));
  EXPECT_EQ(selected, (std::vector<int>{1, 2, 0}));

  const BriselColor background = anchoredNavBackground(t);
  expectNear(picture.at(5, 0), over(t.hairline, background));
  EXPECT_EQ(picture.at(5, 30), background);
  // The selected item's indicator, beside the icon.
  const Gtk::Allocation ind = nav.item(1).indicator().get_allocation();
  expectNear(picture.at(ind.get_x() + 8, ind.get_y() + ind.get_height() / 2),
             over(t.accentSoft(), background));
  // The same spot in an unselected item shows the bare bar, so the fill belongs to the selection.
  const Gtk::Allocation plain = nav.item(0).indicator().get_allocation();
  EXPECT_EQ(picture.at(plain.get_x() + 8, plain.get_y() + plain.get_height() / 2), background);
}

TEST_F(RowsUiTest, ScaffoldPlacesTitleBodyAndBar) {
  const BriselTheme theme = BriselTheme::light();
  struct Case {
    const char* name;
    std::optional<std::string> title;
    bool extendBody;
  };
  const Case cases[] = {
      {"no title", std::nullopt, false},
      {"title", "Settings", false},
      {"body behind the bar", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gtk::OffscreenWindow window;
    // Body and bar are declared before the scaffold that is given references to them, so they
    // outlive it.
    Gtk::Label body("Body");
    Gtk::Label bar("Bar");
    bar.set_size_request(-1, 40);
    BriselScaffold scaffold(theme, body, BriselScaffoldMode::page, &bar, c.title, c.extendBody);
    scaffold.set_size_request(300, 400);
    window.add(scaffold);
    shown(window);
    const Drawn picture(scaffold);
    EXPECT_EQ(scaffold.mode(), BriselScaffoldMode::page);
    EXPECT_EQ(scaffold.largeTitle() != nullptr, c.title.has_value());
    // Positions within the scaffold: an overlaid bar lies in a window of its own.
    int bodyX = 0, bodyY = 0, barX = 0, barY = 0;
    // Fails if the two widgets share no realised ancestor, in which case the positions would be
    // meaningless.
    ASSERT_TRUE(body.translate_coordinates(scaffold, 0, 0, bodyX, bodyY));
    ASSERT_TRUE(bar.translate_coordinates(scaffold, 0, 0, barX, barY));
    if (c.title) {
      EXPECT_GT(bodyY, 0);
    } else {
      EXPECT_EQ(bodyY, 0);
    }
    // The bar keeps to the bottom edge in all three cases, whether the body stops above it or runs
    // behind it.
    EXPECT_EQ(barY + bar.get_allocated_height(), 400);
    // The scaffold is 400 high and the bar 40, so the body ends at 360, or at 400 when it extends
    // behind the bar.
    EXPECT_EQ(bodyY + body.get_allocated_height(), c.extendBody ? 400 : 360);
    // A point near the corner, clear of the title and body text, shows the page background.
    EXPECT_EQ(picture.at(2, 2), theme.tokens().canvas);
  }
}

}  // namespace
}  // namespace brisel
