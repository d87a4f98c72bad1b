// What only the server container has: roles kept apart, a server that goes away during a pass,
// TLS for other hosts, passwords kept out of every text, schema versions and notifications through
// LISTEN/NOTIFY. Runs on the test server of scripts/test-postgres (scripts/test-all starts one);
// without it, there is nothing to test against and the tests skip.
#include "container/server_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "container/server_connection.h"
#include "icloud/container_fixture.h"
#include "icloud/two_computers.h"
#include "provider/cloudkit_calls.h"

namespace kestova::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The bridge finds its server through an environment variable, so use() switches the whole process
// from one user to another, and as_role() asks the server directly to check what the bridge says.
// Tests get a role of their own and with it a schema named after that role, which is why
// unqualified table names in the SQL below resolve to the current role's tables.
class ServerStoreTest : public ContainerTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running; role_ then stays empty
    // and no environment variable is touched here.
    if (!test_server_configured()) GTEST_SKIP() << "no test server (scripts/test-postgres)";
    ContainerTest::SetUp();
    role_ = role();
    use(role_);
  }
  // Takes effect for the bridge calls that follow, so a test may call it in the middle to change
  // user, password or both. The fault file's path is announced here without creating the file; the
  // folder is made so that a test can write it later. An empty password leaves the choice to
  // libpq's other sources, such as PGPASSWORD.
  void use(const std::string& role, const std::string& password = "") const {
    ::setenv(cloudkit::kContainerVariable, test_server_uri(role, password).c_str(), 1);
    ::setenv(cloudkit::kTestFaultFileVariable, (container_ / cloudkit::kTestFaultFile).c_str(), 1);
    std::filesystem::create_directories(container_);
  }
  // Reports a failure with EXPECT because ASSERT macros return without a value and cannot be used
  // in a function that returns one. On failure the caller gets an empty name and the test is
  // already marked as failed.
  static std::string role(const std::string& password = "") {
    std::string error;
    std::string name = new_test_role(password, &error);
    EXPECT_NE(name, "") << error;
    return name;
  }
  // The first column of the first row of a statement run as `role` on its own connection, or the
  // error text.
  static std::string as_role(const std::string& role, const std::string& sql) {
    // A connection made here goes past the bridge and its pool, so it sees only what other
    // sessions have committed and is held to the privileges of this one role.
    PGconn* conn =
        PQconnectdb(("host=" + test_server_setting("KESTOVA_TEST_PG_HOST") + " user=" + role +
                     " dbname=" + test_server_setting("KESTOVA_TEST_PG_DATABASE"))
                        .c_str());
    std::string out;
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    // Three outcomes are kept apart: a row gives its first value, an error gives a text starting
    // with "error: ", and a statement without rows gives an empty string. A NULL value reads as an
    // empty string too, since PQgetvalue returns one for it.
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
      out = PQgetvalue(result, 0, 0);
    } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      // Only the primary message is taken, without severity, detail or position, so tests can
      // compare the beginning of the text.
      out = std::string("error: ") + PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    }
    PQclear(result);
    PQfinish(conn);
    return out;
  }

  // `sql` with every "{r}" replaced by the role's name.
  static std::string for_role(std::string sql, const std::string& role) {
    // The search starts over after each replacement and ends when no placeholder is left, which
    // relies on role names not containing "{r}" themselves. With the role "ann", "{r}.records"
    // becomes "ann.records"; 3 is the placeholder's length.
    for (size_t at; (at = sql.find("{r}")) != std::string::npos;) sql.replace(at, 3, role);
    return sql;
  }
  // The bridge's answer to a schema of `version`, newer than this build's.
  static std::string newer_schema_refusal(int version) {
    // The text has the bridge's three parts, joined by "; ": the description, the error domain
    // with its code, and the reason. Tests compare it whole, so both version numbers and the
    // wording must match what the bridge produces.
    return "The CloudKit container could not complete the request.; CKErrorDomain error 1; The "
           "sync server's tables were made by a newer version of Kestova (schema version " +
           std::to_string(version) + "; this version reads up to " +
           std::to_string(cloudkit::kServerSchemaVersion) + "). Update Kestova.";
  }

  // The role the test is working as. Tests that loop over schema cases give it a new role for each
  // case, so that one case's altered tables do not reach the next.
  std::string role_;
};

// Both roles use the same record name, so a store that told records apart by name alone would show
// up here as a conflict, an overwrite or a deletion of the first role's record.
TEST_F(ServerStoreTest, OneUserNeitherReadsNorChangesAnothersRecords) {
  ASSERT_EQ(upsert("Note", "note:shared-name", R"({"owner":"first"})").code, 0);
  // This local role leaves role_ untouched, so the first user's name is still at hand for the
  // direct statements and for switching back.
  const std::string other = role();
  use(other);
  json records;
  ASSERT_EQ(query("Note", "", &records).code, 0);
  EXPECT_EQ(records, json::array()) << "the other role's store starts empty";
  EXPECT_EQ(upsert("Note", "note:shared-name", R"({"owner":"second"})").code, 0)
      << "the same name is a new record of this role, not a conflict";
  // The second role deletes the shared name from its own store; that the first role's record
  // survives this is checked at the end of the test.
  EXPECT_EQ(remove(R"(["note:shared-name"])").code, 0);

  // Straight at the tables, past the bridge: the first role's schema is closed to the second.
  for (const std::string& sql :
       {"SELECT payload FROM " + role_ + ".records",
        "UPDATE " + role_ + ".records SET payload = 'taken'", "DELETE FROM " + role_ + ".records",
        "SELECT count(*) FROM " + role_ + ".change_feed"}) {
    // rfind with position 0 matches only at the beginning, so this is a prefix test. The rest of
    // the message names the schema or table refused and is left open.
    EXPECT_EQ(as_role(other, sql).rfind("error: permission denied", 0), 0u) << sql;
  }
  // Back to the first user, whose record must have outlived the other role's upsert and removal as
  // well as the direct UPDATE and DELETE.
  use(role_);
  ASSERT_EQ(query("Note", "", &records).code, 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["payloadJson"], R"({"owner":"first"})") << "untouched by the other role";
}

