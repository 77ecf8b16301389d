/*
 * Builds the sheet in which the user picks a split-tunnel mode and the apps it applies to, and
 * returns the edited configuration through a future. The constructor makes the lasting widgets
 * once; input goes to model_ first, then render() rebuilds the mode cards, app rows and footer
 * from it. Widgets that render() removes request it from an idle callback, not inside their own
 * signal. Save and cancel both end in the close callback, which showAppSplitTunnelSheet ties to
 * the modal presentation and the future.
 */
#include "client/src/features/settings/presentation/app_split_tunnel_sheet.h"

#include <atk/atk.h>
#include <glibmm/main.h>
#include <glibmm/ustring.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>
#include <pango/pango.h>

#include <utility>

#include "base/text/text.h"
#include "packages/ui_kit/src/accessibility/live_region_widget.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/typography.h"

namespace clientcore::settings {

using base::async::Completer;
using base::async::Future;
using brisel::setWidgetKey;
using runtime::AppSplitTunnelConfig;
using runtime::AppSplitTunnelMode;
namespace texts = app_split_tunnel_texts;

namespace {

// Order of the cards from top to bottom; a mode left out here gets no card.
constexpr AppSplitTunnelMode kModes[] = {AppSplitTunnelMode::none, AppSplitTunnelMode::excludeOnly,
                                         AppSplitTunnelMode::includeOnly};

// The image is managed, so the container it is packed into takes ownership; the same holds for
// text().
Gtk::Image* icon(const std::string& name, int size = 20) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  brisel::showSymbolicIcon(*image, name, size);
  return image;
}

// With wrap, lines break between words, or inside a word too long for the line. Without it, the
// label stays on one line and ends in an ellipsis, as the app rows need for long names and package
// ids.
Gtk::Label* text(const std::string& value, double size, bool bold = false, bool wrap = true) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_text(value);
  label->set_xalign(0);
  if (wrap) {
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  } else {
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_single_line_mode(true);
  }
  brisel::setWidgetCss(*label, brisel::cssFontSize(size) + (bold ? " font-weight: bold;" : ""));
  return label;
}

std::string modeIcon(AppSplitTunnelMode mode) {
  switch (mode) {
    case AppSplitTunnelMode::none:
      return "web-browser-symbolic";
    case AppSplitTunnelMode::excludeOnly:
      return "mail-forward-symbolic";
    case AppSplitTunnelMode::includeOnly:
      return "changes-prevent-symbolic";
  }
  // Reached only by a value outside the three cases, which then gets the same icon as none.
  return "web-browser-symbolic";
}

std::string presetIcon(const std::string& icon) {
  if (icon == "creditCard") return "auth-smartcard-symbolic";
  if (icon == "verifiedUser") return "security-high-symbolic";
  return "find-location-symbolic";
}

void clear(Gtk::Box& box) {
  // get_children returns a separate list, so removing from the box does not disturb the loop. A
  // managed child goes away once nothing else refers to it, so pointers to it must not be kept
  // past this call.
  for (Gtk::Widget* child : box.get_children()) box.remove(*child);
}

}  // namespace

// Takes the first user-visible character, not the first byte or code point: "  maps" gives "M",
// and an "e" followed by a combining accent keeps the accent. Blank or invalid UTF-8 labels give
// "?".
std::string appAvatarLetter(const std::string& label) {
  const std::string trimmed(base::text::trimSpace(label));
  if (trimmed.empty() || !g_utf8_validate(trimmed.data(), trimmed.size(), nullptr)) return "?";
  // The first grapheme cluster: up to the second cursor position.
  const int chars = g_utf8_strlen(trimmed.data(), trimmed.size());
  // Pango fills one entry per character plus one for the position after the last, hence chars + 1.
  std::vector<PangoLogAttr> attrs(chars + 1);
  pango_get_log_attrs(trimmed.data(), trimmed.size(), -1, pango_language_get_default(),
                      attrs.data(), chars + 1);
  // The text is not empty here, so at least one character is taken. For "e", a combining accent
  // and "x", position 1 is no cursor position and position 2 is, so end becomes 2.
  int end = 1;
  while (end < chars && !attrs[end].is_cursor_position) ++end;
  const char* stop = g_utf8_offset_to_pointer(trimmed.data(), end);
  // Uppercasing can lengthen the text: "ß" becomes "SS".
  return Glib::ustring(std::string(trimmed.data(), stop)).uppercase();
}

