/*
 * Checks how a command's declared arguments are filled from the page's JSON and from managed
 * state, and the exact wording of each refusal. Most tests invoke a command through CommandRunner
 * and compare the whole answer, with invalid_args putting together the expected text. The two
 * request decoders and describe_json_value are also called directly, to see the decoded fields and
 * the wording for found values. Each test builds its own runner, so state removed in one does not
 * affect another.
 */
#include "commands/command_args.h"

#include <gtest/gtest.h>

#include "support/command_runner.h"

namespace kestova {
namespace {

using nlohmann::json;
using testing::CommandRunner;

// Gives the full text of a refused argument, starting with the word that text() puts before a
// rejection.
std::string invalid_args(const std::string& key, const std::string& command,
                         const std::string& detail) {
  return "reject invalid args `" + key + "` for command `" + command + "`: " + detail;
}

TEST(CommandArgs, PageSuppliedArgumentsMustBePresent) {
  CommandRunner run;
  // The note fields at the top level instead of inside "request".
  EXPECT_EQ(
      run.invoke("write_file", {{"filePath", "/a.md"}, {"content", "x"}}).text(),
      invalid_args("request", "write_file", "command write_file missing required key request"));
  // source is there, so the check moves on and stops at darkMode.
  EXPECT_EQ(run.invoke("render_pikchr", {{"source", "box"}}).text(),
            invalid_args("darkMode", "render_pikchr",
                         "command render_pikchr missing required key darkMode"));
  // Taken in declared order: the first missing one is reported.
  EXPECT_EQ(
      run.invoke("render_pikchr").text(),
      invalid_args("source", "render_pikchr", "command render_pikchr missing required key source"));
  // Arguments that are not an object hold no keys.
  EXPECT_EQ(run.invoke("save_app_state", json::array({json::object()})).text(),
            invalid_args("request", "save_app_state",
                         "command save_app_state missing required key request"));
}

TEST(CommandArgs, RequestOfAnyJsonTypeReachesTheBody) {
  // None of these calls is refused as an invalid argument: the messages come from the body, after
  // the request has been taken as it is.
  CommandRunner run;
  // A null request is taken; the body then finds no "state" in it.
  EXPECT_EQ(run.invoke("save_app_state", {{"request", nullptr}}).text(),
            "reject Missing state request value.");
  EXPECT_EQ(run.invoke("save_app_state", {{"request", "text"}}).text(),
            "reject Missing state request value.");
  // The state is found inside args, so the lookup succeeds and the later check on its type fails,
  // with a different message from a state that is missing.
  EXPECT_EQ(run.invoke("save_app_state", {{"request", {{"args", {{"state", 7}}}}}}).text(),
            "reject The app state is not an object.");
  // Only the state itself has to be an object; a number as one of its members is accepted.
  EXPECT_EQ(run.invoke("save_app_state", {{"request", {{"args", {{"state", {{"a", 7}}}}}}}}).text(),
            "resolve true");
}

TEST(CommandArgs, ExtraMembersAndShellKeysFromThePageAreIgnored) {
  CommandRunner run;
  // get_launch_mode needs nothing from the page. Its paths argument is filled from managed state,
  // and the page's value of the same name does not take its place.
  EXPECT_EQ(run.invoke("get_launch_mode",
                       {{"request", {{"x", 1}}}, {"paths", "/elsewhere"}, {"app", 1}, {"extra", 2}})
                .text(),
            "resolve \"normal\"");
}

// Values are not converted: neither the string yes nor the integer 1 passes as a boolean. The
// detail quotes a simple value as found, while an array is only called a sequence.
TEST(CommandArgs, FlatArgumentsMustHaveTheirJsonType) {
  const struct {
    const char* command;
    json args;
    const char* key;
    const char* detail;
  } cases[] = {
      {"render_pikchr",
       {{"source", "box"}, {"darkMode", "yes"}},
       "darkMode",
       "invalid type: string \"yes\", expected a boolean"},
      {"render_pikchr",
       {{"source", "box"}, {"darkMode", 1}},
       "darkMode",
       "invalid type: integer `1`, expected a boolean"},
      {"render_pikchr",
       {{"source", 2.5}, {"darkMode", true}},
       "source",
       "invalid type: floating point `2.5`, expected a string"},
      {"render_pikchr",
       {{"source", json::array()}, {"darkMode", true}},
       "source",
       "invalid type: sequence, expected a string"},
  };
  CommandRunner run;
  // Each case has exactly one wrong argument, so the key in the message does not depend on the
  // order of checks.
  for (const auto& c : cases) {
    EXPECT_EQ(run.invoke(c.command, c.args).text(), invalid_args(c.key, c.command, c.detail))
        << c.args;
  }
}

TEST(CommandArgs, TypedRequestsDecodeFromObjectsAndArrays) {
  // Objects are matched by member name and extra members are ignored; arrays are matched by
  // position and must have the exact length. One element for a two-field request is refused with
  // the expected count, three with a request for fewer elements. Where several fields are missing,
  // the first declared one is named, so an empty copy request reports notePath.
  const struct {
    const char* command;
    json request;
    const char* detail;  // nullptr: decodes, and the body runs
  } cases[] = {
      {"delete_image_file", {{"notePath", "/n.md"}, {"source", "a.png"}, {"extra", 1}}, nullptr},
      {"delete_image_file", {{"source", "a.png"}}, "missing field `notePath`"},
      {"delete_image_file", {{"notePath", "/n.md"}}, "missing field `source`"},
      {"delete_image_file",
       {{"notePath", 1}, {"source", 2}},
       "invalid type: integer `1`, expected a string"},
      {"delete_image_file",
       {{"notePath", "/n.md"}, {"source", nullptr}},
       "invalid type: null, expected a string"},
      // Members are visited in key order, so a bad member is reported before a missing one.
      {"delete_image_file", {{"source", -3}}, "invalid type: integer `-3`, expected a string"},
      {"resolve_attachment_path", json::array({"/n.md", "a.png"}), nullptr},
      {"resolve_attachment_path", json::array({"/n.md"}),
       "invalid length 1, expected struct AttachmentRequest with 2 elements"},
      {"resolve_attachment_path", json::array(),
       "invalid length 0, expected struct AttachmentRequest with 2 elements"},
      {"resolve_attachment_path", json::array({"/n.md", "a", "b"}),
       "invalid length 3, expected fewer elements in array"},
      {"resolve_attachment_path", json::array({"/n.md", true}),
       "invalid type: boolean `true`, expected a string"},
      {"get_attachment_file_info", "a \"b\"",
       "invalid type: string \"a \\\"b\\\"\", expected struct AttachmentRequest"},
      {"get_attachment_file_info", nullptr,
       "invalid type: null, expected struct AttachmentRequest"},
      {"get_attachment_file_info", 1.0,
       "invalid type: floating point `1.0`, expected struct AttachmentRequest"},
      {"copy_image_to_note_folder",
       {{"notePath", "/n.md"}, {"sourcePath", "/a.png"}, {"folderName", ""}},
       nullptr},
      {"copy_image_to_note_folder",
       {{"notePath", "/n.md"}, {"sourcePath", "/a.png"}},
       "missing field `folderName`"},
      {"copy_image_to_note_folder", json::object(), "missing field `notePath`"},
      {"copy_attachment_to_note_folder", json::array({"/n.md", "/a", "f"}), nullptr},
      {"copy_attachment_to_note_folder", json::array({"/n.md", "/a"}),
       "invalid length 2, expected struct AttachmentCopyRequest with 3 elements"},
      {"copy_attachment_to_note_folder", json::array({"/n.md", "/a", "f", "g"}),
       "invalid length 4, expected fewer elements in array"},
      {"copy_attachment_to_note_folder", 18446744073709551615u,
       "invalid type: integer `18446744073709551615`, expected struct AttachmentCopyRequest"},
  };
  // One runner serves all the cases. Bodies that get their arguments really run, and their answers
  // depend on files, so only refusals are compared in full.
  CommandRunner run;
  for (const auto& c : cases) {
    const std::string got = run.invoke(c.command, {{"request", c.request}}).text();
    if (c.detail) {
      EXPECT_EQ(got, invalid_args("request", c.command, c.detail)) << c.request;
    } else {
      // Decoded: whatever the body answers, the arguments were not refused.
      EXPECT_EQ(got.find("invalid args"), std::string::npos) << c.request << " -> " << got;
    }
  }
}

TEST(CommandArgs, TypedRequestsKeepTheirStrings) {
  // Array elements fill the fields in declared order: the note path first, then the source.
  const auto attachment = decode_attachment_request(json::array({"/n.md", "a b.png"}));
  // An assertion, because the fields below may only be read from a result that holds a value.
  ASSERT_TRUE(attachment.ok());
  EXPECT_EQ(attachment->note_path, "/n.md");
  EXPECT_EQ(attachment->source, "a b.png");

  // The members are given in the reverse of the field order, so they only land in the right fields
  // if matched by name. The empty folderName counts as present, unlike one left out.
  const auto copy = decode_attachment_copy_request(
      {{"folderName", ""}, {"sourcePath", "/a.png"}, {"notePath", "/n.md"}});
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->note_path, "/n.md");
  EXPECT_EQ(copy->source_path, "/a.png");
  EXPECT_EQ(copy->folder_name, "");
}

TEST(CommandArgs, BytesPayloadFailsOnlyPageSuppliedArguments) {
  CommandRunner run;
  // A bytes payload holds no JSON members, so a command that needs one is refused with its own
  // wording instead of the one for a missing key.
  EXPECT_EQ(run.invoke_with_bytes("save_app_state").text(),
            invalid_args("request", "save_app_state",
                         "command save_app_state expected a value for key request but the IPC "
                         "call used a bytes payload"));
  // This command takes nothing from the page, so the kind of payload makes no difference to it.
  EXPECT_EQ(run.invoke_with_bytes("get_launch_mode").text(), "resolve \"normal\"");
}

TEST(CommandArgs, UnregisteredStateIsReportedInDeclaredOrder) {
  CommandRunner run;
  const auto not_managed = [](const std::string& key, const std::string& command) {
    return "reject state not managed for field `" + key + "` on command `" + command +
           "`. You must call `.manage()` before using this command";
  };
  // The call also lacks its request. Seeing watchState named shows that arguments are taken one
  // after another and the first failure ends the process.
  run.state().watch_state.reset();
  // app, paths, watchState, request: watchState is reached before the missing request.
  EXPECT_EQ(run.invoke("write_file").text(), not_managed("watchState", "write_file"));
  // With both states gone, the message changes to paths, which is declared before watchState.
  run.state().library.reset();
  EXPECT_EQ(run.invoke("write_file").text(), not_managed("paths", "write_file"));
  EXPECT_EQ(run.invoke("get_launch_mode").text(), not_managed("paths", "get_launch_mode"));
  // Commands that take no managed state are not affected.
  EXPECT_EQ(run.invoke("save_sync_debug_log", {{"request", json::object()}}).text(),
            "reject Missing filePath request value.");
}

TEST(CommandArgs, DescribesFoundValues) {
  // The smallest 64-bit integer is written as a subtraction, because 9223372036854775808 by itself
  // does not fit a signed 64-bit type. Strings are shown with JSON escapes, so the line feed
  // appears as a backslash and an n. Arrays and objects are described by their kind, without their
  // content.
  const struct {
    json value;
    const char* description;
  } cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {-9223372036854775807 - 1, "integer `-9223372036854775808`"},
      {0.1, "floating point `0.1`"},
      {1e21, "floating point `1e+21`"},
      {"line\nbreak", "string \"line\\nbreak\""},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(c.value), c.description) << c.value;
}

}  // namespace
}  // namespace kestova
