/*
 * Times writing note records one by one through the container's bridge functions and querying them
 * all back to a file, beside bare SQLite storing and selecting the same rows. Each run starts both
 * sides on emptied storage, and the medians of the write and read times are printed with their
 * ratios. The payload builders and upsert helpers have external linkage, while the timing code
 * stays private to this source. A failing call on either side ends the process with status 2, so
 * no figure comes from a partial run.
 */
#include "bench/container_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/stats.h"
#include "container/cloudkit_bridge.h"
#include "container/container.h"

namespace kestova::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kContainerId[] = "iCloud.com.orvanto.kestova";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

// The buffer takes the bridge's error text and is zeroed before each call, so a message printed on
// failure cannot be left from an earlier record. The name is passed twice, just as run_plain binds
// ?1 to both record_name and entity_id.
void upsert_notes(size_t records) {
  std::vector<char> buffer(4096);
  for (size_t i = 0; i < records; ++i) {
    std::fill(buffer.begin(), buffer.end(), '\0');
    const std::string name = "note:" + std::to_string(i);
    const std::string body = note_payload(i);
    if (notes_cloudkit_upsert(kContainerId, "Note", name.c_str(), name.c_str(), "W", body.c_str(),
                              "", 1, 1700000000000, buffer.data(), buffer.size()) != 0) {
      std::fprintf(stderr, "kestova_bench: upsert failed: %s\n", buffer.data());
      std::exit(2);
    }
  }
}

// Every record refers to the same `file`; only the names and the payload differ. Index 3 gives the
// record "asset:W:3" and the entity "asset-3", which is also the id inside the payload.
void upsert_assets(size_t count, const fs::path& file) {
  std::vector<char> buffer(4096);
  for (size_t i = 0; i < count; ++i) {
    std::fill(buffer.begin(), buffer.end(), '\0');
    const std::string name = "asset:W:" + std::to_string(i);
    const std::string entity = "asset-" + std::to_string(i);
    const std::string body = asset_payload(i);
    if (notes_cloudkit_upsert_asset(kContainerId, name.c_str(), entity.c_str(), "W", body.c_str(),
                                    file.c_str(), "", 1, 1700000000000, buffer.data(),
                                    buffer.size()) != 0) {
      std::fprintf(stderr, "kestova_bench: asset upsert failed: %s\n", buffer.data());
      std::exit(2);
    }
  }
}

// The hash field is just the index in decimal, not a digest of any file: index 7 gives
// contentSha256 "7", id "asset-7" and the path "Folder/picture 7.png".
std::string asset_payload(size_t i) {
  return R"({"contentSha256":")" + std::to_string(i) + R"(","id":"asset-)" + std::to_string(i) +
         R"(","relativePath":"Folder/picture )" + std::to_string(i) + R"(.png","workspaceId":"W"})";
}

// Inside the raw strings \n stays a backslash and an n, which JSON reads as a line break. The
// result depends on the index alone, so both sides of the benchmark store identical bodies.
std::string note_payload(size_t i) {
  return R"({"content":"# Note )" + std::to_string(i) +
         R"(\n\nA few lines of text that stand for a short note, written once and synced.\n",)"
         R"("id":"note-)" +
         std::to_string(i) + R"(","relativePath":"Folder/Note )" + std::to_string(i) +
         R"(.md","revisionCreatedAtMs":1700000000000,"revisionId":"rev-)" + std::to_string(i) +
         R"(","workspaceId":"W"})";
}

