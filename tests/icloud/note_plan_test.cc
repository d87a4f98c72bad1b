/*
 * Checks the rules that decide what happens when a note arriving from iCloud meets a change still
 * waiting on this computer. The small builders make the waiting change, the state iCloud last
 * confirmed and a divergent head; tables then run the planning functions over them, one row per
 * rule. Where the note belongs, which text wins, how a queued payload is read and when an edit
 * outlives a deletion are each tested apart. The cases use literal values and share no state
 * between tests, so a row can be added without touching the others.
 */
#include "download/note_plan.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

// Leaves queued_content at its default, so a test that compares whole notes has to set it itself.
// No confirmed state means iCloud has not acknowledged the note yet.
PendingNote pending(bool deletes, int64_t at, std::string queued_path,
                    std::optional<PendingNote::Confirmed> confirmed) {
  PendingNote out;
  out.deletes = deletes;
  out.updated_at_ms = at;
  out.queued_path = std::move(queued_path);
  out.confirmed = std::move(confirmed);
  return out;
}

// Three strings in a row: swapping revision, path and content still compiles, so keep the order
// revision, path, content.
PendingNote::Confirmed confirmed(std::string revision, std::string path, std::string content) {
  return {std::move(revision), std::move(path), std::move(content)};
}

// The base path is where the note lay in the text the heads share. A head moved the note only when
// its path differs from that base: b.md over a.md is a move, a.md over a.md is not.
DivergentHead head(std::optional<std::string> path, std::optional<std::string> base_path) {
  DivergentHead out;
  out.revision_id = "h";
  out.relative_path = std::move(path);
  out.base_relative_path = std::move(base_path);
  return out;
}

