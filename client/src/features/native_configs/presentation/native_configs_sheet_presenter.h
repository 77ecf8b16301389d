#pragma once

// How a page opens the "Router & TV" sheet without knowing how it is shown.

#include "base/async/future.h"

namespace clientcore::native_configs {

class NativeConfigsSheetPresenter {
 public:
  virtual ~NativeConfigsSheetPresenter() = default;
  // Shows the sheet; completes when it closes.
  virtual base::async::Future<void> showNativeConfigsSheet() = 0;
};

}  // namespace clientcore::native_configs
