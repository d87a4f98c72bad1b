// How a command's answer travels to the page. A body's value becomes one compact JSON text: no
// whitespace between tokens, records as objects with every field in its fixed order (absent
// optional values as null), integers in decimal, doubles in the shortest form that reads back
// as the same value (non-finite ones as null), strings with ill-formed UTF-8 replaced by U+FFFD.
// Encoding never fails. A body's error text travels unchanged.
//
// Pure functions; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_file.h"
#include "base/result.h"
#include "library/note_conflicts.h"
#include "library/records.h"
#include "sync/records.h"
#include "workspaces/records.h"

namespace kestova {

// What a command answers: the JSON text it resolves with, or the text it is rejected with.
using Answer = Result<std::string>;

// Compact JSON text of a value. Object members keep the value's own order: byte order of the
// keys for `json` (stored documents), insertion order for `ordered_json` (records).
std::string compact_json(const json& value);
std::string compact_json(const ordered_json& value);

// The shortest decimal text that reads back as `value` ("0.1", "1e+21", "5"); finite only.
std::string shortest_double(double value);

// A string as a quoted JSON string with the standard escapes; ill-formed UTF-8 replaced.
std::string quoted_json_string(std::string_view text);

// The records as JSON values with their fields in order. Records declared with their bodies
// bring a to_json of the same form, which encode_result finds beside the record.
ordered_json to_json(const MarkdownFile& file);
ordered_json to_json(const FolderNode& node);
ordered_json to_json(const DeleteFileResult& result);
ordered_json to_json(const FolderPathResult& result);
ordered_json to_json(const AttachmentFileInfo& info);
ordered_json to_json(const AttachmentCopyResult& result);
ordered_json to_json(const SyncStatus& status);
ordered_json to_json(const StoredNoteConflict& conflict);
ordered_json to_json(const PortabilityReport& report);
ordered_json to_json(const RemoteWorkspace& workspace);
ordered_json to_json(const ICloudInventoryEntry& entry);
ordered_json to_json(const ICloudFolderInventory& inventory);

template <class T>
ordered_json to_json(const std::vector<T>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& item : list) out.push_back(to_json(item));
  return out;
}

// Null when absent.
template <class T>
ordered_json to_json(const std::optional<T>& value) {
  return value ? to_json(*value) : ordered_json(nullptr);
}

// The answer texts of the result kinds: flags, texts, paths (as text), stored JSON values
// (as they are), and records, lists and optional records (as above).
std::string encode_result(bool flag);
std::string encode_result(const std::string& text);
std::string encode_result(const std::filesystem::path& path);
std::string encode_result(const json& stored);
// Note summaries are the longest answers (a folder of thousands of notes), so they are written
// straight into the text, with the same bytes as compact_json(to_json(...)).
std::string encode_result(const MarkdownFile& file);
std::string encode_result(const std::vector<MarkdownFile>& files);
template <class T>
std::string encode_result(const T& record) {
  return compact_json(to_json(record));
}

// The answer of a body: its encoded value, or its error text unchanged.
template <class T>
Answer answer(const Result<T>& result) {
  if (!result.ok()) return result.error();
  return encode_result(*result);
}
// A body without a value answers true.
Answer answer(const Status& status);

}  // namespace kestova
