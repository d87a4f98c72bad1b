// Records fetched from iCloud, whatever they hold: the payload readers, the way back from a
// workspace-relative path, and the reduction of Note records to the notes a download applies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "download/note_revisions.h"
#include "download/remote_payloads.h"
#include "fuzz/fuzz_check.h"

using kestova::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)kestova::read_remote_folder_payload(text);
  (void)kestova::read_remote_asset_payload(text);
  (void)kestova::read_remote_note_payload(text);

  const std::filesystem::path root = "/root";
  for (bool allow_root : {false, true}) {
    const auto resolved = kestova::resolve_workspace_relative_path(root, text, allow_root);
    if (!resolved.ok()) continue;
    check(kestova::path_starts_with(*resolved, root), "a resolved path lies inside the root");
    for (const std::string& component : kestova::path_components(*resolved)) {
      check(component != ".." && component != "." &&
                component.find('\0') == std::string::npos,
            "a resolved path never climbs or hides a cut");
    }
  }

  // Each line is the payload of one Note record.
  std::vector<kestova::CloudRecord> records;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == text.npos ? text.npos : end - start);
    records.push_back({std::string(line), std::nullopt, std::string("entity"),
                       "note:" + std::to_string(records.size()), std::nullopt});
    if (end == text.npos) break;
    start = end + 1;
  }
  const size_t count = records.size();
  const auto list = kestova::select_note_list(std::move(records));
  if (list.ok()) {
    check(list->notes.size() + list->stale <= count, "no record is applied twice");
  }
  return 0;
}
