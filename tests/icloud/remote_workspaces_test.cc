// The commands that list, add, link, unlink, reset and inventory iCloud workspaces, driven as the
// page drives them on two data folders that share one local container, plus the pure rules under
// them (display names, folder names, record names for deletion).
#include "workspaces/remote_workspaces.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "icloud/container_fixture.h"
#include "library/identity_store.h"
#include "library/note_watchers.h"
#include "library/roots.h"
#include "support/command_runner.h"
#include "support/recording_app.h"
#include "sync/payloads.h"
#include "sync/sync_engine.h"
#include "sync/sync_log.h"
#include "workspaces/folder_inventory.h"
#include "workspaces/workspace_import.h"
#include "workspaces/workspace_reset.h"

namespace kestova::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One computer: a data folder with its own folders, none linked at first.
class Side {
 public:
  Side() : run_(std::make_unique<CommandRunner>()) {}

  // A new configured root `name` (not linked to iCloud).
  fs::path add_root(const std::string& name) {
    // Resolved, because the tests compare this path as text with those in the commands' answers.
    const fs::path root = fs::canonical(run_->dir().mkdir(name));
    // The existing roots are loaded and written back with the new one at the end, so a Side can
    // hold several roots.
    auto roots = load_folder_roots(run_->data_dir());
    roots.push_back(root);
    EXPECT_TRUE(save_folder_roots(run_->data_dir(), roots).ok());
    return root;
  }
  // Makes a plain folder, not a configured root. Tests call it again with the same name to get the
  // path back, so an existing folder must be accepted.
  fs::path folder(const std::string& name) const { return run_->dir().mkdir(name); }
  void write(const fs::path& file, const std::string& text) const {
    // Paths such as Plans/Trip.md need their folder first.
    fs::create_directories(file.parent_path());
    run_->dir().write(file, text);
  }

  // The tests sync when they mean to: the delayed pass a command asks for never runs.
  CallAnswer call(const std::string& name, const json& request = json::object()) {
    // Commands expect their arguments under the key "request", so callers pass just the inner
    // object.
    CallAnswer answer = run_->invoke(name, {{"request", request}});
    drop_delayed_pass();
    return answer;
  }
  // The command's answer, parsed; a failed test when it was rejected.
  json ok(const std::string& name, const json& request = json::object()) {
    const auto answer = call(name, request);
    EXPECT_TRUE(answer.resolved) << name << ": " << answer.value;
    // A rejected command gives a null value after the failed expectation, as its text need not be
    // JSON.
    return answer.resolved ? json::parse(answer.value) : json();
  }
  // Goes to the runner directly: sync_now gets no request, and its answer is compared as a text
  // such as "resolve true".
  std::string sync() { return run_->invoke("sync_now").text(); }
  int64_t pending() { return ok("get_sync_status", {})["pendingChanges"].get<int64_t>(); }
  std::optional<std::string> linked(const fs::path& root) {
    auto id = synced_workspace_id_for_path(library(), root);
    // No link and a failed lookup both come back as nothing.
    return id.ok() ? *id : std::nullopt;
  }
  // The remote list as "name=localPath" texts ("-" for none).
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    // Asking for the list is more than a read: it also unlinks roots whose workspace is gone from
    // iCloud, so calling this can change what linked() answers next.
    for (const json& w : ok("get_remote_workspaces")) {
      out.push_back(w["name"].get<std::string>() + "=" +
                    (w["localPath"].is_null() ? "-" : w["localPath"].get<std::string>()));
    }
    return out;
  }
  // Returns the first workspace with that exact name, or an empty text when none has it. Like
  // listed(), it runs the real command with its effects.
  std::string id_of(const std::string& name) {
    for (const json& w : ok("get_remote_workspaces")) {
      if (w["name"] == name) return w["id"];
    }
    return "";
  }
  std::string error_log() const {
    const fs::path log = run_->data_dir() / kICloudDebugLogFile;
    // Before anything is logged there is no file, which reads as an empty log.
    return fs::exists(log) ? run_->dir().read(log) : "";
  }
  std::vector<std::string> debug_lines() const {
    std::vector<std::string> out;
    for (const auto& line : run_->app().payloads(kSyncDebugEvent)) {
      const std::string text = line.get<std::string>();
      // Keeps what follows the first "] ", so that a message can be compared without its bracketed
      // prefix.
      out.push_back(text.substr(text.find("] ") + 2));
    }
    return out;
  }
  // Stopping the watchers is what discards the scheduled pass. Since call() does this after each
  // command, changes travel only when a test calls sync().
  void drop_delayed_pass() { EXPECT_TRUE(stop_note_watchers(*run_->state().watch_state).ok()); }

  CommandRunner& run() { return *run_; }
  LibraryContext& library() { return run_->library(); }
  SyncEngine& engine() { return *run_->state().sync_engine; }

 private:
  std::unique_ptr<CommandRunner> run_;
};

// Every file and folder below `root`, "/"-joined and sorted, folders ending in "/".
std::string tree(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).generic_string();
    // Added before sorting, so "Plans/" comes right before "Plans/Trip.md".
    if (entry.is_directory()) name += "/";
    entries.push_back(name);
  }
  // The iterator gives no fixed order. The sort is by bytes, with capitals ahead of small letters.
  // A folder without entries gives an empty text, while a folder that does not exist makes the
  // iterator throw.
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& name : entries) out += (out.empty() ? "" : " ") + name;
  return out;
}

// The entries of an inventory as "kind path" texts.
std::vector<std::string> entries(const json& inventory) {
  // Keeps the order of the inventory, since that order is part of what the tests check.
  std::vector<std::string> out;
  for (const json& e : inventory["entries"]) {
    out.push_back(e["kind"].get<std::string>() + " " + e["path"].get<std::string>());
  }
  return out;
}

