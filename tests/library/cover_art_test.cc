/*
 * Checks that cover art comes out of MP3, FLAC and MP4 files as a data URL, or as no value at all.
 * Each test writes its audio file into the fixture's temporary folder, usually through a writer
 * from audio_fixtures.h, and compares the whole URL, so MIME type and Base64 text are checked
 * together. The pictures hold one to three plain letters, which keeps the expected Base64 short
 * enough to work out by hand.
 */
#include "library/cover_art.h"

#include <gtest/gtest.h>

#include "library/audio_fixtures.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::FixturePicture;
using testing::TempDir;

constexpr int kFront = 3;
constexpr int kBack = 4;

// "Man" is "TWFu" in Base64; one and two bytes left over need "==" and "=".
const FixturePicture kFrontJpeg{kFront, "image/jpeg", "Man"};
const FixturePicture kBackPng{kBack, "image/png", "Ma"};

class CoverArtTest : public ::testing::Test {
 protected:
  TempDir tmp_;
};

TEST_F(CoverArtTest, Id3v2PrefersTheFrontCoverOverEarlierPictures) {
  const auto mp3 = tmp_ / "song.mp3";
  // The back cover goes in first, so a reader that took the first picture would answer image/png.
  testing::write_mp3(mp3, {kBackPng, kFrontJpeg});
  EXPECT_EQ(read_cover_art_data_url(mp3), "data:image/jpeg;base64,TWFu");

  // The writer starts the file over; with no front cover left, the back cover is used.
  testing::write_mp3(mp3, {kBackPng});
  EXPECT_EQ(read_cover_art_data_url(mp3), "data:image/png;base64,TWE=");
}

TEST_F(CoverArtTest, MimeTextsAreWrittenAsTheTagGivesThem) {
  const auto mp3 = tmp_ / "song.mp3";
  testing::write_mp3(mp3, {{kFront, "image/jpg", "M"}});
  // image/jpg is expected back as image/jpeg, while the custom type below passes through
  // unchanged.
  EXPECT_EQ(read_cover_art_data_url(mp3), "data:image/jpeg;base64,TQ==");

  testing::write_mp3(mp3, {{kFront, "image/x-custom", "Man"}});
  EXPECT_EQ(read_cover_art_data_url(mp3), "data:image/x-custom;base64,TWFu");

  // The chosen picture decides: without a MIME type there is no cover, even beside others.
  testing::write_mp3(mp3, {{kFront, "", "Man"}, kBackPng});
  EXPECT_EQ(read_cover_art_data_url(mp3), std::nullopt);
}

TEST_F(CoverArtTest, FlacPictureBlocks) {
  const auto flac = tmp_ / "song.flac";
  testing::write_flac(flac, {kBackPng, kFrontJpeg});
  EXPECT_EQ(read_cover_art_data_url(flac), "data:image/jpeg;base64,TWFu");
}

TEST_F(CoverArtTest, Mp4CoverArt) {
  const auto m4a = tmp_ / "song.m4a";
  testing::write_m4a_with_png_cover(m4a, "Man");
  EXPECT_EQ(read_cover_art_data_url(m4a), "data:image/png;base64,TWFu");
}

TEST_F(CoverArtTest, NoCoverForFilesWithoutPicturesOrTags) {
  const auto mp3 = tmp_ / "plain.mp3";
  testing::write_mp3(mp3, {});
  EXPECT_EQ(read_cover_art_data_url(mp3), std::nullopt);
  EXPECT_EQ(read_cover_art_data_url(tmp_.write("image.png", "\x89PNG\r\n\x1a\n")), std::nullopt);
  // A matching extension is not enough: the content must parse as audio.
  EXPECT_EQ(read_cover_art_data_url(tmp_.write("broken.mp3", "not audio")), std::nullopt);
  EXPECT_EQ(read_cover_art_data_url(tmp_ / "missing.flac"), std::nullopt);
  EXPECT_EQ(read_cover_art_data_url(tmp_.mkdir("folder.mp3")), std::nullopt);
}

}  // namespace
}  // namespace kestova
