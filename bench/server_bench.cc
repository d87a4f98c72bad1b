// The container on a PostgreSQL server against plain libpq on the same server: new records
// upserted one by one through the bridge (look-up and save in one locked transaction, change feed,
// notification) beside prepared inserts of the same rows into a table of the same shape, each its
// own transaction.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "bench/container_bench.h"
#include "bench/stats.h"
#include "container/cloudkit_bridge.h"
#include "container/container.h"
#include "tests/icloud/test_server.h"

namespace kestova::bench {

using testing::new_test_role;
using testing::test_server_setting;
using testing::test_server_uri;

// Named apart from the helpers of the other benchmarks, which a unity build compiles beside these.
namespace server {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "kestova_bench: %s\n", what.c_str());
  std::exit(2);
}

double run_bridge(const std::string& role, size_t records) {
  ::setenv(cloudkit::kContainerVariable, test_server_uri(role).c_str(), 1);
  const auto start = Clock::now();
  upsert_notes(records);
  return ms_since(start);
}

double run_plain(const std::string& role, size_t records) {
  PGconn* conn =
      PQconnectdb(("host=" + test_server_setting("KESTOVA_TEST_PG_HOST") + " user=" + role +
                   " dbname=" + test_server_setting("KESTOVA_TEST_PG_DATABASE"))
                      .c_str());
  if (PQstatus(conn) != CONNECTION_OK) die(PQerrorMessage(conn));
  const auto run = [&](PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) die(PQresultErrorMessage(result));
    PQclear(result);
  };
  // In a schema of the role's own, as the container's tables are.
  run(PQexec(conn, ("CREATE SCHEMA " + role + "; SET search_path = " + role).c_str()));
  run(PQexec(conn,
             "CREATE TABLE records (seq bigserial PRIMARY KEY, "
             "record_name text NOT NULL UNIQUE, record_type text NOT NULL, entity_id text, "
             "workspace_id text, payload text, revision bigint NOT NULL, updated_at_ms bigint NOT "
             "NULL, created_at_ms bigint NOT NULL, modified_at_ms bigint NOT NULL, asset_id text, "
             "change_tag text NOT NULL); CREATE INDEX ON records (record_type, seq); "
             "CREATE INDEX ON records (workspace_id, seq)"));
  run(PQprepare(conn, "insert",
                "INSERT INTO records (record_name, record_type, entity_id, workspace_id, "
                "payload, revision, updated_at_ms, created_at_ms, modified_at_ms, change_tag) "
                "VALUES ($1, 'Note', $1, 'W', $2, 1, 1700000000000, $3, $3, $4)",
                4, nullptr));
  const auto start = Clock::now();
  for (size_t i = 0; i < records; ++i) {
    const std::string name = "note:" + std::to_string(i);
    const std::string body = note_payload(i);
    const std::string now = std::to_string(1700000000000 + i);
    const std::string tag = std::to_string(i);
    const char* values[] = {name.c_str(), body.c_str(), now.c_str(), tag.c_str()};
    run(PQexecPrepared(conn, "insert", 4, values, nullptr, nullptr, 0));
  }
  const double ms = ms_since(start);
  PQfinish(conn);
  return ms;
}

}  // namespace
}  // namespace server

bool bench_server_container(size_t records, int runs) {
  using server::die;
  using server::run_bridge;
  using server::run_plain;
  if (test_server_setting("KESTOVA_TEST_PG_HOST").empty()) {
    std::printf("CloudKit container on a server: no server (scripts/bench starts one)\n");
    return false;
  }
  std::vector<double> upserts, inserts;
  for (int run = 0; run < runs; ++run) {
    std::string error;
    const std::string ours = new_test_role("", &error);
    const std::string theirs = new_test_role("", &error);
    if (ours.empty() || theirs.empty()) die(error);
    // Alternate which one goes first, so that load from elsewhere weighs on both alike.
    if (run % 2 == 0) {
      upserts.push_back(run_bridge(ours, records));
      inserts.push_back(run_plain(theirs, records));
    } else {
      inserts.push_back(run_plain(theirs, records));
      upserts.push_back(run_bridge(ours, records));
    }
  }
  const double ratio = median(upserts) / median(inserts);
  std::printf("CloudKit container on a PostgreSQL server, %zu records (median of %d runs):\n",
              records, runs);
  std::printf("  %-34s %9.1f ms   %-6s %8.1f ms   ratio %5.2f (goal: within 1.5x)\n",
              (std::to_string(records) + " upserts, one by one").c_str(), median(upserts), "libpq",
              median(inserts), ratio);
  return ratio <= 1.5;
}

}  // namespace kestova::bench
