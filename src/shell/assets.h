// The page's files, carried inside the executable. The build (tools/embed_web_assets) compresses
// every file of the built page separately with Brotli and generates an AssetTable of them, keyed
// by URL path ("/index.html", "/assets/index-abc123.js") and sorted by key. Here: finding a file,
// decompressing it, the fallbacks that make every unknown path answer the page shell, and the
// content type of what is served. Pure functions over constant data; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestova {

struct EmbeddedAsset {
  const char* key;  // URL path beginning with "/", UTF-8, no query or fragment
  std::size_t key_size;
  const unsigned char* data;  // one complete Brotli stream holding the whole file
  std::size_t size;

  std::string_view key_view() const { return {key, key_size}; }
};

// Entries sorted by key in byte order; keys are unique and case-sensitive.
struct AssetTable {
  const EmbeddedAsset* entries = nullptr;
  std::size_t count = 0;
};

// The entry with exactly this key, or nullptr.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key);

// The whole decompressed content, or nothing when the data is not one complete Brotli stream.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

struct ServedAsset {
  std::string key;  // the key that was found, after the fallbacks
  std::string bytes;
  std::string content_type;  // with "; charset=utf-8" for text
};

// Serves a URL path of the application's origin (without query or fragment). The empty path
// and "/" mean "/index.html". A path that is not in the table falls back, in turn, to the path
// with ".html" appended, to the path followed by "/index.html", and to "/index.html", so an
// unknown path answers the page shell. Nothing when even the page shell is missing; a file whose
// stream does not decompress counts as missing.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view url_path);

// The MIME type of a served file, without parameters. The first bytes decide when they identify
// a binary format (fonts, images, WebAssembly), except for SVG files; otherwise the extension
// decides: js/mjs text/javascript, css/less/sass/styl text/css, html text/html, svg
// image/svg+xml, json application/json, jsonld application/ld+json, ico
// image/vnd.microsoft.icon, csv text/csv, txt text/plain, rtf application/rtf, mp4 video/mp4,
// bin application/octet-stream; any other extension text/html.
std::string asset_mime_type(std::string_view key, std::string_view bytes);

// The Content-Type header value for a MIME type: text types, JSON, JavaScript and SVG get
// "; charset=utf-8" so that the webview never guesses the encoding.
std::string content_type_header(std::string_view mime_type);

}  // namespace kestova