// Sets two computers on one container. In the tests that use both, A puts a root into iCloud and B
// imports it or learns of changes to it. Both must be gone before the container is torn down.
class RemoteWorkspacesTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    a_ = std::make_unique<Side>();
    b_ = std::make_unique<Side>();
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    ContainerTest::TearDown();
  }
  // A root of A with notes, added to iCloud and uploaded.
  fs::path shared_root(const std::string& name) {
    // Each call makes a separate workspace with the same two notes, so a test can share Work and
    // Home side by side.
    const fs::path root = a_->add_root(name);
    a_->write(root / "Plans/Trip.md", "# Trip\n");
    a_->write(root / "Inbox.md", "inbox\n");
    const auto trees = a_->call("add_root_to_icloud", {{"folderPath", root.native()}});
    EXPECT_TRUE(trees.resolved) << trees.value;
    // Adding a root only queues its records; this pass sends them, and until then B cannot see the
    // workspace.
    EXPECT_EQ(a_->sync(), "resolve true");
    return root;
  }

  std::unique_ptr<Side> a_;
  std::unique_ptr<Side> b_;
};

TEST_F(RemoteWorkspacesTest, ALinkedRootIsListedImportedAndSyncsBothWays) {
  const fs::path a_root = shared_root("Work");
  EXPECT_THAT(a_->listed(), ElementsAre("Work=" + a_root.native()));
  EXPECT_THAT(b_->listed(), ElementsAre("Work=-"));

  const fs::path base = b_->folder("Synced");
  const std::string id = b_->id_of("Work");
  EXPECT_EQ(id, *a_->linked(a_root));
  const json trees =
      b_->ok("map_remote_workspace", {{"workspaceId", id}, {"basePath", base.native()}});
  const fs::path b_root = base / "Work";
  EXPECT_EQ(tree(b_root), "Inbox.md Plans/ Plans/Trip.md");
  // The command answers with the folder trees, and the new root must be among them, already marked
  // with its workspace.
  EXPECT_TRUE(std::any_of(trees.begin(), trees.end(), [&](const json& node) {
    return node["path"] == b_root.native() && node["workspaceId"] == id;
  }));
  EXPECT_THAT(b_->run().app().payloads(kSyncActivityEvent),
              Contains(json("Downloaded iCloud folder Work.")));
  EXPECT_THAT(b_->listed(), ElementsAre("Work=" + b_root.native()));

  // The first pass after the import keeps the link, and each side's edits reach the other.
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_EQ(b_->linked(b_root), id);
  b_->write(b_root / "From B.md", "b\n");
  a_->write(a_root / "Inbox.md", "inbox\nmore\n");
  // Three passes are needed: A sends its longer Inbox.md, B fetches that and sends its new note,
  // and A then fetches the note.
  ASSERT_EQ(a_->sync(), "resolve true");
  ASSERT_EQ(b_->sync(), "resolve true");
  ASSERT_EQ(a_->sync(), "resolve true");
  EXPECT_EQ(a_->run().dir().read(a_root / "From B.md"), "b\n");
  EXPECT_EQ(b_->run().dir().read(b_root / "Inbox.md"), "inbox\nmore\n");

  // Added once: a second import of the same workspace is refused.
  EXPECT_EQ(
      b_->call("map_remote_workspace", {{"workspaceId", id}, {"basePath", base.native()}}).text(),
      "reject This iCloud folder is already added to this Mac.");
}

TEST_F(RemoteWorkspacesTest, ImportAllAddsEveryWorkspaceNotYetHere) {
  shared_root("Work");
  const fs::path home = a_->add_root("Home");
  a_->write(home / "List.md", "milk\n");
  ASSERT_TRUE(a_->call("add_root_to_icloud", {{"folderPath", home.native()}}).resolved);
  ASSERT_EQ(a_->sync(), "resolve true");

  // One of them is already here: only the other is added.
  const fs::path first = b_->folder("First");
  // Home goes to First, so the import of all into All must leave it where it is and create only
  // Work.
  ASSERT_TRUE(b_->call("map_remote_workspace",
                       {{"workspaceId", b_->id_of("Home")}, {"basePath", first.native()}})
                  .resolved);
  const fs::path base = b_->folder("All");
  const json list = b_->ok("map_remote_workspaces", {{"basePath", base.native()}});
  // The answer covers both workspaces, not just the one added now. It is sorted by name: Home
  // comes first though Work was shared first.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Home");
  EXPECT_EQ(list[0]["localPath"], (first / "Home").native());
  EXPECT_EQ(list[1]["name"], "Work");
  EXPECT_EQ(list[1]["localPath"], (base / "Work").native());
  EXPECT_EQ(tree(base), "Work/ Work/Inbox.md Work/Plans/ Work/Plans/Trip.md");
  EXPECT_EQ(b_->run().dir().read(first / "Home/List.md"), "milk\n");

  // Nothing left to add: nothing is created and the list comes back.
  const json again = b_->ok("map_remote_workspaces", {{"basePath", b_->folder("Empty").native()}});
  EXPECT_EQ(again, list);
  // The folder was made by the test; being empty shows that the import had nothing to put there.
  EXPECT_TRUE(fs::is_empty(b_->folder("Empty")));
  ASSERT_EQ(b_->sync(), "resolve true");
  EXPECT_TRUE(b_->linked(base / "Work"));
}