// The radio icon, colours and border are fixed from selected at construction and do not follow a
// later toggle. A change of mode therefore needs new cards, which render() makes.
ModeOption::ModeOption(const brisel::BriselTheme& theme, const std::string& iconName,
                       const std::string& title, const std::string& description, bool selected) {
  set_mode(false);  // a card, not a round indicator beside a label
  set_relief(Gtk::RELIEF_NONE);
  row_.pack_start(*icon(iconName, 22), Gtk::PACK_SHRINK);
  auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  lines->pack_start(*text(title, 15, true), Gtk::PACK_SHRINK);
  lines->pack_start(*text(description, 12.5), Gtk::PACK_SHRINK);
  row_.pack_start(*lines, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_start(*icon(selected ? "radio-checked-symbolic" : "radio-symbolic"), Gtk::PACK_SHRINK);
  add(row_);
  set_active(selected);
  // The button holds a box instead of a label of its own, so it is given its accessible name
  // explicitly.
  get_accessible()->set_name(title);
  const auto& t = theme.tokens();
  brisel::setWidgetCss(
      *this, selected ? "background-image: none; background-color: " + t.accentSoft().css() +
                            "; border: 1.5px solid " + t.accent.css() +
                            "; border-radius: 14px; padding: 12px;"
                      : "background-image: none; background-color: " + t.surface.css() +
                            "; border: 1px solid " + t.hairline.css() +
                            "; border-radius: 14px; padding: 12px;");
}

AppRow::AppRow(const brisel::BriselTheme& theme, const InstalledAppInfo& app, bool selected,
               std::function<void(bool)> changed)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
  auto* avatar = Gtk::make_managed<Gtk::Label>();
  avatar->set_text(appAvatarLetter(app.label));
  avatar->set_size_request(36, 36);
  brisel::setWidgetCss(*avatar, "background-color: " + theme.tokens().accentSoft().css() +
                                    "; border-radius: 18px; font-weight: bold;");
  pack_start(*avatar, Gtk::PACK_SHRINK);
  auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  lines->pack_start(*text(app.label, 14, false, false), Gtk::PACK_SHRINK);
  lines->pack_start(*text(app.packageId, 12, false, false), Gtk::PACK_SHRINK);
  pack_start(*lines, Gtk::PACK_EXPAND_WIDGET);
  // Set before the handler is connected, so the initial state is not reported as a change by the
  // user.
  check_.set_active(selected);
  check_.get_accessible()->set_name(app.label);
  check_.signal_toggled().connect([this, changed] { changed(check_.get_active()); });
  pack_start(check_, Gtk::PACK_SHRINK);
}

InfoCallout::InfoCallout(const brisel::BriselTheme& theme, const std::string& iconName,
                         const std::string& value)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10) {
  pack_start(*icon(iconName), Gtk::PACK_SHRINK);
  pack_start(*text(value, 12), Gtk::PACK_EXPAND_WIDGET);
  brisel::setWidgetCss(*this, "border: 1px solid " + theme.tokens().hairline.css() +
                                  "; border-radius: 12px; padding: 10px;");
}

