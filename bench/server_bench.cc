// The container on a PostgreSQL server against plain libpq on the same server: new records
// upserted one by one through the bridge (look-up and save in one locked transaction, change feed,
// notification) beside prepared inserts of the same rows into a table of the same shape, each its
// own transaction; then new asset records, each carrying a file, beside prepared inserts of the
// same rows and bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <libpq-fe.h>
#include <unistd.h>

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

namespace fs = std::filesystem;

// The size of the file each asset record carries (a small picture).
constexpr size_t kAssetBytes = 32 * 1024;

struct Times {
  double notes = 0;   // ms for the note records
  double assets = 0;  // ms for the asset records
};

Times run_bridge(const std::string& role, size_t records, size_t assets, const fs::path& file) {
  ::setenv(cloudkit::kContainerVariable, test_server_uri(role).c_str(), 1);
  Times times;
  auto start = Clock::now();
  upsert_notes(records);
  times.notes = ms_since(start);
  start = Clock::now();
  upsert_assets(assets, file);
  times.assets = ms_since(start);
  return times;
}

Times run_plain(const std::string& role, size_t records, size_t assets, const fs::path& file) {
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
             "CREATE INDEX ON records (workspace_id, seq); "
             "CREATE TABLE assets (id text PRIMARY KEY, bytes bytea NOT NULL)"));
  run(PQprepare(conn, "insert",
                "INSERT INTO records (record_name, record_type, entity_id, workspace_id, "
                "payload, revision, updated_at_ms, created_at_ms, modified_at_ms, change_tag) "
                "VALUES ($1, 'Note', $1, 'W', $2, 1, 1700000000000, $3, $3, $4)",
                4, nullptr));
  // The asset's bytes and its record in one statement.
  run(PQprepare(conn, "insert_asset",
                "WITH stored AS (INSERT INTO assets (id, bytes) VALUES ($3, $4::bytea)) "
                "INSERT INTO records (record_name, record_type, entity_id, workspace_id, "
                "payload, revision, updated_at_ms, created_at_ms, modified_at_ms, asset_id, "
                "change_tag) VALUES ($1, 'Asset', $1, 'W', $2, 1, 1700000000000, $5, $5, $3, $6)",
                6, nullptr));
  Times times;
  auto start = Clock::now();
  for (size_t i = 0; i < records; ++i) {
    const std::string name = "note:" + std::to_string(i);
    const std::string body = note_payload(i);
    const std::string now = std::to_string(1700000000000 + i);
    const std::string tag = std::to_string(i);
    const char* values[] = {name.c_str(), body.c_str(), now.c_str(), tag.c_str()};
    run(PQexecPrepared(conn, "insert", 4, values, nullptr, nullptr, 0));
  }
  times.notes = ms_since(start);
  start = Clock::now();
  for (size_t i = 0; i < assets; ++i) {
    const std::string name = "asset:W:" + std::to_string(i);
    const std::string body = asset_payload(i);
    const std::string id = "asset-bytes-" + std::to_string(i);
    // Read as the bridge reads it: the whole file, each time.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string now = std::to_string(1700000000000 + i);
    const std::string tag = std::to_string(i);
    const char* values[] = {name.c_str(), body.c_str(), id.c_str(),
                            bytes.data(), now.c_str(),  tag.c_str()};
    const int lengths[] = {0, 0, 0, static_cast<int>(bytes.size()), 0, 0};
    const int formats[] = {0, 0, 0, 1, 0, 0};
    run(PQexecPrepared(conn, "insert_asset", 6, values, lengths, formats, 0));
  }
  times.assets = ms_since(start);
  PQfinish(conn);
  return times;
}

// The file every asset record carries, written once into the temporary folder.
fs::path asset_file() {
  const fs::path file =
      fs::temp_directory_path() / ("kestova-bench-asset-" + std::to_string(::getpid()) + ".png");
  std::string bytes(kAssetBytes, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  return file;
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
  const size_t assets = std::max<size_t>(1, records / 10);
  const std::filesystem::path file = server::asset_file();
  std::vector<double> upserts, inserts, asset_upserts, asset_inserts;
  for (int run = 0; run < runs; ++run) {
    std::string error;
    const std::string ours = new_test_role("", &error);
    const std::string theirs = new_test_role("", &error);
    if (ours.empty() || theirs.empty()) die(error);
    // Alternate which one goes first, so that load from elsewhere weighs on both alike.
    server::Times bridge, plain;
    if (run % 2 == 0) {
      bridge = run_bridge(ours, records, assets, file);
      plain = run_plain(theirs, records, assets, file);
    } else {
      plain = run_plain(theirs, records, assets, file);
      bridge = run_bridge(ours, records, assets, file);
    }
    upserts.push_back(bridge.notes);
    inserts.push_back(plain.notes);
    asset_upserts.push_back(bridge.assets);
    asset_inserts.push_back(plain.assets);
  }
  std::filesystem::remove(file);
  const double ratio = median(upserts) / median(inserts);
  const double asset_ratio = median(asset_upserts) / median(asset_inserts);
  std::printf("CloudKit container on a PostgreSQL server, %zu records (median of %d runs):\n",
              records, runs);
  std::printf("  %-34s %9.1f ms   %-6s %8.1f ms   ratio %5.2f (goal: within 1.5x)\n",
              (std::to_string(records) + " upserts, one by one").c_str(), median(upserts), "libpq",
              median(inserts), ratio);
  std::printf("  %-34s %9.1f ms   %-6s %8.1f ms   ratio %5.2f (goal: within 1.5x)\n",
              (std::to_string(assets) + " asset upserts of " +
               std::to_string(server::kAssetBytes / 1024) + " KB")
                  .c_str(),
              median(asset_upserts), "libpq", median(asset_inserts), asset_ratio);
  return ratio <= 1.5 && asset_ratio <= 1.5;
}

}  // namespace kestova::bench
