#include "library/note_summaries.h"

#include <map>
#include <set>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library/command_fixture.h"
#include "library/identity_store.h"
#include "library/library_context.h"
#include "library/recently_deleted.h"
#include "library/roots.h"
#include "support/fake_sync.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class NoteSummariesTest : public testing::LibraryCommandTest {
 protected:
  Result<std::vector<MarkdownFile>> list(const fs::path& folder) {
    return list_files(library_, folder.native());
  }
  std::vector<std::string> names(const fs::path& folder) {
    auto files = list(folder);
    EXPECT_TRUE(files.ok()) << files.message();
    std::vector<std::string> out;
    if (files.ok()) {
      for (const auto& f : *files) out.push_back(f.name);
    }
    return out;
  }
  static void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // Each note of the listing as "title:images", in the summary order.
  std::string titles() {
    auto files = list(root_);
    if (!files.ok()) return files.message();
    std::string out;
    for (const auto& f : *files) {
      if (!out.empty()) out += " ";
      out += f.preview_title + ":" + std::to_string(f.attachment_counts.images);
    }
    return out;
  }
  // Rewrites the note in place (same inode) with `text` and sets its times back to what they
  // were, as `touch -d` does; returns once its status-change time moved, which no tool can set
  // back (the clock may need a tick).
  static void rewrite_in_place(const fs::path& note, const std::string& text) {
    struct stat before;
    ASSERT_EQ(::stat(note.c_str(), &before), 0);
    struct stat after;
    do {
      const int fd = ::open(note.c_str(), O_WRONLY | O_TRUNC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(fd);
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), times, 0), 0);
      ASSERT_EQ(::stat(note.c_str(), &after), 0);
    } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
             after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
};

TEST_F(NoteSummariesTest, ListsTheMarkdownFilesOfOneFolder) {
  EXPECT_TRUE(names(root_).empty());
  tmp_.write("Root/a.md", "a");
  tmp_.write("Root/B.MD", "b");
  tmp_.write("Root/c.Md", "c");
  tmp_.write("Root/.later.md", "hidden");
  tmp_.write("Root/notes.txt", "text");
  tmp_.write("Root/sub/deep.md", "in a subfolder");
  tmp_.mkdir("Root/x.md");
  tmp_.write("Root/bad.md", "\xFF\xFE not UTF-8");
  fs::create_symlink(root_ / "a.md", root_ / "link.md");
  fs::create_symlink(root_ / "gone.md", root_ / "dangling.md");
  // read_file refuses a note that leads out of every root, so the list leaves it out.
  fs::create_symlink(tmp_.write("Elsewhere/out.md", "outside"), root_ / "outside.md");

  const auto listed = names(root_);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
            (std::set<std::string>{"a.md", "B.MD", "c.Md", "link.md"}));
  // The note left out of the listing fails on its own.
  EXPECT_EQ(build_markdown_file(library_, root_ / "bad.md").message(),
            "Invalid or incomplete multibyte or wide character");
  EXPECT_EQ(build_markdown_file(library_, root_ / "gone.md").message(),
            "No such file or directory");
}