TEST_F(RemoteWorkspacesTest, ImportsRefuseUnusableDestinationsBeforeCreatingAnything) {
  shared_root("Work");
  const std::string id = b_->id_of("Work");
  const fs::path base = b_->folder("Dest");
  // Takes the place where the import would create its own Work folder.
  b_->folder("Dest/Work");
  const fs::path file = b_->run().dir().write("file.txt", "x");
  struct Case {
    std::string command;
    json request;
    std::string answer;
  };
  // The cases cover a folder name already taken, a base that is a file, a workspace iCloud does
  // not know and values left out of the request. The single import and the import of all word the
  // same refusal differently, so each has its own text here.
  const Case cases[] = {
      {"map_remote_workspace",
       {{"workspaceId", id}, {"basePath", base.native()}},
       "reject " + (base / "Work").native() + " already exists. Choose a different destination."},
      {"map_remote_workspace",
       {{"workspaceId", id}, {"basePath", file.native()}},
       "reject Choose an existing destination folder."},
      {"map_remote_workspace",
       {{"workspaceId", "gone"}, {"basePath", base.native()}},
       "reject That iCloud folder is no longer available."},
      {"map_remote_workspace",
       {{"basePath", base.native()}},
       "reject Missing workspaceId request value."},
      {"map_remote_workspaces",
       {{"basePath", base.native()}},
       "reject " + (base / "Work").native() +
           " already exists. Choose an empty location so Kestova can create its synced "
           "workspace folders safely."},
      {"map_remote_workspaces",
       {{"basePath", file.native()}},
       "reject Choose an existing folder for synced workspaces."},
      {"map_remote_workspaces", json::object(), "reject Missing basePath request value."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(b_->call(c.command, c.request).text(), c.answer) << c.command << " " << c.request;
  }
  // Work is the folder the test made; a refusal must neither fill it nor add others beside it.
  EXPECT_EQ(tree(base), "Work/");
  EXPECT_FALSE(b_->linked(base / "Work"));
  // The task logs nothing of these refusals.
  EXPECT_EQ(b_->error_log(), "");
}

TEST_F(RemoteWorkspacesTest, APartialDownloadStillAddsTheFolderAndSoDoesOneWithABadNote) {
  const fs::path root = shared_root("Work");
  const std::string id = *a_->linked(root);
  // An attachment whose file iCloud never got: the import goes on without it.
  const std::string asset =
      R"({"id":"x","relativePath":"images/x.png","workspaceId":")" + id + "\"}";
  // A plain upsert stores only the payload, without a file, which is what makes this attachment
  // impossible to download.
  ASSERT_EQ(
      upsert("Asset", ("asset:" + id + ":x").c_str(), asset.c_str(), "", id.c_str(), "x").code, 0);
  const fs::path base = b_->folder("Dest");
  ASSERT_TRUE(b_->call("map_remote_workspace", {{"workspaceId", id}, {"basePath", base.native()}})
                  .resolved);
  // Both notes are there, and not even the images folder was created for the attachment.
  EXPECT_EQ(tree(base / "Work"), "Inbox.md Plans/ Plans/Trip.md");
  EXPECT_THAT(b_->listed(), ElementsAre("Work=" + (base / "Work").native()));
  // The command resolved, so the log and the debug line below are where the partial download
  // shows.
  EXPECT_THAT(b_->error_log(),
              HasSubstr("] Import remote iCloud folder: Workspace download partially completed: "));
  EXPECT_THAT(b_->debug_lines(), Contains("Added Work with a partial download; unavailable "
                                          "attachments will retry during the next iCloud sync."));

  // A workspace whose only note cannot be read: the folder is added without it, and the note
  // is reported as not synced instead of holding the whole import back.
  ASSERT_EQ(upsert("Workspace", "workspace:solo",
                   R"({"id":"solo","name":"Solo","syncVersion":"2"})", "", "solo", "solo")
                .code,
            0);
  // The payload has an id, a path and a workspace but no content, so the note reader refuses it.
  ASSERT_EQ(upsert("Note", "note:bad", R"({"id":"n","relativePath":"N.md","workspaceId":"solo"})",
                   "", "solo", "n")
                .code,
            0);
  const auto added =
      b_->call("map_remote_workspace", {{"workspaceId", "solo"}, {"basePath", base.native()}});
  ASSERT_TRUE(added.resolved) << added.value;
  // An empty text here also proves that Solo exists, because tree() throws for a folder that does
  // not.
  EXPECT_EQ(tree(base / "Solo"), "");
  EXPECT_THAT(b_->error_log(),
              HasSubstr("] iCloud item not synced: N.md: CloudKit supplied an invalid "
                        "sync record: missing field `content`"));
  EXPECT_THAT(b_->listed(), Contains("Solo=" + (base / "Solo").native()));
}

// iCloud goes away once the new folder is made, while its download starts: the import fails,
// and the folder it made (still empty) goes with it; the link stays for a later try.
TEST_F(RemoteWorkspacesTest, AFailedImportLeavesNoFolder) {
  shared_root("Work");
  const std::string id = b_->id_of("Work");
  const fs::path base = b_->folder("Dest");
  // Uses the app's progress event as a hook: the first text starting with "Reading " marks the
  // moment when the folder exists but its records are not yet read. The event is still passed on,
  // so it is recorded as usual.
  struct GoesOfflineWhileReading : RecordingApp {
    std::function<void()> go_offline;
    void emit(const std::string& event, const json& payload) override {
      if (event == kSyncProgressEvent && payload.is_string() &&
          payload.get<std::string>().starts_with("Reading ")) {
        go_offline();
      }
      RecordingApp::emit(event, payload);
    }
  };
  auto app = std::make_shared<GoesOfflineWhileReading>();
  app->go_offline = [&] { write_faults({{"offline", true}}); };
  // Called directly rather than as a command, because the import has to report to this app and not
  // to the runner's own.
  const auto failed =
      map_remote_workspace_blocking(app, b_->engine(), b_->library(), id, base.native());
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(fs::is_empty(base)) << tree(base);
  EXPECT_THAT(b_->error_log(), HasSubstr("] Import remote iCloud folder: " + failed.message()));
  // Listing needs the container, so the faults are cleared first. Work must then appear as not on
  // this computer, ready to be added again.
  write_faults(json::object());
  EXPECT_THAT(b_->listed(), ElementsAre("Work=-"));
}

