/*
 * Converts saves to and from command-line text and computes what each save writes. Content depends
 * only on the numbers passed in: they seed a generator whose sequence the C++ standard fixes, so
 * two processes get the same bytes. The order of draws is therefore part of the content: the size
 * comes first, then the words.
 */
#include "reliability/crash_plan.h"

#include <cstdio>
#include <random>

namespace kestova::crash {

std::string Operation::encode() const {
  switch (kind) {
    case Kind::kNote:
      return "n" + std::to_string(note) + ":" + std::to_string(version);
    case Kind::kMetadata:
      return "m:" + std::to_string(version);
    case Kind::kAppState:
      return "s:" + std::to_string(version);
  }
  return {};
}

// Tries the three forms in turn. %n stores how many characters were read and is not counted in
// sscanf's result, so "n3:17x" matches two numbers but is refused: 5 read, 6 long. "n6:1" fails
// because notes run from 0 to 5.
std::optional<Operation> Operation::decode(const std::string& text) {
  Operation op;
  int read = 0;
  if (std::sscanf(text.c_str(), "n%d:%d%n", &op.note, &op.version, &read) == 2 &&
      read == static_cast<int>(text.size()) && op.note >= 0 && op.note < kNotes) {
    op.kind = Kind::kNote;
    return op;
  }
  if (std::sscanf(text.c_str(), "m:%d%n", &op.version, &read) == 1 &&
      read == static_cast<int>(text.size())) {
    op.kind = Kind::kMetadata;
    return op;
  }
  if (std::sscanf(text.c_str(), "s:%d%n", &op.version, &read) == 1 &&
      read == static_cast<int>(text.size())) {
    op.kind = Kind::kAppState;
    return op;
  }
  return std::nullopt;
}

std::filesystem::path note_path(const std::filesystem::path& notes_folder, int note) {
  return notes_folder / ("note-" + std::to_string(note) + ".md");
}

namespace {

// Sizes from empty to a few hundred kilobytes; most saves are small, as in daily use.
size_t body_size(std::mt19937& random) {
  static constexpr size_t kSizes[] = {0, 60, 900, 900, 4000, 4000, 30000, 120000, 400000};
  return kSizes[random() % std::size(kSizes)];
}

std::string filler(std::mt19937& random, size_t size) {
  static const char* const kWords[] = {
      "note",     "sync", "résumé", "图表", "-",      "[link](a b.png)",
      "**bold**", "\n",   "\n\n",   "Ω",    "`code`", "#tag"};
  std::string out;
  out.reserve(size + 16);
  // Whole words only, so no UTF-8 character is cut. The text may pass `size` by up to 15 bytes,
  // the longest word being 15 and its space one more, which the reserve covers.
  while (out.size() < size) {
    out += kWords[random() % std::size(kWords)];
    out += ' ';
  }
  return out;
}

}  // namespace

std::string note_text(int note, int version) {
  // Note 2 at version 5 seeds with 2000011.
  std::mt19937 random(static_cast<unsigned>(note * 1000003 + version));
  const size_t size = body_size(random);
  // The empty size drops the title too, giving an empty file.
  if (size == 0) return {};
  return "# Note " + std::to_string(note) + " version " + std::to_string(version) + "\n\n" +
         filler(random, size);
}

json app_state(int version) {
  std::mt19937 random(static_cast<unsigned>(version * 7919 + 1));
  // The width stays within 200 to 499: version 301 gives 201.
  return json{{"version", version},
              {"fileListWidth", 200 + version % 300},
              {"expandedFolders", json::array({"a", "b/c", "é"})},
              {"draft", filler(random, body_size(random) / 4)}};
}

std::string metadata_tag(int version) { return "v" + std::to_string(version); }

json notes_metadata(const std::filesystem::path& notes_folder, int version) {
  // Version 8 picks note 2 and, being even, pins it.
  const std::string note = note_path(notes_folder, version % kNotes).string();
  return json{
      {"availableTags", json::array({metadata_tag(version), "work", "ideas"})},
      {"availablePriorities", json::array({"high", "low", "p" + std::to_string(version)})},
      {"folders", json{{notes_folder.string(), json{{"color", "#" + std::to_string(version)}}}}},
      {"notes", json{{note, json{{"tags", json::array({metadata_tag(version)})},
                                 {"pinned", version % 2 == 0}}}}},
  };
}

}  // namespace kestova::crash