// Looks at the options the address is parsed into, not at a connection. An sslmode written in the
// URI wins, even a weaker one; without it, another host gets "require" whatever PGSSLMODE says.
TEST_F(ServerStoreTest, AnotherHostIsReachedOnlyOverTlsUnlessTheUriSaysOtherwise) {
  // The cases also settle what counts as another host: one remote name in a list is enough, and a
  // remote hostaddr decides even when the host is called localhost. Loopback names and addresses
  // and a socket directory get no forced mode, so there PGSSLMODE or libpq's default applies.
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
  // PGSSLMODE is libpq's own variable. It is set or removed in each round, so neither the previous
  // case nor the environment the tests were started in decides the result.
  for (const auto& c : cases) {
    if (*c.environment_sslmode != '\0') {
      ::setenv("PGSSLMODE", c.environment_sslmode, 1);
    } else {
      ::unsetenv("PGSSLMODE");
    }
    const auto address = cloudkit::read_server_address(c.uri);
    ASSERT_TRUE(address.ok()) << c.uri << ": " << address.message();
    std::string forced;
    // Without an sslmode among the options the string stays empty, which is what the cases with ""
    // expect; if the keyword came twice, the later one would count, as it does for libpq.
    for (const auto& [keyword, value] : address->options) {
      if (keyword == "sslmode") forced = value;
    }
    EXPECT_EQ(forced, c.forced) << c.uri;
  }
  ::unsetenv("PGSSLMODE");
}

// Passwords reach the process on two ways, inside the URI and through PGPASSWORD, and both are
// tried with a wrong one. The texts that come out are gathered first and searched together at the
// end.
TEST_F(ServerStoreTest, APasswordNeverAppearsInAnyText) {
  // Unusual strings, so that finding one in a text can only mean the password leaked and not that
  // a common word matched.
  constexpr char kSecret[] = "Sesame-7f3a";
  constexpr char kWrong[] = "Wrong-91bd";
  const std::string role = ServerStoreTest::role(kSecret);
  // The URI's form and the one without a password the texts show.
  EXPECT_EQ(cloudkit::uri_without_password("postgresql://ann:" + std::string(kSecret) +
                                           "@host/db?password=x&sslmode=require"),
            "postgresql://ann@host/db?sslmode=require");

  // Connecting with the right password first shows that the role and its store work, so the
  // refusals below are due to the password alone.
  use(role, kSecret);
  ASSERT_EQ(upsert("Note", "n", "{}").code, 0) << "the right password connects";

  use(role, kWrong);
  const Answer refused = upsert("Note", "n", R"({"v":2})");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.message.find("CKErrorDomain"), std::string::npos) << refused.message;
  // The role's name must be in the message: leaving out the password may not cost the user the
  // hint which server and user were refused.
  EXPECT_NE(refused.message.find(role), std::string::npos) << "the text says which server";

  ::setenv("PGPASSWORD", kWrong, 1);
  // No password in the URI this time, so libpq takes the one from PGPASSWORD.
  use(role);
  const Answer from_environment = upsert("Note", "n", R"({"v":3})");
  const std::string unreadable =
      upsert("Note", "n", "{}", "", "W", "entity").message;  // the same again, for the pool
  ::unsetenv("PGPASSWORD");

  // The app's own texts: the pass's answer, the debug lines and the error log.
  use(role, kWrong);
  // A whole sync pass is run with the wrong password, because the app puts the bridge's errors
  // into texts of its own: the pass's answer, its debug lines and a log file.
  Computer computer;
  computer.write("a.md", "text");
  const std::string pass = computer.sync();
  // The answers are joined into one text so that a single search per password covers them,
  // together with the debug lines and the log added below.
  std::string texts =
      refused.message + "\n" + from_environment.message + "\n" + unreadable + "\n" + pass + "\n";
  for (const auto& line : computer.debug_lines()) texts += line + "\n";
  std::ifstream log(computer.library().data_dir / "icloud-sync-debug.log");
  texts += std::string(std::istreambuf_iterator<char>(log), {});
  // Makes sure the pass really failed; a pass that got through would leave no error texts to
  // search.
  EXPECT_NE(pass.find("reject"), std::string::npos) << pass;
  for (const char* secret : {kSecret, kWrong}) {
    EXPECT_EQ(texts.find(secret), std::string::npos) << texts;
  }
}

// The refusal has a code of its own, 9, where a server that cannot be reached gives 4. The
// difference matters because the app retries transient errors soon, and a wrong password does not
// get better by retrying.
TEST_F(ServerStoreTest, ARefusedPasswordIsAPermanentSignInErrorThatShowsNoPassword) {
  constexpr char kSecret[] = "Sesame-0c41";
  constexpr char kWrong[] = "Wrong-5e2d";
  // The role needs a password, otherwise the server would have no reason to refuse the cases
  // below.
  const std::string role = ServerStoreTest::role(kSecret);
  // No password file of the machine's user may supply one.
  ::setenv("PGPASSFILE", (tmp_ / "no-pgpass").c_str(), 1);
  // An empty field means the password is absent from that place. libpq looks in the URI first,
  // then in PGPASSWORD, then in the password file, and the last of these is pointed at a path in
  // the test's folder above.
  struct Case {
    const char* label;
    const char* in_uri;
    const char* in_environment;
  } cases[] = {
      {"a wrong password in the URI", kWrong, ""},
      {"a wrong password in PGPASSWORD", "", kWrong},
      {"no password at all", "", ""},
  };
  for (const auto& c : cases) {
    // Removing the variable matters as much as setting it: the case after the one with PGPASSWORD
    // must really run without a password.
    if (*c.in_environment != '\0') {
      ::setenv("PGPASSWORD", c.in_environment, 1);
    } else {
      ::unsetenv("PGPASSWORD");
    }
    use(role, c.in_uri);
    const Answer refused = upsert("Note", "n", "{}");
    EXPECT_EQ(refused.code, 1) << c.label;
    // Compared from the start of the text, so both the description and the code are fixed while
    // the reason after them stays open.
    EXPECT_TRUE(refused.message.starts_with(
        "The CloudKit container refused the sign-in.; CKErrorDomain error 9; "))
        << c.label << ": " << refused.message;
    EXPECT_NE(refused.message.find(role), std::string::npos) << c.label << ": which role";
    EXPECT_FALSE(is_transient_cloudkit_error(refused.message))
        << c.label << ": " << refused.message;
    for (const char* secret : {kSecret, kWrong}) {
      EXPECT_EQ(refused.message.find(secret), std::string::npos) << c.label;
    }
  }
  ::unsetenv("PGPASSWORD");
  // The same role with the right password must get through directly after three refusals, so a
  // refusal may not stick to the server or the role.
  use(role, kSecret);
  EXPECT_EQ(upsert("Note", "n", "{}").code, 0) << "the right password still signs in";
  ::unsetenv("PGPASSFILE");
}

