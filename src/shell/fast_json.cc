/*
 * Parses JSON by recursive descent in one forward pass, with nlohmann's parser as the fallback.
 * Reader moves a cursor over a view of the text; its read methods start on the first character of
 * a value and, on success, leave the cursor just past it. A false from one of them unwinds through
 * its callers to read(), which returns nothing, and parse_json_quickly() then parses the whole
 * text again from the start. A failing method may therefore leave the cursor and a half-built
 * value as they are.
 */
#include "shell/fast_json.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "base/utf8.h"

namespace kestova {
namespace {

using nlohmann::json;

// Bounds the recursion, and so the stack used. The outermost container is depth 1, so 256 nested
// arrays are read here and a 257th makes the reader give up.
constexpr int kMaxDepth = 256;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The value, or nothing where the general parser must decide.
  std::optional<json> read() {
    json value;
    skip_space();
    if (!read_value(value, 0)) return std::nullopt;
    skip_space();
    // Text left after the value, as in "1 2", is not one JSON value.
    if (pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  uint8_t at(size_t i) const { return static_cast<uint8_t>(text_[i]); }
  bool more() const { return pos_ < text_.size(); }

  void skip_space() {
    while (more()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // `depth` counts the containers already open around this value; scalars do not add to it.
  bool read_value(json& out, int depth) {
    if (!more()) return false;
    switch (text_[pos_]) {
      case '{':
        return read_object(out, depth + 1);
      case '[':
        return read_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!read_string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        return read_literal("true", json(true), out);
      case 'f':
        return read_literal("false", json(false), out);
      case 'n':
        return read_literal("null", json(nullptr), out);
      default:
        return read_number(out);
    }
  }

  bool read_literal(std::string_view word, json value, json& out) {
    // substr() clips at the end of the text, so a cut-off "tru" compares unequal. In "truex" the
    // word matches and the caller then stops at the x.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    out = std::move(value);
    return true;
  }

  // Numbers are short: the general parser reads each, so their types and values are its own.
  bool read_number(json& out) {
    const size_t start = pos_;
    while (more()) {
      const char c = text_[pos_];
      // Takes a run of characters that may occur in a number, in whatever order; a malformed run
      // such as "1-2" is refused by the parse below.
      if ((c < '0' || c > '9') && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') break;
      ++pos_;
    }
    // An empty run means that no value starts here. This also catches the trailing comma in
    // "[1,]", where read_value() arrives at the bracket.
    if (pos_ == start) return false;
    out = json::parse(text_.substr(start, pos_ - start), nullptr, /*allow_exceptions=*/false);
    return !out.is_discarded();
  }

  bool read_object(json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;  // '{'
    out = json::object();
    skip_space();
    if (more() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      // A comma must be followed by another key, so {"a":1,} fails here.
      if (!more() || text_[pos_] != '"') return false;
      std::string key;
      if (!read_string(key)) return false;
      skip_space();
      if (!more() || text_[pos_] != ':') return false;
      ++pos_;
      skip_space();
      json value;
      if (!read_value(value, depth)) return false;
      out[std::move(key)] = std::move(value);  // a later member of the same name wins
      skip_space();
      if (!more()) return false;
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] != '}') return false;
      ++pos_;
      return true;
    }
  }

  bool read_array(json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;  // '['
    out = json::array();
    skip_space();
    if (more() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      json value;
      if (!read_value(value, depth)) return false;
      out.push_back(std::move(value));
      skip_space();
      if (!more()) return false;
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] != ']') return false;
      ++pos_;
      return true;
    }
  }

  // Four hexadecimal digits at `i`, or nothing.
  std::optional<uint32_t> hex4(size_t i) const {
    if (i + 4 > text_.size()) return std::nullopt;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text_[i + k];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return v;
  }

  // Appends `cp` as UTF-8: 0xE9 gives C3 A9. read_string() has already refused lone surrogates and
  // joined pairs, so the largest value is 0x10FFFF, which fits four bytes.
  static void append_code_point(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The position of the quote that closes the string whose text goes on at `from` (past a
  // backslash's escaped character), or npos.
  size_t closing_quote(size_t from) const {
    // A quote is escaped when an odd number of backslashes stands right before it: one in \", but
    // two in \\", where the quote closes the string. `from` must not lie inside an escape, or the
    // count would be off by one.
    for (size_t at = from;;) {
      const size_t quote = text_.find('"', at);
      if (quote == std::string_view::npos) return quote;
      size_t backslashes = 0;
      while (quote - backslashes > from && text_[quote - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return quote;
      at = quote + 1;
    }
  }

  bool read_string(std::string& out) {
    ++pos_;  // '"'
    // The closing quote bounds the copy; a string without escapes is copied once.
    bool sized = false;
    for (;;) {
      size_t run = pos_;
      while (run < text_.size()) {
        // Eight ASCII bytes without a quote, backslash or control character at a time.
        if (run + 8 <= text_.size()) {
          uint64_t word;
          // memcpy allows a load from an unaligned position. Byte order does not matter, since the
          // test asks only whether some byte is flagged.
          std::memcpy(&word, text_.data() + run, sizeof word);
          const uint64_t high = word & 0x8080808080808080ull;
          // Subtracting 0x20 sets the top bit of a byte below it: a line feed, 0x0A, becomes 0xEA,
          // while 'A', 0x41, becomes 0x21. A borrow can wrongly flag a higher byte, but only when
          // a lower one is rightly flagged, so the verdict on the word holds.
          const uint64_t control = (word - 0x2020202020202020ull) & ~word;
          const uint64_t quote = word ^ 0x2222222222222222ull;
          const uint64_t backslash = word ^ 0x5C5C5C5C5C5C5C5Cull;
          // The XOR made a matching byte zero, and zero minus one sets its top bit.
          const uint64_t has_quote = (quote - 0x0101010101010101ull) & ~quote;
          const uint64_t has_backslash = (backslash - 0x0101010101010101ull) & ~backslash;
          if (((high | control | has_quote | has_backslash) & 0x8080808080808080ull) == 0) {
            run += 8;
            continue;
          }
        }
        const uint8_t c = at(run);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++run;
          continue;
        }
        const size_t n = utf8_sequence_length(text_, run);
        if (n == 0) return false;
        run += n;
      }
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      // Ends the reading at the end of the text or at a raw control character, which JSON allows
      // in a string only as an escape.
      if (!more() || at(pos_) < 0x20) return false;
      if (text_[pos_] == '"') {
        ++pos_;
        return true;
      }
      // A backslash. A long text with escapes (a note's quotes and line ends) would otherwise
      // grow its buffer many times over; what is left of the string bounds what it still needs.
      if (!sized) {
        // Set even when no closing quote is found, so the search ahead runs at most once per
        // string and not again at each escape.
        sized = true;
        if (const size_t end = closing_quote(pos_); end != std::string_view::npos) {
          out.reserve(out.size() + (end - pos_));
        }
      }
      if (pos_ + 1 >= text_.size()) return false;
      const char e = text_[pos_ + 1];
      pos_ += 2;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          const auto first = hex4(pos_);
          if (!first) return false;
          pos_ += 4;
          uint32_t cp = *first;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              return false;
            }
            const auto second = hex4(pos_ + 2);
            if (!second || *second < 0xDC00 || *second > 0xDFFF) return false;
            // Skips the second escape whole: backslash, u and four digits.
            pos_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
          }
          append_code_point(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  // A view, not a copy: the text must outlive the reader. Decoded strings are copied out of it.
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

json parse_json_quickly(std::string_view text) {
  if (auto value = Reader(text).read()) return std::move(*value);
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace kestova
