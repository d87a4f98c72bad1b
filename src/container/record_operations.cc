// The record operations of the bridge over the container (folder or server): both upserts, the
// deletion and the query, each with its argument checks, deadline, test faults and answer texts.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json_file.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "container/cloudkit_bridge.h"
#include "container/cloudkit_error.h"
#include "container/container.h"
#include "container/container_files.h"
#include "container/record_store.h"

namespace kestova::cloudkit {
namespace {

namespace fs = std::filesystem;

// Used when the look-up of either kind of upsert times out, and when the save of a plain record
// does.
constexpr char kChangeTimeout[] =
    "CloudKit did not respond within 30 seconds. The change remains queued.";
// Used only once an asset upsert has reached its save; a look-up that times out for an asset still
// answers with kChangeTimeout.
constexpr char kAssetTimeout[] =
    "CloudKit did not respond within 30 seconds. The asset remains queued.";
constexpr char kDeleteTimeout[] =
    "CloudKit did not respond within 30 seconds while deleting workspace records.";
constexpr char kQueryTimeout[] = "CloudKit did not respond within 30 seconds.";

// A C string argument: null is the empty string; ill-formed UTF-8 is refused (nothing).
std::optional<std::string> argument(const char* text) {
  // Null and "" look the same to the callers, which refuse a missing required argument by testing
  // for empty. The empty optional means ill-formed text, which they refuse for every argument,
  // even one that may be left out.
  if (text == nullptr) return std::string();
  std::string value(text);
  if (!is_valid_utf8(value)) return std::nullopt;
  return value;
}

// Shares its name with the POSIX call from unistd.h. The entry points at global scope see both,
// and the text as first argument is what selects this one.
void write(const std::string& text, char* buffer, size_t size) {
  copy_message_to_buffer(text, buffer, size);
}

// The container, or the failure every operation answers without one.
std::optional<ContainerLocation> folder_or_report(char* buffer, size_t size) {
  // On failure the message is already in the buffer when this returns, so a caller has only its
  // status code left to return.
  auto folder = container_location();
  if (!folder) {
    write(describe_cloudkit_error(
              container_unreachable(std::string(kContainerVariable) + " is not set.")),
          buffer, size);
  }
  return folder;
}

// A record of type "Note" in workspace "w1" gives "This Note changed in iCloud ... (remote
// workspace: w1)". An empty type reads "This record", and a workspace that is not set reads
// "(missing)"; one that is set but empty is printed as it is.
std::string conflict_text(const StoredRecord& record) {
  return "This " + (record.record_type.empty() ? std::string("record") : record.record_type) +
         " changed in iCloud before this Mac uploaded its edit (remote workspace: " +
         record.workspace_id.value_or("(missing)") +
         "). The local edit is still preserved and requires conflict resolution.";
}

// Look-up and save in one write transaction: between them no other writer can change the
// record, so of two uploads from the same base exactly one is saved.
uint8_t upsert(UpsertRequest request, char* buffer, size_t size) {
  auto folder = folder_or_report(buffer, size);
  if (!folder) return NOTES_CLOUDKIT_FAILED;

  // Shared by the test fault, the opening of the store and the upsert call, so time spent in one
  // is gone for the next. The save hook below is handed a deadline of its own.
  const Deadline fetch_deadline;
  // A look-up that does not answer leaves the change queued as an error, not a time-out.
  if (auto fault = apply_test_faults(*folder, "fetch", fetch_deadline); !fault.ok()) {
    return report_store_error(fault.error(), kChangeTimeout, NOTES_CLOUDKIT_FAILED, buffer, size);
  }
  auto session = open_store(*folder, fetch_deadline);
  if (!session.ok()) {
    return report_store_error(session.error(), kChangeTimeout, NOTES_CLOUDKIT_FAILED, buffer, size);
  }
  // Only a fault file that is there can fail the save; without one the store may look up and
  // save in one exchange.
  const fs::path faults = test_fault_file(*folder);
  // The hook borrows `folder` by reference, so the store may call it only while this function
  // runs. When it is not set, the store has nothing to run between look-up and save.
  if (!faults.empty() && ::access(faults.c_str(), F_OK) == 0) {
    request.before_save = [&](const Deadline& save_deadline) {
      return apply_test_faults(*folder, "save", save_deadline);
    };
  }
  // Chosen before the call because the store tells only whether it failed while saving, not which
  // kind of record it was working on.
  const char* save_timeout = request.asset ? kAssetTimeout : kChangeTimeout;
  auto outcome = (*session)->upsert(request, fetch_deadline);
  if (!outcome.ok()) {
    const UpsertError& failed = outcome.error();
    // The same failure is answered differently on each side of this line. A time-out while saving
    // becomes NOTES_CLOUDKIT_TIMED_OUT with the text for the record's kind; one during the look-up
    // becomes NOTES_CLOUDKIT_FAILED with kChangeTimeout.
    if (failed.while_saving) {
      return report_store_error(failed.failure, save_timeout, NOTES_CLOUDKIT_TIMED_OUT, buffer,
                                size);
    }
    return report_store_error(failed.failure, kChangeTimeout, NOTES_CLOUDKIT_FAILED, buffer, size);
  }
  switch (outcome->verdict) {
    // The buffer carries a change tag here, not an error text, just as it does after a save; the
    // caller must look at the status to know which it holds. This verdict and the conflict both
    // rely on `existing` being set.
    case UpsertVerdict::kAlreadyStored:
      write(outcome->existing->change_tag, buffer, size);
      return NOTES_CLOUDKIT_ALREADY_STORED;
    case UpsertVerdict::kConflict:
      write(conflict_text(*outcome->existing), buffer, size);
      return NOTES_CLOUDKIT_FAILED;
    case UpsertVerdict::kSave:
      break;
  }
  write(outcome->change_tag, buffer, size);
  return NOTES_CLOUDKIT_DONE;
}

std::string parse_error_text(const nlohmann::json::parse_error& error) {
  std::string_view text = error.what();
  if (auto end = text.find("] "); text.starts_with("[json.exception") && end != text.npos) {
    text.remove_prefix(end + 2);
  }
  return "The record names could not be read as JSON: " + std::string(text);
}

// Appends one string member to an object that the caller has opened. `out` must not be empty,
// since its last character decides about the comma: after "{" the key follows directly, after a
// finished value, which ends in a quote, a comma comes first. The key is not escaped, so pass only
// plain literals.
void append_key(std::string& out, const char* key, const std::string& value) {
  out += out.back() == '{' ? "\"" : ",\"";
  out += key;
  out += "\":";
  // Ill-formed bytes in a stored value are converted rather than failing the answer, so one bad
  // record does not block the others.
  append_json_string(out, is_valid_utf8(value) ? value : lossy_utf8(value));
}

// The asset file of `record` that may be handed out; a record naming any other file loses its
// file (the reader then refuses it as an asset without data) and is reported once per process.
std::optional<fs::path> handed_out_asset(const fs::path& asset_folder, const StoredRecord& record) {
  // The caller must have checked that the record has an asset file; it is dereferenced here
  // without a test.
  auto file = asset_file_inside(asset_folder, *record.asset_file);
  if (file.ok()) return std::move(*file);
  static std::mutex mutex;
  // Never freed: a sync pass may still read records while the process ends.
  static auto& reported = *new std::set<std::pair<std::string, std::string>>;
  std::lock_guard lock(mutex);
  // The insertion succeeds only for a new pair of record and file, which keeps repeated syncs from
  // printing the same line. If the record later names another refused file, that one is reported
  // too.
  if (reported.emplace(record.record_name, record.asset_file->native()).second) {
    std::fprintf(stderr,
                 "Kestova: the container's record %s is invalid: its asset file %s is not handed "
                 "out because %s.\n",
                 record.record_name.c_str(), record.asset_file->c_str(), file.message().c_str());
  }
  return std::nullopt;
}

// The keys of one record of a query result (the caller opens and closes the object).
void append_record_keys(std::string& out, const StoredRecord& record, const fs::path& asset_folder) {
  // The payload must be present. The plain query skips records without one before it gets here,
  // and the store's changes() promises to return only records that have one. The remaining keys
  // are left out when they have no value, never written as null or "".
  append_key(out, "payloadJson", *record.payload);
  if (!record.record_name.empty()) append_key(out, "recordName", record.record_name);
  if (record.entity_id && !record.entity_id->empty()) append_key(out, "entityId", *record.entity_id);
  if (!record.change_tag.empty()) append_key(out, "recordChangeTag", record.change_tag);
  if (record.asset_file) {
    if (auto file = handed_out_asset(asset_folder, record)) append_key(out, "assetPath", file->string());
  }
}

// What both queries do first: the container, the test faults, the store opened before
// `deadline`. The session, or the answer to the first failure with its text in `message`.
Result<std::unique_ptr<StoreSession>, uint8_t> open_for_query(const Deadline& deadline,
                                                              char* message, size_t message_size) {
  auto folder = folder_or_report(message, message_size);
  if (!folder) return NOTES_CLOUDKIT_FAILED;
  if (auto fault = apply_test_faults(*folder, "query", deadline); !fault.ok()) {
    return report_store_error(fault.error(), kQueryTimeout, NOTES_CLOUDKIT_TIMED_OUT, message,
                              message_size);
  }
  auto session = open_store(*folder, deadline);
  if (!session.ok()) {
    return report_store_error(session.error(), kQueryTimeout, NOTES_CLOUDKIT_TIMED_OUT, message,
                              message_size);
  }
  // The session has a single owner, so it is moved out of the local result; a copy would not
  // compile.
  return std::move(*session);
}

// What both queries do last: their answer written whole to the caller's file.
uint8_t save_query_result(const std::string& output, const std::string& out, char* message,
                          size_t message_size) {
  // Both queries get here only after their read has succeeded, so a failed read leaves the
  // caller's file as it was.
  if (auto written = write_file_atomically(output, out); !written.ok()) {
    write(
        written.message().empty() ? "CloudKit query result could not be saved." : written.message(),
        message, message_size);
    return NOTES_CLOUDKIT_FAILED;
  }
  return NOTES_CLOUDKIT_DONE;
}

}  // namespace
}  // namespace kestova::cloudkit

