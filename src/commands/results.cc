/*
 * Turns the results of command bodies into the JSON text that answers a call. There are two
 * routes: the to_json functions build an ordered_json tree, which compact_json can write out
 * through append_json, while note summaries are written straight into the output string by
 * append_markdown_file, with no tree in between. On both routes strings are checked for valid
 * UTF-8 and repaired before they are written, and numbers that are not finite become null, since
 * JSON has no form for them. The functions share no state.
 */
#include "commands/results.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json_file.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace kestova {
namespace {

// Every key and string value of append_json passes through here. Ill-formed text is written in the
// form lossy_utf8 gives it, so one bad byte does not fail the whole answer.
void append_escaped(std::string& out, std::string_view text) {
  // A note's text is long and nearly always well-formed: checked, not copied.
  if (is_valid_utf8(text)) return append_json_string(out, text);
  append_json_string(out, lossy_utf8(text));
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the buffer is
  // large enough and the error code of to_chars goes unread. to_chars writes no terminator, hence
  // the append up to end.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// Recursive: the depth is the nesting of the value, which the page or a body built.
template <class Json>
void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      // Members come out in the container's own order; for an ordered_json that is the order in
      // which to_json inserted them.
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_escaped(out, it.key());
        out.push_back(':');
        append_json(out, it.value());
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_json(out, element);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::string:
      append_escaped(out, value.template get_ref<const std::string&>());
      break;
    case Json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      append_integer(out, value.template get<int64_t>());
      break;
    // Unsigned values need their own case: read as int64_t, 18446744073709551615 would come out as
    // -1.
    case Json::value_t::number_unsigned:
      append_integer(out, value.template get<uint64_t>());
      break;
    case Json::value_t::number_float: {
      const double d = value.template get<double>();
      // The finite test has to come first, because shortest_double would write the bare words nan
      // or inf, which no JSON parser has to accept.
      out += std::isfinite(d) ? shortest_double(d) : "null";
      break;
    }
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      out += "null";
      break;
  }
}

