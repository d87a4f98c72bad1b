/*
 * Checks that the metadata document is stored under identifiers but served under current paths,
 * and that input of the wrong kind does not cost the settings already stored. The helpers load and
 * save through get_metadata and save_metadata, while stored() reads the file itself, so a test can
 * compare what the page sees with what lies on disk. Loading is not a pure read: it writes the
 * defaults, converts path keys and sets bad bytes aside, so several tests call served() before
 * they look at stored(). Saves are also judged by the sync requests they leave in sync_.
 */
#include "library/notes_metadata.h"

#include "library/command_fixture.h"

namespace kestova {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class NotesMetadataTest : public testing::LibraryCommandTest {
 protected:
  // The null fallback lets a test tell a file that was not written from one that holds an empty
  // object.
  json stored() const { return read_app_json(data_, kNotesMetadataFile, nullptr); }
  // A failed load is recorded without ending the test and comes back as null, so the caller's own
  // comparison fails too instead of reading an absent value.
  json served() {
    auto document = get_metadata(library_);
    EXPECT_TRUE(document.ok()) << document.message();
    return document.ok() ? *document : json();
  }
  // Gives "ok" or the error text, so one comparison covers both whether the save worked and why it
  // was refused.
  std::string save(const json& metadata) {
    return outcome(save_metadata(app_, library_, watch_.background_sync_request, metadata));
  }
  // The empty string on failure keeps the helper from dereferencing an error; the recorded failure
  // still marks the test.
  std::string id_of(IdentityKind kind, const fs::path& path) {
    auto id = identity_for_path(library_, kind, path);
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : "";
  }
};

TEST_F(NotesMetadataTest, AFreshDataFolderServesAndStoresTheDefaults) {
  const json defaults = {{"availablePriorities", {"now", "high", "medium", "low"}},
                         {"availableTags", {"work", "private", "idea", "todo", "reference"}},
                         {"folders", json::object()},
                         {"notes", json::object()}};
  EXPECT_EQ(served(), defaults);
  // The page gets the four members without a version; the number is added only in the stored form.
  json file = defaults;
  file["schemaVersion"] = 2;
  EXPECT_EQ(stored(), file);
}

TEST_F(NotesMetadataTest, PathKeysAreStoredByIdentifierAndServedByTheCurrentPath) {
  const fs::path note = tmp_.write("Root/d/n.md", "# n");
  // With no schemaVersion the file counts as keyed by path. The load below swaps the note's path
  // for its identifier and writes the file back as version 2.
  ASSERT_TRUE(write_app_json(data_, kNotesMetadataFile,
                             {{"notes", {{note.native(), {{"pinned", true}}}}},
                              {"folders", {{(root_ / "d").native(), "board"}}}})
                  .ok());
  EXPECT_EQ(served()["notes"], json({{note.native(), {{"pinned", true}}}}));
  const std::string id = id_of(IdentityKind::kNote, note);
  EXPECT_EQ(stored()["notes"], json({{id, {{"pinned", true}}}}));
  EXPECT_EQ(stored()["schemaVersion"], 2);

  // A moved note keeps its settings without any change to the file.
  const std::string before = stored().dump();
  // Only the link between identifier and path changes here, which is why the dump of the file must
  // stay the same to the byte.
  ASSERT_TRUE(move_note_identity(library_, note, root_ / "d/renamed.md").ok());
  EXPECT_EQ(served()["notes"], json({{(root_ / "d/renamed.md").native(), {{"pinned", true}}}}));
  EXPECT_EQ(stored().dump(), before);

  // An entry whose identifier no path holds is not served, but stays stored.
  ASSERT_TRUE(forget_note_identity(library_, root_ / "d/renamed.md").ok());
  EXPECT_EQ(served()["notes"], json::object());
  EXPECT_EQ(stored()["notes"], json({{id, {{"pinned", true}}}}));
}

TEST_F(NotesMetadataTest, SaveStoresWhatThePageSentConverted) {
  const fs::path folder = tmp_.mkdir("Root/New");
  // Each row pairs what the page sends with what the file must hold. A version 2 document is taken
  // as it is, without adding "notes"; the others gain the absent "folders" and "notes" as empty
  // objects, and a document wrapped in "metadata" is unwrapped first.
  const struct {
    const char* what;
    json metadata;
    json stored;  // with "folders" given as path keys, converted by the test
  } cases[] = {
      {"already converted",
       {{"schemaVersion", 2}, {"folders", {{"some-id", {{"view", 1}}}}}},
       {{"schemaVersion", 2}, {"folders", {{"some-id", {{"view", 1}}}}}}},
      {"other members kept",
       {{"custom", {1, 2}}, {"availableTags", {"x"}}},
       {{"custom", {1, 2}},
        {"availableTags", {"x"}},
        {"folders", json::object()},
        {"notes", json::object()}}},
      {"folders keyed by path",
       {{"folders", {{folder.native(), {{"view", "x"}}}}}},
       {{"folders", {{folder.native(), {{"view", "x"}}}}}, {"notes", json::object()}}},
      {"nested metadata member",
       {{"metadata", {{"availableTags", json::array()}}}},
       {{"availableTags", json::array()}, {"folders", json::object()}, {"notes", json::object()}}},
      {"a schemaVersion of 2.0 is converted",
       {{"schemaVersion", 2.0}, {"folders", {{folder.native(), {{"view", "y"}}}}}},
       {{"folders", {{folder.native(), {{"view", "y"}}}}}, {"notes", json::object()}}},
  };
  for (const auto& c : cases) {
    const size_t before = sync_->requests().size();
    ASSERT_EQ(save(c.metadata), "ok") << c.what;
    json expected = c.stored;
    // Rows without version 2 get their folder paths replaced by identifiers here. The 2.0 row
    // leaves the version out of its expected value because json compares 2.0 equal to 2, which
    // would skip this conversion.
    if (!expected.contains("schemaVersion") || expected["schemaVersion"] != 2) {
      json folders = json::object();
      for (const auto& [path, value] : expected["folders"].items()) {
        folders[id_of(IdentityKind::kFolder, path)] = value;
      }
      expected["folders"] = folders;
      expected["schemaVersion"] = 2;
    }
    EXPECT_EQ(stored(), expected) << c.what;
    const auto requests = sync_->requests();
    // A successful save asks for exactly one sync, delayed by five seconds and without a scan of
    // the local folders, since only metadata changed.
    ASSERT_EQ(requests.size(), before + 1) << c.what;
    EXPECT_FALSE(requests.back().scan_local_folders);
    EXPECT_EQ(requests.back().delay, std::chrono::seconds(5));
  }
  EXPECT_TRUE(app_->events().empty());
}

// A value that is not a document would have been stored as the defaults, dropping every tag,
// priority, pin and favourite.
TEST_F(NotesMetadataTest, SaveRefusesAValueThatIsNotAnObjectAndKeepsTheStoredDocument) {
  // Saves a tag that is not among the defaults, so a fallback to the defaults would show as a
  // difference.
  ASSERT_EQ(save({{"availableTags", {"mine"}}}), "ok");
  const json before = stored();
  const size_t requests = sync_->requests().size();
  // The last two values are objects, but what they wrap in "metadata" is not, so the check has to
  // come after the unwrapping.
  for (const json& value : {json(nullptr), json("x"), json(7), json::array({1}), json(false),
                            json({{"metadata", nullptr}}), json({{"metadata", {1, 2}}})}) {
    EXPECT_EQ(save(value), kMetadataNotAnObject) << value.dump();
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(sync_->requests().size(), requests);
}

// Taken as empty, such members would drop every note's and folder's settings.
TEST_F(NotesMetadataTest, SaveRefusesFoldersOrNotesThatAreNotObjectsOfObjects) {
  const fs::path note = tmp_.write("Root/n.md", "n");
  ASSERT_EQ(save({{"notes", {{note.native(), {{"tags", {"x"}}}}}}}), "ok");
  const json before = stored();
  const size_t requests = sync_->requests().size();
  // Leaving out "notes" or "folders" is allowed, but null is not. The rule reaches the entries
  // inside the maps as well, and holds for version 2 and wrapped documents.
  for (const json& value :
       {json({{"notes", "x"}}), json({{"notes", json::array()}}),
        json({{"notes", nullptr}, {"folders", nullptr}}), json({{"folders", {1}}}),
        json({{"notes", {{note.native(), "x"}}}}), json({{"folders", {{"id", 1}}}}),
        json({{"schemaVersion", 2}, {"notes", {{"id", nullptr}}}}),
        json({{"metadata", {{"folders", 5}}}})}) {
    EXPECT_EQ(save(value), kMetadataEntriesNotObjects) << value.dump();
  }
  EXPECT_EQ(stored(), before);
  // A refused save must not ask for a sync either, as there is nothing new to send.
  EXPECT_EQ(sync_->requests().size(), requests);
}

// Loading empties members of the wrong kind; their bytes are kept aside first, once.
TEST_F(NotesMetadataTest, LoadingKeepsADocumentAsideBeforeDroppingPartOfIt) {
  for (const char* file : {R"({"notes": 5, "folders": "x", "availableTags": ["mine"]})",
                           R"({"schemaVersion": 2, "notes": [1], "availableTags": ["mine"]})",
                           R"({"metadata": 3})"}) {
    // The prefix matches both the document and the copies kept aside in the round before. Without
    // this clearing, the second round would count two copies instead of one.
    for (const auto& entry : fs::directory_iterator(data_)) {
      if (entry.path().filename().native().starts_with(kNotesMetadataFile)) fs::remove(entry);
    }
    tmp_.write(data_ / kNotesMetadataFile, file);
    const json document = served();
    EXPECT_EQ(document["notes"], json::object()) << file;
    // The tags are compared only for files that contain "mine": a valid member has to survive when
    // its neighbours are dropped. The wrapped file has no tags of its own to keep.
    if (document.contains("availableTags") && std::string(file).find("mine") != std::string::npos) {
      EXPECT_EQ(document["availableTags"], json({"mine"})) << file;
    }
    served();  // a second load finds nothing more to drop
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(data_)) {
      if (entry.path().filename().native().starts_with("notes-metadata.json.invalid-")) {
        kept.push_back(entry.path());
      }
    }
    ASSERT_EQ(kept.size(), 1u) << file;
    // The copy must hold the original text, not a parsed and rewritten form of it.
    EXPECT_EQ(tmp_.read(kept[0]), file);
  }
}

TEST_F(NotesMetadataTest, IdentityStoreFailureWritesNothing) {
  // Makes the next identity lookup fail, which the save needs to turn the note's path into an
  // identifier. The null read below shows that the file was not even created.
  library_.identity_store->TEST_fail_next_operation();
  EXPECT_EQ(save({{"notes", {{(root_ / "n.md").native(), json::object()}}}}),
            IdentityStore::kUpdateMessage);
  EXPECT_EQ(stored(), json());
  EXPECT_TRUE(sync_->requests().empty());
}

}  // namespace
}  // namespace kestova