// The app quit (or iCloud went away) in the middle of an import's download: the folder holds
// part of the notes and is still linked to the workspace, which is listed as not on this computer.
// Adding it again to the same place goes on in that folder; a folder linked to another workspace
// is still refused.
TEST_F(RemoteWorkspacesTest, AnImportCutShortGoesOnInTheFolderItLeft) {
  const fs::path a_root = shared_root("Work");
  const std::string id = b_->id_of("Work");
  // What the import left: Dest/Work with the first note, linked to `link`; the request for it.
  const auto cut_short = [](Side& side, const std::string& link, const std::string& command,
                            const std::string& workspace) {
    // Resolved, so that the path linked below is the same text as the one the list reports.
    const fs::path base = fs::canonical(side.folder("Dest"));
    side.write(base / "Work/Inbox.md", "inbox\n");
    // The folder is linked but not added to the configured roots. That is the state an interrupted
    // import leaves, and why the list shows no local path for it.
    EXPECT_TRUE(link_workspace_root(side.library(), link, base / "Work").ok());
    json request = {{"basePath", base.native()}};
    // The import of all takes no workspace, only a base folder.
    if (command == "map_remote_workspace") request["workspaceId"] = workspace;
    return std::pair(base / "Work", request);
  };
  for (const std::string command : {"map_remote_workspace", "map_remote_workspaces"}) {
    // Each round uses new Sides, since a finished import would change what the next command meets.
    Side elsewhere;
    const auto [taken, refused] = cut_short(elsewhere, "another", command, id);
    // The two commands end this message differently; the part compared is common to both.
    EXPECT_THAT(elsewhere.call(command, refused).text(), HasSubstr(" already exists. Choose "))
        << command;
    // The refused folder keeps its one note: nothing of Work was downloaded into it.
    EXPECT_EQ(tree(taken), "Inbox.md");

    Side side;
    const auto [left, request] = cut_short(side, id, command, id);
    EXPECT_THAT(side.listed(), ElementsAre("Work=-"));
    const auto answer = side.call(command, request);
    ASSERT_TRUE(answer.resolved) << command << ": " << answer.value;
    // Inbox.md was already there with the same text, so it is taken over and no second copy
    // appears beside it.
    EXPECT_EQ(tree(left), "Inbox.md Plans/ Plans/Trip.md") << command;
    EXPECT_THAT(side.listed(), ElementsAre("Work=" + left.native()));
    EXPECT_EQ(side.sync(), "resolve true");
    // Nothing waits to be sent: the note found in the folder was matched with iCloud's and not
    // taken for a new one.
    EXPECT_EQ(side.pending(), 0) << command;
  }
  ASSERT_EQ(a_->sync(), "resolve true");
  // A sees no extra file and no changed text, so B's resumed import sent nothing that disturbs the
  // original.
  EXPECT_EQ(tree(a_root), "Inbox.md Plans/ Plans/Trip.md");
  EXPECT_EQ(a_->run().dir().read(a_root / "Inbox.md"), "inbox\n");
}

TEST_F(RemoteWorkspacesTest, TwoWorkspacesThatWouldShareAFolderAreRefusedAsAWhole) {
  // Two records whose names give the same folder.
  ASSERT_EQ(upsert("Workspace", "workspace:w1",
                   R"({"id":"w1","name":"Projects","syncVersion":"2"})", "", "w1", "w1")
                .code,
            0);
  ASSERT_EQ(upsert("Workspace", "workspace:w2",
                   R"({"id":"w2","name":"Projects ","syncVersion":"2"})", "", "w2", "w2")
                .code,
            0);
  const fs::path base = b_->folder("Dest");
  // The names differ by a trailing space, which is trimmed from folder names, so both would become
  // Dest/Projects. The clash is found before the first folder is made, as the empty base below
  // shows.
  EXPECT_EQ(b_->call("map_remote_workspaces", {{"basePath", base.native()}}).text(),
            "reject Two iCloud workspaces would create the same local folder. Rename one "
            "workspace before adding it to this Mac.");
  EXPECT_TRUE(fs::is_empty(base));
}

TEST_F(RemoteWorkspacesTest, TheListSortsByNameWithoutCaseAndSkipsUnusableRecords) {
  // Stored out of order on purpose. The last four must not be listed: a deleted workspace, one
  // with syncVersion 1, one with neither a usable name nor a path, and one whose payload is cut
  // off. Record p has a blank name and is shown by the last part of its path.
  const struct {
    const char* id;
    const char* payload;
  } records[] = {
      {"b", R"({"id":"b","name":"beta","syncVersion":"2"})"},
      {"a2", R"({"id":"a2","name":"alpha","syncVersion":"2"})"},
      {"a1", R"({"id":"a1","name":"Alpha","syncVersion":"2"})"},
      {"p", R"({"id":"p","name":"   ","path":"/Users/x/Pathed/","syncVersion":"2"})"},
      {"s", R"({"id":"s","name":"  spaced  ","syncVersion":"2"})"},
      {"gone", R"({"id":"gone","isDeleted":true,"name":"Gone","syncVersion":"2"})"},
      {"old", R"({"id":"old","name":"Old","syncVersion":"1"})"},
      {"nameless", R"({"id":"nameless","name":" ","syncVersion":"2"})"},
      {"bad", R"({"id":)"},
  };
  for (const auto& r : records) {
    const std::string name = std::string("workspace:") + r.id;
    ASSERT_EQ(upsert("Workspace", name.c_str(), r.payload, "", r.id, r.id).code, 0) << r.id;
  }
  // Names are shown as stored, so the leading spaces stay and sort before the letters. Alpha and
  // alpha are equal without case; their identifiers, a1 and a2, and their capitals both give the
  // order expected here.
  EXPECT_THAT(b_->listed(),
              ElementsAre("  spaced  =-", "Alpha=-", "alpha=-", "beta=-", "Pathed=-"));
}

