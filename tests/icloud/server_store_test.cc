// What only the server container has: roles kept apart, a server that goes away during a pass,
// TLS for other hosts, passwords kept out of every text, schema versions and notifications through
// LISTEN/NOTIFY. Runs on the test server of scripts/test-postgres (scripts/test-all starts one);
// without it, there is nothing to test against and the tests skip.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "container/server_connection.h"
#include "icloud/container_fixture.h"
#include "icloud/two_computers.h"

namespace kestova::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class ServerStoreTest : public ContainerTest {
 protected:
  void SetUp() override {
    if (!test_server_configured()) GTEST_SKIP() << "no test server (scripts/test-postgres)";
    ContainerTest::SetUp();
    role_ = role();
    use(role_);
  }
  void use(const std::string& role, const std::string& password = "") const {
    ::setenv(cloudkit::kContainerVariable, test_server_uri(role, password).c_str(), 1);
    ::setenv(cloudkit::kTestFaultFileVariable, (container_ / cloudkit::kTestFaultFile).c_str(), 1);
    std::filesystem::create_directories(container_);
  }
  static std::string role(const std::string& password = "") {
    std::string error;
    std::string name = new_test_role(password, &error);
    EXPECT_NE(name, "") << error;
    return name;
  }
  // The first column of the first row of a statement run as `role` on its own connection, or the
  // error text.
  static std::string as_role(const std::string& role, const std::string& sql) {
    PGconn* conn =
        PQconnectdb(("host=" + test_server_setting("KESTOVA_TEST_PG_HOST") + " user=" + role +
                     " dbname=" + test_server_setting("KESTOVA_TEST_PG_DATABASE"))
                        .c_str());
    std::string out;
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
      out = PQgetvalue(result, 0, 0);
    } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      out = std::string("error: ") + PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    }
    PQclear(result);
    PQfinish(conn);
    return out;
  }

  std::string role_;
};

TEST_F(ServerStoreTest, OneUserNeitherReadsNorChangesAnothersRecords) {
  ASSERT_EQ(upsert("Note", "note:shared-name", R"({"owner":"first"})").code, 0);
  const std::string other = role();
  use(other);
  json records;
  ASSERT_EQ(query("Note", "", &records).code, 0);
  EXPECT_EQ(records, json::array()) << "the other role's store starts empty";
  EXPECT_EQ(upsert("Note", "note:shared-name", R"({"owner":"second"})").code, 0)
      << "the same name is a new record of this role, not a conflict";
  EXPECT_EQ(remove(R"(["note:shared-name"])").code, 0);

  // Straight at the tables, past the bridge: the first role's schema is closed to the second.
  for (const std::string& sql :
       {"SELECT payload FROM " + role_ + ".records",
        "UPDATE " + role_ + ".records SET payload = 'taken'", "DELETE FROM " + role_ + ".records",
        "SELECT count(*) FROM " + role_ + ".change_feed"}) {
    EXPECT_EQ(as_role(other, sql).rfind("error: permission denied", 0), 0u) << sql;
  }
  use(role_);
  ASSERT_EQ(query("Note", "", &records).code, 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["payloadJson"], R"({"owner":"first"})") << "untouched by the other role";
}

TEST_F(ServerStoreTest, AnotherHostIsReachedOnlyOverTlsUnlessTheUriSaysOtherwise) {
  struct Case {
    const char* uri;
    const char* environment_sslmode;
    const char* forced;  // the sslmode the connection is given, "" when the URI's own applies
  } cases[] = {
      {"postgresql://u@db.example.org/kestova", "", "require"},
      {"postgresql://u@db.example.org/kestova", "disable", "require"},
      {"postgres://u@db.example.org:5433/kestova?sslmode=prefer", "", ""},
      {"postgresql://u@db.example.org/kestova?sslmode=disable", "", ""},
      {"postgresql://u@db.example.org/kestova?sslmode=verify-full", "", ""},
      {"postgresql://u@localhost,db.example.org/kestova", "", "require"},
      {"postgresql://u@localhost/kestova?hostaddr=192.0.2.7", "", "require"},
      {"postgresql://u@localhost/kestova", "disable", ""},
      {"postgresql://u@127.0.0.1/kestova", "", ""},
      {"postgresql://u@[::1]/kestova", "", ""},
      {"postgresql:///kestova?host=/run/postgresql", "", ""},
  };
  for (const auto& c : cases) {
    if (*c.environment_sslmode != '\0') {
      ::setenv("PGSSLMODE", c.environment_sslmode, 1);
    } else {
      ::unsetenv("PGSSLMODE");
    }
    cloudkit::ServerAddress address;
    ASSERT_EQ(cloudkit::read_server_address(c.uri, address), std::nullopt) << c.uri;
    std::string forced;
    for (const auto& [keyword, value] : address.options) {
      if (keyword == "sslmode") forced = value;
    }
    EXPECT_EQ(forced, c.forced) << c.uri;
  }
  ::unsetenv("PGSSLMODE");
}

