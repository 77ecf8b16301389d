/*
 * Draws the About sheet from the current verdict and runs the update check behind its button. Each
 * drawing works out a state from checking_ and the verdict, rebuilds the widgets and hands the
 * button the verdict it was drawn with. A click is queued to the idle loop and then either calls
 * onUpdate or starts a check, whose completion redraws the sheet or goes on to onUpdate. Queued
 * clicks and check completions can outlive the sheet, so both test alive_ before using it.
 */
#include "client/src/features/settings/route/settings_about_sheet.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/components/status_pill.h"
#include "packages/ui_kit/src/orb/orb.h"

namespace clientcore::settings {
namespace {

using base::async::Future;

// Runs after the current handler returns: the sheet may not be taken down from its own signal.
void later(std::function<void()> fn) { Glib::signal_idle().connect_once(std::move(fn)); }

}  // namespace

// The theme is kept by reference and must outlive the sheet. l10n must be set, because the first
// drawing dereferences it; the three functions may be empty.
SettingsAboutSheet::SettingsAboutSheet(const brisel::BriselTheme& theme,
                                       brisel::BriselAccessibilityPreferences prefs,
                                       SettingsAboutSheetInputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      theme_(theme),
      prefs_(prefs),
      inputs_(std::move(inputs)) {
  // Framed by the presenter's sheet: a frame of its own would draw a second grab handle.
  pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
  render();
  show_all();
}

// The flag covers the rest of the destruction, when a weak pointer could still be locked, and a
// copy already locked by a running callback.
SettingsAboutSheet::~SettingsAboutSheet() { *alive_ = false; }

std::optional<updates::UpdateRequirementState> SettingsAboutSheet::verdict() const {
  try {
    // A missing source and a throwing one both count as no verdict, so drawing goes on.
    return inputs_.verdict ? inputs_.verdict() : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

// Worked out anew on each call, so it can be ahead of what is on screen until render runs.
AboutDisplayState SettingsAboutSheet::state() const {
  return aboutDisplayState(checking_, verdict());
}

void SettingsAboutSheet::render() {
  // parts_ owns the widgets, so they leave the container before clear destroys them.
  for (auto& w : parts_) content_.remove(*w);
  parts_.clear();
  // Read once, so that the state, the texts and the verdict given to the button agree.
  const auto current = verdict();
  const AboutDisplayState state = aboutDisplayState(checking_, current);
  const AboutSheetTexts texts = aboutSheetTexts(state, current, *inputs_.l10n);
  const brisel::BriselStatusPillVariant variant =
      state == AboutDisplayState::update     ? brisel::BriselStatusPillVariant::warning
      : state == AboutDisplayState::upToDate ? brisel::BriselStatusPillVariant::success
                                             : brisel::BriselStatusPillVariant::neutral;
  auto head = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  head->pack_start(*Gtk::manage(new brisel::BriselBrandMark(40, theme_.tokens())),
                   Gtk::PACK_SHRINK);
  auto* name = Gtk::manage(new Gtk::Label("Vantorell"));
  name->get_style_context()->add_class("brisel-headline");
  head->pack_start(*name, Gtk::PACK_SHRINK);
  head->pack_end(*Gtk::manage(new brisel::BriselStatusPill(theme_, texts.pill, variant)),
                 Gtk::PACK_SHRINK);
  add(std::move(head));
  auto version = std::make_unique<Gtk::Label>();
  version->set_markup("<span font_family=\"JetBrainsMono\" size=\"14pt\" weight=\"500\">" +
                      Glib::Markup::escape_text(texts.version) + "</span>");
  version->set_halign(Gtk::ALIGN_START);
  add(std::move(version));
  auto build = std::make_unique<Gtk::Label>();
  build->set_markup("<span font_family=\"Inter\" size=\"13pt\">" +
                    Glib::Markup::escape_text(texts.build) + "</span>");
  build->set_halign(Gtk::ALIGN_START);
  add(std::move(build));
  auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  box->get_style_context()->add_class("frame");
  box->set_border_width(12);
  auto* lineRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  const char* icon = state == AboutDisplayState::checking   ? "view-refresh-symbolic"
                     : state == AboutDisplayState::update   ? "software-update-available-symbolic"
                     : state == AboutDisplayState::upToDate ? "object-select-symbolic"
                                                            : "dialog-information-symbolic";
  lineRow->pack_start(*Gtk::manage(brisel::makeSymbolicIcon(icon, 20, theme_.tokens().accent)),
                      Gtk::PACK_SHRINK);
  lineRow->pack_start(*Gtk::manage(new Gtk::Label(texts.line)), Gtk::PACK_SHRINK);
  box->pack_start(*lineRow, Gtk::PACK_SHRINK);
  std::weak_ptr<bool> alive = alive_;
  auto* button = Gtk::manage(new brisel::BriselPrimaryButton(
      prefs_, texts.button,
      texts.buttonEnabled ? std::function<void()>([this, alive, current] {
        // Handling the click redraws the sheet and destroys this very button, which must wait
        // until its signal is done. The drawn verdict travels along, so the click does what the
        // label said even if the source has changed since.
        later([this, alive, current] {
          if (auto a = alive.lock(); a && *a) handleUpdateAction(current);
        });
      })
                          : std::function<void()>(),
      std::nullopt, state == AboutDisplayState::checking));
  brisel::setWidgetKey(button->button(), "about.checkForUpdates");
  box->pack_start(*button, Gtk::PACK_SHRINK);
  add(std::move(box));
  auto footer = std::make_unique<Gtk::Label>();
  footer->set_markup("<span font_family=\"Inter\" size=\"14pt\">" +
                     Glib::Markup::escape_text(texts.footer) + "</span>");
  add(std::move(footer));
  content_.show_all();
}

void SettingsAboutSheet::handleUpdateAction(std::optional<updates::UpdateRequirementState> last) {
  // Two clicks can be queued before either is handled; once the first has started a check, the
  // second ends here.
  if (checking_) return;
  if (verdictOffersUpdate(last)) {
    if (inputs_.onUpdate) inputs_.onUpdate();
    return;
  }
  // Set before drawing, or the sheet would not show the checking state.
  checking_ = true;
  render();
  std::weak_ptr<bool> alive = alive_;
  // Without a check function an already failed future takes its place and follows the same path as
  // a failed check.
  Future<updates::UpdateRequirementState> evaluating =
      inputs_.evaluate ? inputs_.evaluate()
                       : Future<updates::UpdateRequirementState>::failed(
                             std::make_exception_ptr(std::logic_error("no update check")));
  evaluating.onComplete([alive, evaluating, this] {
    auto a = alive.lock();
    if (!a || !*a) {
      // With the sheet gone, a result is dropped but an error is still reported.
      if (auto e = evaluating.error()) base::async::reportUncaughtError(e);
      return;
    }
    checking_ = false;
    if (auto e = evaluating.error()) {
      // Leaves the checking state on screen before the error handler runs.
      render();
      base::async::reportUncaughtError(e);
      return;
    }
    // An update found by the check needs no second click. Returning at once keeps clear of the
    // members in case onUpdate took the sheet down.
    if (verdictOffersUpdate(evaluating.value())) {
      if (inputs_.onUpdate) inputs_.onUpdate();
      return;
    }
    // Draws from verdict(), not from the completed value, so the check must publish its verdict
    // before it completes.
    render();
  });
}

// Packing order is the order on screen. The widget is packed before the move, as w is empty
// afterwards.
void SettingsAboutSheet::add(std::unique_ptr<Gtk::Widget> w) {
  content_.pack_start(*w, Gtk::PACK_SHRINK);
  parts_.push_back(std::move(w));
}

}  // namespace clientcore::settings
