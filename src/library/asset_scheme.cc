/*
 * Turns a request URL into a response in one pass: cut off the fragment, take two values out of
 * the query, resolve them to a path, read that file and name its type by extension. A step that
 * fails ends the request with a bare status, so a body and a content type are set only together
 * with 200. Nothing is kept between requests but the constant type table.
 */
#include "library/asset_scheme.h"

#include <cerrno>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "base/utf8.h"
#include "library/attachments.h"

namespace kestova {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_query_value(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    // An escape needs both hex digits inside the value: "%41" becomes "A", while "%4" or "%zz"
    // keeps its "%" as an ordinary character.
    if (value[i] == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 &&
        hex_value(value[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]));
      i += 3;
    } else {
      // Only a literal "+" becomes a space; "%2B" took the branch above and stays a plus sign.
      bytes += value[i] == '+' ? ' ' : value[i];
      ++i;
    }
  }
  // Checked after the whole value is decoded, because one character may span several escapes, as
  // "%C3%A9" does.
  return lossy_utf8(bytes);
}

// The whole content of a regular file; nothing for anything else or on any error. The file is
// opened without blocking so that a pipe inside a root cannot hold the caller.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.emplace();
    // The size is only a reservation; the loop reads until end of file, so a file that grows or
    // shrinks meanwhile is still read to its actual end.
    out->reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Drops what was read so far, so that a failed read gives nothing rather than a truncated
        // file.
        out.reset();
        break;
      }
      if (n == 0) break;
      out->append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

AssetResponse status_only(int status) {
  AssetResponse response;
  response.status = status;
  return response;
}

}  // namespace

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  size_t start = 0;
  // The bound includes the size itself, where the last piece is empty and substr is still valid;
  // the step past it then ends the loop.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const size_t equals = piece.find('=');
    // The name is compared as written, without decoding; only the value is decoded.
    if (equals != std::string_view::npos && piece.substr(0, equals) == name) {
      return decode_query_value(piece.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string asset_content_type(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},   {"avif", "image/avif"},   {"apng", "image/apng"},
      {"webp", "image/webp"}, {"svg", "image/svg+xml"}, {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},   {"oga", "audio/ogg"},     {"opus", "audio/ogg"},
      {"mp3", "audio/mpeg"},  {"m4a", "audio/mp4"},     {"flac", "audio/flac"},
      {"aac", "audio/aac"},
  };
  std::string extension = path_extension(file).value_or("");
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto found = kTypes.find(extension);
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

AssetResponse serve_note_asset(const LibraryContext& library, std::string_view url,
                               bool image_only) {
  // The fragment is no part of what is asked for; the query is what follows the first "?".
  const std::string_view target = url.substr(0, url.find('#'));
  const size_t question = target.find('?');
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  auto note = query_param(query, "note");
  if (!note) return status_only(400);
  auto source = query_param(query, "src");
  if (!source) return status_only(400);

  const AttachmentRequest request{.note_path = std::move(*note), .source = std::move(*source)};
  const auto resolved = resolve_note_asset(library.data_dir, request, image_only);
  if (!resolved.ok()) return status_only(404);
  auto bytes = read_regular_file(*resolved);
  if (!bytes) return status_only(404);
  return {.status = 200, .content_type = asset_content_type(*resolved), .body = std::move(*bytes)};
}

}  // namespace kestova
