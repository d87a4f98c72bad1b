// Note counts of the built-in tutorial, derived from its notes (library/recently_deleted.h), so
// that a test states how a listing relates to them rather than how many there are today.
#pragma once

#include <cstddef>
#include <string_view>

#include "library/recently_deleted.h"

namespace kestova::testing {

// The tutorial's notes directly in `folder` ("" for the tutorial folder itself, else a relative
// folder path such as "LaTeX"), or at any depth below it with `deep`.
inline size_t tutorial_note_count(std::string_view folder = "", bool deep = false) {
  size_t count = 0;
  for (const auto& note : tutorial_notes()) {
    std::string_view rest = note.path;
    if (!folder.empty()) {
      if (!rest.starts_with(folder) || rest.size() <= folder.size() || rest[folder.size()] != '/') {
        continue;
      }
      rest.remove_prefix(folder.size() + 1);
    }
    if (deep || rest.find('/') == std::string_view::npos) ++count;
  }
  return count;
}

}  // namespace kestova::testing
