// The note file commands as the page calls them: a root folder in a fresh data folder, the real
// sync engine (without iCloud) and a recording app for the events.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/identity_store.h"
#include "library/note_conflicts.h"
#include "library/note_file_io.h"
#include "library/own_writes.h"
#include "library/recently_deleted.h"
#include "library/roots.h"
#include "library/watch_state.h"
#include "library/note_files.h"
#include "support/command_runner.h"
#include "support/without_file_override.h"

namespace kestova {
namespace {

using nlohmann::json;
using testing::CommandRunner;

// One conflict as sync markers lay it out: the side above the ======= line is the remote one, the
// side below it the local one. Split, it gives "# Plan\nlocal line\nend\n" as local, "#
// Plan\nremote line\nend\n" as incoming, and as base only what stands outside the markers, "#
// Plan\nend\n".
constexpr char kConflictNote[] =
    "# Plan\n<<<<<<< iCloud\nremote line\n=======\nlocal line\n>>>>>>> This Mac\nend\n";

// The helpers run commands through run_, but check their effects on the disk, in the library's
// records and in the pending sync request, so that an answer of success is not taken as proof that
// something happened.
class NoteCommandsTest : public ::testing::Test {
 protected:
  // The root has to be saved before any command runs, because paths outside the configured folders
  // are rejected. A fatal failure in SetUp makes gtest skip the test body.
  void SetUp() override {
    root_ = run_.dir().mkdir("root");
    ASSERT_TRUE(save_folder_roots(run_.data_dir(), {root_}).ok());
  }

  // "resolve {json}" or "reject {text}".
  std::string call(const std::string& command, const json& request) {
    // The request travels under the key "request". A resolved value appears as JSON after the word
    // "resolve", so a string answer keeps its quotes and escapes; a rejection is the bare message
    // after "reject".
    return run_.invoke(command, {{"request", request}}).text();
  }
  // For answers that are easier to check as JSON than as text. A rejection fails the test with the
  // command's message but does not stop it: the caller goes on with a null value.
  json resolved(const std::string& command, const json& request) {
    const auto answer = run_.invoke(command, {{"request", request}});
    EXPECT_TRUE(answer.resolved) << command << ": " << answer.value;
    return answer.resolved ? json::parse(answer.value) : json();
  }
  // Missing parent folders are made on the way, which tests rely on when they write
  // "a/images/x.png" into an empty root. It writes directly, without a command, so it stands for
  // another program's change and leaves no event or sync request.
  fs::path write(const fs::path& rest, const std::string& text) {
    return run_.dir().write(root_ / rest, text);
  }
  std::string read(const fs::path& path) { return run_.dir().read(path); }
  // Makes the root a synced workspace, which read_file requires before it treats markers as a
  // conflict. The ASSERT leaves only this helper on failure, not the test that called it.
  void link_root_to_icloud() {
    ASSERT_TRUE(link_workspace_root(run_.library(), "ws-1", root_).ok());
  }
  // A failed lookup and a path without an identity both come back as nothing, so a test that needs
  // an identifier asserts that it is there before comparing.
  std::optional<std::string> note_id(const fs::path& path) {
    auto id = find_identity(run_.library(), IdentityKind::kNote, path);
    return id.ok() ? *id : std::nullopt;
  }
  // The pending background sync: "none", "rescan" or "no rescan".
  std::string pending_sync() {
    // The lock is needed because the slot is shared with the background sync. Looking does not
    // take the request out, so it can be asked again. Saving a note's text asks for "no rescan";
    // creating, moving or deleting one changes which files exist and asks for "rescan".
    auto& slot = *run_.state().watch_state->background_sync_request;
    std::lock_guard lock(slot.mutex);
    if (!slot.request) return "none";
    return slot.request->scan_local_folders ? "rescan" : "no rescan";
  }
  bool remembered(const fs::path& path) {
    // At the clock's origin every mark still lives: this asks whether the path was marked at all.
    return was_recently_written_by_app(*run_.state().library, path, OwnWrites::Instant{});
  }
  fs::path deleted_folder() { return recently_deleted_folder(run_.data_dir()); }
  fs::path tutorial() { return tutorial_folder(run_.data_dir()); }

