/*
 * Checks PNG encoding, PNG decoding and Lanczos3 resizing on images built in memory. A test fills
 * a picture with one colour through solid, changes single pixels, runs the code under test and
 * compares the resulting bytes. The helpers rely on one layout: four bytes per pixel in the order
 * red, green, blue, alpha, with rows packed without padding.
 */
#include "appcore/png_image.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

namespace kestova {
namespace {

// Appends rgba whole for each pixel, so it must hold exactly four bytes or the buffer no longer
// fits the dimensions.
RgbaImage solid(uint32_t width, uint32_t height, std::vector<uint8_t> rgba) {
  RgbaImage image{width, height, {}};
  for (uint32_t i = 0; i < width * height; ++i) {
    image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  }
  return image;
}

// Has no bounds check: x and y must lie inside the image. In a picture 3 wide, pixel (2, 1) starts
// at byte (1 * 3 + 2) * 4 = 20.
void set_pixel(RgbaImage& image, uint32_t x, uint32_t y, std::vector<uint8_t> rgba) {
  std::memcpy(image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4, rgba.data(), 4);
}

std::vector<uint8_t> pixel(const RgbaImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// A one-channel grey PNG, as some encoders write screenshots.
std::string grey_png(uint32_t width, uint32_t height, uint8_t value) {
  png_image image;
  // The simplified libpng API needs the struct zeroed, its opaque pointer included, before the
  // version and dimensions are set.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, value);
  png_alloc_size_t size = 0;
  // The first pass only measures. This is a macro that takes the addresses of image and size
  // itself, hence no ampersands here.
  png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

TEST(PngImage, RoundTripKeepsEveryPixelAndWritesRgba8) {
  RgbaImage image = solid(3, 2, {10, 20, 30, 255});
  // Partly and fully transparent pixels show that colour and alpha come back unchanged.
  set_pixel(image, 1, 0, {200, 100, 0, 128});
  set_pixel(image, 2, 1, {0, 0, 0, 0});
  auto png = encode_png(image);
  ASSERT_TRUE(png.ok()) << png.message();
  // IHDR: bit depth at byte 24, colour type at byte 25 (6: RGBA).
  EXPECT_EQ(static_cast<uint8_t>((*png)[24]), 8);
  EXPECT_EQ(static_cast<uint8_t>((*png)[25]), 6);
  auto decoded = decode_png(*png);
  ASSERT_TRUE(decoded.ok()) << decoded.message();
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  EXPECT_EQ(decoded->pixels, image.pixels);
}

TEST(PngImage, GreyImagesAreReadAsRgba) {
  auto decoded = decode_png(grey_png(2, 2, 90));
  ASSERT_TRUE(decoded.ok()) << decoded.message();
  EXPECT_EQ(decoded->pixels, solid(2, 2, {90, 90, 90, 255}).pixels);
}

TEST(PngImage, DataThatIsNoPngIsAnError) {
  // The 40-byte prefix holds the whole signature and IHDR (8 + 25 bytes), so decoding fails only
  // after a valid start.
  for (std::string bytes :
       {std::string(), std::string("not a picture"), grey_png(4, 4, 1).substr(0, 40)}) {
    auto decoded = decode_png(bytes);
    ASSERT_FALSE(decoded.ok()) << bytes.size();
    EXPECT_FALSE(decoded.message().empty());
  }
}

TEST(Lanczos3, AnImpulseRingsWithTheKernelsLobes) {
  // Doubling one bright pixel in a dark row: values of the window-3 kernel, negative lobes
  // clamped to 0 (a window-2 kernel or a cubic would give other numbers).
  RgbaImage row = solid(7, 1, {0, 0, 0, 255});
  // Output pixel 5 has its centre at (5 + 0.5) / 2 - 0.5 = 2.25 in the source, 0.75 from the
  // bright pixel. The kernel is about 0.27 there, and 0.27 * 255 gives 69.
  set_pixel(row, 3, 0, {255, 255, 255, 255});
  const RgbaImage wide = resize_lanczos3(row, 14, 1);
  const std::vector<int> expected = {0, 2, 7, 0, 0, 69, 228, 228, 69, 0, 0, 7, 2, 0};
  for (uint32_t x = 0; x < 14; ++x) {
    EXPECT_EQ(pixel(wide, x, 0), (std::vector<uint8_t>{uint8_t(expected[x]), uint8_t(expected[x]),
                                                       uint8_t(expected[x]), 255}))
        << x;
  }
}

TEST(Lanczos3, HalvingAveragesFineDetailAndKeepsFlatColour) {
  // Alternating black and white columns become grey; a flat colour stays exactly itself.
  RgbaImage stripes = solid(2200, 20, {0, 0, 0, 255});
  for (uint32_t y = 0; y < 20; ++y) {
    for (uint32_t x = 1; x < 2200; x += 2) set_pixel(stripes, x, y, {255, 255, 255, 255});
  }
  const RgbaImage half = resize_lanczos3(stripes, 1100, 10);
  ASSERT_EQ(half.pixels.size(), 1100u * 10 * 4);
  // These columns are far enough from the borders for the kernel, 6 source pixels to each side at
  // this scale, to fit completely.
  for (uint32_t x : {10u, 550u, 1090u}) {
    EXPECT_NEAR(pixel(half, x, 5)[0], 128, 1) << x;
    EXPECT_EQ(pixel(half, x, 5)[3], 255) << x;
  }
  // Exact equality needs weights that sum to one at every output pixel, borders included.
  const RgbaImage flat = resize_lanczos3(solid(2200, 1418, {12, 200, 99, 255}), 1100, 709);
  EXPECT_EQ(flat.pixels, solid(1100, 709, {12, 200, 99, 255}).pixels);
}

TEST(Lanczos3, TransparentPixelsLendNoColour) {
  // Left half transparent red, right half opaque blue: the seam fades in alpha, stays blue.
  RgbaImage image = solid(40, 4, {255, 0, 0, 0});
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 20; x < 40; ++x) set_pixel(image, x, y, {0, 0, 255, 255});
  }
  const RgbaImage small = resize_lanczos3(image, 20, 2);
  for (uint32_t x = 0; x < 20; ++x) {
    const auto p = pixel(small, x, 1);
    // A fully transparent pixel has no visible colour, so its colour bytes are not checked.
    if (p[3] == 0) continue;
    EXPECT_LE(p[0], 1) << x;
    EXPECT_GE(p[2], 254) << x;
  }
  EXPECT_EQ(pixel(small, 0, 0)[3], 0);
  EXPECT_EQ(pixel(small, 19, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
}

}  // namespace
}  // namespace kestova
