#pragma once

// The free-trial sheet: an address, then the mailed link opened on this device or its code
// pasted here. It draws its model and follows the e-mail trial controller's state; a redeemed
// trial closes it.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <string>

#include "base/state/provider_container.h"
#include "client/src/features/onboarding/presentation/email_trial_sheet_model.h"
#include "client/src/features/shell/modal_presenter.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/components/text_field.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::onboarding {

class EmailTrialSheet : public Gtk::Box {
 public:
  // `close` takes the sheet off the screen; `container` must outlive the sheet.
  EmailTrialSheet(const brisel::BriselTheme& theme, base::state::ProviderContainer& container,
                  bool russian, brisel::BriselAccessibilityPreferences prefs,
                  std::function<void()> close);
  ~EmailTrialSheet() override;

  const EmailTrialSheetModel& model() const { return *model_; }
  brisel::BriselTextField& emailField() { return email_; }
  brisel::BriselTextField& codeField() { return code_; }

 private:
  void render();
  void send();
  void submitCode();

  const brisel::BriselTheme& theme_;
  bool russian_;
  brisel::BriselAccessibilityPreferences prefs_;
  std::shared_ptr<EmailTrialSheetModel> model_;
  brisel::BriselTextField email_;
  brisel::BriselTextField code_;
  Gtk::Label title_;
  // Rebuilt on every change; the two fields stay, so typing is never interrupted.
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 12};
  bool focusEmail_ = true;
  base::state::ProviderSubscription subscription_;
};

// Opens the sheet on the modal host; the returned presentation keeps it shown until it is closed
// (by the person, or by a redeemed trial). `closed` runs once it is off the screen.
class EmailTrialSheetPresentation {
 public:
  EmailTrialSheetPresentation(shell::ModalPresenter& modal, const brisel::BriselTheme& theme,
                              base::state::ProviderContainer& container, bool russian,
                              brisel::BriselAccessibilityPreferences prefs,
                              std::function<void()> closed);
  ~EmailTrialSheetPresentation();
  bool shown() const { return presentation_ && presentation_->shown(); }
  EmailTrialSheet* sheet() { return sheet_.get(); }
  void close();

 private:
  std::unique_ptr<EmailTrialSheet> sheet_;
  std::shared_ptr<shell::ModalPresenter::Presentation> presentation_;
  std::function<void()> closed_;
};

}  // namespace clientcore::onboarding
