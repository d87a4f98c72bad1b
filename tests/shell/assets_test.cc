/*
 * Checks how embedded files are looked up by key, served with fallbacks, decompressed from Brotli
 * and given a content type. Most expectations run against one generated fixture table, which the
 * tests only read, so they do not depend on each other's order. Where damaged or absent data is
 * needed, a test builds a small table by hand, borrowing a good stream from the fixture when it
 * needs one.
 */
#include "shell/assets.h"

#include <string>

#include <gtest/gtest.h>

namespace kestova {

// Generated from tests/shell/fixture-dist by the same tool that embeds the page.
const AssetTable& fixture_web_assets();

namespace {

TEST(Assets, TableIsSortedAndLookupIsExact) {
  const AssetTable& table = fixture_web_assets();
  // A file added to or removed from the fixture folder changes this count, and the serving cases
  // below name these same eight keys.
  ASSERT_EQ(table.count, 8u);
  // Strict less-than rejects duplicate keys as well as wrong order; starting at 1 gives every
  // entry a predecessor.
  for (std::size_t i = 1; i < table.count; ++i) {
    EXPECT_LT(table.entries[i - 1].key_view(), table.entries[i].key_view());
  }
  EXPECT_NE(find_asset(table, "/index.html"), nullptr);
  EXPECT_NE(find_asset(table, "/assets/index-Ab12Cd34.js"), nullptr);
  // Near misses must fail: different case, no leading slash, and a mere prefix of a real key.
  EXPECT_EQ(find_asset(table, "/INDEX.HTML"), nullptr);
  EXPECT_EQ(find_asset(table, "index.html"), nullptr);
  EXPECT_EQ(find_asset(table, "/index.htm"), nullptr);
}

TEST(Assets, ServesFilesWithFallbacksToThePageShell) {
  // Must equal the fixture's index.html byte for byte, final newline included.
  const std::string shell = "<!doctype html><title>Kestova</title><div id=\"app\"></div>\n";
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // An exact key wins; otherwise the path is tried with ".html" or "/index.html" added, and the
  // page shell comes last. So "/about" gives "/about.html", "/docs" gives "/docs/index.html", and
  // "/settings", matching neither, gives "/index.html". A missing script gets the shell too, typed
  // as HTML.
  const Case cases[] = {
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/assets/index-Ab12Cd34.js", "/assets/index-Ab12Cd34.js", "text/javascript; charset=utf-8"},
      {"/assets/index-Ef56Gh78.css", "/assets/index-Ef56Gh78.css", "text/css; charset=utf-8"},
      {"/gear.svg", "/gear.svg", "image/svg+xml; charset=utf-8"},
      {"/assets/KaTeX_Main-Regular.woff2", "/assets/KaTeX_Main-Regular.woff2", "font/woff2"},
      {"/data.json", "/data.json", "application/json; charset=utf-8"},
      {"/about", "/about.html", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/settings", "/index.html", "text/html; charset=utf-8"},
      {"/Index.html", "/index.html", "text/html; charset=utf-8"},
      {"/assets/missing.js", "/index.html", "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) {
    auto served = serve_asset(fixture_web_assets(), c.path);
    // Stops the test before an empty result is dereferenced.
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
  }
  EXPECT_EQ(serve_asset(fixture_web_assets(), "/")->bytes, shell);
  EXPECT_EQ(serve_asset(fixture_web_assets(), "/assets/index-Ab12Cd34.js")->bytes,
            "export const answer = 42;\n");
}

TEST(Assets, DamagedStreamCountsAsMissing) {
  static const unsigned char kGarbage[] = {0xff, 0xee, 0xdd, 0xcc, 0xbb};
  EXPECT_FALSE(brotli_decompress(kGarbage, sizeof kGarbage));
  // A good stream cut short is as bad as garbage.
  const EmbeddedAsset* good = find_asset(fixture_web_assets(), "/index.html");
  ASSERT_NE(good, nullptr);
  EXPECT_TRUE(brotli_decompress(good->data, good->size));
  // Losing just the last byte must be noticed, not answered with partial output.
  EXPECT_FALSE(brotli_decompress(good->data, good->size - 1));

  // The fallbacks skip a damaged file; without a good page shell nothing is served.
  const EmbeddedAsset damaged_only[] = {{"/index.html", 11, kGarbage, sizeof kGarbage}};
  // The damaged file is itself the shell, so no fallback remains.
  EXPECT_FALSE(serve_asset(AssetTable{damaged_only, 1}, "/index.html"));
  // The numbers are key lengths (5 for "/a.js"), and the entries stay in key order, as in the
  // generated table.
  const EmbeddedAsset with_shell[] = {{"/a.js", 5, kGarbage, sizeof kGarbage},
                                      {"/index.html", 11, good->data, good->size}};
  auto served = serve_asset(AssetTable{with_shell, 2}, "/a.js");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, "/index.html");
  EXPECT_FALSE(serve_asset(AssetTable{}, "/index.html"));
}

TEST(Assets, ContentTypeFromLeadingBytesThenExtension) {
  using namespace std::string_view_literals;
  struct Case {
    const char* key;
    std::string_view bytes;
    const char* type;
  };
  // The sv suffix keeps embedded zero bytes: as a plain C string, the WebP sample would end after
  // "RIFF". The rows also pin that extensions ignore case ("/s.LESS") and that an unknown or
  // absent extension gives text/html.
  const Case cases[] = {
      {"/a.png", "\x89PNG\r\n\x1a\nrest"sv, "image/png"},
      {"/a.bin", "\x89PNG\r\n\x1a\nrest"sv, "image/png"},  // the bytes win over the name
      {"/a.webp", "RIFF\0\0\0\0WEBPVP8 "sv, "image/webp"},
      {"/f.woff", "wOFF\0\1"sv, "font/woff"},
      {"/f.ttf", "\0\1\0\0\0\x10"sv, "font/ttf"},
      {"/m.wasm", "\0asm\1\0\0\0"sv, "application/wasm"},
      {"/icon.svg", "\x89PNG\r\n\x1a\n"sv, "image/svg+xml"},  // SVG files are never sniffed
      {"/app.mjs", "export {}"sv, "text/javascript"},
      {"/s.LESS", "a{}"sv, "text/css"},
      {"/d.jsonld", "{}"sv, "application/ld+json"},
      {"/favicon.ico", "text"sv, "image/vnd.microsoft.icon"},
      {"/t.csv", "a,b"sv, "text/csv"},
      {"/r.txt", "x"sv, "text/plain"},
      {"/r.rtf", "{\\rtf"sv, "application/rtf"},
      {"/v.mp4", "...."sv, "video/mp4"},
      {"/x.bin", "...."sv, "application/octet-stream"},
      {"/x.map", "{}"sv, "text/html"},
      {"/noextension", "plain"sv, "text/html"},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_mime_type(c.key, c.bytes), c.type) << c.key;
  // The charset is added to text types and SVG, while a binary image type passes through
  // unchanged.
  EXPECT_EQ(content_type_header("text/javascript"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_header("image/svg+xml"), "image/svg+xml; charset=utf-8");
  EXPECT_EQ(content_type_header("image/png"), "image/png");
}

}  // namespace
}  // namespace kestova
