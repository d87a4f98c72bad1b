/*
 * Derives a title in stages that depend on their order: pick one line, run the markup patterns
 * over it, blank leftover marker characters, collapse white space, then cut to length. The line is
 * chosen before it is cleaned, so a note that starts with only an image is titled by its file
 * name, not by its second line. The splitting, trimming and cutting helpers all step through the
 * text with one UTF-8 decoder and return views into their input, which must outlive them.
 */
#include "library/preview_title.h"

#include <array>
#include <vector>

#include "base/regex.h"

namespace kestova {

namespace {

// PCRE2's \s leaves out U+0085, which has the Unicode White_Space property.
#define KESTOVA_WS R"re([\s\x{85}])re"

struct TitlePattern {
  Regex regex;
  bool keep_label;  // replaced by group 1 instead of by `replacement`
  const char* replacement;
};

// Applied from first to last, each to what the previous one left. Fences precede inline code,
// which would take just two backticks of "```sh" and leave "`sh". Images precede links, or
// "![cat](c.png)" would match as a link and leave "!cat".
const std::array<TitlePattern, 8>& title_patterns() {
  static const std::array<TitlePattern, 8> patterns = {{
      {Regex(R"re(```.*$)re"), false, " "},
      {Regex(R"re(`[^`]*`)re"), false, " "},
      {Regex(R"re(!\[[^\]]*\]\([^)]*\))re"), false, " "},
      {Regex(R"re(\[([^\]]*)\]\([^)]*\))re"), true, ""},
      {Regex("^" KESTOVA_WS "{0,3}#{1,6}" KESTOVA_WS "+"), false, ""},
      {Regex("^" KESTOVA_WS "{0,3}>" KESTOVA_WS "?"), false, ""},
      {Regex("^" KESTOVA_WS "*[-*+]" KESTOVA_WS "+"), false, ""},
      {Regex("^" KESTOVA_WS R"re(*\d+\.)re" KESTOVA_WS "+"), false, ""},
  }};
  return patterns;
}

// The code point of valid UTF-8 at `i` and its length; an ill-formed byte reads as itself
// (never white space).
char32_t code_point_at(std::string_view s, size_t i, size_t* length) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  const size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A stray continuation byte, or a sequence cut short by the end of the text, counts as one byte.
  // The length is thus at least 1, so the callers' loops advance and stay within the text.
  if (n == 1 || i + n > s.size()) {
    *length = 1;
    return lead < 0x80 ? lead : 0xFFFD;
  }
  // The mask keeps the lead byte's payload bits. For E2 80 83, n is 3 and the mask 0x0F: 0x2, then
  // 0x80, then 0x2003, an em space.
  char32_t cp = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  *length = n;
  return cp;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The pieces of `s` between runs of white space, empty pieces dropped.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t length;
    if (is_white_space(code_point_at(s, i, &length))) {
      // With two white space characters in a row, `start` already equals `i` at the second, so no
      // empty piece is added.
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + length;
    }
    i += length;
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

std::string_view trim(std::string_view line) {
  const auto pieces = words(line);
  if (pieces.empty()) return {};
  // The pieces point into `line`, so pointer differences are offsets, and inner white space
  // survives: "  a  b " gives begin 2 and end 6, hence "a  b".
  const size_t begin = static_cast<size_t>(pieces.front().data() - line.data());
  const size_t end = static_cast<size_t>(pieces.back().data() - line.data()) + pieces.back().size();
  return line.substr(begin, end - begin);
}

std::string_view first_nonblank_line(std::string_view text) {
  size_t start = 0;
  // `start` may equal the size, after a final "\n" or for empty text; that pass sees an empty line
  // and the next `start` ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // A "\r" before the break is white space, so trimming takes it off.
    const std::string_view line = trim(text.substr(start, end - start));
    if (!line.empty()) return line;
    start = end + 1;
  }
  return {};
}

// At most `limit` code points of `s`.
std::string_view first_code_points(std::string_view s, size_t limit) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < limit; ++count) {
    size_t length;
    code_point_at(s, i, &length);
    i += length;
  }
  return s.substr(0, i);
}

}  // namespace

std::string preview_title_from_markdown(std::string_view text, std::string_view file_name) {
  std::string title(first_nonblank_line(text));
  for (const auto& pattern : title_patterns()) {
    title = pattern.regex.replace_all(title, [&](const Regex::Match& m) {
      if (pattern.keep_label) return std::string(m.group(1).value_or(""));
      return std::string(pattern.replacement);
    });
  }
  // Done only now because the patterns need these characters to recognize markup. They become
  // spaces rather than vanish, so "a|b" gives the two words "a b".
  for (char& c : title) {
    if (c == '#' || c == '*' || c == '>' || c == '_' || c == '|' || c == '~') c = ' ';
  }
  std::string collapsed;
  for (const auto word : words(title)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  if (collapsed.empty()) {
    std::string_view name = file_name;
    if (name.ends_with(".md")) name.remove_suffix(3);
    collapsed = name;
  }
  return std::string(first_code_points(collapsed, 64));
}

}  // namespace kestova
