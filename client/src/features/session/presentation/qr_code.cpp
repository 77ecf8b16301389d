#include "client/src/features/session/presentation/qr_code.h"

#include <qrencode.h>

#include <memory>

namespace clientcore::session {

QrModules encodeQr(const std::string& text) {
  QrModules modules;
  if (text.empty()) return modules;
  // Byte mode over the exact bytes, so the link round-trips whatever characters it holds.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) return modules;
  modules.size = code->width;
  modules.dark.resize(static_cast<size_t>(code->width) * code->width);
  for (size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
  return modules;
}

}  // namespace clientcore::session
