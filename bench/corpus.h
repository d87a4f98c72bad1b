// The benchmark corpus: notes that look like a user's, written deterministically from a seed.
// Each note has a title heading (most of them), paragraphs, sub-headings, lists, quotes, code
// fences, links to other notes and to the web, images and attachments, and a few non-ASCII
// words; sizes are spread log-uniformly from 200 B to 50 KB, so most notes are short and a few
// are long, as in a real library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace kestova::bench {

struct CorpusStats {
  uint64_t notes = 0;
  uint64_t folders = 0;
  uint64_t bytes = 0;
};

class CorpusWriter {
 public:
  explicit CorpusWriter(uint64_t seed) : random_(seed) {}

  // One note's text, `size` bytes long (cut at a character boundary).
  std::string note_text(size_t size);
  // A size from 200 B to 50 KB, log-uniform.
  size_t note_size();

  // `count` notes directly in `folder` (created), named like a user's notes.
  CorpusStats write_notes(const std::filesystem::path& folder, size_t count);

  // A tree below `root` of `folders` folders (the root included) holding `notes` notes, spread
  // over nested folders up to five levels deep, with hidden folders and non-note files beside
  // them as a real library has.
  CorpusStats write_tree(const std::filesystem::path& root, size_t folders, size_t notes);

 private:
  std::string word();
  std::string words(size_t count);
  std::string note_name();

  std::mt19937_64 random_;
  uint64_t serial_ = 0;
};

}  // namespace kestova::bench