using namespace kestova::cloudkit;  // NOLINT: the C entry points below only forward

extern "C" {

bool notes_cloudkit_is_available(void) { return container_is_available(); }

// The container identifier is only checked for being present; the store that is opened comes from
// container_location(). Workspace, payload and base tag may be null or empty, but not ill-formed.
uint8_t notes_cloudkit_upsert(const char* container_identifier, const char* record_type,
                              const char* record_name, const char* entity_identifier,
                              const char* workspace_identifier, const char* payload_json,
                              const char* base_change_tag, int64_t revision, int64_t updated_at_ms,
                              char* message, size_t message_size) {
  auto container = argument(container_identifier);
  auto type = argument(record_type);
  auto name = argument(record_name);
  auto entity = argument(entity_identifier);
  auto workspace = argument(workspace_identifier);
  auto payload = argument(payload_json);
  auto base = argument(base_change_tag);
  if (!container || container->empty() || !type || type->empty() || !name || name->empty() ||
      !entity || entity->empty() || !workspace || !payload || !base) {
    write("CloudKit received an incomplete record.", message, message_size);
    return NOTES_CLOUDKIT_FAILED;
  }
  // The values are matched by position. Entity, workspace and payload are all strings, and
  // revision and time are both integers, so a changed field order in the request types could swap
  // them without a compile error. The empty braces mean no asset file.
  return upsert({*type, *name, {*entity, *workspace, *payload, revision, updated_at_ms, {}}, *base},
                message, message_size);
}

uint8_t notes_cloudkit_upsert_asset(const char* container_identifier, const char* record_name,
                                    const char* entity_identifier, const char* workspace_identifier,
                                    const char* payload_json, const char* file_path,
                                    const char* base_change_tag, int64_t revision,
                                    int64_t updated_at_ms, char* message, size_t message_size) {
  auto container = argument(container_identifier);
  auto name = argument(record_name);
  auto entity = argument(entity_identifier);
  auto workspace = argument(workspace_identifier);
  // Only a null payload becomes an empty JSON object; an empty string is passed on as empty.
  auto payload =
      payload_json == nullptr ? std::optional<std::string>("{}") : argument(payload_json);
  auto path = argument(file_path);
  auto base = argument(base_change_tag);
  if (!container || container->empty() || !name || name->empty() || !entity || entity->empty() ||
      !path || path->empty() || !workspace || !payload || !base) {
    write("CloudKit received an incomplete asset record.", message, message_size);
    return NOTES_CLOUDKIT_FAILED;
  }
  // A relative path is resolved against the current directory here, so that the check below and
  // the store work on the same full path.
  const fs::path file = fs::absolute(*path);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    write("The asset file no longer exists.", message, message_size);
    return NOTES_CLOUDKIT_FAILED;
  }
  // The type is fixed, which is why this entry point takes none. The last value sets `asset`,
  // which makes upsert use the asset's time-out text for the save.
  return upsert(
      {"Asset", *name, {*entity, *workspace, *payload, revision, updated_at_ms, file}, *base, true},
      message, message_size);
}

