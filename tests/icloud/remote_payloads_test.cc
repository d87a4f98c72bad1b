// The readers of fetched records and the way back from a workspace-relative path.
#include "download/remote_payloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestova {
namespace {

using ::testing::HasSubstr;

// "ok {id}|{workspace}|{path}" or "error {text}".
template <class Payload>
std::string shown(const Result<Payload>& read) {
  // Uses only the three fields that folder and note payloads share, so one helper serves both
  // readers.
  if (!read.ok()) return "error " + read.message();
  return "ok " + read->id + "|" + read->workspace_id + "|" + read->relative_path;
}

TEST(RemotePayloads, FolderReaderTakesObjectsAndArraysAndRefusesWhatCouldMisplaceAFolder) {
  struct Case {
    const char* text;
    const char* expected;  // exact "ok ..." or a part of the error
  };
  // An array gives the fields by position: id, workspace, path. In an object, unknown keys are
  // ignored, even one holding an "id" of its own, while a repeated known key is refused. An empty
  // path is valid, spaces around the value are allowed, and other text after it is not.
  const Case cases[] = {
      {R"({"id":"f","workspaceId":"w","relativePath":"a/b"})", "ok f|w|a/b"},
      {R"( {"relativePath":"","id":"f","name":"x","workspaceId":"w","extra":{"id":1}} )",
       "ok f|w|"},
      {R"(["f","w","a"])", "ok f|w|a"},
      {R"(["f","w"])", "invalid length 2, expected struct RemoteFolderPayload with 3 elements"},
      {R"(["f","w","a","b"])", "struct RemoteFolderPayload with 3 elements"},
      {R"({"id":"f","id":"f","workspaceId":"w","relativePath":"a"})", "duplicate field `id`"},
      {R"({"workspaceId":"w","relativePath":"a"})", "missing field `id`"},
      {R"({"id":"f","relativePath":"a"})", "missing field `workspaceId`"},
      {R"({"id":3,"workspaceId":"w","relativePath":"a"})", "invalid type: integer `3`"},
      {R"({"id":"f","workspaceId":"w","relativePath":null})", "invalid type: null"},
      {R"("f")", "expected struct RemoteFolderPayload"},
      {R"({"id":"f","workspaceId":"w","relativePath":"a"} x)", "parse error"},
      {"", "parse error"},
  };
  for (const Case& c : cases) {
    const std::string out = shown(read_remote_folder_payload(c.text));
    if (std::string(c.expected).starts_with("ok ")) {
      EXPECT_EQ(out, c.expected) << c.text;
    } else {
      EXPECT_THAT(out, HasSubstr(c.expected)) << c.text;
      // The part of the text alone would not prove that the read failed, so the prefix is checked
      // as well.
      EXPECT_TRUE(out.starts_with("error ")) << c.text;
    }
  }
}

TEST(RemotePayloads, NoteReaderNeedsContentAndReadsAnOptionalConflict) {
  const auto plain = read_remote_note_payload(
      R"({"id":"n","workspaceId":"w","relativePath":"a.md","content":"x","revisionId":"r","conflict":null})");
  ASSERT_TRUE(plain.ok()) << plain.message();
  EXPECT_EQ(plain->content, "x");
  // A null conflict reads the same as none, and the unknown key revisionId does no harm.
  EXPECT_EQ(plain->conflict, std::nullopt);

  // By position the fifth element is the conflict, whose keys fill local, base and incoming.
  const auto with_conflict = read_remote_note_payload(
      R"(["n","w","a.md","x",{"local":"l","base":"b","incoming":"i"}])");
  ASSERT_TRUE(with_conflict.ok()) << with_conflict.message();
  EXPECT_EQ(with_conflict->conflict, (StoredNoteConflict{"l", "b", "i"}));
  // Four elements are enough because the conflict may be left out, even though the error for a
  // short array speaks of five.
  EXPECT_TRUE(read_remote_note_payload(R"(["n","w","a.md","x"])").ok());

  EXPECT_THAT(shown(read_remote_note_payload(R"({"id":"n","workspaceId":"w","relativePath":"a"})")),
              HasSubstr("missing field `content`"));
  EXPECT_THAT(shown(read_remote_note_payload(R"(["n","w"])")),
              HasSubstr("invalid length 2, expected struct RemoteNotePayload with 5 elements"));
  EXPECT_THAT(shown(read_remote_note_payload(
                  R"({"id":"n","workspaceId":"w","relativePath":"a","content":"x","conflict":7})")),
              HasSubstr("`conflict`"));
}

TEST(RemotePayloads, RecordHeaderNamesTheDeletedEntity) {
  const auto header = [](const char* payload, std::optional<std::string> entity) {
    // Folds three outcomes into one text: an error, the identifier of a deleted entity, or
    // "(live)" when the record names no deletion.
    auto read = parse_remote_sync_record({payload, std::nullopt, std::move(entity)});
    if (!read.ok()) return "error " + read.message();
    return read->value_or("(live)");
  };
  // The payload's id wins over the record's entity "e", which is used only when the payload has
  // none. With neither, a deletion cannot be tied to anything and the record counts as live. Only
  // the boolean true marks a deletion; the text "true" does not.
  EXPECT_EQ(header(R"({"id":"n","isDeleted":true})", "e"), "n");
  EXPECT_EQ(header(R"({"isDeleted":true})", "e"), "e");
  EXPECT_EQ(header(R"({"isDeleted":true})", std::nullopt), "(live)");
  EXPECT_EQ(header(R"({"id":"n","isDeleted":false})", "e"), "(live)");
  EXPECT_EQ(header(R"({"id":"n","isDeleted":"true"})", "e"), "(live)");
  EXPECT_THAT(header("{", "e"), HasSubstr("error CloudKit supplied an invalid sync record: "));
}

TEST(RemotePayloads, RelativePathsStayInsideTheRoot) {
  const fs::path root = "/r";
  const auto resolve = [&](std::string_view relative, bool allow_root) {
    // An empty path means the root itself, so the caller decides through allow_root whether that
    // is an answer or an error.
    auto path = resolve_workspace_relative_path(root, relative, allow_root);
    return path.ok() ? path->native() : path.message();
  };
  EXPECT_EQ(resolve("", true), "/r");
  EXPECT_EQ(resolve("", false), kMissingRelativePath);
  // Spaces and colons are ordinary characters in a path; only the backslash is refused below.
  EXPECT_EQ(resolve("a b/c:d.md", false), "/r/a b/c:d.md");
  using namespace std::string_view_literals;
  // The views need the sv suffix: built from a plain literal, the last one would end at its zero
  // byte and become "..", which is already in the list.
  for (std::string_view unsafe : {"a/../b"sv, "./a"sv, "a//b"sv, "/a"sv, "a/"sv, "a\\b"sv, ".."sv,
                                  "..\0/x"sv}) {
    EXPECT_EQ(resolve(unsafe, false), kUnsafeRelativePath) << unsafe;
  }
}

}  // namespace
}  // namespace kestova
