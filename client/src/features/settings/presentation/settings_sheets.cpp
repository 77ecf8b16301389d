/*
 * Builds the GTK widgets for a list of choices and for editing site rules. The choice list is laid
 * out once in its constructor and only reports the index of a tapped row. The rules editor works
 * in a loop: a handler changes model_, then refresh() copies the model's state into the widgets
 * and rebuilds the entry list. refreshing_ keeps those programmatic writes from being taken for
 * user input, and alive_ stops clipboard and idle callbacks that arrive after the widget is gone.
 * Edited rules leave through onSave_ when model_.save() yields a result.
 */
#include "client/src/features/settings/presentation/settings_sheets.h"

#include <glibmm/main.h>
#include <gtkmm/clipboard.h>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/component_style.h"

namespace clientcore::settings {
namespace {

// Adapts an icon name to the builder signature a settings row takes. The name is captured by value
// because the builder can run after this call has returned, and the arguments swap order: the
// builder gets color then size, makeSymbolicIcon wants size then color.
brisel::BriselIconBuilder iconNamed(std::string name) {
  return [name](brisel::BriselColor color, int size) -> Gtk::Widget* {
    return brisel::makeSymbolicIcon(name, size, color);
  };
}

}  // namespace

ChoiceSheetWidget::ChoiceSheetWidget(const brisel::BriselTheme& theme, std::string title,
                                     std::vector<Option> options,
                                     std::optional<size_t> initialFocus,
                                     std::function<void(size_t)> onTap)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  title_.set_text(title);
  title_.set_halign(Gtk::ALIGN_START);
  title_.get_style_context()->add_class("brisel-title");
  content_.pack_start(title_, Gtk::PACK_SHRINK);
  for (size_t i = 0; i < options.size(); ++i) {
    const Option& o = options[i];
    brisel::BriselSettingsRowInputs in;
    in.title = o.title;
    in.subtitle = o.subtitle;
    in.icon = iconNamed(o.icon);
    in.selected = o.selected;
    in.enabled = o.enabled;
    in.separator = o.separator;
    // An empty initialFocus equals no index, so then no row asks for focus. With initialFocus 1
    // and three options, only the second row does.
    in.autofocus = initialFocus == i;
    // A disabled option gets no handler at all. The index passed on is the position in options,
    // which is also the index row() takes, since each option adds exactly one row.
    if (o.enabled) {
      in.onTap = [onTap, i] { onTap(i); };
    }
    auto row = std::make_unique<brisel::BriselSettingsRow>(theme, std::move(in));
    brisel::setWidgetKey(*row, o.key);
    content_.pack_start(*row, Gtk::PACK_SHRINK);
    // rows_ owns the rows, as they are not handed to GTK with Gtk::manage. It is declared after
    // content_, so the rows are destroyed while their container still exists.
    rows_.push_back(std::move(row));
  }
  // The presenter's sheet frames it (surface, handle, padding, scrolling): a frame of its own
  // would draw a second handle and take the padding twice off a narrow window.
  pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

SiteRulesSheetWidget::SiteRulesSheetWidget(const brisel::BriselTheme& theme, bool russian,
                                           const runtime::LocalSiteRules& rules,
                                           std::function<void(runtime::LocalSiteRules)> onSave,
                                           std::function<void()> onCopied)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      theme_(theme),
      russian_(russian),
      model_(rules),
      onSave_(std::move(onSave)),
      onCopied_(std::move(onCopied)) {
  auto t = [russian](const char* en, const char* ru) { return std::string(russian ? ru : en); };
  title_.set_text(t("Sites", "Сайты"));
  title_.set_halign(Gtk::ALIGN_START);
  title_.get_style_context()->add_class("brisel-title");
  content_.pack_start(title_, Gtk::PACK_SHRINK);

  exceptions_.set_label(t("Exceptions", "Исключения"));
  onlySelected_.set_label(t("Only these", "Только эти"));
  segments_.get_style_context()->add_class("linked");
  segments_.pack_start(exceptions_, Gtk::PACK_SHRINK);
  segments_.pack_start(onlySelected_, Gtk::PACK_SHRINK);
  content_.pack_start(segments_, Gtk::PACK_SHRINK);
  // Clicking the button that is already pressed releases it and also lands here. The mode is then
  // set to the value it had, and refresh() presses the button again, so one of the two stays
  // active.
  exceptions_.signal_toggled().connect([this] {
    if (refreshing_) return;
    model_.setMode(runtime::LocalSiteRulesMode::exceptions);
    refresh();
  });
  onlySelected_.signal_toggled().connect([this] {
    if (refreshing_) return;
    model_.setMode(runtime::LocalSiteRulesMode::onlySelected);
    refresh();
  });
  onlyHint_.set_text(t("Everything else goes direct", "Остальное — напрямую"));
  onlyHint_.set_halign(Gtk::ALIGN_START);
  content_.pack_start(onlyHint_, Gtk::PACK_SHRINK);

  for (const auto& preset : siteRulesPresets()) {
    // Buttons are stored in the order of siteRulesPresets(), one per preset. refresh() relies on
    // that to match presetButtons_[i] with preset i, so no preset may be skipped here.
    auto chip = std::make_unique<Gtk::Button>(_presetLabel(preset.id, russian));
    brisel::setWidgetKey(*chip, "siteRules.preset." + preset.id);
    const std::string id = preset.id;
    chip->signal_clicked().connect([this, id] {
      model_.applyPreset(id);
      refresh();
    });
    presets_.pack_start(*chip, Gtk::PACK_SHRINK);
    presetButtons_.push_back(std::move(chip));
  }
  // The chips scroll sideways rather than widen the sheet past a narrow window.
  presetsScroll_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  presetsScroll_.set_propagate_natural_width(true);
  presetsScroll_.add(presets_);
  content_.pack_start(presetsScroll_, Gtk::PACK_SHRINK);

  input_.set_placeholder_text(t("example.com or IP", "пример.рф или IP"));
  input_.set_input_purpose(Gtk::INPUT_PURPOSE_URL);
  // The field fills what the row leaves; asking only a few characters' width keeps the row, with
  // its Direct toggle, inside a narrow window at large text.
  input_.set_width_chars(6);
  // Enter in the field adds the typed entry through signal_activate; it must not also trigger the
  // window's default button.
  input_.set_activates_default(false);
  brisel::setWidgetKey(input_, "siteRules.input");
  // Shared by Enter and the add button. The text goes into the model first, because addTyped()
  // takes no argument and works from the model's own input; refresh() then shows the outcome,
  // including an error.
  auto addTyped = [this] {
    model_.setInput(input_.get_text());
    model_.addTyped();
    refresh();
  };
  input_.signal_activate().connect(addTyped);
  direct_.set_label(t("Direct", "Напрямую"));
  brisel::setWidgetKey(direct_, "siteRules.direct");
  direct_.signal_toggled().connect([this] {
    if (refreshing_) return;
    model_.toggleAddAsDirect();
    refresh();
  });
  add_.set_image_from_icon_name("list-add-symbolic");
  add_.set_tooltip_text(t("Add", "Добавить"));
  brisel::setWidgetKey(add_, "siteRules.add");
  add_.signal_clicked().connect(addTyped);
  entryRow_.pack_start(input_, Gtk::PACK_EXPAND_WIDGET);
  entryRow_.pack_start(direct_, Gtk::PACK_SHRINK);
  entryRow_.pack_start(add_, Gtk::PACK_SHRINK);
  content_.pack_start(entryRow_, Gtk::PACK_SHRINK);
  error_.set_halign(Gtk::ALIGN_START);
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.get_style_context()->add_class("brisel-error-text");
  content_.pack_start(error_, Gtk::PACK_SHRINK);
  content_.pack_start(entries_, Gtk::PACK_SHRINK);

  paste_.set_label(t("Paste", "Вставить"));
  paste_.signal_clicked().connect([this] {
    auto clipboard = Gtk::Clipboard::get();
    // The clipboard answers asynchronously, perhaps after the sheet was closed. The callback holds
    // only a weak reference, so it does not prolong alive_, and it must test it before touching
    // this.
    std::weak_ptr<bool> alive = alive_;
    clipboard->request_text([this, alive](const Glib::ustring& text) {
      if (alive.expired()) return;
      paste(text);
    });
  });
  copy_.set_label(t("Copy", "Скопировать"));
  copy_.signal_clicked().connect([this] {
    Gtk::Clipboard::get()->set_text(model_._asText());
    if (onCopied_) onCopied_();
  });
  actions_.pack_start(paste_, Gtk::PACK_SHRINK);
  actions_.pack_start(copy_, Gtk::PACK_SHRINK);
  content_.pack_start(actions_, Gtk::PACK_SHRINK);
  save_.set_label(t("Save", "Сохранить"));
  brisel::setWidgetKey(save_, "siteRules.save");
  save_.get_style_context()->add_class("suggested-action");
  save_.signal_clicked().connect([this] {
    // An empty result means the model refused to save; the redraw then brings up whatever error it
    // holds. On success nothing is redrawn or closed here, that is left to onSave_.
    if (auto rules = model_.save()) {
      if (onSave_) onSave_(*rules);
      return;
    }
    refresh();
  });
  content_.pack_start(save_, Gtk::PACK_SHRINK);

  // Framed by the presenter's sheet, as the choice sheets are.
  pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
  // Must come after show_all(), which would otherwise bring back what refresh() hides: the hint,
  // the error line, the presets not on offer and the copy button.
  refresh();
}

// Members go in reverse order of declaration and alive_ is the last one declared, so it expires
// before any child widget is destroyed.
SiteRulesSheetWidget::~SiteRulesSheetWidget() = default;

void SiteRulesSheetWidget::paste(const std::string& text) {
  model_.paste(text);
  refresh();
}

void SiteRulesSheetWidget::refresh() {
  // set_active() emits toggled when the state changes, so the handlers must ignore what happens
  // below. Take a switch to onlySelected: exceptions_.set_active(false) would run its handler,
  // which would set the mode straight back to exceptions and call refresh() again from inside
  // itself.
  refreshing_ = true;
  const bool only = model_.mode() == runtime::LocalSiteRulesMode::onlySelected;
  exceptions_.set_active(!only);
  onlySelected_.set_active(only);
  onlyHint_.set_visible(only);
  const auto offered = model_.offeredPresets();
  // The chips are built once and only shown or hidden here, according to whether the model still
  // offers the preset with the same id.
  for (size_t i = 0; i < presetButtons_.size(); ++i) {
    bool shown = false;
    for (const auto& p : offered) shown = shown || p.id == siteRulesPresets()[i].id;
    presetButtons_[i]->set_visible(shown);
  }
  direct_.set_visible(!only);
  direct_.set_active(model_.addAsDirect());
  if (input_.get_text() != model_.input()) input_.set_text(model_.input());
  // Without an error the label is hidden and keeps its old text, which is replaced before it is
  // next shown.
  error_.set_visible(model_.error().has_value());
  if (model_.error()) error_.set_text(siteRulesEntryErrorText(*model_.error(), russian_));
  copy_.set_visible(model_.canCopy());
  rebuildEntries();
  refreshing_ = false;
}

void SiteRulesSheetWidget::rebuildEntries() {
  // Each widget is taken out of the box before clear() destroys it. The icon, label and button
  // inside a line are managed, so they go with their line.
  for (auto& w : entryWidgets_) entries_.remove(*w);
  entryWidgets_.clear();
  auto t = [this](const char* en, const char* ru) { return std::string(russian_ ? ru : en); };
  // Adds a heading and one line per entry. The direct flag travels into each remove button, to
  // tell later which of the model's two lists the entry is to be taken from.
  auto group = [&](const std::string& heading, const std::vector<std::string>& list, bool direct) {
    auto header = std::make_unique<Gtk::Label>(heading);
    header->set_halign(Gtk::ALIGN_START);
    header->get_style_context()->add_class("brisel-caption");
    entries_.pack_start(*header, Gtk::PACK_SHRINK);
    entryWidgets_.push_back(std::move(header));
    for (const auto& entry : list) {
      auto line = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
      line->pack_start(*Gtk::manage(brisel::makeSymbolicIcon("web-browser-symbolic", 16,
                                                             theme_.tokens().secondaryText)),
                       Gtk::PACK_SHRINK);
      auto* label = Gtk::manage(new Gtk::Label(siteEntryLabel(entry)));
      label->set_ellipsize(Pango::ELLIPSIZE_END);
      label->set_max_width_chars(48);
      label->set_halign(Gtk::ALIGN_START);
      line->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
      auto* remove = Gtk::manage(new Gtk::Button());
      remove->set_image_from_icon_name("window-close-symbolic");
      remove->set_relief(Gtk::RELIEF_NONE);
      remove->set_tooltip_text((russian_ ? "Удалить " : "Remove ") + siteEntryLabel(entry));
      // The entry is captured by value: the list it is read from changes on removal, and the
      // handler outlives this loop.
      remove->signal_clicked().connect([this, entry, direct] {
        // After this turn: the button itself goes with the rebuilt list.
        std::weak_ptr<bool> alive = alive_;
        Glib::signal_idle().connect_once([this, alive, entry, direct] {
          if (alive.expired()) return;
          if (direct) {
            model_.removeDirect(entry);
          } else {
            model_.removeViaVpn(entry);
          }
          refresh();
        });
      });
      line->pack_start(*remove, Gtk::PACK_SHRINK);
      entries_.pack_start(*line, Gtk::PACK_SHRINK);
      entryWidgets_.push_back(std::move(line));
    }
  };
  // The VPN heading appears only with entries under it, while the model decides about the direct
  // group.
  if (!model_.viaVpn().empty()) group(t("Via VPN", "Через VPN"), model_.viaVpn(), false);
  if (model_.showsDirectGroup()) group(t("Direct", "Напрямую"), model_.direct(), true);
  // New widgets start hidden, and the constructor's show_all() covered only those that existed
  // then.
  entries_.show_all();
}

}  // namespace clientcore::settings
