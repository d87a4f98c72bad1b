// The cover picture embedded in an audio file's tags, read with TagLib: ID3v2 pictures (MP3,
// WAV, AIFF, FLAC), FLAC picture blocks and Xiph comment pictures (FLAC, Ogg Vorbis, Opus,
// Speex), MP4 cover art and ASF pictures. Only reads; safe from any thread (each call opens
// the file afresh).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestova {

// "data:{mime};base64,{bytes}" for the cover of the file's tags: of all pictures in tag order,
// the first front cover (picture type 3 in the ID3 numbering), else the first picture. The
// bytes are in standard Base64 with padding; the MIME text is the tag's own, "image/jpg" being
// written "image/jpeg". Nothing when the file cannot be read as a format TagLib knows, holds no
// picture, or the chosen picture has no MIME type. Never fails.
std::optional<std::string> read_cover_art_data_url(const std::filesystem::path& file);

}  // namespace kestova
