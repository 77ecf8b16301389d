#pragma once

// The sheet presenter of the app: the sheet on the shell's modal host, its snack bars on the
// shell's, the repository and the session of the app's provider container.

#include "base/state/provider_container.h"
#include "client/src/features/native_configs/presentation/native_configs_sheet.h"
#include "client/src/features/native_configs/presentation/native_configs_sheet_presenter.h"

namespace clientcore::native_configs {

class ShellNativeConfigsSheetPresenter final : public NativeConfigsSheetPresenter {
 public:
  // Everything given must outlive the presenter and the sheets it shows; `snacks` may be null.
  ShellNativeConfigsSheetPresenter(shell::ModalPresenter& modal, shell::SnackBarPresenter* snacks,
                                   base::state::ProviderContainer& container,
                                   const brisel::BriselTheme& theme, bool russian,
                                   brisel::BriselAccessibilityPreferences prefs = {});

  base::async::Future<void> showNativeConfigsSheet() override;

 private:
  NativeConfigsSheetContext context_;
  base::state::ProviderContainer& container_;
};

}  // namespace clientcore::native_configs