TEST_F(ServerStoreTest, AStatementKilledInsideAWriteLeavesNoPooledConnectionInATransaction) {
  // A trigger of the role's table fails or stalls the saves of marked payloads, in the middle
  // of the write's transaction.
  ASSERT_EQ(upsert("Note", "first", "{}").code, 0);
  // Run by the admin after the first upsert, which made the role's tables. It is a BEFORE trigger,
  // so the error or the sleep happens while the write's transaction is open. RETURN NEW lets
  // unmarked payloads through unchanged; returning NULL would drop the row silently. The sleep of
  // 30 seconds is far longer than the deadline of 1.5 seconds set below, so the deadline ends it.
  ASSERT_EQ(
      test_server_admin("CREATE FUNCTION " + role_ +
                        ".stall() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                        "IF NEW.payload LIKE '%fails%' THEN RAISE EXCEPTION 'refused'; END "
                        "IF; IF NEW.payload LIKE '%stalls%' THEN PERFORM pg_sleep(30); END "
                        "IF; RETURN NEW; END$$; CREATE TRIGGER stall BEFORE INSERT OR "
                        "UPDATE ON " +
                        role_ + ".records FOR EACH ROW EXECUTE FUNCTION " + role_ + ".stall()"),
      "");
  const std::string asset = tmp_.write("picture.png", "bytes").string();
  // Counts the notes stored since "first", and numbers the follow-up records so that their names
  // stay unique.
  int saved = 0;
  // Asset or not and fault file or not choose different ways through the write, and a failure has
  // to clean up after itself in each of them.
  struct Case {
    const char* label;
    bool asset;   // an asset upsert, its bytes a parameter of the single call
    bool faults;  // a fault file is there: the steps one by one
    const char* payload;
    const char* answer;  // a part of the failure's text
  } cases[] = {
      {"a failing save", false, false, R"({"fails":1})", "refused"},
      {"a failing save, step by step", false, true, R"({"fails":2})", "refused"},
      {"a failing asset save", true, false, R"({"fails":3})", "refused"},
      {"a failing asset save, step by step", true, true, R"({"fails":4})", "refused"},
      // The look-up finds the record changed: the write's transaction ends without a save.
      {"a conflict, step by step", false, true, R"({"conflicts":1})", "changed in iCloud"},
      {"a save past the deadline", false, false, R"({"stalls":1})",
       "CloudKit did not respond within 30 seconds"},
      {"an asset save past the deadline", true, false, R"({"stalls":2})",
       "CloudKit did not respond within 30 seconds"},
  };
  for (const auto& c : cases) {
    const bool stalls = std::string(c.payload).find("stalls") != std::string::npos;
    const std::string name = std::string("bad:") + c.payload;
    // The conflict needs a record that is already there. It is saved with another payload than the
    // one tried next, so the look-up finds a different version, and it counts as a stored note.
    if (std::string(c.answer) == "changed in iCloud") {
      ASSERT_EQ(upsert("Note", name.c_str(), "{}").code, 0);
      ++saved;
    }
    // An empty object injects no fault. The file's presence is what matters, since it makes the
    // write go step by step.
    if (c.faults) write_faults(json::object());
    // Shortens the wait to 1.5 seconds. The expected message still speaks of 30 seconds, because
    // that wording is fixed and does not follow the deadline in force.
    if (stalls) set_deadline_ms(1500);
    const Answer failed = c.asset ? upsert_asset(name.c_str(), c.payload, asset)
                                  : upsert("Note", name.c_str(), c.payload);
    ::unsetenv(cloudkit::kTestDeadlineVariable);
    fs::remove(container_ / cloudkit::kTestFaultFile);
    // Checked after the deadline and the fault file are gone, so that the operations after the
    // failure run under normal conditions whatever the case was.
    EXPECT_NE(failed.code, 0) << c.label;
    EXPECT_NE(failed.message.find(c.answer), std::string::npos)
        << c.label << ": " << failed.message;
    // The next operations of this process take their connections from the pool.
    const std::string next = "next:" + std::to_string(++saved);
    EXPECT_EQ(upsert("Note", next.c_str(), "{}").code, 0) << c.label;
    json records;
    ASSERT_EQ(query("Note", "", &records).code, 0) << c.label;
    // One more than saved, for "first". After the conflict case, for example, saved is 6: five
    // follow-up records and the record in conflict, which makes 7 with "first". The failed saves
    // add nothing.
    EXPECT_EQ(records.size(), static_cast<size_t>(saved + 1)) << c.label;
    // A separate session does not see rows of a transaction still open, so a count of 1 proves the
    // commit.
    EXPECT_EQ(as_role(role_, "SELECT count(*) FROM records WHERE record_name = '" + next + "'"),
              "1")
        << c.label << ": committed, not held in a transaction";
  }
  // The stalled statements were cancelled, and no connection of the role is left inside a
  // transaction (the server ends the cancelled ones a moment later).
  const std::string busy = "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + role_ +
                           "' AND state <> 'idle' AND pid <> pg_backend_pid()";
  // Ten seconds are enough for a cancelled statement to end but not for a 30-second sleep to run
  // out, so a statement that was not cancelled fails the check after the loop.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (as_role(role_, busy) != "0" && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(as_role(role_, busy), "0");
}

