// Reducing the Note records of a workspace to the list a download applies.
#include "download/note_revisions.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestova {
namespace {

// A Note record of note `id` at `path` with the given revision keys; fields left out when empty.
CloudRecord revision(const std::string& id, const std::string& revision_id,
                     const std::string& parent, json time, const std::string& path = "a.md",
                     const std::string& content = "", const std::string& name = "") {
  json payload = {{"id", id}, {"workspaceId", "w"}, {"relativePath", path}, {"content", content}};
  if (!revision_id.empty()) payload["revisionId"] = revision_id;
  if (!parent.empty()) payload["parentRevisionId"] = parent;
  if (!time.is_null()) payload["revisionCreatedAtMs"] = time;
  CloudRecord record{payload.dump()};
  if (!name.empty()) record.record_name = name;
  return record;
}

// A deletion of note `id` at `at`, naming the revision it removed when `removed` is given.
// A revision of note "n" made from `parent` that merged `merged` into it.
CloudRecord merge(const std::string& revision_id, const std::string& parent,
                  const std::string& merged, int64_t time, const std::string& content) {
  json payload = json::parse(revision("n", revision_id, parent, time, "a.md", content).payload_json);
  payload["mergedRevisionIds"] = {merged};
  return CloudRecord{payload.dump()};
}

CloudRecord tombstone(const std::string& id, int64_t at, const std::string& removed = "") {
  json payload = {{"id", id}, {"isDeleted", true}, {"deletedAtMs", at}, {"workspaceId", "w"}};
  if (!removed.empty()) payload["parentRevisionId"] = removed;
  return {payload.dump()};
}

// The chosen records as "{revisionId or tombstone}" joined with spaces, and the stale count.
std::string chosen(std::vector<CloudRecord> records) {
  auto list = select_note_list(std::move(records));
  if (!list.ok()) return "error " + list.message();
  std::string out;
  for (const SelectedNote& note : list->notes) {
    const json payload = json::parse(note.record.payload_json);
    std::string name = payload.value("isDeleted", false) ? "deleted:" + payload.value("id", "")
                                                         : payload.value("revisionId", "-");
    for (const DivergentHead& head : note.divergent) name += "+" + head.revision_id;
    out += (out.empty() ? "" : " ") + name;
  }
  return out + " stale " + std::to_string(list->stale);
}

TEST(NoteRevisions, TheNewestHeadIsChosenAndTheOthersTravelAlongForTheMerge) {
  // A, then B and C both from A: both heads; C is newer.
  EXPECT_EQ(chosen({revision("n", "A", "", 1), revision("n", "B", "A", 3),
                    revision("n", "C", "A", 2)}),
            "B+C stale 0");
  // Equal times: the later record wins.
  EXPECT_EQ(chosen({revision("n", "A", "", 1), revision("n", "B", "A", 2),
                    revision("n", "C", "A", 2)}),
            "C+B stale 0");
  // A merged revision names both: one head.
  json merged = json::parse(revision("n", "D", "B", 4).payload_json);
  merged["mergedRevisionIds"] = {"C", 7};
  EXPECT_EQ(chosen({revision("n", "A", "", 1), revision("n", "B", "A", 2),
                    revision("n", "C", "A", 3), CloudRecord{merged.dump()}}),
            "D stale 0");
}

TEST(NoteRevisions, DivergentHeadsCarryTheTextTheyShare) {
  auto list = select_note_list({revision("n", "A", "", 1, "a.md", "base\n"),
                                revision("n", "B", "A", 2, "a.md", "b\n"),
                                revision("n", "C", "B", 3, "a.md", "c\n"),
                                revision("n", "D", "A", 4, "a.md", "d\n")});
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->notes.size(), 1u);
  ASSERT_EQ(list->notes[0].divergent.size(), 1u);
  EXPECT_EQ(list->notes[0].divergent[0].content, "c\n");
  EXPECT_EQ(list->notes[0].divergent[0].base_content, "base\n");
}

