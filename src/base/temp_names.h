// The names of the temporary files that write_file_atomically (base/json_file.h) writes beside
// its target before renaming them over it: ".{name}.tmp-{UUID}". A process killed inside a write
// leaves one behind; it is never anyone's content.
#pragma once

#include <string_view>

namespace kestova {

bool is_atomic_write_temp_name(std::string_view name);

}  // namespace kestova
