// The part of a note's summary that comes from its text: the title the note list shows and the
// files the note references. A pure function of the text and the file name; it reads nothing,
// writes nothing and knows nothing of identifiers, the sync capture or the summary cache.
// Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "library/links.h"

namespace kestova {

struct NoteTextSummary {
  std::string preview_title;
  AttachmentCounts attachment_counts;
  std::vector<AttachmentPreview> attachment_previews;

  bool operator==(const NoteTextSummary&) const = default;
};

// The title (preview_title_from_markdown, falling back on `file_name`), the counts of referenced
// images, audio and other files, and one preview per referenced file, in text order. Never
// fails; any bytes are accepted.
NoteTextSummary summarize_note_text(std::string_view text, std::string_view file_name);

}  // namespace kestova