// An absent text becomes an explicit null, so the key stays in the answer and the page can tell
// "none" from the empty string.
ordered_json nullable(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

std::string compact_json(const json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

std::string compact_json(const ordered_json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

// Gives the fewest digits that read back as the same double, with no trailing ".0": 1.0 becomes
// "1" and 0.1 stays "0.1". The longest results, such as -2.2250738585072014e-308, take 24
// characters, so the buffer holds any double.
std::string shortest_double(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string quoted_json_string(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

namespace {

// True when some byte of `w` needs an escape or a UTF-8 check: below 0x20, above 0x7F, '"' or
// '\\'. Each test below answers whether any byte qualifies, which is all that is asked.
bool needs_care(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = kOnes * 0x80;
  const auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // Subtracting 0x20 from each byte sets the high bit where the byte was smaller: 0x1F gives 0xFF,
  // while 0x20 gives 0x00. A borrow can mark the byte above by mistake, but only when a lower byte
  // really qualified, so the yes or no stays right. Bytes from 0x80 up are masked out by ~w here
  // and caught by the w & kHigh term. XOR with a repeated character turns a match into a zero byte
  // for has_zero.
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return ((w & kHigh) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) !=
         0;
}

// A string as append_escaped writes it, copied only when it holds ill-formed UTF-8. Most texts
// of a summary (identifiers, paths, titles) are plain ASCII and are copied as they are.
void append_text(std::string& out, std::string_view text) {
  // The scan writes nothing to out, so a text that needs care can still be handed over whole
  // below. memcpy reads the word without needing aligned data, and byte order does not matter
  // because needs_care asks only whether any byte qualifies.
  size_t i = 0;
  for (uint64_t w; i + 8 <= text.size(); i += 8) {
    std::memcpy(&w, text.data() + i, sizeof w);
    if (needs_care(w)) break;
  }
  // Finishes the last bytes, fewer than eight, or finds the exact byte in a word that was flagged.
  // A plain text of 20 bytes passes as two words and four single bytes; a quote at index 9 stops i
  // at 9, short of the size, and sends the text to the escaping branches.
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
  }
  // Reached only when every byte is plain. The empty text qualifies too and is written as two
  // quotes.
  if (i == text.size()) {
    out += '"';
    out += text;
    out += '"';
  } else if (is_valid_utf8(text)) {
    append_json_string(out, text);
  } else {
    append_json_string(out, lossy_utf8(text));
  }
}

// key_and_colon is copied as raw JSON, so it must hold the quoted key, its colon and the comma or
// brace before it; only text is escaped.
void append_member(std::string& out, std::string_view key_and_colon, std::string_view text) {
  out += key_and_colon;
  append_text(out, text);
}

// Writes the same nine members, in the same order, as to_json for a MarkdownFile. A member added,
// renamed or moved in one must be changed in the other too, or the two forms of a note's summary
// drift apart.
void append_markdown_file(std::string& out, const MarkdownFile& file) {
  append_member(out, "{\"id\":", file.id);
  if (file.workspace_id) {
    append_member(out, ",\"workspaceId\":", *file.workspace_id);
  } else {
    out += ",\"workspaceId\":null";
  }
  append_member(out, ",\"folderId\":", file.folder_id);
  append_member(out, ",\"name\":", file.name);
  append_member(out, ",\"path\":", path_text(file.path));
  out += ",\"mtimeMs\":";
  // Same digits as shortest_double, written directly to spare a temporary string for each file of
  // a listing.
  if (std::isfinite(file.mtime_ms)) {
    char buffer[32];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, file.mtime_ms).ptr);
  } else {
    out += "null";
  }
  append_member(out, ",\"previewTitle\":", file.preview_title);
  out += ",\"attachmentCounts\":{\"images\":";
  append_integer(out, file.attachment_counts.images);
  out += ",\"audio\":";
  append_integer(out, file.attachment_counts.audio);
  out += ",\"other\":";
  append_integer(out, file.attachment_counts.other);
  out += "},\"attachmentPreviews\":[";
  bool first = true;
  for (const auto& preview : file.attachment_previews) {
    if (!first) out += ',';
    first = false;
    append_member(out, "{\"source\":", preview.source);
    append_member(out, ",\"kind\":", preview.kind);
    append_member(out, ",\"extension\":", preview.extension);
    out += '}';
  }
  out += "]}";
}

}  // namespace

std::string encode_result(const MarkdownFile& file) {
  std::string out;
  append_markdown_file(out, file);
  return out;
}

namespace {

// About the length of a summary's answer: its texts, unescaped, and the members around them.
size_t encoded_size_estimate(const MarkdownFile& file) {
  // Only a hint for reserve: escapes can make the real text longer, and then the string simply
  // grows.
  size_t size = 200 + file.id.size() + file.folder_id.size() + file.name.size() +
                file.path.native().size() + file.preview_title.size() +
                (file.workspace_id ? file.workspace_id->size() : 0);
  for (const auto& preview : file.attachment_previews) {
    size += 40 + preview.source.size() + preview.kind.size() + preview.extension.size();
  }
  return size;
}

}  // namespace

std::string encode_result(const std::vector<MarkdownFile>& files) {
  // One buffer of about the answer's size: a large listing's answer runs to megabytes, and
  // growing it by doubling copies it again and again.
  size_t estimate = 2;
  for (const auto& file : files) estimate += encoded_size_estimate(file);
  std::string out;
  // The extra sixteenth leaves room for escapes: an estimate of 1600 reserves 1700. An empty
  // listing has the estimate 2, exactly the length of "[]".
  out.reserve(estimate + estimate / 16);
  out += '[';
  bool first = true;
  for (const auto& file : files) {
    if (!first) out += ',';
    first = false;
    append_markdown_file(out, file);
  }
  out += ']';
  return out;
}

// The tree form of a summary, for answers that hold a file inside a larger value; keep it in step
// with append_markdown_file.
ordered_json to_json(const MarkdownFile& file) {
  ordered_json out = ordered_json::object();
  out["id"] = file.id;
  out["workspaceId"] = nullable(file.workspace_id);
  out["folderId"] = file.folder_id;
  out["name"] = file.name;
  out["path"] = path_text(file.path);
  out["mtimeMs"] = file.mtime_ms;
  out["previewTitle"] = file.preview_title;
  out["attachmentCounts"] = to_json(file.attachment_counts);
  out["attachmentPreviews"] = to_json(file.attachment_previews);
  return out;
}

ordered_json to_json(const FolderNode& node) {
  ordered_json out = ordered_json::object();
  out["id"] = node.id;
  out["workspaceId"] = nullable(node.workspace_id);
  out["name"] = node.name;
  out["path"] = path_text(node.path);
  out["isRecentlyDeleted"] = node.is_recently_deleted;
  out["isTutorial"] = node.is_tutorial;
  out["noteCount"] = node.note_count;
  out["totalNoteCount"] = node.total_note_count;
  // The children pass through to_json as well, so the result nests as deeply as the folders do,
  // and append_json later recurses to that depth.
  out["children"] = to_json(node.children);
  return out;
}

ordered_json to_json(const DeleteFileResult& result) {
  ordered_json out = ordered_json::object();
  out["filePath"] = path_text(result.file_path);
  out["permanentlyDeleted"] = result.permanently_deleted;
  return out;
}

ordered_json to_json(const FolderPathResult& result) {
  ordered_json out = ordered_json::object();
  out["folderPath"] = path_text(result.folder_path);
  out["trees"] = to_json(result.trees);
  return out;
}

ordered_json to_json(const AttachmentFileInfo& info) {
  ordered_json out = ordered_json::object();
  out["name"] = info.name;
  out["sizeBytes"] = info.size_bytes;
  out["coverArtDataUrl"] = nullable(info.cover_art_data_url);
  return out;
}

ordered_json to_json(const AttachmentCopyResult& result) {
  ordered_json out = ordered_json::object();
  out["markdownPath"] = result.markdown_path;
  out["fileName"] = result.file_name;
  return out;
}

ordered_json to_json(const SyncStatus& status) {
  ordered_json out = ordered_json::object();
  out["provider"] = status.provider;
  out["configured"] = status.configured;
  out["pendingChanges"] = status.pending_changes;
  // Only when there is something to show, so that the usual answer keeps its shape.
  if (!status.not_synced.empty()) {
    // Created as an array explicitly, since a default ordered_json is null until something is
    // pushed.
    ordered_json items = ordered_json::array();
    for (const SyncProblem& problem : status.not_synced) {
      ordered_json item = ordered_json::object();
      item["item"] = problem.item;
      item["reason"] = problem.reason;
      items.push_back(std::move(item));
    }
    out["notSynced"] = std::move(items);
  }
  // Left out when there is none, unlike the members made with nullable, which stay in the answer
  // as null.
  if (status.problem) {
    out["problem"] = *status.problem;
  }
  return out;
}

ordered_json to_json(const StoredNoteConflict& conflict) {
  ordered_json out = ordered_json::object();
  out["local"] = conflict.local;
  out["base"] = conflict.base;
  out["incoming"] = conflict.incoming;
  return out;
}

ordered_json to_json(const PortabilityReport& report) {
  // Starting from array() makes a report without external references answer [] rather than null.
  ordered_json references = ordered_json::array();
  for (const auto& reference : report.external_references) {
    ordered_json item = ordered_json::object();
    item["notePath"] = path_text(reference.note_path);
    item["source"] = reference.source;
    references.push_back(std::move(item));
  }
  ordered_json out = ordered_json::object();
  out["workspacePath"] = path_text(report.workspace_path);
  out["externalReferences"] = std::move(references);
  return out;
}

ordered_json to_json(const RemoteWorkspace& workspace) {
  ordered_json out = ordered_json::object();
  out["id"] = workspace.id;
  out["name"] = workspace.name;
  // A workspace with no local path still carries the key, with null as its value.
  out["localPath"] =
      workspace.local_path ? ordered_json(path_text(*workspace.local_path)) : ordered_json(nullptr);
  return out;
}

ordered_json to_json(const ICloudInventoryEntry& entry) {
  ordered_json out = ordered_json::object();
  out["path"] = entry.path;
  out["kind"] = inventory_kind_name(entry.kind);
  // An unknown edit time is written as null, so it cannot be confused with the time 0.
  out["lastEditedAtMs"] =
      entry.last_edited_at_ms ? ordered_json(*entry.last_edited_at_ms) : ordered_json(nullptr);
  return out;
}

ordered_json to_json(const ICloudFolderInventory& inventory) {
  ordered_json out = ordered_json::object();
  out["workspaceId"] = inventory.workspace_id;
  out["workspaceName"] = inventory.workspace_name;
  out["entries"] = to_json(inventory.entries);
  return out;
}

std::string encode_result(bool flag) { return flag ? "true" : "false"; }

// Pass a std::string, not a literal: among these overloads a char pointer converts to bool first
// and would be written as true.
std::string encode_result(const std::string& text) { return quoted_json_string(text); }

// On POSIX systems native() is the path's raw bytes, which need not be UTF-8; a name that is not
// goes through lossy_utf8, so the text then differs from the name on disk.
std::string encode_result(const std::filesystem::path& path) {
  return quoted_json_string(path.native());
}

std::string encode_result(const json& stored) { return compact_json(stored); }

// For commands that only succeed or fail: success resolves with the JSON text true, and failure
// passes on the status's message unchanged as the rejection.
Answer answer(const Status& status) {
  if (!status.ok()) return fail(status.message());
  return encode_result(true);
}

}  // namespace kestova
