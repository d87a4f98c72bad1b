/*
 * Finds the references in a note with regular expressions, decides from the text alone which of
 * them are local files, and turns them into counts, previews or lists of sources. The collect
 * functions for images and links feed classify_references, whose result count_from and
 * previews_from read, so that one classification can serve both. The fixed patterns are the shared
 * state: each is compiled on first use and then only read. The percent coding and the two rewrite
 * patterns also serve the code that relinks moved notes.
 */
#include "library/links.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

#include "base/utf8.h"
#include "base/whitespace.h"

namespace kestova {
namespace {

// A character of a link's text or an image's description: a backslash escape (the app writes
// "\]" in a description it was given) or any character but "]".
#define KESTOVA_LABEL_CHAR R"re((?:\\.|[^\]\\]))re"

// A Markdown destination: "<...>", or a run of backslash escapes and characters other than ")"
// and white space; then an optional title.
#define KESTOVA_DESTINATION \
  R"re((<[^>]+>|(?:\\.|[^)\s])+)(?:\s+(?:"[^"]*"|'[^']*'|\([^)]*\)))?\))re"

const Regex& web_scheme_prefix() {
  static const Regex& re = *new Regex(R"re((?i)^(?:https?:|mailto:))re");
  return re;
}
// Finds an address inside a longer text, at its start or after an opening bracket, a double quote
// or white space. The http schemes need a slash here and mailto does not.
const Regex& web_scheme_anywhere() {
  static const Regex& re = *new Regex(R"re((?i)(?:^|[\[\("\s])(?:https?:/+|mailto:))re");
  return re;
}
// The first dot must come before any slash, so "docs.test/page" matches while "img/photo.png" and
// "./photo.png" do not.
const Regex& bare_domain() {
  static const Regex& re =
      *new Regex(R"re((?i)^(?:www\.)?[a-z0-9-]+(?:\.[a-z0-9-]+)+(?:[/?#:]|$))re");
  return re;
}
// The character before "[" is part of the match: it rules out "!" (an image) and a backslash (an
// escaped bracket). Group 1 is the destination without its title.
const Regex& markdown_link() {
  static const Regex& re =
      *new Regex(R"re((?:^|[^!\\])\[)re" KESTOVA_LABEL_CHAR R"re(+]\()re" KESTOVA_DESTINATION);
  return re;
}
const Regex& markdown_image() {
  static const Regex& re =
      *new Regex(R"re(!\[)re" KESTOVA_LABEL_CHAR R"re(*]\()re" KESTOVA_DESTINATION);
  return re;
}
const Regex& markdown_labelled_link() {
  static const Regex& re =
      *new Regex(R"re((?:^|[^!\\])\[()re" KESTOVA_LABEL_CHAR R"re(+)]\()re" KESTOVA_DESTINATION);
  return re;
}
// Groups 1, 2 and 3 are the double-quoted, single-quoted and bare forms of the value; a match
// fills one of them.
const Regex& html_image_source() {
  static const Regex& re =
      *new Regex(R"re((?i)<img\b[^>]*\bsrc\s*=\s*(?:"([^"]+)"|'([^']+)'|([^\s>]+))[^>]*>)re");
  return re;
}

// The names go into the pattern unescaped, so they must be plain names or valid pattern text. The
// value groups are numbered as in html_image_source, which lets append_attribute_values read both.
std::string html_attribute_pattern(std::string_view tag, std::string_view attribute) {
  return "(?i)<" + std::string(tag) + "\\b[^>]*\\b" + std::string(attribute) +
         R"re(\s*=\s*(?:"([^"]+)"|'([^']+)'|([^\s>]+))[^>]*>)re";
}

// The tag patterns of collect_link_targets depend only on fixed names: compiled once.
const Regex& anchor_href() {
  static const Regex& re = *new Regex(html_attribute_pattern("a", "href"));
  return re;
}
const Regex& audio_source() {
  static const Regex& re = *new Regex(html_attribute_pattern("audio", "src"));
  return re;
}
const Regex& source_source() {
  static const Regex& re = *new Regex(html_attribute_pattern("source", "src"));
  return re;
}

// Every match of a Markdown link pattern, "(?:^|[^!\\])\[..." (the same matches as find_all). A
// match needs its "[" within its first two characters, so each search starts just before the
// next "[" instead of trying every position of a long note.
std::vector<Regex::Match> find_link_matches(const Regex& re, std::string_view note) {
  std::vector<Regex::Match> out;
  size_t start = 0;
  while (start < note.size()) {
    const size_t bracket = note.find('[', start);
    if (bracket == std::string_view::npos) break;
    size_t from = bracket;
    // When "[" lies at `start`, the character before it belongs to the previous match or does not
    // exist, and there is nothing to step back over. Otherwise the loop passes UTF-8 continuation
    // bytes (10xxxxxx), so for "é[" the search starts two bytes before the bracket.
    if (from > start) {
      // Back to the first byte of the character before "[".
      --from;
      while (from > start && (static_cast<unsigned char>(note[from]) & 0xC0) == 0x80) --from;
    }
    auto m = re.find(note, from);
    // The search runs on to the end of the note, so a failure means that no later "[" can match
    // either.
    if (!m) break;
    start = m->end();  // never an empty match: it holds at least "[x](y)"
    out.push_back(std::move(*m));
  }
  return out;
}

void append_attribute_values(const Regex& re, std::string_view note,
                             std::vector<std::string>* out) {
  for (const auto& m : re.find_all(note)) {
    if (auto v = m.first_nonempty({1, 2, 3})) out->emplace_back(*v);
  }
}

// `from` must not be empty, since an empty text is found everywhere and the loop would not end.
// The search resumes after the inserted text, so a replacement is not itself replaced.
std::string replace_all_text(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Takes images and links alike and ends with the destination, so a title and the closing bracket
// stay outside the match and survive a replacement. For "[a](b.png 't')" the prefix is "[a](" and
// the source "b.png".
const Regex& link_source_rewrite_pattern() {
  static const Regex& re = *new Regex(R"re((?P<prefix>!?\[)re" KESTOVA_LABEL_CHAR
                                      R"re(*]\()(?P<source><[^>]+>|[^)\s]+))re");
  return re;
}

// No tag name is asked for, so a src or href counts in whichever tag it stands. The prefix keeps
// the spacing around "=" as written.
const Regex& attribute_source_rewrite_pattern() {
  static const Regex& re = *new Regex(
      R"re((?i)(?P<prefix>\b(?:src|href)\s*=\s*)(?:"(?P<double>[^"]+)"|'(?P<single>[^']+)'|(?P<bare>[^\s>]+)))re");
  return re;
}

ordered_json to_json(const AttachmentCounts& counts) {
  ordered_json j;
  j["images"] = counts.images;
  j["audio"] = counts.audio;
  j["other"] = counts.other;
  return j;
}

ordered_json to_json(const AttachmentPreview& preview) {
  ordered_json j;
  j["source"] = preview.source;
  j["kind"] = preview.kind;
  j["extension"] = preview.extension;
  return j;
}

std::string strip_angle_brackets(std::string_view text) {
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

std::vector<std::string> collect_html_attribute_values(std::string_view note, std::string_view tag,
                                                       std::string_view attribute) {
  std::vector<std::string> out;
  const Regex re(html_attribute_pattern(tag, attribute));
  if (re.ok()) append_attribute_values(re, note, &out);
  return out;
}

std::vector<std::string> collect_link_targets(std::string_view note) {
  std::vector<std::string> out;
  for (const auto& m : find_link_matches(markdown_link(), note)) {
    if (auto d = m.first_nonempty({1})) out.push_back(strip_angle_brackets(*d));
  }
  append_attribute_values(anchor_href(), note, &out);
  append_attribute_values(audio_source(), note, &out);
  append_attribute_values(source_source(), note, &out);
  return out;
}

std::vector<std::string> collect_image_sources(std::string_view note) {
  std::vector<std::string> out;
  for (const auto& m : markdown_image().find_all(note)) {
    if (auto d = m.first_nonempty({1})) out.push_back(strip_angle_brackets(*d));
  }
  append_attribute_values(html_image_source(), note, &out);
  return out;
}

bool is_local_reference(std::string_view target) {
  const std::string_view trimmed = trim_whitespace(target);
  const std::string lower = ascii_lower(trimmed);
  // Escapes of brackets are undone first, so that an address written with them is still recognised
  // by the patterns below.
  std::string unescaped = replace_all_text(std::string(trimmed), "\\[", "[");
  unescaped = replace_all_text(std::move(unescaped), "\\]", "]");
  unescaped = replace_all_text(std::move(unescaped), "\\(", "(");
  unescaped = replace_all_text(std::move(unescaped), "\\)", ")");
  // Backslashes become slashes for the second web pattern, which needs one after an http scheme:
  // "see (https:\docs.test" is recognised this way.
  std::string slashed = unescaped;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');

  // Both web patterns need a ":"; most local targets have none.
  if (unescaped.find(':') != std::string::npos) {
    if (web_scheme_prefix().is_match(unescaped)) return false;
    if (web_scheme_anywhere().is_match(slashed)) return false;
  }
  // Leading quotes, brackets and white space are skipped so that "(docs.test/page" is still seen
  // as a host. A text of nothing else gives npos, and the empty view then matches no domain.
  const size_t head = unescaped.find_first_not_of("\t\n\r \"'([]");
  if (unescaped.find('.') != std::string::npos &&  // a host name has at least one dot
      bare_domain().is_match(head == std::string::npos
                                 ? std::string_view()
                                 : std::string_view(unescaped).substr(head))) {
    return false;
  }
  for (std::string_view prefix : {"data:", "blob:", "#", "notes-image:", "notes-attachment:"}) {
    if (starts_with(lower, prefix)) return false;
  }
  return true;
}

std::string percent_decode(std::string_view s) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // Both digits must be present, so a final "%4" is copied. A decoded "%" is not read again:
    // "%2541" becomes "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 3;
    } else {
      bytes += s[i++];
    }
  }
  return lossy_utf8(bytes);
}

std::string reference_extension(std::string_view target) {
  const size_t cut = target.find_first_of("?#");
  // The suffix is cut before decoding, so an encoded "?" stays in the name, while separators are
  // looked for afterwards, so "%2F" divides segments too. "v1.2/readme" has no extension, because
  // the dot is not in its last segment.
  const std::string decoded = percent_decode(target.substr(0, cut));
  const size_t sep = decoded.find_last_of("/\\");
  const std::string segment = sep == std::string::npos ? decoded : decoded.substr(sep + 1);
  const size_t dot = segment.rfind('.');
  if (dot == std::string::npos) return "";
  // Extensions are compared with ASCII lists, so ASCII lower case is all that matters.
  std::string ext = segment.substr(dot);
  std::string lower;
  lower.reserve(ext.size());
  for (char c : ext) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower;
}

// The extension must come as reference_extension returns it, in lower case and with its dot.
bool is_image_extension(std::string_view e) {
  // Never freed (as the patterns above): a listing's worker threads may still count attachments
  // while the process ends.
  static const auto& kImages = *new std::set<std::string_view>{".apng", ".avif", ".gif", ".jpeg",
                                                               ".jpg",  ".png",  ".svg", ".webp"};
  return kImages.count(e) > 0;
}

bool is_audio_extension(std::string_view e) {
  static const auto& kAudio = *new std::set<std::string_view>{
      ".3g2", ".3ga", ".3gp",  ".aac", ".aif", ".aifc", ".aiff", ".amr", ".caf", ".flac",
      ".m4a", ".m4b", ".m4p",  ".m4r", ".mid", ".midi", ".mp2",  ".mp3", ".mpa", ".mpeg",
      ".oga", ".ogg", ".opus", ".ra",  ".ram", ".wav",  ".weba", ".wma"};
  return kAudio.count(e) > 0;
}

// Empty components are dropped, as is "." past the first place: "./a//b c.png" becomes
// "./a/b%20c.png". A leading "/" is lost too, so the path must be relative.
std::string encode_link_path(const std::string& relative_path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= relative_path.size()) {
    size_t end = relative_path.find('/', i);
    if (end == std::string::npos) end = relative_path.size();
    std::string name = relative_path.substr(i, end - i);
    if (!name.empty() && (name != "." || i == 0) && is_valid_utf8(name)) {
      parts.push_back(std::move(name));
    }
    i = end + 1;
  }
  std::string out;
  for (size_t p = 0; p < parts.size(); ++p) {
    if (p > 0) out += '/';
    out += percent_encode(parts[p], "!'()*-._~");
  }
  return out;
}