  // gtest builds a new fixture for every test, so files, recorded events and the pending sync
  // request do not carry over from one test to the next. Within a test they do add up.
  CommandRunner run_;
  fs::path root_;
};

// The extension is in capitals on purpose: "Note.MD" counts as Markdown too. The stored conflict
// has made-up sides that match neither the old nor the new text, and the save still has to drop
// it.
TEST_F(NoteCommandsTest, WriteFileSavesRecordsAndTellsThePage) {
  link_root_to_icloud();
  const fs::path note = write("Note.MD", "old");
  ASSERT_TRUE(store_note_conflict(run_.library(), note, {"a", "b", "c"}).ok());

  EXPECT_EQ(call("write_file", {{"filePath", note.native()}, {"content", "new text"}}),
            "resolve true");
  EXPECT_EQ(read(note), "new text");
  EXPECT_TRUE(load_note_conflicts(run_.data_dir()).empty());
  EXPECT_TRUE(note_id(note));
  EXPECT_TRUE(remembered(note));
  EXPECT_EQ(pending_sync(), "no rescan");
  // Only a count of zero is ruled out. The exact number is left open, since the search is for the
  // text of the zero field.
  EXPECT_EQ(call("get_sync_status", json::object()).find("\"pendingChanges\":0"),
            std::string::npos);

  const auto saved = run_.app().payloads("notes:note-content-saved");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["path"], note.native());
  EXPECT_EQ(saved[0]["content"], "new text");
  // The event must carry the time of the file as saved, so nothing may touch the note between the
  // save and this stat. Seconds and nanoseconds become milliseconds: 1700000000 s and 250000000 ns
  // give 1700000000250.0. At that size the few rounding steps EXPECT_DOUBLE_EQ allows come to
  // about a microsecond.
  struct stat st;
  ASSERT_EQ(::stat(note.c_str(), &st), 0);
  EXPECT_DOUBLE_EQ(saved[0]["mtimeMs"].get<double>(),
                   (st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9) * 1000.0);
}

// The watcher's verdict on the note's next event: the save is the program's own only while the
// file holds the saved text.
TEST_F(NoteCommandsTest, WriteFileLeavesItsTextForTheWatcherToRecognise) {
  const fs::path note = write("Note.md", "old");
  EXPECT_EQ(call("write_file", {{"filePath", note.native()}, {"content", "new text"}}),
            "resolve true");
  EXPECT_TRUE(is_own_note_change(run_.library(), note));
  // The path is the same and the save was moments ago; only the file has changed. A verdict based
  // on the path alone would still call this the program's own change and the page would miss it.
  write("Note.md", "changed by another program");
  EXPECT_FALSE(is_own_note_change(run_.library(), note));
}

TEST_F(NoteCommandsTest, WriteFileErrors) {
  const std::string txt = (root_ / "note.txt").native();
  // This request lacks its content as well, so the answer also shows the order of the checks: the
  // kind of file is judged before the content is looked for.
  EXPECT_EQ(call("write_file", {{"filePath", txt}}), "reject Only Markdown files can be written.");
  EXPECT_EQ(call("write_file", {{"filePath", (root_ / "a.md").native()}}),
            "reject Missing content request value.");
  EXPECT_EQ(call("write_file", {{"content", "x"}}), "reject Missing filePath request value.");
  EXPECT_EQ(call("write_file", {{"filePath", "/tmp/elsewhere.md"}, {"content", "x"}}),
            "reject Path is outside the configured folders.");
  // A save makes a missing note but not a missing folder; the system's own message for the absent
  // parent is passed on.
  EXPECT_EQ(call("write_file", {{"filePath", (root_ / "no/such.md").native()}, {"content", "x"}}),
            "reject No such file or directory");
  // Checked once after all the refusals, which works because events and the sync request add up
  // over the test: one stray effect of any of them would still show here.
  EXPECT_EQ(pending_sync(), "none");
  EXPECT_TRUE(run_.app().payloads("notes:note-content-saved").empty());
}

// With the text the page last saw, a save is a compare-and-write: it goes ahead when the note
// still holds that text (or already holds the new one, or is missing); otherwise it leaves the
// note alone, emits nothing and answers the error on which the page merges.
TEST_F(NoteCommandsTest, WriteFileWithExpectedContentRefusesANoteChangedOnDisk) {
  struct Case {
    const char* name;
    std::optional<std::string> on_disk;  // nothing: no file
    // Kept as JSON rather than a string so that a case can send null, which the command treats
    // like a request without the field.
    json expected;
    bool written;
  };
  // The command writes "new" each time. With "new" already on disk and "seen" expected, the texts
  // differ but the save still succeeds and sends its event. "sEEn" and "seen" are both four bytes,
  // so comparing sizes would not notice the change. An emptied note is refused although a missing
  // one is written: an empty file is still somebody's text.
  const Case cases[] = {
      {"unchanged", "seen", "seen", true},
      {"already the new text", "new", "seen", true},
      {"missing note", std::nullopt, "seen", true},
      {"null counts as absent", "theirs", nullptr, true},
      {"changed elsewhere", "theirs", "seen", false},
      {"changed elsewhere, same length", "sEEn", "seen", false},
      {"emptied elsewhere", "", "seen", false},
      {"written elsewhere over an empty note", "theirs", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case counts its events exactly and starts from its own state of the disk, so both the
    // events and the note left by the case before must go. Removing a note that is not there is no
    // error.
    run_.app().clear();
    const fs::path note = root_ / "Seen.md";
    fs::remove(note);
    if (c.on_disk) write("Seen.md", *c.on_disk);
    json request = {{"filePath", note.native()}, {"content", "new"}, {"expectedContent", c.expected}};
    if (c.written) {
      EXPECT_EQ(call("write_file", request), "resolve true");
      EXPECT_EQ(read(note), "new");
      EXPECT_EQ(run_.app().payloads("notes:note-content-saved").size(), 1u);
    } else {
      EXPECT_EQ(call("write_file", request), std::string("reject ") + kNoteChangedOnDisk);
      // Reading on_disk without a check is fine here because every refused case has a text on
      // disk; a new refused case must have one as well.
      EXPECT_EQ(read(note), *c.on_disk);
      EXPECT_TRUE(run_.app().payloads("notes:note-content-saved").empty());
    }
  }
  // Unlike null, a value of the wrong type is not taken as absent. Ignoring it would turn a
  // guarded save into an unconditional one.
  EXPECT_EQ(call("write_file", {{"filePath", (root_ / "Seen.md").native()},
                                {"content", "x"},
                                {"expectedContent", 3}}),
            "reject Missing expectedContent request value.");
}

// A save replaces the note in one step instead of truncating and refilling it, so a crash can
// never leave a note half written: a reader that opened the note before the save still sees the
// whole old text, and no temporary file stays behind.
TEST_F(NoteCommandsTest, WriteFileReplacesTheNoteAtomically) {
  const fs::path note = write("Plan.md", "old text");
  // A mode other than the usual 0644, so that the check below can tell whether the replacement
  // took over the old file's permissions or got default ones.
  ASSERT_EQ(::chmod(note.c_str(), 0640), 0);
  // The descriptor stays bound to the file that was open, not to its name. After a replacement it
  // still reads the 8 bytes of "old text"; had the save truncated and refilled the file, it would
  // read the 3 bytes of "new".
  const int before = ::open(note.c_str(), O_RDONLY);
  ASSERT_GE(before, 0);

  EXPECT_EQ(call("write_file", {{"filePath", note.native()}, {"content", "new"}}), "resolve true");
  // Zeroed and larger than the text, so what is read ends in a null byte and can be compared as a
  // string.
  char buffer[32] = {};
  EXPECT_EQ(::read(before, buffer, sizeof buffer), 8);
  EXPECT_STREQ(buffer, "old text");
  ::close(before);
  EXPECT_EQ(read(note), "new");
  struct stat st;
  ASSERT_EQ(::stat(note.c_str(), &st), 0);
  // The mask drops the file type bits, which stat reports in the same field. What is left must be
  // the 0640 set above.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Plan.md must be the only entry; a temporary file left beside it would make this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

// Replacing needs only the folder's permission; a note its owner may not write is refused, and
// stays as it was, mode and all. Root's override is dropped so that the modes count.
TEST_F(NoteCommandsTest, WriteFileRefusesANoteTheUserMayNotWrite) {
  // 0444 can be read but not written, 0000 neither, so the refusal must not depend on being able
  // to read the note first.
  for (const mode_t mode : {0444, 0000}) {
    const fs::path note = write("Locked.md", "kept");
    const fs::path link = root_ / "Link.md";
    fs::remove(link);
    fs::create_symlink(note, link);
    ASSERT_EQ(::chmod(note.c_str(), mode), 0);
    {
      // The override is dropped only inside this block. The stat and chmod that follow run with
      // the test's normal rights again.
      testing::WithoutFileOverride modes_count;
      // Through the link the answer must be the same: what counts is the mode of the note it leads
      // to.
      for (const fs::path& path : {note, link}) {
        EXPECT_EQ(call("write_file", {{"filePath", path.native()}, {"content", "new"}}),
                  std::string("reject ") + kNoteNotWritable)
            << path << " " << mode;
      }
    }
    struct stat st;
    ASSERT_EQ(::stat(note.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    // The mode is opened up again before the read, and before the next pass rewrites the same
    // file; an ordinary user could do neither while it is 0000.
    ASSERT_EQ(::chmod(note.c_str(), 0644), 0);
    EXPECT_EQ(read(note), "kept");
  }
  EXPECT_TRUE(run_.app().payloads("notes:note-content-saved").empty());
  EXPECT_EQ(pending_sync(), "none");
}

// A folder of a root that cannot be listed hides neither the root nor its other notes: the root
// is listed with what can be read, and a note beside the folder opens.
TEST_F(NoteCommandsTest, AFolderThatCannotBeListedHidesNeitherItsRootNorItsNotes) {
  const fs::path note = write("perm/Note.md", "text");
  write("perm/locked/Hidden.md", "hidden");
  const fs::path locked = root_ / "perm/locked";
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  json trees;
  std::string opened;
  {
    testing::WithoutFileOverride modes_count;
    // Proves that the modes really bind. If the folder opened here despite mode 0, everything
    // below would pass without testing anything, so the test fails instead.
    const int probe = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe >= 0) ::close(probe);
    ASSERT_LT(probe, 0) << "file modes do not bind this test";
    const auto answer = run_.invoke("get_trees");
    ASSERT_TRUE(answer.resolved) << answer.value;
    trees = json::parse(answer.value);
    opened = call("read_file", {{"filePath", note.native()}});
  }
  // Restored before the checks, so that a failing one does not leave behind a folder whose
  // contents an ordinary user cannot list or remove.
  ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
  const auto root = std::find_if(trees.begin(), trees.end(), [&](const json& tree) {
    return tree["path"] == root_.native();
  });
  ASSERT_NE(root, trees.end()) << trees;
  // Only Note.md counts. Hidden.md lies in the folder that could not be listed, and its absence
  // must not turn the whole count into an error.
  EXPECT_EQ((*root)["totalNoteCount"], 1) << *root;
  EXPECT_EQ(opened, "resolve \"text\"");
}

// A name that is not UTF-8 is listed under a text that opens and saves that very file.
TEST_F(NoteCommandsTest, ANoteWhoseNameIsNotUtf8IsListedOpenedAndSavedUnderItsText) {
  // The byte FF occurs nowhere in valid UTF-8. The second file bears the name that a lossy
  // conversion would give the first, with U+FFFD in place of the byte, so a command that looked
  // the note up by such a text would open the wrong file.
  const fs::path note = write("bad\xFFname.md", "text");
  write("bad\xEF\xBF\xBDname.md", "the name the lossy text would open");
  const json listed = resolved("list_files", {{"folderPath", root_.native()}});
  ASSERT_EQ(listed.size(), 2u);
  // The order of the list is not assumed: the entry that does not have the U+FFFD name is the one
  // wanted.
  const json& entry = listed[0]["name"] == "bad\xEF\xBF\xBDname.md" ? listed[1] : listed[0];
  // The listed text holds U+10FFFF, in UTF-8 F4 8F BF BF, where the name on disk has its FF. It is
  // valid text, so it can pass through JSON, and it differs from the name of the neighbouring
  // file.
  EXPECT_EQ(entry["name"], "bad\xF4\x8F\xBF\xBFname.md");
  const std::string path = entry["path"];
  EXPECT_EQ(path, (root_ / "bad\xF4\x8F\xBF\xBFname.md").native());
  EXPECT_EQ(call("read_file", {{"filePath", path}}), "resolve \"text\"");
  EXPECT_EQ(call("write_file", {{"filePath", path}, {"content", "saved"}}), "resolve true");
  EXPECT_EQ(read(note), "saved");
  // The event names the note by the listed text, not by its bytes on disk, so that the page can
  // match it with the path it holds.
  EXPECT_EQ(run_.app().payloads("notes:note-content-saved").back()["path"], path);
}

// A note past the editor's limit is refused before it is read (the file is sparse: its size
// costs neither disk nor memory).
TEST_F(NoteCommandsTest, ReadFileRefusesANoteLargerThanTheEditorCanHold) {
  const fs::path large = write("Large.md", "# Large\n");
  // One byte over the limit, the smallest size that has to be refused.
  fs::resize_file(large, kMaxEditableNoteBytes + 1);
  EXPECT_EQ(call("read_file", {{"filePath", large.native()}}),
            "reject Could not read " + large.native() + ": " + kNoteTooLargeToEdit);
}

TEST_F(NoteCommandsTest, WriteFileWritesThroughALinkAndNeverThroughADanglingOne) {
  const fs::path target = write("real.md", "old");
  const fs::path link = root_ / "link.md";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(call("write_file", {{"filePath", link.native()}, {"content", "new"}}), "resolve true");
  // A replacement aimed at the link's own name would turn the link into a regular file and leave
  // real.md with the old text. The link has to be followed first and its target replaced.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "new");

  // A link leading out of the root must not become a way to create a file out there.
  const fs::path outside = run_.dir() / "outside.md";
  const fs::path dangling = root_ / "dangling.md";
  ASSERT_EQ(::symlink(outside.c_str(), dangling.c_str()), 0);
  EXPECT_EQ(call("write_file", {{"filePath", dangling.native()}, {"content", "x"}}),
            "resolve true");
  // The save succeeds, yet nothing appears outside. As the text can be read under the link's name,
  // the link itself has given way to a note in the root.
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(read(dangling), "x");
}

// Modes are the kernel's to judge (root passes them; the journeys run the app without that
// override): here only the answers for notes that are there, missing or not Markdown.
TEST_F(NoteCommandsTest, IsNoteWritableAnswersForNotesInTheRootsOnly) {
  const fs::path note = write("a.md", "# A\n");
  EXPECT_EQ(call("is_note_writable", {{"filePath", note.native()}}), "resolve true");
  // A note that does not exist yet is writable when its folder does, as a save would create it.
  // Below, the folder "gone" is missing, so the answer is false, in line with write_file's refusal
  // there.
  EXPECT_EQ(call("is_note_writable", {{"filePath", (root_ / "new.md").native()}}), "resolve true");
  EXPECT_EQ(call("is_note_writable", {{"filePath", (root_ / "a.txt").native()}}),
            "reject Only Markdown files can be written.");
  EXPECT_EQ(call("is_note_writable", {{"filePath", (root_ / "gone" / "b.md").native()}}),
            "resolve false");
}

TEST_F(NoteCommandsTest, ReadFileAnswersTheTextOrSaysWhyNot) {
  const fs::path note = write("a.md", "# A\n");
  // In the raw string \n is a backslash and an n, the JSON escape for the newline in the note.
  EXPECT_EQ(call("read_file", {{"filePath", note.native()}}), R"(resolve "# A\n")");
  // No such file exists, so the rejection rests on the name alone and comes before the disk is
  // asked.
  const fs::path txt = root_ / "a.txt";
  EXPECT_EQ(call("read_file", {{"filePath", txt.native()}}),
            "reject Only Markdown files can be read: " + txt.native());
  const fs::path missing = root_ / "b.md";
  EXPECT_EQ(call("read_file", {{"filePath", missing.native()}}),
            "reject Could not read " + missing.native() + ": No such file or directory");
  // E9 is é in Latin-1, but in UTF-8 it opens a sequence of three bytes that the end of the file
  // cuts off. The message expected is glibc's text for EILSEQ.
  const fs::path latin1 = write("c.md", "caf\xE9");
  EXPECT_EQ(call("read_file", {{"filePath", latin1.native()}}),
            "reject Could not read " + latin1.native() +
                ": Invalid or incomplete multibyte or wide character");
}

TEST_F(NoteCommandsTest, ReadFileSplitsAConflictOfASyncedNote) {
  link_root_to_icloud();
  const fs::path note = write("Plan.md", kConflictNote);
  const std::string local = "# Plan\nlocal line\nend\n";

  // Opening the note shows the local side and also rewrites the file to it; the remote side then
  // lives on only in the stored conflict.
  EXPECT_EQ(resolved("read_file", {{"filePath", note.native()}}), local);
  EXPECT_EQ(read(note), local);
  EXPECT_EQ(resolved("get_note_conflict", {{"filePath", note.native()}}),
            json({{"local", local},
                  {"base", "# Plan\nend\n"},
                  {"incoming", "# Plan\nremote line\nend\n"}}));
  // The rewrite is the program's own, so the watcher must not report it to the page as a change
  // from elsewhere.
  EXPECT_TRUE(is_watch_event_suppressed(run_.library(), note));
  // Read again: the same text, the file untouched.
  const auto mtime = fs::last_write_time(note);
  EXPECT_EQ(resolved("read_file", {{"filePath", note.native()}}), local);
  EXPECT_EQ(fs::last_write_time(note), mtime);
}

// Opening a note must not rewrite it merely because it shows conflict markers: outside a synced
// workspace no sync wrote them, and inside fenced code they are an example.
TEST_F(NoteCommandsTest, ReadFileLeavesMarkersThatAreNotASyncConflict) {
  // This half has to run before the root is linked below: the text is the same one that is split
  // in a synced workspace, and only the missing link keeps it whole.
  const fs::path unsynced = write("Git.md", kConflictNote);
  EXPECT_EQ(resolved("read_file", {{"filePath", unsynced.native()}}), kConflictNote);
  EXPECT_EQ(read(unsynced), kConflictNote);

  link_root_to_icloud();
  const std::string example = "# How merges look\n```\n" + std::string(kConflictNote) + "```\n";
  const fs::path fenced = write("Merging.md", example);
  EXPECT_EQ(resolved("read_file", {{"filePath", fenced.native()}}), example);
  EXPECT_EQ(read(fenced), example);
  EXPECT_TRUE(load_note_conflicts(run_.data_dir()).empty());
}

// The conflict is stored before the note loses its markers: when storing fails, the note keeps
// every side of the conflict.
TEST_F(NoteCommandsTest, ReadFileKeepsTheNoteWhenTheConflictCannotBeStored) {
  link_root_to_icloud();
  const fs::path note = write("Plan.md", kConflictNote);
  // A folder in place of the file blocks the write even for root, which a file mode would not. The
  // rejection "Is a directory" is the system's message for it.
  fs::create_directories(run_.data_dir() / kNoteConflictsFile);  // the file cannot be written

  const auto answer = call("read_file", {{"filePath", note.native()}});
  EXPECT_EQ(answer, "reject Is a directory");
  EXPECT_EQ(read(note), kConflictNote);
}

TEST_F(NoteCommandsTest, GetNoteConflictDropsAStaleEntry) {
  const fs::path note = write("n.MD", "incoming text");
  // The note holds the stored incoming side here, and the local side after read_file has split a
  // conflict; the entry is answered in both states. The text written further down is none of the
  // stored sides, so the conflict no longer belongs to the note and is dropped.
  ASSERT_TRUE(
      store_note_conflict(run_.library(), note, {"local text", "base", "incoming text"}).ok());
  EXPECT_EQ(call("get_note_conflict", {{"filePath", note.native()}}),
            R"(resolve {"local":"local text","base":"base","incoming":"incoming text"})");

  write("n.MD", "edited since");
  EXPECT_EQ(call("get_note_conflict", {{"filePath", note.native()}}), "resolve null");
  EXPECT_TRUE(load_note_conflicts(run_.data_dir()).empty());

  const fs::path txt = write("n.txt", "x");
  ASSERT_TRUE(store_note_conflict(run_.library(), txt, {"x", "x", "x"}).ok());
  EXPECT_EQ(call("get_note_conflict", {{"filePath", txt.native()}}),
            "reject Only Markdown note conflicts can be read.");
  // With an entry stored, the note must be read to see whether the entry still applies, so a
  // missing file is an error. none.md below is missing too but has no entry, and answers null.
  const fs::path gone = root_ / "gone.md";
  ASSERT_TRUE(store_note_conflict(run_.library(), gone, {"x", "x", "x"}).ok());
  EXPECT_EQ(call("get_note_conflict", {{"filePath", gone.native()}}),
            "reject Could not read " + gone.native() +
                " while checking its conflict: No such file or directory");
  EXPECT_EQ(call("get_note_conflict", {{"filePath", (root_ / "none.md").native()}}),
            "resolve null");
}

TEST_F(NoteCommandsTest, CreateNoteTakesTheFirstFreeUntitledName) {
  // 2 is the first free number, so the gap is filled; counting on from the highest name would give
  // 4.
  write("Untitled.md", "");
  write("Untitled 3.md", "");
  const json created = resolved("create_note", {{"folderPath", root_.native()}});
  EXPECT_EQ(created["name"], "Untitled 2.md");
  EXPECT_EQ(read(root_ / "Untitled 2.md"), "");
  EXPECT_EQ(pending_sync(), "rescan");

  // A dangling link is passed over, never written through.
  const fs::path sub = run_.dir().mkdir(root_ / "sub");
  // A plain existence check follows the link, finds nothing and would take the name for free. The
  // link itself must count as taking it.
  ASSERT_EQ(::symlink((run_.dir() / "out.md").c_str(), (sub / "Untitled.md").c_str()), 0);
  EXPECT_EQ(resolved("create_note", {{"folderPath", sub.native()}})["name"], "Untitled 2.md");
  EXPECT_FALSE(fs::exists(run_.dir() / "out.md"));

  const fs::path file = write("x.md", "");
  EXPECT_EQ(call("create_note", {{"folderPath", file.native()}}), "reject Not a directory");
}

TEST_F(NoteCommandsTest, RenameNoteKeepsTheNoteAndItsIdentifier) {
  struct Case {
    const char* name;
    const char* answer;  // the new file name, or the rejection
  };
  // The name is trimmed and gets ".md" unless it already ends in the extension, whose capitals are
  // kept. So "  Ideas \t" becomes "Ideas.md" and "Ideas.MD" stays as it is.
  const Case cases[] = {
      {"  Ideas \t", "Ideas.md"},
      {"Ideas.MD", "Ideas.MD"},
      {"a/b", "reject Invalid Markdown file name."},
      {"a\\b", "reject Invalid Markdown file name."},
      {"", "reject Invalid Markdown file name."},
      {"   ", "reject Invalid Markdown file name."},
      {".", "reject Invalid Markdown file name."},
      {"..", "reject Invalid Markdown file name."},
      {".hidden", "reject Invalid Markdown file name."},  // would vanish from every list
      {"Taken", "reject A note with that name already exists."},
  };
  write("Taken.md", "t");
  for (const auto& c : cases) {
    const fs::path note = write("Note.md", "text");
    // The same name again changes nothing.
    ASSERT_EQ(resolved("rename_note", {{"filePath", note.native()}, {"fileName", "Note"}})["path"],
              note.native());
    const auto id = note_id(note);
    ASSERT_TRUE(id);
    const auto answer = call("rename_note", {{"filePath", note.native()}, {"fileName", c.name}});
    if (std::string_view(c.answer).starts_with("reject")) {
      EXPECT_EQ(answer, c.answer) << c.name;
      EXPECT_EQ(read(note), "text") << c.name;
      continue;
    }
    const fs::path renamed = root_ / c.answer;
    // The 8 characters skipped are "resolve " with its space; the rest is the note's summary as
    // JSON.
    EXPECT_EQ(json::parse(answer.substr(8))["path"], renamed.native()) << c.name;
    EXPECT_FALSE(fs::exists(note));
    EXPECT_EQ(note_id(renamed), id);
    // Cleared for the next case: where file names ignore case, a leftover "Ideas.md" would stand
    // in the way of "Ideas.MD".
    fs::remove(renamed);
  }
  EXPECT_EQ(read(root_ / "Taken.md"), "t");
  // The length is given because the string would otherwise end at the null byte. System calls
  // would cut the name there as well and rename the note to "x".
  const std::string nul("x\0y", 3);
  EXPECT_EQ(call("rename_note", {{"filePath", (root_ / "Note.md").native()}, {"fileName", nul}}),
            "reject Invalid Markdown file name.");
  EXPECT_EQ(call("rename_note", {{"filePath", write("a.txt", "").native()}, {"fileName", "b"}}),
            "reject Invalid Markdown file name.");
}

TEST_F(NoteCommandsTest, DuplicateNoteCopiesUnderTheNextFreeNumber) {
  const fs::path plan = write("Plan.md", "plan");
  write("Plan 2.md", "");
  const json copy = resolved("duplicate_note", {{"filePath", plan.native()}});
  EXPECT_EQ(copy["name"], "Plan 3.md");
  EXPECT_EQ(read(root_ / "Plan 3.md"), "plan");
  // The copy is a note of its own. If it shared the original's identifier, the records of the two
  // could not be told apart.
  EXPECT_NE(copy["id"], note_id(plan).value_or(""));

  const std::string refused = "reject Only active Markdown notes can be duplicated.";
  // A folder may carry a note's name, so the extension alone does not decide. Notes in the
  // recently-deleted folder are refused as well, while a tutorial note may be copied beside
  // itself.
  fs::create_directories(root_ / "folder.md");
  EXPECT_EQ(call("duplicate_note", {{"filePath", (root_ / "folder.md").native()}}), refused);
  const fs::path deleted = run_.dir().write(deleted_folder() / "Old.md", "old");
  EXPECT_EQ(call("duplicate_note", {{"filePath", deleted.native()}}), refused);
  const fs::path lesson = run_.dir().write(tutorial() / "Lesson.md", "learn");
  EXPECT_EQ(resolved("duplicate_note", {{"filePath", lesson.native()}})["name"], "Lesson 2.md");
}

TEST_F(NoteCommandsTest, DeleteEmptyFileRemovesOnlyAnEmptyNote) {
  // A single space is content already: empty means zero bytes, not blank.
  const fs::path space = write("space.md", " ");
  const fs::path empty = write("empty.md", "");
  EXPECT_EQ(call("delete_empty_file", {{"filePath", space.native()}}), "resolve false");
  EXPECT_TRUE(fs::exists(space));
  EXPECT_EQ(pending_sync(), "none");
  EXPECT_EQ(call("delete_empty_file", {{"filePath", empty.native()}}), "resolve true");
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_EQ(pending_sync(), "rescan");
  EXPECT_EQ(call("delete_empty_file", {{"filePath", (root_ / "a.txt").native()}}),
            "reject Only Markdown files can be deleted.");
}

TEST_F(NoteCommandsTest, MoveNoteRewritesLinksAndKeepsTheIdentifier) {
  write("a/images/map.png", "png");
  const fs::path trip = write("a/Trip.md", "![map](images/map.png)\n");
  // Fetched before the move, so that the check afterwards compares with an identifier the note had
  // at its old place.
  const std::string id = identity_for_path(run_.library(), IdentityKind::kNote, trip).value();

  const fs::path sub = run_.dir().mkdir(root_ / "a/sub");
  // Takes the name in the target folder, so the moved note has to become "Trip 2.md" instead of
  // overwriting it.
  write("a/sub/Trip.md", "already here");
  const json moved =
      resolved("move_note", {{"filePath", trip.native()}, {"targetFolderPath", sub.native()}});
  EXPECT_EQ(moved["name"], "Trip 2.md");
  // The picture stays in a/images. Seen from a/sub it is one folder up, so images/map.png becomes
  // ../images/map.png.
  EXPECT_EQ(read(sub / "Trip 2.md"), "![map](../images/map.png)\n");
  EXPECT_EQ(read(sub / "Trip.md"), "already here");
  EXPECT_EQ(note_id(sub / "Trip 2.md"), id);
  EXPECT_EQ(pending_sync(), "rescan");

  // Into its own folder: the summary, nothing moved.
  EXPECT_EQ(resolved("move_note", {{"filePath", (sub / "Trip 2.md").native()},
                                   {"targetFolderPath", sub.native()}})["name"],
            "Trip 2.md");
  EXPECT_EQ(call("move_note", {{"filePath", (sub / "Trip.md").native()},
                               {"targetFolderPath", (sub / "Trip 2.md").native()}}),
            "reject Only Markdown files can be moved into folders.");
}

// The tutorial is rebuilt at every start, so a note moved into it from a root would be lost.
TEST_F(NoteCommandsTest, MoveNoteKeepsTutorialNotesAndOtherNotesApart) {
  const fs::path welcome = tutorial() / "Welcome.md";
  run_.dir().write(welcome, "hello");
  EXPECT_EQ(call("move_note", {{"filePath", welcome.native()}, {"targetFolderPath", root_}}),
            "reject Tutorial notes can only be moved within the tutorial.");
  const fs::path note = write("Mine.md", "mine");
  EXPECT_EQ(call("move_note", {{"filePath", note.native()}, {"targetFolderPath", tutorial()}}),
            "reject Notes cannot be moved into the tutorial: it is reset when Kestova starts.");
  EXPECT_EQ(read(note), "mine");
  const fs::path lessons = run_.dir().mkdir(tutorial() / "Lessons");
  // Works only because the refused move above left the note where it was.
  EXPECT_EQ(resolved("move_note", {{"filePath", welcome.native()},
                                   {"targetFolderPath", lessons.native()}})["name"],
            "Welcome.md");
}

TEST_F(NoteCommandsTest, DeleteFileMovesToRecentlyDeletedThenRemovesForGood) {
  write("a/images/x.png", "png");
  const fs::path note = write("a/Note.md", "![x](images/x.png)\n");
  const std::string id = identity_for_path(run_.library(), IdentityKind::kNote, note).value();
  // An older deleted note of the same name must survive, so the new arrival becomes "Note 2.md".
  run_.dir().write(deleted_folder() / "Note.md", "an older one");

  const json deleted = resolved("delete_file", {{"filePath", note.native()}});
  const fs::path target = deleted_folder() / "Note 2.md";
  EXPECT_EQ(deleted, json({{"filePath", target.native()}, {"permanentlyDeleted", false}}));
  EXPECT_FALSE(fs::exists(note));
  // The bin lies two folders below the test's directory, beside whose data folder the root sits.
  // The link climbs both and comes down again through root/a/images.
  EXPECT_EQ(read(target), "![x](../../root/a/images/x.png)\n");
  // Keyed by the note's path in the bin, not its old path, and holding only the folder it came
  // from; restoring picks a free name there.
  EXPECT_EQ(load_recently_deleted_origins(run_.data_dir()).at(target.native()),
            (root_ / "a").native());
  EXPECT_EQ(note_id(target), id);
  EXPECT_EQ(pending_sync(), "rescan");

  // Deleting a note that is already in the bin is final: the file, its origin entry and its
  // identifier all have to go, or a later note at this path would inherit them.
  EXPECT_EQ(resolved("delete_file", {{"filePath", target.native()}}),
            json({{"filePath", target.native()}, {"permanentlyDeleted", true}}));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(load_recently_deleted_origins(run_.data_dir()).contains(target.native()));
  EXPECT_FALSE(note_id(target));

  EXPECT_EQ(call("delete_file", {{"filePath", write("Note.txt", "").native()}}),
            "reject Only Markdown files can be deleted.");
  fs::create_directories(root_ / "folder.md");
  EXPECT_EQ(call("delete_file", {{"filePath", (root_ / "folder.md").native()}}),
            "reject Only Markdown files can be deleted.");

  const fs::path welcome = run_.dir().write(tutorial() / "Intro/Welcome.md", "hi");
  const json from_tutorial = resolved("delete_file", {{"filePath", welcome.native()}});
  EXPECT_EQ(load_recently_deleted_origins(run_.data_dir()).at(from_tutorial["filePath"]),
            (tutorial() / "Intro").native());
}

// A deleted note is findable only through its origin entry: when that cannot be recorded, the
// note goes back where it was instead of sitting unlisted and unrestorable.
TEST_F(NoteCommandsTest, DeleteFilePutsTheNoteBackWhenItsOriginCannotBeRecorded) {
  const fs::path note = write("Note.md", "keep me");
  // A folder in place of the origins file makes recording fail after the bin itself has worked.
  // The note must then be back, the bin empty of it and no sync asked for, as if nothing had been
  // tried.
  fs::create_directories(run_.data_dir() / kRecentlyDeletedOriginsFile);

  EXPECT_EQ(call("delete_file", {{"filePath", note.native()}}), "reject Is a directory");
  EXPECT_EQ(read(note), "keep me");
  EXPECT_FALSE(fs::exists(deleted_folder() / "Note.md"));
  EXPECT_EQ(pending_sync(), "none");
}

TEST_F(NoteCommandsTest, RestoreDeletedNoteGoesBackToItsFolder) {
  write("a/images/x.png", "png");
  const fs::path note = write("a/Note.md", "![x](images/x.png)\n");
  const fs::path deleted = resolved("delete_file", {{"filePath", note.native()}})["filePath"];
  write("a/Note.md", "a new note of the same name");

  const json restored = resolved("restore_deleted_note", {{"filePath", deleted.native()}});
  EXPECT_EQ(restored["name"], "Note 2.md");
  // The link was rewritten on the way into the bin and must be turned back:
  // ../../root/a/images/x.png is images/x.png again in folder a.
  EXPECT_EQ(read(root_ / "a/Note 2.md"), "![x](images/x.png)\n");
  EXPECT_EQ(read(root_ / "a/Note.md"), "a new note of the same name");
  EXPECT_TRUE(load_recently_deleted_origins(run_.data_dir()).empty());
  EXPECT_TRUE(remembered(root_ / "a/Note 2.md"));

  const auto again = [&](const fs::path& path) {
    return call("restore_deleted_note", {{"filePath", path.native()}});
  };
  EXPECT_EQ(again(root_ / "a/Note.md"),
            "reject Only recently deleted Markdown notes can be restored.");
  EXPECT_EQ(again(run_.dir().write(deleted_folder() / "x.txt", "")),
            "reject Only recently deleted Markdown notes can be restored.");
  // This note was put into the bin without delete_file, so no origin entry exists. The note below
  // has one, but its folder is gone, and the message differs accordingly.
  EXPECT_EQ(again(run_.dir().write(deleted_folder() / "Orphan.md", "")),
            "reject The original folder for this note is unavailable, so it cannot be restored.");

  const fs::path gone =
      resolved("delete_file", {{"filePath", write("b/B.md", "").native()}})["filePath"];
  fs::remove_all(root_ / "b");
  EXPECT_EQ(again(gone),
            "reject The original folder for this note no longer exists, so it cannot be "
            "restored.");
  // The folder is still missing as well, so the answer shows that the configured roots are checked
  // before the folder's existence.
  ASSERT_TRUE(save_folder_roots(run_.data_dir(), {}).ok());
  EXPECT_EQ(again(gone), "reject Path is outside the configured folders.");
}

// The watchers keep quiet about the commands' own moves and deletions, so the commands tell every
// window themselves: a note window showing the note must follow it, or show it gone, and never
// write it back where it was. Each case: the command's events as "action path -> movedTo" (paths
// relative to the root, "bin/" for the recently-deleted folder), "" when none.
TEST_F(NoteCommandsTest, NoteCommandsThatMoveOrDeleteANoteTellEveryWindow) {
  // The bin is tested first because it lies outside the root, where a relative path would start
  // with "..". The slash at the end keeps a folder whose name merely begins like the bin's from
  // matching.
  const auto relative = [&](const std::string& path) {
    const std::string bin = deleted_folder().native() + "/";
    if (path.starts_with(bin)) return "bin/" + path.substr(bin.size());
    return fs::path(path).lexically_relative(root_).native();
  };
  // Each call also clears the recorded events, so it reports only what came since the last call.
  // Time and size must be null because no file is left at the old path to take them from.
  const auto events = [&] {
    std::string out;
    for (const json& event : run_.app().payloads("notes:note-file-changed")) {
      if (!out.empty()) out += "; ";
      out += event["action"].get<std::string>() + " " + relative(event["path"]);
      if (event.contains("movedTo")) out += " -> " + relative(event["movedTo"]);
      EXPECT_EQ(event["fromApp"], true) << out;
      EXPECT_EQ(event["folderPath"],
                fs::path(event["path"].get<std::string>()).parent_path().native());
      EXPECT_TRUE(event["mtimeMs"].is_null() && event["size"].is_null()) << out;
    }
    run_.app().clear();
    return out;
  };
  run_.dir().mkdir(root_ / "b");
  const fs::path note = write("a/Note.md", "text");

  call("rename_note", {{"filePath", note.native()}, {"fileName", "Note"}});
  EXPECT_EQ(events(), "") << "renamed to its own name";
  call("move_note", {{"filePath", note.native()}, {"targetFolderPath", (root_ / "a").native()}});
  EXPECT_EQ(events(), "") << "moved into its own folder";
  call("move_note", {{"filePath", note.native()}, {"targetFolderPath", (root_ / "none").native()}});
  EXPECT_EQ(events(), "") << "refused";

  call("rename_note", {{"filePath", note.native()}, {"fileName", "Plan"}});
  EXPECT_EQ(events(), "deleted a/Note.md -> a/Plan.md");
  call("move_note", {{"filePath", (root_ / "a/Plan.md").native()},
                     {"targetFolderPath", (root_ / "b").native()}});
  EXPECT_EQ(events(), "deleted a/Plan.md -> b/Plan.md");
  call("delete_file", {{"filePath", (root_ / "b/Plan.md").native()}});
  // Without movedTo a window shows the note as gone. Naming the bin's path here would make it
  // follow the note and go on editing a deleted one.
  EXPECT_EQ(events(), "deleted b/Plan.md") << "not followed into the bin";
  call("restore_deleted_note", {{"filePath", (deleted_folder() / "Plan.md").native()}});
  EXPECT_EQ(events(), "deleted bin/Plan.md -> b/Plan.md");
  // Two deletions with no look at the events in between: the first moves the note into the bin,
  // the second removes it for good, and each must send its own event, in that order.
  call("delete_file", {{"filePath", (root_ / "b/Plan.md").native()}});
  call("delete_file", {{"filePath", (deleted_folder() / "Plan.md").native()}});
  EXPECT_EQ(events(), "deleted b/Plan.md; deleted bin/Plan.md");
  call("delete_empty_file", {{"filePath", write("Empty.md", "").native()}});
  EXPECT_EQ(events(), "deleted Empty.md");
}

// A pipe named like a note is refused at once, never waited on, and stays where it is; the
// commands after it still answer.
TEST_F(NoteCommandsTest, NoteCommandsRefuseAPipeNamedLikeANote) {
  const fs::path pipe = root_ / "pipe.md";
  // Opening a pipe for reading normally waits until somebody opens it for writing. Nobody does
  // here, so a command that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The target folder exists, so that move_note's refusal can only be about the pipe.
  run_.dir().mkdir(root_ / "b");
  const std::string at = pipe.native();
  // get_note_conflict alone resolves: no conflict is stored for this path, so there is nothing to
  // check against the file.
  const struct {
    std::string command;
    json request;
    std::string outcome;
  } cases[] = {
      {"read_file", {{"filePath", at}}, "reject Could not read " + at + ": Not a regular file"},
      {"write_file", {{"filePath", at}, {"content", "x"}}, "reject Not a regular file"},
      {"delete_empty_file", {{"filePath", at}}, "reject Not a regular file"},
      {"rename_note", {{"filePath", at}, {"fileName", "renamed"}}, "reject Not a regular file"},
      {"duplicate_note",
       {{"filePath", at}},
       "reject Only active Markdown notes can be duplicated."},
      {"move_note",
       {{"filePath", at}, {"targetFolderPath", (root_ / "b").native()}},
       "reject Not a regular file"},
      {"delete_file", {{"filePath", at}}, "reject Only Markdown files can be deleted."},
      {"get_note_conflict", {{"filePath", at}}, "resolve null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.request), c.outcome) << c.command;
    // stat looks at the pipe without opening it, so the check itself cannot block. It runs after
    // each command, so a pipe that was moved, removed or replaced is blamed on the right one.
    struct stat st;
    EXPECT_TRUE(::stat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << c.command;
  }
  const fs::path note = write("a.md", "# A\n");
  EXPECT_EQ(call("read_file", {{"filePath", note.native()}}), R"(resolve "# A\n")");
}

}  // namespace
}  // namespace kestova
