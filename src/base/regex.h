// Regular expressions over UTF-8 text (PCRE2): "(?i)", named groups written (?P<name>...),
// Unicode-aware \s, \d, \w and \b, leftmost-first matching, "^" and "$" only at the ends of the
// searched text, and non-overlapping iteration from left to right. Text that is not valid
// UTF-8 is searched without failing.
//
// A compiled Regex is immutable and may be shared by all threads; each search uses its own
// match data. Fixed patterns are compiled once, on first use, and never freed
// (`static const Regex& re = *new Regex(...)`): a worker thread may still be searching with one
// while the process ends, and a pattern freed by the exit would crash it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestova {

class Regex {
 public:
  // One match: the matched text and the byte ranges of its groups.
  class Match {
   public:
    std::string_view text() const { return group(0).value_or(std::string_view()); }
    size_t begin() const { return spans_[0].first; }
    size_t end() const { return spans_[0].second; }
    // The text of group `index`, or nothing when the group did not take part in the match.
    std::optional<std::string_view> group(size_t index) const;
    std::optional<std::string_view> group(std::string_view name) const;
    // The first group of `indexes` that took part and is not empty.
    std::optional<std::string_view> first_nonempty(std::initializer_list<size_t> indexes) const;

   private:
    friend class Regex;
    std::string_view subject_;
    std::vector<std::pair<size_t, size_t>> spans_;  // npos for a group that did not take part
    const Regex* regex_ = nullptr;
  };

  // Compiles `pattern`; check ok() (a pattern that does not compile matches nothing).
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool ok() const { return code_ != nullptr; }
  const std::string& error() const { return error_; }

  // True when the pattern matches anywhere in `subject`.
  bool is_match(std::string_view subject) const;
  // The first match at or after byte `start`.
  std::optional<Match> find(std::string_view subject, size_t start = 0) const;
  // Every non-overlapping match, left to right.
  std::vector<Match> find_all(std::string_view subject) const;
  // `subject` with every non-overlapping match replaced by what `replace` returns for it.
  std::string replace_all(std::string_view subject,
                          const std::function<std::string(const Match&)>& replace) const;

 private:
  int group_number(std::string_view name) const;

  struct Code;
  std::unique_ptr<Code> code_;
  std::string error_;
};

}  // namespace kestova