// The transaction is tested by itself on one connection, without the bridge or the pool. After
// each way of ending it, the connection must be usable, outside a transaction, and hold just the
// committed rows.
TEST_F(ServerStoreTest, ATransactionEndsOnEveryPathAndKeepsOnlyWhatItCommitted) {
  using cloudkit::ServerTransaction;
  const auto address = cloudkit::read_server_address(test_server_uri(role_));
  ASSERT_TRUE(address.ok()) << address.message();
  // The result keeps the connection, and the plain pointer taken from it below is borrowed, so the
  // result must live until the end of the test.
  auto connected = cloudkit::ServerConnection::connect(*address, cloudkit::Deadline());
  ASSERT_TRUE(connected.ok()) << connected.error().error.failure_reason;
  // One connection serves all the steps and checks because a temporary table is visible only to
  // the session that made it.
  cloudkit::ServerConnection* connection = connected->get();
  ASSERT_TRUE(
      connection->exec_script("CREATE TEMP TABLE t (v integer)", cloudkit::Deadline()).ok());
  // Counts on the same connection, after the transaction is over. A failed query gives -1, which
  // matches no expected number.
  const auto count = [&]() -> int64_t {
    const auto rows = connection->exec_script("SELECT count(*) FROM t", cloudkit::Deadline());
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? rows->int64(0, 0) : -1;
  };
  // The steps get a transaction that has begun, and kept is the number of rows left once the
  // transaction object is gone.
  struct Case {
    const char* label;
    std::function<void(ServerTransaction&)> steps;
    int64_t kept;
  } cases[] = {
      {"gone after a write",
       [](ServerTransaction& t) {
         // The insert succeeds, but no commit follows, so the destructor has to take the row back.
         EXPECT_TRUE(t.run("INSERT INTO t VALUES (1)", cloudkit::Deadline()).ok());
       },
       0},
      {"gone after a statement that failed",
       [](ServerTransaction& t) {
         // queue() gives no answer of its own; the statement goes out with the next run() or
         // commit(), which is where a failure shows. Here the division by zero aborts the
         // transaction, and the insert queued before it is lost too.
         t.queue("INSERT INTO t VALUES (1)");
         EXPECT_FALSE(t.run("SELECT 1 / 0", cloudkit::Deadline()).ok());
       },
       0},
      {"rolled back",
       [](ServerTransaction& t) {
         EXPECT_TRUE(t.run("INSERT INTO t VALUES (1)", cloudkit::Deadline()).ok());
         // The object is still destroyed after this, so its destructor must cope with a
         // transaction that has already ended.
         t.rollback();
       },
       0},
      {"committed",
       [](ServerTransaction& t) {
         // One row comes from the queue and one from the statement handed to commit(). Both belong
         // to the same transaction, hence 2 rows kept.
         t.queue("INSERT INTO t VALUES (1)");
         EXPECT_TRUE(t.commit(cloudkit::Deadline(), "INSERT INTO t VALUES (2)").ok());
       },
       2},
      {"a commit whose statements fail",
       [](ServerTransaction& t) {
         EXPECT_TRUE(t.run("INSERT INTO t VALUES (1)", cloudkit::Deadline()).ok());
         // The failure surfaces at commit(). The row inserted earlier succeeded, yet it goes as
         // well, and the connection must be back outside the transaction.
         t.queue("SELECT 1 / 0");
         EXPECT_FALSE(t.commit(cloudkit::Deadline()).ok());
       },
       0},
  };
  for (const auto& each : cases) {
    {
      // The inner block ends the object's life before the checks, since some cases rely on the
      // destructor to end the transaction.
      ServerTransaction transaction(*connection, ServerTransaction::Kind::kReadWrite);
      each.steps(transaction);
    }
    EXPECT_TRUE(connection->usable()) << each.label;
    EXPECT_TRUE(connection->outside_transaction()) << each.label;
    EXPECT_EQ(count(), each.kept) << each.label;
    // Empties the table outside a transaction, so the next case counts from zero.
    ASSERT_TRUE(connection->exec_script("DELETE FROM t", cloudkit::Deadline()).ok());
  }
}