TEST_F(RemoteWorkspacesTest, AFailingQueryIsLoggedAndAnswered) {
  write_faults({{"offline", true}});
  // The list: its unlinking step fails first; the task logs it.
  const auto listed = b_->call("get_remote_workspaces");
  ASSERT_FALSE(listed.resolved);
  EXPECT_THAT(listed.value, HasSubstr("offline"));
  EXPECT_THAT(b_->error_log(), HasSubstr("] Read iCloud workspaces: " + listed.value + "\n"));
  // The import of all reads the list itself, which logs its own failure.
  const auto imported = b_->call("map_remote_workspaces", {{"basePath", b_->folder("D").native()}});
  // The two commands give the page the same answer; the label in the log tells which reading
  // failed.
  EXPECT_EQ(imported.text(), listed.text());
  EXPECT_THAT(b_->error_log(), HasSubstr("] Read remote iCloud folders: " + listed.value + "\n"));
}

TEST_F(RemoteWorkspacesTest, LinkingAndUnlinkingAnswerTheirTexts) {
  const fs::path root = a_->add_root("Work");
  const fs::path inside = a_->folder("Work/Sub");
  const fs::path other = a_->folder("Other");
  // The folder inside is below a configured root and other is outside any; neither is a root
  // itself, and adding treats them alike. The inventory tells a root without a link from a folder
  // that is no root.
  const struct {
    const char* command;
    fs::path path;
    std::string answer;
  } cases[] = {
      {"add_root_to_icloud", inside, "reject Only a local root folder can be added to iCloud."},
      {"add_root_to_icloud", other, "reject Only a local root folder can be added to iCloud."},
      {"remove_root_from_icloud", other,
       "reject Only a local root folder can be removed from iCloud."},
      {"remove_root_from_icloud", root, "reject This local root is not linked to iCloud."},
      {"get_icloud_folder_inventory", root,
       "reject This folder is not currently synced to iCloud."},
      {"get_icloud_folder_inventory", inside, "reject This folder is not a configured root."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(a_->call(c.command, {{"folderPath", c.path.native()}}).text(), c.answer)
        << c.command << " " << c.path;
  }
  EXPECT_EQ(a_->call("add_root_to_icloud").text(), "reject Missing folderPath request value.");
  EXPECT_EQ(a_->call("reset_icloud_workspace").text(), "reject Missing workspaceId request value.");

  // Adding twice keeps the first link.
  ASSERT_TRUE(a_->call("add_root_to_icloud", {{"folderPath", root.native()}}).resolved);
  const auto id = a_->linked(root);
  ASSERT_TRUE(id);
  ASSERT_TRUE(a_->call("add_root_to_icloud", {{"folderPath", root.native()}}).resolved);
  // A new identifier here would leave the root's first workspace in iCloud without a root.
  EXPECT_EQ(a_->linked(root), id);
  // No sync has run, so the records queued by adding the root are still waiting.
  EXPECT_GT(a_->pending(), 0);
}

TEST_F(RemoteWorkspacesTest, RemovingARootReachesICloudAndTheOtherSideKeepsItsCopy) {
  const fs::path a_root = shared_root("Work");
  const std::string id = *a_->linked(a_root);
  const fs::path base = b_->folder("Synced");
  ASSERT_TRUE(b_->call("map_remote_workspace", {{"workspaceId", id}, {"basePath", base.native()}})
                  .resolved);
  // Both sides sync first, so that A holds a confirmed tag for the workspace record and B has a
  // working link to lose.
  ASSERT_EQ(b_->sync(), "resolve true");
  ASSERT_EQ(a_->sync(), "resolve true");
  auto confirmed = a_->engine().repository().confirmed_change_tag(kWorkspaceEntity, id);
  ASSERT_TRUE(confirmed.ok() && *confirmed);

  const auto trees = a_->call("remove_root_from_icloud", {{"folderPath", a_root.native()}});
  ASSERT_TRUE(trees.resolved) << trees.value;
  // The link goes at once, before anything is sent, while the files stay.
  EXPECT_FALSE(a_->linked(a_root));
  EXPECT_EQ(tree(a_root), "Inbox.md Plans/ Plans/Trip.md");
  EXPECT_THAT(a_->debug_lines(),
              Contains("iCloud removal queued for " + a_root.native() + "; local folder kept."));
  // The tombstone goes up from the record iCloud holds, so the upload alone, with no download
  // before it, is accepted.
  EXPECT_EQ(a_->engine().repository().confirmed_change_tag(kWorkspaceEntity, id).value(),
            *confirmed);
  // Calls the provider alone instead of sync(), since a full pass could fetch a newer tag first
  // and hide a wrong one.
  auto summary = a_->engine().provider().synchronize(a_->engine().repository(),
                                                     std::chrono::milliseconds(0), {});
  ASSERT_TRUE(summary.ok()) << summary.message();
  // A tombstone sent with a wrong tag would be counted here as a conflict instead of being
  // accepted.
  EXPECT_EQ(summary->deferred_conflicts, 0u);
  EXPECT_TRUE(summary->failures.empty());
  EXPECT_EQ(a_->pending(), 0);

  ASSERT_EQ(b_->sync(), "resolve true");
  // B learns of the removal in its own pass: the link goes, its copy stays and the workspace is no
  // longer listed.
  EXPECT_FALSE(b_->linked(base / "Work"));
  EXPECT_EQ(tree(base / "Work"), "Inbox.md Plans/ Plans/Trip.md");
  EXPECT_TRUE(b_->listed().empty());
}

// The root keeps its folders' identifiers when it leaves iCloud, and a folder's record is named
// by its identifier alone: added back (twice, each time as a new workspace), its folders' records
// of the removed workspace stood in the way, every upload was refused as a conflict, and the new
// workspace reached B without its empty folders.
TEST_F(RemoteWorkspacesTest, ARootRemovedFromICloudAndAddedBackUploadsItsFolders) {
  const fs::path a_root = shared_root("Work");
  // These folders hold no notes, so their own records are the only way B can learn of them.
  fs::create_directories(a_root / "Empty/Inner");
  ASSERT_EQ(a_->sync(), "resolve true");
  // The second round starts from a root that has already been added back once, so it meets the
  // records left by that workspace too.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(a_->call("remove_root_from_icloud", {{"folderPath", a_root.native()}}).resolved);
    ASSERT_EQ(a_->sync(), "resolve true");
    ASSERT_TRUE(a_->call("add_root_to_icloud", {{"folderPath", a_root.native()}}).resolved);
    // The pass must also leave nothing pending: a folder record refused as a conflict would keep
    // its change waiting.
    EXPECT_EQ(a_->sync(), "resolve true");
    EXPECT_EQ(a_->pending(), 0);
    // Read anew in each round, because adding the root back gives it another workspace identifier.
    const std::string id = a_->linked(a_root).value_or("");
    json folders;
    ASSERT_EQ(query("Folder", id.c_str(), &folders).code, 0);
    EXPECT_EQ(folders.size(), 4u);  // the root, Plans, Empty and Empty/Inner
  }
  const fs::path base = b_->folder("Synced");
  ASSERT_TRUE(b_->call("map_remote_workspaces", {{"basePath", base.native()}}).resolved);
  ASSERT_EQ(b_->sync(), "resolve true");
  // Empty/ and Empty/Inner/ are the entries that prove the folder records arrived; the others
  // could come from the notes' paths.
  EXPECT_EQ(tree(base / "Work"), "Empty/ Empty/Inner/ Inbox.md Plans/ Plans/Trip.md");
}

