#include "client/app/branded_startup_frame.h"

#include "client/src/features/shell/desktop_shell_scaffold.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"

namespace clientcore::app {

BrandedStartupFrame::BrandedStartupFrame(const brisel::BriselTheme& theme, bool russian,
                                         bool reducedMotion)
    : hero_(theme,
            home::HomeConnectionHeroInputs{
                home::HomeDisplayPhase::connecting, russian ? "Загрузка…" : "Loading…",
                russian ? "Восстанавливаем сессию" : "Restoring your session", reducedMotion}),
      scaffold_(theme, body_, brisel::BriselScaffoldMode::home) {
  brisel::setWidgetKey(hero_, "startup.branded_frame");
  body_.set_valign(Gtk::ALIGN_CENTER);
  body_.set_halign(Gtk::ALIGN_CENTER);
  body_.set_vexpand(true);
  body_.pack_start(hero_, Gtk::PACK_EXPAND_PADDING);
  pack_start(scaffold_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

}  // namespace clientcore::app
