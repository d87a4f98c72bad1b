/*
 * Checks how conflict markers in a note are split into three texts, how a stored conflict is read
 * from JSON, and how the conflicts file is kept. The first two work on values alone. The last runs
 * store, clear and load in sequence on one file, so each step depends on what the earlier ones
 * left there.
 */
#include "library/note_conflicts.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::TempDir;

// The three texts as "local|base|incoming", or "none".
std::string split(const std::string& text) {
  const auto c = parse_conflict_markers(text);
  return c ? c->local + "|" + c->base + "|" + c->incoming : "none";
}

TEST(ConflictMarkersTest, SplitsTheFirstCompleteBlock) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Text outside the block is repeated in all three results, so "pre" and "post" surround each
  // version. The side below "=======" is the local one, the side above it the incoming one, and
  // without a base section the base is just the surroundings. A separator ending in CRLF is not
  // recognised, and a second block stays as plain text.
  const Case cases[] = {
      {"plain text\n", "none"},
      {"a\n<<<<<<< iCloud\nup\n", "none"},
      {"<<<<<<< iCloud", "none"},
      {"<<<<<<< iCloud\nup\n=======\r\nmine\n>>>>>>> Mac\n", "none"},
      {"<<<<<<< iCloud\nup\n=======\nmine\n", "none"},
      {"pre\n<<<<<<< iCloud\nup\n=======\nmine\n>>>>>>> Mac\npost\n",
       "pre\nmine\npost\n|pre\npost\n|pre\nup\npost\n"},
      {"<<<<<<< iCloud\nup\n||||||| Common base\nbase\n=======\nmine\n>>>>>>> Mac\n",
       "mine\n|base\n|up\n"},
      {"x <<<<<<< label\nup\n=======\nmine\n>>>>>>> end", "x mine\n|x |x up\n"},
      {"<<<<<<< a\n1\n=======\n2\n>>>>>>> b\nmid\n<<<<<<< c\n3\n=======\n4\n>>>>>>> d\n",
       "2\nmid\n<<<<<<< c\n3\n=======\n4\n>>>>>>> d\n|mid\n<<<<<<< c\n3\n=======\n4\n>>>>>>> d\n"
       "|1\nmid\n<<<<<<< c\n3\n=======\n4\n>>>>>>> d\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text), c.expected) << c.text;
}

TEST(ConflictJsonTest, ReadsObjectsAndTriples) {
  const StoredNoteConflict abc{"a", "b", "c"};
  // The extra key "x" is ignored, but all three texts must be present and be strings, as the
  // rejected values below show.
  EXPECT_EQ(note_conflict_from_json({{"local", "a"}, {"base", "b"}, {"incoming", "c"}, {"x", 1}}),
            abc);
  EXPECT_EQ(note_conflict_from_json(json::array({"a", "b", "c"})), abc);
  for (const json& bad : {json::array({"a", "b"}), json::array({"a", "b", 3}),
                          json({{"local", "a"}, {"base", "b"}}), json("a")}) {
    EXPECT_EQ(note_conflict_from_json(bad), std::nullopt) << bad.dump();
  }
}

TEST(NoteConflictsFileTest, StoresClearsAndDropsAnInvalidFile) {
  TempDir tmp;
  const LibraryContext library{.data_dir = tmp / "data"};
  const fs::path file = library.data_dir / kNoteConflictsFile;

  // Clearing when nothing is stored succeeds and must not create the file.
  ASSERT_TRUE(clear_note_conflict(library, "/r/n.md").ok());
  EXPECT_FALSE(fs::exists(file));

  // One incomplete entry makes the whole file invalid: the well-formed "/r/ok.md" is not loaded
  // either, and the next store writes a file without it.
  tmp.write(file, R"({"/r/old.md": {"local": "a"}, "/r/ok.md": ["a", "b", "c"]})");
  EXPECT_TRUE(load_note_conflicts(library.data_dir).empty());
  // JSON text must be UTF-8, so the byte FF in the path is written as the character U+10FFFF.
  // Clearing with the same raw path must find that entry again.
  ASSERT_TRUE(store_note_conflict(library, "/r/n\xFF.md", {"l", "b", "i"}).ok());
  EXPECT_EQ(tmp.read(file),
            "{\n  \"/r/n\xF4\x8F\xBF\xBF.md\": {\n    \"base\": \"b\",\n    \"incoming\": \"i\",\n"
            "    \"local\": \"l\"\n  }\n}");

  ASSERT_TRUE(store_note_conflict(library, "/r/m.md", {"1", "2", "3"}).ok());
  // A second store for the same path replaces the first, so only 4, 5, 6 remain.
  ASSERT_TRUE(store_note_conflict(library, "/r/m.md", {"4", "5", "6"}).ok());
  ASSERT_TRUE(clear_note_conflict(library, "/r/n\xFF.md").ok());
  EXPECT_EQ(load_note_conflicts(library.data_dir),
            (NoteConflictMap{{"/r/m.md", StoredNoteConflict{"4", "5", "6"}}}));
}

}  // namespace
}  // namespace kestova
