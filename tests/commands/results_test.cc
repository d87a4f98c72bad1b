/*
 * Fixes the exact JSON text that command results are turned into before they go back to the page.
 * Most tests build a record by hand, encode it and compare the whole string, so a change in field
 * order, spacing, null handling or number format fails here. Others check the rules beneath the
 * records: how doubles are printed, how broken UTF-8 is repaired, and that the direct writer for
 * note summaries agrees byte for byte with the generic encoder. The last test covers the step that
 * turns a body's success or failure into an answer.
 */
#include "commands/results.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "library/pikchr.h"

namespace kestova {
namespace {

// Builds a node whose name is the last part of its path, so "/r/c" gives "c". The name has to be
// taken before the path is moved into the node, as the moved-from string can no longer be relied
// on.
FolderNode folder(std::string id, std::string path, std::vector<FolderNode> children = {}) {
  FolderNode node;
  node.id = std::move(id);
  node.name = std::filesystem::path(path).filename();
  node.path = std::move(path);
  node.children = std::move(children);
  return node;
}

// An unset workspace id is written as null rather than left out, and a file without an extension
// keeps an empty string. The time keeps its fraction of a millisecond.
TEST(Results, NoteSummaryHasEveryFieldInOrder) {
  MarkdownFile file;
  file.id = "n1";
  file.folder_id = "f1";
  file.name = "Plan.md";
  file.path = "/r/Plan.md";
  file.mtime_ms = 1712345678901.2346;
  file.preview_title = "Plan";
  file.attachment_counts = {1, 0, 2};
  file.attachment_previews = {
      {"a b.png", "image", ".png"}, {"notes.pdf", "file", ".pdf"}, {"README", "file", ""}};
  EXPECT_EQ(encode_result(file),
            R"({"id":"n1","workspaceId":null,"folderId":"f1","name":"Plan.md","path":"/r/Plan.md",)"
            R"("mtimeMs":1712345678901.2346,"previewTitle":"Plan",)"
            R"("attachmentCounts":{"images":1,"audio":0,"other":2},"attachmentPreviews":[)"
            R"({"source":"a b.png","kind":"image","extension":".png"},)"
            R"({"source":"notes.pdf","kind":"file","extension":".pdf"},)"
            R"({"source":"README","kind":"file","extension":""}]})");
  // The same note again with the optional parts turned round: the workspace id is now a string,
  // and an emptied preview list is written as [] and not as null.
  file.workspace_id = "w1";
  file.attachment_previews.clear();
  EXPECT_EQ(
      encode_result(std::vector<MarkdownFile>{file}),
      R"([{"id":"n1","workspaceId":"w1","folderId":"f1","name":"Plan.md","path":"/r/Plan.md",)"
      R"("mtimeMs":1712345678901.2346,"previewTitle":"Plan",)"
      R"("attachmentCounts":{"images":1,"audio":0,"other":2},"attachmentPreviews":[]}])");
  EXPECT_EQ(encode_result(std::vector<MarkdownFile>{}), "[]");
}

TEST(Results, FolderTreesNestTheirChildren) {
  FolderNode root = folder("r", "/r", {folder("c", "/r/c")});
  root.workspace_id = "w";
  root.is_tutorial = true;
  root.note_count = 2;
  // The counts are written as stored, not summed from the children: this root says 2 and 3
  // although its only child holds 0.
  root.total_note_count = 3;
  // The child's text is shared by both expectations below, since a folder is encoded the same way
  // inside a parent and at the top of a tree list.
  const std::string child =
      R"({"id":"c","workspaceId":null,"name":"c","path":"/r/c","isRecentlyDeleted":false,)"
      R"("isTutorial":false,"noteCount":0,"totalNoteCount":0,"children":[]})";
  EXPECT_EQ(encode_result(std::vector<FolderNode>{root}),
            R"([{"id":"r","workspaceId":"w","name":"r","path":"/r","isRecentlyDeleted":false,)"
            R"("isTutorial":true,"noteCount":2,"totalNoteCount":3,"children":[)" +
                child + "]}]");
  EXPECT_EQ(encode_result(FolderPathResult{"/r/c", {folder("c", "/r/c")}}),
            R"({"folderPath":"/r/c","trees":[)" + child + "]}");
}

TEST(Results, LibraryRecords) {
  // The size 18446744073709551615 is the largest 64-bit unsigned value; passing it through a
  // signed integer or a double on the way would change its digits. Optional texts that are unset
  // appear as null, and a line break inside an error is escaped.
  const struct {
    std::string encoded;
    const char* expected;
  } cases[] = {
      {encode_result(DeleteFileResult{"/d/Plan 2.md", false}),
       R"({"filePath":"/d/Plan 2.md","permanentlyDeleted":false})"},
      {encode_result(AttachmentFileInfo{"song.mp3", 18446744073709551615u, std::nullopt}),
       R"({"name":"song.mp3","sizeBytes":18446744073709551615,"coverArtDataUrl":null})"},
      {encode_result(AttachmentFileInfo{"a.mp3", 0, "data:image/png;base64,AA=="}),
       R"({"name":"a.mp3","sizeBytes":0,"coverArtDataUrl":"data:image/png;base64,AA=="})"},
      {encode_result(PikchrRenderResult{"<svg class=\"pikchr-diagram\"/>", std::nullopt}),
       R"({"svg":"<svg class=\"pikchr-diagram\"/>","error":null})"},
      {encode_result(PikchrRenderResult{std::nullopt, "line 1: syntax error\n"}),
       R"({"svg":null,"error":"line 1: syntax error\n"})"},
      {encode_result(AttachmentCopyResult{"images/a%20b.png", "a b.png"}),
       R"({"markdownPath":"images/a%20b.png","fileName":"a b.png"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encoded, c.expected);
}

// Two ways of showing an absent value live side by side here. A sync status without a problem has
// no "problem" key at all, while localPath and lastEditedAtMs stay in place as null. A missing
// conflict is null as a whole, whereas an empty base text inside a conflict stays an empty string.
TEST(Results, SyncAndIcloudRecords) {
  ICloudFolderInventory inventory{"w", "Notes", {}};
  const struct {
    std::string encoded;
    const char* expected;
  } cases[] = {
      {encode_result(SyncStatus{"cloudkit", false, 0}),
       R"({"provider":"cloudkit","configured":false,"pendingChanges":0})"},
      {encode_result(SyncStatus{"cloudkit", true, -1}),
       R"({"provider":"cloudkit","configured":true,"pendingChanges":-1})"},
      {encode_result(SyncStatus{"cloudkit", false, 2, {}, "The sync container /c cannot be used."}),
       R"({"provider":"cloudkit","configured":false,"pendingChanges":2,)"
       R"("problem":"The sync container /c cannot be used."})"},
      {encode_result(std::optional<StoredNoteConflict>()), "null"},
      {encode_result(std::optional<StoredNoteConflict>({"mine", "", "theirs"})),
       R"({"local":"mine","base":"","incoming":"theirs"})"},
      {encode_result(PortabilityReport{"/r", {}}),
       R"({"workspacePath":"/r","externalReferences":[]})"},
      {encode_result(PortabilityReport{"/r", {{"/r/a.md", "../x.png"}}}),
       R"({"workspacePath":"/r","externalReferences":[{"notePath":"/r/a.md","source":"../x.png"}]})"},
      {encode_result(std::vector<RemoteWorkspace>{{"w1", "Notes", std::nullopt},
                                                  {"w2", "Work", "/home/u/Work"}}),
       R"([{"id":"w1","name":"Notes","localPath":null},)"
       R"({"id":"w2","name":"Work","localPath":"/home/u/Work"}])"},
      {encode_result(inventory), R"({"workspaceId":"w","workspaceName":"Notes","entries":[]})"},
      {encode_result(ICloudFolderInventory{"w",
                                           "Notes",
                                           {{"a", InventoryKind::kFolder, std::nullopt},
                                            {"a/b.md", InventoryKind::kNote, 1700000000000},
                                            {"a/c.png", InventoryKind::kFile, std::nullopt}}}),
       R"({"workspaceId":"w","workspaceName":"Notes","entries":[)"
       R"({"path":"a","kind":"folder","lastEditedAtMs":null},)"
       R"({"path":"a/b.md","kind":"note","lastEditedAtMs":1700000000000},)"
       R"({"path":"a/c.png","kind":"file","lastEditedAtMs":null}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encoded, c.expected);
}

TEST(Results, PlainValues) {
  EXPECT_EQ(encode_result(true), "true");
  EXPECT_EQ(encode_result(false), "false");
  EXPECT_EQ(encode_result(std::string("a\"\\\x01\t/é")), R"("a\"\\\u0001\t/é")");
  EXPECT_EQ(encode_result(std::filesystem::path("/r/a.md")), R"("/r/a.md")");
  // Stored documents keep their sorted keys and lose all whitespace.
  EXPECT_EQ(
      encode_result(json::parse(R"({ "zeta" : [ 1 , {"b":null, "a":2.5} ], "alpha": "x y" })")),
      R"({"alpha":"x y","zeta":[1,{"a":2.5,"b":null}]})");
}

// Whole numbers lose their fraction, so 5.0 becomes 5, and very large or small ones use an
// exponent. JSON has no form for NaN or infinity, hence null.
TEST(Results, DoublesAreShortestAndNonFiniteIsNull) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {5.0, "5"},
      {-0.5, "-0.5"},
      {1e21, "1e+21"},
      {1712345678901.2346, "1712345678901.2346"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact_json(ordered_json(c.value)), c.text) << c.value;
    // Only finite values can be read back; the text "null" holds no number to compare.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text;  // reads back the same
    }
  }
}

// Text is made well-formed; a path keeps a text that leads back to it (path_text).
TEST(Results, IllFormedUtf8IsReplacedNotRefused) {
  // The same stray byte 0xff goes into both fields to show the difference: the name gets the
  // replacement character U+FFFD, the path gets U+10FFFF instead.
  MarkdownFile file;
  file.name = "bad\xff.md";
  file.path = "/r/bad\xff.md";
  const std::string encoded = encode_result(file);
  EXPECT_NE(encoded.find("\"name\":\"bad\xEF\xBF\xBD.md\",\"path\":\"/r/bad\xF4\x8F\xBF\xBF.md\""),
            std::string::npos)
      << encoded;
  // Keys are repaired as well as values. The two bytes left of a cut-off three-byte character
  // become one replacement character, not two.
  EXPECT_EQ(encode_result(json{{"k\xc3", "v\xe2\x82"}}), R"({"k�":"v�"})");
}

// Summaries are written straight into the answer; the generic record form is the reference.
TEST(Results, NoteSummariesWriteTheSameBytesAsTheirRecordForm) {
  // Makes a note whose id, folder id and path also hold quotes, a backslash and a control
  // character. The name is a part of the id and the path, so it may be moved into the file only
  // after both are built.
  const auto summary = [](std::string name, std::string title, double mtime_ms,
                          std::optional<std::string> workspace,
                          std::vector<AttachmentPreview> previews) {
    MarkdownFile file;
    file.id = "n-" + name;
    file.workspace_id = std::move(workspace);
    file.folder_id = "f\"1\\";
    file.path = "/r/\x01" + name;
    file.name = std::move(name);
    file.mtime_ms = mtime_ms;
    file.preview_title = std::move(title);
    file.attachment_counts = {3, 18446744073709551615u, 0};
    file.attachment_previews = std::move(previews);
    return file;
  };
  // The rows mix long runs that need no escaping with a quote or backslash at their end, tabs and
  // line breaks, cut-off UTF-8, valid non-ASCII letters, the byte 0x7f, empty texts and a time
  // that needs an exponent.
  const std::vector<MarkdownFile> files = {
      summary("plain.md", "Plain", 1712345678901.2346, "w1", {}),
      summary("a rather long plain name.md", "Long enough to be read by words \"quoted\" \\", 1,
              "w1", {{"a/long/plain/source with ~ and } in it.png", "image", ".png"}}),
      summary("bad\xff.md", "tab\there \xe2\x82", 0, std::nullopt,
              {{"a\xc3.png", "image", ".png"}, {"x\ny", "file", ""}}),
      summary("été.md", "", 1e21, "w\x7f", {{"\"q\".pdf", "file", ".pdf"}}),
  };
  for (const auto& file : files) {
    EXPECT_EQ(encode_result(file), compact_json(to_json(file))) << file.name;
  }
  // Encoding the whole list as well checks the brackets and commas between summaries, which the
  // single notes cannot show.
  EXPECT_EQ(encode_result(files), compact_json(to_json(files)));
}

// A success without a value is answered with true, and a string result becomes quoted JSON. A
// failure's message is passed on as plain text, so its line break stays a real one and is not
// escaped.
TEST(Results, BodyOutcomesBecomeAnswers) {
  EXPECT_EQ(*answer(Status::Ok()), "true");
  EXPECT_EQ(answer(Status(fail("Only Markdown files can be written."))).message(),
            "Only Markdown files can be written.");
  EXPECT_EQ(*answer(Result<std::string>(std::string("text"))), R"("text")");
  EXPECT_EQ(answer(Result<std::string>(fail("line one\nline two"))).message(),
            "line one\nline two");
}

}  // namespace
}  // namespace kestova
