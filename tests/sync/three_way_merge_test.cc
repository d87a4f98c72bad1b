/*
 * Checks a three-way merge of note text by lines and of metadata by keys, given a base and two
 * versions edited from it. The text tests go from splitting into lines, through finding the
 * changed range, to merging whole texts. merged() folds a merge result into one string that tables
 * can compare, checking the conflict's contents on the way. A random test predicts outcomes from
 * the edit ranges alone and builds the expected text with apply(), independently of the merge. The
 * tests share no state and can run in any order.
 */
#include "sync/three_way_merge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>

namespace kestova {
namespace {

// The text of lines written without their line feeds: "a b c" is "a\nb\nc\n".
std::string lines(std::string_view words) {
  std::string out;
  size_t begin = 0;
  while (begin < words.size()) {
    size_t end = words.find(' ', begin);
    if (end == std::string_view::npos) end = words.size();
    out.append(words.substr(begin, end - begin));
    out += '\n';
    // Steps over the space. After the last word end is words.size(), so begin lands past it and
    // the loop stops. Empty input gives no lines; two spaces in a row give an empty line.
    begin = end + 1;
  }
  return out;
}

// "clean:<text>" or "conflict".
std::string merged(std::string_view base, std::string_view local, std::string_view incoming) {
  const NoteMergeOutcome outcome = merge_note_text(base, local, incoming);
  if (!outcome.conflict) return "clean:" + outcome.text;
  // A conflict always keeps the local text and carries the three texts whole.
  EXPECT_EQ(outcome.text, local);
  // The fields go local, base, incoming, while the merge takes base, local, incoming; all three
  // are text, so a swap would still compile. Both checks are non-fatal, so the caller still gets
  // its string to compare.
  EXPECT_EQ(*outcome.conflict,
            (StoredNoteConflict{std::string(local), std::string(base), std::string(incoming)}));
  return "conflict";
}

TEST(SplitNoteLinesTest, CutsAfterEveryLineFeed) {
  using V = std::vector<std::string_view>;
  // Empty text has no lines, rather than one empty line. In the rows below, a last piece without a
  // line feed still counts as a line and a carriage return stays with its line, so joining the
  // pieces gives back the input.
  EXPECT_EQ(split_note_lines(""), V{});
  EXPECT_EQ(split_note_lines("a\nb"), (V{"a\n", "b"}));
  EXPECT_EQ(split_note_lines("a\nb\n"), (V{"a\n", "b\n"}));
  EXPECT_EQ(split_note_lines("x\r\n\n"), (V{"x\r\n", "\n"}));
}

TEST(DiffLineHunkTest, OneHunkBetweenCommonPrefixAndSuffix) {
  struct Case {
    std::vector<std::string_view> base, other;
    LineHunk hunk;
  };
  // With base a a and other a a a, the common prefix takes both base lines, so start is 2 and no
  // base line is left for a suffix: one "a" is inserted at 2. Equal inputs give an empty hunk at
  // the end of the base.
  const Case cases[] = {
      {{"a", "b", "c"}, {"a", "B", "c"}, {1, 2, {"B"}}},
      {{"a", "c"}, {"a", "x", "c"}, {1, 1, {"x"}}},
      {{"a", "b", "c"}, {"a", "c"}, {1, 2, {}}},
      {{"a", "b", "c"}, {"A", "b", "C"}, {0, 3, {"A", "b", "C"}}},  // two places, one hunk
      {{"a", "a"}, {"a", "a", "a"}, {2, 2, {"a"}}},  // the suffix stops at the prefix
      {{}, {"x"}, {0, 0, {"x"}}},
      {{"a"}, {"a"}, {1, 1, {}}},
  };
  for (const auto& c : cases) {
    const LineHunk hunk = diff_line_hunk(c.base, c.other);
    EXPECT_EQ(hunk, c.hunk) << hunk.start << ".." << hunk.end;
  }
}

TEST(MergeNoteTextTest, Table) {
  struct Case {
    const char* what;
    std::string base, local, incoming, expected;
  };
  const Case cases[] = {
      {"separate lines", lines("a b c"), lines("A b c"), lines("a b C"), "clean:" + lines("A b C")},
      {"same line changed differently", lines("a b c"), lines("a B c"), lines("a X c"),
       "conflict"},
      {"touching ranges", lines("a b c"), lines("A b c"), lines("a B c"), "clean:" + lines("A B c")},
      {"two insertions at one line: incoming first", lines("a c"), lines("a x c"), lines("a y c"),
       "clean:" + lines("a y x c")},
      {"insertion before a replacement", lines("a b c"), lines("a x b c"), lines("a Y c"),
       "clean:" + lines("a x Y c")},
      {"line added by both sides in different hunks", lines("a"), lines("a x"), lines("A a x"),
       "clean:" + lines("A a x x")},
      {"two local places around an incoming change", lines("a b c"), lines("A b C"),
       lines("a B c"), "conflict"},
      {"identical edits", lines("a b c"), lines("a Z c"), lines("a Z c"), "clean:" + lines("a Z c")},
      {"only local changed", lines("a b"), lines("a b c"), lines("a b"), "clean:" + lines("a b c")},
      {"only incoming changed", lines("a b"), lines("a b"), lines("x"), "clean:" + lines("x")},
      {"empty base, both wrote", "", "x", "y", "conflict"},
      {"empty base, local empty", "", "", "y", "clean:y"},
      {"local deleted everything, incoming edited", lines("a b c"), "", lines("a B c"),
       "conflict"},
      {"local deleted a line, incoming edited another", lines("a b c d"), lines("a c d"),
       lines("a b c D"), "clean:" + lines("a c D")},
      {"incoming deleted the line local edited", lines("a b c"), lines("a B c"), lines("a c"),
       "conflict"},
      {"line endings differ", "a\nb\nc\n", "a\r\nb\nc\n", "a\nb\nC\n", "clean:a\r\nb\nC\n"},
      {"line ending changed on the line the other side edited", "a\nb\n", "a\r\nb\n", "A\nb\n",
       "conflict"},
      {"final line without line feed, edit elsewhere", "a\nb\nc", "A\nb\nc", "a\nb\nC",
       "clean:A\nb\nC"},
      {"line feed added at the end, edit elsewhere", "a\nb", "A\nb", "a\nb\n", "clean:A\nb\n"},
      // A merge that would put a line without its line feed before another line glues two
      // lines into one ("bc"): kept as a conflict instead.
      {"local drops the final line feed, incoming appends", lines("a b"), "a\nb", lines("a b c"),
       "conflict"},
      {"incoming drops the final line feed, local appends", lines("a b"), lines("a b c"), "a\nb",
       "conflict"},
  };
  for (const auto& c : cases) EXPECT_EQ(merged(c.base, c.local, c.incoming), c.expected) << c.what;
}

// One random edit of the base lines b0..bN-1: [start, end) replaced by fresh lines that equal
// no base line and no line of the other side, so the hunk the diff finds is exactly this range.
struct Edit {
  size_t start = 0;
  size_t end = 0;
  std::vector<std::string> lines;
};

// The edits must be in text order and must not overlap, since the position only moves forward
// through the base under that condition. The pointers are borrowed for the call.
std::string apply(const std::vector<std::string>& base, const std::vector<const Edit*>& edits) {
  std::string out;
  size_t at = 0;
  for (const Edit* edit : edits) {
    for (; at < edit->start; ++at) out += base[at];
    for (const auto& line : edit->lines) out += line;
    // Skips the replaced base lines; for an insertion end equals start, so nothing is skipped.
    at = edit->end;
  }
  for (; at < base.size(); ++at) out += base[at];
  return out;
}

TEST(MergeNoteTextTest, RandomEditsMergeOrConflictAsTheirRangesSay) {
  const char* fixed = std::getenv("KESTOVA_MERGE_SEED");
  const uint32_t seed = fixed ? static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10))
                              : std::random_device{}();
  std::cout << "merge seed " << seed << " (rerun with KESTOVA_MERGE_SEED)\n";
  SCOPED_TRACE("KESTOVA_MERGE_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  // Gives 0 to n - 1. n must be at least 1, because n - 1 would wrap around for zero; the callers
  // add 1 where a count could be zero.
  const auto below = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };

