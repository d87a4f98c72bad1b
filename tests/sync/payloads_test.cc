/*
 * Pins the exact JSON text of sync payloads, from the canonical writer and workspace-relative
 * paths up to the finished workspace, folder, note, asset and definitions objects. Most tests run
 * a table of inputs and compare strings, with text() turning a payload into its canonical form or
 * a bracketed failure message. Two of the writers are instead held against a slower reference
 * built in the test. The last tests go the other way and read a revision time or a deletion flag
 * out of a payload. The tests share no state, and the paths in them are only names that are never
 * created.
 */
#include "sync/payloads.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

// Puts a failure in brackets so that success and failure can be compared as one string. An array's
// text also starts with "[", so the bracket alone proves a failure only where the input is not an
// array.
std::string text(const json& value) {
  auto out = canonical_json(value);
  return out.ok() ? *out : "[" + out.message() + "]";
}

// Keys are inserted out of order, and the nested object has its own unsorted pair, so sorting must
// apply at every depth. Byte order puts "B" (0x42) before "a" (0x61), unlike an alphabetical order
// that ignores case.
TEST(PayloadTextTest, IsCompactWithKeysInByteOrder) {
  json value = json::object();
  value["b"] = 1;
  value["B"] = 2;
  value["a"] = json::array({json::object({{"z", nullptr}, {"y", false}})});
  value["\xC3\xA9"] = true;  // é sorts after every ASCII key
  EXPECT_EQ(text(value), "{\"B\":2,\"a\":[{\"y\":false,\"z\":null}],\"b\":1,\"\xC3\xA9\":true}");
}

TEST(PayloadTextTest, EscapesOnlyQuotesBackslashesAndControls) {
  struct Case {
    // A std::string because one input starts with a NUL byte: built from a plain C string it would
    // be empty, hence the explicit length of 3.
    std::string input;
    const char* expected;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/</script>", "\"\x7f/</script>\""},
      {"caf\xC3\xA9 \xE7\xAC\x94\xE8\xAE\xB0 \xF0\x9F\x93\x9D",
       "\"caf\xC3\xA9 \xE7\xAC\x94\xE8\xAE\xB0 \xF0\x9F\x93\x9D\""},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.input), c.expected) << c.expected;
  // Text that is not UTF-8 is refused, not repaired. A written string would start with a quote, so
  // the first character is enough to tell.
  EXPECT_EQ(text("bad \xFF").substr(0, 1), "[");
}

// The text is the JSON layer's own compact form, written faster; the two must never differ.
TEST(PayloadTextTest, IsExactlyTheJsonLayersCompactText) {
  // Holds each byte from 0x00 to 0x7F, used below both as a value and as a key, so keys must be
  // escaped like values. The 70000 letters followed by a newline put an escape after a very long
  // plain run.
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  const json value = {
      {"text", every_ascii + "caf\xC3\xA9 \xF0\x9F\x93\x9D"},
      {every_ascii, json::array({1, -2, 0.5, 1e300, true, nullptr, json::object(), json::array(),
                                 "", std::string(70000, 'x') + "\n"})},
      {"nested", {{"b", {{"c", "\"quoted\\"}}}, {"a", json::array({json::array({""})})}}},
  };
  EXPECT_EQ(text(value), value.dump(-1, ' ', false, json::error_handler_t::strict));
  // Invalid UTF-8 as a plain value, as a key cut off after its lead byte, and as an encoded
  // surrogate inside an array. The message must match too, not just the fact of failing.
  for (const json& bad :
       {json("ok \xFF"), json({{"k\xC3", 1}}), json::array({"x", "\xED\xA0\x80"})}) {
    // Stays empty if dump() does not throw, and the comparison then fails because text() gives at
    // least a JSON value.
    std::string expected;
    try {
      bad.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
      expected = std::string("[") + e.what() + "]";
    }
    EXPECT_EQ(text(bad), expected);
  }
}

