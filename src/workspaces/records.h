// The plain records the iCloud provider's command bodies return. Values only; their JSON shapes
// belong to the command interface (src/commands/results.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestova {

struct RemoteWorkspace {
  std::string id;
  std::string name;
  std::optional<std::filesystem::path> local_path;  // the local root linked to `id`, if any
};

enum class InventoryKind { kFolder, kNote, kFile };

// The kind as the inventory's answer and its order name it.
inline const char* inventory_kind_name(InventoryKind kind) {
  switch (kind) {
    case InventoryKind::kFolder:
      return "folder";
    case InventoryKind::kNote:
      return "note";
    case InventoryKind::kFile:
      return "file";
  }
  return "file";
}

struct ICloudInventoryEntry {
  std::string path;  // relative to the workspace
  InventoryKind kind = InventoryKind::kFile;
  std::optional<int64_t> last_edited_at_ms;  // notes only
};

struct ICloudFolderInventory {
  std::string workspace_id;
  std::string workspace_name;
  std::vector<ICloudInventoryEntry> entries;
};

}  // namespace kestova
