/*
 * Compares to_lowercase and LowercaseBuffer with ICU's own full lower-casing. One test sends each
 * Unicode character through both by itself, another joins random pieces so that neighbours affect
 * the result, and a table spells out the final-sigma rule by hand. The remaining tests cover
 * ill-formed UTF-8, which gives no value, and one buffer used for texts of very different sizes.
 */
#include "base/unicode_text.h"

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace kestova {
namespace {

std::string utf8(char32_t c) {
  // U8_APPEND_UNSAFE checks neither bounds nor validity and writes up to four bytes, so the string
  // is made four long first and cut to the written length afterwards.
  std::string out(4, '\0');
  int32_t length = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(out.data()), length, static_cast<UChar32>(c));
  out.resize(static_cast<size_t>(length));
  return out;
}

// ICU's own full lower-casing of a whole string in the root locale: the reference.
std::string icu_lowercase(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  // UTF-8 text never needs more UTF-16 units than it has bytes; the extra four keep the buffer
  // non-empty for an empty text.
  std::u16string wide(text.size() * 2 + 4, u'\0');
  int32_t wide_length = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  std::u16string lower(wide.size() * 3, u'\0');
  const int32_t lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                            wide.data(), wide_length, "", &status);
  // One UTF-16 unit takes at most three bytes in UTF-8, and a surrogate pair takes four for its
  // two units.
  std::string out(static_cast<size_t>(lower_length) * 3 + 4, '\0');
  int32_t out_length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(), lower_length,
              &status);
  // ICU functions return at once when status already holds a failure, so this one check covers all
  // three calls.
  EXPECT_TRUE(U_SUCCESS(status)) << text;
  out.resize(static_cast<size_t>(out_length));
  return out;
}

TEST(Lowercase, EveryCharacterAloneMatchesTheFullMapping) {
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are code points but not characters: they have no well-formed UTF-8 form to lower.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = utf8(static_cast<char32_t>(c));
    const auto lowered = to_lowercase(text);
    ASSERT_TRUE(lowered.has_value()) << std::hex << c;
    ASSERT_EQ(*lowered, icu_lowercase(text)) << std::hex << c;
    // The lowering buffer reserves half as much again as the text; no mapping grows more.
    ASSERT_LE(lowered->size() * 2, text.size() * 3) << std::hex << c;
  }
}

// A sigma becomes ς when a cased letter stands before it and none follows, with case-ignorable
// characters skipped on both sides. In ΑΣ.Β the full stop is skipped and Β follows, giving σ; in
// ΑΣ1 the digit is neither cased nor ignorable, so the result is ς.
TEST(Lowercase, SigmaEndsAWordOnlyAfterACasedLetter) {
  const struct {
    const char* text;
    const char* lowered;
  } cases[] = {
      {"ΟΔΟΣ", "οδος"},   {"ΟΔΟΣ ΣΑ", "οδος σα"},   {"Σ", "σ"},   {"ΑΣ.", "ας."},
      {"ΑΣ.Β", "ασ.β"},   {"Α'Σ'", "α'ς'"},         {"1Σ", "1σ"}, {"ΑΣ1", "ας1"},
      {"AΣb", "aσb"},     {"ΑΣ\u0301", "ας\u0301"},  // a combining mark is case-ignorable
      {"İx", "i\u0307x"}, {"ÄBC", "äbc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lowercase(c.text), c.lowered) << c.text;
    EXPECT_EQ(icu_lowercase(c.text), c.lowered) << c.text;  // the cases themselves are right
  }
}

TEST(Lowercase, RandomMixedTextsMatchTheFullMapping) {
  // Letters of several scripts, sigmas, case-ignorable and cased neighbours, long ASCII runs.
  const std::string pieces[] = {"A",
                                "z",
                                "Hello World ",
                                "Σ",
                                "σ",
                                "ς",
                                "'",
                                ".",
                                "\u0301",
                                "İ",
                                "Ⱥ",
                                "ẞ",
                                "Ω",
                                "日",
                                " ",
                                "ÄÖÜ",
                                "𐐀",
                                "1",
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  // Both bounds are inclusive, hence the size less one.
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += pieces[pick(random)];
    ASSERT_EQ(to_lowercase(text), icu_lowercase(text)) << text;
  }
}

TEST(Lowercase, IllFormedTextHasNoLowerCase) {
  // The last two cases put the bad bytes after letters that could be lowered: the whole result is
  // withheld, not cut to a lowered prefix.
  const std::string cases[] = {
      "\xFF",   "abc\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ABCDEFGH\xE2\x82",
      "ΑΣ\xFF",
  };
  for (const auto& text : cases) EXPECT_EQ(to_lowercase(text), std::nullopt) << text;
}

TEST(Lowercase, BufferIsReusedAcrossTextsOfEverySize) {
  // The long text comes first, so anything it left behind would show in the short results after
  // it.
  LowercaseBuffer buffer;
  const std::string long_text(100000, 'Q');
  EXPECT_EQ(buffer.lower(long_text), std::string(100000, 'q'));
  EXPECT_EQ(buffer.lower("ȺȺȺ"), "ⱥⱥⱥ");  // each grows from 2 bytes to 3
  EXPECT_EQ(buffer.lower(""), "");
  EXPECT_EQ(buffer.lower("\xFF"), std::nullopt);
}

}  // namespace
}  // namespace kestova
