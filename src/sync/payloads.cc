/*
 * Builds the JSON objects that describe synced entities and their deletions, turns JSON into
 * canonical text, and reads single fields back out of payloads. The builders return JSON values,
 * which canonical_json turns into text; the first revision of a note is instead written straight
 * to text and must match what canonical_json would give. The readers return a neutral value for a
 * missing or mistyped field instead of throwing. No state is shared between calls.
 */
#include "sync/payloads.h"

#include <limits>

#include "base/json_file.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace kestova {

namespace {

// The path's last component when it is valid UTF-8, else "".
std::string own_name(const fs::path& path) {
  const auto name = path_file_name(path);
  if (!name || !is_valid_utf8(*name)) return "";
  return *name;
}

// One code point decoded from valid UTF-8 at `i`, advancing `i`.
char32_t next_code_point(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return text[i++];
  const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4
  // bytes. For C2 A0, the lead gives 2, and (2 << 6) | 0x20 is U+00A0.
  char32_t cp = lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  i += length;
  return cp;
}

// These are the code points with Unicode's White_Space property, so a zero-width space (U+200B)
// does not count as blank.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// True for an empty string too, which is how workspace_payload also catches a root whose name
// own_name could not give.
bool is_blank(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    if (!is_white_space(next_code_point(utf8, i))) return false;
  }
  return true;
}

}  // namespace

namespace {

// Appends `text` as a canonical JSON string; false when it is not UTF-8.
bool append_canonical_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  append_json_string(out, text);
  return true;
}

// Recurses through objects and arrays and stops at the first ill-formed string or key. `out` then
// holds a partial text that the caller must discard.
bool append_canonical(std::string& out, const json& value) {
  if (value.is_string()) return append_canonical_string(out, value.get_ref<const std::string&>());
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {  // keys in byte order
      if (!first) out += ',';
      first = false;
      if (!append_canonical_string(out, key)) return false;
      out += ':';
      if (!append_canonical(out, member)) return false;
    }
    out += '}';
    return true;
  }
  if (value.is_array()) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      if (!append_canonical(out, value[i])) return false;
    }
    out += ']';
    return true;
  }
  out += value.dump();  // null, booleans and numbers exactly as the JSON layer writes them
  return true;
}

}  // namespace