TEST_F(ServerStoreTest, APasswordNeverAppearsInAnyText) {
  constexpr char kSecret[] = "Sesame-7f3a";
  constexpr char kWrong[] = "Wrong-91bd";
  const std::string role = ServerStoreTest::role(kSecret);
  // The URI's form and the one without a password the texts show.
  EXPECT_EQ(cloudkit::uri_without_password("postgresql://ann:" + std::string(kSecret) +
                                           "@host/db?password=x&sslmode=require"),
            "postgresql://ann@host/db?sslmode=require");

  use(role, kSecret);
  ASSERT_EQ(upsert("Note", "n", "{}").code, 0) << "the right password connects";

  use(role, kWrong);
  const Answer refused = upsert("Note", "n", R"({"v":2})");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.message.find("CKErrorDomain"), std::string::npos) << refused.message;
  EXPECT_NE(refused.message.find(role), std::string::npos) << "the text says which server";

  ::setenv("PGPASSWORD", kWrong, 1);
  use(role);
  const Answer from_environment = upsert("Note", "n", R"({"v":3})");
  const std::string unreadable =
      upsert("Note", "n", "{}", "", "W", "entity").message;  // the same again, for the pool
  ::unsetenv("PGPASSWORD");

  // The app's own texts: the pass's answer, the debug lines and the error log.
  use(role, kWrong);
  Computer computer;
  computer.write("a.md", "text");
  const std::string pass = computer.sync();
  std::string texts =
      refused.message + "\n" + from_environment.message + "\n" + unreadable + "\n" + pass + "\n";
  for (const auto& line : computer.debug_lines()) texts += line + "\n";
  std::ifstream log(computer.paths().data_dir / "icloud-sync-debug.log");
  texts += std::string(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(pass.find("reject"), std::string::npos) << pass;
  for (const char* secret : {kSecret, kWrong}) {
    EXPECT_EQ(texts.find(secret), std::string::npos) << texts;
  }
}

TEST_F(ServerStoreTest, ASchemaNewerThanTheBuildIsRefusedAndLeftAlone) {
  ASSERT_EQ(upsert("Note", "n", "{}").code, 0);
  ASSERT_EQ(test_server_admin("UPDATE " + role_ + ".schema_version SET version = version + 1"), "");
  // A process that has not met the server yet: the helper.
  const auto lines = run_helper("upsert Note n2 '{}' ''");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0],
      "1 The CloudKit container could not complete the request.; CKErrorDomain error 1; The sync "
      "server's tables were made by a newer version of Kestova (schema version 2; this "
      "version reads up to 1). Update Kestova.")
      << "permanent, not retried as a network failure";
  EXPECT_EQ(as_role(role_, "SELECT count(*) FROM records"), "1");
}

