#pragma once

// The two kinds of update action the notice's tests show: the managed Linux installer and a
// download page.

#include <string>

#include "client/src/features/updates/application/update_cta.h"

namespace clientcore::updates::testing {

inline UpdateCta linuxInstaller() {
  return UpdateCta{.kind = UpdateCtaKind::linuxInstaller,
                   .url = "https://downloads.vantorell.app/linux/vantorell.deb",
                   .label = "Установить пакет Linux (.deb)",
                   .installMode = UpdateInstallMode::downloadAndInstall,
                   .sha256 = std::string(64, 'a'),
                   .expectedPublisher = "Vantorell"};
}

inline UpdateCta downloadPage() {
  return UpdateCta{.kind = UpdateCtaKind::directDownload,
                   .url = "https://vantorell.app/download/linux",
                   .label = "Открыть страницу загрузки Linux"};
}

}  // namespace clientcore::updates::testing
