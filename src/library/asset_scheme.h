// The answers of the two URI schemes through which the page loads what notes link to:
// notes-image (image types only) and notes-attachment (any file). A request URL carries the
// note's path and the reference as the note writes it in its query ("?note=...&src=..."); the
// pair is resolved as the attachment commands resolve it (resolve_note_asset), so only files
// inside the configured folders, the recently-deleted folder and the tutorial folder are ever
// served, whatever "..", escapes or symbolic links the two texts hold.
//
// No GTK here: the shell's scheme handlers hand the URL in and send the answer back. Only reads
// (the root list and the file); no lock; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/library_context.h"

namespace kestova {

// One answer: 200 with a content type and the file's bytes; 400 or 404 with neither.
struct AssetResponse {
  int status = 404;
  std::optional<std::string> content_type;
  std::string body;
};

// The decoded value of the first "name=value" piece of `query` (pieces split at "&"; a piece
// without "=" never matches). "%XX" becomes its byte and "+" a space; the result is UTF-8 with
// ill-formed sequences replaced. Nothing when no piece matches.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// The content type served for a file, by its extension in any letter case: the image and audio
// types the page shows, "application/octet-stream" for anything else.
std::string asset_content_type(const std::filesystem::path& file);

// Answers a request for `url`: 400 when the query lacks "note" or "src"; 404 when the pair does
// not resolve (not local, outside the configured folders, not an image with `image_only`) or the
// resolved path is not a readable regular file; else 200 with the whole file.
AssetResponse serve_note_asset(const LibraryContext& library, std::string_view url,
                               bool image_only);

}  // namespace kestova
