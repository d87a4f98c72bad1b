/*
 * Merges two edited versions against their common base, for note text and for metadata. Text is
 * settled at once when a side is unchanged; otherwise each side is reduced to one hunk in base
 * line numbers, and the two hunks are spliced into the base unless they overlap or would run lines
 * together. Metadata is decided key by key, with metadata_values_equal telling which side moved
 * away from the base.
 */
#include "sync/three_way_merge.h"

#include <algorithm>
#include <set>

namespace kestova {

std::vector<std::string_view> split_note_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t feed = text.find('\n', begin);
    // Keeps the feed in the line: "a\nb" gives "a\n" and "b", while "a\n" gives one line, since
    // begin then equals the size and the loop ends.
    const size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

LineHunk diff_line_hunk(const std::vector<std::string_view>& base,
                        const std::vector<std::string_view>& other) {
  const size_t shorter = std::min(base.size(), other.size());
  size_t prefix = 0;
  while (prefix < shorter && base[prefix] == other[prefix]) ++prefix;
  size_t suffix = 0;
  // The bound keeps a line from being matched twice. With base a, a and other a, the prefix is 1
  // and the suffix must stay 0, giving the deletion [1, 2); a suffix of 1 would make the range
  // copied below run backwards.
  while (suffix < shorter - prefix &&
         base[base.size() - 1 - suffix] == other[other.size() - 1 - suffix]) {
    ++suffix;
  }
  LineHunk hunk;
  hunk.start = prefix;
  hunk.end = base.size() - suffix;
  hunk.lines.assign(other.begin() + static_cast<std::ptrdiff_t>(prefix),
                    other.end() - static_cast<std::ptrdiff_t>(suffix));
  return hunk;
}

namespace {

NoteMergeOutcome conflict_of(std::string_view base, std::string_view local,
                             std::string_view incoming) {
  return {std::string(local),
          StoredNoteConflict{std::string(local), std::string(base), std::string(incoming)}};
}

// Appends lines to the merged text. A line without its line feed may only be the last one:
// anything appended after it would run on in the same line.
class MergedText {
 public:
  void append(std::string_view line) {
    if (line.empty()) return;
    // Tested before appending, while the last byte is still that of the previous line. The flag
    // stays set, and the caller then discards the text.
    if (!text_.empty() && text_.back() != '\n') glued_ = true;
    text_ += line;
  }
  template <class Lines>
  void append_range(const Lines& lines, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) append(lines[i]);
  }

  bool glued() const { return glued_; }
  std::string take() { return std::move(text_); }
  void reserve(size_t size) { text_.reserve(size); }

 private:
  std::string text_;
  bool glued_ = false;
};

}  // namespace

NoteMergeOutcome merge_note_text(std::string_view base, std::string_view local,
                                 std::string_view incoming) {
  // These three tests come before the one for an empty base, so a note that only one side filled
  // in is taken over without a conflict.
  if (local == base) return {std::string(incoming), std::nullopt};
  if (incoming == base) return {std::string(local), std::nullopt};
  if (local == incoming) return {std::string(local), std::nullopt};
  // Without a common base there is nothing to merge line by line.
  if (base.empty()) return conflict_of(base, local, incoming);

  const auto base_lines = split_note_lines(base);
  const LineHunk local_hunk = diff_line_hunk(base_lines, split_note_lines(local));
  const LineHunk incoming_hunk = diff_line_hunk(base_lines, split_note_lines(incoming));
  // The ranges are half-open, so neighbours pass: [1, 2) and [2, 3) are both applied, as are an
  // insertion [1, 1) and a replacement [1, 2). An insertion at 1 inside [0, 3) conflicts.
  if (incoming_hunk.start < local_hunk.end && local_hunk.start < incoming_hunk.end) {
    return conflict_of(base, local, incoming);
  }

  // In text order. At one start a pure insertion comes before a replacement, and of two
  // insertions at one line the incoming lines come first.
  const LineHunk* first = &incoming_hunk;
  const LineHunk* second = &local_hunk;
  if (std::pair(local_hunk.start, local_hunk.end) <
      std::pair(incoming_hunk.start, incoming_hunk.end)) {
    std::swap(first, second);
  }

  MergedText merged;
  merged.reserve(local.size() + incoming.size());
  merged.append_range(base_lines, 0, first->start);
  merged.append_range(first->lines, 0, first->lines.size());
  // Sorted and not overlapping, the hunks leave this stretch of base untouched. For base a, b, c,
  // d with [0, 1) becoming A and [2, 3) becoming C, the result is A, b, C, d.
  merged.append_range(base_lines, first->end, second->start);
  merged.append_range(second->lines, 0, second->lines.size());
  merged.append_range(base_lines, second->end, base_lines.size());
  if (merged.glued()) return conflict_of(base, local, incoming);
  return {merged.take(), std::nullopt};
}