// A query hands out paths of cached files, and whoever got them may read them later. Pruning
// therefore works in two steps: a file no record names is first marked, and goes once its mark is
// an hour old.
TEST_F(ServerStoreTest, TheAssetCacheLosesFilesNoRecordNamesAnHourAfterTheyWereFoundSo) {
  ::setenv("XDG_CACHE_HOME", (tmp_ / "cache").c_str(), 1);
  const std::string first = tmp_.write("first.png", "first").string();
  const std::string second = tmp_.write("second.png", "second").string();
  const std::string third = tmp_.write("third.png", "third").string();
  // On success the message is the record's change tag, which the replacement below passes as its
  // base so that it is not taken for a conflict.
  const Answer kept = upsert_asset("asset:kept", R"({"v":1})", first);
  ASSERT_EQ(kept.code, 0) << kept.message;
  ASSERT_EQ(upsert_asset("asset:gone", R"({"v":1})", second).code, 0);
  json records;
  ASSERT_EQ(query("Asset", "", &records).code, 0);
  ASSERT_EQ(records.size(), 2u);
  // The paths given out by the first query, by record name. Both become stale below, while a
  // reader could still hold them.
  std::map<std::string, fs::path> handed_out;
  for (const auto& record : records) {
    handed_out[record["recordName"].get<std::string>()] = record["assetPath"].get<std::string>();
  }
  // The cache's folder is learned from a path handed out, so the test does not depend on how the
  // folder is laid out under XDG_CACHE_HOME.
  const fs::path cache = handed_out["asset:kept"].parent_path();

  // One asset replaced, the other deleted: their files are no record's any more.
  ASSERT_EQ(upsert_asset("asset:kept", R"({"v":2})", third, kept.message.c_str()).code, 0);
  ASSERT_EQ(remove(R"(["asset:gone"])").code, 0);
  ASSERT_EQ(query("Asset", "", &records).code, 0);
  ASSERT_EQ(records.size(), 1u);
  // The query after the replacement puts the new bytes into the cache as a file of their own, and
  // this is the one file a record still names.
  const fs::path current = records[0]["assetPath"].get<std::string>();
  // What else lies in the cache: a hand-out cut short long ago and one under way, and a file
  // this store did not name.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // Of the two unfinished hand-outs, the one dated two hours back must go at the first prune,
  // while the fresh one may still be being written and stays.
  tmp_.write(cache / ".incoming-old", "x");
  fs::last_write_time(cache / ".incoming-old", long_ago);
  tmp_.write(cache / ".incoming-new", "x");
  tmp_.write(cache / "notes.txt", "mine");

  // Reads the server's address from the variable use() has set, so it prunes the cache that
  // belongs to the current role.
  const auto prune = [] {
    const auto pruned = cloudkit::prune_server_asset_cache(
        std::getenv(cloudkit::kContainerVariable), cloudkit::Deadline());
    EXPECT_TRUE(pruned.ok()) << (pruned.ok() ? "" : pruned.error().error.failure_reason);
  };
  // A reader handed the old paths may still be reading them, however often the cache is pruned.
  prune();
  // The second prune meets the marks the first one left. It may not take a file already marked for
  // one whose hour is over.
  prune();
  for (const auto& [name, path] : handed_out) EXPECT_TRUE(fs::exists(path)) << name;
  EXPECT_TRUE(fs::exists(current));
  EXPECT_FALSE(fs::exists(cache / ".incoming-old"));
  EXPECT_TRUE(fs::exists(cache / ".incoming-new"));

  // An hour later (the marks the prune left are made older).
  for (const auto& entry : fs::directory_iterator(cache)) {
    // The age of a mark is its file's modification time, so setting that two hours back stands for
    // waiting out the hour.
    if (entry.path().filename().string().starts_with(".retired-")) {
      fs::last_write_time(entry.path(), long_ago);
    }
  }
  prune();
  for (const auto& [name, path] : handed_out) EXPECT_FALSE(fs::exists(path)) << name;
  EXPECT_EQ(tmp_.read(current), "third") << "the file a record names stays";
  EXPECT_TRUE(fs::exists(cache / "notes.txt"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(cache)) {
    left.push_back(entry.path().filename().string());
  }
  // Directories are listed in no fixed order, so the names are sorted before comparing. The marks
  // themselves are missing from the expected list: they go together with the files they stood for.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{".incoming-new", current.filename().string(), "notes.txt"}));
  ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(ServerStoreTest, AnAssetUpsertFollowsTheBridgesRulesWhetherItsBytesGoWithTheLookUpOrNot) {
  // The schema's function decides "already stored" for the assets that travel with the look-up:
  // it must agree with the bridge's own rule (upsert_verdict), here against a stale base, where
  // anything but "already stored" is a conflict.
  const fs::path small = tmp_.write("small.png", "small picture");
  // The pairs cover what two JSON implementations could judge differently: order of keys, extra
  // keys, a missing key, null, 1 against 1.0, nested objects, a key given twice, an array, and
  // text that is not JSON. No result is written down; the bridge's own rule supplies the expected
  // one.
  struct Verdict {
    const char* stored;
    const char* local;
  } verdicts[] = {
      {R"({"contentSha256":"a","relativePath":"a.png","workspaceId":"W"})",
       R"({"contentSha256":"a","relativePath":"a.png","workspaceId":"W"})"},
      {R"({"contentSha256":"a","relativePath":"a.png","workspaceId":"W","x":1})",
       R"({ "workspaceId" : "W", "relativePath":"a.png","contentSha256":"a","y":[2]})"},
      {R"({"contentSha256":"a","relativePath":"a.png","workspaceId":"W"})",
       R"({"contentSha256":"b","relativePath":"a.png","workspaceId":"W"})"},
      {R"({"relativePath":"a.png","workspaceId":"W"})",
       R"({"relativePath":"a.png","workspaceId":"W","y":1})"},
      {R"({"contentSha256":1,"relativePath":null,"workspaceId":{"a":1,"b":2}})",
       R"({"contentSha256":1.0,"relativePath":null,"workspaceId":{"b":2,"a":1}})"},
      {R"({"contentSha256":"a","contentSha256":"b","relativePath":"a.png","workspaceId":"W"})",
       R"({"contentSha256":"b","relativePath":"a.png","workspaceId":"W"})"},
      {"not json", "not json"},
      {"not json", R"({"contentSha256":"a","relativePath":"a.png","workspaceId":"W"})"},
      {R"([{"contentSha256":"a"}])", R"({"contentSha256":"a"})"},
      {R"({"contentSha256":"a","relativePath":"a.png","workspaceId":"W"})", "{"},
  };
  int n = 0;
  for (const auto& v : verdicts) {
    // A new name for each pair, so that the record compared against holds just this pair's stored
    // payload.
    const std::string name = "asset:verdict-" + std::to_string(++n);
    // Saved as a plain record without bytes, which puts the payload into the store as it is, even
    // where it is not valid JSON.
    ASSERT_EQ(upsert("Asset", name.c_str(), v.stored).code, 0) << v.stored;
    cloudkit::UpsertRequest request;
    request.fields.payload = v.local;
    // Matches no tag the server has given, so the payloads alone decide the outcome.
    request.base_tag = "stale";
    request.asset = true;
    cloudkit::StoredRecord existing;
    existing.payload = v.stored;
    const bool stored =
        cloudkit::upsert_verdict(existing, request) == cloudkit::UpsertVerdict::kAlreadyStored;
    // Code 3 means already stored and 1 a conflict. A difference between the schema's function and
    // upsert_verdict for a pair shows up as the wrong code.
    EXPECT_EQ(upsert_asset(name.c_str(), v.local, small.string(), "stale").code, stored ? 3 : 1)
        << v.stored << " / " << v.local;
  }

  // Saves, a new version of each (a new asset; the replaced one goes), then the same payload
  // again and a stale one: small enough to travel with the look-up, and too large to.
  const std::string large(cloudkit::kServerAssetBytesSentWithLookUp + 1, 'L');
  for (const auto& [label, bytes] : {std::pair{"small", std::string("first")}, {"large", large}}) {
    const std::string name = std::string("asset:") + label;
    const fs::path file = tmp_.write(std::string(label) + ".bin", bytes);
    const Answer made = upsert_asset(name.c_str(), R"({"v":1})", file.string());
    ASSERT_EQ(made.code, 0) << label << ": " << made.message;
    tmp_.write(file, bytes + "2");
    // Based on the tag of the first save, which is the current one, so this is a proper new
    // version and gets a new tag.
    const Answer changed =
        upsert_asset(name.c_str(), R"({"v":2})", file.string(), made.message.c_str());
    ASSERT_EQ(changed.code, 0) << label << ": " << changed.message;
    // The base is stale, but the payload equals the stored one: the answer is 3 with the current
    // tag instead of a conflict, so repeating a save whose answer was lost does no harm.
    EXPECT_EQ(upsert_asset(name.c_str(), R"({"v":2})", file.string(), "stale"),
              (Answer{3, changed.message}))
        << label;
    // The file gets new bytes, and the upsert uses the tag of v1 while v2 is stored. The conflict
    // must leave both the record and its asset as they were, which the query below checks.
    tmp_.write(file, "stale bytes");
    EXPECT_EQ(upsert_asset(name.c_str(), R"({"v":3})", file.string(), made.message.c_str()).code, 1)
        << label;
    json records;
    ASSERT_EQ(query("Asset", "W", &records).code, 0);
    // The workspace also holds records from the pairs above, so the right one is looked up by
    // name; without this flag, a missing record would pass unnoticed.
    bool found = false;
    for (const auto& record : records) {
      if (record["recordName"] != name) continue;
      found = true;
      EXPECT_EQ(record["recordChangeTag"], changed.message) << label;
      // Must be the bytes of the second version, not "stale bytes" from the refused save.
      EXPECT_EQ(tmp_.read(record["assetPath"].get<std::string>()), bytes + "2") << label;
    }
    EXPECT_TRUE(found) << label;
    EXPECT_EQ(as_role(role_,
                      "SELECT count(*) FROM assets a JOIN records r ON r.asset_id = a.id "
                      "WHERE r.record_name = '" +
                          name + "'"),
              "1")
        << label;
  }
  // Every asset stored belongs to a record: the replaced ones went, those of records found
  // stored or in conflict were never kept.
  EXPECT_EQ(as_role(role_,
                    "SELECT count(*) FROM assets WHERE id NOT IN (SELECT asset_id FROM "
                    "records WHERE asset_id IS NOT NULL)"),
            "0");
}

// An older schema is made by taking the current one back: functions are dropped and the version
// number is lowered. A fresh process must then migrate it while keeping the records that are
// there.
TEST_F(ServerStoreTest, ASchemaOfAnOlderBuildIsBroughtUpToDate) {
  // The v2 upsert function's parameters, which the next migration drops by that signature.
  const std::string v2_upsert =
      ".upsert_record(text, text, text, text, text, bigint, bigint, text, text, text, bigint, "
      "bigint, bigint, OUT o_verdict text, OUT o_type text, OUT o_workspace text, OUT o_tag text)";
  const fs::path picture = tmp_.write("picture.png", "picture");
  struct Case {
    const char* label;
    int version;
    // The v2 function is created under SET ROLE so that the role owns it, since a role may not
    // drop another's function. Its body answers "saved" without saving, so a build that went on
    // calling it would fail the record count at the end.
    std::string rewind;  // turns the current schema into that version's, run as the superuser
  } cases[] = {
      {"the first release: no functions", 1,
       "DROP FUNCTION {r}.upsert_record; DROP FUNCTION {r}.same_asset_payload"},
      {"the one-call upsert without assets", 2,
       "DROP FUNCTION {r}.upsert_record; DROP FUNCTION {r}.same_asset_payload; SET ROLE {r}; "
       "CREATE FUNCTION {r}" +
           v2_upsert +
           " LANGUAGE sql AS $$SELECT 'saved'::text, NULL::text, NULL::text, NULL::text$$; "
           "RESET ROLE"},
  };
  for (const auto& c : cases) {
    role_ = role();
    use(role_);
    // The first write creates the tables in the current version, and leaves a record that must
    // survive the migration.
    ASSERT_EQ(upsert("Note", "n", "{}").code, 0) << c.label;
    const std::string rewind = for_role(
        c.rewind + "; UPDATE {r}.schema_version SET version = " + std::to_string(c.version), role_);
    ASSERT_EQ(test_server_admin(rewind), "") << c.label;
    // A process that has not met the server yet: the helper.
    const auto lines = run_helper("upsert Note n2 '{}' ''");
    ASSERT_EQ(lines.size(), 1u) << c.label;
    EXPECT_TRUE(lines[0].starts_with("0 ")) << c.label << ": " << lines[0];
    EXPECT_EQ(as_role(role_, "SELECT max(version) FROM schema_version"),
              std::to_string(cloudkit::kServerSchemaVersion))
        << c.label;
    // With another signature the old function would be a second one of the same name, and the
    // count would be 2.
    EXPECT_EQ(as_role(role_,
                      "SELECT count(*) FROM pg_proc WHERE proname = 'upsert_record' AND "
                      "pronamespace = current_user::regnamespace"),
              "1")
        << c.label << ": the older function is gone";
    // Assets are what both older schemas lacked in their upsert, so this uses what the migration
    // has just added.
    EXPECT_EQ(upsert_asset("asset:a", "{}", picture.string()).code, 0) << c.label;
    // The record from before the rewind, the helper's and the asset's.
    EXPECT_EQ(as_role(role_, "SELECT count(*) FROM records"), "3") << c.label;
  }
}

TEST_F(ServerStoreTest, ASchemaNewerThanTheBuildIsRefusedAndLeftAlone) {
  ASSERT_EQ(upsert("Note", "n", "{}").code, 0);
  // Only the number is raised; the tables still fit this build. The refusal must therefore come
  // from the version and not from a statement that fails.
  ASSERT_EQ(test_server_admin("UPDATE " + role_ + ".schema_version SET version = version + 1"), "");
  // A process that has not met the server yet: the helper.
  const auto lines = run_helper("upsert Note n2 '{}' ''");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "1 " + newer_schema_refusal(cloudkit::kServerSchemaVersion + 1))
      << "permanent, not retried as a network failure";
  // Just the record from before: the helper's upsert was turned away before it wrote anything.
  EXPECT_EQ(as_role(role_, "SELECT count(*) FROM records"), "1");
}

// The version is read when connecting, so a connection that is already open learns of a newer
// schema only when a statement fails. The failure must then be traced to the version, but only if
// the version really is newer; otherwise the statement's own error is shown.
TEST_F(ServerStoreTest, ASchemaMadeNewerWhileConnectedIsRefusedAsAtConnectTime) {
  // What a newer build's migration may do to the statements of this one, run as the superuser
  // while this process holds a ready connection of the role (its upsert statement prepared).
  const int newer = cloudkit::kServerSchemaVersion + 1;
  // Starts with a semicolon so that it can be appended to a change. The cases without it make the
  // same change but leave the version as it is.
  const std::string bump = "; UPDATE {r}.schema_version SET version = " + std::to_string(newer);
  // The old function is renamed and one with a single jsonb parameter takes its name, so this
  // build's call finds no function that accepts its arguments.
  const std::string replace_upsert =
      "ALTER FUNCTION {r}.upsert_record RENAME TO upsert_record_before; SET ROLE {r}; CREATE "
      "FUNCTION {r}.upsert_record(p_record jsonb, OUT o_verdict text) LANGUAGE sql AS "
      "$$SELECT 'saved'::text$$; RESET ROLE";
  // NOT VALID leaves existing rows unchecked, so the constraint can be added although a record is
  // there. CHECK (false) then refuses every new row.
  const std::string constrain =
      "ALTER TABLE {r}.records ADD CONSTRAINT newer_rule CHECK (false) NOT VALID";
  // An error raised by the newer build's own code, which reaches this build as an ordinary failure
  // of its insert.
  const std::string raise =
      "CREATE FUNCTION {r}.newer_rule() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE "
      "EXCEPTION 'a rule of a newer build'; END$$; CREATE TRIGGER newer_rule BEFORE INSERT ON "
      "{r}.records FOR EACH ROW EXECUTE FUNCTION {r}.newer_rule()";
  const auto upsert_new = [] { return upsert("Note", "n2", "{}"); };
  struct Case {
    const char* label;
    std::string newer_build;
    std::function<Answer()> call;
    // Splits the cases in two: nullptr expects the refusal word for word, a text expects the
    // server's error and no advice to update.
    const char* own_error;  // nullptr: refused; else the schema is this build's and the failure
                            // is the statement's own, which says this
  } cases[] = {
      {"the upsert function takes other parameters", replace_upsert + bump, upsert_new, nullptr},
      {"a column of the records renamed",
       "ALTER TABLE {r}.records RENAME COLUMN revision TO record_revision" + bump,
       [this] { return query("Note"); }, nullptr},
      {"the subscriptions' table renamed",
       "ALTER TABLE {r}.subscriptions RENAME TO record_subscriptions" + bump,
       [] { return ensure_subscriptions(); }, nullptr},
      {"a constraint that turns new records away", constrain + bump, upsert_new, nullptr},
      {"a trigger of the records that raises", raise + bump, upsert_new, nullptr},
      {"the same version, the upsert function gone", replace_upsert, upsert_new,
       "does not exist"},
      {"the same version, a constraint that turns new records away", constrain, upsert_new,
       "violates check constraint"},
  };
  for (auto& c : cases) {
    role_ = role();
    use(role_);
    // Both kinds of call are made once before the change, so the process has a working connection
    // and the subscriptions exist when the schema moves.
    ASSERT_EQ(upsert("Note", "n", "{}").code, 0) << c.label;
    ASSERT_EQ(ensure_subscriptions().code, 0) << c.label;
    ASSERT_EQ(test_server_admin(for_role(c.newer_build, role_)), "") << c.label;
    // The first call fails on the connection that was ready, the second comes after that failure.
    // Both must give the same kind of answer and neither may be taken for transient.
    for (const char* attempt : {"first", "again"}) {
      const Answer answer = c.call();
      EXPECT_EQ(answer.code, 1) << c.label << ", " << attempt << ": " << answer.message;
      EXPECT_FALSE(is_transient_cloudkit_error(answer.message)) << c.label << ", " << attempt;
      if (c.own_error == nullptr) {
        EXPECT_EQ(answer.message, newer_schema_refusal(newer)) << c.label << ", " << attempt;
      } else {
        EXPECT_NE(answer.message.find(c.own_error), std::string::npos)
            << c.label << ", " << attempt << ": " << answer.message;
        EXPECT_EQ(answer.message.find("Update Kestova"), std::string::npos)
            << c.label << ", " << attempt;
      }
    }
    // Just the record saved before the change, so no refused attempt left a row behind.
    EXPECT_EQ(as_role(role_, "SELECT count(*) FROM records"), "1") << c.label;
    // This build may not migrate a schema it does not know, nor write its own lower number over
    // the newer one.
    EXPECT_EQ(as_role(role_, "SELECT max(version) FROM schema_version"),
              std::to_string(c.own_error == nullptr ? newer : cloudkit::kServerSchemaVersion))
        << c.label << ": left as the newer build made it";
  }
}

// Follows the refusal through the app: the pass is rejected with a readable reason, and the edit
// stays queued on the computer until the schema can be read again.
TEST_F(ServerStoreTest, AChangeRefusedByANewerSchemaStaysQueuedUntilItCanBeSent) {
  Computer first;
  Computer second;
  // Both computers start with the same note, so the later passes have only the one edit to carry.
  first.write("a.md", "first");
  ASSERT_EQ(first.sync(), "resolve true");
  ASSERT_EQ(second.sync(), "resolve true");

  // A newer build replaces the upsert while the first computer runs.
  const std::string renamed =
      "ALTER FUNCTION {r}.upsert_record RENAME TO upsert_record_before; UPDATE "
      "{r}.schema_version SET version = " +
      std::to_string(cloudkit::kServerSchemaVersion + 1);
  ASSERT_EQ(test_server_admin(for_role(renamed, role_)), "");
  // Edited after the schema moved on, so this change has not been on the server in any form.
  first.write("a.md", "second");
  const std::string refusal = newer_schema_refusal(cloudkit::kServerSchemaVersion + 1);
  const std::string pass = first.sync();
  // The answer begins with the app's own words and must end with the bridge's full reason, since
  // that is what tells the user to update.
  EXPECT_TRUE(pass.starts_with("reject ") && pass.ends_with(refusal)) << pass;
  const auto lines = first.debug_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return line.starts_with("Upload partially completed: ") &&
                                   line.ends_with(refusal);
                          }))
      << "the upload says why: " << ::testing::PrintToString(lines);

  // Back to a schema this build reads (as an update of the computer would be): the change that
  // was refused goes up.
  const std::string restored =
      "ALTER FUNCTION {r}.upsert_record_before RENAME TO upsert_record; UPDATE "
      "{r}.schema_version SET version = " +
      std::to_string(cloudkit::kServerSchemaVersion);
  ASSERT_EQ(test_server_admin(for_role(restored, role_)), "");
  // The note is not written again before this pass, so what goes up is the change kept from the
  // refused one.
  ASSERT_EQ(first.sync(), "resolve true");
  ASSERT_EQ(second.sync(), "resolve true");
  EXPECT_EQ(second.read("a.md"), "second");
}

