/*
 * Builds the start-up screen in two stages. StartupPage reads the first-run status once: if it is
 * complete, or there is no container, the branded frame is built at once; otherwise a bare
 * scaffold is packed and a subscription waits for completion. Both paths end in showFrame().
 */
#include "client/app/branded_startup_frame.h"

#include "client/app/router/route_gate.h"
#include "client/src/features/shell/desktop_shell_scaffold.h"
#include "packages/ui_kit/src/accessibility/widget_key.h"

namespace clientcore::app {

// The scaffold is given body_ while that box is still empty; the hero is packed into it
// afterwards.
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

StartupPage::StartupPage(const brisel::BriselTheme& theme, bool russian,
                         base::state::ProviderContainer* container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), theme_(theme), russian_(russian) {
  brisel::setWidgetKey(*this, "startup.page");
  if (container == nullptr ||
      container->read(clientFirstRunRouteStatusProvider) == ClientFirstRunRouteStatus::complete) {
    showFrame();
    return;
  }
  bare_ =
      std::make_unique<brisel::BriselScaffold>(theme_, empty_, brisel::BriselScaffoldMode::home);
  pack_start(*bare_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
  firstRun_ = container->listen(
      clientFirstRunRouteStatusProvider,
      [this](const std::optional<ClientFirstRunRouteStatus>&, const ClientFirstRunRouteStatus& s) {
        // The frame_ check keeps a repeated "complete" from packing a second frame.
        if (s == ClientFirstRunRouteStatus::complete && !frame_) showFrame();
      });
}

void StartupPage::showFrame() {
  // Empty when called straight from the constructor. Otherwise the scaffold leaves the box before
  // it is destroyed.
  if (bare_) {
    remove(*bare_);
    bare_.reset();
  }
  frame_ = std::make_unique<BrandedStartupFrame>(theme_, russian_);
  pack_start(*frame_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

}  // namespace clientcore::app
