#pragma once

// The TV pairing card: a spinner while a code is fetched or the sign-in runs, the QR code with
// the user code and its countdown while pending, and the new-code button after expiry or failure.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <memory>
#include <optional>
#include <string>

#include "base/state/provider_container.h"
#include "client/l10n/app_localizations.h"
#include "client/src/features/session/application/tv_pairing_controller.h"
#include "client/src/features/session/presentation/tv_pairing_texts.h"
#include "client/src/features/shell/qr_code.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/panel.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::session {

class TvPairingPanel : public Gtk::Box {
 public:
  static constexpr int kCrossFadeMs = 200;
  static constexpr int kQrSide = 152;

  // `container` must outlive the panel; `webBase` is the build's web base URL.
  TvPairingPanel(base::state::ProviderContainer& container, std::string webBase,
                 const l10n::AppLocalizations& l10n, const brisel::BriselTheme& theme,
                 const brisel::BriselAccessibilityPreferences& prefs);
  ~TvPairingPanel() override;

  // Shows the state; nothing changes for a state equal to the last one but the countdown.
  void render(const TvPairingState& state);
  // The page the card shows for the status, by its automation key.
  std::string visibleKey() const;
  bool crossFading() const { return stack_.get_transition_running(); }

 protected:
  void on_map() override;
  void on_unmap() override;

 private:
  void updateCountdown();
  void startAfterFirstFrame();

  base::state::ProviderContainer& container_;
  std::string webBase_;
  tv_pairing_panel::TvPairingTexts texts_;

  Gtk::Stack stack_;
  Gtk::Box gettingCode_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Spinner gettingSpinner_;
  Gtk::Label gettingLabel_;
  Gtk::Box signingIn_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Spinner signingSpinner_;
  Gtk::Label signingLabel_;
  Gtk::Box pending_{Gtk::ORIENTATION_HORIZONTAL, 24};
  shell::QrCodeArea qr_{kQrSide};
  Gtk::Box pendingText_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label title_;
  Gtk::Label instructions_;
  Gtk::Label userCode_;
  Gtk::Label countdown_;
  Gtk::Box retry_{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Label retryLabel_;
  brisel::BriselSecondaryButton newCode_;
  brisel::BriselPanel card_;

  std::optional<TvPairingState> shown_;
  // 1 while mapped; the deferred start reads it to start only while the panel is still shown.
  std::shared_ptr<int> mapped_ = std::make_shared<int>(0);
  std::weak_ptr<TvPairingController> controller_;
  base::state::ProviderSubscription subscription_;
  sigc::connection firstFrame_;
  sigc::connection ticker_;
};

}  // namespace clientcore::session
