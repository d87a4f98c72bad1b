/*
 * Wraps PCRE2 so that a pattern is compiled once and then searched many times. Each search borrows
 * a match block, runs the pattern and, in find, copies the group offsets into a Match, so the
 * block can be reused at once. find_all repeats find from a moving start, and replace_all stitches
 * its output from those matches. A Match only points into the subject and at its Regex, so both
 * must outlive it, and the Regex must stay where it is.
 */
#include "base/regex.h"

// Must come before pcre2.h, which uses it to map the generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <memory>

#include <pcre2.h>

namespace kestova {

struct Regex::Code {
  pcre2_code* code = nullptr;
  uint32_t pairs = 0;  // groups + 1: the ovector pairs a match fills
  ~Code() { pcre2_code_free(code); }
};

namespace {

constexpr size_t kUnset = PCRE2_UNSET;

// Match data for one search. Patterns with few groups share one block per thread, so the many
// short searches of a note listing do not allocate each time.
class MatchData {
 public:
  static constexpr uint32_t kSharedPairs = 32;

  explicit MatchData(uint32_t pairs) {
    if (pairs <= kSharedPairs) {
      // Created on a thread's first search and freed when the thread ends. Two MatchData alive on
      // one thread would overwrite each other's results, so offsets must be copied out before the
      // next search.
      thread_local const std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> shared(
          pcre2_match_data_create(kSharedPairs, nullptr), pcre2_match_data_free);
      data_ = shared.get();
    } else {
      data_ = owned_ = pcre2_match_data_create(pairs, nullptr);
    }
  }
  // owned_ is null when the shared block is used, and freeing null does nothing.
  ~MatchData() { pcre2_match_data_free(owned_); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;

  pcre2_match_data* get() const { return data_; }

 private:
  pcre2_match_data* data_ = nullptr;
  pcre2_match_data* owned_ = nullptr;
};

int match(pcre2_code* code, std::string_view subject, size_t start, pcre2_match_data* data) {
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                       data, nullptr);
  // A match that exhausts the JIT stack is run again by the interpreter, which does not use that
  // stack, instead of being reported as a failure.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                     PCRE2_NO_JIT, data, nullptr);
  }
  return rc;
}

// Length by lead byte, cut to what is left of the text. At the end it returns 1, which pushes
// find_all's start past the size and ends its loop.
size_t utf8_char_length(std::string_view s, size_t at) {
  if (at >= s.size()) return 1;
  const unsigned char c = static_cast<unsigned char>(s[at]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return std::min(n, s.size() - at);
}

}  // namespace

// On failure code_ stays null, and every search tests for that first. PCRE2_DOLLAR_ENDONLY stops
// "$" from matching before a final newline.
Regex::Regex(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY, &err,
                    &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    error_ = reinterpret_cast<const char*>(buf);
    return;
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // an interpreter fallback stays if JIT fails
  code_ = std::make_unique<Code>();
  code_->code = code;
  uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  code_->pairs = groups + 1;
}

// Defaulted here because unique_ptr needs the complete Code to destroy it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;

// The whole subject is passed along with the offset, so lookbehinds see the text before start and
// "^" does not match at a later start.
std::optional<Regex::Match> Regex::find(std::string_view subject, size_t start) const {
  if (!code_ || start > subject.size()) return std::nullopt;
  const MatchData data(code_->pairs);
  const int rc = match(code_->code, subject, start, data.get());
  if (rc < 0) return std::nullopt;
  const uint32_t pairs = code_->pairs;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  Match m;
  m.subject_ = subject;
  m.regex_ = this;
  m.spans_.reserve(pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    // rc is one more than the highest group that was set. For (a)|(b)|(c) on "b" it is 3: group 1
    // is unset by its offset, group 3 by lying beyond rc.
    const bool set = i < static_cast<uint32_t>(rc == 0 ? pairs : rc) && ov[2 * i] != kUnset;
    m.spans_.emplace_back(set ? ov[2 * i] : kUnset, set ? ov[2 * i + 1] : kUnset);
  }
  return m;
}

bool Regex::is_match(std::string_view subject) const {
  if (!code_) return false;
  const MatchData data(code_->pairs);
  return match(code_->code, subject, 0, data.get()) >= 0;
}

// For "a*" on "baa" the matches are 0-0, 1-3 and 3-3; the last moves start to 4, past the size.
std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  size_t start = 0;
  while (start <= subject.size()) {
    auto m = find(subject, start);
    if (!m) break;
    // After an empty match the search moves on by one character, so it cannot repeat.
    start = m->end() > m->begin() ? m->end() : m->end() + utf8_char_length(subject, m->end());
    out.push_back(std::move(*m));
  }
  return out;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match&)>& replace) const {
  std::string out;
  size_t copied = 0;
  // All matches are collected before the first callback, so replace may itself search.
  for (const auto& m : find_all(subject)) {
    out.append(subject.substr(copied, m.begin() - copied));
    out += replace(m);
    copied = m.end();
  }
  out.append(subject.substr(copied));
  return out;
}

int Regex::group_number(std::string_view name) const {
  if (!code_) return -1;
  // PCRE2 wants a terminated name, which a string_view does not promise.
  const std::string key(name);
  return pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
}

std::optional<std::string_view> Regex::Match::group(size_t index) const {
  if (index >= spans_.size() || spans_[index].first == kUnset) return std::nullopt;
  return subject_.substr(spans_[index].first, spans_[index].second - spans_[index].first);
}

std::optional<std::string_view> Regex::Match::group(std::string_view name) const {
  const int n = regex_ ? regex_->group_number(name) : -1;
  if (n < 0) return std::nullopt;
  return group(static_cast<size_t>(n));
}

std::optional<std::string_view> Regex::Match::first_nonempty(
    std::initializer_list<size_t> indexes) const {
  for (size_t i : indexes) {
    auto g = group(i);
    if (g && !g->empty()) return g;
  }
  return std::nullopt;
}

}  // namespace kestova
