// The plain records the sync engine's command bodies take and return. Values only; their JSON
// shapes belong to the command interface (src/commands/results.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kestova {

// What save_sync_debug_log is asked to write. Each member holds its value or the text that
// rejects the call once the body comes to need it (the path is checked before the content).
struct DebugLogRequest {
  Result<std::string> file_path;
  Result<std::string> content;
};

// An item of a linked workspace that a download could not bring in.
struct SyncProblem {
  // The item's path inside its workspace folder, else the name of its record.
  std::string item;
  std::string reason;
  // True for an item that could not be written here: it counts as a change still waiting and
  // every pass tries it again. False for a record that cannot be read, which waits for a new
  // version of itself.
  bool waiting = false;

  bool operator==(const SyncProblem&) const = default;
};

struct SyncStatus {
  std::string provider;     // "cloudkit"
  bool configured = false;  // false: changes can only be queued
  int64_t pending_changes = 0;
  std::vector<SyncProblem> not_synced;
  std::optional<std::string> problem;  // why a named container cannot be used
};

// A link of a note that points outside its workspace.
struct ExternalReference {
  std::filesystem::path note_path;
  std::string source;  // as written in the note
};

struct PortabilityReport {
  std::filesystem::path workspace_path;
  std::vector<ExternalReference> external_references;
};

}  // namespace kestova
