/*
 * Builds the diagnostics page as GTK widgets once and then updates them from each new view state.
 * The page is a stack of a loading view, an error view and a scrolling body; render() brings up
 * the body and hands plain view structs to one function per panel. Edits in the form go to the
 * model first and come back through renderForm(), while a flag stops the widgets' change signals
 * from looping. Widgets that GTK does not manage stay in members or lists such as owned_ until the
 * page goes. Deferred callbacks hold weak references, because the page may be gone when they run.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_screen.h"

#include <atk/atk.h>
#include <glibmm/main.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>

#include <stdexcept>
#include <string_view>

#include "client/src/core/text/utf16.h"
#include "client/src/features/vpn/application/traffic_block_status.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/components/notice_banner.h"
#include "packages/ui_kit/src/components/panel.h"
#include "packages/ui_kit/src/components/status_pill.h"

namespace clientcore::diagnostics {

using base::async::Future;

namespace {

std::string pick(bool russian, const char* en, const char* ru) { return russian ? ru : en; }

void addClass(Gtk::Widget& w, const char* role) { w.get_style_context()->add_class(role); }

void colour(Gtk::Widget& w, const brisel::BriselColor& c) {
  brisel::setWidgetCss(w, "color: " + c.css() + ";");
}

// A label has no heading role by itself; with it a screen reader can step from section to section.
void heading(Gtk::Widget& w) {
  atk_object_set_role(gtk_widget_get_accessible(w.gobj()), ATK_ROLE_HEADING);
}

// Neutral leaves the switch instead of being a default case, so a new tone can raise a compiler
// warning, while an unlisted value still gets the secondary text colour.
brisel::BriselColor toneColour(const brisel::BriselColorTokens& t, SystemProofTone tone) {
  switch (tone) {
    case SystemProofTone::active:
      return t.accent;
    case SystemProofTone::warning:
      return t.warning;
    case SystemProofTone::danger:
      return t.danger;
    case SystemProofTone::neutral:
      break;
  }
  return t.secondaryText;
}

// Built like toneColour(): neutral and any unlisted value both end in the kit's neutral pill.
brisel::BriselStatusPillVariant pillVariant(StatusPillVariant v) {
  switch (v) {
    case StatusPillVariant::success:
      return brisel::BriselStatusPillVariant::success;
    case StatusPillVariant::warning:
      return brisel::BriselStatusPillVariant::warning;
    case StatusPillVariant::danger:
      return brisel::BriselStatusPillVariant::danger;
    case StatusPillVariant::neutral:
      break;
  }
  return brisel::BriselStatusPillVariant::neutral;
}

// Both tables are made on the first call and live until the program ends, so callers may keep the
// reference.
const l10n::AppLocalizations& texts(bool russian) {
  static const l10n::AppLocalizationsEn en;
  static const l10n::AppLocalizationsRu ru;
  if (russian) return ru;
  return en;
}

// An icon the page owns itself (the kit's helper gives one its parent owns).
std::unique_ptr<Gtk::Image> ownIcon(const std::string& name, int size, brisel::BriselColor color) {
  auto image = std::make_unique<Gtk::Image>();
  brisel::showSymbolicIcon(*image, name, size);
  brisel::setWidgetCss(*image, "color: " + color.css() + ";");
  // The icon only decorates: the text beside it tells a screen reader all there is to say. The
  // caller must hold the returned pointer for as long as the icon is shown.
  brisel::hideFromAssistiveTechnology(*image);
  return image;
}

// A text view drawn on the raised surface in the primary text colour of the theme.
void styleTextView(Gtk::TextView& view, const brisel::BriselColorTokens& t) {
  // The provider sits on this view's own style context, so other text views keep their look. Both
  // CSS nodes are named because the inner text node paints a background of its own over the outer
  // one.
  auto css = Gtk::CssProvider::create();
  css->load_from_data("textview, textview text { background-color: " + t.raisedSurface.css() +
                      "; color: " + t.primaryText.css() + "; }");
  view.get_style_context()->add_provider(css, brisel::kOwnStylePriority);
}

// Both limits count UTF-16 units, not bytes or characters: an emoji outside the basic plane takes
// two.
constexpr size_t kMessageMax = kSupportMessageMaxUnits;
constexpr size_t kContactMax = kSupportContactMaxUnits;

}  // namespace

shell::DesktopShellScaffoldInputs diagnosticsFrame(bool russian) {
  shell::DesktopShellScaffoldInputs f;
  f.title = pick(russian, "Diagnostics", "Диагностика");
  f.subtitle = pick(russian, "Help and problem report", "Помощь и отчёт о проблеме");
  f.selectedIndex = 2;
  f.maxContentWidth = 680;
  f.backLabel = pick(russian, "Settings", "Настройки");
  f.russian = russian;
  return f;
}

// A place in the page whose one child is replaced when its inputs change.
struct DiagnosticsScreen::Slot {
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 8};
  std::unique_ptr<Gtk::Widget> child;
  // Widgets inside the child that it only refers to, kept here so that they live as long as it
  // does.
  std::vector<std::unique_ptr<Gtk::Widget>> parts;
  // What the child was built from; setButton() and setBanner() compare it to skip needless
  // rebuilding.
  std::string signature;
  // The signature stays as it was, which is why both setters also ask whether there is a child
  // before they trust it.
  void clear() {
    // The child leaves the box while it is still alive, and the parts go only after the child that
    // shows them.
    if (child) box.remove(*child);
    child.reset();
    parts.clear();
  }
  // Empties parts as well, so a caller with parts must assign them after this call, never before.
  void put(std::unique_ptr<Gtk::Widget> widget) {
    clear();
    child = std::move(widget);
    box.pack_start(*child, Gtk::PACK_SHRINK);
    // The page's own show_all() ran long ago, so a widget added later has to be shown here.
    child->show_all();
  }
};

// An icon and a text in a rounded box; a live one is announced whenever its text changes.
struct DiagnosticsScreen::Status {
  Gtk::Box outer{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box row{Gtk::ORIENTATION_HORIZONTAL, 10};
  std::unique_ptr<Gtk::Image> icon;
  Gtk::Label label;
  // Wraps the row, as live wraps the panel. Members are destroyed in reverse order, so each
  // wrapper goes before the widget it wraps.
  std::unique_ptr<brisel::BriselPanel> panel;
  // Null for a status that is not announced; the panel then sits directly in outer.
  std::unique_ptr<brisel::BriselLiveRegion<std::string>> live;
  std::string key;
  // The text and icon name last shown. showStatus() compares against them, so a repeated render
  // changes and announces nothing.
  std::string text;
  std::string iconName;
};

// A collapsible section: the header serves as the expander's label and callers pack their content
// into body.
struct DiagnosticsScreen::Disclosure {
  Gtk::Box outer{Gtk::ORIENTATION_VERTICAL};
  Gtk::Expander expander;
  Gtk::Box header{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title;
  Gtk::Label subtitle;
  Gtk::Box body{Gtk::ORIENTATION_VERTICAL, 10};
};

// The page's clipboard, browser and notices, while the page is there.
class DiagnosticsScreen::Host final : public DiagnosticsScreenHost {
 public:
  // Shared with work that may finish after the page has closed. It holds a plain pointer that
  // detach() clears, and each call checks it, so a late call finds no page instead of a destroyed
  // one.
  explicit Host(DiagnosticsScreen& screen) : screen_(&screen) {}
  void detach() { screen_ = nullptr; }
  bool mounted() const override { return screen_ != nullptr; }
  // An injected function goes before the GTK clipboard. A closed page or a missing clipboard comes
  // back as a failed future, not as an exception thrown at the caller.
  Future<void> copyToClipboard(const std::string& text) override {
    if (!screen_) return Future<void>::failed(std::make_exception_ptr(std::runtime_error("gone")));
    if (screen_->inputs_.copyToClipboard) return screen_->inputs_.copyToClipboard(text);
    auto clipboard = Gtk::Clipboard::get();
    if (!clipboard) {
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("no clipboard")));
    }
    clipboard->set_text(text);
    return Future<void>::ready();
  }
  // With no page or no injected opener the answer is false, meaning nothing was opened, and not an
  // error.
  Future<bool> openExternalUrl(const std::string& url) override {
    if (!screen_ || !screen_->inputs_.openExternalUrl) return Future<bool>::ready(false);
    return screen_->inputs_.openExternalUrl(url);
  }
  // A notice for a page that is gone is dropped without a word.
  void showNotice(const std::string& text, std::chrono::milliseconds duration) override {
    if (screen_) screen_->snackBars_.show(text, duration);
  }

 private:
  DiagnosticsScreen* screen_;
};

DiagnosticsScreen::DiagnosticsScreen(const brisel::BriselTheme& theme,
                                     brisel::BriselAccessibilityPreferences prefs,
                                     DiagnosticsScreenInputs inputs,
                                     std::shared_ptr<DiagnosticsScreenActions> actions)
    : theme_(theme),
      prefs_(prefs),
      inputs_(std::move(inputs)),
      actions_(std::move(actions)),
      model_(inputs_.russian),
      contact_(""),
      snackBars_(*this, theme, prefs) {
  // Has to exist before build(), whose recovery buttons take weak references to it.
  host_ = std::make_shared<Host>(*this);
  build();
  // Comes after build(), which has filled the stack that the frame wraps.
  frame_ = std::make_unique<shell::DesktopShellScaffold>(theme_, inputs_.frame, body_);
  add(*frame_);
  show_all();
  // A stack switches only to a child that is visible, so this follows show_all(). That call also
  // shows boxes that should start hidden; render() corrects them in the same call that brings up
  // the body.
  showLoading();
  // After the first frame, while the page is still there.
  std::weak_ptr<bool> alive = alive_;
  Glib::signal_idle().connect_once([this, alive] {
    // The order of the two tests matters: actions_ is a member and may be read only once alive has
    // locked.
    if (alive.lock() && actions_) actions_->refreshSystemStatus();
  });
}

DiagnosticsScreen::~DiagnosticsScreen() {
  // Done before any member is destroyed. Resetting the token makes the waiting idle callbacks do
  // nothing, and detach() does the same for those who still hold the host.
  alive_.reset();
  host_->detach();
}

std::shared_ptr<DiagnosticsScreenHost> DiagnosticsScreen::host() const { return host_; }

void DiagnosticsScreen::onResumed() {
  if (actions_) actions_->refreshSystemStatus();
}

// One of "loading", "error" and "body", the names build() gives the stack's children.
std::string DiagnosticsScreen::shownView() const { return body_.get_visible_child_name(); }

// The spinner spins only while it is seen: spinning inside a hidden page of the stack it would
// still tick the frame clock every frame.
void DiagnosticsScreen::showLoading() {
  body_.set_visible_child("loading");
  spinner_.start();
}

// This function and render() are the two ways out of the loading view and both stop the spinner; a
// third one must do so too.
void DiagnosticsScreen::showLoadError() {
  spinner_.stop();
  body_.set_visible_child("error");
}

// ---- Building blocks

Gtk::Box& DiagnosticsScreen::panel(Gtk::Box& into, const std::string& key) {
  auto column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  auto p = std::make_unique<brisel::BriselPanel>(theme_, prefs_, *column,
                                                 brisel::BriselPadding{20, 20, 20, 20}, 16);
  if (!key.empty()) brisel::setWidgetKey(*p, key);
  into.pack_start(*p, Gtk::PACK_SHRINK);
  // Callers get the inner column to pack into, not the panel around it. The reference stays good
  // after the move below, since only the pointer changes hands and the widget stays where it is.
  Gtk::Box& out = *column;
  owned_.push_back(std::move(column));
  owned_.push_back(std::move(p));
  return out;
}

// Returns the row. The title must stay a direct child of it, because build() looks through the
// row's children to find the label of the Apple section.
Gtk::Box& DiagnosticsScreen::sectionTitle(Gtk::Box& into, const std::string& icon,
                                          const std::string& title) {
  const auto& t = theme_.tokens();
  auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto tileChild = ownIcon(icon, 18, t.accent);
  auto tile = std::make_unique<brisel::BriselPanel>(theme_, prefs_, *tileChild,
                                                    brisel::BriselPadding{7, 7, 7, 7}, 10,
                                                    &brisel::BriselColorTokens::raisedSurface);
  tile->set_valign(Gtk::ALIGN_CENTER);
  auto label = std::make_unique<Gtk::Label>(title);
  addClass(*label, "brisel-title-medium");
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_max_width_chars(40);
  // A line limit works only together with wrapping and an ellipsis: a long title fills two lines
  // and then ends in dots.
  label->set_lines(2);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  heading(*label);
  row->pack_start(*tile, Gtk::PACK_SHRINK);
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  into.pack_start(*row, Gtk::PACK_SHRINK);
  Gtk::Box& out = *row;
  owned_.push_back(std::move(tileChild));
  owned_.push_back(std::move(tile));
  owned_.push_back(std::move(label));
  owned_.push_back(std::move(row));
  return out;
}

// The label is returned for texts that change later: the repair panel starts with an empty one
// that renderRepair() fills.
Gtk::Label& DiagnosticsScreen::bodyCopy(Gtk::Box& into, const std::string& text) {
  auto label = std::make_unique<Gtk::Label>(text);
  addClass(*label, "brisel-body-medium");
  colour(*label, theme_.tokens().secondaryText);
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // A wrapping text asks for a modest width, so a narrow window stays narrow.
  label->set_max_width_chars(40);
  into.pack_start(*label, Gtk::PACK_SHRINK);
  Gtk::Label& out = *label;
  owned_.push_back(std::move(label));
  return out;
}

DiagnosticsScreen::Status& DiagnosticsScreen::inlineStatus(Gtk::Box& into, const std::string& key,
                                                           bool live) {
  auto s = std::make_unique<Status>();
  s->key = key;
  s->label.set_xalign(0);
  s->label.set_line_wrap(true);
  s->label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  s->label.set_max_width_chars(40);
  addClass(s->label, "brisel-body-medium");
  // Packed from the end, because the icon arrives only with the first showStatus() and is packed
  // from the start; that puts it left of the text whichever came first.
  s->row.pack_end(s->label, Gtk::PACK_EXPAND_WIDGET);
  s->panel = std::make_unique<brisel::BriselPanel>(theme_, prefs_, s->row,
                                                   brisel::BriselPadding{12, 10, 12, 10}, 12,
                                                   &brisel::BriselColorTokens::raisedSurface);
  if (live) {
    // Starts with empty texts, so the first message already counts as a change.
    s->live = std::make_unique<brisel::BriselLiveRegion<std::string>>(*s->panel, "", "", "");
    s->outer.pack_start(*s->live, Gtk::PACK_SHRINK);
    // The key belongs to the outermost widget of the status itself: the live region if there is
    // one, otherwise the panel.
    if (!key.empty()) brisel::setWidgetKey(*s->live, key);
  } else {
    s->outer.pack_start(*s->panel, Gtk::PACK_SHRINK);
    if (!key.empty()) brisel::setWidgetKey(*s->panel, key);
  }
  into.pack_start(s->outer, Gtk::PACK_SHRINK);
  // Stays valid as statuses_ grows, since the list holds pointers and the status itself never
  // moves. build() keeps the address of several of them.
  Status& out = *s;
  statuses_.push_back(std::move(s));
  return out;
}

namespace {

void showStatus(const brisel::BriselTheme& theme, DiagnosticsScreen::Status& s,
                const std::optional<std::string>& text, const std::string& iconName);

}  // namespace

DiagnosticsScreen::Disclosure& DiagnosticsScreen::disclosure(Gtk::Box& into, const std::string& key,
                                                             const std::string& title,
                                                             std::optional<std::string> subtitle) {
  auto d = std::make_unique<Disclosure>();
  // Made from the shown title, so these keys change with the language. A caller that needs a fixed
  // one passes key, which then goes on the expander; the outer box and the body keep the
  // title-based ones.
  const std::string storage = "diagnostics.disclosure." + title;
  brisel::setWidgetKey(d->outer, storage);
  brisel::setWidgetKey(d->expander, key.empty() ? storage : key);
  brisel::setWidgetKey(d->body, storage + ".body");
  d->title.set_text(title);
  d->title.set_xalign(0);
  addClass(d->title, "brisel-title-small");
  d->header.pack_start(d->title, Gtk::PACK_SHRINK);
  // Without a subtitle the label is never packed, so the header has no empty second line.
  if (subtitle) {
    d->subtitle.set_text(*subtitle);
    d->subtitle.set_xalign(0);
    d->subtitle.set_line_wrap(true);
    d->subtitle.set_max_width_chars(40);
    addClass(d->subtitle, "brisel-body-small");
    colour(d->subtitle, theme_.tokens().secondaryText);
    d->header.pack_start(d->subtitle, Gtk::PACK_SHRINK);
  }
  d->expander.set_label_widget(d->header);
  d->expander.set_expanded(false);
  d->body.set_margin_top(10);
  d->expander.add(d->body);
  d->outer.pack_start(d->expander, Gtk::PACK_SHRINK);
  into.pack_start(d->outer, Gtk::PACK_SHRINK);
  Disclosure& out = *d;
  disclosures_.push_back(std::move(d));
  return out;
}

Gtk::Box& DiagnosticsScreen::recoveryActions(Gtk::Box& into) {
  const bool ru = inputs_.russian;
  // Each error place gets a pair of buttons of its own, since a widget can have only one parent.
  auto row = std::make_unique<Gtk::FlowBox>();
  row->set_selection_mode(Gtk::SELECTION_NONE);
  row->set_max_children_per_line(2);
  row->set_column_spacing(10);
  row->set_row_spacing(10);
  row->set_homogeneous(true);
  // The click handlers must not keep the host alive. Once the page has let go of it, lock() fails
  // and a click does nothing.
  std::weak_ptr<Host> weak = host_;
  // Two steps: open(url) returns the click handler, which carries its own copy of the address.
  auto open = [weak, ru](std::string url) {
    return [weak, ru, url] {
      if (auto h = weak.lock()) openRecoveryLink(h, url, ru);
    };
  };
  auto status = std::make_unique<brisel::BriselSecondaryButton>(
      prefs_, pick(ru, "Service status", "Статус сервиса"), open(inputs_.statusUrl));
  brisel::setWidgetKey(*status, "diagnostics.recovery.status");
  auto support = std::make_unique<brisel::BriselSecondaryButton>(
      prefs_, pick(ru, "Open support", "Открыть поддержку"), open(inputs_.supportUrl));
  brisel::setWidgetKey(*support, "diagnostics.recovery.support");
  row->add(*status);
  row->add(*support);
  auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  box->pack_start(*row, Gtk::PACK_SHRINK);
  into.pack_start(*box, Gtk::PACK_SHRINK);
  Gtk::Box& out = *box;
  owned_.push_back(std::move(status));
  owned_.push_back(std::move(support));
  owned_.push_back(std::move(row));
  owned_.push_back(std::move(box));
  return out;
}

// Leaves an unchanged button in place, so that it keeps its keyboard focus across renders. A
// skipped call also drops its onPressed, and the handler from the first build stays in use;
// handlers must therefore look up current data when clicked and not capture values of one render.
// The icon is not compared either.
void DiagnosticsScreen::setButton(Slot& slot, bool primary, const std::string& key,
                                  const std::string& label, bool busy, bool enabled,
                                  std::optional<std::string> icon,
                                  std::function<void()> onPressed) {
  // An enabled, idle primary button labelled "Send" gives "Send|ep"; while busy it gives
  // "Send|bep", and the button is rebuilt.
  const std::string signature =
      label + "|" + (busy ? "b" : "") + (enabled ? "e" : "") + (primary ? "p" : "");
  if (slot.child && slot.signature == signature) return;
  slot.signature = signature;
  std::unique_ptr<brisel::BriselPressable> button;
  if (primary) {
    auto b = std::make_unique<brisel::BriselPrimaryButton>(prefs_, label, std::move(onPressed),
                                                           icon, busy);
    b->button().set_sensitive(enabled && !busy);
    brisel::setWidgetKey(b->button(), key);
    button = std::move(b);
  } else {
    // This kind takes no busy argument: being busy shows only in the label and in the button not
    // reacting.
    auto b =
        std::make_unique<brisel::BriselSecondaryButton>(prefs_, label, std::move(onPressed), icon);
    b->button().set_sensitive(enabled && !busy);
    // Both the inner button and the widget around it carry the key, here and in the primary case.
    brisel::setWidgetKey(b->button(), key);
    button = std::move(b);
  }
  brisel::setWidgetKey(*button, key);
  slot.put(std::move(button));
}

void DiagnosticsScreen::setBanner(Slot& slot, const std::string& key,
                                  const std::optional<std::string>& text) {
  const std::string signature = text.value_or("");
  // The signature is empty both for no text and for an empty text. Comparing the child's presence
  // with the text's tells them apart, so a present but empty text still gets a banner.
  if (slot.signature == signature && (slot.child != nullptr) == text.has_value()) return;
  slot.signature = signature;
  if (!text) {
    slot.clear();
    return;
  }
  brisel::BriselNoticeInputs in;
  in.message = *text;
  in.iconName = "dialog-error-symbolic";
  auto banner = std::make_unique<brisel::BriselNoticeBanner>(
      theme_, brisel::briselErrorBanner(std::move(in)));
  if (!key.empty()) brisel::setWidgetKey(*banner, key);
  slot.put(std::move(banner));
}

void DiagnosticsScreen::setText(Gtk::TextView& view, const std::string& text) {
  view.get_buffer()->set_text(text);
}

namespace {

void showStatus(const brisel::BriselTheme& theme, DiagnosticsScreen::Status& s,
                const std::optional<std::string>& text, const std::string& iconName) {
  // Hiding leaves the stored text and icon name alone, so the same text coming back shows again
  // without a live update.
  s.outer.set_visible(text.has_value());
  if (!text) return;
  if (s.iconName != iconName) {
    // The old icon leaves the row before the assignment below destroys it.
    if (s.icon) s.row.remove(*s.icon);
    s.icon = ownIcon(iconName, 18, theme.tokens().accent);
    s.row.pack_start(*s.icon, Gtk::PACK_SHRINK);
    // Created after the page was shown as a whole, so it needs showing by itself.
    s.icon->show();
    s.iconName = iconName;
  }
  // States arrive often with the same text; returning here keeps a live region from announcing it
  // again.
  if (s.text == *text) return;
  s.text = *text;
  s.label.set_text(*text);
  if (s.live) s.live->update(*text, *text, "");
}

}  // namespace

// ---- The page

void DiagnosticsScreen::build() {
  // Runs once, from the constructor. Content that changes gets an empty slot or status at its
  // place, so the order of calls here is the order on screen, and the render functions later fill
  // those places without moving anything.
  const bool ru = inputs_.russian;
  const auto& t = theme_.tokens();

  loading_.set_valign(Gtk::ALIGN_CENTER);
  loading_.set_halign(Gtk::ALIGN_CENTER);
  colour(spinner_, t.accent);
  // A spinner has no text, so it needs a name for screen readers. The accessible object may be
  // missing, hence the test.
  if (AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(spinner_.gobj()))) {
    atk_object_set_name(node, pick(ru, "Loading…", "Загрузка…").c_str());
  }
  loading_.pack_start(spinner_, Gtk::PACK_SHRINK);
  body_.add(loading_, "loading");

  loadError_.set_valign(Gtk::ALIGN_CENTER);
  loadError_.set_halign(Gtk::ALIGN_CENTER);
  loadError_.set_size_request(-1, -1);
  {
    brisel::BriselNoticeInputs in;
    in.message = pick(ru, "Diagnostics could not be opened. Try again.",
                      "Не удалось открыть диагностику. Попробуйте ещё раз.");
    in.iconName = "dialog-error-symbolic";
    auto banner = std::make_unique<brisel::BriselNoticeBanner>(
        theme_, brisel::briselErrorBanner(std::move(in)));
    brisel::setWidgetKey(*banner, "diagnostics.loadError");
    loadError_.pack_start(*banner, Gtk::PACK_SHRINK);
    owned_.push_back(std::move(banner));
    recoveryActions(loadError_);
  }
  body_.add(loadError_, "error");

  list_.set_margin_top(8);
  list_.set_margin_bottom(32);
  // No sideways scrolling: the body cannot get narrower than its widest child, so a wide minimum
  // width anywhere in the list would hold the whole window open.
  listScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  listScroll_.add(list_);
  body_.add(listScroll_, "body");

  // ---- Report panel
  Gtk::Box& report = panel(list_);
  sectionTitle(report, "help-faq-symbolic", pick(ru, "Report a problem", "Сообщить о проблеме"));
  bodyCopy(report, pick(ru, "The report stays on your device. You decide whether to send it.",
                        "Отчёт хранится на устройстве. Отправлять ли его — решаете вы."));

  auto fieldLabel = [&](Gtk::Box& into, const std::string& text) -> Gtk::Label& {
    auto l = std::make_unique<Gtk::Label>(text);
    addClass(*l, "brisel-label-medium");
    colour(*l, t.secondaryText);
    l->set_xalign(0);
    into.pack_start(*l, Gtk::PACK_SHRINK);
    Gtk::Label& out = *l;
    owned_.push_back(std::move(l));
    return out;
  };

  fieldLabel(report, pick(ru, "What happened?", "Что случилось?"));
  for (SupportIssueType type : supportIssueTypes()) {
    // The row's id is the wire name and only its label is translated, so handlers and renderForm()
    // match rows the same way in both languages.
    issueType_.append(std::string(wireName(type)), supportIssueTypeLabel(type, ru));
  }
  brisel::setWidgetKey(issueType_, "diagnostics.support.issueType");
  issueType_.set_hexpand(true);
  issueType_.signal_changed().connect([this] {
    // renderForm() selects the row itself, and that raises this signal too. Without the test the
    // model would be told of an edit nobody made and the form would be drawn from inside its own
    // drawing.
    if (rendering_) return;
    // With no active row the id is empty, matches no type and leaves the model alone.
    const std::string id = issueType_.get_active_id();
    for (SupportIssueType type : supportIssueTypes()) {
      if (wireName(type) == id) {
        model_.onIssueTypeChanged(type);
        renderForm();
      }
    }
  });
  report.pack_start(issueType_, Gtk::PACK_SHRINK);

  Gtk::Label& messageLabel = fieldLabel(
      report, pick(ru, "Short description (optional)", "Краткое описание (необязательно)"));
  (void)messageLabel;
  {
    auto hint = std::make_unique<Gtk::Label>(
        pick(ru, "What happened, when it started, and what you already tried",
             "Что произошло, когда началось, что уже пробовали"));
    addClass(*hint, "brisel-body-small");
    colour(*hint, t.tertiaryText);
    hint->set_xalign(0);
    hint->set_line_wrap(true);
    hint->set_max_width_chars(40);
    report.pack_start(*hint, Gtk::PACK_SHRINK);
    owned_.push_back(std::move(hint));
  }
  styleTextView(message_, t);
  message_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  // Tab then moves on to the next field instead of going into the text, so the keyboard can leave
  // the view.
  message_.set_accepts_tab(false);
  message_.set_left_margin(8);
  message_.set_right_margin(8);
  message_.set_top_margin(6);
  message_.set_bottom_margin(6);
  brisel::setWidgetKey(message_, "diagnostics.support.message");
  if (AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(message_.gobj()))) {
    atk_object_set_name(
        node, pick(ru, "Short description (optional)", "Краткое описание (необязательно)").c_str());
  }
  message_.get_buffer()->signal_changed().connect([this] {
    if (rendering_) return;
    // Tells renderForm(), called below, that the buffer is in the middle of its own change and
    // must not be written.
    insideMessageChange_ = true;
    // Clears the flag on every way out of the handler, an exception included.
    struct Leave {
      bool& flag;
      ~Leave() { flag = false; }
    } leave{insideMessageChange_};
    std::string text = message_.get_buffer()->get_text();
    // The field refuses more than its limit: cut back once the buffer's own handlers are done
    // (a buffer may not change inside its change).
    if (text::utf16Length(text) > kMessageMax) {
      // The model gets the shortened text at once and the buffer follows later. With three units
      // too many, the buffer keeps them until the idle call, when renderForm() sees that it
      // differs from the draft and writes the draft back.
      text = std::string(text::utf16Prefix(text, kMessageMax));
      std::weak_ptr<bool> alive = alive_;
      Glib::signal_idle().connect_once([this, alive] {
        if (alive.lock()) renderForm();
      });
    }
    model_.onMessageEdited(text);
    renderForm();
  });
  {
    // Two to four visible lines, then it scrolls.
    auto scroll = std::make_unique<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->set_shadow_type(Gtk::SHADOW_IN);
    // Reckoned at 20 pixels a line, plus 12 for the view's top and bottom margins of 6 each: 52
    // pixels for two lines, 92 for four.
    scroll->set_min_content_height(2 * 20 + 12);
    scroll->set_max_content_height(4 * 20 + 12);
    // Lets the box grow with the text between the two heights; otherwise it would stay at the
    // smaller one and scroll.
    scroll->set_propagate_natural_height(true);
    scroll->add(message_);
    report.pack_start(*scroll, Gtk::PACK_SHRINK);
    owned_.push_back(std::move(scroll));
  }
  messageCounter_.set_xalign(1);
  addClass(messageCounter_, "brisel-body-small");
  colour(messageCounter_, t.secondaryText);
  brisel::setWidgetKey(messageCounter_, "diagnostics.support.messageCounter");
  report.pack_start(messageCounter_, Gtk::PACK_SHRINK);

  Disclosure& composer =
      disclosure(report, "diagnostics.support.composer",
                 pick(ru, "Contact and attachments", "Контакт и вложения"), std::nullopt);
  fieldLabel(composer.body,
             pick(ru, "Reply contact (optional)", "Контакт для ответа (необязательно)"));
  // A row of its own for no contact. renderForm() selects it by this id whenever the draft has no
  // method.
  contactMethod_.append("none", supportContactMethodLabel(std::nullopt, ru));
  for (SupportContactMethod m : supportContactMethods()) {
    contactMethod_.append(std::string(wireName(m)), supportContactMethodLabel(m, ru));
  }
  brisel::setWidgetKey(contactMethod_, "diagnostics.support.contactMethod");
  contactMethod_.signal_changed().connect([this] {
    if (rendering_) return;
    const std::string id = contactMethod_.get_active_id();
    // Stays empty when no wire name matches the id, which is how the "none" row clears the method.
    std::optional<SupportContactMethod> chosen;
    for (SupportContactMethod m : supportContactMethods()) {
      if (wireName(m) == id) chosen = m;
    }
    model_.onContactMethodChanged(chosen);
    renderForm();
  });
  composer.body.pack_start(contactMethod_, Gtk::PACK_SHRINK);
  contactLabel_.set_xalign(0);
  addClass(contactLabel_, "brisel-label-medium");
  colour(contactLabel_, t.secondaryText);
  contactBox_.pack_start(contactLabel_, Gtk::PACK_SHRINK);
  // The entry's own cap, in characters. A contact made up only of emoji can pass it with up to
  // twice the allowed UTF-16 units.
  contact_.set_max_length(static_cast<int>(kContactMax));
  brisel::setWidgetKey(contact_, "diagnostics.support.contactValue");
  contact_.signal_changed().connect([this] {
    if (rendering_) return;
    std::string text = contact_.get_text();
    // The entry counts characters by code point; the limit is in UTF-16 units, so a contact
    // with characters outside the basic plane is cut back here, after the entry's change.
    if (text::utf16Length(text) > kContactMax) {
      text = std::string(text::utf16Prefix(text, kContactMax));
      std::weak_ptr<bool> alive = alive_;
      Glib::signal_idle().connect_once([this, alive] {
        if (alive.lock()) renderForm();
      });
      // Returns without renderForm(): the draft is now shorter than the entry, so drawing here
      // would rewrite the entry inside its own change signal. The idle call above does it
      // afterwards.
      model_.onContactEdited(text);
      return;
    }
    model_.onContactEdited(text);
    renderForm();
  });
  contactBox_.pack_start(contact_, Gtk::PACK_SHRINK);
  contactCounter_.set_xalign(1);
  addClass(contactCounter_, "brisel-body-small");
  colour(contactCounter_, t.secondaryText);
  contactBox_.pack_start(contactCounter_, Gtk::PACK_SHRINK);
  composer.body.pack_start(contactBox_, Gtk::PACK_SHRINK);
  bodyCopy(composer.body, pick(ru, "Send extra files separately — only their type is included.",
                               "Дополнительные файлы отправьте отдельно — в обращение попадёт "
                               "только их тип."));
  for (SupportAttachmentKind kind : supportAttachmentKinds()) {
    const SupportAttachmentTexts at = supportAttachmentTexts(kind, ru);
    auto check = std::make_unique<Gtk::CheckButton>();
    auto col = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    auto title = std::make_unique<Gtk::Label>(at.title);
    title->set_xalign(0);
    addClass(*title, "brisel-body-medium");
    auto sub = std::make_unique<Gtk::Label>(at.subtitle);
    sub->set_xalign(0);
    sub->set_line_wrap(true);
    sub->set_max_width_chars(40);
    addClass(*sub, "brisel-body-small");
    colour(*sub, t.secondaryText);
    col->pack_start(*title, Gtk::PACK_SHRINK);
    col->pack_start(*sub, Gtk::PACK_SHRINK);
    check->add(*col);
    brisel::setWidgetKey(*check, "diagnostics.support.attachment." + std::string(wireName(kind)));
    // Passes only the kind, not whether the box is ticked. A signal caused by renderForm() ticking
    // the box has to be dropped, or the model would take it for another click.
    check->signal_toggled().connect([this, kind] {
      if (rendering_) return;
      model_.onAttachmentToggled(kind);
      renderForm();
    });
    composer.body.pack_start(*check, Gtk::PACK_SHRINK);
    owned_.push_back(std::move(title));
    owned_.push_back(std::move(sub));
    owned_.push_back(std::move(col));
    // The button is kept by kind, so renderForm() can tick each one from the draft; its labels
    // live in owned_.
    attachments_[kind] = std::move(check);
  }

  // The returned pointer stays valid while slots_ grows, because the vector holds pointers to the
  // slots and not the slots themselves.
  auto slot = [&](Gtk::Box& into, bool expand = false) -> Slot* {
    slots_.push_back(std::make_unique<Slot>());
    into.pack_start(slots_.back()->box, expand ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
    return slots_.back().get();
  };
  draftError_ = slot(report);
  reportStatus_ = &inlineStatus(report, "diagnostics.reportStatus", true);
  {
    auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    // The upload button takes the free width of the row, and the menu button stays at its end.
    upload_ = slot(*row, true);
    moreActions_.set_popup(menu_);
    moreActions_.set_image_from_icon_name("view-more-symbolic", Gtk::ICON_SIZE_BUTTON);
    moreActions_.set_valign(Gtk::ALIGN_CENTER);
    moreActions_.set_tooltip_text(pick(ru, "More actions", "Другие действия"));
    brisel::setWidgetKey(moreActions_, "diagnostics.moreActions");
    if (AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(moreActions_.gobj()))) {
      atk_object_set_name(node, pick(ru, "More actions", "Другие действия").c_str());
    }
    row->pack_end(moreActions_, Gtk::PACK_SHRINK);
    report.pack_start(*row, Gtk::PACK_SHRINK);
    owned_.push_back(std::move(row));
  }
  export_ = slot(report);
  // The banner and its recovery buttons share one box, so hiding the box takes both away. The
  // upload and delete errors below are built alike.
  exportError_ = slot(exportErrorBox_);
  recoveryActions(exportErrorBox_);
  report.pack_start(exportErrorBox_, Gtk::PACK_SHRINK);
  uploadError_ = slot(uploadErrorBox_);
  recoveryActions(uploadErrorBox_);
  report.pack_start(uploadErrorBox_, Gtk::PACK_SHRINK);

  ticketFirst_ = &inlineStatus(ticketBox_, "diagnostics.ticket.created", true);
  // Only the first ticket line is live; it is announced when a ticket changes, the second is there
  // to be read.
  ticketSecond_ = &inlineStatus(ticketBox_, "diagnostics.ticket.retention", false);
  ticketNote_.set_xalign(0);
  ticketNote_.set_line_wrap(true);
  ticketNote_.set_max_width_chars(40);
  addClass(ticketNote_, "brisel-body-medium");
  colour(ticketNote_, t.secondaryText);
  ticketBox_.pack_start(ticketNote_, Gtk::PACK_SHRINK);
  deleteUpload_ = slot(ticketBox_);
  deleteError_ = slot(deleteErrorBox_);
  recoveryActions(deleteErrorBox_);
  ticketBox_.pack_start(deleteErrorBox_, Gtk::PACK_SHRINK);
  report.pack_start(ticketBox_, Gtk::PACK_SHRINK);

  Disclosure& contents =
      disclosure(report, "diagnostics.reportContents",
                 pick(ru, "What the report contains", "Что входит в отчёт"), std::nullopt);
  // Fixed text for the user that is not worked out from a report, so it must be kept in step by
  // hand with what reports contain.
  for (const std::string& line :
       {pick(ru, "connection status", "статус подключения"),
        pick(ru, "selected location", "выбранная локация"),
        pick(ru, "app version and build", "версия и сборка приложения"),
        pick(ru, "recent errors and connection log", "последние ошибки и журнал подключения"),
        pick(ru, "connection timing and the latest network check",
             "время подключения и последняя проверка сети"),
        vpn::localizedDiagnosticsCapabilityLine(texts(ru)),
        pick(ru, "keys and identifiers are hidden automatically",
             "ключи и идентификаторы скрываются автоматически")}) {
    auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto dot = std::make_unique<Gtk::Label>("•");
    colour(*dot, t.accent);
    dot->set_valign(Gtk::ALIGN_START);
    // Keeps a screen reader from reading out a bullet before each line.
    brisel::hideFromAssistiveTechnology(*dot);
    row->pack_start(*dot, Gtk::PACK_SHRINK);
    Gtk::Label& copy = bodyCopy(*row, line);
    (void)copy;
    contents.body.pack_start(*row, Gtk::PACK_SHRINK);
    owned_.push_back(std::move(dot));
    owned_.push_back(std::move(row));
  }

  // ---- Repair panel
  Gtk::Box& repair = panel(list_);
  sectionTitle(repair, "preferences-system-symbolic",
               pick(ru, "Fix connection", "Исправить подключение"));
  repairBody_ = &bodyCopy(repair, "");
  repairStatus_ = &inlineStatus(repair, "diagnostics.repair.status", true);
  repairDetail_.set_xalign(0);
  repairDetail_.set_line_wrap(true);
  repairDetail_.set_max_width_chars(40);
  addClass(repairDetail_, "brisel-body-medium");
  colour(repairDetail_, t.secondaryText);
  repair.pack_start(repairDetail_, Gtk::PACK_SHRINK);
  repairError_ = slot(repair);
  repairRun_ = slot(repair);

  // ---- Network check panel
  Gtk::Box& network = panel(list_, "diagnostics.networkCheck");
  sectionTitle(network, "find-location-symbolic",
               pick(ru, "Provider restrictions", "Ограничения провайдера"));
  // The address of this label is kept, as with the repair text above, but its wording is set here
  // and no render function changes it.
  networkBody_ = &bodyCopy(
      network, pick(ru,
                    "Checks whether your provider limits connections abroad. Takes up to 10 "
                    "seconds and contacts Cloudflare servers.",
                    "Проверим, ограничивает ли провайдер зарубежные соединения. Это займёт до 10 "
                    "секунд; проверка обращается к серверам Cloudflare."));
  networkRows_ = slot(network);
  networkSummary_ = &inlineStatus(network, "diagnostics.networkCheck.summary", true);
  stableApplied_ = &inlineStatus(network, "diagnostics.networkCheck.stableModeApplied", true);
  stableOffer_ = slot(network);
  networkRun_ = slot(network);

  // ---- Technical details
  Gtk::Box& technical = panel(list_);
  Disclosure& details = disclosure(technical, "diagnostics.technical",
                                   pick(ru, "Technical details", "Технические подробности"),
                                   pick(ru, "For support — you usually don't need this.",
                                        "Для поддержки — обычно сюда смотреть не нужно."));
  sectionTitle(details.body, "emblem-ok-symbolic", pick(ru, "System state", "Состояние системы"));
  grid_.set_row_spacing(kSystemProofSpacing);
  grid_.set_column_spacing(kSystemProofSpacing);
  grid_.set_column_homogeneous(true);
  brisel::setWidgetKey(grid_, "diagnostics.proof");
  grid_.signal_size_allocate().connect([this](Gtk::Allocation& a) {
    // Runs on every allocation, so it has to return quickly when the number of columns stays the
    // same.
    const int columns = systemProofColumns(a.get_width());
    if (columns == gridColumns_) return;
    // Never re-attach from inside an allocation.
    std::weak_ptr<bool> alive = alive_;
    // Copied out, since the allocation belongs to this signal and is gone by the time the idle
    // call runs.
    const int width = a.get_width();
    Glib::signal_idle().connect_once([this, alive, width] {
      if (alive.lock()) layoutGridFor(width);
    });
  });
  details.body.pack_start(grid_, Gtk::PACK_SHRINK);
  // Only an iOS or macOS report has it.
  Gtk::Box& appleHead = sectionTitle(appleBox_, "network-vpn-symbolic", "");
  // sectionTitle() hands back the row, so its label is searched for here. renderTechnical() sets
  // the text once a report brings an Apple section.
  for (auto* child : appleHead.get_children()) {
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) appleTitle_ = label;
  }
  brisel::setWidgetKey(appleBox_, "diagnostics.appleTriage");
  appleRows_ = slot(appleBox_);
  details.body.pack_start(appleBox_, Gtk::PACK_SHRINK);
  sectionTitle(rawBox_, "utilities-terminal-symbolic",
               pick(ru, "Report contents", "Содержимое отчёта"));
  // Laid out line by line as the lines come on screen: a report of megabytes shows at once.
  auto raw = [&](Gtk::Box& into, std::unique_ptr<RawTextView>& view, const std::string& id) {
    // The view goes into a member for later texts, while the panel around it needs no further
    // access and goes into owned_.
    view = std::make_unique<RawTextView>(t.primaryText, t.accent.withAlpha(90), 280);
    brisel::setWidgetKey(*view, "diagnostics.raw." + id);
    auto box = std::make_unique<brisel::BriselPanel>(theme_, prefs_, *view, brisel::BriselPadding{},
                                                     12, &brisel::BriselColorTokens::raisedSurface);
    into.pack_start(*box, Gtk::PACK_SHRINK);
    owned_.push_back(std::move(box));
  };
  raw(rawBox_, rawReport_, "report");
  raw(packetBox_, rawPacket_, "packet");
  // Lies inside the box of the report text, so hiding that box hides the packet too.
  rawBox_.pack_start(packetBox_, Gtk::PACK_SHRINK);
  details.body.pack_start(rawBox_, Gtk::PACK_SHRINK);
}

void DiagnosticsScreen::collect() {
  if (!actions_) return;
  // Without actions nothing happens at all. After the call the form is drawn again, so that any
  // change the model made to the draft, such as its error, shows at once.
  model_.onExport(*actions_);
  renderForm();
}

void DiagnosticsScreen::renderForm() {
  const bool ru = model_.russian();
  const DiagnosticsDraft& d = model_.draft();
  // Set for the whole stretch in which widgets are written, since those writes raise the same
  // signals as the user does. An early return added before the reset would leave the form ignoring
  // all input.
  rendering_ = true;
  issueType_.set_active_id(std::string(wireName(d.issueType)));
  contactMethod_.set_active_id(d.contactMethod ? std::string(wireName(*d.contactMethod)) : "none");
  // Without a method the whole contact field disappears, but the draft's contact text is still
  // written to the entry below and is there again when a method is chosen.
  contactBox_.set_visible(d.contactMethod.has_value());
  if (d.contactMethod) {
    contactLabel_.set_text(supportContactFieldLabel(*d.contactMethod, ru));
    contact_.set_placeholder_text(supportContactFieldHint(*d.contactMethod, ru));
    if (AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(contact_.gobj()))) {
      atk_object_set_name(node, supportContactFieldLabel(*d.contactMethod, ru).c_str());
    }
  }
  if (contact_.get_text() != d.contact) contact_.set_text(d.contact);
  // Written only outside the buffer's own change, and only when it differs: set_text() replaces
  // the whole content and would take the cursor from its place while the user types.
  if (!insideMessageChange_ && message_.get_buffer()->get_text() != d.message)
    message_.get_buffer()->set_text(d.message);
  // No value hides the counter. The length is measured in the same UTF-16 units as the cut in the
  // change handlers, so the counter and the limit agree.
  const auto messageCounter = counterNearLimit(text::utf16Length(d.message), kMessageMax);
  messageCounter_.set_visible(messageCounter.has_value());
  messageCounter_.set_text(messageCounter.value_or(""));
  const auto contactCounter = counterNearLimit(text::utf16Length(d.contact), kContactMax);
  contactCounter_.set_visible(contactCounter.has_value());
  contactCounter_.set_text(contactCounter.value_or(""));
  for (auto& [kind, check] : attachments_) {
    const bool on = d.requestedAttachments.count(kind) > 0;
    // Setting the state raises the toggled signal, which the handler ignores while rendering_ is
    // set.
    if (check->get_active() != on) check->set_active(on);
  }
  rendering_ = false;
  setBanner(*draftError_, "diagnostics.support.error", d.supportDraftError);
}

void DiagnosticsScreen::rebuildMenu(const std::vector<DiagnosticsMenuItem>& items) {
  // Items that are unchanged stay as they are, so a render with the same menu does not disturb one
  // the user has open.
  if (items == menuShown_) return;
  menuShown_ = items;
  // Items leave the menu first and are destroyed by the clear() below.
  for (auto& item : menuItems_) menu_.remove(*item);
  menuItems_.clear();
  for (const DiagnosticsMenuItem& item : items) {
    auto mi = std::make_unique<Gtk::MenuItem>(item.label);
    brisel::setWidgetKey(*mi, item.key);
    mi->set_sensitive(item.enabled);
    // Copied for the handler: item refers to the caller's vector, which does not outlive the
    // render.
    const DiagnosticsMenuEntry entry = item.entry;
    mi->signal_activate().connect([this, entry] { runMenuEntry(entry); });
    menu_.append(*mi);
    // The menu popped up by the button shows only visible items, and this one was made after the
    // page's show_all().
    mi->show();
    menuItems_.push_back(std::move(mi));
  }
}

void DiagnosticsScreen::runMenuEntry(DiagnosticsMenuEntry entry) {
  // Items carry only their entry; the data comes from the latest state when one is chosen. Before
  // the first render there is none.
  if (!state_) return;
  const bool ru = model_.russian();
  const DiagnosticsViewState& s = *state_;
  switch (entry) {
    case DiagnosticsMenuEntry::contactSupport:
      // Prefers the support packet, then the report, and falls back to an empty text when neither
      // has been exported.
      onCopyAndOpenSupport(host_, s.exportedSupportPacketJson.value_or(s.exportedJson.value_or("")),
                           inputs_.supportUrl, ru);
      break;
    case DiagnosticsMenuEntry::copyReport:
      onCopy(host_, s.exportedJson.value_or(""), ru);
      break;
    case DiagnosticsMenuEntry::copyRequest:
      if (s.exportedSupportPacketJson) onCopy(host_, *s.exportedSupportPacketJson, ru);
      break;
    case DiagnosticsMenuEntry::copyFilePath:
      // The file and the packet are optional in the state; without one its entry does nothing.
      if (s.exportedFile) onCopyFilePath(host_, s.exportedFile->path, ru);
      break;
    case DiagnosticsMenuEntry::collectAgain:
      // Tested again at the moment of choosing, so the menu cannot start a second collection while
      // one is running.
      if (!s.isExporting) collect();
      break;
  }
}

void DiagnosticsScreen::renderReport(const ReportPanelView& v) {
  // The button handlers outlive this call and hold the actions weakly, so a button never keeps
  // them alive; if they are gone, a click does nothing.
  std::weak_ptr<DiagnosticsScreenActions> actions = actions_;
  showStatus(theme_, *reportStatus_, v.reportStatus, "emblem-ok-symbolic");
  upload_->box.set_visible(v.uploadButton.shown);
  // A hidden button is not updated. The next time it is shown, setButton() compares it with the
  // new label and state and rebuilds it if needed.
  if (v.uploadButton.shown) {
    setButton(*upload_, true, "diagnostics.upload", v.uploadButton.label, v.uploadButton.busy, true,
              std::nullopt, [actions] {
                if (auto a = actions.lock()) a->uploadBundle();
              });
  }
  moreActions_.set_visible(v.menuShown);
  rebuildMenu(v.menu);
  export_->box.set_visible(v.exportButton.shown);
  if (v.exportButton.shown) {
    setButton(*export_, true, "diagnostics.export", v.exportButton.label, v.exportButton.busy, true,
              std::nullopt, [this] { collect(); });
  }
  setBanner(*exportError_, "diagnostics.exportError", v.exportError);
  // Hides the recovery buttons along with the banner, which setBanner() alone would leave
  // standing.
  exportErrorBox_.set_visible(v.exportError.has_value());
  setBanner(*uploadError_, "diagnostics.uploadError", v.uploadError);
  uploadErrorBox_.set_visible(v.uploadError.has_value());

  const TicketContinuityView& t = v.ticket;
  ticketBox_.set_visible(t.kind != TicketContinuityKind::hidden);
  // The two status lines and the note take turns: a sent or deleted report uses the lines, the
  // text before sending uses the note, and each case hides the other's widgets.
  switch (t.kind) {
    case TicketContinuityKind::hidden:
      break;
    case TicketContinuityKind::deleted:
      showStatus(theme_, *ticketFirst_, t.first, "user-trash-symbolic");
      showStatus(theme_, *ticketSecond_, t.second, "folder-symbolic");
      ticketNote_.hide();
      break;
    case TicketContinuityKind::beforeSending:
      showStatus(theme_, *ticketFirst_, std::nullopt, "");
      showStatus(theme_, *ticketSecond_, std::nullopt, "");
      ticketNote_.set_text(t.first);
      ticketNote_.show();
      break;
    case TicketContinuityKind::receipt:
      showStatus(theme_, *ticketFirst_, t.first, "emblem-ok-symbolic");
      showStatus(theme_, *ticketSecond_, t.second, "alarm-symbolic");
      ticketNote_.hide();
      break;
  }
  deleteUpload_->box.set_visible(t.deleteButton.shown);
  if (t.deleteButton.shown) {
    setButton(*deleteUpload_, false, "diagnostics.deleteUpload", t.deleteButton.label,
              t.deleteButton.busy, true, std::string("user-trash-symbolic"), [actions] {
                if (auto a = actions.lock()) a->deleteUploadedBundle();
              });
  }
  setBanner(*deleteError_, "diagnostics.deleteError", t.deleteError);
  deleteErrorBox_.set_visible(t.deleteError.has_value());
}

void DiagnosticsScreen::renderRepair(const RepairPanelView& v) {
  std::weak_ptr<DiagnosticsScreenActions> actions = actions_;
  repairBody_->set_text(v.body);
  showStatus(theme_, *repairStatus_, v.message, "emblem-ok-symbolic");
  repairDetail_.set_visible(v.detail.has_value());
  repairDetail_.set_text(v.detail.value_or(""));
  setBanner(*repairError_, "diagnostics.repair.error", v.error);
  // Busy is always passed as false, so only the label and the enabled flag from the view change
  // this button.
  setButton(*repairRun_, false, "diagnostics.repair.run", v.buttonLabel, false, v.buttonEnabled,
            std::string("edit-clear-all-symbolic"), [actions] {
              if (auto a = actions.lock()) a->repairLocalConnectionState();
            });
}

void DiagnosticsScreen::renderNetworkCheck(const NetworkCheckPanelView& v) {
  std::weak_ptr<DiagnosticsScreenActions> actions = actions_;
  // Compared with the view shown last; on the first call there is none and the rows are built.
  // Unchanged rows keep their widgets.
  if (!networkShown_ || networkShown_->rows != v.rows) {
    if (v.rows.empty()) {
      networkRows_->clear();
    } else {
      auto column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
      std::vector<std::unique_ptr<Gtk::Widget>> parts;
      for (const NetworkCheckRowView& r : v.rows) {
        auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
        brisel::setWidgetKey(*row, r.key);
        auto label = std::make_unique<Gtk::Label>(r.label);
        label->set_xalign(0);
        label->set_line_wrap(true);
        label->set_max_width_chars(40);
        addClass(*label, "brisel-body-medium");
        auto pill =
            std::make_unique<brisel::BriselStatusPill>(theme_, r.pill, pillVariant(r.variant));
        pill->set_valign(Gtk::ALIGN_CENTER);
        brisel::setWidgetKey(*pill, r.key + ".status");
        row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
        row->pack_end(*pill, Gtk::PACK_SHRINK);
        column->pack_start(*row, Gtk::PACK_SHRINK);
        // The column only refers to these widgets, so they are collected here to live as long as
        // the slot shows it.
        parts.push_back(std::move(label));
        parts.push_back(std::move(pill));
        parts.push_back(std::move(row));
      }
      networkRows_->put(std::move(column));
      // Must follow put(), which clears the parts of the previous rows.
      networkRows_->parts = std::move(parts);
    }
  }
  showStatus(theme_, *networkSummary_, v.summary,
             v.summaryAllOk ? "emblem-ok-symbolic" : "dialog-information-symbolic");
  // The same text has two uses: as a status once the mode is applied, and as the button's label
  // while it is offered. Any other value shows neither.
  showStatus(theme_, *stableApplied_,
             v.stable == StableOffer::applied ? std::optional(v.stableText) : std::nullopt,
             "security-high-symbolic");
  stableOffer_->box.set_visible(v.stable == StableOffer::offered);
  if (v.stable == StableOffer::offered) {
    setButton(*stableOffer_, false, "diagnostics.networkCheck.applyStableMode", v.stableText, false,
              true, std::string("security-medium-symbolic"), [actions] {
                if (auto a = actions.lock()) a->applyRecommendedStableMode();
              });
  } else {
    // Drops the button as well as hiding its box, so the next offer starts with a newly built one.
    stableOffer_->clear();
  }
  setButton(*networkRun_, false, "diagnostics.networkCheck.run", v.runLabel, false, v.runEnabled,
            std::string("network-wireless-symbolic"), [actions] {
              if (auto a = actions.lock()) a->runNetworkCheck();
            });
  // Stored last, because the comparison at the top needs the view from the previous call.
  networkShown_ = v;
}

void DiagnosticsScreen::attachTiles() {
  for (auto& tile : tiles_) {
    // Tiles built just now are not in the grid yet, and removing a widget from a container that
    // does not hold it is an error in GTK.
    if (tile->get_parent() == &grid_) grid_.remove(*tile);
  }
  // At least one, since the positions below divide by it.
  const int columns = std::max(gridColumns_, 1);
  for (size_t i = 0; i < tiles_.size(); ++i) {
    // Fills row by row: with two columns, the fifth tile (i = 4) goes to column 0 of row 2.
    grid_.attach(*tiles_[i], static_cast<int>(i) % columns, static_cast<int>(i) / columns);
  }
  grid_.show_all();
}

void DiagnosticsScreen::layoutGridFor(int width) {
  const int columns = systemProofColumns(width);
  // Several idle calls can be waiting after a resize; the first one that changes the count does
  // the work and later ones for the same count stop here.
  if (columns == gridColumns_) return;
  // Set before attachTiles(), which takes the number of columns from this member.
  gridColumns_ = columns;
  attachTiles();
}

void DiagnosticsScreen::renderTechnical(
    const DiagnosticsViewState& state,
    const std::optional<updates::UpdateRequirementState>& updateRequirement) {
  const auto& t = theme_.tokens();
  std::vector<SystemProofItem> items =
      buildSystemProofItems(state, updateRequirement, model_.russian());
  // Building the tiles is the heavy part, so they are replaced only when an item differs from
  // those on screen.
  if (items != tilesShown_) {
    for (auto& tile : tiles_) {
      if (tile->get_parent() == &grid_) grid_.remove(*tile);
    }
    tiles_.clear();
    for (const SystemProofItem& item : items) {
      // Managed widgets, unlike those in owned_: they belong to their container and go with the
      // tile when tiles_ is cleared.
      auto column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
      // The tile should be at least 116 pixels high; 12 of padding above and 12 below leave 92 for
      // the column.
      column->set_size_request(-1, 116 - 24);
      auto head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
      Gtk::Image* icon = brisel::makeSymbolicIcon(item.icon, 16, toneColour(t, item.tone));
      brisel::hideFromAssistiveTechnology(*icon);
      head->pack_start(*Gtk::manage(icon), Gtk::PACK_SHRINK);
      auto label = Gtk::make_managed<Gtk::Label>(item.label);
      label->set_xalign(0);
      label->set_ellipsize(Pango::ELLIPSIZE_END);
      label->set_max_width_chars(20);
      addClass(*label, "brisel-label-small");
      brisel::setWidgetCss(*label, "color: " + t.secondaryText.css() + "; font-weight: 700;");
      head->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
      column->pack_start(*head, Gtk::PACK_SHRINK);
      auto value = Gtk::make_managed<Gtk::Label>(item.value);
      value->set_xalign(0);
      value->set_line_wrap(true);
      value->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
      value->set_max_width_chars(20);
      value->set_lines(2);
      value->set_ellipsize(Pango::ELLIPSIZE_END);
      addClass(*value, "brisel-title-medium");
      brisel::setWidgetCss(*value, "color: " + t.primaryText.css() + "; font-weight: 700;");
      column->pack_start(*value, Gtk::PACK_SHRINK);
      auto detail = Gtk::make_managed<Gtk::Label>(item.detail);
      detail->set_xalign(0);
      detail->set_line_wrap(true);
      detail->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
      detail->set_max_width_chars(20);
      detail->set_lines(3);
      detail->set_ellipsize(Pango::ELLIPSIZE_END);
      addClass(*detail, "brisel-body-small");
      colour(*detail, t.secondaryText);
      column->pack_start(*detail, Gtk::PACK_SHRINK);
      auto tile = std::make_unique<brisel::BriselPanel>(theme_, prefs_, *column,
                                                        brisel::BriselPadding{12, 12, 12, 12}, 12,
                                                        &brisel::BriselColorTokens::raisedSurface);
      brisel::setWidgetKey(*tile, "diagnostics.proof." + item.id);
      if (AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(tile->gobj()))) {
        // Gives the tile one name such as "label: value" and puts the detail in the description,
        // so a screen reader can take it as one thing.
        atk_object_set_name(node, (item.label + ": " + item.value).c_str());
        atk_object_set_description(node, item.detail.c_str());
      }
      tiles_.push_back(std::move(tile));
    }
    // Moved only after the loop, which still reads the items.
    tilesShown_ = std::move(items);
    // Before the first allocation the width is unknown, so the tiles start in one column; the
    // grid's size signal rearranges them once the real width allows more.
    if (gridColumns_ == 0) gridColumns_ = 1;
    attachTiles();
  }

  // Comes first, because the Apple section and the raw text below are both read from what this
  // call stored. Its answer is kept to decide whether the raw view needs new text.
  const bool reportChanged = shownReport_.update(state.exportedJson);
  std::optional<AppleTriageSectionView> apple = shownReport_.appleSection(model_.russian());
  if (apple != appleShown_) {
    // Also runs when the section has gone, so rows of an earlier report do not stay behind.
    appleRows_->clear();
    if (apple) {
      if (appleTitle_) appleTitle_->set_text(apple->title);
      auto column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
      std::vector<std::unique_ptr<Gtk::Widget>> parts;
      for (const AppleTriageRowView& r : apple->rows) {
        auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
        auto head = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
        auto label = std::make_unique<Gtk::Label>(r.label);
        label->set_xalign(0);
        addClass(*label, "brisel-body-medium");
        auto value = std::make_unique<Gtk::Label>(r.value);
        addClass(*value, "brisel-label-medium");
        colour(*value, t.accent);
        auto detail = std::make_unique<Gtk::Label>(r.detail);
        detail->set_xalign(0);
        detail->set_line_wrap(true);
        // Breaks at any character, so a long value without spaces cannot widen the page.
        detail->set_line_wrap_mode(Pango::WRAP_CHAR);
        detail->set_max_width_chars(40);
        addClass(*detail, "brisel-body-small");
        colour(*detail, t.secondaryText);
        head->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
        head->pack_end(*value, Gtk::PACK_SHRINK);
        row->pack_start(*head, Gtk::PACK_SHRINK);
        row->pack_start(*detail, Gtk::PACK_SHRINK);
        column->pack_start(*row, Gtk::PACK_SHRINK);
        parts.push_back(std::move(label));
        parts.push_back(std::move(value));
        parts.push_back(std::move(head));
        parts.push_back(std::move(detail));
        parts.push_back(std::move(row));
      }
      appleRows_->put(std::move(column));
      // After put(), as with the network rows, since it empties parts.
      appleRows_->parts = std::move(parts);
    }
    appleShown_ = std::move(apple);
  }
  appleBox_.set_visible(appleShown_.has_value());

  const std::vector<RawReportView> raws = rawReports(state);
  // With no raw text the whole box goes; with one, only the report shows; a second text is the
  // support packet.
  rawBox_.set_visible(!raws.empty());
  packetBox_.set_visible(raws.size() > 1);
  // A text of megabytes is set only when it changed.
  if (reportChanged) rawReport_->setText(shownReport_.report().value_or(""));
  // Without a second text this is empty, which differs from a packet shown before and so clears
  // the packet view.
  const std::string_view packet = raws.size() > 1 ? raws[1].text : std::string_view();
  if (packet != rawPacketShown_) {
    rawPacketShown_ = packet;
    rawPacket_->setText(rawPacketShown_);
  }
}

// The single way in for new states, and it may be called as often as they come: buttons, banners,
// rows, tiles and raw texts are rebuilt only when their own input has changed.
void DiagnosticsScreen::render(const DiagnosticsViewState& state,
                               const std::optional<updates::UpdateRequirementState>& update) {
  const bool ru = model_.russian();
  // Stored before the panels are drawn, since menu entries read this copy when they are chosen and
  // must not find an older state than the menu shows.
  state_ = state;
  spinner_.stop();
  body_.set_visible_child("body");
  // The form comes from the model's draft and not from the state, so a new state does not
  // overwrite what the user has typed.
  renderForm();
  renderReport(reportPanelView(state, ru));
  renderRepair(repairPanelView(state, ru));
  renderNetworkCheck(networkCheckPanelView(state, ru));
  renderTechnical(state, update);
}

}  // namespace clientcore::diagnostics
