/*
 * Answers a URL path with a decompressed file and its content type. serve_asset turns the path
 * into candidate keys and tries each through load, which finds the table entry by binary search,
 * expands it in memory and names its type from the key and the expanded bytes. Nothing is cached:
 * each request decompresses its file anew into strings the caller owns. The table must be sorted
 * by key, or lookups miss entries that are there.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

namespace kestova {
namespace {

// The size is tested first because substr throws when `at` lies past the end; bytes too short for
// the magic simply do not match.
bool starts_with_bytes(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

// Binary formats recognised by their leading bytes. Text formats are left to the extension.
std::optional<std::string> sniff_mime_type(std::string_view b) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(b, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(b, "GIF87a"sv) || starts_with_bytes(b, "GIF89a"sv)) return "image/gif";
  // RIFF is a general container: bytes 4 to 7 hold a length, and the form name at 8 tells WebP
  // from, say, WAV.
  if (starts_with_bytes(b, "RIFF"sv) && starts_with_bytes(b, "WEBP"sv, 8)) return "image/webp";
  if (starts_with_bytes(b, "ftypavif"sv, 4)) return "image/avif";
  // The sv suffix keeps the zero bytes. As a plain C string this magic would end at its first
  // zero, become empty and match every file.
  if (starts_with_bytes(b, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts_with_bytes(b, "wOFF"sv)) return "font/woff";
  if (starts_with_bytes(b, "wOF2"sv)) return "font/woff2";
  if (starts_with_bytes(b, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (starts_with_bytes(b, "OTTO"sv)) return "font/otf";
  // Split in two because a hex escape takes every hex digit that follows: in one literal, the a of
  // asm would be read as part of the number.
  if (starts_with_bytes(b,
                        "\x00"
                        "asm"sv))
    return "application/wasm";
  if (starts_with_bytes(b, "%PDF-"sv)) return "application/pdf";
  return std::nullopt;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string mime_type_for_extension(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  // Only the last path segment counts: "/v1.2/readme" has no extension and ends at the text/html
  // default, while "/a/B.CSS" gives "css".
  const std::string ext = dot == std::string_view::npos ? "" : lower_ascii(name.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"html", "text/html"},
      {"svg", "image/svg+xml"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"ico", "image/vnd.microsoft.icon"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
      {"rtf", "application/rtf"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "text/html";
}

std::optional<ServedAsset> load(const AssetTable& table, const std::string& key) {
  const EmbeddedAsset* entry = find_asset(table, key);
  if (entry == nullptr) return std::nullopt;
  auto bytes = brotli_decompress(entry->data, entry->size);
  if (!bytes) return std::nullopt;
  ServedAsset served;
  served.key = key;
  // The type is taken before the bytes are moved away below, as sniffing reads them.
  served.content_type = content_type_header(asset_mime_type(key, *bytes));
  served.bytes = std::move(*bytes);
  return served;
}

}  // namespace

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key) {
  const EmbeddedAsset* end = table.entries + table.count;
  const EmbeddedAsset* it =
      std::lower_bound(table.entries, end, key,
                       [](const EmbeddedAsset& e, std::string_view k) { return e.key_view() < k; });
  // lower_bound gives the first key not less than the wanted one, which may be a different key or
  // the end.
  return it != end && it->key_view() == key ? it : nullptr;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(size * 4);
  std::array<std::uint8_t, 16384> buffer;
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  for (;;) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // available_out is what stayed unused: with 10000 of 16384 left, 6384 bytes are appended.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not what the build wrote.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    // available_in and next_in carry over, so the next round resumes where the decoder stopped,
    // with the buffer free again.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream cut short
  }
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view url_path) {
  std::string path(url_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    // The type follows the key that was found, not the path asked for: a missing "/gone.js" that
    // ends at the page shell is served as text/html.
    if (auto served = load(table, key)) return served;
  }
  return std::nullopt;
}

std::string asset_mime_type(std::string_view key, std::string_view bytes) {
  const bool svg = lower_ascii(key).ends_with(".svg");
  if (!svg) {
    if (auto sniffed = sniff_mime_type(bytes)) return *sniffed;
  }
  return mime_type_for_extension(key);
}

std::string content_type_header(std::string_view mime_type) {
  const bool text = mime_type.starts_with("text/") || mime_type == "application/json" ||
                    mime_type == "application/ld+json" || mime_type == "image/svg+xml" ||
                    mime_type == "application/javascript" || mime_type == "application/rtf";
  std::string header(mime_type);
  if (text) header += "; charset=utf-8";
  return header;
}

}  // namespace kestova