bool metadata_values_equal(const json& a, const json& b) {
  const auto is_integer = [](const json& v) {
    return v.is_number_integer();  // signed or unsigned
  };
  // Integers are handled before the type check below, because the JSON library gives signed and
  // unsigned numbers different types even when their values agree.
  if (is_integer(a) || is_integer(b)) {
    if (!is_integer(a) || !is_integer(b)) return false;
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
      return a.get<uint64_t>() == b.get<uint64_t>();
    }
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const json& u = a.is_number_unsigned() ? a : b;
      const json& s = a.is_number_unsigned() ? b : a;
      // The sign is tested first, as -1 cast to unsigned would equal the largest uint64_t.
      return s.get<int64_t>() >= 0 &&
             static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
    }
    return a.get<int64_t>() == b.get<int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) return a.get<double>() == b.get<double>();
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!metadata_values_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const auto other = b.find(key);
      if (other == b.end() || !metadata_values_equal(value, *other)) return false;
    }
    return true;
  }
  return a == b;  // null, boolean, string (bytes)
}

namespace {

// Returns a reference, so the null for an absent key is static and outlives the call.
const json& member_or_null(const json& object, const std::string& key) {
  static const json null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// Local's tags in their order, then each incoming tag that is not already there.
json union_of_tags(const json& local, const json& incoming) {
  json out = json::array();
  if (local.is_array()) {
    for (const auto& tag : local) out.push_back(tag);
  }
  if (incoming.is_array()) {
    for (const auto& tag : incoming) {
      // Searches the growing result, so repeats in incoming are added once, while repeats in local
      // stay: a, a with b, b, a gives a, a, b.
      const bool present = std::any_of(out.begin(), out.end(), [&](const json& have) {
        return metadata_values_equal(have, tag);
      });
      if (!present) out.push_back(tag);
    }
  }
  return out;
}

}  // namespace

json merge_metadata_objects(const json& base, const json& local, const json& incoming) {
  if (!base.is_object() || !local.is_object() || !incoming.is_object()) {
    const bool take_incoming =
        metadata_values_equal(local, base) || metadata_values_equal(local, incoming);
    return take_incoming ? incoming : local;
  }
  std::set<std::string> keys;
  for (const json* side : {&base, &local, &incoming}) {
    for (const auto& [key, value] : side->items()) keys.insert(key);
  }
  json merged = json::object();
  for (const std::string& key : keys) {
    const json& b = member_or_null(base, key);
    const json& l = member_or_null(local, key);
    const json& i = member_or_null(incoming, key);
    json value;
    // A removed key reads as null and so counts as a change: if local dropped it and incoming left
    // it alone, the next branch picks local's null and the key goes.
    if (metadata_values_equal(l, b)) {
      value = i;
    } else if (metadata_values_equal(i, b) || metadata_values_equal(l, i)) {
      value = l;
    } else if (key == "tags") {
      // The base is not consulted: from a, b, with local a and incoming a, b, c, the result is a,
      // b, c, so the tag local removed returns.
      value = union_of_tags(l, i);
    } else {
      value = l;
    }
    if (!value.is_null()) merged[key] = std::move(value);
  }
  return merged;
}

}  // namespace kestova
