// The CloudKit bridge's container against plain SQLite: upserts of new records one by one, and
// a query of all of them, each beside the same work done with bare SQLite statements (same
// journal mode and durability) in the same run.
#pragma once

#include <cstddef>
#include <filesystem>

namespace kestova::bench {

// Prints the two figures; true (nothing is held to a goal yet).
bool bench_container(const std::filesystem::path& work, size_t records, int runs);

}  // namespace kestova::bench
