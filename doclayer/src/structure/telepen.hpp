#pragma once

// Telepen barcodes, which the QR code and barcode reader does not know: a bit stream of even-parity ASCII bytes
// drawn with narrow and wide bars and spaces, between the start character '_' and the stop character 'z', with a
// modulo-127 check character before the stop. A DLE character switches the rest of the symbol to numeric mode,
// where each character carries two digits (or one digit and 'X').

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doclayer/src/model/geometry.hpp"

namespace varno::doclayer {

// One symbol found: its text and the two ends of a scan line across it, in pixels of the raster.
struct TelepenHit {
  std::string text;
  PointF first;
  PointF last;
};

// Every Telepen symbol crossed by a row or a column of an 8-bit grey raster (width × height bytes, row-major), read
// in both directions; each symbol once, at the middle of the lines that read it.
std::vector<TelepenHit> read_telepen(const std::vector<std::uint8_t> &pixels, std::uint32_t width,
                                     std::uint32_t height);

// The text of the characters between the start and the stop character (the check character last, 7-bit values);
// nothing when the check fails or a character has no meaning in its mode.
std::optional<std::string> telepen_text(const std::vector<std::uint8_t> &values);

} // namespace varno::doclayer
