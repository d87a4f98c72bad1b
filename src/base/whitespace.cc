#include "base/whitespace.h"

#include <cstdint>

namespace kestova {
namespace {

bool is_whitespace_code_point(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the well-formed sequence of exactly `bytes`, or nothing (as U+FFFFFFFF).
uint32_t decode(std::string_view bytes) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const auto continuation = [&](size_t i) { return (b(i) & 0xC0) == 0x80; };
  switch (bytes.size()) {
    case 1:
      return b(0) < 0x80 ? b(0) : UINT32_MAX;
    case 2:
      // C0 and C1 would start an overlong form of an ASCII character.
      if ((b(0) & 0xE0) != 0xC0 || b(0) < 0xC2 || !continuation(1)) return UINT32_MAX;
      return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    case 3:
      if ((b(0) & 0xF0) != 0xE0 || !continuation(1) || !continuation(2)) return UINT32_MAX;
      if (b(0) == 0xE0 && b(1) < 0xA0) return UINT32_MAX;  // overlong
      return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    default:
      return UINT32_MAX;
  }
}

// Every white-space character is one to three bytes long.
size_t whitespace_at_start(std::string_view text) {
  for (size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (is_whitespace_code_point(decode(text.substr(0, n)))) return n;
  }
  return 0;
}

size_t whitespace_at_end(std::string_view text) {
  for (size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (is_whitespace_code_point(decode(text.substr(text.size() - n)))) return n;
  }
  return 0;
}

}  // namespace

std::string_view trim_start_whitespace(std::string_view text) {
  while (const size_t n = whitespace_at_start(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_end_whitespace(std::string_view text) {
  while (const size_t n = whitespace_at_end(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim_whitespace(std::string_view text) {
  return trim_end_whitespace(trim_start_whitespace(text));
}

}  // namespace kestova
