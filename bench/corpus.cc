/*
 * Builds Markdown notes out of a fixed word list and writes them into one folder or a nested
 * folder tree. A file starts as a name and a target size; blocks are then appended until the size
 * is reached, and the text is cut and written. Each random choice draws from the writer's one
 * generator, so adding, removing or reordering a draw changes all that follows it. The counter
 * behind the note names is likewise shared by both ways of writing and runs on between calls.
 */
#include "bench/corpus.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace kestova::bench {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWords[] = {
    "the",     "project", "meeting",  "notes",   "idea",    "draft",    "review",   "budget",
    "plan",    "team",    "customer", "release", "design",  "research", "question", "answer",
    "summary", "follow",  "up",       "with",    "and",     "for",      "about",    "next",
    "week",    "today",   "because",  "should",  "could",   "would",    "maybe",    "really",
    "simple",  "complex", "data",     "model",   "server",  "client",   "garden",   "recipe",
    "travel",  "book",    "chapter",  "lecture", "exam",    "thesis",   "source",   "reading",
    "list",    "water",   "coffee",   "morning", "evening", "quarter",  "report",   "numbers",
    "café",    "naïve",   "Zürich",   "São",     "Paulo",   "résumé",   "Ångström", "日本語",
    "メモ",    "笔记",    "会议",     "😀",       "→",       "über",     "a",        "an",
    "is",      "was",     "of",       "to",      "in",      "on",       "it",       "we",
    "they",    "this",    "that",     "at",
};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// write_tree picks from these with a literal 15, so the list and that number have to change
// together.
constexpr const char* kFolderNames[] = {"Projects", "Meetings", "Journal", "Recipes", "Travel",
                                        "Reading",  "Work",     "Ideas",   "Archive", "Courses",
                                        "Clients",  "Research", "Home",    "Drafts",  "2024"};

// `text` cut to at most `size` bytes without splitting a UTF-8 character.
void cut_to(std::string& text, size_t size) {
  if (text.size() <= size) return;
  // `text[at]` is the first byte to be dropped; while it is a continuation byte the cut moves back
  // to that character's lead byte. "aé" (3 bytes) cut to 2 starts on the second byte of "é", steps
  // back to 1 and leaves "a".
  size_t at = size;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.resize(at);
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed open also sets the stream's error state, so this one test covers it too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string CorpusWriter::word() { return kWords[random_() % kWordCount]; }

std::string CorpusWriter::words(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    // In 200 rolls, about 2 give a note link, 1 a web link, 2 inline code, 4 bold and the other
    // 191 a plain word. A link counts as one of `count`, though it holds several words.
    const uint64_t roll = random_() % 200;
    if (roll < 2) {
      out += "[" + word() + " " + word() + "](" + word() + "-" + std::to_string(random_() % 500) +
             ".md)";
    } else if (roll < 3) {
      out += "[" + word() + "](https://example.org/" + word() + "/" + word() + ")";
    } else if (roll < 5) {
      out += "`" + word() + "()`";
    } else if (roll < 9) {
      out += "**" + word() + "**";
    } else {
      out += word();
    }
  }
  return out;
}