  int clean = 0, conflicts = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> base_lines(1 + below(12));
    std::string base;
    for (size_t i = 0; i < base_lines.size(); ++i) base += base_lines[i] = "b" + std::to_string(i) + "\n";

    const auto random_edit = [&](const char* tag, bool needs_lines) {
      Edit edit;
      edit.start = below(base_lines.size() + 1);
      // Both ends may equal the line count, which allows appending. With 5 lines and start 3,
      // below(3) gives 0 to 2, so end is 3 to 5.
      edit.end = edit.start + below(base_lines.size() - edit.start + 1);
      size_t count = below(4);
      // An empty range with no new lines would change nothing, and the diff would find no edit
      // there. A non-empty range may stay without lines on the incoming side, as a plain deletion.
      if ((needs_lines || edit.start == edit.end) && count == 0) count = 1;
      for (size_t i = 0; i < count; ++i) edit.lines.push_back(tag + std::to_string(i) + "\n");
      return edit;
    };
    // The local side always writes lines of its own, so the two sides never agree.
    const Edit local = random_edit("L", true);
    // Both edits draw from the same generator, so changing the order or number of draws changes
    // what a printed seed reproduces.
    const Edit incoming = random_edit("I", false);
    const std::string local_text = apply(base_lines, {&local});
    const std::string incoming_text = apply(base_lines, {&incoming});
    SCOPED_TRACE("base " + base + "local " + local_text + "incoming " + incoming_text);

    // Merging a side with itself changes nothing.
    EXPECT_EQ(merged(base, local_text, local_text), "clean:" + local_text);
    EXPECT_EQ(merged(base, base, base), "clean:" + base);

