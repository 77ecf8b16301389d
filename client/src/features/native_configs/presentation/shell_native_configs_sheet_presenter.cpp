/*
 * Shows the native configs sheet from a context filled at construction, adding the services looked
 * up in the provider container at each call.
 */
#include "client/src/features/native_configs/presentation/shell_native_configs_sheet_presenter.h"

namespace clientcore::native_configs {

ShellNativeConfigsSheetPresenter::ShellNativeConfigsSheetPresenter(
    shell::ModalPresenter& modal, shell::SnackBarPresenter* snacks,
    base::state::ProviderContainer& container, const brisel::BriselTheme& theme, bool russian,
    brisel::BriselAccessibilityPreferences prefs)
    : container_(container) {
  context_.modal = &modal;
  context_.snacks = snacks;
  context_.theme = &theme;
  context_.prefs = prefs;
  context_.russian = russian;
}

base::async::Future<void> ShellNativeConfigsSheetPresenter::showNativeConfigsSheet() {
  // Read when shown: the control-plane client may have been rebuilt since.
  NativeConfigsSheetContext context = context_;
  // Set on the copy only, so context_ holds no services from an earlier showing and each call
  // looks them up afresh.
  context.services = nativeConfigsServicesOf(container_);
  return native_configs::showNativeConfigsSheet(std::move(context));
}

}  // namespace clientcore::native_configs