Result<std::string> canonical_json(const json& value) {
  std::string out;
  if (append_canonical(out, value)) return out;
  // Ill-formed UTF-8: the JSON layer refuses it in its own words.
  try {
    // Reached only after the check above failed; the strict handler makes dump throw on ill-formed
    // UTF-8, and the exception's text becomes the error.
    return value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

// Works on the path's names alone, without touching the disk or resolving links. With root /n, the
// path /n/a/./b.md gives "a/b.md".
Result<std::string> workspace_relative_path(const fs::path& root, const fs::path& path) {
  const auto rest = path_strip_prefix(path, root);
  if (!rest) return fail("A synced path must be inside its workspace root.");
  std::string out;
  for (const auto& name : path_components(*rest)) {
    if (name == ".") continue;
    // A ".." is refused even where it would stay inside the root, as in a/../b.md, so a file is
    // not recorded under two spellings.
    if (name == ".." || name == "/") return fail("A synced path cannot escape its workspace root.");
    if (!out.empty()) out += '/';
    out += lossy_utf8(name);
  }
  return out;
}

json workspace_payload(const std::string& workspace_id, const fs::path& root) {
  std::string name = own_name(root);
  if (is_blank(name)) name = "Notes";
  // The version is a string, not a number; changing its type would change the canonical text of
  // each workspace payload.
  return json{{"id", workspace_id}, {"name", name}, {"syncVersion", "2"}};
}

json workspace_tombstone(const std::string& workspace_id) {
  return json{{"id", workspace_id}, {"isDeleted", true}, {"syncVersion", "2"}};
}

json folder_payload(const std::string& folder_id, const std::string& workspace_id,
                    const fs::path& folder_path, const std::string& relative_path) {
  return json{{"id", folder_id},
              {"name", own_name(folder_path)},
              {"relativePath", relative_path},
              {"workspaceId", workspace_id}};
}

json note_base_payload(const std::string& note_id, const std::string& workspace_id,
                       const std::string& folder_id, const fs::path& note_path,
                       const std::string& relative_path, const std::string& content) {
  return json{{"content", content},
              {"folderId", folder_id},
              {"id", note_id},
              {"name", own_name(note_path)},
              {"relativePath", relative_path},
              {"workspaceId", workspace_id}};
}

// The keys and their order are fixed by hand here, so a change to the keys of note_base_payload
// must be repeated in this function, at the place byte order gives it.
Result<std::string> first_note_revision_without_content(
    const std::string& note_id, const std::string& workspace_id, const std::string& folder_id,
    const fs::path& note_path, const std::string& relative_path, const std::string& revision_id,
    int64_t created_at_ms) {
  std::string out = "{";
  bool valid = true;
  const auto member = [&](const char* key, const std::string& value) {
    out += '"';
    out += key;
    out += "\":";
    // After the first ill-formed value the && skips the remaining ones. The text is then broken,
    // but it is dropped in favour of the slower path below.
    valid = valid && append_canonical_string(out, value);
    out += ',';
  };
  // The members in ascending byte order of their keys.
  member("folderId", folder_id);
  member("id", note_id);
  member("name", own_name(note_path));
  out += "\"parentRevisionId\":null,";
  member("relativePath", relative_path);
  // This key comes before "revisionId" because 'C' sorts before 'I' in byte order.
  out += "\"revisionCreatedAtMs\":" + std::to_string(created_at_ms) + ',';
  member("revisionId", revision_id);
  member("workspaceId", workspace_id);
  // Each member leaves a comma behind it, so the last character is always a comma, and it becomes
  // the closing brace.
  out.back() = '}';
  if (valid) return out;
  // Builds the same object the ordinary way, only so that canonical_json meets the ill-formed
  // string and reports it.
  json revision = note_base_payload(note_id, workspace_id, folder_id, note_path, relative_path, {});
  revision.erase("content");
  revision["revisionId"] = revision_id;
  revision["parentRevisionId"] = nullptr;
  revision["revisionCreatedAtMs"] = created_at_ms;
  return canonical_json(revision);  // its error, in the JSON layer's words
}

json asset_payload(const std::string& asset_id, const std::string& workspace_id,
                   const std::string& relative_path, uint64_t size_bytes,
                   const std::string& content_sha256) {
  return json{{"contentSha256", content_sha256},
              {"id", asset_id},
              {"relativePath", relative_path},
              {"sizeBytes", size_bytes},
              {"workspaceId", workspace_id}};
}

json metadata_definitions_payload(const json& metadata) {
  // A key that is present with the value null stays null; the fallback serves only for a missing
  // key or a document that is not an object.
  const auto member = [&](const char* key, json fallback) {
    if (metadata.is_object()) {
      if (const auto it = metadata.find(key); it != metadata.end()) return *it;
    }
    return fallback;
  };
  return json{{"availablePriorities", member("availablePriorities", json::array())},
              {"availableTags", member("availableTags", json::array())},
              {"priorityColors", member("priorityColors", json::object())}};
}

// The deletion time is part of the text, so the same deletion recorded with two different times
// gives two different payloads.
json vanished_entity_tombstone(const std::string& entity_id, const std::string& workspace_id,
                               int64_t deleted_at_ms) {
  return json{{"deletedAtMs", deleted_at_ms},
              {"id", entity_id},
              {"isDeleted", true},
              {"workspaceId", workspace_id}};
}

bool is_deletion_payload(const json& payload) {
  if (!payload.is_object()) return false;
  const auto deleted = payload.find("isDeleted");
  // The type is tested before get<bool>, which throws on other types; a string "true" is therefore
  // no deletion.
  return deleted != payload.end() && deleted->is_boolean() && deleted->get<bool>();
}

std::string payload_string(const json& payload, const char* key) {
  if (!payload.is_object()) return {};
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t payload_time(const json& payload, const char* key) {
  if (!payload.is_object()) return 0;
  const auto it = payload.find(key);
  if (it == payload.end()) return 0;
  // Unsigned values are tested first because is_number_integer is true for them as well, and a
  // plain conversion would wrap: 9223372036854775808 gives 0 here, not a negative time.
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0
                                                                          : static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return 0;
}

int64_t revision_created_at_ms(std::string_view payload_text) {
  // With exceptions off, a text that does not parse gives a discarded value, which is not an
  // object, so payload_time returns 0.
  return payload_time(json::parse(payload_text, nullptr, /*allow_exceptions=*/false),
                      "revisionCreatedAtMs");
}

}  // namespace kestova