// Only widgets that must outlive a render are filled in here; dynamic_, appRows_ and footer_ are
// packed empty and get their content from the render() call near the end. The initial
// configuration and the app list are moved into the model, so later code reads them from there.
AppSplitTunnelSheet::AppSplitTunnelSheet(
    const brisel::BriselTheme& theme, bool russian, brisel::BriselAccessibilityPreferences prefs,
    AppSplitTunnelConfig initialConfig, std::vector<InstalledAppInfo> installedApps,
    bool lockdownEnabled, std::function<void(std::optional<AppSplitTunnelConfig>)> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      theme_(theme),
      russian_(russian),
      prefs_(prefs),
      model_(std::move(initialConfig), std::move(installedApps), lockdownEnabled),
      close_(std::move(close)) {
  const bool ru = russian_;
  auto* title = text(texts::title(ru), 20, true);
  // Gives the title a heading role, so assistive technology can present it as more than plain
  // text.
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(title->gobj())), ATK_ROLE_HEADING);
  body_.pack_start(*title, Gtk::PACK_SHRINK);
  body_.pack_start(*text(texts::subtitle(ru), 14), Gtk::PACK_SHRINK);
  body_.pack_start(dynamic_, Gtk::PACK_SHRINK);

  // Without installed apps the whole section, search field included, is left out; render() makes
  // the same test before it fills appRows_.
  if (!model_.installedApps().empty()) {
    apps_.pack_start(*text(texts::installedApps(ru), 16, true), Gtk::PACK_SHRINK);
    search_.set_placeholder_text(texts::searchHint(ru));
    search_.get_accessible()->set_name(texts::searchHint(ru));
    setWidgetKey(search_, "settings.app_split_tunnel.search");
    // The search field is not in a box that render() clears, so it can render straight from its
    // own signal and keeps its focus and cursor.
    search_.signal_changed().connect([this] {
      model_.setSearchText(search_.get_text());
      render();
    });
    apps_.pack_start(search_, Gtk::PACK_SHRINK);
    apps_.pack_start(appRows_, Gtk::PACK_SHRINK);
    body_.pack_start(apps_, Gtk::PACK_SHRINK);
  }

  manual_.set_label(texts::addManually(ru));
  manual_.set_expanded(model_.manualOpenAtStart());
  setWidgetKey(manual_, "settings.app_split_tunnel.manual");
  manualBody_.pack_start(*text(texts::appIds(ru), 13, true), Gtk::PACK_SHRINK);
  manualBody_.pack_start(*text(texts::appIdsHelp(ru), 12), Gtk::PACK_SHRINK);
  // Package ids have no spaces to break at, and the frame does not scroll sideways, so lines may
  // break at any character.
  packages_.set_wrap_mode(Gtk::WRAP_CHAR);
  // Tab moves the focus on instead of being typed, so keyboard users can leave the field.
  packages_.set_accepts_tab(false);
  // Four lines at least; beyond eight it scrolls.
  auto* frame = Gtk::make_managed<Gtk::ScrolledWindow>();
  frame->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // At 20 pixels a line this is 80, and the upper limit below is 160; in between, the frame
  // follows the text's natural height.
  frame->set_min_content_height(4 * 20);
  frame->set_max_content_height(8 * 20);
  frame->set_propagate_natural_height(true);
  frame->set_shadow_type(Gtk::SHADOW_IN);
  frame->add(packages_);
  packages_.get_accessible()->set_name(texts::appIds(ru));
  setWidgetKey(packages_, "settings.app_split_tunnel.packages");
  // Filled before the handler is connected, so the starting text is not sent back to the model as
  // an edit.
  packages_.get_buffer()->set_text(model_.packagesText());
  packages_.get_buffer()->signal_changed().connect([this] {
    // Skips changes written by syncPackagesField; only edits by the user reach the model.
    if (syncing_) return;
    model_.setPackagesText(packages_.get_buffer()->get_text());
    render();
  });
  manualBody_.pack_start(*frame, Gtk::PACK_SHRINK);
  hint_.set_text(texts::appIdsHint());
  hint_.set_xalign(0);
  brisel::setWidgetCss(hint_, "color: " + theme_.tokens().tertiaryText.css() + ";");
  manualBody_.pack_start(hint_, Gtk::PACK_SHRINK);
  manual_.add(manualBody_);
  body_.pack_start(manual_, Gtk::PACK_SHRINK);

  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_propagate_natural_height(true);
  scroll_.add(body_);
  // Only body_ scrolls. The footer is packed outside the scroller, so the validation messages and
  // buttons stay in view however long the app list is.
  pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(footer_, Gtk::PACK_SHRINK);
  render();
  show_all();
  // show_all also shows the hint, undoing what render() decided, so its visibility is set again.
  hint_.set_visible(model_.packagesText().empty());
}

