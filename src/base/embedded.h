// Files compiled into the executable (built-in notes, the page's assets). The bytes live in
// read-only memory for the life of the process; the views never dangle.
#pragma once

#include <string_view>

namespace kestova {

struct EmbeddedFile {
  std::string_view path;     // relative, "/" between folders, as listed at build time
  std::string_view content;  // the file's bytes, exactly
};

}  // namespace kestova
