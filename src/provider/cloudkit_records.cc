/*
 * Fetches and deletes CloudKit records through the bridge and turns its JSON answers into records.
 * Both fetches go the same way: the arguments become C strings, run_query has the bridge write a
 * temporary file and reads it back, and a parser checks the text. A plain query answers a list,
 * read as a stream of events; a change query answers one object, read as a whole document.
 * Failures come back as results, and exceptions thrown for a wrong field type are caught within
 * the parser.
 */
#include "provider/cloudkit_records.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/json_file.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "container/cloudkit_bridge.h"
#include "provider/cloudkit_calls.h"
#include "provider/cloudkit_provider.h"

namespace kestova {

namespace {

// Reads the result file as events, so that a field given twice is noticed (a parsed document
// keeps only one of the two values).
class RecordReader : public nlohmann::json_sax<json> {
 public:
  // The last element is the record being filled; the list is only handed out when the whole text
  // was accepted.
  std::vector<CloudRecord> records;
  std::string error;

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value_of_kind("a boolean"); }
  bool number_integer(number_integer_t) override { return value_of_kind("a number"); }
  bool number_unsigned(number_unsigned_t) override { return value_of_kind("a number"); }
  bool number_float(number_float_t, const string_t&) override { return value_of_kind("a number"); }
  bool string(string_t& text) override { return value(&text); }
  bool binary(binary_t&) override { return value_of_kind("binary data"); }

