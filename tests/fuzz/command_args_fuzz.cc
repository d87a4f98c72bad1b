// Command-argument decoding over any arguments text the page could send: every command's
// declared arguments taken from it, and every typed request decoded from it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_args.h"
#include "commands/command_table.h"
#include "commands/request_lookup.h"
#include "commands/requests.h"
#include "fuzz/fuzz_check.h"
#include "library/watch_state.h"

namespace {

using kestova::json;
using kestova::fuzz::check;

// A missing or mistyped value is always answered with this one form.
template <class T>
void check_missing(const kestova::Result<T>& result, std::string_view key) {
  if (result.ok()) return;
  // The wording is compared in full, so for the key "content" the one accepted failure text is
  // "Missing content request value." A value that was read passes whatever it holds.
  check(result.message() == "Missing " + std::string(key) + " request value.",
        "a request value that cannot be read is reported as missing, by its key");
}

void decode_every_request(const json& request) {
  for (const char* key : {"filePath", "folderPath", "content", "metadata", "state", "query"}) {
    check_missing(kestova::request_text(request, key), key);
    check_missing(kestova::request_member(request, key), key);
    const json* found = kestova::find_request_value(request, key);
    // Both lookups must agree on presence for the same key: a null pointer from one has to go with
    // a failed result from the other.
    check(kestova::request_member(request, key).ok() == (found != nullptr),
          "request_member finds what the lookup rule finds");
  }
  // The body is itself a result inside the decoded request, so a write request can decode while
  // its content is missing. It is reached only once the outer result is ok; the rename and move
  // requests below work the same way.
  const auto write = kestova::decode_write_file_request(request);
  if (write.ok()) check_missing(write->content, "content");
  const auto rename = kestova::decode_rename_note_request(request);
  if (rename.ok()) check_missing(rename->file_name, "fileName");
  const auto move = kestova::decode_move_note_request(request);
  if (move.ok()) check_missing(move->target_folder_path, "targetFolderPath");
  (void)kestova::decode_search_query(request);
  (void)kestova::decode_create_folder_request(request);
  (void)kestova::decode_rename_folder_request(request);
  (void)kestova::decode_move_folder_request(request);
  // Here the outer result itself must fail in the missing form. The calls around it have their
  // results dropped and only have to return for every input.
  check_missing(kestova::decode_ordered_root_paths(request), "orderedRootPaths");
  (void)kestova::decode_import_markdown_request(request);
  (void)kestova::decode_telemetry_enabled(request);
  (void)kestova::decode_debug_log_request(request);
  (void)kestova::decode_attachment_request(request);
  (void)kestova::decode_attachment_copy_request(request);
  (void)kestova::describe_json_value(request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first run and kept for the whole process, so no input pays for it again; being
  // const, it also starts every run the same.
  static const kestova::ManagedState state{
      std::make_shared<kestova::LibraryContext>(), std::make_shared<kestova::WatchState>(), {}};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const json args = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, text that is not JSON comes back as a discarded value. An exception
  // leaving this function would end the run as a crash.
  if (args.is_discarded()) return 0;

  for (const kestova::Command& command : kestova::command_table()) {
    const std::string name(command.name);
    kestova::CommandArgs taken;
    kestova::CommandCall call{name, args, nullptr, nullptr};
    const kestova::Status status = kestova::take_args(name, command.args, call, state, taken);
    if (!status.ok()) {
      // A refusal for any other reason, such as a state that could not be found, has no such
      // prefix and aborts the run.
      check(status.message().starts_with("invalid args `"),
            "with the state managed, only the page's own arguments can be refused");
    }
  }
  decode_every_request(args);
  // The object and contains tests must come first: indexing a const json value with an absent key
  // is undefined behaviour, not an insertion.
  if (args.is_object() && args.contains("request")) decode_every_request(args["request"]);
  return 0;
}
