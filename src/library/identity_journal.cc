/*
 * Writes and reads an append-only journal of identity entries: a JSON header line holding a
 * digest, then one JSON array per entry. The digest ties the journal to what it extends, so the
 * parser rejects text whose header carries another one. Every line ends in a newline, which the
 * parser takes as proof that the line was written whole.
 */
#include "library/identity_journal.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "base/json_file.h"

namespace kestova {

namespace {

// The names of the document's maps, so that a journal reads like the file it extends.
constexpr std::pair<IdentityKind, std::string_view> kMapNames[] = {
    {IdentityKind::kFolder, "folders"},
    {IdentityKind::kNote, "notes"},
    {IdentityKind::kAsset, "assets"},
};

std::optional<IdentityKind> kind_named(std::string_view name) {
  for (const auto& [kind, map_name] : kMapNames) {
    if (map_name == name) return kind;
  }
  return std::nullopt;
}

std::string_view name_of(IdentityKind kind) {
  for (const auto& [map_kind, map_name] : kMapNames) {
    if (map_kind == kind) return map_name;
  }
  // Reached only for a kind without a row in kMapNames; its entries would read back as folders, so
  // a new kind needs a row there.
  return "folders";
}

}  // namespace

std::string identity_journal_header(std::string_view digest) {
  std::string out = "{\"extends\":";
  append_json_string(out, digest);
  out += "}\n";
  return out;
}

// A kNote entry with key "a.md" and id "x1" becomes ["notes","a.md","x1"] and a newline.
std::string identity_journal_line(const IdentityJournalEntry& entry) {
  std::string out = "[";
  append_json_string(out, name_of(entry.kind));
  out += ',';
  append_json_string(out, entry.key);
  out += ',';
  append_json_string(out, entry.id);
  out += "]\n";
  return out;
}

// No value means the journal does not belong to this digest; an empty list means it does but holds
// no usable entry.
std::optional<std::vector<IdentityJournalEntry>> parse_identity_journal(std::string_view text,
                                                                        std::string_view digest) {
  const size_t header_end = text.find('\n');
  if (header_end == std::string_view::npos) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which the is_object test then
  // turns away.
  const json header = json::parse(text.substr(0, header_end), nullptr, false);
  if (!header.is_object()) return std::nullopt;
  const auto extends = header.find("extends");
  if (extends == header.end() || !extends->is_string() ||
      extends->get_ref<const std::string&>() != digest) {
    return std::nullopt;
  }
  std::vector<IdentityJournalEntry> entries;
  // With the header {"extends":"ab"} the newline is at 16, so entries start at 17.
  size_t at = header_end + 1;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // cut short
    const json line = json::parse(text.substr(at, end - at), nullptr, false);
    // The first malformed line ends the reading; entries before it are kept, later ones are
    // ignored.
    if (!line.is_array() || line.size() != 3 || !line[0].is_string() || !line[1].is_string() ||
        !line[2].is_string()) {
      break;
    }
    const auto kind = kind_named(line[0].get_ref<const std::string&>());
    if (!kind) break;
    entries.push_back({*kind, line[1].get<std::string>(), line[2].get<std::string>()});
    at = end + 1;
  }
  return entries;
}

Status append_identity_journal(const std::filesystem::path& data_dir, std::string_view bytes,
                               bool start) {
  const std::filesystem::path file = data_dir / kIdentityJournalFile;
  // Starting empties an existing file, so the bytes must then begin with the header.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (start ? O_TRUNC : O_APPEND);
  const int fd = ::open(file.c_str(), flags, 0666);
  if (fd < 0) return fail(errno_text(errno));
  size_t written = 0;
  while (written < bytes.size()) {
    // One write may take only part of the bytes, hence the loop.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return fail(errno_text(error));
    }
    written += static_cast<size_t>(n);
  }
  // Success is reported only after the data has been flushed to the disk.
  if (::fdatasync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(errno_text(error));
  }
  if (::close(fd) != 0) return fail(errno_text(errno));
  return Status::Ok();
}

}  // namespace kestova