// Brings the text field in line with the model after a change made elsewhere. When the texts
// already match nothing is written, so the cursor stays where the user is typing.
void AppSplitTunnelSheet::syncPackagesField() {
  auto buffer = packages_.get_buffer();
  if (buffer->get_text() == model_.packagesText()) return;
  // set_text deletes the old text and then inserts the new, and each step can emit changed.
  // Without the flag the handler would pass the emptied buffer to the model and start a nested
  // render.
  syncing_ = true;
  buffer->set_text(model_.packagesText());
  buffer->place_cursor(buffer->end());
  syncing_ = false;
}

// Can be called any number of times: each pass empties the changing boxes and fills them again
// from the model. It must not run inside a signal of a widget in those boxes, since that widget
// would be removed during its own handler.
void AppSplitTunnelSheet::render() {
  const bool ru = russian_;
  syncPackagesField();
  hint_.set_visible(model_.packagesText().empty());
  // At most 92 % of the window's height, the footer included.
  if (auto* top = get_toplevel(); top != nullptr && top->get_is_toplevel()) {
    // A window 1000 high gives 920 - 160 = 760; one 300 high gives 116, which is raised to 200.
    // During the constructor's render the sheet is not yet in a window, so the limit is first set
    // by a later render.
    scroll_.set_max_content_height(std::max(200, top->get_allocated_height() * 92 / 100 - 160));
  }

  clear(dynamic_);
  Gtk::RadioButton::Group group;
  for (AppSplitTunnelMode mode : kModes) {
    auto* card =
        Gtk::make_managed<ModeOption>(theme_, modeIcon(mode), texts::modeTitle(mode, ru),
                                      texts::modeDescription(mode, ru), model_.mode() == mode);
    card->set_group(group);
    // Joining a group can change which button is active, so the model's mode is applied again,
    // before this card's handler is connected.
    card->set_active(model_.mode() == mode);
    setWidgetKey(*card, texts::modeKey(mode));
    card->signal_clicked().connect([this, mode, card] {
      // Selecting a card also emits clicked on the card that loses the selection; that one is
      // inactive by then and returns here. The second test ignores a click on the mode already in
      // force.
      if (!card->get_active() || model_.mode() == mode) return;
      model_.setMode(mode);
      // The render clears dynamic_, which holds this very card, so it waits until the click has
      // been handled. The clear button and the preset chips below do the same.
      Glib::signal_idle().connect_once([this] { render(); });
    });
    dynamic_.pack_start(*card, Gtk::PACK_SHRINK);
  }
  // The lockdown notice, the selection count and the presets appear only in the two modes that use
  // a selection; the app rows further down do not depend on the mode.
  if (model_.mode() != AppSplitTunnelMode::none) {
    if (model_.lockdownEnabled()) {
      auto* callout = Gtk::make_managed<InfoCallout>(theme_, "security-high-symbolic",
                                                     texts::lockdownWarning(ru));
      setWidgetKey(*callout, "settings.app_split_tunnel.lockdown");
      dynamic_.pack_start(*callout, Gtk::PACK_SHRINK);
    }
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* count = text(model_.selectionLine(ru), 14);
    setWidgetKey(*count, "settings.app_split_tunnel.count");
    line->pack_start(*count, Gtk::PACK_EXPAND_WIDGET);
    auto* clearButton = Gtk::make_managed<Gtk::Button>(texts::clear(ru));
    clearButton->set_relief(Gtk::RELIEF_NONE);
    clearButton->set_sensitive(!model_.selectedPackageIds().empty());
    clearButton->signal_clicked().connect([this] {
      model_.clearSelection();
      Glib::signal_idle().connect_once([this] { render(); });
    });
    setWidgetKey(*clearButton, "settings.app_split_tunnel.clear");
    line->pack_start(*clearButton, Gtk::PACK_SHRINK);
    dynamic_.pack_start(*line, Gtk::PACK_SHRINK);
    if (model_.offersPresets()) {
      auto* chips = Gtk::make_managed<Gtk::FlowBox>();
      chips->set_selection_mode(Gtk::SELECTION_NONE);
      chips->set_column_spacing(8);
      chips->set_row_spacing(8);
      // This chip needs at least one matching package, whereas the category chips below are added
      // without such a test.
      if (!model_.domesticPresetPackages().empty()) {
        auto* chip = Gtk::make_managed<Gtk::Button>(model_.domesticPresetLabel(ru));
        chip->signal_clicked().connect([this] {
          model_.applyDomesticPreset();
          Glib::signal_idle().connect_once([this] { render(); });
        });
        setWidgetKey(*chip, "settings.app_split_tunnel.domesticPreset");
        chips->add(*chip);
      }
      for (const auto& preset : domesticAppCategoryPresets()) {
        auto* chip = Gtk::make_managed<Gtk::Button>();
        auto* inside = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
        inside->pack_start(*icon(presetIcon(preset.icon), 16), Gtk::PACK_SHRINK);
        const std::string label = texts::categoryPresetLabel(preset.id, ru);
        inside->pack_start(*Gtk::make_managed<Gtk::Label>(label), Gtk::PACK_SHRINK);
        chip->add(*inside);
        // The label sits inside a box with the icon, so the button is named directly.
        chip->get_accessible()->set_name(label);
        // Captures the preset by reference, so the list it comes from must outlive the chip.
        chip->signal_clicked().connect([this, &preset] {
          model_.applyCategoryPreset(preset);
          Glib::signal_idle().connect_once([this] { render(); });
        });
        setWidgetKey(*chip, "settings.app_split_tunnel.preset." + preset.id);
        chips->add(*chip);
      }
      dynamic_.pack_start(*chips, Gtk::PACK_SHRINK);
    }
  }
  // New GTK 3 widgets start hidden, and the constructor's show_all does not reach those made by
  // later renders.
  dynamic_.show_all();

  if (!model_.installedApps().empty()) {
    clear(appRows_);
    const auto shown = model_.filteredInstalledApps();
    // Covers a search without a match, since this branch runs only when there are installed apps.
    if (shown.empty()) {
      auto* none = text(texts::nothingFound(ru), 13);
      setWidgetKey(*none, "settings.app_split_tunnel.nothingFound");
      appRows_.pack_start(*none, Gtk::PACK_SHRINK);
    }
    for (const auto& app : shown) {
      // The handler runs after this render has ended, when shown no longer exists, so it holds its
      // own copy of the id.
      const std::string id = app.packageId;
      auto* row =
          Gtk::make_managed<AppRow>(theme_, app, model_.isSelected(app), [this, id](bool on) {
            model_.setPackageSelected(id, on);
            Glib::signal_idle().connect_once([this] { render(); });
          });
      setWidgetKey(*row, "settings.app_split_tunnel.app." + id);
      appRows_.pack_start(*row, Gtk::PACK_SHRINK);
    }
    appRows_.show_all();
  }

  // The footer is rebuilt on each render because both the messages and whether saving is allowed
  // depend on the current selection.
  clear(footer_);
  const auto messages = model_.validationMessages(ru);
  auto* notes = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  if (messages.empty()) {
    auto* note = text(texts::reconnectNote(ru), 12);
    note->set_xalign(0.5);
    note->set_justify(Gtk::JUSTIFY_CENTER);
    notes->pack_start(*note, Gtk::PACK_SHRINK);
    footer_.pack_start(*notes, Gtk::PACK_SHRINK);
  } else {
    std::string key, spoken;
    for (const auto& message : messages) {
      auto* line = text(message, 12);
      line->set_xalign(0.5);
      line->set_justify(Gtk::JUSTIFY_CENTER);
      brisel::setWidgetCss(
          *line, brisel::cssFontSize(12) + " color: " + theme_.tokens().warning.css() + ";");
      notes->pack_start(*line, Gtk::PACK_SHRINK);
      // Messages "A" and "B" give the key "A|B" and the spoken text "A B", so the live region gets
      // one announcement for the whole set.
      key += (key.empty() ? "" : "|") + message;
      spoken += (spoken.empty() ? "" : " ") + message;
    }
    auto* live = Gtk::make_managed<brisel::BriselLiveRegion<std::string>>(*notes, key, spoken, "");
    setWidgetKey(*live, "settings.app_split_tunnel.validation");
    footer_.pack_start(*live, Gtk::PACK_SHRINK);
  }
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  buttons->set_homogeneous(true);
  auto* cancel =
      Gtk::make_managed<brisel::BriselSecondaryButton>(prefs_, texts::cancel(ru), [this] {
        // close_ is emptied before the call, so whichever of cancel and save comes first is the
        // only one to report; a further click finds it empty.
        if (close_) std::exchange(close_, {})(std::nullopt);
      });
  setWidgetKey(*cancel, "settings.app_split_tunnel.cancel");
  const bool canSave = model_.canSave();
  // When saving is not allowed the button gets an empty callback as well as being insensitive, so
  // no path leads from it to model_.save().
  auto* save =
      Gtk::make_managed<brisel::BriselPrimaryButton>(prefs_, texts::save(ru),
                                                     canSave ? std::function<void()>([this] {
                                                       if (close_)
                                                         std::exchange(close_, {})(model_.save());
                                                     })
                                                             : std::function<void()>());
  save->set_sensitive(canSave);
  setWidgetKey(*save, "settings.app_split_tunnel.save");
  buttons->pack_start(*cancel, Gtk::PACK_EXPAND_WIDGET);
  buttons->pack_start(*save, Gtk::PACK_EXPAND_WIDGET);
  footer_.pack_start(*buttons, Gtk::PACK_SHRINK);
  footer_.show_all();
}

