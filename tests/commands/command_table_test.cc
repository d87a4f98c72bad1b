/*
 * Checks the command table from two sides: its rows against a separately written list of names,
 * and the dispatch of known and unknown names through CommandRunner. One test verifies the row
 * layout that argument handling depends on, and the others follow selected commands to their
 * answers. Calls made on one runner share its data directory, which the app-state tests use to
 * read back what an earlier call saved or to show that a refused call changed nothing.
 */
#include "commands/command_table.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "support/command_runner.h"
#include "support/tutorial_counts.h"

namespace kestova {
namespace {

using nlohmann::json;
using testing::CommandRunner;

// The protocol with the page, written out independently of the table.
const char* const kAllCommands[] = {
    "list_files",
    "search_notes",
    "read_file",
    "is_note_writable",
    "write_file",
    "create_note",
    "duplicate_note",
    "move_note",
    "rename_note",
    "delete_file",
    "delete_empty_file",
    "restore_deleted_note",
    "import_markdown_files",
    "get_trees",
    "add_root",
    "remove_root",
    "reorder_roots",
    "create_folder",
    "rename_folder",
    "move_folder",
    "delete_folder",
    "restore_tutorial",
    "get_metadata",
    "save_metadata",
    "render_pikchr",
    "copy_image_to_note_folder",
    "copy_attachment_to_note_folder",
    "save_image_to_note_folder",
    "delete_image_file",
    "delete_attachment_file",
    "resolve_attachment_path",
    "get_attachment_file_info",
    "start_external_image_drag",
    "get_launch_mode",
    "get_app_state",
    "save_app_state",
    "check_for_updates",
    "get_telemetry_preferences",
    "set_telemetry_enabled",
    "record_activity_ping",
    "send_telemetry_debug_ping",
    "get_sync_status",
    "get_note_conflict",
    "save_sync_debug_log",
    "inspect_workspace_portability",
    "sync_now",
    "add_root_to_icloud",
    "remove_root_from_icloud",
    "map_remote_workspaces",
    "get_remote_workspaces",
    "reset_icloud_workspace",
    "get_icloud_folder_inventory",
    "map_remote_workspace",
};

// Arguments as the page sends them: flat members for render_pikchr, a request object (which also
// decodes as either typed request) for the rest.
nlohmann::json page_args(std::string_view name) {
  // This command declares its two arguments directly, so they are not wrapped in a request.
  if (name == "render_pikchr") return {{"source", "box"}, {"darkMode", false}};
  // Members that a command does not know are ignored, so one object can carry the fields of both
  // typed requests along with the keys that other commands look for.
  return {{"request",
           {{"notePath", "/n.md"},
            {"source", "a.png"},
            {"sourcePath", "/a.png"},
            {"folderName", ""},
            {"workspaceId", "w"},
            {"folderPath", "/f"}}}};
}

TEST(CommandTable, HoldsEveryCommandOfTheProtocolOnce) {
  const std::set<std::string_view> expected(std::begin(kAllCommands), std::end(kAllCommands));
  // A plain set would hide a command entered twice. The set comparison below finds missing and
  // extra names, and the count for each name finds repeats.
  std::multiset<std::string_view> table;
  for (const Command& command : command_table()) table.insert(command.name);
  EXPECT_EQ(std::set<std::string_view>(table.begin(), table.end()), expected);
  for (std::string_view name : expected) EXPECT_LE(table.count(name), 1u) << name;
}

TEST(CommandTable, EveryNameIsAnsweredOnceAndNeverNotFound) {
  CommandRunner run;
  // Commands may well reject these made-up paths. The test only asks that each name reaches a body
  // that answers once, with neither the message for an unknown name nor the one for a command not
  // yet available.
  for (const char* name : kAllCommands) {
    const auto answer = run.invoke(name, page_args(name));
    EXPECT_EQ(answer.answers, 1) << name;
    EXPECT_NE(answer.value, "Command " + std::string(name) + " not found") << name;
    EXPECT_NE(answer.text(), "reject This command is not available yet.") << name;
  }
}

TEST(CommandTable, TreesAndListingsAnswerTheirRecords) {
  CommandRunner run;
  const auto trees = run.invoke("get_trees");
  // An assertion, because a rejection is plain text and parsing it as JSON would throw.
  ASSERT_TRUE(trees.resolved) << trees.value;
  const auto list = nlohmann::json::parse(trees.value);
  ASSERT_EQ(list.size(), 1u);  // a first start in normal mode: the tutorial alone
  EXPECT_EQ(list[0]["name"], "Tutorial");
  EXPECT_EQ(list[0]["totalNoteCount"], testing::tutorial_note_count("", /*deep=*/true));
  EXPECT_TRUE(list[0]["workspaceId"].is_null());

  const auto notes = run.invoke(
      "list_files", {{"request", {{"folderPath", (run.data_dir() / "tutorial/LaTeX").native()}}}});
  ASSERT_TRUE(notes.resolved) << notes.value;
  EXPECT_EQ(nlohmann::json::parse(notes.value).size(), testing::tutorial_note_count("LaTeX"));
  EXPECT_EQ(run.invoke("list_files", {{"request", nlohmann::json::object()}}).text(),
            "reject Missing folderPath request value.");
  // A number in place of the path gives the same message as no path at all.
  EXPECT_EQ(run.invoke("list_files", {{"request", {{"folderPath", 3}}}}).text(),
            "reject Missing folderPath request value.");
  // Unlike list_files, search_notes does not reject a request without members but answers with an
  // empty list.
  EXPECT_EQ(run.invoke("search_notes", {{"request", nlohmann::json::object()}}).text(),
            "resolve []");
}

TEST(CommandTable, NearMissesAreUnknown) {
  using namespace std::string_literals;
  // Names must match byte for byte: case, spaces, hyphens, a missing letter and an extra one all
  // count. The last entry needs the s suffix to keep its NUL byte; as a plain literal it would be
  // cut there and become a real command name.
  const std::string cases[] = {
      "",
      "get_Trees",
      "GET_TREES",
      "get_trees ",
      " get_trees",
      "get-trees",
      "get_tree",
      "get_treess",
      "sync",
      "list_files\n",
      "abcdefghijklmnopqrstuvwxyz",  // 26 bytes: no command is that long
      "get_icloud_folder_inventory_",
      "map_remote_workspace\0"s,
  };
  CommandRunner run;
  for (const std::string& name : cases) {
    const auto answer = run.invoke(name);
    EXPECT_EQ(answer.text(), "reject Command " + name + " not found") << name;
    // The rejection text is there, but the count of answers stays at zero, whereas each known name
    // in the test above counts one.
    EXPECT_EQ(answer.answers, 0) << name;
  }
}

// What a row must hold for the dispatch to take its arguments and run it.
TEST(CommandTable, EveryRowIsWellFormed) {
  for (const Command& c : command_table()) {
    // Exactly one way to run: a body in place, or the work of a task.
    EXPECT_NE(c.run == nullptr, c.async.work == nullptr) << c.name;
    // Arguments are taken in order up to the first kNone, so padding only comes last, and
    // no argument is declared twice.
    const auto padding = std::find(c.args.begin(), c.args.end(), Arg::kNone);
    // An argument placed after a kNone would never be taken, so everything from the first kNone to
    // the end has to be kNone too.
    EXPECT_TRUE(std::all_of(padding, c.args.end(), [](Arg a) { return a == Arg::kNone; }))
        << c.name;
    const std::set<Arg> declared(c.args.begin(), padding);
    // The set drops repeats, so its size equals the number of declared arguments only if none
    // occurs twice.
    EXPECT_EQ(declared.size(), static_cast<size_t>(padding - c.args.begin())) << c.name;
    // The page sends one request: a command reads it whole or as one typed request.
    const int requests = declared.count(Arg::kRequest) + declared.count(Arg::kAttachmentRequest) +
                         declared.count(Arg::kAttachmentCopyRequest);
    // Each count is 0 or 1, as declared is a set. A row with both kRequest and kAttachmentRequest
    // would give 2 and fail.
    EXPECT_LE(requests, 1) << c.name;
    // A task reads its request key out of the request it is given.
    if (c.async.request_key != nullptr) {
      EXPECT_TRUE(declared.count(Arg::kRequest)) << c.name;
    }
  }
}

TEST(CommandTable, LaunchModeIsAnsweredByItsName) {
  const struct {
    LaunchMode::Kind kind;
    const char* answer;
  } cases[] = {
      {LaunchMode::Kind::kNormal, "resolve \"normal\""},
      {LaunchMode::Kind::kDemo, "resolve \"demo\""},
      {LaunchMode::Kind::kDemoZhCn, "resolve \"demo-zh-CN\""},
      {LaunchMode::Kind::kScreenshot, "resolve \"screenshot\""},
  };
  for (const auto& c : cases) {
    LaunchMode mode;
    mode.kind = c.kind;
    // The mode is handed over when the runner is built, so each case needs a new one.
    CommandRunner run(mode);
    // The request is no argument of this command, so its odd value of 1 has no effect.
    EXPECT_EQ(run.invoke("get_launch_mode", {{"request", 1}}).text(), c.answer);
  }
}

TEST(CommandTable, SavingAppStateWithoutStateLeavesTheFile) {
  CommandRunner run;
  run.dir().write(run.data_dir() / "app-state.json", "{\"kept\": true}");
  EXPECT_EQ(run.invoke("save_app_state", {{"request", {{"request", {{"other", 1}}}}}}).text(),
            "reject Missing state request value.");
  // The file is read directly and not through get_app_state, so even a rewrite of the same content
  // would show: the commands write compact JSON, without the space after the colon.
  EXPECT_EQ(run.dir().read(run.data_dir() / "app-state.json"), "{\"kept\": true}");
}

TEST(CommandTable, AppStateRoundTripsThroughTheCommands) {
  CommandRunner run;
  // Before anything has been saved, the state is an empty object and not an error.
  EXPECT_EQ(run.invoke("get_app_state").text(), "resolve {}");
  EXPECT_EQ(run.invoke("save_app_state", {{"request", {{"state", {{"b", 1}, {"a", "x"}}}}}}).text(),
            "resolve true");
  // The keys come back in sorted order, a before b, although they were sent the other way round.
  EXPECT_EQ(run.invoke("get_app_state").text(), R"(resolve {"a":"x","b":1})");
  // A null state is present but is no object, so it is refused with a different message from a
  // request without state. The reads after both refusals show that the earlier state is still
  // there.
  EXPECT_EQ(run.invoke("save_app_state", {{"request", {{"state", nullptr}}}}).text(),
            "reject The app state is not an object.");
  EXPECT_EQ(run.invoke("get_app_state").text(), R"(resolve {"a":"x","b":1})");
  EXPECT_EQ(run.invoke("save_app_state", {{"request", {{"other", 1}}}}).text(),
            "reject Missing state request value.");
  EXPECT_EQ(run.invoke("get_app_state").text(), R"(resolve {"a":"x","b":1})");
}

TEST(CommandTable, WiredBodiesAnswerWithTheirRecords) {
  CommandRunner run;
  const auto diagram = run.invoke("render_pikchr", {{"source", "box \"A\""}, {"darkMode", false}});
  EXPECT_TRUE(diagram.resolved) << diagram.value;
  // The drawing itself is not compared; a null error as the last member is enough to show that it
  // was rendered.
  EXPECT_NE(diagram.value.find(R"(,"error":null})"), std::string::npos) << diagram.value;
  // The explicit length of 3 keeps the NUL byte inside the source. Without it the string would end
  // after the a and be a different test.
  EXPECT_EQ(
      run.invoke("render_pikchr", {{"source", std::string("a\0b", 3)}, {"darkMode", true}}).text(),
      "reject Pikchr source cannot contain null characters.");

  EXPECT_EQ(run.invoke("get_telemetry_preferences").text(),
            R"(resolve {"consentAsked":true,"enabled":true})");
  // A request that does not say whether to enable telemetry turns it off instead of being
  // rejected, and the answer holds the preferences after the change.
  EXPECT_EQ(run.invoke("set_telemetry_enabled", {{"request", json::object()}}).text(),
            R"(resolve {"consentAsked":true,"enabled":false})");
}

}  // namespace
}  // namespace kestova
