// Fenced code in Markdown, read one line at a time: a line whose first non-blank characters are
// three or more backticks opens a backtick fence, or closes one that is open; the same with
// tildes. A fence is closed only by a marker of its own character (any run of three or more; the
// rest of the marker line does not matter), so "~~~" inside a backtick fence is code. The rules
// that must leave code alone (link rewriting, conflict splitting) share this reading.
//
// A plain value; one per text being read.
#pragma once

#include <string_view>

namespace kestova {

class FenceReader {
 public:
  // Takes the next line (with or without its line ending) and answers whether it is code: a
  // fence marker line, or a line inside an open fence.
  bool next_line_is_code(std::string_view line);

  bool inside_fence() const { return fence_ != Fence::kNone; }

 private:
  enum class Fence { kNone, kBacktick, kTilde };
  Fence fence_ = Fence::kNone;
};

}  // namespace kestova