namespace {

// Ties together the sheet, its presentation and the pending result for one showing. An empty
// result means that the user cancelled or dismissed the sheet.
struct AppSplitTunnelShown {
  std::unique_ptr<AppSplitTunnelSheet> sheet;
  std::shared_ptr<shell::ModalPresenter::Presentation> presentation;
  Completer<std::optional<AppSplitTunnelConfig>> result;

  void finish(std::optional<AppSplitTunnelConfig> config) {
    // The first completed outcome wins; a dismissal reported afterwards changes nothing.
    if (result.isCompleted()) return;
    if (presentation) presentation->close();
    presentation.reset();
    // Taken down on a later turn: a button of the sheet is still in its handler.
    if (sheet) {
      // release() takes the sheet from the unique_ptr, so destroying this object cannot delete it
      // a second time; the idle callback is then its sole owner.
      auto* gone = sheet.release();
      Glib::signal_idle().connect_once([gone] { delete gone; });
    }
    // Completed last, so code waiting on the future continues after the presentation has been
    // closed and let go.
    result.complete(std::move(config));
  }
};

}  // namespace

// The caller gets a future at once and the sheet runs on its own. The sheet edits a normalized
// copy, so stored itself is untouched and the caller must apply the returned configuration.
Future<std::optional<AppSplitTunnelConfig>> showAppSplitTunnelSheet(
    shell::ModalPresenter& modal, const brisel::BriselTheme& theme, bool russian,
    brisel::BriselAccessibilityPreferences prefs, const AppSplitTunnelConfig& stored,
    std::vector<InstalledAppInfo> installedApps, bool lockdownEnabled) {
  auto shown = std::make_shared<AppSplitTunnelShown>();
  // The sheet belongs to shown, so a strong pointer in its close callback would form a cycle that
  // keeps both alive.
  std::weak_ptr<AppSplitTunnelShown> weak = shown;
  shown->sheet = std::make_unique<AppSplitTunnelSheet>(
      theme, russian, prefs, stored.normalizedForAndroid(), std::move(installedApps),
      lockdownEnabled, [weak](std::optional<AppSplitTunnelConfig> config) {
        if (auto s = weak.lock()) s->finish(std::move(config));
      });
  // The dismissal callback holds shown strongly, which keeps the sheet and the result alive after
  // this function returns, for as long as the callback is kept.
  shown->presentation = modal.presentSheet(*shown->sheet, texts::title(russian),
                                           [shown] { shown->finish(std::nullopt); });
  return shown->result.future();
}

}  // namespace clientcore::settings
