#include "base/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace kestova {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at bytes[i], or 0 when it is ill-formed; *subpart gets
// the length of the maximal subpart to replace in that case (at least 1).
size_t valid_sequence_length(std::string_view bytes, size_t i, size_t* subpart) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  const uint8_t lead = b(i);
  *subpart = 1;
  if (lead < 0x80) return 1;
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= bytes.size()) return 0;
    const uint8_t c = b(i + k);
    const bool good = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!good) return 0;
    *subpart = k + 1;
  }
  return need;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // Note texts are long and mostly ASCII: runs of ASCII are stepped over 8 bytes at a time, and
  // a multi-byte sequence is checked in place.
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  const auto continuation = [&](size_t k) { return (p[k] & 0xC0) == 0x80; };
  size_t i = 0;
  while (i < n) {
    for (uint64_t w; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, sizeof w);
      if (const uint64_t high = w & kHigh; high != 0) {
        if constexpr (std::endian::native == std::endian::little) {
          // The lowest set bit marks the first byte that is not ASCII.
          i += static_cast<size_t>(std::countr_zero(high)) / 8;
        }
        break;
      }
    }
    while (i < n && p[i] < 0x80) ++i;
    if (i == n) break;
    const uint8_t lead = p[i];
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (i + 1 >= n || !continuation(i + 1)) return false;
      i += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (i + 2 >= n || !continuation(i + 2)) return false;
      const uint8_t second = p[i + 1];
      const uint8_t lo = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
      const uint8_t hi = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
      if (second < lo || second > hi) return false;
      i += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (i + 3 >= n || !continuation(i + 2) || !continuation(i + 3)) return false;
      const uint8_t second = p[i + 1];
      const uint8_t lo = lead == 0xF0 ? 0x90 : 0x80;  // no overlong forms
      const uint8_t hi = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
      if (second < lo || second > hi) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0, subpart;
  while (i < bytes.size()) {
    const size_t n = valid_sequence_length(bytes, i, &subpart);
    if (n == 0) {
      out += kReplacement;
      i += subpart;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

size_t utf8_sequence_length(std::string_view bytes, size_t i) {
  size_t subpart;
  return valid_sequence_length(bytes, i, &subpart);
}

size_t whole_lines_end(std::string_view bytes) {
  if (const size_t feed = bytes.rfind('\n'); feed != std::string_view::npos) return feed + 1;
  size_t lead = bytes.size();
  for (int k = 0; k < 4 && lead > 0; ++k) {
    --lead;
    if ((static_cast<uint8_t>(bytes[lead]) & 0xC0) != 0x80) break;
  }
  if (lead < bytes.size() && utf8_sequence_length(bytes, lead) == 0) return lead;
  return bytes.size();
}

namespace {

// The UTF-8 of U+10FF80 to U+10FFFF: F4 8F BE 80..BF and F4 8F BF 80..BF.
bool is_escape_at(std::string_view bytes, size_t i) {
  return i + 3 < bytes.size() && bytes[i] == '\xF4' && bytes[i + 1] == '\x8F' &&
         (bytes[i + 2] == '\xBE' || bytes[i + 2] == '\xBF') &&
         (static_cast<uint8_t>(bytes[i + 3]) & 0xC0) == 0x80;
}

void append_escape(std::string& out, uint8_t byte) {
  const uint32_t cp = 0x10FF00u + byte;
  out += static_cast<char>(0xF0 | (cp >> 18));
  out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

}  // namespace

std::string escaped_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes) && bytes.find("\xF4\x8F") == std::string_view::npos) {
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t i = 0, subpart;
  while (i < bytes.size()) {
    const size_t n = valid_sequence_length(bytes, i, &subpart);
    const size_t escaped = n == 0 ? subpart : is_escape_at(bytes, i) ? n : 0;
    if (escaped > 0) {
      for (size_t k = 0; k < escaped; ++k) append_escape(out, static_cast<uint8_t>(bytes[i + k]));
      i += escaped;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string unescaped_utf8(std::string_view text) {
  if (text.find("\xF4\x8F") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (is_escape_at(text, i)) {
      const uint32_t low = (static_cast<uint8_t>(text[i + 2]) & 0x3F) << 6 |
                           (static_cast<uint8_t>(text[i + 3]) & 0x3F);
      out += static_cast<char>(low & 0xFF);  // 0xF80..0xFFF: the byte is the low eight bits
      i += 4;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace kestova