TEST_F(NoteSummariesTest, NewestFirstThenNamesInByteOrder) {
  for (const char* name : {"b.md", "C.md", "a.md", "new.md", "old.md"}) {
    set_mtime(tmp_.write(fs::path("Root") / name, "x"), 1'700'000'000, 123'456'789);
  }
  set_mtime(root_ / "new.md", 1'700'000'001, 0);
  set_mtime(root_ / "old.md", -5, 0);  // before 1970
  EXPECT_EQ(names(root_), (std::vector<std::string>{"new.md", "C.md", "a.md", "b.md", "old.md"}));

  const auto files = *list(root_);
  EXPECT_EQ(files[1].mtime_ms, (1'700'000'000.0 + 123'456'789 / 1'000'000'000.0) * 1000.0);
  EXPECT_EQ(files[4].mtime_ms, 0.0);

  // Full ties keep the order they were built in.
  std::vector<MarkdownFile> ties(3);
  ties[0].name = "b";
  ties[1].name = ties[2].name = "a";
  ties[1].id = "first";
  ties[2].id = "second";
  sort_summaries(ties);
  EXPECT_EQ(ties[0].id + "," + ties[1].id + "," + ties[2].name, "first,second,b");
}

TEST_F(NoteSummariesTest, ListingErrors) {
  const fs::path note = tmp_.write("Root/n.md", "x");
  const fs::path deleted = recently_deleted_folder(data_);
  struct Case {
    std::string folder;
    std::string error;
  };
  const Case cases[] = {
      {note.native(), "Notes can only be listed in folders: " + note.native()},
      {(root_ / "missing").native(),
       "Notes can only be listed in folders: " + (root_ / "missing").native()},
      {deleted.native(), "Notes can only be listed in folders: " + deleted.native()},
      {tmp_.mkdir("Other").native(), "Path is outside the configured folders."},
  };
  for (const auto& c : cases) {
    auto files = list_files(library_, c.folder);
    ASSERT_FALSE(files.ok()) << c.folder;
    EXPECT_EQ(files.message(), c.error);
  }
}

TEST_F(NoteSummariesTest, TheRecentlyDeletedFolderListsOnlyNotesWithAnOrigin) {
  const fs::path kept = tmp_.write("data/recently-deleted/kept.md", "x");
  tmp_.write("data/recently-deleted/stray.md", "x");
  EXPECT_TRUE(names(recently_deleted_folder(data_)).empty());  // no origins file
  ASSERT_TRUE(save_recently_deleted_origins(data_, {{kept.native(), root_.native()}}).ok());
  EXPECT_EQ(names(recently_deleted_folder(data_)), std::vector<std::string>{"kept.md"});
}

TEST_F(NoteSummariesTest, ASummaryCarriesIdentifiersTitleAndAttachments) {
  tmp_.mkdir("Root/inner");
  ASSERT_TRUE(save_folder_roots(data_, {root_, root_ / "inner"}).ok());
  ASSERT_TRUE(link_workspace_root(library_, "W", root_).ok());
  const fs::path note =
      tmp_.write("Root/Trip.md", "\n# Trip *plan*\n![](img/a.png) [s](media/song.MP3)\n");
  const fs::path nested = tmp_.write("Root/inner/n.md", "");

  const MarkdownFile file = *build_markdown_file(library_, note);
  EXPECT_EQ(file.id, *find_identity(library_, IdentityKind::kNote, note));
  EXPECT_EQ(file.folder_id, *find_identity(library_, IdentityKind::kFolder, root_));
  EXPECT_EQ(file.workspace_id, "W");
  EXPECT_EQ(file.preview_title, "Trip plan");
  EXPECT_EQ(file.attachment_counts, (AttachmentCounts{1, 1, 0}));
  EXPECT_EQ(build_markdown_file(library_, note)->id, file.id);  // stable

  EXPECT_EQ(file.attachment_previews,
            (std::vector<AttachmentPreview>{{"img/a.png", "image", ".png"},
                                            {"media/song.MP3", "file", ".mp3"}}));

  // A nested root that is not linked itself belongs to no workspace.
  const MarkdownFile inner = *build_markdown_file(library_, nested);
  EXPECT_EQ(inner.workspace_id, std::nullopt);
  EXPECT_EQ(inner.preview_title, "n");
}

TEST_F(NoteSummariesTest, ALinkedNoteIsListedButNeverCapturedForSync) {
  library_.summary_cache->TEST_settle_after(-1);
  ASSERT_TRUE(link_workspace_root(library_, "W", root_).ok());
  const fs::path note = tmp_.write("Root/Special/Callouts.md", "# Callouts\n");
  const fs::path link = root_ / "Inbox/Callouts link.md";
  tmp_.mkdir("Root/Inbox");
  fs::create_symlink(note, link);
  tmp_.write("Root/Inbox/Plain.md", "plain\n");
  const auto captured = [&] {
    std::set<std::string> out;
    for (const auto& c : sync_->notes) out.insert(c.path.lexically_relative(root_).native());
    return out;
  };
  // Listed as the note it leads to, twice: the second listing finds it in the cache.
  for (int pass = 0; pass < 2; ++pass) {
    const auto listed = names(root_ / "Inbox");
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              (std::set<std::string>{"Plain.md", "Callouts link.md"}));
  }
  EXPECT_EQ(captured(), (std::set<std::string>{"Inbox/Plain.md"}));
  // A search builds its summaries by path.
  const auto built = build_markdown_files(library_, std::vector<fs::path>{link, note});
  ASSERT_TRUE(built[0].ok()) << built[0].message();
  EXPECT_EQ(built[0]->preview_title, "Callouts");
  EXPECT_EQ(captured(), (std::set<std::string>{"Inbox/Plain.md", "Special/Callouts.md"}));
}

TEST_F(NoteSummariesTest, AListingCapturesAllItsNotesInOneBatch) {
  for (const char* name : {"a.md", "b.md", "c.md"}) tmp_.write(fs::path("Root") / name, name);
  sync_->failing.insert(root_ / "b.md");
  EXPECT_EQ(names(root_).size(), 2u);  // b.md failed its capture and is left out
  EXPECT_EQ(sync_->note_batches, 1);
  ASSERT_EQ(sync_->notes.size(), 3u);
  for (const auto& note : sync_->notes) {
    EXPECT_FALSE(note.workspace_id.has_value());
    EXPECT_EQ(note.folder_id, sync_->notes[0].folder_id);
  }
  EXPECT_EQ(build_markdown_file(library_, root_ / "b.md").message(), "capture failed");
  // Its identifier was stored before the capture failed.
  EXPECT_TRUE(find_identity(library_, IdentityKind::kNote, root_ / "b.md")->has_value());
}

TEST_F(NoteSummariesTest, ALargeListingMatchesItsNotesOneByOne) {
  // Enough notes for the listing to be drafted by several threads.
  ASSERT_TRUE(link_workspace_root(library_, "W", root_).ok());
  constexpr int kNotes = 600;
  for (int i = 0; i < kNotes; ++i) {
    const std::string n = std::to_string(i);
    set_mtime(tmp_.write("Root/n" + n + ".md", "# Note " + n + "\n" + std::string(i % 7, '!') +
                                                   "![](img/" + n + ".png)\n"),
              1'700'000'000 + i, 0);
  }
  tmp_.write("Root/bad.md", "\xFF not UTF-8");
  const auto listed = list(root_);
  ASSERT_TRUE(listed.ok()) << listed.message();
  ASSERT_EQ(listed->size(), static_cast<size_t>(kNotes));
  // Captured in a few batches while the rest is read, each note once.
  EXPECT_GE(sync_->note_batches, 1);
  EXPECT_EQ(sync_->notes.size(), static_cast<size_t>(kNotes));
  std::set<fs::path> captured;
  for (const auto& note : sync_->notes) captured.insert(note.path);
  EXPECT_EQ(captured.size(), static_cast<size_t>(kNotes));
  std::set<std::string> ids;
  for (int k = 0; k < kNotes; ++k) {
    const MarkdownFile& file = (*listed)[k];
    const int i = kNotes - 1 - k;  // newest first
    EXPECT_EQ(file.name, "n" + std::to_string(i) + ".md");
    EXPECT_EQ(file.preview_title, "Note " + std::to_string(i));
    EXPECT_EQ(file.attachment_counts.images, 1u);
    EXPECT_EQ(file.folder_id, (*listed)[0].folder_id);
    EXPECT_EQ(file.workspace_id, "W");
    const auto one = build_markdown_file(library_, file.path);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one->id, file.id);
    EXPECT_EQ(one->preview_title, file.preview_title);
    EXPECT_EQ(one->attachment_previews, file.attachment_previews);
    ids.insert(file.id);
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kNotes));
  // The note that could not be read got no identifier.
  EXPECT_FALSE(find_identity(library_, IdentityKind::kNote, root_ / "bad.md")->has_value());
}

