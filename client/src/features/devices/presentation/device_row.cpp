/*
 * Builds one device row in a single pass in the constructor: icon tile, then a column with name
 * and subtitle, then the release button. Optional parts are created or packed only when the device
 * calls for them, and the look and row state are read during construction and not kept. A change
 * of state therefore needs a new row. Clicks reach the caller's callback only through an enabled
 * button.
 */
#include "client/src/features/devices/presentation/device_row.h"

#include <atk/atk.h>

#include "client/src/features/devices/presentation/device_row_model.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"
#include "packages/ui_kit/src/components/component_style.h"

namespace clientcore::devices {
namespace {

constexpr int kTileSize = 32;
constexpr int kIconSize = 18;
constexpr int kButtonMinSize = 48;

// Lets a label wrap to a given number of lines and then end in an ellipsis. The line limit takes
// effect only with both wrapping and ellipsizing on, and WRAP_WORD_CHAR also breaks inside a word
// too long for the line.
void clamp(Gtk::Label& label, int lines) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_lines(lines);
  label.set_ellipsize(Pango::ELLIPSIZE_END);
  // Without a width to wrap at, a long name would widen the sheet instead of wrapping.
  label.set_max_width_chars(1);
  // The natural width is now about one character, so the label must expand to get the room the row
  // has left.
  label.set_hexpand(true);
}

}  // namespace

DeviceRow::DeviceRow(const DeviceRowLook& look, const DeviceRowState& row,
                     std::function<void()> onRelease)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14),
      tile_(kTileSize, kTileSize, 8, look.theme.tokens().accentSoft()),
      trailing_(Gtk::ORIENTATION_HORIZONTAL, 8),
      column_(Gtk::ORIENTATION_VERTICAL, 2),
      nameLine_(Gtk::ORIENTATION_HORIZONTAL, 8) {
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  // The cast gives both branches a common type, so the result is a reference to one of the two
  // objects above and not a copy. Both must stay in scope while it is used.
  const l10n::AppLocalizations& l10n =
      look.russian ? static_cast<const l10n::AppLocalizations&>(ru) : en;
  const account::Device& device = row.device;
  brisel::setWidgetKey(*this, "devices.device." + device.deviceRef);

  Gtk::Image* icon = brisel::makeSymbolicIcon(std::string(deviceIconName(deviceIcon(device))),
                                              kIconSize, look.theme.tokens().accent);
  tile_.add(*icon);
  tile_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(tile_, Gtk::PACK_SHRINK);

  name_.set_text(deviceName(l10n, device));
  name_.get_style_context()->add_class(brisel::BriselTheme::roleClass("title-small"));
  clamp(name_, 2);
  nameLine_.pack_start(name_, Gtk::PACK_EXPAND_WIDGET);
  // The pill keeps its own size while the name takes the rest, so a long name wraps instead of
  // pushing the pill out. For other devices current_ stays null.
  if (device.isCurrent) {
    current_ = std::make_unique<brisel::BriselStatusPill>(
        look.theme, look.russian ? "текущее" : "current", brisel::BriselStatusPillVariant::success);
    current_->set_valign(Gtk::ALIGN_CENTER);
    nameLine_.pack_start(*current_, Gtk::PACK_SHRINK);
  }
  column_.pack_start(nameLine_, Gtk::PACK_SHRINK);

  const auto subtitle = deviceSubtitle(l10n, look.russian ? "ru" : "en", device, look.now);
  // Without a subtitle the label exists but is not packed, so it takes no space and show_all does
  // not reach it.
  if (subtitle) {
    subtitle_.set_text(*subtitle);
    subtitle_.get_style_context()->add_class(brisel::BriselTheme::roleClass("body-small"));
    brisel::setWidgetCss(subtitle_, "color: " + look.theme.tokens().secondaryText.css() + ";");
    clamp(subtitle_, 2);
    column_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  }
  column_.set_valign(Gtk::ALIGN_CENTER);
  trailing_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(trailing_, Gtk::PACK_EXPAND_WIDGET);

  if (device.canRelease) {
    release_ = std::make_unique<Gtk::Button>();
    release_->get_style_context()->add_class("flat");
    release_->set_size_request(kButtonMinSize, kButtonMinSize);
    release_->set_valign(Gtk::ALIGN_CENTER);
    // While a release is running no handler is connected at all, so a second click cannot start
    // another one.
    if (row.isReleasing) {
      release_->set_label(look.russian ? "Освобождаем…" : "Freeing up…");
      release_->set_sensitive(false);
    } else {
      release_->set_label(look.russian ? "Освободить" : "Free");
      // A missing callback disables the button as well. When releaseEnabled is false the handler
      // may still be connected, and the insensitive button is what keeps clicks from reaching it.
      release_->set_sensitive(row.releaseEnabled && onRelease != nullptr);
      if (onRelease) release_->signal_clicked().connect(onRelease);
    }
    brisel::setWidgetKey(*release_, "devices.release." + device.deviceRef);
    trailing_.pack_start(*release_, Gtk::PACK_SHRINK);
  }
  // GTK 3 widgets start hidden, so this comes last, once everything is packed.
  show_all();
}

}  // namespace clientcore::devices
