// What the crash test's two processes agree on: the files a round writes, the operations that
// write them, and the content of each file at each version, computed from the version alone so
// that the test can tell an old file, a new one and a torn one apart without keeping copies.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_file.h"

namespace kestova::crash {

// The notes the rounds save, note-0.md .. note-(kNotes-1).md in the notes folder.
inline constexpr int kNotes = 6;

enum class Kind { kNote, kMetadata, kAppState };

// One save: a note (`note` is its number), the notes metadata or the app state, at `version`.
struct Operation {
  Kind kind = Kind::kNote;
  int note = 0;
  int version = 0;

  // "n3:17", "m:18", "s:19": how the test passes it to the writer on its command line.
  std::string encode() const;
  static std::optional<Operation> decode(const std::string& text);
};

std::filesystem::path note_path(const std::filesystem::path& notes_folder, int note);

// The note's text at `version`: a title line naming both, then a body of a size that varies with
// the version from nothing to a few hundred kilobytes (the long ones make a kill inside the
// write likely), with non-ASCII text in it.
std::string note_text(int note, int version);

// The page's interface state at `version`; its stored form is pretty_json of it.
json app_state(int version);

// The notes metadata at `version`, as the page saves it and as get_metadata answers it: tags and
// priorities naming the version and entries for the notes folder and one of its notes.
json notes_metadata(const std::filesystem::path& notes_folder, int version);

// The tag that names a metadata version; the stored document keeps it in "availableTags".
std::string metadata_tag(int version);

}  // namespace kestova::crash
