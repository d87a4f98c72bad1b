#include "library/note_text_summary.h"

#include <string>

#include <gtest/gtest.h>

namespace kestova {
namespace {

// "title | images audio other | source:kind:extension ..." so that a failure shows it all.
std::string render(const NoteTextSummary& s) {
  std::string out = s.preview_title + " | " + std::to_string(s.attachment_counts.images) + " " +
                    std::to_string(s.attachment_counts.audio) + " " +
                    std::to_string(s.attachment_counts.other) + " |";
  for (const auto& p : s.attachment_previews) {
    out += " " + p.source + ":" + p.kind + ":" + p.extension;
  }
  return out;
}

TEST(NoteTextSummary, TitleAndReferencedFilesComeFromTheTextAlone) {
  struct Case {
    std::string text;
    std::string name;
    std::string summary;
  };
  const Case cases[] = {
      {"", "Empty.md", "Empty | 0 0 0 |"},
      {"\n# Trip *plan*\n![](img/a.png) [s](media/song.MP3)\n", "n.md",
       "Trip plan | 1 1 0 | img/a.png:image:.png media/song.MP3:file:.mp3"},
      // A picture alone leaves no title: the file name stands in.
      {"![](img/a.png)", "Plan.md", "Plan | 1 0 0 | img/a.png:image:.png"},
      {"See [doc](files/report.pdf) and <img src=\"img/b.gif\">", "n.md",
       "See doc and <img src=\"img/b.gif\" | 1 0 1 | img/b.gif:image:.gif "
       "files/report.pdf:file:.pdf"},
      // Web links, bare host names and other notes are no attachments.
      {"[web](https://x.test/a.png) ![](photo.png) [note](other.md)", "n.md", "web note | 0 0 0 |"},
      // Ill-formed bytes are summarised as they are, not refused.
      {"\xFF title", "n.md", "\xFF title | 0 0 0 |"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(summarize_note_text(c.text, c.name)), c.summary) << c.text;
  }
}

}  // namespace
}  // namespace kestova
