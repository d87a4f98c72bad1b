// Two data folders on one local container, meeting what can go wrong between them: records that
// cannot be read, names and paths the receiving side cannot write, edits and resolutions of the
// same line at once, a rename or a folder move meeting an edit. Nothing stalls, nothing is lost,
// and what could not be brought in is shown, not forgotten.
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/json_file.h"
#include "base/paths.h"
#include "base/uuid.h"
#include "download/remote_apply.h"
#include "icloud/container_fixture.h"
#include "icloud/two_computers.h"
#include "library/folder_tree.h"
#include "library/note_conflicts.h"
#include "library/note_watchers.h"
#include "library/sync_services.h"
#include "support/without_file_override.h"
#include "sync/payloads.h"
#include "sync/sync_log.h"

namespace kestova::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

class DownloadHazardsTest : public TwoComputersTest {
 protected:
  // A Note record as another computer would upload it, stored straight into the container.
  void upload_note(const std::string& id, const std::string& relative_path,
                   const std::string& content) {
    const json payload = {{"id", id},
                          {"workspaceId", kWorkspace},
                          {"relativePath", relative_path},
                          {"content", content},
                          {"revisionId", id + "-r1"},
                          {"revisionCreatedAtMs", now_unix_ms()}};
    const std::string name = "note:" + id;
    ASSERT_EQ(upsert("Note", name.c_str(), payload.dump().c_str(), "", kWorkspace, id.c_str()).code,
              0);
  }
  static json status(Computer& side) {
    const auto answer = side.run().invoke("get_sync_status");
    EXPECT_TRUE(answer.resolved) << answer.text();
    return json::parse(answer.value);
  }
  // The lines of the side's error log that mention `text`.
  static size_t logged(Computer& side, const std::string& text) {
    auto log = read_file_bytes(side.run().data_dir() / kICloudDebugLogFile);
    if (!log.ok()) return 0;
    size_t count = 0;
    for (size_t at = log->find(text); at != std::string::npos; at = log->find(text, at + 1)) {
      ++count;
    }
    return count;
  }
  static void write_whole(const fs::path& file, const std::string& bytes) {
    ASSERT_TRUE(write_file_atomically(file, bytes).ok());
  }
  // The ways a note here becomes one the snapshots cannot take up (its text was
  // "one\ntwo\nthree\n"), with the reason the status gives.
  struct HeldBack {
    std::string name;
    std::function<void(const fs::path&)> spoil;
    std::string reason;
  };
  static std::vector<HeldBack> held_back_cases() {
    return {
        {"Latin.md", [](const fs::path& note) { write_whole(note, "one\ntwo\nthree\n\xff"); },
         "The note is not valid UTF-8 text."},
        {"Huge.md",
         [](const fs::path& note) { ASSERT_EQ(::truncate(note.c_str(), off_t{150} << 20), 0); },
         "The note is larger than 100 MB, too large to sync."},
    };
  }
  std::optional<StoredNoteConflict> conflict(Computer& side, const fs::path& rest) {
    const auto conflicts = load_note_conflicts(side.run().data_dir());
    const auto it = conflicts.find((side.root() / rest).native());
    if (it == conflicts.end()) return std::nullopt;
    return it->second;
  }
};

