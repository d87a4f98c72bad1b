// What a note references: Markdown links and images, the href of "a" tags and the src of
// "audio", "source" and "img" tags. The one place for the rules that decide which references
// are local files, their extension, and how references are percent-decoded and note-relative
// paths percent-encoded. Pure functions of their text; nothing here touches the file system.
// Safe from any thread (the fixed patterns are compiled once and shared).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_file.h"
#include "base/regex.h"

namespace kestova {

struct AttachmentCounts {
  uint64_t images = 0;
  uint64_t audio = 0;
  uint64_t other = 0;
  bool operator==(const AttachmentCounts&) const = default;
};

struct AttachmentPreview {
  std::string source;     // the link target as the note writes it
  std::string kind;       // "image" or "file"
  std::string extension;  // lower case with its dot, or empty
  bool operator==(const AttachmentPreview&) const = default;
};

ordered_json to_json(const AttachmentCounts& counts);
ordered_json to_json(const AttachmentPreview& preview);

// The fixed patterns that the link rewriting of moved notes shares with these rules.
const Regex& link_source_rewrite_pattern();       // groups "prefix", "source"
const Regex& attribute_source_rewrite_pattern();  // groups "prefix", "double", "single", "bare"

// Markdown link destinations (not images), then the href of "a", the src of "audio" and of
// "source" tags. Repeats are kept; text order within each kind.
std::vector<std::string> collect_link_targets(std::string_view note);
// Markdown image destinations, then the src of "img" tags.
std::vector<std::string> collect_image_sources(std::string_view note);
// The values of `attribute` in every `tag` tag; empty when the names make no valid pattern.
std::vector<std::string> collect_html_attribute_values(std::string_view note, std::string_view tag,
                                                       std::string_view attribute);

// "<x>" becomes "x"; anything else is returned unchanged.
std::string strip_angle_brackets(std::string_view text);

// False for web and mail addresses (also bare host names such as docs.test/page or photo.png),
// anchors, data: and blob: URLs and the program's own asset URLs; true otherwise, the empty
// text included.
bool is_local_reference(std::string_view target);

// ".png" for "img/A.PNG?x=1"; the text from the last dot of the last segment, lower case, after
// cutting at "?" or "#" and percent-decoding; empty when the segment has no dot.
std::string reference_extension(std::string_view target);

bool is_image_extension(std::string_view extension);
bool is_audio_extension(std::string_view extension);

// One pass over "%XX" escapes; anything else is kept as written; ill-formed UTF-8 in the
// result becomes U+FFFD.
std::string percent_decode(std::string_view text);

// `text` with every byte but A-Z a-z 0-9 and those of `also_kept` as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text, std::string_view also_kept);

// A relative path written for a Markdown link: components joined by "/", every byte but
// A-Z a-z 0-9 ! ' ( ) * - . _ ~ as "%XX" (upper-case hex).
std::string encode_link_path(const std::string& relative_path);

AttachmentCounts count_attachments(std::string_view note);
std::vector<AttachmentPreview> collect_attachment_previews(std::string_view note);

// Both of the above from one reading of the note's links (what a note summary needs).
struct NoteAttachments {
  AttachmentCounts counts;
  std::vector<AttachmentPreview> previews;
};
NoteAttachments summarize_attachments(std::string_view note);
// Every distinct local reference but Markdown notes, image sources first, as written.
std::vector<std::string> collect_local_attachment_sources(std::string_view note);

}  // namespace kestova
