/*
 * Converts between PNG bytes and 8-bit RGBA pixels in memory, and resizes such pixels with a
 * Lanczos filter. Decoding and encoding go through libpng's simplified interface, with failures
 * returned as text. Resizing works out the weights for each axis once, then filters across and
 * down in separate passes that share a float buffer. Colours are weighted by their alpha in
 * between, and divided by it again at the end. Pixels are tightly packed throughout, four bytes
 * each, row after row from the start of the buffer.
 */
#include "appcore/png_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <png.h>

namespace kestova {
namespace {

constexpr double kLanczosWindow = 3.0;

std::string png_error_text(const png_image& image, const char* fallback) {
  return image.message[0] != '\0' ? std::string(image.message) : std::string(fallback);
}

double lanczos3(double x) {
  x = std::fabs(x);
  // At zero the formula below would divide zero by zero; its limit there is 1.
  if (x < 1e-9) return 1.0;
  if (x >= kLanczosWindow) return 0.0;
  const double pi_x = std::numbers::pi * x;
  // The value turns negative between 1 and 2: at 1.5 it is 3 * -1 * 1 / 22.2, about -0.135. These
  // negative parts keep edges sharp but can push results out of range.
  return kLanczosWindow * std::sin(pi_x) * std::sin(pi_x / kLanczosWindow) / (pi_x * pi_x);
}

// The source pixels that make up one destination pixel along one axis, with their weights
// (which add up to 1).
struct Taps {
  // weights[k] belongs to source pixel first + k.
  uint32_t first = 0;
  std::vector<float> weights;
};

// Finds the contributing source pixels for each target pixel; source must be at least 1. Going
// from 100 to 50, target pixel 10 has its centre at 21 and a support of 6, so it draws on source
// pixels 15 to 26.
std::vector<Taps> taps_for(uint32_t source, uint32_t target) {
  const double scale = static_cast<double>(source) / target;
  // Shrinking widens the kernel so that it still covers every source pixel.
  const double stretch = std::max(scale, 1.0);
  const double support = kLanczosWindow * stretch;
  std::vector<Taps> all(target);
  for (uint32_t i = 0; i < target; ++i) {
    // Pixel centres lie at half positions, which keeps the image from shifting when its size
    // changes.
    const double center = (i + 0.5) * scale;
    const auto left = static_cast<int64_t>(std::max(0.0, std::floor(center - support)));
    const auto right = static_cast<int64_t>(std::min<double>(source, std::ceil(center + support)));
    Taps& taps = all[i];
    taps.first = static_cast<uint32_t>(left);
    double sum = 0;
    std::vector<double> weights;
    for (int64_t j = left; j < right; ++j) {
      const double w = lanczos3((j + 0.5 - center) / stretch);
      weights.push_back(w);
      sum += w;
    }
    if (weights.empty() || std::fabs(sum) < 1e-12) {
      // Cannot happen for a kernel that is 1 at its centre; the nearest pixel then stands in.
      taps.first = std::min<uint32_t>(static_cast<uint32_t>(center), source - 1);
      taps.weights = {1.0f};
      continue;
    }
    taps.weights.reserve(weights.size());
    // Near the borders part of the kernel falls outside the image. Dividing by the sum makes up
    // for that, so a flat area keeps its brightness right to the edge.
    for (double w : weights) taps.weights.push_back(static_cast<float>(w / sum));
  }
  return all;
}

uint8_t to_byte(float value) {
  // The filter can overshoot, so 260.4 becomes 255 and -3 becomes 0 instead of wrapping round.
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

Result<RgbaImage> decode_png(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return fail(png_error_text(image, "The data is not a PNG image."));
  }
  // Makes libpng convert palette, grey and 16-bit images to 8-bit RGBA. It must be set before
  // PNG_IMAGE_SIZE, which depends on it: 16 by 16 pixels need 1024 bytes.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    const std::string message = png_error_text(image, "The PNG image could not be read.");
    png_image_free(&image);
    return fail(message);
  }
  return out;
}

Result<std::string> encode_png(const RgbaImage& source) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = source.width;
  image.height = source.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // This first call encodes the image without storing it, just to learn the size; the second call
  // writes into a buffer of that size.
  if (!png_image_write_get_memory_size(image, size, 0, source.pixels.data(), 0, nullptr)) {
    return fail(png_error_text(image, "The PNG image could not be encoded."));
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, source.pixels.data(), 0, nullptr)) {
    return fail(png_error_text(image, "The PNG image could not be encoded."));
  }
  // size now holds the number of bytes actually written.
  out.resize(size);
  return out;
}

// Filters across first, then down: 100 by 100 to 50 by 50 passes through a buffer 50 wide and 100
// high.
RgbaImage resize_lanczos3(const RgbaImage& image, uint32_t width, uint32_t height) {
  const uint32_t source_width = image.width;
  const uint32_t source_height = image.height;
  const std::vector<Taps> across = taps_for(source_width, width);
  const std::vector<Taps> down = taps_for(source_height, height);

  // Horizontal pass into premultiplied floats: `height` rows of the source, `width` wide.
  std::vector<float> rows(static_cast<size_t>(width) * source_height * 4);
  for (uint32_t y = 0; y < source_height; ++y) {
    const uint8_t* in = image.pixels.data() + static_cast<size_t>(y) * source_width * 4;
    float* out = rows.data() + static_cast<size_t>(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const Taps& taps = across[x];
      float r = 0, g = 0, b = 0, a = 0;
      for (size_t k = 0; k < taps.weights.size(); ++k) {
        const uint8_t* p = in + (static_cast<size_t>(taps.first) + k) * 4;
        // Weighting by alpha keeps the hidden colour of transparent pixels out of the result. An
        // opaque red of 200 and a transparent pixel at weight 0.5 each give r = 25500 and a =
        // 127.5, which ends as red 200 with alpha 128.
        const float alpha = p[3] * taps.weights[k];
        r += p[0] * alpha;
        g += p[1] * alpha;
        b += p[2] * alpha;
        a += alpha;
      }
      // Colours are kept premultiplied, scaled by 255.
      out[x * 4 + 0] = r;
      out[x * 4 + 1] = g;
      out[x * 4 + 2] = b;
      out[x * 4 + 3] = a;
    }
  }

  // Vertical pass, then back to straight alpha.
  RgbaImage result;
  result.width = width;
  result.height = height;
  result.pixels.resize(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    const Taps& taps = down[y];
    uint8_t* out = result.pixels.data() + static_cast<size_t>(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      float r = 0, g = 0, b = 0, a = 0;
      for (size_t k = 0; k < taps.weights.size(); ++k) {
        // The buffer is already `width` wide, so a step down one source row is `width` pixels.
        const float* p = rows.data() + ((static_cast<size_t>(taps.first) + k) * width + x) * 4;
        const float w = taps.weights[k];
        r += p[0] * w;
        g += p[1] * w;
        b += p[2] * w;
        a += p[3] * w;
      }
      // This also catches zero and negative sums, so the divisions below have a divisor of at
      // least 0.5.
      if (a < 0.5f) {  // rounds to fully transparent: no colour to keep
        std::memset(out + x * 4, 0, 4);
        continue;
      }
      out[x * 4 + 0] = to_byte(r / a);
      out[x * 4 + 1] = to_byte(g / a);
      out[x * 4 + 2] = to_byte(b / a);
      out[x * 4 + 3] = to_byte(a);
    }
  }
  return result;
}

}  // namespace kestova
