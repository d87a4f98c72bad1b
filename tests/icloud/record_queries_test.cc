// Record queries and deletion through the bridge, against a real local container.
#include <chrono>

#include <gtest/gtest.h>

#include "icloud/container_fixture.h"
#include "provider/cloudkit_records.h"

namespace kestova::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Checks how query result text becomes records and how fetching and deleting behave when the
// container answers, fails or stays silent. The table test hands text straight to the parser; the
// fixture's tests store records with upsert, plant failures with write_faults and then call
// fetch_cloudkit_records or delete_cloudkit_records. Planted failures are counted down across
// calls, so what one fetch leaves unused meets the next one. The tests about fetching also check
// that no result file stays behind in the data folder.
TEST(ParseCloudRecordsTest, ReadsTheResultFile) {
  struct Case {
    const char* what;
    const char* text;
    std::optional<std::vector<CloudRecord>> records;  // nothing: invalid
  };
  // CloudRecord is filled by position: payload, asset path, entity identifier, record name, change
  // tag. One bad element refuses the whole text: the "no payload" case has a good first record and
  // still yields an error, not a list of one.
  const Case cases[] = {
      {"only the payload under its other name", R"([{"payloadJSON":"{}"}])",
       std::vector<CloudRecord>{{"{}", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}},
      {"every field; entityID; an ignored key with any value",
       R"([{"payloadJson":"p","assetPath":"/a","entityID":"e","recordName":"r",)"
       R"("recordChangeTag":"t","other":{"x":[1,{"y":null}]}}])",
       std::vector<CloudRecord>{{"p", "/a", "e", "r", "t"}}},
      {"null is absent", R"([{"payloadJson":"p","recordName":null},{"payloadJson":"q"}])",
       std::vector<CloudRecord>{{"p", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                {"q", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}},
      {"no records", "[]", std::vector<CloudRecord>{}},
      {"no payload", R"([{"payloadJson":"p"},{"recordName":"r"}])", std::nullopt},
      {"null payload", R"([{"payloadJson":null}])", std::nullopt},
      {"payload under both names", R"([{"payloadJson":"p","payloadJSON":"q"}])", std::nullopt},
      {"a field twice", R"([{"payloadJson":"p","entityId":"a","entityId":"b"}])", std::nullopt},
      {"a number for a field", R"([{"payloadJson":"p","recordChangeTag":7}])", std::nullopt},
      {"an object for the payload", R"([{"payloadJson":{}}])", std::nullopt},
      {"an element that is not an object", R"([{"payloadJson":"p"},"x"])", std::nullopt},
      {"not an array", R"({"payloadJson":"p"})", std::nullopt},
      {"not JSON", "[", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_cloud_records(c.text);
    // This must be an ASSERT: the branch below dereferences both sides, which is sound only when
    // they agree on having a value.
    ASSERT_EQ(parsed.ok(), c.records.has_value()) << c.what;
    if (parsed.ok()) {
      EXPECT_EQ(*parsed, *c.records) << c.what;
    } else {
      EXPECT_FALSE(parsed.message().empty()) << c.what;
    }
  }
}

class RecordQueriesTest : public ContainerTest {
 protected:
  // The query result files left in the data folder.
  std::vector<fs::path> leftovers() const {
    // The prefix has to match the name the fetch gives its result files; with another prefix this
    // list would be empty whatever was left.
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(data_)) {
      if (entry.path().filename().string().starts_with("cloudkit-query-")) out.push_back(entry);
    }
    return out;
  }
  // The payload is empty, so the workspace is known to the container only from the argument passed
  // beside it. A failed ASSERT here ends this helper, not the test that called it.
  void add_folder(const std::string& name, const char* workspace = "W") {
    ASSERT_EQ(upsert("Folder", name.c_str(), "{}", "", workspace).code, 0);
  }
  // Makes the next `count` queries fail, after which queries succeed again. Upserts are not among
  // the named operations, so records can still be added. The description, domain and code come
  // back in the fetch's message, as in "The request failed; CKErrorDomain error 10".
  void fail_queries(int count, int code) const {
    write_faults({{"errors",
                   {{"count", count},
                    {"operations", {"query"}},
                    {"description", "The request failed"},
                    {"domain", "CKErrorDomain"},
                    {"code", code}}}});
  }

  // Made from the base fixture's tmp_, which exists by then because base members are constructed
  // first.
  fs::path data_ = tmp_.mkdir("data");
};

TEST_F(RecordQueriesTest, ReturnsTheRecordsOfATypeAndWorkspace) {
  add_folder("folder:1", "W1");
  add_folder("folder:2", "W2");
  ASSERT_EQ(upsert("Note", "note:r1", R"({"id":"n"})", "", "W1", "n").code, 0);

  const auto all = fetch_cloudkit_records(data_, "Folder", std::nullopt);
  ASSERT_TRUE(all.ok()) << all.message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].record_name, "folder:1");
  EXPECT_EQ((*all)[0].payload_json, "{}");
  // The upsert passed no tag, so a value here was supplied by the container.
  EXPECT_TRUE((*all)[0].record_change_tag);

  // Both folders have the payload "{}", so this filter can work only on the workspace given to
  // upsert.
  const auto one = fetch_cloudkit_records(data_, "Folder", "W2");
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].record_name, "folder:2");

  const auto notes = fetch_cloudkit_records(data_, "Note", "W1");
  ASSERT_TRUE(notes.ok());
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ((*notes)[0].entity_id, "n");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(RecordQueriesTest, TransientFailuresAreTriedAgainTwice) {
  add_folder("folder:1");
  // Two network failures, then the records, after pauses of 0.5 s and 1 s.
  fail_queries(2, 4);
  auto start = Clock::now();
  const auto records = fetch_cloudkit_records(data_, "Folder", std::nullopt);
  ASSERT_TRUE(records.ok()) << records.message();
  EXPECT_EQ(records->size(), 1u);
  // The two pauses add up to 500 + 1000 = 1500 ms. Only a lower bound is checked, so a slow
  // computer cannot fail the test.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));

  // A third transient failure is the answer; no fourth call is made (the fourth failure of the
  // fault file is still there for the next query).
  fail_queries(4, 4);
  const auto failed = fetch_cloudkit_records(data_, "Folder", std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.message().starts_with("CloudKit could not read Folder records: The request "
                                           "failed; CKErrorDomain error 4"))
      << failed.message();
  start = Clock::now();
  EXPECT_TRUE(fetch_cloudkit_records(data_, "Folder", std::nullopt).ok());
  // Of four planted failures the fetch before used three, so this one meets the last, pauses once
  // for 0.5 s and succeeds. Had a fourth call been made earlier, no failure would be left and this
  // fetch would return without a pause.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(RecordQueriesTest, OtherFailuresAreAnsweredAtOnce) {
  add_folder("folder:1");
  fail_queries(1, 10);
  const auto start = Clock::now();
  const auto failed = fetch_cloudkit_records(data_, "Folder", std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(),
            "CloudKit could not read Folder records: The request failed; CKErrorDomain error 10");
  // The first pause alone would take 500 ms, so staying below that shows that error 10 was not
  // tried again.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  // Only that one call failed.
  EXPECT_TRUE(fetch_cloudkit_records(data_, "Folder", std::nullopt).ok());

  // A container that cannot answer in time, three times over.
  set_deadline_ms(50);
  write_faults({{"timeouts", {"query"}}});
  const auto silent = fetch_cloudkit_records(data_, "Folder", std::nullopt);
  ASSERT_FALSE(silent.ok());
  // The text says 30 seconds although the deadline here is 50 ms: the wording is fixed and does
  // not follow the deadline set.
  EXPECT_EQ(silent.message(),
            "CloudKit could not read Folder records: CloudKit did not respond within 30 seconds.");
  EXPECT_TRUE(leftovers().empty());

  // A text with a zero byte never reaches the bridge.
  const auto nul = fetch_cloudkit_records(data_, std::string("Fol\0der", 7), std::nullopt);
  // The type was built with its length, 7; without it the string would end at the zero byte and
  // ask for "Fol".
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.message(), "CloudKit record type contains an unsupported NUL character.");
}

