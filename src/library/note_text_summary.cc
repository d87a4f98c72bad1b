/*
 * Derives the title and the attachment data from the same text independently, then moves the
 * preview list into the result uncopied.
 */
#include "library/note_text_summary.h"

#include <utility>

#include "library/preview_title.h"

namespace kestova {

NoteTextSummary summarize_note_text(std::string_view text, std::string_view file_name) {
  NoteAttachments attachments = summarize_attachments(text);
  return NoteTextSummary{preview_title_from_markdown(text, file_name), attachments.counts,
                         std::move(attachments.previews)};
}

}  // namespace kestova
