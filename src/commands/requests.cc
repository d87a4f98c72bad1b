#include "commands/requests.h"

#include "library/request.h"

namespace kestova {

Result<std::string> request_text(const json& request, std::string_view key) {
  return request_string(request, std::string(key));
}

Result<json> request_member(const json& request, std::string_view key) {
  auto value = find_request_value(request, std::string(key));
  if (!value) return fail("Missing " + std::string(key) + " request value.");
  return std::move(*value);
}

Result<WriteFileRequest> decode_write_file_request(const json& request) {
  auto file_path = request_text(request, "filePath");
  if (!file_path.ok()) return file_path.error();
  return WriteFileRequest{std::move(*file_path), request_text(request, "content")};
}

Result<RenameNoteRequest> decode_rename_note_request(const json& request) {
  auto file_path = request_text(request, "filePath");
  if (!file_path.ok()) return file_path.error();
  return RenameNoteRequest{std::move(*file_path), request_text(request, "fileName")};
}

Result<MoveNoteRequest> decode_move_note_request(const json& request) {
  auto file_path = request_text(request, "filePath");
  if (!file_path.ok()) return file_path.error();
  return MoveNoteRequest{std::move(*file_path), request_text(request, "targetFolderPath")};
}

std::string decode_search_query(const json& request) {
  auto query = request_text(request, "query");
  return query.ok() ? std::move(*query) : std::string();
}

DebugLogRequest decode_debug_log_request(const json& request) {
  return {request_text(request, "filePath"), request_text(request, "content")};
}

}  // namespace kestova
