#pragma once

// The "Router & TV" sheets: the list of the account's native configs, the add sheet and the
// config sheet with the QR code, the router script chips and Copy, each drawing its model. The
// add and config sheets and the remove dialog open over the list on the shell's modal host.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "client/src/features/native_configs/presentation/native_configs_sheet_model.h"
#include "client/src/features/shell/modal_presenter.h"
#include "client/src/features/shell/qr_code.h"
#include "client/src/features/shell/snack_bar_presenter.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/components/text_field.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::native_configs {

// Where the sheets are shown and what they speak with. The presenters must outlive every sheet
// shown with them; `snacks` may be null (no snack bars then).
struct NativeConfigsSheetContext {
  shell::ModalPresenter* modal = nullptr;
  shell::SnackBarPresenter* snacks = nullptr;
  const brisel::BriselTheme* theme = nullptr;
  brisel::BriselAccessibilityPreferences prefs;
  bool russian = false;
  NativeConfigsServices services;
};

class NativeConfigsSheet : public Gtk::Box {
 public:
  explicit NativeConfigsSheet(NativeConfigsSheetContext context);
  ~NativeConfigsSheet() override;
  const NativeConfigsListModel& model() const { return *model_; }

 private:
  void render();

  NativeConfigsSheetContext context_;
  std::shared_ptr<NativeConfigsListModel> model_;
  Gtk::Label title_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 8};
};

class AddNativeConfigSheet : public Gtk::Box {
 public:
  AddNativeConfigSheet(NativeConfigsSheetContext context,
                       std::function<void(const NativeConfig&)> close);
  ~AddNativeConfigSheet() override;
  const AddNativeConfigModel& model() const { return *model_; }
  brisel::BriselTextField& nameField() { return name_; }

 private:
  void render();
  void create();

  NativeConfigsSheetContext context_;
  std::shared_ptr<AddNativeConfigModel> model_;
  Gtk::Box segments_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::ToggleButton router_;
  Gtk::ToggleButton tv_;
  brisel::BriselTextField name_;
  Gtk::Box tail_{Gtk::ORIENTATION_VERTICAL, 12};
  bool rendering_ = false;
};

class NativeConfigQrSheet : public Gtk::Box {
 public:
  static constexpr int kSquare = 248;
  static constexpr int kMargin = 14;

  NativeConfigQrSheet(NativeConfigsSheetContext context, NativeConfig config);
  ~NativeConfigQrSheet() override;
  const NativeConfigQrModel& model() const { return *model_; }
  const shell::QrCodeArea& qr() const { return qr_; }

 private:
  void render();
  void copy();

  NativeConfigsSheetContext context_;
  std::shared_ptr<NativeConfigQrModel> model_;
  Gtk::Label title_;
  Gtk::Label hint_;
  Gtk::Box square_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Stack stack_;
  Gtk::Spinner spinner_;
  Gtk::Box failed_{Gtk::ORIENTATION_VERTICAL, 0};
  shell::QrCodeArea qr_{kSquare - 2 * kMargin};
  Gtk::Box tail_{Gtk::ORIENTATION_VERTICAL, 12};
  bool rendering_ = false;
};

// Shows the list sheet; completes when it closes.
base::async::Future<void> showNativeConfigsSheet(NativeConfigsSheetContext context);
// Shows the add sheet; completes with the issued config, or with none when it was dismissed.
base::async::Future<std::optional<NativeConfig>> showAddNativeConfigSheet(
    NativeConfigsSheetContext context);
// Shows the config sheet of one config; completes when it closes.
base::async::Future<void> showNativeConfigQrSheet(NativeConfigsSheetContext context,
                                                  NativeConfig config);
// Asks "Remove “…”?"; completes with the answer, no when dismissed.
base::async::Future<bool> confirmNativeConfigRemoval(NativeConfigsSheetContext context,
                                                     const NativeConfig& config);

}  // namespace clientcore::native_configs
