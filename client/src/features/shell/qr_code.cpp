#include "client/src/features/shell/qr_code.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace clientcore::shell {

QrModules encodeQr(const std::string& text) {
  QrModules modules;
  if (text.empty()) return modules;
  // Byte mode over the exact bytes, so the text round-trips whatever characters it holds.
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

QrCodeArea::QrCodeArea(int side) { set_size_request(side, side); }

void QrCodeArea::setText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  modules_ = encodeQr(text);
  queue_draw();
}

void QrCodeArea::clear() {
  std::fill(text_.begin(), text_.end(), '\0');
  text_.clear();
  modules_ = {};
  queue_draw();
}

void paintQr(const Cairo::RefPtr<Cairo::Context>& cr, const QrModules& modules, int side) {
  // The tile is white whatever the theme: readers expect dark modules on a light ground.
  cr->set_source_rgb(1, 1, 1);
  cr->rectangle(0, 0, side, side);
  cr->fill();
  if (modules.size == 0) return;
  // Whole pixels per module keep the edges sharp; what is left widens the quiet zone.
  const int module = std::max(1, side / (modules.size + 2 * kQrQuietZone));
  const int offset = (side - module * modules.size) / 2;
  cr->set_source_rgb(0, 0, 0);
  for (int y = 0; y < modules.size; ++y) {
    for (int x = 0; x < modules.size; ++x) {
      if (modules.at(x, y)) cr->rectangle(offset + x * module, offset + y * module, module, module);
    }
  }
  cr->fill();
}

bool QrCodeArea::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  paintQr(cr, modules_, std::min(get_allocated_width(), get_allocated_height()));
  return true;
}

}  // namespace clientcore::shell