TEST_F(DownloadHazardsTest, ANoteRecordThatIsNotJsonIsSkippedReportedOnceAndTheRestArrives) {
  a_->write("First.md", "first\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  ASSERT_EQ(upsert("Note", "note:broken", "{not json", "", kWorkspace, "broken").code, 0);
  after(now_unix_ms());
  a_->write("Later.md", "later\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  for (int pass = 0; pass < 3; ++pass) ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->read("First.md"), "first\n");
  EXPECT_EQ(b_->read("Later.md"), "later\n");
  EXPECT_EQ(logged(*b_, "note:broken"), 1u);
  const json shown = status(*b_);
  EXPECT_EQ(shown["pendingChanges"], 0);
  ASSERT_EQ(shown["notSynced"].size(), 1u);
  EXPECT_EQ(shown["notSynced"][0]["item"], "note:broken");
  EXPECT_THAT(shown["notSynced"][0]["reason"].get<std::string>(),
              HasSubstr("CloudKit supplied an invalid sync record: "));
  // A valid record saved after it still arrives, pass after pass.
  after(now_unix_ms());
  a_->write("Later.md", "later\nagain\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->read("Later.md"), "later\nagain\n");
  EXPECT_EQ(logged(*b_, "note:broken"), 1u);
}

// Names the file system allows: they must arrive whatever the write does on its way.
TEST_F(DownloadHazardsTest, NotesWithLongNamesArrive) {
  std::string cjk, emoji;
  for (int i = 0; i < 82; ++i) cjk += "漢";     // 246 bytes
  for (int i = 0; i < 61; ++i) emoji += "😀";  // 244 bytes
  const std::vector<std::string> names = {std::string(211, 'a') + ".md", std::string(247, 'b') + ".md",
                                          cjk + ".md", emoji + ".md", "Folder/" + cjk + ".md"};
  const auto text = [](size_t i) { return "note " + std::to_string(i) + "\n"; };
  for (size_t i = 0; i < names.size(); ++i) a_->write(names[i], text(i));
  settle();
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(b_->read(names[i]), text(i)) << names[i];
  EXPECT_EQ(status(*b_)["pendingChanges"], 0);
  EXPECT_FALSE(status(*b_).contains("notSynced"));
}

// A note named longer than this file system allows (another computer's file system may allow
// it), and one whose path is longer than any path here: neither leaves anything behind, both are
// shown as not synced with the reason, and the download goes on past them.
TEST_F(DownloadHazardsTest, ANoteThatCannotBeWrittenHereIsShownAsNotSyncedAndTheRestArrives) {
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "漢";  // 300 bytes
  std::string deep;
  while (deep.size() < 5000) deep += "d/";
  upload_note("long-name", "Long/" + long_name + ".md", "long\n");
  upload_note("deep-path", deep + "n.md", "deep\n");
  a_->write("Zed.md", "zed\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->tree(), "Zed.md");
  const json shown = status(*b_);
  EXPECT_EQ(shown["pendingChanges"], 2);
  ASSERT_EQ(shown["notSynced"].size(), 2u) << shown;
  std::set<std::string> items;
  for (const json& item : shown["notSynced"]) {
    items.insert(item["item"].get<std::string>());
    EXPECT_EQ(item["reason"], "File name too long");
  }
  EXPECT_EQ(items, (std::set<std::string>{"Long/" + long_name + ".md", deep + "n.md"}));
  EXPECT_EQ(logged(*b_, "File name too long"), 2u);
}

// A note whose bytes are not UTF-8 text cannot travel in a record: it stays as it is, is shown
// as not synced with the reason (once in the log), and every other note keeps syncing. Made
// readable, it goes up like any other change.
TEST_F(DownloadHazardsTest, ANoteThatIsNotUtf8IsShownAsNotSyncedAndTheOtherNotesTravel) {
  a_->write("Good.md", "good\n");
  const std::string bytes = "caf\xe9 au lait\n\xff\xfe";
  a_->write("Folder/Latin.md", bytes);
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(a_->sync(), "resolve true");
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->tree(), "Folder/ Good.md");
  EXPECT_EQ(a_->read("Folder/Latin.md"), bytes);
  const json shown = status(*a_);
  EXPECT_EQ(shown["pendingChanges"], 1);
  ASSERT_EQ(shown["notSynced"].size(), 1u) << shown;
  EXPECT_EQ(shown["notSynced"][0]["item"], "Folder/Latin.md");
  EXPECT_EQ(shown["notSynced"][0]["reason"], "The note is not valid UTF-8 text.");
  EXPECT_EQ(logged(*a_, "Folder/Latin.md: The note is not valid UTF-8 text."), 1u);

  after(now_unix_ms());
  a_->write("Good.md", "good\nbetter\n");
  a_->write("Folder/Latin.md", "café au lait\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->read("Good.md"), "good\nbetter\n");
  EXPECT_EQ(b_->read("Folder/Latin.md"), "café au lait\n");
  EXPECT_EQ(status(*a_)["pendingChanges"], 0);
  EXPECT_FALSE(status(*a_).contains("notSynced"));
}

// A's note becomes one the snapshots cannot take up (bytes that are not UTF-8 text, or larger
// than the editor can hold) while B edits it: B's edit must not replace A's note, whose change
// has not gone up. The note is shown once as not synced; once A can take it up again, the two
// edits merge.
TEST_F(DownloadHazardsTest, AnEditFromElsewhereNeverReplacesANoteThatCouldNotGoUp) {
  for (const HeldBack& c : held_back_cases()) {
    SCOPED_TRACE(c.name);
    a_->write(c.name, "one\ntwo\nthree\n");
    settle();
    after(now_unix_ms());
    c.spoil(a_->root() / c.name);
    struct stat spoiled {};
    ASSERT_EQ(::stat((a_->root() / c.name).c_str(), &spoiled), 0);
    ASSERT_EQ(a_->sync(), "resolve true");
    b_->write(c.name, "ONE\ntwo\nthree\n");
    ASSERT_EQ(b_->sync(), "resolve true");
    for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(a_->sync(), "resolve true");
    struct stat kept {};
    ASSERT_EQ(::stat((a_->root() / c.name).c_str(), &kept), 0);
    EXPECT_EQ(kept.st_size, spoiled.st_size);
    EXPECT_EQ(kept.st_ino, spoiled.st_ino);
    const json shown = status(*a_);
    ASSERT_TRUE(shown.contains("notSynced")) << shown;
    ASSERT_EQ(shown["notSynced"].size(), 1u) << shown;
    EXPECT_EQ(shown["notSynced"][0]["item"], c.name);
    EXPECT_EQ(shown["notSynced"][0]["reason"], c.reason);

    after(now_unix_ms());
    a_->write(c.name, "one\ntwo\nTHREE\n");
    settle();
    EXPECT_EQ(a_->read(c.name), "ONE\ntwo\nTHREE\n");
    EXPECT_EQ(b_->read(c.name), "ONE\ntwo\nTHREE\n");
    EXPECT_FALSE(status(*a_).contains("notSynced"));
  }
}

// A note this computer may neither read (so it cannot go up) nor remove (its folder may not be
// written) meets its deletion from elsewhere, a record that names only the note: it is one note
// not synced, shown once under its path with what the download met, and it stays.
TEST_F(DownloadHazardsTest, ANoteThatCanNeitherGoUpNorBeDeletedIsShownOnceAndStays) {
  WithoutFileOverride modes_count;
  // A's threads start now, so file modes count for them as for the test's own (they take their
  // capabilities from this thread).
  a_ = std::make_unique<Computer>();
  b_->write("Locked/Note.md", "kept\n");
  ASSERT_EQ(b_->sync(), "resolve true");
  ASSERT_EQ(a_->sync(), "resolve true");
  ASSERT_EQ(a_->read("Locked/Note.md"), "kept\n");
  const fs::path note = a_->root() / "Locked/Note.md";
  fs::permissions(note, fs::perms::none);
  fs::permissions(note.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_FALSE(read_file_bytes(note).ok()) << "file modes do not bind this test";
  after(now_unix_ms());
  fs::remove(b_->root() / "Locked/Note.md");
  ASSERT_EQ(b_->sync(), "resolve true");
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(a_->sync(), "resolve true");
  const json shown = status(*a_);
  fs::permissions(note.parent_path(), fs::perms::owner_all);
  fs::permissions(note, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(a_->read("Locked/Note.md"), "kept\n");
  ASSERT_TRUE(shown.contains("notSynced")) << shown;
  ASSERT_EQ(shown["notSynced"].size(), 1u) << shown;
  EXPECT_EQ(shown["notSynced"][0]["item"], "Locked/Note.md");
  EXPECT_EQ(shown["notSynced"][0]["reason"], "Permission denied");
  EXPECT_EQ(shown["pendingChanges"], 1);
}

// A's note becomes one the snapshots cannot take up while B deletes it: the deletion names only
// the note, and must neither remove A's change nor show the note a second time beside what the
// snapshots show. Once A can take the note up again, its change outranks the deletion.
TEST_F(DownloadHazardsTest, ADeletionOfANoteHeldBackHereShowsItOnceAndKeepsIt) {
  for (const HeldBack& c : held_back_cases()) {
    const std::string name = "Gone/" + c.name;
    SCOPED_TRACE(name);
    a_->write(name, "one\ntwo\nthree\n");
    settle();
    ASSERT_EQ(b_->read(name), "one\ntwo\nthree\n");
    after(now_unix_ms());
    c.spoil(a_->root() / name);
    ASSERT_EQ(a_->sync(), "resolve true");
    fs::remove(b_->root() / name);
    ASSERT_EQ(b_->sync(), "resolve true");
    for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(a_->sync(), "resolve true");
    EXPECT_TRUE(a_->exists(name));
    const json shown = status(*a_);
    ASSERT_TRUE(shown.contains("notSynced")) << shown;
    ASSERT_EQ(shown["notSynced"].size(), 1u) << shown;
    EXPECT_EQ(shown["notSynced"][0]["item"], name);
    EXPECT_EQ(shown["notSynced"][0]["reason"], c.reason);
    EXPECT_EQ(shown["pendingChanges"], 1) << shown;
    EXPECT_EQ(logged(*a_, name + ": " + c.reason), 1u);

    after(now_unix_ms());
    a_->write(name, "one\ntwo\nthree\nfour\n");
    settle();
    EXPECT_EQ(a_->read(name), "one\ntwo\nthree\nfour\n");
    EXPECT_EQ(b_->read(name), "one\ntwo\nthree\nfour\n");
    EXPECT_FALSE(status(*a_).contains("notSynced"));
  }
}

// Both computers change the same line before either hears of the other: whichever edits first
// and whichever uploads first, both keep the conflict, each with its own text as `local` and in
// the file, so that the note shows this computer's version, as its bar says, and the review
// offers the other side.
TEST_F(DownloadHazardsTest, SameLineEditsLeaveBothComputersAConflictWithTheirOwnTextAsLocal) {
  struct Case {
    const char* name;
    bool a_edits_first;
    bool a_syncs_first;
  };
  for (const Case& c : {Case{"One.md", true, true}, Case{"Two.md", true, false},
                        Case{"Three.md", false, true}, Case{"Four.md", false, false}}) {
    SCOPED_TRACE(c.name);
    a_->write(c.name, "top\nline\nend\n");
    settle();
    Computer& early = c.a_edits_first ? *a_ : *b_;
    Computer& late = c.a_edits_first ? *b_ : *a_;
    early.write(c.name, std::string("top\nfrom ") + (&early == a_.get() ? "A" : "B") + "\nend\n");
    early.capture();
    after(now_unix_ms());
    late.write(c.name, std::string("top\nfrom ") + (&late == a_.get() ? "A" : "B") + "\nend\n");
    late.capture();
    sync_in_turn(c.a_syncs_first, 3);
    for (Computer* side : {a_.get(), b_.get()}) {
      const std::string own = side == a_.get() ? "top\nfrom A\nend\n" : "top\nfrom B\nend\n";
      const std::string other = side == a_.get() ? "top\nfrom B\nend\n" : "top\nfrom A\nend\n";
      EXPECT_EQ(side->read(c.name), own) << (side == a_.get() ? "on A" : "on B");
      const auto answer = side->run().invoke(
          "get_note_conflict", {{"request", {{"filePath", (side->root() / c.name).native()}}}});
      EXPECT_EQ(answer.text(), "resolve " + nlohmann::ordered_json({{"local", own},
                                                                    {"base", "top\nline\nend\n"},
                                                                    {"incoming", other}})
                                                .dump())
          << (side == a_.get() ? "on A" : "on B");
    }
  }
}

// A renames the note in the app, or moves it to another folder; B edits it a moment later, before
// either has heard of the other. The note keeps its new place and B's text on both, whichever
// uploads first, and when both upload before either downloads.
TEST_F(DownloadHazardsTest, ANoteRenamedOrMovedOnOneSideAndEditedOnTheOtherKeepsThePlaceAndTheEdit) {
  enum class Order { kAFirst, kBFirst, kBothUploadFirst };
  struct Case {
    std::string old_name;
    std::string new_name;
    bool moves;  // moved to the folder of `new_name` under its old name, else renamed in place
    Order order;
  };
  const std::vector<Case> cases = {
      {"note.md", "renamed.md", false, Order::kAFirst},
      {"other.md", "renamed other.md", false, Order::kBFirst},
      {"third.md", "renamed third.md", false, Order::kBothUploadFirst},
      {"moved.md", "Sub/moved.md", true, Order::kAFirst},
      {"moved late.md", "Sub/moved late.md", true, Order::kBFirst},
      {"moved at once.md", "Sub/moved at once.md", true, Order::kBothUploadFirst},
  };
  fs::create_directories(a_->root() / "Sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_name + " after " + std::to_string(static_cast<int>(c.order)));
    a_->write(c.old_name, "# Note\nfirst\n");
    settle();
    const auto changed =
        c.moves ? a_->run().invoke(
                      "move_note", {{"request", {{"filePath", (a_->root() / c.old_name).native()},
                                                 {"targetFolderPath", (a_->root() / "Sub").native()}}}})
                : a_->run().invoke(
                      "rename_note",
                      {{"request", {{"filePath", (a_->root() / c.old_name).native()},
                                    {"fileName", c.new_name.substr(0, c.new_name.size() - 3)}}}});
    ASSERT_TRUE(changed.resolved) << changed.text();
    after(now_unix_ms());
    b_->write(c.old_name, "# Note\nfirst\nfrom B\n");
    b_->capture();
    if (c.order == Order::kBothUploadFirst) {
      a_->capture();
      a_->upload_only();
      b_->upload_only();
    }
    sync_in_turn(c.order != Order::kBFirst, 3);
    for (Computer* side : {a_.get(), b_.get()}) {
      EXPECT_FALSE(side->exists(c.old_name)) << side->tree();
      EXPECT_EQ(side->read(c.new_name), "# Note\nfirst\nfrom B\n") << side->tree();
    }
  }
}

// Both add a line at the end of the note, both upload, then both download before either hears
// of the other's merge: each merges the two edits into the same text. Then a next line: A's, after
// both merges went up, or B's, written before its merge went up (B quit in the middle of its
// pass), so that B's merge goes up with it. The merges are the text both grew from, so the next
// line simply arrives on the other side: no conflict, no line twice, the same note on both.
TEST_F(DownloadHazardsTest, AnEditAfterTwoMergesOfTheSameTwoEditsArrivesWithoutAConflict) {
  const auto download = [](Computer& side) {
    ASSERT_TRUE(side.engine().download_mapped_workspaces(side.library(), nullptr).ok());
  };
  for (const bool b_writes_before_its_merge_goes_up : {false, true}) {
    SCOPED_TRACE(b_writes_before_its_merge_goes_up);
    const std::string name = b_writes_before_its_merge_goes_up ? "Both late.md" : "Both.md";
    a_->write(name, "top\n");
    settle();
    a_->write(name, "top\nfrom A\n");
    a_->capture();
    after(now_unix_ms());
    b_->write(name, "top\nfrom B\n");
    b_->capture();
    a_->upload_only();
    b_->upload_only();
    download(*a_);
    download(*b_);
    a_->upload_only();
    ASSERT_EQ(a_->read(name), b_->read(name));
    const std::string merged = a_->read(name);
    Computer& writer = b_writes_before_its_merge_goes_up ? *b_ : *a_;
    if (!b_writes_before_its_merge_goes_up) b_->upload_only();
    after(now_unix_ms());
    writer.write(name, merged + "later\n");
    writer.capture();
    if (b_writes_before_its_merge_goes_up) b_->upload_only();
    sync_in_turn(true, 3);
    for (Computer* side : {a_.get(), b_.get()}) {
      EXPECT_EQ(side->read(name), merged + "later\n") << (side == a_.get() ? "A" : "B");
      EXPECT_FALSE(conflict(*side, name).has_value()) << (side == a_.get() ? "A" : "B");
    }
  }
}

// Both edit the note, both upload, and both merge the two edits; A's merge still waits for
// upload when B's merge and B's next line arrive. A merges that with its waiting merge against
// the text both merges hold, so that no line of the two edits is written twice.
TEST_F(DownloadHazardsTest, AMergeStillWaitingMeetsTheOtherMergeAndItsNextLineWithoutADoubleLine) {
  const auto download = [](Computer& side) {
    ASSERT_TRUE(side.engine().download_mapped_workspaces(side.library(), nullptr).ok());
  };
  a_->write("Twice.md", "top\nmid\nend\n");
  settle();
  a_->write("Twice.md", "top\nfrom A\nmid\nend\n");
  a_->capture();
  after(now_unix_ms());
  b_->write("Twice.md", "top\nmid\nend\nfrom B\n");
  b_->capture();
  a_->upload_only();
  b_->upload_only();
  download(*a_);
  download(*b_);
  b_->upload_only();
  const std::string merged = "top\nfrom A\nmid\nend\nfrom B\n";
  ASSERT_EQ(a_->read("Twice.md"), merged);
  ASSERT_EQ(b_->read("Twice.md"), merged);
  after(now_unix_ms());
  b_->write("Twice.md", merged + "next from B\n");
  b_->capture();
  b_->upload_only();
  sync_in_turn(true, 3);
  for (Computer* side : {a_.get(), b_.get()}) {
    EXPECT_EQ(side->read("Twice.md"), merged + "next from B\n") << (side == a_.get() ? "A" : "B");
  }
}

// Both edit the note and both merge the two edits; A writes on its merge before it goes up,
// and B's merge (with B's own next line, or alone) arrives later. The waiting change names the
// revisions its merge combined, so it is merged with B's against the text both merges hold: the
// other side's edit, which both merges carry, must not be taken for new on both sides.
TEST_F(DownloadHazardsTest, AnEditOnAWaitingMergeMeetsTheOtherMergeWithoutADoubleLine) {
  const auto download = [](Computer& side) {
    ASSERT_TRUE(side.engine().download_mapped_workspaces(side.library(), nullptr).ok());
  };
  struct Case {
    std::string name;
    std::string b_edit;  // B's first edit, merged with A's, which adds "from A" under "top"
    std::string merged;  // what both merges write
    std::string a_next;  // A's text written on its merge
    std::string b_next;  // B's, on its own merge before it goes up ("" for the merge alone)
    std::string ends;
  };
  const std::string apart = "top\nfrom A\nmid\nend\nfrom B\n";
  // Two lines added at one place: the merges put the older edit's first.
  const std::string together = "top\nfrom A\nfrom B\nmid\nend\n";
  const std::vector<Case> cases = {
      {"Alone.md", "top\nmid\nend\nfrom B\n", apart, apart + "next A\n", "", apart + "next A\n"},
      {"Top.md", "top\nmid\nend\nfrom B\n", apart, "next A\n" + apart, apart + "next B\n",
       "next A\n" + apart + "next B\n"},
      {"Ends.md", "top\nmid\nend\nfrom B\n", apart, apart + "next A\n", apart + "next B\n",
       apart + "next B\nnext A\n"},
      {"Together.md", "top\nfrom B\nmid\nend\n", together, "next A\n" + together,
       together + "next B\n", "next A\n" + together + "next B\n"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const std::string& merged = each.merged;
    a_->write(each.name, "top\nmid\nend\n");
    settle();
    a_->write(each.name, "top\nfrom A\nmid\nend\n");
    a_->capture();
    after(now_unix_ms());
    b_->write(each.name, each.b_edit);
    b_->capture();
    a_->upload_only();
    b_->upload_only();
    download(*a_);
    ASSERT_EQ(a_->read(each.name), merged);
    after(now_unix_ms());
    a_->write(each.name, each.a_next);
    a_->capture();
    after(now_unix_ms());
    download(*b_);
    ASSERT_EQ(b_->read(each.name), merged);
    if (!each.b_next.empty()) {
      after(now_unix_ms());
      b_->write(each.name, each.b_next);
      b_->capture();
    }
    b_->upload_only();
    sync_in_turn(true, 3);
    for (Computer* side : {a_.get(), b_.get()}) {
      EXPECT_EQ(side->read(each.name), each.ends) << (side == a_.get() ? "A" : "B");
      EXPECT_FALSE(conflict(*side, each.name).has_value()) << (side == a_.get() ? "A" : "B");
    }
  }
}

// A computer that quits stops its download before the next note: a note is written and recorded
// whole, or not at all, and none is left written but not recorded, to be taken for an edit of
// the user's at the next start.
TEST_F(DownloadHazardsTest, ADownloadOfAComputerThatIsQuittingWritesNoFurtherNote) {
  a_->write("One.md", "one\n");
  a_->write("Two.md", "two\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  ASSERT_TRUE(b_->engine().close(std::chrono::milliseconds(0)));
  const Status download = b_->engine().download_mapped_workspaces(b_->library(), nullptr);
  EXPECT_THAT(download.message(), HasSubstr("Kestova is quitting"));
  EXPECT_FALSE(b_->exists("One.md"));
  EXPECT_FALSE(b_->exists("Two.md"));
}

// A deletes the note in the app; B edits it a moment later, before hearing of the deletion, and
// both changes reach iCloud before either computer downloads. The deletion is noticed for upload
// after B's edit was made, but it never saw that edit: the edit stays, on both.
TEST_F(DownloadHazardsTest, AnEditTheDeletionNeverSawStaysOnBoth) {
  for (const bool a_uploads_first : {true, false}) {
    SCOPED_TRACE(a_uploads_first);
    const std::string name = a_uploads_first ? "Gone.md" : "Gone too.md";
    a_->write(name, "# Note\nfirst\n");
    settle();
    const auto deleted = a_->run().invoke(
        "delete_file", {{"request", {{"filePath", (a_->root() / name).native()}}}});
    ASSERT_TRUE(deleted.resolved) << deleted.text();
    after(now_unix_ms());
    b_->write(name, "# Note\nfirst\nfrom B\n");
    b_->capture();
    after(now_unix_ms());
    a_->capture();
    (a_uploads_first ? a_ : b_)->upload_only();
    (a_uploads_first ? b_ : a_)->upload_only();
    sync_in_turn(true, 3);
    for (Computer* side : {a_.get(), b_.get()}) {
      EXPECT_EQ(side->read(name), "# Note\nfirst\nfrom B\n") << (side == a_.get() ? "A" : "B");
    }
  }
}

// A moves folder F into Archive in the app, or renames it; B adds a note to F before hearing of
// it. The new note follows its folder on both, whichever uploads first, and when both upload
// before either downloads; F is not made again on either computer, not even for a pass.
TEST_F(DownloadHazardsTest, ANoteAddedToAFolderMovedOnTheOtherSideFollowsTheFolder) {
  enum class Order { kAFirst, kBFirst, kBothUploadFirst };
  struct Case {
    std::string folder;
    std::string moved_to;  // the folder's new path: in Archive when moved, else its new name
    Order order;
  };
  const std::vector<Case> cases = {
      {"F", "Archive/F", Order::kAFirst},          {"G", "Archive/G", Order::kBFirst},
      {"H", "Archive/H", Order::kBothUploadFirst}, {"Old", "New", Order::kAFirst},
      {"Former", "Latter", Order::kBFirst},        {"Before", "After", Order::kBothUploadFirst},
  };
  // Each page reads the folders again whenever it is told they changed, as the download
  // goes on.
  for (Computer* side : {a_.get(), b_.get()}) {
    side->run().app().on_emit = [side](const std::string& event) {
      if (event == kFolderTreeChangedEvent) {
        EXPECT_TRUE(side->run().invoke("get_trees").resolved);
      }
    };
  }
  fs::create_directories(a_->root() / "Archive");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " to " + c.moved_to + " after " +
                 std::to_string(static_cast<int>(c.order)));
    a_->write(c.folder + "/Old.md", "old\n");
    settle();
    const bool renames = !c.moved_to.starts_with("Archive/");
    const auto moved =
        renames
            ? a_->run().invoke("rename_folder", {{"request",
                                                  {{"folderPath", (a_->root() / c.folder).native()},
                                                   {"folderName", c.moved_to}}}})
            : a_->run().invoke("move_folder",
                               {{"request",
                                 {{"folderPath", (a_->root() / c.folder).native()},
                                  {"targetFolderPath", (a_->root() / "Archive").native()}}}});
    ASSERT_TRUE(moved.resolved) << moved.text();
    after(now_unix_ms());
    const auto created = b_->run().invoke(
        "create_note", {{"request", {{"folderPath", (b_->root() / c.folder).native()}}}});
    ASSERT_TRUE(created.resolved) << created.text();
    b_->capture();
    if (c.order == Order::kBothUploadFirst) {
      a_->capture();
      a_->upload_only();
      b_->upload_only();
    }
    // B keeps F until its first pass after A's move went up.
    bool a_uploaded = c.order == Order::kBothUploadFirst;
    bool b_heard = false;
    for (int pass = 0; pass < 6; ++pass) {
      const bool a_syncs = (pass % 2 == 0) == (c.order != Order::kBFirst);
      ASSERT_EQ((a_syncs ? *a_ : *b_).sync(), "resolve true");
      if (a_syncs) a_uploaded = true;
      if (!a_syncs && a_uploaded) b_heard = true;
      EXPECT_FALSE(a_->exists(c.folder)) << "on A after pass " << pass << ": " << a_->tree();
      if (b_heard) {
        EXPECT_FALSE(b_->exists(c.folder)) << "on B after pass " << pass << ": " << b_->tree();
      }
    }
    for (Computer* side : {a_.get(), b_.get()}) {
      EXPECT_FALSE(side->exists(c.folder)) << side->tree();
      EXPECT_TRUE(side->exists(c.moved_to + "/Untitled.md")) << side->tree();
      EXPECT_EQ(side->read(c.moved_to + "/Old.md"), "old\n");
    }
  }
}

// A renames a folder in the app; B, before hearing of it, edits a note in the folder and adds a
// subfolder with a note and an attachment. Everything goes to the new name on both, B's edit
// included, and the old name is left on neither, whether A's rename or B's additions go up first.
TEST_F(DownloadHazardsTest, WhatAFolderRenamedOnTheOtherSideHoldsHereGoesWithIt) {
  for (const bool rename_goes_up_first : {true, false}) {
    SCOPED_TRACE(rename_goes_up_first);
    const std::string old_name = rename_goes_up_first ? "Old" : "Former";
    const std::string new_name = rename_goes_up_first ? "New" : "Latter";
    a_->write(old_name + "/Kept.md", "kept\n");
    a_->write(old_name + "/Edited.md", "one\n");
    settle();
    const auto renamed = a_->run().invoke(
        "rename_folder",
        {{"request",
          {{"folderPath", (a_->root() / old_name).native()}, {"folderName", new_name}}}});
    ASSERT_TRUE(renamed.resolved) << renamed.text();
    if (rename_goes_up_first) {
      ASSERT_EQ(a_->sync(), "resolve true");
    }
    after(now_unix_ms());
    b_->write(old_name + "/Edited.md", "one\ntwo\n");
    b_->write(old_name + "/Sub/Deep.md", "deep\n");
    b_->write(old_name + "/Sub/files/pic.png", "png bytes");
    b_->capture();
    sync_in_turn(false, 3);
    for (Computer* side : {a_.get(), b_.get()}) {
      SCOPED_TRACE(side == a_.get() ? "on A" : "on B");
      EXPECT_FALSE(side->exists(old_name)) << side->tree();
      EXPECT_EQ(side->read(new_name + "/Kept.md"), "kept\n");
      EXPECT_EQ(side->read(new_name + "/Edited.md"), "one\ntwo\n");
      EXPECT_EQ(side->read(new_name + "/Sub/Deep.md"), "deep\n");
      EXPECT_EQ(side->read(new_name + "/Sub/files/pic.png"), "png bytes");
    }
    EXPECT_EQ(a_->tree(), b_->tree());
  }
}

// One user resolves the conflict, keeping either line, and saves it even when the text stays as
// the note showed it: the resolution goes up, is not undone by the revision that carried the
// conflict, and ends the conflict on the other computer too, which then shows the chosen text.
TEST_F(DownloadHazardsTest, AResolutionOnOneComputerEndsTheConflictOnBothAndStays) {
  struct Case {
    const char* name;
    bool on_a;
    bool keeps_own;
  };
  for (const Case& c : {Case{"One.md", true, true}, Case{"Two.md", true, false},
                        Case{"Three.md", false, true}, Case{"Four.md", false, false}}) {
    SCOPED_TRACE(c.name);
    a_->write(c.name, "top\nline\n");
    settle();
    a_->write(c.name, "top\nfrom A\n");
    a_->capture();
    after(now_unix_ms());
    b_->write(c.name, "top\nfrom B\n");
    b_->capture();
    sync_in_turn(true, 2);
    ASSERT_TRUE(conflict(*a_, c.name));
    ASSERT_TRUE(conflict(*b_, c.name));
    Computer& resolver = c.on_a ? *a_ : *b_;
    Computer& other = c.on_a ? *b_ : *a_;
    const std::string own = c.on_a ? "top\nfrom A\n" : "top\nfrom B\n";
    const std::string theirs = c.on_a ? "top\nfrom B\n" : "top\nfrom A\n";
    const std::string chosen = c.keeps_own ? own : theirs;
    after(now_unix_ms());
    const auto saved = resolver.run().invoke(
        "write_file",
        {{"request", {{"filePath", (resolver.root() / c.name).native()}, {"content", chosen}}}});
    ASSERT_TRUE(saved.resolved) << saved.text();
    ASSERT_EQ(resolver.sync(), "resolve true");
    EXPECT_FALSE(conflict(resolver, c.name)) << "came back on the resolving computer";
    EXPECT_EQ(resolver.read(c.name), chosen);
    ASSERT_EQ(other.sync(), "resolve true");
    EXPECT_FALSE(conflict(other, c.name)) << "still open on the other computer";
    EXPECT_EQ(other.read(c.name), chosen);
    sync_in_turn(c.on_a, 2);
    for (Computer* side : {a_.get(), b_.get()}) {
      EXPECT_FALSE(conflict(*side, c.name)) << (side == a_.get() ? "on A" : "on B");
      EXPECT_EQ(side->read(c.name), chosen) << (side == a_.get() ? "on A" : "on B");
    }
  }
}

// Both users resolve the same conflict at once, each keeping their own line: a resolution is a
// change like any other, so the two meet as a new conflict and neither choice vanishes.
TEST_F(DownloadHazardsTest, TwoResolutionsOfOneConflictMeetAsANewConflict) {
  a_->write("Note.md", "top\nline\n");
  settle();
  a_->write("Note.md", "top\nfrom A\n");
  a_->capture();
  after(now_unix_ms());
  b_->write("Note.md", "top\nfrom B\n");
  b_->capture();
  sync_in_turn(true, 2);
  ASSERT_TRUE(conflict(*a_, "Note.md"));
  ASSERT_TRUE(conflict(*b_, "Note.md"));
  // Each picks their own line and applies it.
  for (Computer* side : {a_.get(), b_.get()}) {
    const std::string own = side == a_.get() ? "top\nfrom A\n" : "top\nfrom B\n";
    const auto saved = side->run().invoke(
        "write_file", {{"request", {{"filePath", (side->root() / "Note.md").native()},
                                    {"content", own}}}});
    ASSERT_TRUE(saved.resolved) << saved.text();
    EXPECT_FALSE(conflict(*side, "Note.md"));
    after(now_unix_ms());
  }
  sync_in_turn(true, 3);
  for (Computer* side : {a_.get(), b_.get()}) {
    const auto held = conflict(*side, "Note.md");
    std::string lines;
    for (const auto& line : side->debug_lines()) lines += "  " + line + "\n";
    EXPECT_TRUE(held) << (side == a_.get() ? "on A" : "on B") << "\n" << lines;
    if (!held) continue;
    EXPECT_EQ(held->local, side == a_.get() ? "top\nfrom A\n" : "top\nfrom B\n");
    EXPECT_EQ(held->incoming, side == a_.get() ? "top\nfrom B\n" : "top\nfrom A\n");
    EXPECT_EQ(side->read("Note.md"), held->local);
  }
}

// B's note (or attachment) is saved by another program while B's pass runs: after the pass read
// the folder (so no change of B's records it), or while the download has A's version on disk and
// is about to put it in place. The download never writes over it: the note meets A's edit as B's
// own change and both edits end up on both computers; the attachment keeps B's file, which then
// goes to A.
TEST_F(DownloadHazardsTest, ASaveInAnotherEditorWhileThePassRunsIsNeverWrittenOver) {
  enum class When { kAfterTheSnapshot, kBeforeTheRename };
  struct Case {
    std::string name;
    When when;
  };
  const std::string base = "\xEF\xBB\xBF# Minutes\r\n\r\nfirst\r\n\r\nkept\r\n\r\nlast";
  const std::string from_a = "\xEF\xBB\xBF# Minutes\r\n\r\nfirst, A\r\n\r\nkept\r\n\r\nlast";
  const std::string from_b = "\xEF\xBB\xBF# Minutes\r\n\r\nfirst\r\n\r\nkept\r\n\r\nlast, B";
  const std::string both = "\xEF\xBB\xBF# Minutes\r\n\r\nfirst, A\r\n\r\nkept\r\n\r\nlast, B";
  for (const Case& c :
       {Case{"Snapshot.md", When::kAfterTheSnapshot}, Case{"Rename.md", When::kBeforeTheRename},
        Case{"files/snapshot.bin", When::kAfterTheSnapshot},
        Case{"files/rename.bin", When::kBeforeTheRename}}) {
    SCOPED_TRACE(c.name);
    const bool note = c.name.ends_with(".md");
    a_->write(c.name, base);
    settle();
    a_->write(c.name, from_a);
    ASSERT_EQ(a_->sync(), "resolve true");
    const fs::path path = b_->root() / c.name;
    if (c.when == When::kAfterTheSnapshot) {
      b_->write(c.name, from_b);
      // The download half of B's pass, as it runs after the pass has read the folder.
      ASSERT_TRUE(b_->engine().download_mapped_workspaces(b_->library(), nullptr).ok());
    } else {
      bool saved = false;
      TEST_set_before_item_replaced([&](const fs::path& replaced) {
        if (replaced != path || saved) return;
        saved = true;
        b_->write(c.name, from_b);
      });
      (void)b_->sync();
      TEST_set_before_item_replaced({});
      EXPECT_TRUE(saved);
    }
    // B's edit is still there, on its own or already merged with A's.
    EXPECT_THAT(b_->read(c.name), HasSubstr("last, B"));
    for (int round = 0; round < 3; ++round) {
      (void)b_->sync();
      (void)a_->sync();
    }
    for (Computer* side : {a_.get(), b_.get()}) {
      EXPECT_EQ(side->read(c.name), note ? both : from_b) << (side == a_.get() ? "on A" : "on B");
      EXPECT_FALSE(conflict(*side, c.name)) << (side == a_.get() ? "on A" : "on B");
    }
  }
}

// The two computers hold different folder ids for the same root, as after a pass met the root's
// record from the other computer and one of its own: B's root from the start, or A's root once A
// kept its own side of B's conflict revision. The note's place and text are what they were, so
// no capture of A's takes the other id for a change of the note: sent up as a plain edit after
// the conflict, B would take it for the end of the conflict and write A's text over its own.
// Each keeps its own text and the conflict to review.
TEST_F(DownloadHazardsTest, AConflictKeptWhileTheRootsHoldOtherFolderIdsStaysOnBoth) {
  enum class Which { kBFromTheStart, kAOnceItKeptItsSide };
  const std::string base = "top\nline\nend\n";
  const std::string from_a = "top\nfrom A\nend\n";
  const std::string from_b = "top\nfrom B\nend\n";
  // The root takes an id of its own, confirmed as iCloud would have it, so nothing goes up.
  const auto give_root_its_own_id = [](Computer& side) {
    const std::string own_id = new_uuid_v4();
    ASSERT_TRUE(
        bind_identity(side.library(), IdentityKind::kFolder, side.root(), own_id, true).ok());
    auto folder = canonical_json(folder_payload(own_id, kWorkspace, side.root(), ""));
    ASSERT_TRUE(folder.ok());
    ASSERT_TRUE(side.engine()
                    .repository()
                    .record_remote_entity(kFolderEntity, own_id, kWorkspace, side.root(), *folder,
                                          "held-here")
                    .ok());
  };
  for (const auto& [name, which] : {std::pair{"One.md", Which::kBFromTheStart},
                                    std::pair{"Two.md", Which::kAOnceItKeptItsSide}}) {
    SCOPED_TRACE(name);
    a_->write(name, base);
    settle();
    if (which == Which::kBFromTheStart) give_root_its_own_id(*b_);
    a_->write(name, from_a);
    a_->capture();
    after(now_unix_ms());
    b_->write(name, from_b);
    b_->capture();
    sync_in_turn(true, 2);
    if (which == Which::kAOnceItKeptItsSide) {
      ASSERT_TRUE(conflict(*a_, name));
      give_root_its_own_id(*a_);
    }
    sync_in_turn(false, 2);
    for (Computer* side : {a_.get(), b_.get()}) {
      const bool on_a = side == a_.get();
      const std::string& own = on_a ? from_a : from_b;
      const std::string& other = on_a ? from_b : from_a;
      EXPECT_EQ(side->read(name), own) << (on_a ? "on A" : "on B");
      EXPECT_EQ(conflict(*side, name), (StoredNoteConflict{own, base, other}))
          << (on_a ? "on A" : "on B");
    }
  }
}

// Both edit the same line and both upload; each download meets the two heads as a conflict and
// queues the text it keeps with it. A's goes up while B's still waits, and B meets it with its
// own waiting: the two are merged against the text the conflict grew from, never against B's own
// text (which iCloud confirmed as B's upload), or A's text would win without a conflict and
// replace B's in its file.
TEST_F(DownloadHazardsTest, AWaitingConflictMeetsTheOtherSidesConflictAndKeepsItsOwnText) {
  const auto download = [](Computer& side) {
    ASSERT_TRUE(side.engine().download_mapped_workspaces(side.library(), nullptr).ok());
  };
  const std::string base = "top\nline\nend\n";
  const std::string from_a = "top\nfrom A\nend\n";
  const std::string from_b = "top\nfrom B\nend\n";
  a_->write("Note.md", base);
  settle();
  a_->write("Note.md", from_a);
  a_->capture();
  after(now_unix_ms());
  b_->write("Note.md", from_b);
  b_->capture();
  a_->upload_only();
  b_->upload_only();
  download(*b_);
  download(*a_);
  a_->upload_only();
  download(*b_);
  EXPECT_EQ(b_->read("Note.md"), from_b);
  EXPECT_EQ(conflict(*b_, "Note.md"), (StoredNoteConflict{from_b, base, from_a}));
  sync_in_turn(false, 2);
  for (Computer* side : {a_.get(), b_.get()}) {
    const bool on_a = side == a_.get();
    const std::string& own = on_a ? from_a : from_b;
    const std::string& other = on_a ? from_b : from_a;
    EXPECT_EQ(side->read("Note.md"), own) << (on_a ? "on A" : "on B");
    EXPECT_EQ(conflict(*side, "Note.md"), (StoredNoteConflict{own, base, other}))
        << (on_a ? "on A" : "on B");
  }
}

// The engine as the page's tree listing sees it, with one download of a pass run between the
// listing's looking up of its folders' ids and its recording of them, as a pass on another thread
// may.
class DownloadWhileTheListingRecords final : public SyncServices {
 public:
  explicit DownloadWhileTheListingRecords(Computer& side) : side_(side) {}
  Scheduler& scheduler() const override { return side_.engine().scheduler(); }
  std::vector<Status> record_note_changes(const LibraryContext& library,
                                          std::span<const NoteChange> changes,
                                          const PreparedNoteChanges* prepared) override {
    return side_.engine().record_note_changes(library, changes, prepared);
  }
  std::vector<Status> record_folder_changes(const LibraryContext& library,
                                            std::span<const FolderChange> changes) override {
    if (!downloaded_) {
      downloaded_ = true;
      EXPECT_TRUE(side_.engine().download_mapped_workspaces(side_.library(), nullptr).ok());
    }
    return side_.engine().record_folder_changes(library, changes);
  }
  Status record_asset_change(const LibraryContext& library, const std::string& asset_id,
                             const std::optional<std::string>& workspace_id,
                             const fs::path& file_path) override {
    return side_.engine().record_asset_change(library, asset_id, workspace_id, file_path);
  }
  Status record_metadata_changes(const LibraryContext& library, const json& metadata) override {
    return side_.engine().record_metadata_changes(library, metadata);
  }
  void schedule_background_sync_after(const LibraryContext&, std::shared_ptr<AppHandle>,
                                      std::shared_ptr<BackgroundSyncSlot>, bool,
                                      std::chrono::milliseconds, const std::string&) override {}
  void schedule_workspace_import_rechecks(const LibraryContext&, std::shared_ptr<AppHandle>,
                                          std::shared_ptr<BackgroundSyncSlot>,
                                          const fs::path&) override {}
  bool downloaded() const { return downloaded_; }

 private:
  Computer& side_;
  bool downloaded_ = false;
};

// B lists its tree for the first time while its first pass downloads A's root: the listing gives
// the root an id of B's own, the download takes A's id for it meanwhile, and the listing then
// records the root. Recorded under B's id, the root went up as a second record of the same
// folder, and every later download on A switched the root between the two ids. The root keeps
// A's id on both, the server holds one record of it, and the listing shows the id it has.
TEST_F(DownloadHazardsTest, TheRootListedWhileAPassTakesTheOtherComputersIdHasOneRecord) {
  a_->write("Note.md", "x\n");
  ASSERT_EQ(a_->sync(), "resolve true");
  const auto on_a = find_identity(a_->library(), IdentityKind::kFolder, a_->root());
  ASSERT_TRUE(on_a.ok() && *on_a);
  const std::string root_id = **on_a;
  ASSERT_FALSE(*find_identity(b_->library(), IdentityKind::kFolder, b_->root()));

  auto listing = std::make_shared<DownloadWhileTheListingRecords>(*b_);
  LibraryContext library = b_->library();
  library.sync = listing;
  auto trees = get_trees(library);
  ASSERT_TRUE(trees.ok()) << trees.message();
  ASSERT_TRUE(listing->downloaded());
  const auto listed = std::find_if(trees->begin(), trees->end(), [&](const FolderNode& node) {
    return paths_equal(node.path, b_->root());
  });
  ASSERT_NE(listed, trees->end());
  EXPECT_EQ(listed->id, root_id);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    sync_in_turn(false, 1);
    for (Computer* side : {a_.get(), b_.get()}) {
      EXPECT_EQ(*find_identity(side->library(), IdentityKind::kFolder, side->root()), root_id)
          << (side == a_.get() ? "on A" : "on B");
    }
  }
  auto folders =
      a_->engine().provider().fetch_records(a_->library().data_dir, "Folder", kWorkspace);
  ASSERT_TRUE(folders.ok()) << folders.message();
  size_t roots = 0;
  for (const CloudRecord& record : *folders) {
    const json payload = json::parse(record.payload_json, nullptr, false);
    if (payload.is_object() && payload.value("relativePath", std::string("-")).empty()) ++roots;
  }
  EXPECT_EQ(roots, 1u);
}

}  // namespace
}  // namespace kestova::testing