TEST(PlanNotePlaceTest, Table) {
  struct Case {
    const char* what;
    std::string record_path;
    std::vector<DivergentHead> heads;
    std::optional<PendingNote> pending;
    std::string place;
  };
  // Confirmed at a.md, so a record at a.md means iCloud left the note in place and the waiting
  // rename to n.md holds, while a record at m.md means iCloud moved it and m.md wins.
  const auto base = confirmed("r1", "a.md", "x");
  // The last row fixes the order of the steps: the head first takes the place from a.md to b.md,
  // and only then is the waiting rename compared with it. Its confirmed path is b.md, so n.md
  // wins; compared with the record's own a.md, the rename would be dropped.
  const Case cases[] = {
      {"the record's path", "a.md", {}, std::nullopt, "a.md"},
      {"another head moved the note", "a.md", {head("b.md", "a.md")}, std::nullopt, "b.md"},
      {"the applied head moved it itself", "c.md", {head("b.md", "a.md")}, std::nullopt, "c.md"},
      {"a head that kept the place", "a.md", {head("a.md", "a.md")}, std::nullopt, "a.md"},
      {"a head without paths", "a.md", {head(std::nullopt, std::nullopt)}, std::nullopt, "a.md"},
      {"a rename waiting here survives", "a.md", {}, pending(false, 0, "n.md", base), "n.md"},
      {"unless iCloud moved the note too", "m.md", {}, pending(false, 0, "n.md", base), "m.md"},
      {"a waiting edit in place", "a.md", {}, pending(false, 0, "a.md", base), "a.md"},
      {"a waiting deletion", "a.md", {}, pending(true, 0, "n.md", base), "a.md"},
      {"nothing confirmed yet", "a.md", {}, pending(false, 0, "n.md", std::nullopt), "a.md"},
      {"a head's move, then the waiting rename",
       "a.md",
       {head("b.md", "a.md")},
       pending(false, 0, "n.md", confirmed("r1", "b.md", "x")),
       "n.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_note_place(c.record_path, c.heads, c.pending), c.place) << c.what;
  }
}

TEST(PlanNoteTextTest, Table) {
  struct Case {
    const char* what;
    std::optional<PendingNote> pending;
    IncomingNote incoming;
    std::string local;
    NoteStep step;
  };
  // The waiting changes were made from r1, so an incoming r1 is a revision they saw and r2 is one
  // they did not. Incoming notes are dated 100, which makes a change at 200 newer and one at 50
  // older.
  const auto seen = confirmed("r1", "a.md", "base\n");
  const IncomingNote r1_at_100{"a.md", "r1", 100, false, "new\n"};
  const IncomingNote r2_at_100{"a.md", "r2", 100, false, "new\n"};
  // The fourth field says that divergent heads are still to be merged. That alone turns a deletion
  // that would win, at 200 against 100 and made from r1, into a restore.
  const IncomingNote r1_with_heads{"a.md", "r1", 100, true, "new\n"};
  // The last field marks a text that carries a conflict. A local text made from that same revision
  // is kept even when it is older, 50 against 100, or equal to the incoming one; for r2, which it
  // never saw, equal text is simply confirmed.
  const IncomingNote r1_with_conflict{"a.md", "r1", 100, false, "new\n", true};
  const IncomingNote r2_with_conflict{"a.md", "r2", 100, false, "new\n", true};
  const Case cases[] = {
      {"nothing waits", std::nullopt, r1_at_100, "", NoteStep::kApply},
      {"a newer deletion of the revision it saw", pending(true, 200, "", seen), r1_at_100, "",
       NoteStep::kKeepLocal},
      {"a deletion at the same instant", pending(true, 100, "", seen), r1_at_100, "",
       NoteStep::kKeepLocal},
      {"an older deletion", pending(true, 50, "", seen), r1_at_100, "", NoteStep::kRestore},
      {"a deletion that never saw this revision", pending(true, 200, "", seen), r2_at_100, "",
       NoteStep::kRestore},
      {"a deletion with heads still to merge", pending(true, 200, "", seen), r1_with_heads, "",
       NoteStep::kRestore},
      {"a deletion of a note never confirmed", pending(true, 200, "", std::nullopt), r1_at_100, "",
       NoteStep::kRestore},
      {"the same text in the same place", pending(false, 200, "a.md", seen), r1_at_100, "new\n",
       NoteStep::kConfirmLocal},
      {"the same text waiting to move", pending(false, 50, "b.md", seen), r1_at_100, "new\n",
       NoteStep::kMergeWithLocal},
      {"a newer local edit", pending(false, 200, "a.md", seen), r1_at_100, "mine\n",
       NoteStep::kKeepLocal},
      {"an older local edit", pending(false, 50, "a.md", seen), r1_at_100, "mine\n",
       NoteStep::kMergeWithLocal},
      // A resolution of the conflict that revision carries, made here from it.
      {"the same text made from a revision with a conflict", pending(false, 50, "a.md", seen),
       r1_with_conflict, "new\n", NoteStep::kKeepLocal},
      {"another text made from a revision with a conflict", pending(false, 50, "a.md", seen),
       r1_with_conflict, "mine\n", NoteStep::kKeepLocal},
      {"the same text as a revision with a conflict it never saw",
       pending(false, 200, "a.md", seen), r2_with_conflict, "new\n", NoteStep::kConfirmLocal},
  };
  for (const auto& c : cases) {
    const NotePlan plan = plan_note_text(c.pending, c.incoming, c.local);
    EXPECT_EQ(plan.step, c.step) << c.what;
    // A merge result accompanies the merge step and no other, so code that acts on the step can
    // rely on it being there.
    EXPECT_EQ(plan.merge.has_value(), c.step == NoteStep::kMergeWithLocal) << c.what;
  }
}

TEST(PlanNoteTextTest, MergesAgainstTheConfirmedText) {
  // Dated 50 against the incoming 100, so the plan merges; a newer edit would be kept as it is and
  // leave no merge to check.
  const auto older = pending(false, 50, "a.md", confirmed("r1", "a.md", "a\nb\nc\n"));
  // Against the confirmed a, b, c the local side changed only the first line and iCloud only the
  // last, so both changes fit together as A, b, C without a conflict.
  const NotePlan plan = plan_note_text(older, {"a.md", "r2", 100, false, "a\nb\nC\n"}, "A\nb\nc\n");
  ASSERT_TRUE(plan.merge);
  EXPECT_EQ(*plan.merge, (NoteMergeOutcome{"A\nb\nC\n", std::nullopt}));
  // Nothing confirmed: the empty base, which always conflicts and keeps the local text.
  const auto unconfirmed = pending(false, 50, "a.md", std::nullopt);
  const NotePlan conflict = plan_note_text(unconfirmed, {"a.md", "r2", 100, false, "x\n"}, "y\n");
  // An assertion that ends the test, because the next line dereferences the merge.
  ASSERT_TRUE(conflict.merge && conflict.merge->conflict);
  EXPECT_EQ(conflict.merge->text, "y\n");
}

TEST(ReadPendingNoteTest, ReadsEachPayloadOnce) {
  PendingSyncChange change;
  change.payload_json = R"({"relativePath":"n.md","content":"t","isDeleted":false})";
  change.updated_at_ms = 7;
  // The time 7 comes from the change itself, as the payload holds none. With no remote payload
  // set, nothing counts as confirmed.
  PendingNote edit = pending(false, 7, "n.md", std::nullopt);
  edit.queued_content = "t";
  EXPECT_EQ(read_pending_note(change), edit);
  change.payload_json = R"({"isDeleted":true})";
  change.remote_payload_json = R"({"revisionId":"r","relativePath":"a.md","content":"c"})";
  // The same change object is used again, so the time is still 7. A deletion without a path reads
  // as an empty one.
  EXPECT_EQ(read_pending_note(change), pending(true, 7, "", confirmed("r", "a.md", "c")));
  change.payload_json = "not json";
  change.remote_payload_json = "[]";
  // Unreadable input does not throw: a broken payload becomes an edit with empty fields, not a
  // deletion. A remote payload that is valid JSON but no object still yields a confirmed state,
  // with empty strings.
  EXPECT_EQ(read_pending_note(change), pending(false, 7, "", confirmed("", "", "")));

  // A deletion from iCloud meets the queued payload and its own, each already parsed; what iCloud
  // last confirmed plays no part.
  const json edit_at_100 = {{"revisionId", "q"}, {"revisionCreatedAtMs", 100}, {"content", "t"}};
  const json deleted_at_150 = {{"isDeleted", true}, {"deletedAtMs", 150}};
  // Without deletedAtMs the revision's time dates the deletion, so the row using it expects 151,
  // just as for a deletion dated 150.
  const json undated_deletion = {{"isDeleted", true}, {"revisionCreatedAtMs", 150}};
  const json deleted_at_50 = {{"isDeleted", true}, {"deletedAtMs", 50}};
  // Older than the deletion it meets, yet it stays a deletion: it is never sent up as an edit.
  const json queued_deletion = {
      {"isDeleted", true}, {"revisionId", "q"}, {"revisionCreatedAtMs", 100}};
  struct Deletion {
    const char* what;
    json queued;
    json deletion;
    int64_t now;
    std::optional<int64_t> requeued_at;  // nothing: the queued change stands as it is
  };
  // A requeued edit gets the later of the clock and one past the deletion: deletion 150 gives 151
  // at clock 10, but 900 at clock 900. A tie at 100 counts for the edit to be requeued, at 101.
  // The parse call with false returns a discarded value instead of throwing, which stands for a
  // damaged payload.
  const Deletion deletions[] = {
      {"a queued deletion", queued_deletion, deleted_at_150, 10, std::nullopt},
      {"a queued payload with no revision", {{"content", "t"}}, deleted_at_150, 10, std::nullopt},
      {"a queued payload that is not JSON", json::parse("x", nullptr, false), deleted_at_150, 10,
       std::nullopt},
      {"an edit newer than the deletion", edit_at_100, deleted_at_50, 10, std::nullopt},
      {"an edit as old as the deletion", edit_at_100, {{"deletedAtMs", 100}}, 10, 101},
      {"an edit older than the deletion", edit_at_100, deleted_at_150, 10, 151},
      {"a clock past the deletion", edit_at_100, deleted_at_150, 900, 900},
      {"a deletion dated by its revision", edit_at_100, undated_deletion, 10, 151},
      {"a deletion with no date", edit_at_100, {{"isDeleted", true}}, 10, std::nullopt},
  };
  for (const auto& c : deletions) {
    const auto out = plan_outranking_deletion(c.queued, c.deletion, c.now, "fresh");
    EXPECT_EQ(out.has_value(), c.requeued_at.has_value()) << c.what;
    // Both optionals are dereferenced below; a mismatch between them has already been reported
    // above.
    if (!out || !c.requeued_at) continue;
    // Built from the queued payload so that the comparison also proves the other keys, such as the
    // content, come through unchanged and no key is added.
    json expected = c.queued;
    expected["revisionId"] = "fresh";
    expected["revisionCreatedAtMs"] = *c.requeued_at;
    EXPECT_EQ(*out, expected) << c.what;
  }
}

}  // namespace
}  // namespace kestova
