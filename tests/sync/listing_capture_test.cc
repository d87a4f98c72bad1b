// Listing and tree building in a synced workspace, against the real sync state store.
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "library/folder_tree.h"
#include "library/note_summaries.h"
#include "library/roots.h"
#include "sync/sync_fixture.h"

namespace kestova {
namespace {

using testing::query;

// Outbox rows are counted as a running total: three first listings give 3, an unchanged second
// listing adds nothing, and one edited note adds a fourth row beside its earlier one.
TEST(ListingCapture, ListingRecordsNewAndChangedNotesOnly) {
  testing::TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path root = tmp.mkdir("Root");
  for (const char* name : {"a.md", "b.md", "c.md"}) tmp.write(fs::path("Root") / name, name);
  ASSERT_TRUE(save_folder_roots(data, {root}).ok());
  auto [library, engine] = testing::open_test_library(data);
  ASSERT_TRUE(link_workspace_root(library, "W", root).ok());
  SyncRepository& repo = engine->repository();
  // ASSERT_TRUE returns only from this lambda, so a failed listing marks the test failed but the
  // counts after the call still run.
  const auto list = [&] {
    auto files = list_files(library, root.native());
    ASSERT_TRUE(files.ok()) << files.message();
    EXPECT_EQ(files->size(), 3u);
  };

  list();
  EXPECT_EQ(query(repo, "SELECT count(*) FROM sync_outbox WHERE entity_type = 'note'"), "3");
  list();
  EXPECT_EQ(query(repo, "SELECT count(*) FROM sync_outbox WHERE entity_type = 'note'"), "3");
  // The temporary stream is closed at the end of this statement, so the new text is on disk before
  // the next listing reads it.
  std::ofstream(root / "b.md") << "edited outside";
  list();
  EXPECT_EQ(query(repo, "SELECT count(*) FROM sync_outbox WHERE entity_type = 'note'"), "4");

  tmp.mkdir("Root/Sub");
  // Built twice because the second pass finds the same folders and must not queue them again.
  ASSERT_TRUE(get_trees(library).ok());
  ASSERT_TRUE(get_trees(library).ok());
  // The brackets make the root's empty relative path visible. Rows sort by the bracketed text, and
  // 'S' is a lower byte than ']', so "[Sub]" comes before "[]".
  EXPECT_EQ(query(repo,
                  "SELECT '[' || json_extract(payload_json, '$.relativePath') || ']'"
                  " FROM sync_entities WHERE entity_type = 'folder' ORDER BY 1"),
            "[Sub]\n[]");
  EXPECT_EQ(query(repo, "SELECT count(*) FROM sync_outbox WHERE entity_type = 'folder'"), "2");
}

// A folder large enough to be read on several threads and captured in several batches: every
// note is listed once with its own summary and captured once, and the folder's other entries
// are left out.
TEST(ListingCapture, ALargeFolderIsListedAndCapturedOnce) {
  testing::TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path root = tmp.mkdir("Root");
  constexpr int kNotes = 1200;
  for (int i = 0; i < kNotes; ++i) {
    const std::string n = std::to_string(i);
    tmp.write(fs::path("Root") / ("n" + n + ".md"), "# Note " + n + "\n\nbody " + n + "\n");
  }
  // Three near misses: a wrong extension, a hidden name with the right extension, and a directory
  // named like a note.
  tmp.write("Root/readme.txt", "not a note");
  tmp.write("Root/.hidden.md", "hidden");
  tmp.mkdir("Root/folder.md");
  ASSERT_TRUE(save_folder_roots(data, {root}).ok());
  auto [library, engine] = testing::open_test_library(data);
  ASSERT_TRUE(link_workspace_root(library, "W", root).ok());
  SyncRepository& repo = engine->repository();
  const auto list = [&] {
    std::map<std::string, std::string> ids;  // name -> id
    auto files = list_files(library, root.native());
    EXPECT_TRUE(files.ok()) << files.message();
    // A lambda that returns a value cannot use ASSERT, so a failed listing returns an empty map
    // and the size or equality checks in the caller fail.
    if (!files.ok()) return ids;
    for (const auto& file : *files) {
      // Drops the leading "n" and the trailing ".md": "n12.md" has 6 characters, so substr(1, 2)
      // gives "12".
      const std::string n = file.name.substr(1, file.name.size() - 4);
      EXPECT_EQ(file.preview_title, "Note " + n) << file.name;
      // emplace reports false for a name already in the map, which catches a note listed twice.
      EXPECT_TRUE(ids.emplace(file.name, file.id).second) << file.name;
    }
    return ids;
  };

  const auto first = list();
  EXPECT_EQ(first.size(), static_cast<size_t>(kNotes));
  // The map is keyed by name, so two notes sharing one id would go unnoticed without this set.
  std::set<std::string> distinct;
  for (const auto& [name, id] : first) distinct.insert(id);
  EXPECT_EQ(distinct.size(), first.size());
  EXPECT_EQ(query(repo, "SELECT count(*) FROM sync_outbox WHERE entity_type = 'note'"),
            std::to_string(kNotes));
  EXPECT_EQ(query(repo, "SELECT json_extract(payload_json, '$.content') FROM sync_entities"
                        " WHERE entity_type = 'note' AND entity_id = '" +
                            first.at("n1199.md") + "'"),
            "# Note 1199\n\nbody 1199\n");

  // Comparing whole maps also proves that each note kept its id.
  EXPECT_EQ(list(), first);
  EXPECT_EQ(query(repo, "SELECT count(*) FROM sync_outbox WHERE entity_type = 'note'"),
            std::to_string(kNotes));

  // As after a restart: every note is read and compared with its stored row again, and only
  // the one edited meanwhile is recorded.
  library.summary_cache = std::make_shared<NoteSummaryCache>();
  // The new text is as long as the old one, 17 bytes, so size alone cannot reveal the edit. The
  // heading stays "# Note 7" because list() still checks the title against the file name.
  std::ofstream(root / "n7.md") << "# Note 7\n\nedited\n";
  EXPECT_EQ(list(), first);
  EXPECT_EQ(query(repo, "SELECT count(*) FROM sync_outbox WHERE entity_type = 'note'"),
            std::to_string(kNotes + 1));
  EXPECT_EQ(query(repo, "SELECT json_extract(payload_json, '$.content') FROM sync_entities"
                        " WHERE entity_type = 'note' AND entity_id = '" +
                            first.at("n7.md") + "'"),
            "# Note 7\n\nedited\n");
}

}  // namespace
}  // namespace kestova