TEST_F(ServerStoreTest, ARemoteChangeIsAnnouncedThroughNotifyWithinASecond) {
  static std::atomic<int> notified{0};
  static std::atomic<int64_t> notified_at{0};
  notified = 0;
  struct Delegate final : cloudkit::CloudKitApplicationDelegate {
    bool is_main_thread() const override { return false; }
    void run_on_main_thread(std::function<void()> job) override { job(); }
  };
  cloudkit::set_cloudkit_application_delegate(std::make_shared<Delegate>());
  cloudkit::test_force_notification_polling(false);
  ASSERT_EQ(ensure_subscriptions().code, 0);
  std::vector<char> buffer(4096, '\0');
  ASSERT_EQ(notes_cloudkit_register_for_remote_notifications(
                [] {
                  notified_at = std::chrono::steady_clock::now().time_since_epoch().count();
                  ++notified;
                },
                buffer.data(), buffer.size()),
            0)
      << buffer.data();

  // Own writes are never announced.
  ASSERT_EQ(upsert("Note", "own", "{}").code, 0);
  // Another process's burst: announced once, within a second of its last save.
  const auto lines = run_helper("burst 5 Note remote");
  const auto saved = std::chrono::steady_clock::now();
  ASSERT_EQ(lines.size(), 5u);
  const auto end = saved + 10s;
  while (notified == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(notified, 1);
  const auto at = std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(notified_at.load()));
  EXPECT_LT(at - saved, 1s);

  // The listening connection cut by the server: the watcher polls, connects again and still
  // hears of the next change.
  ASSERT_EQ(test_server_admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                              "usename = '" +
                              role_ + "' AND pid <> pg_backend_pid()"),
            "");
  ASSERT_EQ(run_helper("burst 1 Note later").size(), 1u);
  const auto later = std::chrono::steady_clock::now() + 15s;
  while (notified < 2 && std::chrono::steady_clock::now() < later) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(notified, 2);
}

// The server of this test alone: it is stopped and started again while a pass runs.
class ServerRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_server_configured()) GTEST_SKIP() << "no test server (scripts/test-postgres)";
    // Durable: a commit the server answered survives its stopping at once.
    FILE* pipe = ::popen(KESTOVA_SOURCE_DIR "/scripts/test-postgres start --durable", "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096];
    std::vector<std::string> lines;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
    }
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_GE(lines.size(), 2u);
    folder_ = lines[0];
    uri_ = "postgresql://kestova_admin@/kestova?host=" + folder_ + "/socket";
  }
  void TearDown() override {
    ::unsetenv(cloudkit::kContainerVariable);
    ::unsetenv(cloudkit::kTestFaultFileVariable);
    ::unsetenv(cloudkit::kTestDeadlineVariable);
    if (!folder_.empty()) server("stop");
  }
  void server(const char* what) const {
    ASSERT_EQ(std::system((KESTOVA_SOURCE_DIR "/scripts/test-postgres " + std::string(what) + " " +
                           folder_ + " >/dev/null")
                              .c_str()),
              0);
  }

  std::string folder_;
  std::string uri_;
  TempDir tmp_;
};

TEST_F(ServerRestartTest, APassCutOffByTheServerStoppingLosesNothingAndTheNextOneCompletes) {
  ::setenv(cloudkit::kContainerVariable, uri_.c_str(), 1);
  const fs::path faults = tmp_ / "faults.json";
  ::setenv(cloudkit::kTestFaultFileVariable, faults.c_str(), 1);
  ::setenv(cloudkit::kTestDeadlineVariable, "5000", 1);
  Computer first;
  Computer second;
  first.write("a.md", "first");
  ASSERT_EQ(first.sync(), "resolve true");
  ASSERT_EQ(second.sync(), "resolve true");
  ASSERT_EQ(second.read("a.md"), "first");

  // Slow operations, so that the pass is still uploading when the server goes.
  first.write("a.md", "second");
  first.write("b.md", "new");
  tmp_.write(faults, R"({"latencyMs": 300})");
  const size_t earlier = first.debug_lines().size();
  auto pass = std::async(std::launch::async, [&] { return first.sync(); });
  const auto end = std::chrono::steady_clock::now() + 20s;
  const auto uploading = [&] {
    const auto lines = first.debug_lines();
    return std::any_of(
        lines.begin() + std::min(earlier, lines.size()), lines.end(),
        [](const std::string& line) { return line.starts_with("Upload queue contains"); });
  };
  while (!uploading() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  server("halt");
  const std::string cut = pass.get();
  EXPECT_TRUE(cut.starts_with("reject ")) << cut;
  EXPECT_TRUE(cut.find("CloudKit did not respond within 30 seconds") != std::string::npos ||
              cut.find("CKErrorDomain error 4") != std::string::npos)
      << cut;

  server("resume");
  fs::remove(faults);
  ASSERT_EQ(first.sync(), "resolve true");
  ASSERT_EQ(second.sync(), "resolve true");
  EXPECT_EQ(second.read("a.md"), "second");
  EXPECT_EQ(second.read("b.md"), "new");
  EXPECT_EQ(first.tree(), second.tree());
}

}  // namespace
}  // namespace kestova::testing
