#pragma once

// The Settings tab's sheets as widgets: one choice sheet for the protocol and routing options,
// the site rules editor and the About sheet. Each draws its model and reports taps; the page
// presents them through the shell's modal presenter.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/src/features/settings/presentation/choice_sheets_model.h"
#include "client/src/features/settings/presentation/site_rules_sheet_model.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/components/settings_row.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::settings {

// A title and one row per option; a tap on an enabled row runs onTap with its index.
class ChoiceSheetWidget : public Gtk::Box {
 public:
  struct Option {
    std::string key, icon, title, subtitle;
    bool selected = false, enabled = true, separator = false;
  };
  ChoiceSheetWidget(const brisel::BriselTheme& theme, std::string title,
                    std::vector<Option> options, std::optional<size_t> initialFocus,
                    std::function<void(size_t)> onTap);
  brisel::BriselSettingsRow& row(size_t i) { return *rows_.at(i); }
  size_t size() const { return rows_.size(); }

 private:
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label title_;
  std::vector<std::unique_ptr<brisel::BriselSettingsRow>> rows_;
};

template <typename T>
std::vector<ChoiceSheetWidget::Option> choiceOptions(const ChoiceSheet<T>& sheet) {
  std::vector<ChoiceSheetWidget::Option> out;
  for (const auto& o : sheet.options) {
    out.push_back({o.key, o.icon, o.title, o.subtitle, o.selected, o.enabled, o.separator});
  }
  return out;
}

// The site rules editor over its model. onSave gets the rules to store; onCopied runs after a
// copy (for the notice).
class SiteRulesSheetWidget : public Gtk::Box {
 public:
  SiteRulesSheetWidget(const brisel::BriselTheme& theme, bool russian,
                       const runtime::LocalSiteRules& rules,
                       std::function<void(runtime::LocalSiteRules)> onSave,
                       std::function<void()> onCopied);
  ~SiteRulesSheetWidget() override;
  SiteRulesSheetModel& model() { return model_; }
  Gtk::Entry& input() { return input_; }
  // Draws the model again after a change.
  void refresh();
  void paste(const std::string& text);

 private:
  void rebuildEntries();

  const brisel::BriselTheme& theme_;
  bool russian_;
  SiteRulesSheetModel model_;
  std::function<void(runtime::LocalSiteRules)> onSave_;
  std::function<void()> onCopied_;
  bool refreshing_ = false;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Label title_;
  Gtk::Box segments_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::ToggleButton exceptions_, onlySelected_;
  Gtk::Label onlyHint_;
  Gtk::ScrolledWindow presetsScroll_;
  Gtk::Box presets_{Gtk::ORIENTATION_HORIZONTAL, 6};
  std::vector<std::unique_ptr<Gtk::Button>> presetButtons_;
  Gtk::Box entryRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Entry input_;
  Gtk::ToggleButton direct_;
  Gtk::Button add_;
  Gtk::Label error_;
  Gtk::Box entries_{Gtk::ORIENTATION_VERTICAL, 4};
  std::vector<std::unique_ptr<Gtk::Widget>> entryWidgets_;
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Button paste_, copy_;
  Gtk::Button save_;
  // A clipboard answer after the sheet went does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace clientcore::settings