uint8_t notes_cloudkit_delete_records(const char* container_identifier,
                                      const char* record_names_json, char* message,
                                      size_t message_size) {
  using nlohmann::json;
  auto container = argument(container_identifier);
  std::optional<std::string> parse_error;
  // Stays a JSON null when parsing throws, so the is_array test below catches unreadable text as
  // well as valid JSON of another kind. Only the first has a parse error to show; the second gets
  // the general text.
  json names;
  try {
    // A null argument is parsed as "", which is a parse error like any other.
    names = json::parse(record_names_json == nullptr ? "" : record_names_json);
  } catch (const json::parse_error& error) {
    parse_error = parse_error_text(error);
  }
  if (!container || container->empty() || !names.is_array()) {
    write(parse_error.value_or("CloudKit received invalid record IDs for deletion."), message,
          message_size);
    return NOTES_CLOUDKIT_FAILED;
  }
  std::vector<std::string> record_names;
  // Every name is checked before the store is opened, so a list such as ["a", ""] is refused whole
  // and "a" is not deleted.
  for (const json& item : names) {
    if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
      write("CloudKit received an invalid record ID for deletion.", message, message_size);
      return NOTES_CLOUDKIT_FAILED;
    }
    record_names.push_back(item.get<std::string>());
  }
  // An empty list succeeds even when no container is set, because the container is looked up only
  // after this.
  if (record_names.empty()) return NOTES_CLOUDKIT_DONE;

  auto folder = folder_or_report(message, message_size);
  if (!folder) return NOTES_CLOUDKIT_FAILED;
  const Deadline deadline;
  // The first failure is kept in `deleted` and skips the steps after it. Without the commit
  // nothing is deleted: the session ends with this block, and a folder's session then rolls back
  // its open transaction.
  StoreStatus deleted = apply_test_faults(*folder, "delete", deadline);
  if (deleted.ok()) {
    auto session = open_store(*folder, deadline);
    deleted = session.status();
    if (deleted.ok()) deleted = (*session)->begin_write(deadline);
    if (deleted.ok()) deleted = (*session)->delete_records(record_names);
    if (deleted.ok()) deleted = (*session)->commit();
  }
  if (!deleted.ok()) {
    return report_store_error(deleted.error(), kDeleteTimeout, NOTES_CLOUDKIT_TIMED_OUT, message,
                              message_size);
  }
  return NOTES_CLOUDKIT_DONE;
}