namespace {

// `db` may be null, and must not have been closed yet, since its last error is read here.
void die(const char* what, sqlite3* db) {
  std::fprintf(stderr, "kestova_bench: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
  std::exit(2);
}

// Filled by position, write before read, by both run_container and run_plain.
struct Times {
  double write_ms;
  double read_ms;
};

Times run_container(const fs::path& folder, size_t records) {
  ::setenv(cloudkit::kContainerVariable, folder.c_str(), 1);
  if (!notes_cloudkit_is_available()) die("the container folder cannot be made", nullptr);
  std::vector<char> buffer(4096);
  // The clock starts after the availability check, so that call is not counted as writing.
  const auto start = Clock::now();
  upsert_notes(records);
  const double write_ms = ms_since(start);
  // The answer goes beside the container folder, not into it: "container-0" gives
  // "container-0-query.json" in the parent.
  const fs::path out = folder.parent_path() / (folder.filename().string() + "-query.json");
  const auto query_start = Clock::now();
  if (notes_cloudkit_query(kContainerId, "Note", "", out.c_str(), buffer.data(), buffer.size()) !=
      0) {
    std::fprintf(stderr, "kestova_bench: query failed: %s\n", buffer.data());
    std::exit(2);
  }
  return {write_ms, ms_since(query_start)};
}

// The same rows with bare SQLite: one prepared insert, each row its own transaction, then one
// select of every row into memory.
Times run_plain(const fs::path& file, size_t records) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) die("open", db);
  // FULL makes each commit sync the write-ahead log, so every insert pays for a durable write.
  // CREATE TABLE fails if the table exists, hence the caller deletes the old database first.
  if (sqlite3_exec(db,
                   "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                   "CREATE TABLE records (seq INTEGER PRIMARY KEY, record_name TEXT UNIQUE, "
                   "record_type TEXT, entity_id TEXT, workspace_id TEXT, payload TEXT, "
                   "revision INTEGER, updated_at_ms INTEGER, change_tag TEXT)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    die("schema", db);
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO records (record_name, record_type, entity_id, workspace_id, "
                         "payload, revision, updated_at_ms, change_tag) VALUES (?1, 'Note', ?1, "
                         "'W', ?2, 1, 1700000000000, ?3)",
                         -1, &insert, nullptr) != SQLITE_OK) {
    die("prepare", db);
  }
  const auto start = Clock::now();
  for (size_t i = 0; i < records; ++i) {
    const std::string name = "note:" + std::to_string(i);
    const std::string body = note_payload(i);
    const std::string tag = std::to_string(i);
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, tag.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) die("insert", db);
    // Without the reset, binding the next row's values would be refused as misuse.
    sqlite3_reset(insert);
  }
  const double write_ms = ms_since(start);
  sqlite3_finalize(insert);

  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT record_name, entity_id, payload, change_tag FROM records "
                         "WHERE record_type = 'Note' ORDER BY seq",
                         -1, &select, nullptr) != SQLITE_OK) {
    die("prepare", db);
  }
  // Preparing the select is left out of the read time; stepping through it and copying the text
  // are counted.
  const auto query_start = Clock::now();
  std::vector<std::string> rows;
  while (sqlite3_step(select) == SQLITE_ROW) {
    std::string row;
    // None of the four columns can be NULL here, because the insert fills them all; a null pointer
    // must not reach the string append.
    for (int c = 0; c < 4; ++c)
      row += reinterpret_cast<const char*>(sqlite3_column_text(select, c));
    rows.push_back(std::move(row));
  }
  const double read_ms = ms_since(query_start);
  sqlite3_finalize(select);
  sqlite3_close(db);
  // The loop above ends on an error just as on the last row, so the count is what reveals a select
  // cut short. The database is already closed, hence the null handle.
  if (rows.size() != records) die("select", nullptr);
  return {write_ms, read_ms};
}

// A ratio above 1 means the container was slower: 300 ms against 200 ms prints 1.50.
void print(const char* label, double ours, double plain) {
  std::printf("  %-34s %9.1f ms   %-6s %8.1f ms   ratio %5.2f\n", label, ours, "sqlite", plain,
              ours / plain);
}

}  // namespace

// Returns true whatever the ratios, as these figures have no goal to miss.
bool bench_container(const fs::path& work, size_t records, int runs) {
  std::vector<double> upserts, queries, inserts, selects;
  for (int run = 0; run < runs; ++run) {
    const fs::path folder = work / ("container-" + std::to_string(run));
    fs::remove_all(folder);
    const fs::path plain = work / ("plain-" + std::to_string(run) + ".sqlite3");
    // The side files go with the database, so that no log of an earlier run is left beside a new
    // file. Removing a file that does not exist is not an error.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(plain.string() + suffix);
    // Alternate which one goes first, so that load from elsewhere weighs on both alike.
    Times ours{}, theirs{};
    // With five runs the container goes first in runs 0, 2 and 4, and SQLite in 1 and 3.
    if (run % 2 == 0) {
      ours = run_container(folder, records);
      theirs = run_plain(plain, records);
    } else {
      theirs = run_plain(plain, records);
      ours = run_container(folder, records);
    }
    upserts.push_back(ours.write_ms);
    queries.push_back(ours.read_ms);
    inserts.push_back(theirs.write_ms);
    selects.push_back(theirs.read_ms);
    fs::remove_all(folder);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(plain.string() + suffix);
  }
  std::printf("CloudKit container, %zu records (median of %d runs):\n", records, runs);
  const std::string upsert_label = std::to_string(records) + " upserts, one by one";
  print(upsert_label.c_str(), median(upserts), median(inserts));
  print("query of all of them to a file", median(queries), median(selects));
  return true;
}

}  // namespace kestova::bench
