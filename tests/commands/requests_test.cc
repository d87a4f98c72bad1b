#include "commands/requests.h"

#include <gtest/gtest.h>

#include "commands/command_args.h"
#include "commands/request_lookup.h"
#include "support/command_runner.h"

namespace kestova {
namespace {

using nlohmann::json;
using testing::CommandRunner;

// A request without a value the body needs is refused with the value's name, in the order the
// body looks at its values, before anything changes.
TEST(Requests, MissingValuesAreRefusedInTheBodysOrder) {
  CommandRunner run;
  const std::string outside = run.dir().path().native();
  ASSERT_TRUE(run.invoke("get_trees").resolved);  // the tutorial folder: a folder to import into
  const std::string tutorial = (run.data_dir() / "tutorial").native();
  const struct {
    const char* command;
    json request;
    std::string answer;
  } cases[] = {
      {"add_root", json::object(), "reject Missing folderPath request value."},
      {"remove_root", {{"folderPath", 1}}, "reject Missing folderPath request value."},
      {"reorder_roots",
       {{"orderedRootPaths", "not an array"}},
       "reject Missing orderedRootPaths request value."},
      // The name is checked before the parent is looked for.
      {"create_folder", {{"folderName", "a/b"}}, "reject Invalid folder name."},
      {"create_folder", {{"folderName", "x"}}, "reject Missing parentFolderPath request value."},
      {"rename_folder", {{"folderName", "x"}}, "reject Missing folderPath request value."},
      {"import_markdown_files",
       {{"mode", "copy"}, {"sourcePaths", {"/a.md"}}},
       "reject Missing targetFolderPath request value."},
      // The target is checked before the mode is looked for.
      {"import_markdown_files",
       {{"targetFolderPath", outside}},
       "reject Path is outside the configured folders."},
      {"import_markdown_files",
       {{"targetFolderPath", tutorial}},
       "reject Missing mode request value."},
      {"save_image_to_note_folder",
       {{"notePath", outside + "/n.md"}, {"fileName", "a.png"}, {"folderName", ""}},
       "reject Missing data request value."},
      // The bytes are decoded before the body looks at the note.
      {"save_image_to_note_folder",
       {{"notePath", outside + "/n.md"},
        {"fileName", "a.png"},
        {"folderName", ""},
        {"data", "iV?="}},
       "reject The image data is not Base64."},
      {"save_image_to_note_folder",
       {{"notePath", outside + "/n.md"},
        {"fileName", "a.png"},
        {"folderName", ""},
        {"data", "iVBORw0KGgo="}},
       "reject Path is outside the configured folders."},
      {"save_metadata", {{"request", {{"other", 1}}}}, "reject Missing metadata request value."},
      // The path is resolved before the name is looked for.
      {"rename_folder",
       {{"folderPath", outside}},
       "reject Path is outside the configured folders."},
  };
  const auto metadata_file = run.data_dir() / "notes-metadata.json";
  const bool metadata_before = std::filesystem::exists(metadata_file);
  for (const auto& c : cases) {
    EXPECT_EQ(run.invoke(c.command, {{"request", c.request}}).text(), c.answer)
        << c.command << " " << c.request;
  }
  EXPECT_EQ(std::filesystem::exists(metadata_file), metadata_before);
  EXPECT_TRUE(run.app().events().empty());
}

TEST(Requests, TelemetryChoiceIsReadLeniently) {
  const struct {
    const char* request;
    bool enabled;
  } cases[] = {
      {R"({"enabled": true})", true},
      {R"({"request": {"enabled": true}})", true},
      {R"({"args": {"enabled": true}})", true},
      {R"({"args": {"request": {"enabled": true}}})", true},
      {R"({"value": true})", true},
      {R"({"enabled": {"value": true}})", true},
      {R"({"other": {"args": true}, "args": true})", true},
      {R"({})", false},
      {R"({"enabled": "true"})", false},
      {R"({"enabled": 1, "request": {"enabled": true}})", false},
      {R"(true)", true},
      {R"(null)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_telemetry_enabled(json::parse(c.request)), c.enabled) << c.request;
  }
}

// A note's text reaches the body in the buffer the page's call carried it in: from the call to
// the command's arguments to the decoded request, it is moved, never copied.
TEST(Requests, NoteTextIsMovedFromTheCallToTheBody) {
  const std::string text(1 << 20, 'x');
  for (const char* wrapper : {"", "request", "args"}) {
    json request = {{"filePath", "/n.md"}, {"content", text}};
    if (*wrapper != '\0') request = {{wrapper, std::move(request)}};
    CommandCall call{"write_file", json{{"request", std::move(request)}}, nullptr, nullptr};
    const char* buffer = find_request_value(call.args->at("request"), "content")
                             ->get_ref<const std::string&>()
                             .data();
    CommandArgs args;
    ASSERT_TRUE(take_args("write_file", {Arg::kRequest}, call, ManagedState{}, args).ok());
    const auto decoded = decode_write_file_request(std::move(args.request));
    ASSERT_TRUE(decoded.ok() && decoded->content.ok()) << wrapper;
    EXPECT_EQ(decoded->content->data(), buffer) << wrapper;
    EXPECT_EQ(*decoded->content, text) << wrapper;
  }
}

// The setting's lenient reading follows a chain of wrappers of any length.
TEST(Requests, TelemetryChoiceIsFoundAtAnyDepth) {
  json request = json::object();
  json* inner = &request;
  for (int i = 0; i < 200000; ++i) inner = &(*inner)[i % 2 == 0 ? "value" : "args"];
  *inner = true;
  EXPECT_TRUE(decode_telemetry_enabled(request));
}

TEST(Requests, ImportSourcesAreReadFromTheRequestItself) {
  const json sources = {"/a.md", 3};
  const auto direct = decode_import_markdown_request(
      {{"targetFolderPath", "/t"}, {"mode", "copy"}, {"sourcePaths", sources}});
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(direct->source_paths, (std::vector<std::optional<std::string>>{"/a.md", std::nullopt}));
  const auto wrapped = decode_import_markdown_request(
      {{"targetFolderPath", "/t"}, {"mode", "copy"}, {"request", {{"sourcePaths", sources}}}});
  ASSERT_TRUE(wrapped.ok());
  EXPECT_FALSE(wrapped->source_paths.has_value());
  const auto not_a_list = decode_import_markdown_request(
      {{"targetFolderPath", "/t"}, {"mode", "copy"}, {"sourcePaths", "/a.md"}});
  ASSERT_TRUE(not_a_list.ok());
  EXPECT_FALSE(not_a_list->source_paths.has_value());
}

TEST(Requests, RootOrderSkipsWhatIsNotAPath) {
  const auto ordered =
      decode_ordered_root_paths({{"args", {{"orderedRootPaths", {"/b", 7, "/a"}}}}});
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(*ordered, (std::vector<std::string>{"/b", "/a"}));
}

}  // namespace
}  // namespace kestova