  bool start_object(std::size_t) override {
    // Depth 1 is the inside of the list, so this object is a new record. Clearing the seen fields
    // here lets the next record use the same names again.
    if (depth_ == 1) {
      records.emplace_back();
      seen_ = 0;
      ++depth_;
      return true;
    }
    // Anywhere else an object passes only under an ignored key, where the depth rises to 3 or more
    // until it closes.
    if (!value_of_kind("an object")) return false;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    // The depth is lowered first, so 1 here means a record has just closed; an object nested under
    // an ignored key leaves it at 2 or more and needs no payload.
    if (depth_ == 1 && (seen_ & kPayload) == 0) {
      return refuse("missing field `payloadJson`");
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    // An array directly in the list is refused here, which keeps depth 2 reserved for the inside
    // of a record.
    if (!value_of_kind("an array")) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Keys deeper down leave the current field alone. It is still 0 from the ignored key that led
    // there, so a nested "assetPath" cannot fill the record.
    if (depth_ != 2) return true;
    field_ = field_of(name);
    if (field_ == 0) return true;
    // Both spellings of a field share one bit, so "payloadJson" followed by "payloadJSON" is a
    // duplicate as well, reported under the first spelling.
    if ((seen_ & field_) != 0) return refuse("duplicate field `" + name_of(field_) + "`");
    seen_ |= field_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string_view text = e.what();
    if (auto end = text.find("] "); text.starts_with("[json.exception") && end != text.npos) {
      text.remove_prefix(end + 2);
    }
    error = std::string(text);
    return false;
  }

 private:
  // One bit per field, so the fields met fit in one number: a payload and a record name give 1 + 8
  // = 9.
  enum Field : unsigned {
    kPayload = 1,
    kAssetPath = 2,
    kEntityId = 4,
    kRecordName = 8,
    kChangeTag = 16,
  };

  static unsigned field_of(std::string_view name) {
    if (name == "payloadJson" || name == "payloadJSON") return kPayload;
    if (name == "assetPath") return kAssetPath;
    if (name == "entityId" || name == "entityID") return kEntityId;
    if (name == "recordName") return kRecordName;
    if (name == "recordChangeTag") return kChangeTag;
    return 0;
  }
  static std::string name_of(unsigned field) {
    switch (field) {
      case kPayload:
        return "payloadJson";
      case kAssetPath:
        return "assetPath";
      case kEntityId:
        return "entityId";
      case kRecordName:
        return "recordName";
      default:
        return "recordChangeTag";
    }
  }

  // Returning false from an event makes the parser stop at once, so the first reason found is the
  // one reported.
  bool refuse(std::string reason) {
    error = std::move(reason);
    return false;
  }

  // A value that is not a string or null: wrong for every field, fine for an ignored key.
  bool value_of_kind(const char* kind) {
    if (depth_ == 0)
      return refuse(std::string("invalid type: ") + kind + ", expected a list of records");
    if (depth_ == 1) return refuse(std::string("invalid type: ") + kind + ", expected a record");
    if (depth_ == 2 && field_ != 0) {
      return refuse(std::string("invalid type: ") + kind + " for `" + name_of(field_) +
                    "`, expected a string");
    }
    return true;
  }

  // A string (or null when `text` is null) at the current position.
  bool value(string_t* text) {
    // No field exists yet at these depths, so the value is refused with a message for its place:
    // ["a"] gives "invalid type: a string, expected a record".
    if (depth_ < 2) return value_of_kind(text ? "a string" : "null");
    if (depth_ > 2 || field_ == 0) return true;
    CloudRecord& record = records.back();
    if (field_ == kPayload) {
      // A null payload is an error, while a null in the other known fields counts the same as an
      // absent one.
      if (!text) return refuse("invalid type: null for `payloadJson`, expected a string");
      record.payload_json = std::move(*text);
      return true;
    }
    std::optional<std::string>* slot = field_ == kAssetPath    ? &record.asset_path
                                       : field_ == kEntityId   ? &record.entity_id
                                       : field_ == kRecordName ? &record.record_name
                                                               : &record.record_change_tag;
    if (text) {
      *slot = std::move(*text);
    } else {
      slot->reset();
    }
    return true;
  }

  // 0 is outside the list, 1 in the list, 2 in a record, and more is inside the value of an
  // ignored key.
  int depth_ = 0;
  unsigned seen_ = 0;   // fields met in the current record
  unsigned field_ = 0;  // the field of the current key; 0 for an ignored key
};

// Cleanup must not replace the real result, so a file that is missing or cannot be removed is
// passed over.
void remove_quietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace

Result<std::vector<CloudRecord>> parse_cloud_records(std::string_view text) {
  RecordReader reader;
  // The parser also refuses anything but white space after the list, and records read before an
  // error are dropped with the reader.
  if (!json::sax_parse(text, &reader)) {
    return fail(reader.error.empty() ? "invalid JSON" : reader.error);
  }
  return std::move(reader.records);
}

namespace {

// Runs one bridge query into a fresh result file in `dir` and answers the file's text; the
// attempts, pauses and texts of fetch_cloudkit_records. `what` names the records in messages.
template <class Call>
Result<std::string> run_query(const std::filesystem::path& dir, const std::string& what,
                              const Call& call) {
  using std::chrono::milliseconds;
  // Indexed by the attempt that just failed: after attempt 0 it waits 500 ms, after attempt 1 1000
  // ms, and a failure of attempt 2 is final. That makes at most three calls; keep the limit below
  // in step with this array.
  const milliseconds pauses[] = {milliseconds(500), milliseconds(1000)};
  for (int attempt = 0;; ++attempt) {
    // The name is new for each attempt, so no attempt can read what an earlier one, or another
    // query in the same folder, left behind.
    const std::filesystem::path file = dir / ("cloudkit-query-" + new_uuid_v4() + ".json");
    auto output = cloudkit_c_string(path_text(file), "query output path");
    if (!output.ok()) return output.error();
    CloudKitMessageBuffer buffer;
    const uint8_t result = call(output->c_str(), buffer);
    if (result != NOTES_CLOUDKIT_DONE) {
      const std::string error =
          "CloudKit could not read " + what + " records: " + buffer.error_text();
      // A failed call may have written part of the file, so it goes before both the retry and the
      // final failure.
      remove_quietly(file);
      if (attempt < 2 && is_transient_cloudkit_error(error)) {
        std::this_thread::sleep_for(pauses[attempt]);
        continue;
      }
      return fail(error);
    }
    auto text = read_file_bytes(file);
    // Removed before the read is checked, so the file does not stay behind when reading fails.
    remove_quietly(file);
    if (!text.ok()) return text.error();
    // Checked before any parsing, so ill-formed bytes give this one error for both kinds of query.
    if (!is_valid_utf8(*text)) return fail(errno_text(EILSEQ));
    return std::move(*text);
  }
}

std::optional<std::string> optional_string(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  // The exception spares the callers a check per field; parse_record_changes catches it and turns
  // it into a failure, so call this only inside such a try block.
  if (!it->is_string()) throw std::invalid_argument(std::string("`") + key + "` is not a string");
  return it->get<std::string>();
}

}  // namespace

Result<std::vector<CloudRecord>> fetch_cloudkit_records(
    const std::filesystem::path& dir, const std::string& record_type,
    const std::optional<std::string>& workspace_id) {
  auto container = cloudkit_c_string(kCloudKitContainerIdentifier, "container identifier");
  if (!container.ok()) return container.error();
  auto type = cloudkit_c_string(record_type, "record type");
  if (!type.ok()) return type.error();
  auto workspace = cloudkit_c_string(workspace_id.value_or(""), "workspace identifier");
  if (!workspace.ok()) return workspace.error();
  // The lambda holds the converted strings by reference; they live in this function, so their C
  // pointers stay valid through all attempts.
  auto text = run_query(dir, record_type, [&](const char* output, CloudKitMessageBuffer& buffer) {
    return notes_cloudkit_query(container->c_str(), type->c_str(), workspace->c_str(), output,
                                buffer.data(), buffer.size());
  });
  if (!text.ok()) return text.error();
  auto records = parse_cloud_records(*text);
  if (!records.ok()) return fail("CloudKit returned invalid record data: " + records.message());
  return records;
}

Result<RecordChanges> parse_record_changes(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object, so
  // it fails with the same message as a list would.
  const json document = json::parse(text, nullptr, false);
  if (!document.is_object()) return fail("expected an object of changes");
  RecordChanges out;
  try {
    const auto token = document.find("changeToken");
    const auto expired = document.find("changeTokenExpired");
    const auto records = document.find("records");
    const auto deleted = document.find("deletedRecordNames");
    if (token == document.end() || !token->is_string()) return fail("missing `changeToken`");
    if (expired == document.end() || !expired->is_boolean()) {
      return fail("missing `changeTokenExpired`");
    }
    if (records == document.end() || !records->is_array()) return fail("missing `records`");
    if (deleted == document.end() || !deleted->is_array()) {
      return fail("missing `deletedRecordNames`");
    }
    out.change_token = token->get<std::string>();
    // An expired token means the answer holds everything instead of only what changed since, and
    // that is what this flag tells the caller.
    out.complete = expired->get<bool>();
    for (const json& element : *records) {
      if (!element.is_object()) return fail("a record is not an object");
      auto payload = optional_string(element, "payloadJson");
      // The second spelling is tried only when the first is absent or null; if both hold strings,
      // the first wins. The entity identifier below works the same way.
      if (!payload) payload = optional_string(element, "payloadJSON");
      auto type = optional_string(element, "recordType");
      if (!payload) return fail("missing field `payloadJson`");
      if (!type) return fail("missing field `recordType`");
      CloudRecord record;
      record.payload_json = std::move(*payload);
      record.asset_path = optional_string(element, "assetPath");
      record.entity_id = optional_string(element, "entityId");
      if (!record.entity_id) record.entity_id = optional_string(element, "entityID");
      record.record_name = optional_string(element, "recordName");
      record.record_change_tag = optional_string(element, "recordChangeTag");
      out.records.emplace_back(std::move(*type), std::move(record));
    }
    for (const json& name : *deleted) {
      if (!name.is_string()) return fail("a deleted record name is not a string");
      out.deleted_record_names.push_back(name.get<std::string>());
    }
  } catch (const std::invalid_argument& e) {
    // Raised by optional_string for a field of the wrong type. The whole answer is refused,
    // including the records already collected.
    return fail(e.what());
  }
  return out;
}

Result<RecordChanges> fetch_cloudkit_record_changes(const std::filesystem::path& dir,
                                                    const std::string& workspace_id,
                                                    const std::string& change_token) {
  // The arguments are checked before the query starts, so a zero byte in one of them fails without
  // a bridge call or a file.
  auto container = cloudkit_c_string(kCloudKitContainerIdentifier, "container identifier");
  if (!container.ok()) return container.error();
  auto workspace = cloudkit_c_string(workspace_id, "workspace identifier");
  if (!workspace.ok()) return workspace.error();
  auto token = cloudkit_c_string(change_token, "change token");
  if (!token.ok()) return token.error();
  // A failure reads as that of the query of the Folder records, the first a download makes.
  auto text = run_query(dir, "Folder", [&](const char* output, CloudKitMessageBuffer& buffer) {
    return notes_cloudkit_query_changes(container->c_str(), workspace->c_str(), token->c_str(),
                                        output, buffer.data(), buffer.size());
  });
  if (!text.ok()) return text.error();
  auto changes = parse_record_changes(*text);
  if (!changes.ok()) return fail("CloudKit returned invalid record data: " + changes.message());
  // Without a token the answer holds everything, whatever the flag says.
  if (change_token.empty()) changes->complete = true;
  return changes;
}

Status delete_cloudkit_records(const std::vector<std::string>& record_names) {
  // With nothing to delete, this succeeds without calling the bridge.
  if (record_names.empty()) return {};
  auto container = cloudkit_c_string(kCloudKitContainerIdentifier, "container identifier");
  if (!container.ok()) return container.error();
  constexpr size_t kChunk = 200;
  // 450 names go out as 0 to 199, 200 to 399 and 400 to 449. The first failing chunk ends the loop
  // without a retry; deletions made by earlier chunks are not undone.
  for (size_t begin = 0; begin < record_names.size(); begin += kChunk) {
    const size_t end = std::min(record_names.size(), begin + kChunk);
    json chunk = json::array();
    for (size_t i = begin; i < end; ++i) chunk.push_back(record_names[i]);
    // The names cross as one JSON array. The replace handler puts U+FFFD for ill-formed UTF-8,
    // where the default would throw.
    auto names = cloudkit_c_string(chunk.dump(-1, ' ', false, json::error_handler_t::replace),
                                   "record names");
    if (!names.ok()) return names.error();
    CloudKitMessageBuffer buffer;
    if (notes_cloudkit_delete_records(container->c_str(), names->c_str(), buffer.data(),
                                      buffer.size()) != NOTES_CLOUDKIT_DONE) {
      return fail("CloudKit could not delete workspace records: " + buffer.text());
    }
  }
  return {};
}

}  // namespace kestova