TEST_F(RecordQueriesTest, DeletesInChunksOf200) {
  std::vector<std::string> names;
  for (int i = 0; i < 450; ++i) {
    names.push_back("folder:" + std::to_string(i));
    add_folder(names.back());
  }
  const auto remaining = [&] {
    std::vector<std::string> out;
    const auto records = fetch_cloudkit_records(data_, "Folder", std::nullopt);
    EXPECT_TRUE(records.ok());
    for (const auto& r : *records) out.push_back(*r.record_name);
    return out;
  };

  // A name the bridge refuses in the second chunk: the first chunk stays deleted, the second
  // fails whole and the third is never sent.
  std::vector<std::string> with_bad = names;
  // 450 names make chunks of 200, 200 and 50, so index 250 falls in the second, which covers 200
  // to 399.
  with_bad[250] = "";
  const Status failed = delete_cloudkit_records(with_bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(),
            "CloudKit could not delete workspace records: CloudKit received an invalid record ID "
            "for deletion.");
  // Order counts in this comparison. The names left, 200 to 449, all have three digits, so sorting
  // by name and order of insertion give the same list.
  EXPECT_EQ(remaining(), std::vector<std::string>(names.begin() + 200, names.end()));

  // The rest, with names that are already gone.
  EXPECT_TRUE(delete_cloudkit_records(names).ok());
  EXPECT_TRUE(remaining().empty());

  // An empty list succeeds without calling the bridge, even when the container is offline.
  write_faults({{"offline", true}});
  EXPECT_TRUE(delete_cloudkit_records({}).ok());
  // One name is enough to need the bridge, and its failure shows that the container really was
  // offline for the empty list above.
  EXPECT_FALSE(delete_cloudkit_records({"folder:1"}).ok());
}

}  // namespace
}  // namespace kestova::testing
