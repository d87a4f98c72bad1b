/*
 * Exercises the C functions that save, delete and query records in a container folder, where a
 * SQLite file holds the records and an assets folder holds copies of files. A save answers with a
 * code and a message buffer: 0 brings a new change tag, 3 the tag already stored, 1 the text of a
 * refusal. Tests pass the tag of one save as the base of the next, then query to see what was
 * really kept. The last two tests need no container and check how an error becomes text and how
 * that text is cut to fit a buffer.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "container/cloudkit_error.h"
#include "icloud/container_fixture.h"

namespace kestova::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The full refusal for a record stored as a Note in workspace W. Tests compare whole messages with
// it, so the type and workspace named are those of the stored record, not of the refused save.
constexpr char kConflictNote[] =
    "This Note changed in iCloud before this Mac uploaded its edit (remote workspace: W). The "
    "local edit is still preserved and requires conflict resolution.";

// Asking for availability is not a pure question: for a path that does not exist yet, it makes the
// folder with all its parents. A plain file at the path makes the container unavailable.
TEST(CloudKitAvailability, NeedsAUsableFolderNamedByTheVariable) {
  TempDir tmp;
  const fs::path file = tmp.write("plain-file", "x");
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool available;
  } cases[] = {
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"a file", file.string(), false},
      {"an existing folder", tmp.path().string(), true},
      {"a folder still to make", (tmp / "a/b/container").string(), true},
  };
  // The variable belongs to the whole process, so each pass sets or clears it before asking, and
  // it is cleared again at the end so that no value stays behind for later tests.
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv(cloudkit::kContainerVariable, c.value->c_str(), 1);
    } else {
      ::unsetenv(cloudkit::kContainerVariable);
    }
    EXPECT_EQ(notes_cloudkit_is_available(), c.available) << c.name;
  }
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "a/b/container").c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode. The new folder must be open to its owner alone,
  // whatever the last case's parents look like.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::unsetenv(cloudkit::kContainerVariable);
}

using RecordTest = ContainerTest;

TEST_F(RecordTest, UpsertRefusesAnIncompleteRecord) {
  // The case table keeps only a pointer into this string, so it has to outlive the loop. The byte
  // 0xFF can't occur in UTF-8, which makes the payload unacceptable although every argument is
  // present.
  const std::string bad_utf8 = "ab\xff";
  struct Case {
    const char* container;
    const char* type;
    const char* name;
    const char* entity;
    const char* payload;
  } cases[] = {
      {nullptr, "Note", "n", "e", "{}"},
      {"", "Note", "n", "e", "{}"},
      {kContainerId, nullptr, "n", "e", "{}"},
      {kContainerId, "", "n", "e", "{}"},
      {kContainerId, "Note", nullptr, "e", "{}"},
      {kContainerId, "Note", "n", "", "{}"},
      {kContainerId, "Note", "n", nullptr, "{}"},
      {kContainerId, "Note", "n", "e", bad_utf8.c_str()},
  };
  for (const auto& c : cases) {
    // A fresh zeroed buffer for each case, so that a message left by the case before can't satisfy
    // the comparison.
    std::vector<char> buffer(4096, '\0');
    EXPECT_EQ(notes_cloudkit_upsert(c.container, c.type, c.name, c.entity, "W", c.payload, "", 1, 1,
                                    buffer.data(), buffer.size()),
              1);
    EXPECT_STREQ(buffer.data(), "CloudKit received an incomplete record.");
  }
  EXPECT_FALSE(fs::exists(container_ / "container.sqlite3")) << "refused before the container";
}

// The stored payload is compared before the base tag: an equal payload is answered with 3 even for
// a stale base, and only a different payload needs the current tag. That lets a client repeat a
// save whose answer it lost without running into a conflict.
TEST_F(RecordTest, UpsertFollowsTheBaseTagRule) {
  const Answer created = upsert("Note", "note:1", R"({"v":1})");
  ASSERT_EQ(created.code, 0) << created.message;
  ASSERT_FALSE(created.message.empty());
  const std::string tag = created.message;

  // Already stored: answered with the stored tag, whatever the base.
  EXPECT_EQ(upsert("Note", "note:1", R"({"v":1})", ""), (Answer{3, tag}));
  EXPECT_EQ(upsert("Note", "note:1", R"({"v":1})", "stale"), (Answer{3, tag}));
  // Another payload needs the current tag.
  EXPECT_EQ(upsert("Note", "note:1", R"({"v":2})", ""), (Answer{1, kConflictNote}));
  EXPECT_EQ(upsert("Note", "note:1", R"({"v":2})", "stale"), (Answer{1, kConflictNote}));
  // The base is still the tag of the first save, because the repeated and refused saves in between
  // made no new one.
  const Answer updated = upsert("Note", "note:1", R"({"v":2})", tag.c_str());
  ASSERT_EQ(updated.code, 0) << updated.message;
  EXPECT_NE(updated.message, tag) << "every save makes a new tag";
  // The old tag no longer wins.
  EXPECT_EQ(upsert("Note", "note:1", R"({"v":3})", tag.c_str()).code, 1);

  // The record keeps the type it was made with; the conflict text names it.
  const Answer other = upsert("Folder", "note:1", R"({"v":4})");
  EXPECT_EQ(other, (Answer{1, kConflictNote}));

  // One record with version 2 and the latest tag shows that the refused versions 3 and 4 left
  // nothing behind, and that the attempt as a Folder did not change the type.
  json records;
  ASSERT_EQ(query("Note", "", &records).code, 0);
  EXPECT_EQ(records, json::parse(R"([{"payloadJson":"{\"v\":2}","recordName":"note:1",)"
                                 R"("entityId":"entity","recordChangeTag":")" +
                                 updated.message + R"("}])"));
}

TEST_F(RecordTest, ConflictTextNamesTheStoredWorkspace) {
  // A null workspace is accepted and reads back as an empty one, so the conflict text ends in
  // "workspace: )". The row inserted by hand below gives no workspace at all and is reported as
  // "(missing)" instead.
  ASSERT_EQ(upsert("Folder", "folder:none", "{}", "", nullptr).code, 0);
  EXPECT_EQ(upsert("Folder", "folder:none", "{\"x\":1}").message,
            "This Folder changed in iCloud before this Mac uploaded its edit (remote workspace: ). "
            "The local edit is still preserved and requires conflict resolution.");
  // A record written by something else, without a workspace or a type.
  sqlite3* db = nullptr;
  // Opens the container's file directly, which works only because the save above has already
  // created it and its table.
  ASSERT_EQ(sqlite3_open((container_ / "container.sqlite3").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO records (record_name, record_type, entity_id, payload, "
                         "created_at_ms, modified_at_ms, change_tag) VALUES "
                         "('foreign', '', 'e', '{}', 0, 0, 'tag0')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The test's own connection is closed before the next save, so that it can't hold the database
  // while the container writes.
  sqlite3_close(db);
  EXPECT_EQ(upsert("Note", "foreign", "{\"x\":1}").message,
            "This record changed in iCloud before this Mac uploaded its edit (remote workspace: "
            "(missing)). The local edit is still preserved and requires conflict resolution.");
}

// An asset counts as already stored when workspace, path and hash agree, not when the whole
// payload does. The file is copied at the time of saving, so later changes to the source do not
// reach the container.
TEST_F(RecordTest, AssetUpsertCarriesAnImmutableCopyOfTheFile) {
  const fs::path source = tmp_.write("picture.png", "first bytes");
  const char* payload = R"({"contentSha256":"aa","relativePath":"a.png","workspaceId":"W"})";
  const Answer created = upsert_asset("asset:1", payload, source.string());
  ASSERT_EQ(created.code, 0) << created.message;

  json records;
  ASSERT_EQ(query("Asset", "W", &records).code, 0);
  ASSERT_EQ(records.size(), 1u);
  const fs::path first = records[0]["assetPath"].get<std::string>();
  EXPECT_EQ(tmp_.read(first), "first bytes");
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  // Tests the write bits for owner, group and others together; a single one left set would fail.
  EXPECT_EQ(st.st_mode & 0222, 0u) << "never written again";

  // Same workspace, path and hash: already stored, even with other keys and a stale base.
  EXPECT_EQ(upsert_asset("asset:1",
                         R"({"contentSha256":"aa","relativePath":"a.png","workspaceId":"W","x":1})",
                         source.string(), "stale"),
            (Answer{3, created.message}));
  // A key missing on both sides does not count as agreement.
  ASSERT_EQ(upsert("Asset", "asset:2", R"({"relativePath":"b.png","workspaceId":"W"})").code, 0);
  // Workspace and path agree here, but neither payload has a hash. The save is therefore treated
  // as a change, and without a base tag it is refused.
  EXPECT_EQ(upsert_asset("asset:2", R"({"relativePath":"b.png","workspaceId":"W","y":1})",
                         source.string())
                .code,
            1);

  // A new version is a new file; the old path keeps its bytes for a reader holding it.
  tmp_.write("picture.png", "second bytes");
  const char* changed = R"({"contentSha256":"bb","relativePath":"a.png","workspaceId":"W"})";
  // The tag from the first save is still a valid base, since the "already stored" answer above did
  // not replace it.
  ASSERT_EQ(upsert_asset("asset:1", changed, source.string(), created.message.c_str()).code, 0);
  ASSERT_EQ(query("Asset", "W", &records).code, 0);
  const fs::path second = records[0]["assetPath"].get<std::string>();
  EXPECT_NE(second, first);
  EXPECT_EQ(tmp_.read(second), "second bytes");
  // Reads through the path handed out before the update, which must still lead to the old bytes.
  EXPECT_EQ(tmp_.read(first), "first bytes");
}

// The file name kept in a record is not taken at its word: a path is handed out only if, with
// links followed, it ends at a file inside the assets folder.
TEST_F(RecordTest, OnlyFilesInsideTheAssetFolderAreHandedOut) {
  const fs::path source = tmp_.write("picture.png", "picture");
  ASSERT_EQ(upsert_asset("asset:1", "{}", source.string()).code, 0);
  json records;
  ASSERT_EQ(query("Asset", "W", &records).code, 0);
  const fs::path own = records[0]["assetPath"].get<std::string>();
  const std::string own_name = own.filename().string();
  // A private file of the reader's beside the container, and ways of naming it from a record.
  const fs::path secret = tmp_.write("id_private", "private key");
  const fs::path assets = container_ / "assets";
  fs::create_symlink(secret, assets / "link-out");
  fs::create_symlink(own, assets / "link-in");
  fs::create_directory(assets / "folder");
  // Names are taken relative to the assets folder, so "../container.sqlite3" means the database
  // one level up and "../../id_private" the file beside the container. Both of those files exist,
  // so their absence from the answer is not just a failed lookup.
  struct Case {
    std::string stored;
    bool handed_out;
  } cases[] = {
      {own_name, true},
      {"link-in", true},  // a link to another asset of the container
      {secret.string(), false},
      {"../../id_private", false},
      {"../container.sqlite3", false},
      {"link-out", false},
      {"folder", false},
      {"missing", false},
  };
  for (const auto& c : cases) {
    // Every pass rewrites the file name of the same record, so the cases differ in nothing else.
    set_stored_asset_file("asset:1", c.stored);
    ASSERT_EQ(query("Asset", "W", &records).code, 0) << c.stored;
    ASSERT_EQ(records.size(), 1u);
    // A name that is refused costs only the path: the record itself is still returned, and the
    // query still succeeds.
    EXPECT_EQ(records[0].contains("assetPath"), c.handed_out) << c.stored;
    if (c.handed_out) {
      EXPECT_EQ(tmp_.read(records[0]["assetPath"].get<std::string>()), "picture");
    }
  }
}

// The checks run in a fixed order: arguments first, then whether the file exists, and only then is
// the container opened. The missing database file after the loop proves that order.
TEST_F(RecordTest, AssetUpsertChecksItsArgumentsAndFileFirst) {
  const fs::path source = tmp_.write("f.bin", "x");
  const std::string missing = (tmp_ / "missing.bin").string();
  struct Case {
    const char* name;
    const char* entity;
    const char* file;
    const char* message;
  } cases[] = {
      {"", "e", source.c_str(), "CloudKit received an incomplete asset record."},
      {"a", "", source.c_str(), "CloudKit received an incomplete asset record."},
      {"a", "e", "", "CloudKit received an incomplete asset record."},
      {"a", "e", nullptr, "CloudKit received an incomplete asset record."},
      {"a", "e", missing.c_str(), "The asset file no longer exists."},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(4096, '\0');
    EXPECT_EQ(notes_cloudkit_upsert_asset(kContainerId, c.name, c.entity, "W", "{}", c.file, "", 1,
                                          1, buffer.data(), buffer.size()),
              1);
    EXPECT_STREQ(buffer.data(), c.message);
  }
  EXPECT_FALSE(fs::exists(container_ / "container.sqlite3")) << "refused before the container";

  // A folder exists but cannot be read as a file: the source's failure, and nothing saved.
  const Answer folder = upsert_asset("a", "{}", tmp_.mkdir("a-folder").string());
  // Error 21 is EISDIR. The folder passes the existence check and fails only when it is read,
  // which gives this longer text in place of "no longer exists".
  EXPECT_EQ(folder, (Answer{1,
                            "The asset file could not be read.; NSPOSIXErrorDomain error 21; "
                            "Is a directory"}));

  // A null payload is stored as "{}".
  std::vector<char> buffer(4096, '\0');
  // Code 0 with no base tag also shows that the failed folder save left no record named "a";
  // otherwise this would be a conflict or an "already stored" answer.
  ASSERT_EQ(notes_cloudkit_upsert_asset(kContainerId, "a", "e", nullptr, nullptr, source.c_str(),
                                        nullptr, 1, 1, buffer.data(), buffer.size()),
            0);
  json records;
  ASSERT_EQ(query("Asset", "", &records).code, 0);
  EXPECT_EQ(records[0]["payloadJson"], "{}");
}

// A deletion is all or nothing: the whole list is checked before any record goes, so one bad name
// keeps the good ones beside it. Names that match no record are no error, which makes a repeated
// deletion harmless.
TEST_F(RecordTest, DeleteTakesAJsonArrayOfNames) {
  ASSERT_EQ(upsert("Note", "keep", "{}").code, 0);
  ASSERT_EQ(upsert("Note", "gone", "{}").code, 0);
  struct Case {
    const char* container;
    const char* names;
    Answer answer;
  } cases[] = {
      {kContainerId, "[]", {0, ""}},
      {kContainerId, R"(["never-existed"])", {0, ""}},
      {kContainerId, R"(["gone",""])", {1, "CloudKit received an invalid record ID for deletion."}},
      {kContainerId, R"(["gone",7])", {1, "CloudKit received an invalid record ID for deletion."}},
      {kContainerId, R"({"gone":1})", {1, "CloudKit received invalid record IDs for deletion."}},
      {"", R"(["gone"])", {1, "CloudKit received invalid record IDs for deletion."}},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(4096, '\0');
    const Answer answer{
        notes_cloudkit_delete_records(c.container, c.names, buffer.data(), buffer.size()),
        buffer.data()};
    EXPECT_EQ(answer, c.answer) << c.names;
  }
  for (const char* text : {"not json", "", "[\"gone\""}) {
    const Answer answer = remove(text);
    EXPECT_EQ(answer.code, 1);
    // Only the start is compared, because the rest is the JSON parser's own description of the
    // error.
    EXPECT_TRUE(answer.message.starts_with("The record names could not be read as JSON: "))
        << answer.message;
  }
  json records;
  ASSERT_EQ(query("Note", "", &records).code, 0);
  // "gone" was listed beside an empty name and beside a number, and must have survived both calls.
  EXPECT_EQ(records.size(), 2u) << "nothing deleted by a refused call";

  EXPECT_EQ(remove(R"(["gone","never-existed"])"), (Answer{0, ""}));
  ASSERT_EQ(query("Note", "", &records).code, 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["recordName"], "keep");
  // A deleted name can be made again from nothing.
  EXPECT_EQ(upsert("Note", "gone", "{}").code, 0);
}

TEST_F(RecordTest, QueryWritesRecordsInCreationOrder) {
  json records;
  EXPECT_EQ(query("Note", "", &records), (Answer{0, ""}));
  EXPECT_EQ(records, json::array());

  // More than one internal page; updates keep a record's place.
  std::vector<std::string> tags;
  for (int i = 0; i < 1203; ++i) {
    const std::string name = "n" + std::to_string(i);
    // Workspace A gets the indexes divisible by 3, from 0 to 1200, which is 1200 / 3 + 1 = 401
    // records; its second record is therefore n3.
    const std::string workspace = i % 3 == 0 ? "A" : "B";
    const Answer made = upsert("Note", name.c_str(), "{}", "", workspace.c_str());
    ASSERT_EQ(made.code, 0);
    tags.push_back(made.message);
  }
  ASSERT_EQ(upsert("Folder", "f", "{}").code, 0);
  // Updates the oldest record last. If the order followed the time of change, n0 would move to the
  // end and the loop below would fail at index 0.
  ASSERT_EQ(upsert("Note", "n0", R"({"moved":false})", tags[0].c_str(), "A").code, 0);

  ASSERT_EQ(query("Note", "", &records).code, 0);
  ASSERT_EQ(records.size(), 1203u);
  for (size_t i = 0; i < records.size(); ++i) {
    // Asserting inside the loop stops at the first record out of place instead of reporting every
    // one after it.
    ASSERT_EQ(records[i]["recordName"], "n" + std::to_string(i));
  }
  EXPECT_EQ(records[0]["payloadJson"], R"({"moved":false})");
  EXPECT_FALSE(records[0].contains("assetPath"));

  ASSERT_EQ(query("Note", "A", &records).code, 0);
  ASSERT_EQ(records.size(), 401u);
  EXPECT_EQ(records[1]["recordName"], "n3");
  ASSERT_EQ(query("Folder", "A", &records).code, 0);
  // The folder record does exist, but in the fixture's default workspace, so the workspace filter
  // must leave it out.
  EXPECT_TRUE(records.empty());
}

TEST_F(RecordTest, QueryChecksItsArgumentsAndWritesOnlyOnSuccess) {
  struct Case {
    const char* container;
    const char* type;
    const char* output;
  } cases[] = {{"", "Note", "out.json"},
               {kContainerId, "", "out.json"},
               {kContainerId, nullptr, "out.json"},
               {kContainerId, "Note", ""}};
  // Each row lacks one required argument. An empty workspace is not among them: it means no
  // filter, as the other queries show.
  for (const auto& c : cases) {
    std::vector<char> buffer(4096, '\0');
    EXPECT_EQ(notes_cloudkit_query(c.container, c.type, "", c.output, buffer.data(), buffer.size()),
              1);
    EXPECT_STREQ(buffer.data(), "CloudKit received an incomplete query.");
  }
  std::vector<char> buffer(4096, '\0');
  const fs::path unwritable = tmp_ / "no-such-folder" / "out.json";
  EXPECT_EQ(notes_cloudkit_query(kContainerId, "Note", "", unwritable.c_str(), buffer.data(),
                                 buffer.size()),
            1);
  // The parent folder of the output does not exist, so the file can't be opened and the system's
  // text for that error is passed on unchanged.
  EXPECT_STREQ(buffer.data(), "No such file or directory");
  // With no buffer the answer is the code alone.
  EXPECT_EQ(notes_cloudkit_query(kContainerId, "Note", "", unwritable.c_str(), nullptr, 0), 1);
  // An object is not a list of names, so this is refused as well, here with nowhere to put the
  // reason.
  EXPECT_EQ(notes_cloudkit_delete_records(kContainerId, "{}", nullptr, 0), 1);
}

// A cut message never changes the outcome: the code stays 1 and the stored record stays as it was,
// however little room the caller gives.
TEST_F(RecordTest, MessagesAreCutToTheBuffer) {
  ASSERT_EQ(upsert("Note", "n", "{}").code, 0);
  char small[12];
  // Filled with a visible character so that the terminator read below must have been written by
  // the call.
  std::fill(std::begin(small), std::end(small), 'z');
  EXPECT_EQ(notes_cloudkit_upsert(kContainerId, "Note", "n", "e", "W", "{\"x\":1}", "", 1, 1, small,
                                  sizeof small),
            1);
  // Twelve bytes hold eleven characters and the terminator, so the text ends after the "c" of
  // "changed".
  EXPECT_EQ(std::string(small), "This Note c");
  // One byte: only the terminator, and still the right code.
  char one = 'z';
  EXPECT_EQ(
      notes_cloudkit_upsert(kContainerId, "Note", "n", "e", "W", "{\"x\":1}", "", 1, 1, &one, 1),
      1);
  EXPECT_EQ(one, '\0');
  // With no buffer at all the refusal still holds: nothing was saved.
  EXPECT_EQ(
      notes_cloudkit_upsert(kContainerId, "Note", "n", "e", "W", "{\"x\":1}", "", 1, 1, nullptr, 0),
      1);
  json records;
  ASSERT_EQ(query("Note", "", &records).code, 0);
  EXPECT_EQ(records[0]["payloadJson"], "{}");
}

// Parts are joined with "; " in a fixed order, and absent ones are left out. Empty fields fall
// back to set phrases: no message gives "CloudKit operation failed.", no domain "unknown domain",
// and an underlying error without a text "no description".
TEST(CloudKitErrorText, JoinsThePartsOfAnError) {
  using cloudkit::CloudKitError;
  using cloudkit::UnderlyingError;
  CloudKitError full = cloudkit::make_error("Request failed", "CKErrorDomain", 2, "Some reason");
  full.retry_after_seconds = 3;
  full.underlying = UnderlyingError{"NSURLErrorDomain", -1005, "The connection was lost."};
  full.partial_errors = 2;
  CloudKitError one_partial = cloudkit::make_error("", "", 2, "");
  // One partial error takes the singular form, while the two set above take the plural.
  one_partial.partial_errors = 1;
  CloudKitError bare_underlying = cloudkit::make_error("x", "D", 1, "");
  bare_underlying.underlying = UnderlyingError{};
  // The delay is printed without needless decimals: 3 becomes "3 seconds" and 1.5 stays "1.5
  // seconds".
  bare_underlying.retry_after_seconds = 1.5;
  struct Case {
    std::optional<CloudKitError> error;
    const char* text;
  } cases[] = {
      {std::nullopt, "Unknown CloudKit error."},
      {full,
       "Request failed; CKErrorDomain error 2; Some reason; retry after 3 seconds; underlying: "
       "NSURLErrorDomain error -1005 (The connection was lost.); 2 partial record errors"},
      {one_partial, "CloudKit operation failed.; unknown domain error 2; 1 partial record error"},
      {bare_underlying,
       "x; D error 1; retry after 1.5 seconds; underlying: unknown domain error 0 (no "
       "description)"},
      {cloudkit::container_offline(),
       "The CloudKit container is offline.; CKErrorDomain error 4; The container's test fault "
       "file marks it offline."},
  };
  for (const auto& c : cases) EXPECT_EQ(cloudkit::describe_cloudkit_error(c.error), c.text);
}

// The size counts the terminator, so 3 bytes hold two bytes of text. The cut goes by bytes and may
// split a character, while text that was ill-formed from the start is replaced as a whole by the
// unknown-error message.
TEST(CloudKitErrorText, CopiesIntoTheBufferAsSnprintfWould) {
  struct Case {
    std::optional<std::string> text;
    size_t size;
    std::string written;
  } cases[] = {
      {"hello", 16, "hello"},
      {"hello", 3, "he"},
      {"h\xc3\xa9llo", 3, "h\xc3"},  // cut inside a character
      {std::nullopt, 64, "Unknown CloudKit error."},
      {std::string("bad \xff"), 64, "Unknown CloudKit error."},
  };
  for (const auto& c : cases) {
    // Four spare bytes follow the size that the function is told, so a write one past the end
    // lands in memory the test owns and shows up as a changed 'z'.
    std::vector<char> buffer(c.size + 4, 'z');
    cloudkit::copy_message_to_buffer(c.text, buffer.data(), c.size);
    EXPECT_EQ(std::string(buffer.data()), c.written);
    EXPECT_EQ(buffer[c.size], 'z') << "nothing past the given size";
  }
  char untouched = 'z';
  // With size 0 there is no room even for a terminator, so the byte must stay as it was.
  cloudkit::copy_message_to_buffer(std::string("x"), &untouched, 0);
  EXPECT_EQ(untouched, 'z');
  cloudkit::copy_message_to_buffer(std::string("x"), nullptr, 10);  // nothing to write to
}

}  // namespace
}  // namespace kestova::testing