TEST(PayloadTextTest, KeepsIntegersAndFractionsApart) {
  // 18446744073709551615 is the largest unsigned 64-bit integer. It must keep its digits and not
  // pass through a double, and 1.0 and -0.0 must keep their fraction and sign.
  EXPECT_EQ(text(json::parse(R"([1, 1.0, -5, 1.5, 18446744073709551615, 0.1, -0.0])")),
            "[1,1.0,-5,1.5,18446744073709551615,0.1,-0.0]");
  // The json type's own == treats 1 and 1.0 as equal, so only the text tells them apart.
  EXPECT_NE(text({{"n", 1}}), text({{"n", 1.0}}));
}

// The root itself gives an empty path, and "." and doubled slashes vanish. "/rx/a" shares the
// characters of "/r" but not its path component, so it is outside. "/r/a/../../etc" starts below
// the root, yet its second ".." climbs above it, so it is refused. A byte that is not UTF-8
// becomes U+FFFD.
TEST(WorkspaceRelativePathTest, JoinsNamesBelowTheRoot) {
  struct Case {
    const char* root;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"/r", "/r", ""},
      {"/r/", "/r/a/b.md", "a/b.md"},
      {"/r", "/r/./a//b", "a/b"},
      {"/r", "/r/\xFF.png", "\xEF\xBF\xBD.png"},
      {"/r", "/rx/a", "[A synced path must be inside its workspace root.]"},
      {"/r", "/r/a/../../etc", "[A synced path cannot escape its workspace root.]"},
  };
  for (const auto& c : cases) {
    auto got = workspace_relative_path(c.root, c.path);
    EXPECT_EQ(got.ok() ? *got : "[" + got.message() + "]", c.expected) << c.path;
  }
}

// The name is the last component of the root path. Blankness decides only whether to fall back: "
// padded " keeps its spaces. A name that is not UTF-8, or a root of "/" with no last component,
// also gives "Notes".
TEST(WorkspacePayloadTest, NameFallsBackToNotesOnlyWhenBlank) {
  struct Case {
    const char* root;
    const char* name;
  };
  const Case cases[] = {
      {"/x/Notes of mine", "Notes of mine"},
      {"/x/  padded ", "  padded "},
      {"/x/ \t ", "Notes"},
      {"/x/\xE3\x80\x80", "Notes"},  // an ideographic space is blank too
      {"/x/\xFF", "Notes"},
      {"/", "Notes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(workspace_payload("W", c.root)),
              std::string("{\"id\":\"W\",\"name\":\"") + c.name + "\",\"syncVersion\":\"2\"}")
        << c.root;
  }
  EXPECT_EQ(text(workspace_tombstone("W")), R"({"id":"W","isDeleted":true,"syncVersion":"2"})");
}

