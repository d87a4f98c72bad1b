#include "base/unicode_text.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include <unicode/uchar.h>

namespace kestova {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kCapitalIWithDot = 0x0130;

// Eight ASCII bytes with A-Z lowered. Neither sum carries into the next byte, because every
// byte is below 0x80.
inline uint64_t lower_ascii_word(uint64_t word) {
  const uint64_t at_least_a = word + (0x80 - 'A') * kOnes;
  const uint64_t beyond_z = word + (0x7F - 'Z') * kOnes;
  return word | ((at_least_a & ~beyond_z & kHighBits) >> 2);
}

inline char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The code point at `i` and its length in bytes; length 0 when the sequence there is not
// well-formed (overlong forms, surrogates and values past U+10FFFF included).
struct Decoded {
  char32_t code_point = 0;
  size_t length = 0;
};

Decoded decode(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t value;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  if (i + length > text.size()) return {};
  for (size_t k = 1; k < length; ++k) {
    const uint8_t c = byte(i + k);
    if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return {};
    value = (value << 6) | (c & 0x3F);
  }
  return {value, length};
}

// The code point that ends just before `end` in text known to be well-formed up to there.
Decoded decode_before(std::string_view text, size_t end) {
  size_t start = end - 1;
  while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  return decode(text, start);
}

size_t encode(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

bool is_case_ignorable(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE);
}
bool is_cased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }

// The Final_Sigma condition for the capital sigma at [at, at + 2): a cased letter before it and
// none after it, case-ignorable characters skipped on both sides. Text after the sigma that is
// not well-formed ends the look ahead (the caller then drops the whole text anyway).
bool ends_word(std::string_view text, size_t at) {
  bool cased_before = false;
  for (size_t i = at; i > 0;) {
    const Decoded d = decode_before(text, i);
    if (d.length == 0) break;
    i -= d.length;
    if (is_case_ignorable(d.code_point)) continue;
    cased_before = is_cased(d.code_point);
    break;
  }
  if (!cased_before) return false;
  for (size_t i = at + 2; i < text.size();) {
    const Decoded d = decode(text, i);
    if (d.length == 0) break;
    i += d.length;
    if (is_case_ignorable(d.code_point)) continue;
    return !is_cased(d.code_point);
  }
  return true;
}

}  // namespace

std::optional<std::string> to_lowercase(std::string_view text) {
  LowercaseBuffer buffer;
  const auto lowered = buffer.lower(text);
  if (!lowered) return std::nullopt;
  return std::string(*lowered);
}

std::optional<std::string_view> LowercaseBuffer::lower(std::string_view text) {
  // ASCII keeps its length; the longest growth is 2 bytes becoming 3. Room for that, plus the
  // longest single mapping, so the ASCII loop below never checks for space.
  const size_t needed = text.size() + text.size() / 2 + 8;
  if (needed > capacity_) {
    capacity_ = needed + needed / 4;
    data_ = std::make_unique_for_overwrite<char[]>(capacity_);
  }
  const char* in = text.data();
  char* out = data_.get();
  const size_t n = text.size();
  size_t i = 0, o = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, in + i, sizeof word);
      if ((word & kHighBits) != 0) break;
      word = lower_ascii_word(word);
      std::memcpy(out + o, &word, sizeof word);
      i += 8;
      o += 8;
    }
    if (i >= n) break;
    if (static_cast<uint8_t>(in[i]) < 0x80) {
      out[o++] = lower_ascii(in[i++]);
      continue;
    }
    const Decoded d = decode(text, i);
    if (d.length == 0) return std::nullopt;
    if (o + 4 > capacity_) {
      // Not reached with the mappings known today (see above); kept so that a table that
      // grows a character further cannot write past the end.
      auto larger = std::make_unique_for_overwrite<char[]>(capacity_ * 2);
      std::memcpy(larger.get(), data_.get(), o);
      data_ = std::move(larger);
      capacity_ *= 2;
      out = data_.get();
    }
    if (d.code_point == kCapitalSigma) {
      o += encode(ends_word(text, i) ? 0x03C2 : 0x03C3, out + o);
    } else if (d.code_point == kCapitalIWithDot) {
      out[o++] = 'i';
      o += encode(0x0307, out + o);
    } else {
      o += encode(static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.code_point))), out + o);
    }
    i += d.length;
  }
  return std::string_view(out, o);
}

}  // namespace kestova
