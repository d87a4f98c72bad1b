// Listing and tree building in a synced workspace, against the real sync state store.
#include <fstream>

#include <gtest/gtest.h>

#include "library/folder_tree.h"
#include "library/note_summaries.h"
#include "library/roots.h"
#include "sync/sync_fixture.h"

namespace kestova {
namespace {

using testing::query;

TEST(ListingCapture, ListingRecordsNewAndChangedNotesOnly) {
  testing::TempDir tmp;
  const fs::path data = tmp / "data";
  const fs::path root = tmp.mkdir("Root");
  for (const char* name : {"a.md", "b.md", "c.md"}) tmp.write(fs::path("Root") / name, name);
  ASSERT_TRUE(save_folder_roots(data, {root}).ok());
  auto [paths, engine] = testing::open_test_paths(data);
  ASSERT_TRUE(link_workspace_root(paths, "W", root).ok());
  SyncRepository& repo = engine->repository();
  const auto list = [&] {
    auto files = list_files(paths, root.native());
    ASSERT_TRUE(files.ok()) << files.message();
    EXPECT_EQ(files->size(), 3u);
  };

  list();
  EXPECT_EQ(query(repo, "SELECT count(*) FROM sync_outbox WHERE entity_type = 'note'"), "3");
  list();
  EXPECT_EQ(query(repo, "SELECT count(*) FROM sync_outbox WHERE entity_type = 'note'"), "3");
  std::ofstream(root / "b.md") << "edited outside";
  list();
  EXPECT_EQ(query(repo, "SELECT count(*) FROM sync_outbox WHERE entity_type = 'note'"), "4");

  tmp.mkdir("Root/Sub");
  ASSERT_TRUE(get_trees(paths).ok());
  ASSERT_TRUE(get_trees(paths).ok());
  EXPECT_EQ(query(repo,
                  "SELECT '[' || json_extract(payload_json, '$.relativePath') || ']'"
                  " FROM sync_entities WHERE entity_type = 'folder' ORDER BY 1"),
            "[Sub]\n[]");
  EXPECT_EQ(query(repo, "SELECT count(*) FROM sync_outbox WHERE entity_type = 'folder'"), "2");
}

}  // namespace
}  // namespace kestova