TEST_F(NoteSummariesTest, ALargeListingOfKnownAndNewNotesAnswersEachOnce) {
  // Notes the cache knows are ready at once while the new ones are read; failures of single
  // notes anywhere in the batch leave out only those notes.
  library_.summary_cache->TEST_settle_after(-1);
  ASSERT_TRUE(link_workspace_root(library_, "W", root_).ok());
  const auto write_notes = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::string n = std::to_string(i);
      set_mtime(tmp_.write("Root/n" + n + ".md", "# Note " + n + "\n"), 1'700'000'000 + i, 0);
    }
  };
  write_notes(0, 300);
  const auto first = list(root_);
  ASSERT_TRUE(first.ok()) << first.message();
  std::map<fs::path, std::string> known;
  for (const auto& file : *first) known[file.path] = file.id;
  ASSERT_EQ(known.size(), 300u);

  write_notes(300, 1000);
  tmp_.write("Root/bad.md", "\xFF not UTF-8");
  sync_->failing.insert(root_ / "n999.md");  // among the last notes read
  sync_->failing.insert(root_ / "n301.md");  // among the first
  sync_->notes.clear();
  const auto listed = list(root_);
  ASSERT_TRUE(listed.ok()) << listed.message();
  std::vector<int> expected;  // newest first
  for (int i = 999; i >= 0; --i) {
    if (i != 999 && i != 301) expected.push_back(i);
  }
  ASSERT_EQ(listed->size(), expected.size());
  std::set<std::string> ids;
  for (size_t k = 0; k < listed->size(); ++k) {
    const MarkdownFile& file = (*listed)[k];
    const int i = expected[k];
    EXPECT_EQ(file.name, "n" + std::to_string(i) + ".md");
    EXPECT_EQ(file.preview_title, "Note " + std::to_string(i));
    EXPECT_EQ(file.folder_id, (*listed)[0].folder_id);
    if (const auto it = known.find(file.path); it != known.end()) {
      EXPECT_EQ(file.id, it->second);
    }
    ids.insert(file.id);
  }
  EXPECT_EQ(ids.size(), 998u);
  // Every note was handed to the capture once: the known ones too, as no epoch vouches for them.
  std::map<fs::path, int> captures;
  for (const auto& note : sync_->notes) ++captures[note.path];
  EXPECT_EQ(captures.size(), 1000u);
  for (const auto& [path, times] : captures) EXPECT_EQ(times, 1) << path;
  EXPECT_EQ(captures.count(root_ / "bad.md"), 0u);
}