TEST(NoteRevisions, HeadsGrownFromTwoMergesOfTheSameHeadsShareTheMergedText) {
  // Two computers edited a note apart (A at its top, B at its end), merged the two edits at the
  // same moment (the same text twice, each merge made from its own side's edit), went on from
  // their own merge, and did so again round after round. The two revisions before the last
  // merges are both nearest to the heads; either alone as the base makes the other's line look
  // new on both sides, and the merge writes it twice.
  for (int rounds : {1, 12}) {
    std::string top = "top\n", end = "end\n";
    std::vector<CloudRecord> records{revision("n", "P", "", 1, "a.md", top + end)};
    std::string a = "P", b = "P";
    int64_t time = 1;
    for (int round = 1; round <= rounds; ++round) {
      const std::string n = std::to_string(round);
      records.push_back(revision("n", "a" + n, a, ++time, "a.md", top + "A" + n + "\n" + end));
      records.push_back(revision("n", "b" + n, b, ++time, "a.md", top + end + "B" + n + "\n"));
      top += "A" + n + "\n";
      end += "B" + n + "\n";
      if (round == rounds) break;
      records.push_back(merge("ma" + n, "a" + n, "b" + n, ++time, top + end));
      records.push_back(merge("mb" + n, "b" + n, "a" + n, ++time, top + end));
      a = "ma" + n;
      b = "mb" + n;
    }
    const std::string shared = rounds == 1 ? "top\nend\n"
                                           : json::parse(records[records.size() - 3].payload_json)
                                                 .value("content", "");
    for (int order = 0; order < 2; ++order) {
      auto list = select_note_list(records);
      ASSERT_TRUE(list.ok());
      ASSERT_EQ(list->notes.size(), 1u);
      ASSERT_EQ(list->notes[0].divergent.size(), 1u);
      EXPECT_EQ(list->notes[0].divergent[0].base_content, shared) << rounds << " rounds";
      std::reverse(records.begin(), records.end());
    }
  }
}

TEST(NoteRevisions, HeadsGrownFromTwoMergesOfTheSameHeadsShareTheTextTheMergesWrote) {
  // Both computers added a line at the end of the note, merged the two edits at the same moment
  // and went on from their own merge: one edits further, the other (quit in the middle of its
  // pass) sends its merge again, or merges again with what it wrote while it was closed. Two
  // insertions at one place can be merged in either order; the text the heads share is the one the merges wrote, not a new merge of the two edits, or the
  // merge of the heads takes the order of the lines for a change on both sides.
  struct Case {
    std::string first_merge;   // written by the merge of A's edit
    std::string second_merge;  // written by the merge of B's edit
    std::string shared;
  };
  // The merge that B made after its quit also carries the line B wrote while it was closed.
  for (const Case& c : {Case{"top\nA\nB\n", "top\nA\nB\n", "top\nA\nB\n"},
                        Case{"top\nB\nA\n", "top\nB\nA\n", "top\nB\nA\n"},
                        Case{"top\nA\nB\n", "top\nA\nB\nC\n", "top\nA\nB\n"},
                        Case{"top\nB\nA\n", "top\nB\nA\nC\n", "top\nB\nA\n"}}) {
    std::vector<CloudRecord> records{revision("n", "P", "", 1, "a.md", "top\n"),
                                     revision("n", "a1", "P", 2, "a.md", "top\nA\n"),
                                     revision("n", "b1", "P", 3, "a.md", "top\nB\n"),
                                     merge("ma", "a1", "b1", 4, c.first_merge),
                                     merge("mb", "b1", "a1", 5, c.second_merge),
                                     revision("n", "a2", "ma", 6, "a.md", c.first_merge + "A2\n")};
    for (int order = 0; order < 2; ++order) {
      auto list = select_note_list(records);
      ASSERT_TRUE(list.ok());
      ASSERT_EQ(list->notes.size(), 1u);
      ASSERT_EQ(list->notes[0].divergent.size(), 1u);
      EXPECT_EQ(list->notes[0].divergent[0].base_content, c.shared) << c.first_merge;
      std::reverse(records.begin(), records.end());
    }
  }
}

TEST(NoteRevisions, RecordsWithoutARevisionFillInOnlyForNotesWithoutAHead) {
  // Two revisions naming each other: no head; the record without revision id stands in.
  EXPECT_EQ(chosen({revision("n", "A", "B", 1), revision("n", "B", "A", 2),
                    revision("n", "", "", 3)}),
            "- stale 0");
  EXPECT_EQ(chosen({revision("n", "A", "B", 1), revision("n", "B", "A", 2)}), " stale 0");
  // A revision id that is not a string counts as none; the later of two such records is kept.
  json numbered = json::parse(revision("m", "", "", 1, "m.md", "first").payload_json);
  numbered["revisionId"] = 5;
  auto list = select_note_list({CloudRecord{numbered.dump()},
                                revision("m", "", "", 1, "m.md", "second")});
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->notes.size(), 1u);
  EXPECT_THAT(list->notes[0].record.payload_json, ::testing::HasSubstr("second"));
}

