// The CloudKit bridge's container against plain SQLite: upserts of new records one by one, and
// a query of all of them, each beside the same work done with bare SQLite statements (same
// journal mode and durability) in the same run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kestova::bench {

// Prints the two figures; true (nothing is held to a goal yet).
bool bench_container(const std::filesystem::path& work, size_t records, int runs);

// The payload of note `i`, of the size a short note's revision has.
std::string note_payload(size_t i);

// Upserts notes 0 to `records` - 1 one by one through the bridge into the container the
// environment names; ends the process with the bridge's message when one fails.
void upsert_notes(size_t records);

// The payload of asset record `i` (the attachment's place and hash).
std::string asset_payload(size_t i);

// Upserts asset records 0 to `count` - 1 one by one through the bridge, each carrying `file`;
// ends the process with the bridge's message when one fails.
void upsert_assets(size_t count, const std::filesystem::path& file);

// The container on the PostgreSQL server of scripts/test-postgres (KESTOVA_TEST_PG_*): upserts
// of new records one by one against plain libpq inserts of the same rows on the same server (goal:
// within 1.5x), then upserts of new asset records, each with its file, against plain inserts of
// the same rows and bytes. False when the goal is missed or there is no server.
bool bench_server_container(size_t records, int runs);

}  // namespace kestova::bench