TEST_F(RemoteWorkspacesTest, RemovingTheLastLinkedRootDropsTheQueuedDefinitions) {
  const fs::path one = a_->add_root("One");
  const fs::path two = a_->add_root("Two");
  for (const fs::path& root : {one, two}) {
    ASSERT_TRUE(a_->call("add_root_to_icloud", {{"folderPath", root.native()}}).resolved);
  }
  auto metadata = a_->ok("get_metadata");
  // Changing the tags queues the definitions, a single record shared by the linked roots rather
  // than one per workspace.
  metadata["availableTags"].push_back("travel");
  ASSERT_TRUE(a_->call("save_metadata", {{"metadata", metadata}}).resolved);
  const auto definitions = [&] {
    auto change = a_->engine().repository().pending_change_for_entity(kMetadataDefinitionsEntity,
                                                                      kMetadataDefinitionsId);
    return change.ok() && change->has_value();
  };
  ASSERT_TRUE(definitions());
  ASSERT_TRUE(a_->call("remove_root_from_icloud", {{"folderPath", one.native()}}).resolved);
  // Two is still linked, so the change still has somewhere to go. When the last link goes it is
  // dropped.
  EXPECT_TRUE(definitions());
  ASSERT_TRUE(a_->call("remove_root_from_icloud", {{"folderPath", two.native()}}).resolved);
  EXPECT_FALSE(definitions());
}

TEST_F(RemoteWorkspacesTest, ResetDeletesTheWorkspaceEverywhereAndKeepsTheFiles) {
  const fs::path work = shared_root("Work");
  const fs::path home = shared_root("Home");
  const std::string id = *a_->linked(work);
  const fs::path base = b_->folder("Synced");
  ASSERT_TRUE(b_->call("map_remote_workspaces", {{"basePath", base.native()}}).resolved);
  ASSERT_EQ(b_->sync(), "resolve true");
  auto metadata = a_->ok("get_metadata");
  // Uploaded before the reset, so that the test can check that these shared definitions survive
  // it.
  metadata["availableTags"].push_back("travel");
  ASSERT_TRUE(a_->call("save_metadata", {{"metadata", metadata}}).resolved);
  ASSERT_EQ(a_->sync(), "resolve true");

  // A second workspace record under another name whose payload carries the same identifier. The
  // reset has to find it by its content, since its record name does not contain the identifier.
  const std::string copy = R"({"id":")" + id + R"(","name":"Copy","syncVersion":"2"})";
  ASSERT_EQ(upsert("Workspace", "workspace:copy", copy.c_str(), "", id.c_str(), "copy").code, 0);
  ASSERT_EQ(upsert("Workspace", "workspace:broken", "{", "", id.c_str(), "broken").code, 0);
  EXPECT_EQ(a_->call("reset_icloud_workspace", {{"workspaceId", id}}).text(), "resolve true");
  EXPECT_FALSE(a_->linked(work));
  // Home was shared from the same computer and must keep its link.
  EXPECT_TRUE(a_->linked(home));
  EXPECT_EQ(tree(work), "Inbox.md Plans/ Plans/Trip.md");
  json records;
  for (const char* type : {"Workspace", "Folder", "Note", "Asset"}) {
    ASSERT_EQ(query(type, id.c_str(), &records).code, 0);
    for (const json& record : records) {
      // Looks for the identifier anywhere in a record. The broken record may remain without
      // failing this, as its payload is just "{".
      EXPECT_THAT(record.dump(), ::testing::Not(HasSubstr(id))) << type;
    }
  }
  ASSERT_EQ(query("MetadataDefinitions", "", &records).code, 0);
  EXPECT_EQ(records.size(), 1u);
  // A record that cannot be read is never taken for one of the workspace.
  ASSERT_EQ(query("Workspace", id.c_str(), &records).code, 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["payloadJson"], "{");

  // The other side learns of it when it lists, and keeps its copy.
  EXPECT_THAT(b_->listed(), ElementsAre("Home=" + (base / "Home").native()));
  EXPECT_FALSE(b_->linked(base / "Work"));
  EXPECT_EQ(tree(base / "Work"), "Inbox.md Plans/ Plans/Trip.md");
  // Nothing in iCloud under an unknown identifier: nothing to delete, still a success.
  EXPECT_EQ(a_->call("reset_icloud_workspace", {{"workspaceId", "nothing"}}).text(),
            "resolve true");
}

