#pragma once

#include <string>
#include <vector>

namespace clientcore::session {

// A QR code as its module grid, row by row; true is a dark module. No quiet zone.
struct QrModules {
  int size = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<size_t>(y * size + x)]; }
};

// The text in byte mode with error correction level M; an empty grid when it cannot be encoded.
QrModules encodeQr(const std::string& text);

}  // namespace clientcore::session