TEST(NoteRevisions, TheNewerOfADeletionAndAnEditWins) {
  EXPECT_EQ(chosen({revision("n", "A", "", 5), tombstone("n", 9)}), "deleted:n stale 0");
  EXPECT_EQ(chosen({tombstone("n", 4), revision("n", "A", "", 5)}), "A stale 0");
  // An old deletion goes, a newer one of the same note stays.
  EXPECT_EQ(chosen({tombstone("n", 4), revision("n", "A", "", 5), tombstone("n", 6)}),
            "deleted:n deleted:n stale 0");
  // A deletion keeps a record without revision id of its note out.
  EXPECT_EQ(chosen({tombstone("n", 4), revision("n", "", "", 0)}), "deleted:n stale 0");
  // A deletion that names the revision it removed takes only what it saw: an edit made from an
  // earlier revision on another computer, which it never saw, stays however old it is.
  struct Case {
    std::vector<CloudRecord> records;
    std::string chosen;
  };
  for (const Case& c :
       {Case{{revision("n", "A", "", 5), tombstone("n", 9, "A")}, "deleted:n stale 0"},
        Case{{revision("n", "A", "", 5), revision("n", "B", "A", 6), tombstone("n", 9, "B")},
             "deleted:n stale 0"},
        Case{{revision("n", "A", "", 5), revision("n", "B", "A", 6), tombstone("n", 9, "A")},
             "B stale 0"},
        Case{{revision("n", "A", "", 5), revision("n", "B", "A", 6), revision("n", "C", "A", 7),
              tombstone("n", 9, "C")},
             "C+B stale 0"},
        Case{{revision("n", "A", "", 5), revision("n", "B", "A", 6), tombstone("n", 9, "A"),
              tombstone("n", 10)},
             "deleted:n deleted:n stale 0"}}) {
    EXPECT_EQ(chosen(c.records), c.chosen);
  }
}

TEST(NoteRevisions, OneRecordWritesEachPath) {
  EXPECT_EQ(chosen({revision("n", "A", "", 5, "same.md"), revision("m", "B", "", 7, "same.md"),
                    revision("o", "C", "", 6, "same.md")}),
            "B stale 2");
  // Equal times: the greater record name wins.
  EXPECT_EQ(chosen({revision("n", "A", "", 5, "p.md", "", "note:z"),
                    revision("m", "B", "", 5, "p.md", "", "note:a")}),
            "A stale 1");
  // A time with a fraction or as a string counts as 0.
  EXPECT_EQ(chosen({revision("n", "A", "", 1.7e12, "p.md"), revision("m", "B", "", 1, "p.md")}),
            "B stale 1");
  // Live records by path, in byte order.
  EXPECT_EQ(chosen({revision("n", "A", "", 1, "notes/a.md"), revision("m", "B", "", 1, "Notes/b.md")}),
            "B A stale 0");
}

TEST(NoteRevisions, RecordsWithoutTheirKeysAreSkippedWithTheirReasonAndTheRestIsChosen) {
  // The bad record, then a good one: "{record}: {reason}" for each skipped, and what is chosen.
  const auto skipping = [](CloudRecord bad) {
    auto list = select_note_list({std::move(bad), revision("m", "B", "", 1, "b.md")});
    if (!list.ok()) return "error " + list.message();
    std::string out;
    for (const SkippedRecord& skipped : list->skipped) {
      out += skipped.record + ": " + skipped.reason + "; ";
    }
    for (const SelectedNote& note : list->notes) {
      out += json::parse(note.record.payload_json).value("revisionId", "-");
    }
    return out;
  };
  CloudRecord named{R"({"revisionId":"A"})"};
  named.record_name = "note:a";
  EXPECT_EQ(skipping(named), "note:a: CloudKit supplied a note without an ID.; B");
  EXPECT_EQ(skipping(CloudRecord{R"({"isDeleted":true})"}),
            "an unnamed record: CloudKit supplied a note without an ID.; B");
  EXPECT_EQ(skipping(CloudRecord{R"({"id":"n","revisionId":"A","relativePath":"a.md"})"}),
            "an unnamed record: CloudKit supplied a note without a workspace ID.; B");
  EXPECT_EQ(skipping(CloudRecord{R"({"id":"n","revisionId":"A","workspaceId":"w"})"}),
            "an unnamed record: CloudKit supplied a note without a relative path.; B");
  EXPECT_THAT(skipping(CloudRecord{"{"}),
              ::testing::MatchesRegex("an unnamed record: CloudKit supplied an invalid sync "
                                      "record: .*; B"));
  // Asked without a list to skip into, the selection alone still refuses them.
  EXPECT_EQ(select_note_revision_heads({CloudRecord{R"({"revisionId":"A"})"}}).message(),
            "CloudKit supplied a note without an ID.");
}

}  // namespace
}  // namespace kestova
