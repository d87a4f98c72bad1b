/*
 * Works through a note from the outside in: the text is cut into lines, lines of code are copied,
 * the other lines are cut at inline code spans, and each piece of plain text goes through two
 * patterns that hand the destinations they find to relink_reference. That function follows the
 * target on disk from the old folder and writes the path to the same file from the new one, or
 * returns the target as it was when a step fails. FenceReader is the one state carried from line
 * to line, so it has to see the lines in order and without gaps.
 */
#include "library/link_rewrite.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include "base/paths.h"
#include "base/whitespace.h"
#include "library/links.h"
#include "library/markdown_fences.h"

namespace kestova {
namespace {

// `prefix` must already be in lower case, since the folding is applied to `text` alone.
bool starts_with_ascii_ignore_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Targets that never name a file beside the note.
bool leaves_target_alone(std::string_view inner) {
  // The extension is read after the suffix is cut and the escapes decoded, so "Plan%2EMD#goals"
  // counts as a note.
  if (reference_extension(inner) == ".md") return true;
  if (trim_start_whitespace(inner).starts_with('#')) return true;
  static constexpr std::array<std::string_view, 7> kSchemes = {
      "http:", "https:", "mailto:", "data:", "blob:", "notes-image:", "notes-attachment:"};
  const std::string_view trimmed = trim_whitespace(inner);
  for (const auto scheme : kSchemes) {
    if (starts_with_ascii_ignore_case(trimmed, scheme)) return true;
  }
  return false;
}

// realpath resolves symbolic links and ".." and needs the path to exist, so a missing file comes
// back as nullopt.
std::optional<fs::path> canonical_path(const fs::path& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return fs::path(buffer);
}

// One line outside fences and indented code: the text around inline code spans is rewritten,
// the spans are copied. A span opened by a run of backticks is closed by a run of the same
// length; one left open ends with the line.
void rewrite_line(std::string_view line, const fs::path& old_folder, const fs::path& new_folder,
                  std::string& out) {
  size_t open_run = 0;  // length of the run that opened the current span; 0 outside code
  size_t pos = 0;
  while (pos < line.size()) {
    const size_t run = line.find('`', pos);
    if (run == std::string_view::npos) break;
    size_t run_end = run;
    while (run_end < line.size() && line[run_end] == '`') ++run_end;
    const std::string_view before = line.substr(pos, run - pos);
    if (open_run == 0) {
      out += rewrite_links_in_line(before, old_folder, new_folder);
      open_run = run_end - run;
    } else {
      out += before;
      // A run of another length is part of the code: in "``a`b``" the single backtick leaves the
      // span open and the last two close it.
      if (run_end - run == open_run) open_run = 0;
    }
    out += line.substr(run, run_end - run);
    pos = run_end;
  }
  const std::string_view rest = line.substr(pos);
  if (open_run == 0) {
    out += rewrite_links_in_line(rest, old_folder, new_folder);
  } else {
    out += rest;
  }
}

}  // namespace

std::optional<size_t> split_query_fragment(std::string_view target) {
  const size_t at = target.find_first_of("?#");
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

fs::path relative_path_from(const fs::path& base, const fs::path& target) {
  // From "/n/a/b" to "/n/img/x.png" the paths share "/n", so "a" and "b" give "../.." and the
  // result is "../../img/x.png".
  const auto from = path_components(base);
  const auto to = path_components(target);
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  fs::path out;
  for (size_t i = common; i < from.size(); ++i) out /= "..";
  for (size_t i = common; i < to.size(); ++i) out /= to[i];
  return out.empty() ? fs::path(".") : out;
}

std::string relink_reference(std::string_view target, const fs::path& old_folder,
                             const fs::path& new_folder) {
  // A lone "<" does not end in ">", so a wrapped target has at least two characters and the
  // subtraction below cannot wrap round.
  const bool wrapped = !target.empty() && target.front() == '<' && target.back() == '>';
  const std::string_view inner = wrapped ? target.substr(1, target.size() - 2) : target;
  if (leaves_target_alone(inner)) return std::string(target);

  // The cut comes before decoding, so that an encoded "#" stays in the file name: "a%23b.png?x"
  // gives the file "a#b.png" and the suffix "?x".
  const size_t split = split_query_fragment(inner).value_or(inner.size());
  const std::string_view suffix = inner.substr(split);
  const fs::path decoded(percent_decode(inner.substr(0, split)));
  if (decoded.is_absolute()) return std::string(target);

  const auto file = canonical_path(old_folder / decoded);
  struct stat st;
  if (!file || ::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::string(target);
  }
  // Both ends must be canonical, or a symbolic link in one of them would hide the components they
  // share.
  const auto folder = canonical_path(new_folder);
  if (!folder) return std::string(target);

  std::string out = wrapped ? "<" : "";
  out += encode_link_path(relative_path_from(*folder, *file).native());
  out += suffix;
  if (wrapped) out += ">";
  return out;
}

std::string rewrite_links_in_line(std::string_view segment, const fs::path& old_folder,
                                  const fs::path& new_folder) {
  const std::string links =
      link_source_rewrite_pattern().replace_all(segment, [&](const Regex::Match& m) {
        return std::string(m.group("prefix").value_or("")) +
               relink_reference(m.group("source").value_or(""), old_folder, new_folder);
      });
  return attribute_source_rewrite_pattern().replace_all(links, [&](const Regex::Match& m) {
    std::string_view quote;
    std::string_view value;
    if (const auto d = m.group("double")) {
      quote = "\"";
      value = *d;
    } else if (const auto s = m.group("single")) {
      quote = "'";
      value = *s;
    } else {
      value = m.group("bare").value_or("");
    }
    std::string out(m.group("prefix").value_or(""));
    out += quote;
    out += relink_reference(value, old_folder, new_folder);
    out += quote;
    return out;
  });
}

std::string rewrite_relative_links(std::string_view text, const fs::path& old_folder,
                                   const fs::path& new_folder) {
  std::string out;
  out.reserve(text.size());
  FenceReader fences;
  for (size_t begin = 0; begin < text.size();) {
    const size_t feed = text.find('\n', begin);
    const size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    const std::string_view line = text.substr(begin, end - begin);
    begin = end;
    const bool indented = line.starts_with('\t') || line.starts_with("    ");
    // The reader is asked first so that it sees indented lines too; with the operands swapped,
    // `||` would skip it for them.
    if (fences.next_line_is_code(line) || indented) {
      out += line;
    } else {
      rewrite_line(line, old_folder, new_folder, out);
    }
  }
  return out;
}

}  // namespace kestova
