/*
 * Lists the image and link references in a workspace's Markdown notes that lead outside its root.
 * The inspection first resolves the root and checks that it is configured, then walks its folders,
 * testing each source found in a note and gathering the external ones in an ordered set that
 * becomes the report. An error while walking or reading ends the whole inspection, except for a
 * note over the size limit, which is skipped.
 */
#include "sync/portability.h"

#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/utf8.h"
#include "library/links.h"
#include "library/note_file_io.h"
#include "library/roots.h"

namespace kestova {

namespace {

namespace fs = std::filesystem;

// (note path bytes, source): the set orders and de-duplicates the references.
using ReferenceSet = std::set<std::pair<std::string, std::string>>;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool starts_outside(const std::string& target) {
  if (target.starts_with("/") || target.starts_with("\\")) return true;
  if (target.size() < 5) return false;
  std::string scheme = target.substr(0, 5);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme == "file:";
}

// `path` with "." dropped and each ".." dropping the name before it (never the root).
fs::path normalize_lexically(const fs::path& path) {
  std::vector<fs::path> names;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(part);
  }
  fs::path out = path.root_path();
  for (const auto& name : names) out /= name;
  return out;
}

Status collect_external_references(const fs::path& root, const fs::path& folder,
                                   ReferenceSet& references) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(error_text(ec));
  // When increment fails it turns the iterator into the end iterator, so the loop stops and the
  // error is picked up by the check after it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    // symlink_status does not follow links, so linked folders and notes are passed over and a link
    // cycle cannot trap the recursion.
    const fs::file_status type = it->symlink_status(ec);
    if (ec) return fail(error_text(ec));
    if (fs::is_directory(type)) {
      if (Status s = collect_external_references(root, entry, references); !s.ok()) return s;
      continue;
    }
    if (!fs::is_regular_file(type) || !is_markdown_path(entry)) continue;
    auto text = read_file_bytes(entry, kMaxEditableNoteBytes);
    // Not read whole: such a note does not travel at all (the sync status shows it), let alone
    // its references.
    if (!text.ok() && text.message() == kFileTooLarge) continue;
    if (!text.ok()) return text.status();
    if (!is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
    std::vector<std::string> sources = collect_image_sources(*text);
    for (auto& target : collect_link_targets(*text)) sources.push_back(std::move(target));
    for (auto& source : sources) {
      if (is_external_reference(source, entry, root)) {
        references.emplace(entry.native(), std::move(source));
      }
    }
  }
  if (ec) return fail(error_text(ec));
  return {};
}

}  // namespace

bool is_external_reference(const std::string& source, const fs::path& note_path,
                           const fs::path& root) {
  std::string target = trimmed(source);
  if (target.empty()) return false;
  // A target that is not local, such as one with another scheme, is external only if it starts
  // outside.
  if (!is_local_reference(target) || starts_outside(target)) return starts_outside(target);

  // Only the path names a file; a query or an anchor after it does not.
  target = target.substr(0, target.find_first_of("?#"));
  // A bare anchor such as "#part" names no file and so cannot lead out of the root.
  if (target.empty()) return false;
  // Decoding comes after the cut, so an encoded %23 stays in the file name as '#'. It comes before
  // the absolute test, so a leading %2F is seen as a slash.
  const fs::path relative(percent_decode(target));
  if (relative.is_absolute()) return true;
  const fs::path base = note_path.has_parent_path() ? note_path.parent_path() : root;
  const fs::path joined = base / relative;
  std::error_code ec;
  // canonical follows links, so a link inside the root to a file outside it counts as external. It
  // fails for a missing file, and then the names alone decide. `root` should be canonical itself,
  // or the prefix test compares unlike paths.
  fs::path resolved = fs::canonical(joined, ec);
  if (ec) resolved = normalize_lexically(joined);
  return !path_starts_with(resolved, root);
}

Result<PortabilityReport> inspect_workspace_portability(const LibraryContext& library,
                                                        const std::string& workspace_path) {
  std::error_code ec;
  // Resolved once here, so that the comparison with configured roots and each later prefix test
  // use the same form.
  const fs::path root = fs::canonical(fs::path(workspace_path), ec);
  if (ec) return fail(error_text(ec));

  bool configured = false;
  for (const fs::path& candidate : load_folder_roots(library.data_dir)) {
    configured = configured || paths_equal(candidate, root);
  }
  if (!configured) {
    return fail("Choose a configured notes root to inspect for sync portability.");
  }

  ReferenceSet references;
  if (Status s = collect_external_references(root, root, references); !s.ok()) {
    return fail(s.message());
  }
  PortabilityReport report{root, {}};
  // The set's elements are const, so each source is copied; the report is ordered by note path
  // bytes, then by source.
  for (auto& [note, source] : references) {
    report.external_references.push_back({fs::path(note), source});
  }
  return report;
}

}  // namespace kestova