TEST(EntityPayloadTest, ShapesOfFolderNoteAssetAndTombstone) {
  EXPECT_EQ(text(folder_payload("F", "W", "/r/Sub", "Sub")),
            R"({"id":"F","name":"Sub","relativePath":"Sub","workspaceId":"W"})");
  // The name comes from the path and the relative path from the last argument. A folder name that
  // is not UTF-8 becomes empty, with no "Notes" fallback as for a workspace.
  EXPECT_EQ(text(folder_payload("F", "W", "/r/\xFF", "\xEF\xBF\xBD")),
            "{\"id\":\"F\",\"name\":\"\",\"relativePath\":\"\xEF\xBF\xBD\",\"workspaceId\":\"W\"}");
  EXPECT_EQ(text(note_base_payload("N", "W", "F", "/r/n.md", "n.md", "# Hi\n")),
            R"({"content":"# Hi\n","folderId":"F","id":"N","name":"n.md","relativePath":"n.md",)"
            R"("workspaceId":"W"})");
  EXPECT_EQ(
      text(asset_payload("A", "W", "images/p.png", 0,
                         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")),
      R"({"contentSha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
      R"("id":"A","relativePath":"images/p.png","sizeBytes":0,"workspaceId":"W"})");
  EXPECT_EQ(text(vanished_entity_tombstone("N", "W", 1700000000123)),
            R"({"deletedAtMs":1700000000123,"id":"N","isDeleted":true,"workspaceId":"W"})");
}

// Written directly, it is the very text of the object it stands for, or that text's failure.
TEST(EntityPayloadTest, AFirstNoteRevisionIsTheTextOfItsObject) {
  struct Case {
    std::string id, folder_id;
    fs::path path;
    std::string relative_path;
    int64_t created_at_ms;
  };
  const Case cases[] = {
      {"N", "F", "/r/n.md", "n.md", 1700000000123},
      {"N\"\\", "F\n\x01", "/r/q\"uo\\te\t.md", "a/q\"uo\\te\t.md", -5},
      {"N", "", "/r/\xC3\xA9t\xC3\xA9.md", "\xC3\xA9t\xC3\xA9.md", 0},
      {"N", "F", "/r/bad\xFF.md", "bad\xEF\xBF\xBD.md", 1},  // name not UTF-8: ""
      {"N\xFF", "F", "/r/n.md", "n.md", 1},                  // a text not UTF-8: refused
  };
  for (const Case& c : cases) {
    // Builds the reference object: a base payload without its content, plus the revision fields.
    // The parent is null, not left out, because a first revision has none.
    json object = note_base_payload(c.id, "W", c.folder_id, c.path, c.relative_path, {});
    object.erase("content");
    object["revisionId"] = "R";
    object["parentRevisionId"] = nullptr;
    object["revisionCreatedAtMs"] = c.created_at_ms;
    auto direct = first_note_revision_without_content(c.id, "W", c.folder_id, c.path,
                                                      c.relative_path, "R", c.created_at_ms);
    // Failures are bracketed on both sides, so the id that is not UTF-8 must be refused with the
    // same message as the object.
    EXPECT_EQ(direct.ok() ? *direct : "[" + direct.message() + "]", text(object)) << c.path;
  }
}

// Missing members get an empty array or object, while present ones are copied whatever their type,
// so the string "work" stays a string. Other members, such as "folders", are dropped.
TEST(EntityPayloadTest, DefinitionsCopyTheDocumentsValuesUnchanged) {
  EXPECT_EQ(text(metadata_definitions_payload(json::object())),
            R"({"availablePriorities":[],"availableTags":[],"priorityColors":{}})");
  EXPECT_EQ(text(metadata_definitions_payload(json::parse(
                R"({"availableTags": "work", "availablePriorities": [{"id": 1.5}],
                    "folders": {"F": {}}, "priorityColors": {"high": "#f00"}})"))),
            R"({"availablePriorities":[{"id":1.5}],"availableTags":"work",)"
            R"("priorityColors":{"high":"#f00"}})");
}

// 9223372036854775807 is the largest signed 64-bit value; one more gives 0 and does not wrap to a
// negative time. Fractions, strings, a missing field and malformed text give 0 as well, so a
// caller cannot tell these from a stored 0.
TEST(EntityPayloadTest, RevisionTimeReadsOnlySignedIntegers) {
  struct Case {
    const char* payload;
    int64_t expected;
  };
  const Case cases[] = {
      {R"({"revisionCreatedAtMs": 1700000000000})", 1700000000000},
      {R"({"revisionCreatedAtMs": -5})", -5},
      {R"({"revisionCreatedAtMs": 9223372036854775807})", INT64_MAX},
      {R"({"revisionCreatedAtMs": 9223372036854775808})", 0},
      {R"({"revisionCreatedAtMs": 1.5})", 0},
      {R"({"revisionCreatedAtMs": "17"})", 0},
      {R"({"other": 1})", 0},
      {R"([1])", 0},
      {"not json", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(revision_created_at_ms(c.payload), c.expected) << c.payload;
}

// Only the boolean true in a top-level object counts; 1, "true" and an object wrapped in an array
// do not.
TEST(EntityPayloadTest, ADeletionIsOnlyAnIsDeletedOfTrue) {
  struct Case {
    const char* payload;
    bool deletion;
  };
  const Case cases[] = {
      {R"({"isDeleted": true, "id": "N"})", true},
      {R"({"isDeleted": false})", false},
      {R"({"isDeleted": "true"})", false},
      {R"({"isDeleted": 1})", false},
      {R"({"id": "N"})", false},
      {R"([{"isDeleted": true}])", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    // With exceptions turned off, parse returns a discarded value for "not json", which must read
    // as no deletion.
    EXPECT_EQ(is_deletion_payload(json::parse(c.payload, nullptr, false)), c.deletion) << c.payload;
  }
}

}  // namespace
}  // namespace kestova
