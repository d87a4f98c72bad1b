// The data folder's JSON state files. Reading is forgiving (anything unreadable is the caller's
// default); writing is whole-file and crash-safe. Neither holds a lock: two writers of one file
// are not ordered and the last whole write wins; callers that share a document in memory
// serialise their own read-modify-write.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "base/result.h"

namespace kestova {

using json = nlohmann::json;                  // object members kept in byte order of their keys
using ordered_json = nlohmann::ordered_json;  // object members kept in insertion order

// What read_app_json accepts as the file's value.
enum class StateShape {
  kAny,           // any JSON value
  kLikeFallback,  // a value of the fallback's type (object, array, boolean, ...)
};

// `data_dir`/`file_name` parsed as one JSON document (whitespace may follow it), or `fallback`
// when the file is missing, cannot be opened or read, or is damaged. A damaged file (not UTF-8,
// not exactly one valid JSON value, nested deeper than kMaxStateDepth, or not of the `shape`
// asked for) is first kept aside (keep_damaged_file), so that the default that later replaces it
// loses nothing; if even that fails, the fallback is still returned.
json read_app_json(const std::filesystem::path& data_dir, const std::string& file_name,
                   json fallback, StateShape shape = StateShape::kAny);

// The deepest nesting a state document may have: an array or object is one level, and a value
// inside it one more. Deeper documents are neither written nor read: indented, each level costs
// every line below it two more bytes, and nothing the program stores comes near.
inline constexpr size_t kMaxStateDepth = 64;
inline constexpr char kStateTooDeep[] = "The document is nested more than 64 levels deep.";

// True when `value` has more than `limit` levels of arrays and objects. Its cost stops at the
// first value past the limit, and it never recurses, however deep `value` is.
bool nested_deeper_than(const json& value, size_t limit);

// Writes `value` as the whole of `data_dir`/`file_name`, creating the folder and its parents
// first; a value nested deeper than kMaxStateDepth is refused with kStateTooDeep, nothing
// written. The bytes are pretty_json(value). The new content goes to a temporary file beside the
// target, is flushed and renamed over it, so a crash leaves the old file or the new one, never a
// torn one. Returns the file-system error's display text on failure.
Status write_app_json(const std::filesystem::path& data_dir, const std::string& file_name,
                      const json& value);

// Appends `text`, which must be well-formed UTF-8, as a JSON string: quotes, backslashes and
// control characters escaped (the short forms where JSON has them, \u00XX otherwise), every
// other byte copied as it is.
void append_json_string(std::string& out, std::string_view text);

// `text` as append_json_string writes it. Errors: the JSON layer's own text when `text` is not
// well-formed UTF-8.
Result<std::string> json_string_of_text(std::string_view text);

// Two-space indentation, object keys in byte order, non-ASCII written as UTF-8, ill-formed UTF-8
// in strings replaced by U+FFFD, no line break after the document.
std::string pretty_json(const json& value);

// Writes `bytes` as the whole file at `path` through a flushed temporary file in the same folder
// and a rename, keeping the permission bits of a file already there. The folder must exist. The
// temporary file's name does not depend on the target's (base/temp_names.h), so any name the
// file system takes can be written; the first write into a folder removes the leftovers of
// interrupted writes there. `before_replacing`, when given, runs once the new bytes are on disk,
// just before the rename: a failure it answers is the write's, and the file is left as it is.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const std::function<Status()>& before_replacing = {});

// Writes `content` as the whole file at `path`, created or emptied first, in place: a crash may
// leave it torn. For files made anew that nothing else holds yet (sample and tutorial notes).
Status write_whole_file(const std::filesystem::path& path, std::string_view content);

// The display text of a failure to use something that is not a regular file (a pipe, a device, a
// socket) where a file is expected.
inline constexpr char kNotARegularFile[] = "Not a regular file";

// Succeeds when `path` (links followed) is a regular file. Errors: the system's text (missing,
// no permission), EISDIR's text for a folder, kNotARegularFile for anything else.
Status check_regular_file(const std::filesystem::path& path);

// A descriptor open for reading the regular file at `path` (links followed); the caller closes
// it. The file is opened without blocking and checked before anything reads it, so a pipe or a
// device named like a note is refused at once instead of holding the caller for good. Errors:
// as check_regular_file.
Result<int> open_regular_file(const std::filesystem::path& path);

// open_regular_file for `path` taken from the folder open as `dir_fd` (AT_FDCWD: the working
// folder), which spares the system walking a long path again for each file of one folder; the
// file's metadata into `st` when given.
Result<int> open_regular_file_at(int dir_fd, const char* path, struct stat* st = nullptr);

// The whole content of a regular file (open_regular_file), or the display text of the failure;
// a file of more than `max_bytes` bytes fails with kFileTooLarge before it is read, and one that
// grows past them while it is read fails the same way, so memory stays bounded.
inline constexpr char kFileTooLarge[] = "File too large";
Result<std::string> read_file_bytes(const std::filesystem::path& path,
                                    size_t max_bytes = static_cast<size_t>(-1));

// Reads `fd` from where it stands to its end, handing `each` every piece read in turn; a failure
// `each` answers stops the reading and is answered. Errors: the system's text. Leaves `fd` open.
Status read_to_end(int fd, const std::function<Status(std::string_view piece)>& each);

}  // namespace kestova
