// Pictures in memory as 8-bit RGBA pixels, read from and written as PNG (through libpng's
// simplified interface), and resampled with a separable Lanczos filter of window 3. Used for
// window screenshots; nothing here knows about windows. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestova {

// Rows top to bottom, each pixel R, G, B, A with straight (not premultiplied) alpha.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes
};

// Any PNG (palette, grey, with or without alpha, 8 or 16 bits) as 8-bit RGBA. Errors: libpng's
// own text for data that is not a PNG image or is damaged.
Result<RgbaImage> decode_png(std::string_view bytes);

// An 8-bit RGBA PNG of the image. Errors: libpng's text.
Result<std::string> encode_png(const RgbaImage& image);

// The image resampled to exactly `width` × `height` (both at least 1) with the Lanczos-3 kernel
// in both directions, widened by the scale factor when shrinking so that every source pixel
// counts. Colours are filtered premultiplied by their alpha, so transparent pixels lend no colour
// to their neighbours; results are rounded and clamped to 0..255.
RgbaImage resize_lanczos3(const RgbaImage& image, uint32_t width, uint32_t height);

}  // namespace kestova