std::string percent_encode(std::string_view text, std::string_view also_kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      also_kept.find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

namespace {

// The references of a note, each classified once: images that are local, and link targets
// that are local attachments (not notes, not image files) with their extension.
struct ClassifiedReferences {
  std::vector<std::string> images;
  std::vector<bool> image_is_local;
  std::vector<std::string> links;
  // Runs parallel to `links`. nullopt marks a target that is no local attachment; an empty text is
  // an attachment whose target has no extension.
  std::vector<std::optional<std::string>> link_attachment_extension;
};

ClassifiedReferences classify_references(std::string_view note) {
  ClassifiedReferences refs{collect_image_sources(note), {}, collect_link_targets(note), {}};
  for (const auto& source : refs.images) refs.image_is_local.push_back(is_local_reference(source));
  for (const auto& target : refs.links) {
    std::optional<std::string> extension;
    if (is_local_reference(target)) {
      std::string e = reference_extension(target);
      if (e != ".md" && !is_image_extension(e)) extension = std::move(e);
    }
    // An entry is pushed for rejected targets too, or the indices would no longer match `links`.
    refs.link_attachment_extension.push_back(std::move(extension));
  }
  return refs;
}

// Repeats are counted: a local image used twice adds 2, while previews_from lists it once.
AttachmentCounts count_from(const ClassifiedReferences& refs) {
  AttachmentCounts counts;
  for (bool local : refs.image_is_local) counts.images += local ? 1 : 0;
  for (const auto& e : refs.link_attachment_extension) {
    if (e) ++(is_audio_extension(*e) ? counts.audio : counts.other);
  }
  return counts;
}

std::vector<AttachmentPreview> previews_from(std::string_view note,
                                             const ClassifiedReferences& refs) {
  // Shared by both loops, so a target already shown as an image is not listed again as a file.
  std::set<std::string> seen;
  std::vector<AttachmentPreview> out;
  for (size_t i = 0; i < refs.images.size(); ++i) {
    const std::string& source = refs.images[i];
    if (refs.image_is_local[i] && seen.insert(source).second) {
      out.push_back({source, "image", reference_extension(source)});
    }
  }
  // The label of a link names the extension its target lacks ("[Report.pdf](files/7f3a)");
  // built only when some attachment needs it.
  std::optional<std::map<std::string, std::string>> label_extension;
  for (size_t i = 0; i < refs.links.size(); ++i) {
    const std::string& target = refs.links[i];
    const auto& e = refs.link_attachment_extension[i];
    if (!e || !seen.insert(target).second) continue;
    std::string shown = *e;
    if (shown.empty()) {
      // The optional separates a map not yet built from one built and found empty, so the note is
      // searched for labels at most once.
      if (!label_extension) {
        label_extension.emplace();
        for (const auto& m : find_link_matches(markdown_labelled_link(), note)) {
          const auto label = m.group(1);
          const auto link = m.group(2);
          // Keys are stripped of angle brackets to match the form in `refs.links`; when a target
          // has several labels, the last one decides.
          if (label && link) {
            (*label_extension)[strip_angle_brackets(*link)] = reference_extension(*label);
          }
        }
      }
      const auto it = label_extension->find(target);
      if (it != label_extension->end()) shown = it->second;
    }
    out.push_back({target, "file", std::move(shown)});
  }
  return out;
}

}  // namespace

AttachmentCounts count_attachments(std::string_view note) {
  return count_from(classify_references(note));
}

std::vector<AttachmentPreview> collect_attachment_previews(std::string_view note) {
  return previews_from(note, classify_references(note));
}

NoteAttachments summarize_attachments(std::string_view note) {
  const ClassifiedReferences refs = classify_references(note);
  return {count_from(refs), previews_from(note, refs)};
}

std::vector<std::string> collect_local_attachment_sources(std::string_view note) {
  // Image sources come first, so a file both shown and linked keeps its place among the images.
  // Links to image files are kept here, unlike in classify_references.
  std::vector<std::string> candidates = collect_image_sources(note);
  for (auto& target : collect_link_targets(note)) candidates.push_back(std::move(target));
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (auto& c : candidates) {
    if (is_local_reference(c) && reference_extension(c) != ".md" && seen.insert(c).second) {
      out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace kestova