TEST_F(RemoteWorkspacesTest, InventoryListsEachNoteOnceWhereItNowIs) {
  const fs::path root = shared_root("Work");
  const std::string id = *a_->linked(root);
  // Moved and deleted notes leave their old revisions in iCloud.
  ASSERT_TRUE(
      a_->call("rename_note", {{"filePath", (root / "Inbox.md").native()}, {"fileName", "Outbox"}})
          .resolved);
  a_->write(root / "Gone.md", "soon gone\n");
  // Gone.md has to reach iCloud before it is removed, or there would be no revision for the
  // inventory to leave out.
  ASSERT_EQ(a_->sync(), "resolve true");
  fs::remove(root / "Gone.md");
  a_->write(root / "images/photo.png", "png");
  ASSERT_EQ(a_->sync(), "resolve true");

  const json inventory = a_->ok("get_icloud_folder_inventory", {{"folderPath", root.native()}});
  EXPECT_EQ(inventory["workspaceId"], id);
  EXPECT_EQ(inventory["workspaceName"], "Work");
  // Sorted by the whole path in byte order, so Plans comes before images, and each folder comes
  // right before what it holds.
  EXPECT_THAT(entries(inventory),
              ElementsAre("note Outbox.md", "folder Plans", "note Plans/Trip.md", "folder images",
                          "file images/photo.png"));
  for (const json& e : inventory["entries"]) {
    // Both sides are true for folders and files and false for notes: notes have an edit time and
    // the others have null.
    EXPECT_EQ(e["lastEditedAtMs"].is_null(), e["kind"] != "note") << e;
  }
  // The other side, once it has the workspace, sees the same.
  const fs::path base = b_->folder("Synced");
  ASSERT_TRUE(b_->call("map_remote_workspace", {{"workspaceId", id}, {"basePath", base.native()}})
                  .resolved);
  const json there =
      b_->ok("get_icloud_folder_inventory", {{"folderPath", (base / "Work").native()}});
  // The paths are relative to the root, so the lists are equal although the two folders lie in
  // different places.
  EXPECT_EQ(entries(there), entries(inventory));
}

TEST_F(RemoteWorkspacesTest, InventoryRefusesMalformedRecordsAndAWorkspaceGoneFromICloud) {
  const fs::path root = shared_root("Work");
  const std::string id = *a_->linked(root);
  const auto inventory = [&] {
    return a_->call("get_icloud_folder_inventory", {{"folderPath", root.native()}}).text();
  };
  // A single unreadable folder record refuses the whole inventory, whereas an import skips a note
  // it cannot read and goes on.
  ASSERT_EQ(upsert("Folder", "folder:broken", "{", "", id.c_str(), "broken").code, 0);
  EXPECT_THAT(inventory(), StartsWith("reject CloudKit supplied invalid folder inventory data: "));
  EXPECT_THAT(a_->error_log(),
              HasSubstr("Read iCloud folder inventory: CloudKit supplied invalid"));
  // Removed so that the next refusal can come only from the next bad record.
  ASSERT_EQ(remove(R"(["folder:broken"])").code, 0);
  // The path climbs out of the root, which no entry may do.
  const std::string unsafe = R"({"id":"x","relativePath":"../out","workspaceId":")" + id + "\"}";
  ASSERT_EQ(upsert("Asset", "asset:x", unsafe.c_str(), "", id.c_str(), "x").code, 0);
  EXPECT_THAT(inventory(), StartsWith("reject "));
  ASSERT_EQ(remove(R"(["asset:x"])").code, 0);
  // With both bad records gone the inventory works again, so the last refusal must come from the
  // tombstone.
  EXPECT_THAT(inventory(), StartsWith("resolve "));

  const std::string tombstone = R"({"id":")" + id + R"(","isDeleted":true,"syncVersion":"2"})";
  // The workspace record already exists, so replacing it needs the tag it was last confirmed with;
  // the new records above pass an empty one.
  auto tag = a_->engine().repository().confirmed_change_tag(kWorkspaceEntity, id);
  ASSERT_TRUE(tag.ok() && *tag);
  ASSERT_EQ(upsert("Workspace", ("workspace:" + id).c_str(), tombstone.c_str(), (*tag)->c_str(),
                   id.c_str(), id.c_str())
                .code,
            0);
  EXPECT_EQ(inventory(), "reject This iCloud root is not currently stored in CloudKit.");
}