size_t CorpusWriter::note_size() {
  // Drawing the logarithm evenly puts half of the sizes below the geometric mean, sqrt(200 *
  // 50,000), about 3,160 bytes.
  std::uniform_real_distribution<double> exponent(std::log(200.0), std::log(50'000.0));
  return static_cast<size_t>(std::exp(exponent(random_)));
}

std::string CorpusWriter::note_text(size_t size) {
  std::string text;
  if (random_() % 10 != 0) text += "# " + words(2 + random_() % 5) + "\n\n";
  while (text.size() < size) {
    // The shares are per block, not per byte: 40 in 100 blocks are paragraphs, which at 20 to 99
    // words hold most of the text.
    const uint64_t roll = random_() % 100;
    if (roll < 40) {
      text += words(20 + random_() % 80) + "\n\n";
    } else if (roll < 50) {
      text += "## " + words(2 + random_() % 4) + "\n\n";
    } else if (roll < 60) {
      // `n` is drawn once, in the initialiser; drawn in the condition, it would change at each
      // step.
      for (uint64_t i = 0, n = 3 + random_() % 4; i < n; ++i) {
        text += (random_() % 4 == 0 ? "- [ ] " : "- ") + words(3 + random_() % 8) + "\n";
      }
      text += "\n";
    } else if (roll < 65) {
      for (uint64_t i = 1, n = 3 + random_() % 4; i <= n; ++i) {
        text += std::to_string(i) + ". " + words(3 + random_() % 8) + "\n";
      }
      text += "\n";
    } else if (roll < 70) {
      text += "> " + words(10 + random_() % 20) + "\n\n";
    } else if (roll < 80) {
      text += "![" + word() + "](images/photo-" + std::to_string(random_() % 1000) + ".png)\n\n";
    } else if (roll < 84) {
      text += "[Quarterly report.pdf](attachments/report-" + std::to_string(random_() % 100) +
              ".pdf)\n\n";
    } else if (roll < 86) {
      text += "<audio controls src=\"attachments/memo-" + std::to_string(random_() % 50) +
              ".m4a\"></audio>\n\n";
    } else if (roll < 88) {
      text += "<img src=\"images/sketch-" + std::to_string(random_() % 100) +
              ".svg\" width=\"320\">\n\n";
    } else if (roll < 95) {
      text += "```js\nconst " + word() + " = compute(\"" + word() + "\");\nconsole.log(" + word() +
              ");\n```\n\n";
    } else {
      text +=
          "| " + word() + " | " + word() + " |\n|---|---|\n| " + word() + " | " + word() + " |\n\n";
    }
  }
  // The last block usually overshoots, so a note can end inside a table or an open code fence, and
  // up to 3 bytes short of `size`.
  cut_to(text, size);
  return text;
}

std::string CorpusWriter::note_name() {
  std::string name = word();
  for (uint64_t i = 0, n = random_() % 3; i < n; ++i) name += " " + word();
  // The serial number keeps names from one writer distinct even when the same words come up again.
  return name + " " + std::to_string(++serial_) + ".md";
}

CorpusStats CorpusWriter::write_notes(const fs::path& folder, size_t count) {
  fs::create_directories(folder);
  CorpusStats stats{0, 1, 0};
  for (size_t i = 0; i < count; ++i) {
    const std::string name = note_name();
    const std::string text = note_text(note_size());
    write_file(folder / name, text);
    ++stats.notes;
    stats.bytes += text.size();
  }
  return stats;
}

CorpusStats CorpusWriter::write_tree(const fs::path& root, size_t folders, size_t notes) {
  struct Folder {
    fs::path path;
    int depth;
  };
  std::vector<Folder> all = {{root, 0}};
  fs::create_directories(root);
  while (all.size() < folders) {
    const Folder& parent = all[random_() % all.size()];
    // Too deep a parent is drawn again. The root, at depth 0, always qualifies, so the loop can
    // finish.
    if (parent.depth >= 5) continue;
    const fs::path path = parent.path / (std::string(kFolderNames[random_() % 15]) + " " +
                                         std::to_string(all.size()));
    fs::create_directory(path);
    // `parent` refers into `all`, which may reallocate here; its depth is read before that, and it
    // must not be used afterwards.
    all.push_back({path, parent.depth + 1});
  }
  // Taken from `all`, so the root counts even when `folders` is 0, while the hidden folder made
  // below does not.
  CorpusStats stats{0, all.size(), 0};
  for (size_t i = 0; i < notes; ++i) {
    const fs::path& folder = all[random_() % all.size()].path;
    const std::string name = note_name();
    const std::string text = note_text(note_size());
    write_file(folder / name, text);
    ++stats.notes;
    stats.bytes += text.size();
  }
  // What else lives in a real library: a hidden folder, pictures and other files.
  fs::create_directories(root / ".git" / "objects");
  write_file(root / ".git" / "HEAD", "ref: refs/heads/main\n");
  // Every twentieth folder, starting with the root: of 45 folders, those at 0, 20 and 40. These
  // files stay out of the returned figures.
  for (size_t i = 0; i < all.size(); i += 20) {
    write_file(all[i].path / "cover.png", std::string(512, '\x89'));
    write_file(all[i].path / "todo.txt", "plain text\n");
  }
  return stats;
}

}  // namespace kestova::bench
