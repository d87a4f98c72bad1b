// Conflict-marker parsing over any note text: the block's bounds and the three texts split from
// it, and the stored conflict read back from any JSON value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "library/conflict_markers.h"
#include "library/note_conflicts.h"

using kestova::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto block = kestova::find_conflict_block(text);
  const auto conflict = kestova::parse_conflict_markers(text);
  check(block.has_value() == conflict.has_value(),
        "a conflict is split exactly when a block is found");
  if (block) {
    const kestova::ConflictBlock& b = *block;
    check(b.open < b.upper_begin && b.upper_begin <= b.base_marker &&
              b.base_marker <= b.base_begin && b.base_begin <= b.separator &&
              b.separator < b.lower_begin && b.lower_begin <= b.close && b.close < b.end &&
              b.end <= text.size(),
          "the block's offsets increase and stay inside the text");
    check(text.substr(b.open).starts_with("<<<<<<< "), "the block opens at its marker");
    check(text.substr(b.separator).starts_with("=======\n"), "the separator is a marker");
    check(text.substr(b.close).starts_with(">>>>>>> "), "the block closes at its marker");
    (void)kestova::conflict_block_in_fenced_code(text, b);

    // The three sides keep the text around the block, and only the block's own parts differ.
    const size_t around = b.open + (text.size() - b.end);
    check(conflict->local.size() == around + (b.close - b.lower_begin), "local is its part");
    check(conflict->incoming.size() == around + (b.base_marker - b.upper_begin),
          "incoming is its part");
    check(conflict->base.size() == around + (b.separator - b.base_begin), "base is its part");
    for (const std::string* side : {&conflict->local, &conflict->base, &conflict->incoming}) {
      check(side->starts_with(text.substr(0, b.open)) && side->ends_with(text.substr(b.end)),
            "every side keeps the text before and after the block");
    }
    const auto stored = kestova::note_conflict_from_json(kestova::note_conflict_to_json(*conflict));
    check(stored == conflict, "a stored conflict reads back as it was");
  }

  // The conflicts file is read back from whatever bytes it holds.
  const auto value = kestova::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) (void)kestova::note_conflict_from_json(value);
  return 0;
}