uint8_t notes_cloudkit_query(const char* container_identifier, const char* record_type,
                             const char* workspace_identifier, const char* output_path,
                             char* message, size_t message_size) {
  auto container = argument(container_identifier);
  auto type = argument(record_type);
  auto workspace = argument(workspace_identifier);
  auto output = argument(output_path);
  if (!container || container->empty() || !type || type->empty() || !output || output->empty() ||
      !workspace) {
    write("CloudKit received an incomplete query.", message, message_size);
    return NOTES_CLOUDKIT_FAILED;
  }
  const Deadline deadline;
  auto opened = open_for_query(deadline, message, message_size);
  if (!opened.ok()) return opened.error();
  StoreSession& session = **opened;
  std::string out = "[";
  // An empty workspace identifier asks for the records of every workspace, so it must reach the
  // store as no filter rather than as a filter on "".
  const std::optional<std::string> only =
      workspace->empty() ? std::nullopt : std::optional<std::string>(*workspace);
  auto read = session.query(*type, only, deadline, [&](const StoredRecord& record) {
    if (!record.payload) return;  // not a record this program saved
    // A length of 1 means only the opening "[" is there. Two records give "[{...},{...}", and a
    // record skipped above leaves no stray comma, because the text is tested and not a count of
    // records.
    out += out.size() == 1 ? "{" : ",{";
    append_record_keys(out, record, session.asset_folder());
    out += "}";
  });
  if (!read.ok()) {
    return report_store_error(read.error(), kQueryTimeout, NOTES_CLOUDKIT_TIMED_OUT, message,
                              message_size);
  }
  out += "]";
  return save_query_result(*output, out, message, message_size);
}