// The watcher is started in this process and the changes come from a helper process, since a
// process is not told of its own writes.
TEST_F(ServerStoreTest, ARemoteChangeIsAnnouncedThroughNotifyWithinASecond) {
  // Static because the callback is a plain function without captures and runs on a thread of the
  // bridge. They are set back at the start because statics keep their values if the test is
  // repeated in the same process.
  static std::atomic<int> notified{0};
  static std::atomic<int64_t> notified_at{0};
  notified = 0;
  // There is no application loop in the test, so jobs meant for the main thread are run at once on
  // the calling thread.
  struct Delegate final : cloudkit::CloudKitApplicationDelegate {
    bool is_main_thread() const override { return false; }
    void run_on_main_thread(std::function<void()> job) override { job(); }
  };
  cloudkit::set_cloudkit_application_delegate(std::make_shared<Delegate>());
  // Turns off forced polling, so that the announcement measured here can come through
  // LISTEN/NOTIFY.
  cloudkit::test_force_notification_polling(false);
  ASSERT_EQ(ensure_subscriptions().code, 0);
  // Receives the reason if registering fails, which the assertion then prints.
  std::vector<char> buffer(4096, '\0');
  ASSERT_EQ(notes_cloudkit_register_for_remote_notifications(
                [] {
                  // The time is stored before the counter goes up, so a reader that sees the new
                  // count finds the time that belongs to it.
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
  // Taken after the helper has ended, so a little after its last save. An announcement that came
  // before this moment gives a negative difference, which passes the check as well.
  const auto saved = std::chrono::steady_clock::now();
  ASSERT_EQ(lines.size(), 5u);
  // Waits longer than the second allowed, so a late announcement is reported as late and not as
  // missing.
  const auto end = saved + 10s;
  while (notified == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  // Exactly one: the five saves are gathered into one announcement, and the process's own write
  // adds none.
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
  // Saved while the watcher may still be without a connection. The change must be noticed all the
  // same, after it has connected again or by polling.
  ASSERT_EQ(run_helper("burst 1 Note later").size(), 1u);
  // More time than before, because the watcher has to notice the cut and recover from it first.
  const auto later = std::chrono::steady_clock::now() + 15s;
  while (notified < 2 && std::chrono::steady_clock::now() < later) {
    std::this_thread::sleep_for(5ms);
  }
  // The second announcement belongs to the later change; losing the connection may not count as a
  // change by itself.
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
    // The lines are read to the end before pclose, which waits for the script and gives its exit
    // status. The server it started keeps running after that.
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      // The newline has to go because the first line becomes part of paths and of a shell command.
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
    }
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_GE(lines.size(), 2u);
    // Set only once the script has succeeded, so a folder name that is not empty tells TearDown
    // there is a server to stop.
    folder_ = lines[0];
    // The host is left out before the slash and given as a directory instead, which makes libpq
    // connect through the Unix socket in it.
    uri_ = "postgresql://kestova_admin@/kestova?host=" + folder_ + "/socket";
  }
  // Runs after a skipped or failed SetUp too, hence the check of the folder before stopping
  // anything.
  void TearDown() override {
    ::unsetenv(cloudkit::kContainerVariable);
    ::unsetenv(cloudkit::kTestFaultFileVariable);
    ::unsetenv(cloudkit::kTestDeadlineVariable);
    if (!folder_.empty()) server("stop");
  }
  // Returns nothing because ASSERT needs a void function. A failure marks the test as failed but
  // ends only this function; the caller goes on.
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

// The server is stopped at a moment when changes are on their way. What was uploaded before must
// not be applied twice, and what was not must still be sent by the next pass.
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
  // One edited note and one new one, so that both an update and a first upload are caught by the
  // stop.
  first.write("b.md", "new");
  tmp_.write(faults, R"({"latencyMs": 300})");
  // The first pass has already written a line about its upload queue, so only lines after this
  // count tell that the second pass has begun uploading.
  const size_t earlier = first.debug_lines().size();
  // launch::async gives the pass a thread of its own; with the default policy it might not start
  // before get(), after the server is gone.
  auto pass = std::async(std::launch::async, [&] { return first.sync(); });
  const auto end = std::chrono::steady_clock::now() + 20s;
  const auto uploading = [&] {
    const auto lines = first.debug_lines();
    // The smaller of the two counts keeps the start within the list, even if fewer lines came back
    // than before.
    return std::any_of(
        lines.begin() + std::min(earlier, lines.size()), lines.end(),
        [](const std::string& line) { return line.starts_with("Upload queue contains"); });
  };
  while (!uploading() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  server("halt");
  // Waits for the pass to end. The deadline of 5 seconds set above keeps an operation that gets no
  // answer from holding it up for long.
  const std::string cut = pass.get();
  EXPECT_TRUE(cut.starts_with("reject ")) << cut;
  // Which error it is depends on what the pass was doing: an operation without an answer runs into
  // the deadline, a server that cannot be reached gives error 4.
  EXPECT_TRUE(cut.find("CloudKit did not respond within 30 seconds") != std::string::npos ||
              cut.find("CKErrorDomain error 4") != std::string::npos)
      << cut;

  // The server comes back on the same folder, so the address in the environment still holds; the
  // slowing fault file goes before the next pass.
  server("resume");
  fs::remove(faults);
  ASSERT_EQ(first.sync(), "resolve true");
  ASSERT_EQ(second.sync(), "resolve true");
  EXPECT_EQ(second.read("a.md"), "second");
  EXPECT_EQ(second.read("b.md"), "new");
  // Equal trees also rule out extra files, such as a conflict copy of a note that had gone up
  // before the stop.
  EXPECT_EQ(first.tree(), second.tree());
}

// The same failure is told twice: in short for the user, and with libpq's words and the address on
// the standard error for whoever looks into it.
TEST_F(ServerRestartTest, AServerThatIsDownIsOneReadableLineAndItsOwnWordsGoToTheStandardError) {
  ::setenv(cloudkit::kContainerVariable, uri_.c_str(), 1);
  Computer computer;
  computer.write("a.md", "text");
  // One pass with the server up, so the one that fails next meets a store that was working.
  ASSERT_EQ(computer.sync(), "resolve true");
  server("halt");
  ::testing::internal::CaptureStderr();
  // Only this pass runs while the standard error is captured; the script that starts the server
  // again comes after, so its output cannot mix in.
  const std::string pass = computer.sync();
  const std::string standard_error = ::testing::internal::GetCapturedStderr();
  server("resume");

  EXPECT_TRUE(pass.starts_with("reject ")) << pass;
  // Checked at the end of the text, so nothing may follow the code; a reason from libpq would come
  // there.
  EXPECT_TRUE(pass.ends_with(": The CloudKit container cannot be reached.; CKErrorDomain error 4"))
      << pass;
  // Unlike a refused password, a server that is down may be back in a moment, so this error counts
  // as transient.
  EXPECT_TRUE(is_transient_cloudkit_error(pass)) << "retried soon: " << pass;
  // libpq's words and where it looked stay out of what the user reads.
  std::string shown = pass + "\n";
  for (const auto& line : computer.debug_lines()) shown += line + "\n";
  std::ifstream log(computer.library().data_dir / "icloud-sync-debug.log");
  shown += std::string(std::istreambuf_iterator<char>(log), {});
  // Three traces of the address: the server's folder, the URI's scheme and the socket directory's
  // name.
  for (const std::string& detail : {folder_, std::string("postgresql://"), std::string("socket")}) {
    EXPECT_EQ(shown.find(detail), std::string::npos) << detail << " in " << shown;
  }
  // The full address appears here, since it is what someone needs to find out why the server is
  // not reached.
  EXPECT_NE(standard_error.find("postgresql://kestova_admin@/kestova?host=" + folder_ + "/socket"),
            std::string::npos)
      << standard_error;
  // The system's text for a socket file that is gone, which is how libpq sees a stopped server
  // when it connects through a socket directory.
  EXPECT_NE(standard_error.find("No such file or directory"), std::string::npos) << standard_error;
}

}  // namespace
}  // namespace kestova::testing
