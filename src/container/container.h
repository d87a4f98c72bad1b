// Where the container lives, how long the bridge waits for it, and the test hooks that make it
// misbehave on purpose.
//
// The container is the folder named by KESTOVA_CLOUDKIT_CONTAINER, or the PostgreSQL server that
// the variable names with a connection URI ("postgresql://..." or "postgres://...", see
// server_store.h). Only the availability check creates a folder; every operation after that reports
// a missing folder as an unreachable container (a transient failure) instead of starting an empty
// one, which the sync engine would read as every workspace deleted remotely.
//
// Test hooks (tests set them; nothing else does):
// - KESTOVA_CLOUDKIT_TEST_DEADLINE_MS shortens the 30-second deadline of every wait; the texts
//   still say 30 seconds.
// - The fault file "test-faults.json" in the container folder (for a server container, the file
//   that KESTOVA_CLOUDKIT_TEST_FAULTS names, which a folder container also prefers when it is
//   set), read by every operation of every process:
//     {"offline": true,                      every operation fails as a network failure
//      "timeouts": ["fetch", "save", ...],   these operations never answer (wait out the deadline)
//      "latencyMs": 250,                     every operation waits this long first
//      "errors": {"count": 2, "operations": ["save"], "description": "...", "domain": "...",
//                 "code": 7, "failureReason": "...", "retryAfterSeconds": 3}}
//   The "errors" entry fails the next `count` matching operations (all operations when
//   "operations" is missing) with that error, counting across processes.
//   Operation names: "fetch" (an upsert's look-up), "save", "delete", "query",
//   "fetchSubscriptions", "saveSubscriptions".
//
// Threads: any.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "container/cloudkit_error.h"

namespace kestova::cloudkit {

inline constexpr char kContainerVariable[] = "KESTOVA_CLOUDKIT_CONTAINER";
inline constexpr char kTestDeadlineVariable[] = "KESTOVA_CLOUDKIT_TEST_DEADLINE_MS";
inline constexpr char kTestFaultFile[] = "test-faults.json";
inline constexpr char kTestFaultFileVariable[] = "KESTOVA_CLOUDKIT_TEST_FAULTS";

// What KESTOVA_CLOUDKIT_CONTAINER names: a folder, or a server by its connection URI.
struct ContainerLocation {
  std::filesystem::path folder;  // empty for a server
  std::string server_uri;        // empty for a folder
  bool is_server() const { return !server_uri.empty(); }
};

// True when the text is a PostgreSQL connection URI rather than a folder.
bool is_server_uri(const std::string& text);

// The container, or nothing when the variable is unset or empty. A folder is made absolute.
std::optional<ContainerLocation> container_location();

// The container folder as an absolute path, or nothing when the variable is unset or empty or
// names a server.
std::optional<std::filesystem::path> container_folder();

// The test fault file that applies to the container.
std::filesystem::path test_fault_file(const ContainerLocation& container);

// True when the variable names a folder that exists, or that could be created with mode 0700,
// and that this process may write; or a server URI that libpq can read (nothing is connected).
bool container_is_available();

// Why the folder the variable names cannot be used, for the user: "The sync container {path}
// cannot be used: {reason}." with the system's reason (or "it is not a folder"). Nothing when the
// variable is unset or empty, or when the folder can be used. Creates the folder as the check does.
std::optional<std::string> container_problem();

// The time every wait of the bridge may take: 30 s, or the test hook's shorter value.
std::chrono::milliseconds operation_deadline();

// The time one operation may run before its caller stops waiting.
class Deadline {
 public:
  Deadline() : end_(std::chrono::steady_clock::now() + operation_deadline()) {}
  std::chrono::milliseconds remaining() const;
  bool passed() const { return remaining().count() <= 0; }
  // Blocks until the deadline has passed.
  void wait_out() const;

 private:
  std::chrono::steady_clock::time_point end_;
};

// Applies the fault file to `operation`: waits the added latency, and fails the operation as the
// file says (a time-out waits out the deadline first). Ok when there is no fault file or it
// names no fault for the operation.
StoreStatus apply_test_faults(const ContainerLocation& container, const std::string& operation,
                              const Deadline& deadline);

}  // namespace kestova::cloudkit