TEST_F(RemoteWorkspacesTest, InventoryEntriesAreSortedAndOnePerPathAndKind) {
  const fs::path root = shared_root("Work");
  const std::string id = *a_->linked(root);
  const auto record = [&](const char* type, const std::string& name, json payload,
                          const std::string& workspace) {
    // A payload may name its own workspace, as the Elsewhere record does; otherwise it gets the
    // one it is filed under. The entity is the payload's id.
    if (!payload.contains("workspaceId")) payload["workspaceId"] = workspace;
    ASSERT_EQ(upsert(type, name.c_str(), payload.dump().c_str(), "", workspace.c_str(),
                     payload.value("id", "e").c_str())
                  .code,
              0)
        << name;
  };
  // A folder and a file at one path, the root's own folder record, another workspace's record
  // and a deleted folder.
  record("Folder", "folder:same", {{"id", "same"}, {"relativePath", "same"}}, id);
  record("Asset", "asset:same", {{"id", "same-file"}, {"relativePath", "same"}}, id);
  record("Folder", "folder:root", {{"id", "root"}, {"relativePath", ""}}, id);
  record("Folder", "folder:elsewhere",
         {{"id", "x"}, {"relativePath", "Elsewhere"}, {"workspaceId", "other"}}, id);
  record("Folder", "folder:deleted",
         {{"id", "d"}, {"relativePath", "Deleted"}, {"isDeleted", true}}, id);
  // Three revisions of one note at one path: listed once, with the newest revision's time.
  std::string parent;
  // The revisions form a chain: r1 has no parent, r2 names r1 and r3 names r2, with times 100, 200
  // and 300.
  for (int i = 1; i <= 3; ++i) {
    json note = {{"id", "n"},
                 {"relativePath", "Note.md"},
                 {"content", "v"},
                 {"revisionId", "r" + std::to_string(i)},
                 {"revisionCreatedAtMs", 100 * i}};
    if (!parent.empty()) note["parentRevisionId"] = parent;
    parent = "r" + std::to_string(i);
    record("Note", "note:" + parent, note, id);
  }
  const json inventory = a_->ok("get_icloud_folder_inventory", {{"folderPath", root.native()}});
  // The file and the folder at "same" are both kept because their kinds differ, and at an equal
  // path the file comes first. The root's own record, the one of workspace other and the deleted
  // folder are absent.
  EXPECT_THAT(entries(inventory), ElementsAre("note Inbox.md", "note Note.md", "folder Plans",
                                              "note Plans/Trip.md", "file same", "folder same"));
  // Entry 1 is Note.md, and 300 is the time of r3, the end of the chain.
  EXPECT_EQ(inventory["entries"][1]["lastEditedAtMs"], 300);
}

// A name that is not blank is returned unchanged, spaces included. A blank name, or one that is
// not a text, gives way to the last part of the path, where a trailing "/" or "/." is ignored. A
// path that ends in ".." or is just "/" has no usable last part, so the workspace has no name.
TEST(RemoteWorkspaceNames, DisplayNames) {
  const struct {
    json payload;
    std::optional<std::string> name;
  } cases[] = {
      {{{"name", " Work "}}, " Work "},
      {{{"name", "  "}, {"path", "/Users/me/Notes/"}}, "Notes"},
      {{{"path", "/Users/me/Notes/."}}, "Notes"},
      {{{"name", 7}, {"path", "/Users/me/Notes"}}, "Notes"},
      {{{"path", "/Users/me/.."}}, std::nullopt},
      {{{"path", "/"}}, std::nullopt},
      {{{"name", ""}}, std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remote_workspace_display_name(c.payload), c.name) << c.payload;
  }
}

// Spaces, dots and control characters are trimmed from both ends, mixed ones too: " . hidden. "
// gives "hidden". Inside the name "/", "\", ":" and control characters become "-". Trimming wins
// at the ends, so "\tab\t" gives "ab" and not "-ab-". When nothing is left, the folder is called
// Notes.
TEST(RemoteWorkspaceNames, FolderNames) {
  // In the table, the literal with U+0085 is split because "\x85b" would be read as one longer
  // escape. Control characters must be found per character and not per byte: the "Ä" of "Ärger"
  // contains the byte 0x84, which must stay.
  const struct {
    std::string name;
    std::string folder;
  } cases[] = {
      {"Work/Home", "Work-Home"},
      {"Q1: Plans", "Q1- Plans"},
      {" . hidden. ", "hidden"},
      {"...", "Notes"},
      {"..", "Notes"},
      {"a\\b", "a-b"},
      {"a\tb", "a-b"},
      {"\tab\t", "ab"},
      {"a\xC2\x85"
       "b",
       "a-b"},  // U+0085, a control character
      {"Ärger über Ölpreise", "Ärger über Ölpreise"},
      {"", "Notes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_folder_name_for_workspace(c.name), c.folder) << c.name;
  }
}

// The record's own name is used when there is one. Otherwise the name is built from a prefix for
// the type and the entity, as in "folder-metadata:" + "f", and a type without a prefix of its own
// gets "record:".
TEST(RemoteWorkspaceNames, RecordNamesForDeletion) {
  const auto record = [](std::optional<std::string> entity, std::optional<std::string> name) {
    CloudRecord r;
    r.payload_json = "{}";
    r.entity_id = std::move(entity);
    r.record_name = std::move(name);
    return r;
  };
  EXPECT_EQ(record_name_for_deletion("Note", record("n", "note:rev")).value(), "note:rev");
  EXPECT_EQ(record_name_for_deletion("FolderMetadata", record("f", std::nullopt)).value(),
            "folder-metadata:f");
  EXPECT_EQ(record_name_for_deletion("Other", record("o", std::nullopt)).value(), "record:o");
  // The entity is required even when the record has a name: this record is named asset:w:a and is
  // still refused.
  EXPECT_EQ(record_name_for_deletion("Asset", record(std::nullopt, "asset:w:a")).message(),
            "CloudKit returned a Asset record without an entity identifier.");
}

}  // namespace
}  // namespace kestova::testing
