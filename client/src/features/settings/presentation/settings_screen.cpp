/*
 * Builds the settings page's widgets once, from the controller's first view, and then updates them
 * in place on each render. The body switches between a spinner page and a scrolling list. Building
 * stores every row under its id, and rendering finds it by that id to change texts, visibility,
 * switches and accessibility data. Taps and switch changes go back to the controller, whose next
 * view comes in through render. A row missing from the first view gets no widget later.
 */
#include "client/src/features/settings/presentation/settings_screen.h"

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/components/panel.h"
#include "packages/ui_kit/src/components/section.h"

namespace clientcore::settings {
namespace {

// GTK lays a label out again on every set_text, equal text or not; the screen renders often
// and a relayout of every row costs more than a frame.
void setText(Gtk::Label& label, const std::string& text) {
  // raw() compares plain UTF-8 bytes, which avoids the locale collation behind Glib::ustring's own
  // comparison.
  if (label.get_text().raw() != text) label.set_text(text);
}

}  // namespace

// Owns one row's widgets. The row gets its value or toggle as a plain pointer, so both are
// declared before it: members are destroyed in reverse, and the row goes first. key is the widget
// key last applied.
struct SettingsScreen::Row {
  std::unique_ptr<brisel::BriselRowValue> value;
  std::unique_ptr<brisel::BriselToggleSwitch> toggle;
  std::unique_ptr<brisel::BriselSettingsRow> row;
  std::string key;
};

SettingsScreen::SettingsScreen(const brisel::BriselTheme& theme,
                               brisel::BriselAccessibilityPreferences prefs,
                               shell::DesktopShellScaffoldInputs frame,
                               std::shared_ptr<SettingsScreenController> controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      theme_(theme),
      prefs_(prefs),
      controller_(std::move(controller)) {
  // One view serves both build and render, so the widgets and their first contents agree.
  const SettingsScreenView view = controller_->view();
  loading_.set_valign(Gtk::ALIGN_CENTER);
  loading_.set_halign(Gtk::ALIGN_CENTER);
  loading_.pack_start(spinner_, Gtk::PACK_SHRINK);
  loadingLabel_.set_text(view.loadingLabel);
  loading_.pack_start(loadingLabel_, Gtk::PACK_SHRINK);
  body_.add(loading_, "loading");
  list_.set_margin_top(8);
  list_.set_margin_bottom(32);
  build(view);
  listScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  listScroll_.add(list_);
  body_.add(listScroll_, "list");
  frame_ = std::make_unique<shell::DesktopShellScaffold>(theme, std::move(frame), body_);
  pack_start(*frame_, Gtk::PACK_EXPAND_WIDGET);
  // Must come before render. show_all also reveals the banner and optional rows that render then
  // hides, and a GTK stack switches only to a child that is already visible.
  show_all();
  render(view);
}

// Defined here because Row is complete only in this file, and destroying the owned rows needs the
// full type.
SettingsScreen::~SettingsScreen() = default;

void SettingsScreen::build(const SettingsScreenView& view) {
  // Callbacks hold the controller weakly, so a widget does not keep it alive; one that fires after
  // it is gone does nothing.
  std::weak_ptr<SettingsScreenController> weak = controller_;
  brisel::BriselNoticeInputs bannerInputs;
  bannerInputs.message = "";
  bannerInputs.iconName = "dialog-error-symbolic";
  // Only clears the error in the view model; render decides the banner's visibility from the
  // view's errorMessage.
  bannerInputs.dismiss = [weak] {
    if (auto c = weak.lock(); c && c->inputs().viewModel) c->inputs().viewModel->clearError();
  };
  banner_ = std::make_unique<brisel::BriselNoticeBanner>(
      theme_, brisel::briselErrorBanner(std::move(bannerInputs)));
  list_.pack_start(*banner_, Gtk::PACK_SHRINK);

  for (const auto& section : view.sections) {
    auto column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    for (size_t i = 0; i < section.rows.size(); ++i) {
      const SettingsRowView& r = section.rows[i];
      auto row = std::make_unique<Row>();
      const SettingsRowId id = r.id;
      Gtk::Widget* trailing = nullptr;
      // The trailing widget is chosen once, here. A row built without a toggle or value does not
      // gain one in render.
      if (r.toggle) {
        row->toggle = std::make_unique<brisel::BriselToggleSwitch>(
            theme_, *r.toggle,
            [weak, id](bool on) {
              if (auto c = weak.lock()) c->activate(id, on);
            },
            r.title);
        trailing = row->toggle.get();
      } else if (r.chevron || r.value || id == SettingsRowId::customerState) {
        // The customer-state row's chevron comes and goes with its action; render shows it.
        row->value = std::make_unique<brisel::BriselRowValue>(theme_, r.value.value_or(" "));
        trailing = row->value.get();
      }
      brisel::BriselSettingsRowInputs in;
      in.title = r.title;
      // A blank holds the place of a missing subtitle; render then empties and hides that label.
      in.subtitle = r.subtitle.value_or(" ");
      // Copied because the view is local to the constructor, while the icon callback may run
      // later.
      const std::string icon = r.icon;
      in.icon = [icon](brisel::BriselColor color, int size) -> Gtk::Widget* {
        return brisel::makeSymbolicIcon(icon, size, color);
      };
      in.iconVariant = r.danger ? brisel::BriselSettingsIconVariant::red
                                : brisel::BriselSettingsIconVariant::cyan;
      in.destructive = r.danger;
      in.trailing = trailing;
      // Separators go between rows: of three, the first two get one.
      in.separator = i + 1 < section.rows.size();
      // A toggle row gets no tap handler, since its switch already calls activate with the new
      // state.
      if (!r.toggle) {
        in.onTap = [weak, id] {
          if (auto c = weak.lock()) c->activate(id);
        };
      }
      row->row = std::make_unique<brisel::BriselSettingsRow>(theme_, std::move(in));
      if (!r.key.empty()) {
        brisel::setWidgetKey(*row->row, r.key);
        row->key = r.key;
      }
      column->pack_start(*row->row, Gtk::PACK_SHRINK);
      // Ids must be unique within a view: a repeated one would replace the earlier Row and destroy
      // widgets already packed.
      rows_[id] = std::move(row);
    }
    if (section.title.empty()) {
      auto panel = std::make_unique<brisel::BriselPanel>(theme_, prefs_, *column,
                                                         brisel::BriselPadding{}, 16);
      list_.pack_start(*panel, Gtk::PACK_SHRINK);
      owned_.push_back(std::move(column));
      owned_.push_back(std::move(panel));
    } else {
      auto panel = std::make_unique<brisel::BriselPanel>(theme_, prefs_, *column,
                                                         brisel::BriselPadding{}, 16);
      auto box = std::make_unique<brisel::BriselSection>(theme_, prefs_, section.title, *panel);
      list_.pack_start(*box, Gtk::PACK_SHRINK);
      // The containers take these widgets by reference without owning them, so owned_ keeps them
      // alive as long as the screen.
      owned_.push_back(std::move(column));
      owned_.push_back(std::move(panel));
      owned_.push_back(std::move(box));
    }
  }
  footer_.get_style_context()->add_class("brisel-caption");
  footer_.set_halign(Gtk::ALIGN_CENTER);
  footer_.set_text(view.footer);
  list_.pack_start(footer_, Gtk::PACK_SHRINK);
}

void SettingsScreen::render(const SettingsScreenView& view) {
  // An equal view costs one comparison and touches no widget.
  if (shown_ && *shown_ == view) return;
  body_.set_visible_child(view.loading ? "loading" : "list");
  // A spinning spinner keeps the frame clock ticking even while its page is hidden.
  if (view.loading) {
    spinner_.start();
  } else {
    spinner_.stop();
  }
  setText(loadingLabel_, view.loadingLabel);
  banner_->set_visible(view.errorMessage.has_value());
  // Without an error the old text stays in the hidden banner.
  if (view.errorMessage) setText(banner_->message(), *view.errorMessage);
  for (const auto& section : view.sections) {
    for (const auto& r : section.rows) {
      auto it = rows_.find(r.id);
      // Skips a row that was not in the view used by build.
      if (it == rows_.end()) continue;
      Row& row = *it->second;
      row.row->set_visible(r.visible);
      setText(row.row->titleLabel(), r.title);
      setText(row.row->subtitleLabel(), r.subtitle.value_or(""));
      row.row->subtitleLabel().set_visible(r.subtitle.has_value());
      // A chevron alone keeps the trailing widget visible; with neither chevron nor value it is
      // hidden.
      if (row.value) row.value->set_visible(r.chevron || r.value.has_value());
      if (row.value && row.value->valueLabel())
        setText(*row.value->valueLabel(), r.value.value_or(""));
      // Sets the switch only when it disagrees with the view, so a flip the view already reflects
      // is not applied twice.
      if (row.toggle && r.toggle && row.toggle->value() != *r.toggle)
        row.toggle->setValue(*r.toggle);
      // What assistive technology reads follows the texts.
      if (!row.row->semantics().label.empty()) {
        // Works on a copy so that fields other than label and value stay as the row set them, and
        // hands it back only when one of those two changed.
        brisel::BriselSemantics semantics = row.row->semantics();
        const std::string value = brisel::settingsRowValue(r.subtitle, r.value);
        if (semantics.label != r.title || semantics.value != value) {
          semantics.label = r.title;
          semantics.value = value;
          row.row->setSemantics(std::move(semantics));
        }
      }
      // An empty key in a later view leaves the earlier one in place.
      if (!r.key.empty() && r.key != row.key) {
        brisel::setWidgetKey(*row.row, r.key);
        row.key = r.key;
      }
    }
  }
  setText(footer_, view.footer);
  // Stored last, as the state the widgets now show and the next call compares with.
  shown_ = view;
}

brisel::BriselSettingsRow* SettingsScreen::row(SettingsRowId id) {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : it->second->row.get();
}

// Null for an unknown id and also for a row without a switch.
brisel::BriselToggleSwitch* SettingsScreen::toggle(SettingsRowId id) {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : it->second->toggle.get();
}

// Null when the id is unknown, the row has no value widget, or that widget has no label.
Gtk::Label* SettingsScreen::value(SettingsRowId id) {
  auto it = rows_.find(id);
  return it == rows_.end() || !it->second->value ? nullptr : it->second->value->valueLabel();
}

// Gives the last message even while the banner is hidden, so it does not tell whether an error is
// showing.
std::string SettingsScreen::bannerText() { return banner_->message().get_text(); }

}  // namespace clientcore::settings
