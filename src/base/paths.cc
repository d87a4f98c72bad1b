/*
 * Cuts a path's native text into a list of names and answers the other path questions from that
 * list. Comparisons walk two lists in step, while a parent or a stripped remainder is joined again
 * from names, so it comes back without doubled or trailing slashes. The extension tests start from
 * the file name, and the text conversions at the end leave the escaping to base/utf8.h.
 */
#include "base/paths.h"

#include "base/utf8.h"

namespace kestova {

// Cuts at each slash and drops empty names, so "/a//b/" gives "/", "a", "b", and an empty path
// gives an empty list.
std::vector<std::string> path_components(const fs::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> out;
  size_t i = 0;
  if (!text.empty() && text[0] == '/') {
    out.emplace_back("/");
    i = 1;
  }
  while (i <= text.size()) {
    size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(i, end - i);
    // A "." counts only as the first component of a relative path.
    if (!name.empty() && (name != "." || i == 0)) out.push_back(std::move(name));
    i = end + 1;
  }
  return out;
}

bool paths_equal(const fs::path& a, const fs::path& b) {
  return path_components(a) == path_components(b);
}

bool path_starts_with(const fs::path& path, const fs::path& prefix) {
  const auto p = path_components(path);
  const auto q = path_components(prefix);
  if (q.size() > p.size()) return false;
  for (size_t i = 0; i < q.size(); ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

std::optional<fs::path> path_strip_prefix(const fs::path& path, const fs::path& prefix) {
  const auto p = path_components(path);
  const auto q = path_components(prefix);
  if (q.size() > p.size()) return std::nullopt;
  for (size_t i = 0; i < q.size(); ++i) {
    if (p[i] != q[i]) return std::nullopt;
  }
  fs::path rest;
  // For "/a/b/c" and "/a" the lists hold 4 and 2 components, so joining starts at index 2 and
  // gives "b/c".
  for (size_t i = q.size(); i < p.size(); ++i) rest /= p[i];
  return rest;
}

// Purely lexical: the parent of "a/.." is "a".
std::optional<fs::path> path_parent(const fs::path& path) {
  auto parts = path_components(path);
  if (parts.empty() || (parts.size() == 1 && parts[0] == "/")) return std::nullopt;
  parts.pop_back();
  fs::path out;
  for (const auto& part : parts) out /= part;
  return out;
}

std::optional<std::string> path_file_name(const fs::path& path) {
  const auto parts = path_components(path);
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  if (last == "/" || last == ".." || last == ".") return std::nullopt;
  return last;
}

std::optional<std::string> path_extension(const fs::path& path) {
  const auto name = path_file_name(path);
  if (!name) return std::nullopt;
  const size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

bool has_extension(const fs::path& path, std::string_view ext) {
  const auto actual = path_extension(path);
  if (!actual || actual->size() != ext.size()) return false;
  // Folding A-Z by hand keeps the result independent of the locale; other bytes must match
  // exactly. The size check above keeps both indexes in range.
  for (size_t i = 0; i < ext.size(); ++i) {
    unsigned char a = static_cast<unsigned char>((*actual)[i]);
    unsigned char b = static_cast<unsigned char>(ext[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool is_markdown_path(const fs::path& path) { return has_extension(path, "md"); }

bool is_markdown_name(std::string_view name) {
  // The last dot must not be the first character: ".md" has no extension.
  const size_t n = name.size();
  // Setting bit 0x20 turns 'M' (0x4D) into 'm' (0x6D), and no other byte becomes 'm'; 'D' works
  // likewise.
  return n >= 4 && name[n - 3] == '.' && (name[n - 2] | 0x20) == 'm' && (name[n - 1] | 0x20) == 'd';
}

std::string path_text(const fs::path& path) { return escaped_utf8(path.native()); }

fs::path path_from_text(std::string_view text) { return fs::path(unescaped_utf8(text)); }

}  // namespace kestova
