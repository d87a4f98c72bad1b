// Decoding a command's `request` into the typed arguments its body takes, so that no body reads
// raw JSON. A value may stand at the top level of the request or inside "request" and "args"
// wrappers (commands/request_lookup.h has the lookup rule). A missing value, or one of the wrong
// JSON type, rejects the call with "Missing {key} request value."; a body that checks something
// before it needs a value receives that value as a Result, so the rejections keep their order.
//
// Each decoder takes the request by value and moves the strings and values it returns out of
// it, so a note's text travels from the page's call to the body without a copy: callers hand
// over the request they own with std::move (a caller that passes a request it keeps pays for
// one copy of it).
//
// Pure functions of the request; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_file.h"
#include "base/result.h"
#include "commands/results.h"
#include "library/records.h"
#include "sync/records.h"

namespace kestova {

// The string under `key`, or "Missing {key} request value.".
Result<std::string> request_text(json request, std::string_view key);

// The JSON value of any type under `key`, or "Missing {key} request value.".
Result<json> request_member(json request, std::string_view key);

// write_file's request: "filePath", then "content", and "expectedContent" when it is there.
Result<WriteFileRequest> decode_write_file_request(json request);

// rename_note's request: "filePath", then "fileName".
Result<RenameNoteRequest> decode_rename_note_request(json request);

// move_note's request: "filePath", then "targetFolderPath".
Result<MoveNoteRequest> decode_move_note_request(json request);

// search_notes's query: "query", the empty text when there is none.
std::string decode_search_query(json request);

// create_folder's request: "folderName", then "parentFolderPath".
Result<CreateFolderRequest> decode_create_folder_request(json request);

// rename_folder's request: "folderPath", then "folderName".
Result<RenameFolderRequest> decode_rename_folder_request(json request);

// move_folder's request: "folderPath", then "targetFolderPath".
Result<MoveFolderRequest> decode_move_folder_request(json request);

// save_image_to_note_folder's request: "notePath", "fileName", "folderName", then "data" (the
// image's bytes in Base64, standard alphabet), refused with "The image data is not Base64.".
Result<ImageSaveRequest> decode_save_image_request(json request);

// reorder_roots's request: the strings of the array "orderedRootPaths" (other elements
// skipped), or "Missing orderedRootPaths request value." when it is absent or not an array.
Result<std::vector<std::string>> decode_ordered_root_paths(json request);

// import_markdown_files's request: "targetFolderPath", then "mode"; "sourcePaths" only as a
// member of the request object itself.
Result<ImportMarkdownRequest> decode_import_markdown_request(json request);

// set_telemetry_enabled's choice: the value of "enabled" (by the lookup rule), else the request
// itself; a bool as it is, anything else read leniently (a bool under "enabled", "value" or
// "args", at any depth), false when nothing is found. The page sends {"enabled": bool}; the
// lenient reading, this setting's alone, keeps accepting the older shapes ({"value": true}, or
// the choice wrapped again under "enabled" or "args"). It reads only bools, so it borrows the
// request, and walks without recursing.
bool decode_telemetry_enabled(const json& request);

// save_sync_debug_log's request: "filePath" and "content".
DebugLogRequest decode_debug_log_request(json request);

// `body` with the decoded value, or the decoding's rejection.
template <class T, class Body>
Answer with_decoded(Result<T> decoded, Body&& body) {
  if (!decoded.ok()) return decoded.error();
  return std::forward<Body>(body)(std::move(*decoded));
}

}  // namespace kestova