// Unlike the plain query, this one requires a workspace. The token may be null or empty, which
// asks for every record of the workspace.
uint8_t notes_cloudkit_query_changes(const char* container_identifier,
                                     const char* workspace_identifier, const char* change_token,
                                     const char* output_path, char* message,
                                     size_t message_size) {
  auto container = argument(container_identifier);
  auto workspace = argument(workspace_identifier);
  auto token = argument(change_token);
  auto output = argument(output_path);
  if (!container || container->empty() || !workspace || workspace->empty() || !token ||
      !output || output->empty()) {
    write("CloudKit received an incomplete query.", message, message_size);
    return NOTES_CLOUDKIT_FAILED;
  }
  const Deadline deadline;
  auto opened = open_for_query(deadline, message, message_size);
  if (!opened.ok()) return opened.error();
  StoreSession& session = **opened;
  auto read = session.changes(*workspace, *token, deadline);
  if (!read.ok()) {
    return report_store_error(read.error(), kQueryTimeout, NOTES_CLOUDKIT_TIMED_OUT, message,
                              message_size);
  }
  const WorkspaceChanges& changes = *read;
  std::string out = "{";
  append_key(out, "changeToken", changes.position);
  // Written by hand because append_key would quote the value. The leading comma is right because
  // changeToken always comes before it.
  out += ",\"changeTokenExpired\":";
  out += changes.position_known ? "false" : "true";
  out += ",\"records\":[";
  bool first = true;
  for (const StoredRecord& record : changes.records) {
    out += first ? "{" : ",{";
    first = false;
    append_record_keys(out, record, session.asset_folder());
    // The answer mixes records of all types, so each one has to name its own; the plain query asks
    // for a single type and leaves this key out.
    append_key(out, "recordType", record.record_type);
    out += "}";
  }
  out += "],\"deletedRecordNames\":[";
  first = true;
  for (const std::string& name : changes.removed) {
    if (!first) out += ",";
    first = false;
    // These are bare array elements without keys, so append_key does not fit, but ill-formed names
    // get the same conversion as there.
    kestova::append_json_string(out,
                                kestova::is_valid_utf8(name) ? name : kestova::lossy_utf8(name));
  }
  out += "]}";
  return save_query_result(*output, out, message, message_size);
}

}  // extern "C"