TEST_F(NoteSummariesTest, ACachedSummaryIsNeverStale) {
  library_.summary_cache->TEST_settle_after(-1);  // notes written just now count as settled
  sync_->epoch = 1;
  const fs::path note = tmp_.write("Root/n.md", "# Alpha\n");
  set_mtime(tmp_.write("Root/o.md", "# Other\n![](img/a.png)\n"), 1'700'000'000, 0);
  EXPECT_EQ(titles(), "Alpha:0 Other:1");
  EXPECT_EQ(library_.summary_cache->size(), 2u);

  // Same inode, same size, modification time set back: the status-change time still tells.
  rewrite_in_place(note, "# Omega\n");
  EXPECT_EQ(titles(), "Omega:0 Other:1");
  // An edit from outside shows in the next listing.
  tmp_.write("Root/n.md", "# Alpha again\n![](img/b.png) ![](img/c.png)\n");
  EXPECT_EQ(titles(), "Alpha again:2 Other:1");
  // So does a note replaced by another file under the same name.
  const fs::path replacement = tmp_.write("Root/new.tmp", "# Beta\n");
  fs::rename(replacement, note);
  EXPECT_EQ(titles(), "Beta:0 Other:1");
}

TEST_F(NoteSummariesTest, NotesChangedMomentsAgoAreReadAgainNextTime) {
  tmp_.write("Root/n.md", "# Alpha\n");
  EXPECT_EQ(titles(), "Alpha:0");
  // Another change within the same clock tick could keep the file's stamp.
  EXPECT_EQ(library_.summary_cache->size(), 0u);
}

TEST_F(NoteSummariesTest, AnUnchangedNoteIsCapturedAgainOnlyWhenSomethingMoved) {
  library_.summary_cache->TEST_settle_after(-1);
  ASSERT_TRUE(link_workspace_root(library_, "W", root_).ok());
  const fs::path note = tmp_.write("Root/n.md", "# One\n");
  const auto captures = [&] {
    EXPECT_TRUE(list(root_).ok());
    std::string out;
    for (const auto& c : sync_->notes) out += (out.empty() ? "" : " ") + c.content.substr(2, 3);
    return out;
  };
  sync_->epoch = 7;
  EXPECT_EQ(captures(), "One");
  EXPECT_EQ(captures(), "One");  // same file, same identifiers, store held still
  sync_->epoch = 8;              // something else changed the sync store
  EXPECT_EQ(captures(), "One One");
  rewrite_in_place(note, "# Two\n");
  EXPECT_EQ(captures(), "One One Two");
  ASSERT_TRUE(bind_identity(library_, IdentityKind::kNote, note, "other-id", true).ok());
  EXPECT_EQ(captures(), "One One Two Two");
  EXPECT_EQ(sync_->notes.back().id, "other-id");
  sync_->epoch.reset();  // a sync engine that cannot tell: every listing captures
  EXPECT_EQ(captures(), "One One Two Two Two");
}

}  // namespace
}  // namespace kestova
