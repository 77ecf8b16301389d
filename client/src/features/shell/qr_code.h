#pragma once

// QR codes of the screens that hand a text to another device: the encoder (libqrencode) and
// the area that draws one.

#include <gtkmm/drawingarea.h>

#include <string>
#include <vector>

namespace clientcore::shell {

// A QR code as its module grid, row by row; true is a dark module. No quiet zone.
inline constexpr int kQrQuietZone = 4;

struct QrModules {
  int size = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<size_t>(y * size + x)]; }
};

// The text in byte mode with error correction level M; an empty grid when it cannot be encoded
// (too long for any QR version, or empty).
QrModules encodeQr(const std::string& text);

// Paints the modules as the area draws them: a white tile of `side` pixels, dark modules of whole
// pixels, the rest of the tile as quiet zone (at least four modules).
void paintQr(const Cairo::RefPtr<Cairo::Context>& cr, const QrModules& modules, int side);

// The QR code of a text: dark modules on a white tile with a quiet zone of four modules, whole
// pixels per module. A text that cannot be encoded leaves the tile white.
class QrCodeArea : public Gtk::DrawingArea {
 public:
  explicit QrCodeArea(int side);
  void setText(const std::string& text);
  const std::string& text() const { return text_; }
  const QrModules& modules() const { return modules_; }
  // Forgets the text, so nothing of it stays in memory once the screen is done with it.
  void clear();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string text_;
  QrModules modules_;
};

}  // namespace clientcore::shell