    // Strict comparisons on half-open ranges: [0, 1) and [1, 2) only touch, and an insertion at
    // the edge of a range is outside it. An insertion at 2 inside [1, 3) does overlap, since 1 < 2
    // and 2 < 3.
    const bool overlap = incoming.start < local.end && local.start < incoming.end;
    if (overlap) {
      ++conflicts;
      EXPECT_EQ(merged(base, local_text, incoming_text), "conflict");
      continue;
    }
    ++clean;
    // Both changes, in text order; of two insertions at one line, the incoming one first.
    const bool local_first = std::pair(local.start, local.end) < std::pair(incoming.start, incoming.end);
    const std::string both = local_first ? apply(base_lines, {&local, &incoming})
                                         : apply(base_lines, {&incoming, &local});
    ASSERT_EQ(merged(base, local_text, incoming_text), "clean:" + both);
  }
  // Guards against a generator that hardly reaches one of the two outcomes, which would let the
  // loop pass while testing little.
  EXPECT_GT(clean, 100);
  EXPECT_GT(conflicts, 100);
}

TEST(MetadataValuesEqualTest, StructuralWithIntegersApartFromFloats) {
  struct Case {
    json a, b;
    bool equal;
  };
  // Signed and unsigned forms of the same integer are equal, but an integer and a float are not,
  // even at the same value. Order matters in arrays and not among object keys.
  const Case cases[] = {
      {1, 1.0, false},
      {1, 1u, true},
      {-1, 1u, false},
      {1.5, 1.5, true},
      {json::array({1, 2}), json::array({2, 1}), false},
      {json{{"a", 1}, {"b", 2}}, json{{"b", 2}, {"a", 1}}, true},
      {json{{"a", 1}}, json{{"a", 1.0}}, false},
      {"x", "x", true},
      {nullptr, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(metadata_values_equal(c.a, c.b), c.equal) << c.a << " " << c.b;
  }
}

TEST(MergeMetadataObjectsTest, Table) {
  struct Case {
    const char* what;
    json base, local, incoming, expected;
  };
  // An empty object is not the same base as null: it merges key by key, while a null base keeps
  // local whole.
  const json empty = json::object();
  // The tags union keeps local order and appends what local lacks: a b with c a gives a b c. Where
  // local has no tags array, the incoming one is taken, unlike other keys changed on both sides,
  // where local wins.
  const Case cases[] = {
      {"tags changed on both sides: union", json{{"tags", {"a"}}}, json{{"tags", {"a", "b"}}},
       json{{"tags", {"c", "a"}}}, json{{"tags", {"a", "b", "c"}}}},
      {"tags: local duplicates stay, incoming added once", json{{"tags", {"a"}}},
       json{{"tags", {"b", "b"}}}, json{{"tags", {"c", "c", "b"}}},
       json{{"tags", {"b", "b", "c"}}}},
      {"tags: local is not an array", json{{"tags", {"a"}}}, json{{"tags", "z"}},
       json{{"tags", {"c"}}}, json{{"tags", {"c"}}}},
      {"tags removed locally, changed remotely", json{{"tags", {"a"}}}, empty,
       json{{"tags", {"c"}}}, json{{"tags", {"c"}}}},
      {"another key changed on both sides: local wins", json{{"p", "a"}}, json{{"p", "l"}},
       json{{"p", "i"}}, json{{"p", "l"}}},
      {"local removed a key incoming left alone", json{{"p", 1}, {"q", 2}}, json{{"q", 2}},
       json{{"p", 1}, {"q", 2}}, json{{"q", 2}}},
      {"incoming removed a key local left alone", json{{"p", 1}, {"q", 2}},
       json{{"p", 1}, {"q", 2}}, json{{"q", 2}}, json{{"q", 2}}},
      {"separate keys from both sides", json{{"p", 1}}, json{{"p", 1}, {"l", true}},
       json{{"p", 2}}, json{{"l", true}, {"p", 2}}},
      {"a null value is an absent key", json{{"p", nullptr}}, json{{"p", nullptr}},
       json{{"q", nullptr}}, empty},
      {"1 against 1.0 is a change", json{{"p", 1}}, json{{"p", 1.0}}, json{{"p", 2}},
       json{{"p", 1.0}}},
      {"nested objects are taken whole", json{{"o", {{"a", 1}}}}, json{{"o", {{"a", 2}}}},
       json{{"o", {{"a", 1}, {"b", 1}}}}, json{{"o", {{"a", 2}}}}},
      {"no object base: local", nullptr, json{{"tags", {"a"}}}, json{{"tags", {"b"}}},
       json{{"tags", {"a"}}}},
      {"no object base, local agrees with incoming", nullptr, json{{"p", 1}}, json{{"p", 1}},
       json{{"p", 1}}},
      {"empty object base: key by key", empty, json{{"p", 1}, {"tags", {"a"}}},
       json{{"p", 2}, {"tags", {"b"}}}, json{{"p", 1}, {"tags", {"a", "b"}}}},
      {"not objects, local left alone", "x", "x", "y", "y"},
      {"not objects, both changed", "x", "l", "i", "l"},
  };
  for (const auto& c : cases) {
    const json out = merge_metadata_objects(c.base, c.local, c.incoming);
    // Uses the strict comparison, so a result of 1 where 1.0 is expected fails.
    EXPECT_TRUE(metadata_values_equal(out, c.expected)) << c.what << ": " << out;
  }
}

}  // namespace
}  // namespace kestova
