/*
 * Checks how a request for a note's asset is answered, from the query string to the file's bytes.
 * Two tables pin query parsing and content types on their own. The fixture then builds whole
 * addresses, passes them to serve_note_asset over a temporary library with one configured root,
 * and compares status, type and body as one string. Requests take either an image-only form or a
 * general attachment form.
 */
#include "library/asset_scheme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library/roots.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::TempDir;

// Every byte but the unreserved ones as "%XX", as the page writes query values.
std::string encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 0x7F from turning negative, which std::isalnum does not
  // allow and which would break the table index below.
  for (unsigned char c : text) {
    if (std::isalnum(c) ||
        std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then the low half: a blank, 0x20, becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The first match wins, and names are compared exactly, without decoding or folding case. A name
// without "=" counts as absent, while "src=" gives an empty value. Only the first "=" separates,
// so "src=a=b" yields "a=b". A cut-off escape such as "%2" stays as written, and a byte that is
// not valid UTF-8 becomes U+FFFD.
TEST(QueryParamTest, Table) {
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"note=/w/a.md&src=b.png", "src", "b.png"},
      {"note=/w/a.md&src", "src", std::nullopt},
      {"note=/w/a.md", "src", std::nullopt},
      {"", "src", std::nullopt},
      {"src=&note=x", "src", ""},
      {"src=1&src=2", "src", "1"},
      {"&&src=x&", "src", "x"},
      {"SRC=x", "src", std::nullopt},
      {"sr%63=x", "src", std::nullopt},
      {"src=a+b%20c%2", "src", "a b c%2"},
      {"src=a=b", "src", "a=b"},
      {"src=%2B%25", "src", "+%"},
      {"src=%E6%97%A5", "src", "\xE6\x97\xA5"},
      {"src=%FF", "src", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_param(c.query, c.name), c.expected) << c.query;
  }
}

// Case in the extension does not matter, and types not listed fall back to a generic one. The name
// ".png" counts as having no extension, so it gets the generic type too.
TEST(AssetContentTypeTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.avif", "image/avif"},
      {"a.apng", "image/apng"},
      {"a.webp", "image/webp"},
      {"a.SVG", "image/svg+xml"},
      {"a.wav", "audio/wav"},
      {"a.ogg", "audio/ogg"},
      {"a.oga", "audio/ogg"},
      {"a.opus", "audio/ogg"},
      {"a.mp3", "audio/mpeg"},
      {"a.m4a", "audio/mp4"},
      {"a.flac", "audio/flac"},
      {"a.aac", "audio/aac"},
      {"clip.MP4", "application/octet-stream"},
      {"doc.pdf", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".png", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(asset_content_type(name), type) << name;
}

// The folder "w" is the one configured root. The folder "outside" lies beside it, so "../outside"
// in a link of the note leads there.
class AssetSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto data = tmp_.mkdir("data");
    root_ = tmp_.mkdir("w");
    outside_ = tmp_.mkdir("outside");
    ASSERT_TRUE(save_folder_roots(data, {root_}).ok());
    library_.data_dir = data;
    note_ = tmp_.write("w/Trip.md", "# Trip").native();
  }

  // "status content-type body" of a request for `src` (written into the query as given).
  std::string serve_raw(const std::string& query, bool image_only) {
    // One form has a slash before the question mark and the other has none, so both shapes of
    // address are parsed.
    const std::string url =
        image_only ? "notes-image://asset?" + query : "notes-attachment://asset/?" + query;
    const AssetResponse response = serve_note_asset(library_, url, image_only);
    std::string out = std::to_string(response.status);
    // Refusals carry neither type nor body, so they come out as the bare status, such as "404".
    if (response.content_type) out += " " + *response.content_type;
    if (!response.body.empty()) out += " " + response.body;
    return out;
  }
  // Encodes the source once more, so that its own escapes survive the query: "My%20Photo.png"
  // travels as "My%2520Photo.png".
  std::string serve(const std::string& source, bool image_only) {
    return serve_raw("note=" + encode(note_) + "&src=" + encode(source), image_only);
  }

  TempDir tmp_;
  fs::path root_, outside_;
  std::string note_;
  LibraryContext library_;
};

TEST_F(AssetSchemeTest, ServesFilesBesideTheNoteByType) {
  tmp_.write("w/images/My Photo.png", "png");
  tmp_.write("w/a b.png", "ab");
  tmp_.write("w/photo.JPG", "jpg");
  tmp_.write("w/song.mp3", "mp3");
  tmp_.write("w/doc.pdf", "pdf");
  tmp_.write("w/clip.MP4", "mp4");
  tmp_.write("w/README", "text");
  // A folder with an image extension shows that a matching name is not enough to be served.
  tmp_.mkdir("w/folder.png");

  // The source is decoded twice: once out of the query, once as a link target.
  EXPECT_EQ(serve("images/My%20Photo.png", true), "200 image/png png");
  EXPECT_EQ(serve_raw("note=" + encode(note_) + "&src=a+b.png", true), "200 image/png ab");
  EXPECT_EQ(serve_raw("note=" + encode(note_) + "&src=a+b.png#top", true), "200 image/png ab");
  for (bool image_only : {true, false}) {
    EXPECT_EQ(serve("photo.JPG", image_only), "200 image/jpeg jpg");
    EXPECT_EQ(serve("folder.png", image_only), "404");
    EXPECT_EQ(serve("missing.png", image_only), "404");
    EXPECT_EQ(serve("https://example.test/a.png", image_only), "404");
    EXPECT_EQ(serve("data:image/png;base64,AAAA", image_only), "404");
  }
  // These files exist, but the image-only form answers for other types as if they did not. The
  // general form serves them.
  EXPECT_EQ(serve("song.mp3", true), "404");
  EXPECT_EQ(serve("doc.pdf", true), "404");
  EXPECT_EQ(serve("song.mp3", false), "200 audio/mpeg mp3");
  EXPECT_EQ(serve("doc.pdf", false), "200 application/octet-stream pdf");
  EXPECT_EQ(serve("clip.MP4", false), "200 application/octet-stream mp4");
  EXPECT_EQ(serve("README", false), "200 application/octet-stream text");
}

// A missing parameter gives 400, and "&src" without "=" is missing too. An empty "note=" is
// present but names no file, hence 404. Of two "src" values the first is used.
TEST_F(AssetSchemeTest, MissingParametersAre400AndAnEmptyNoteIs404) {
  tmp_.write("w/images/x.png", "x");
  EXPECT_EQ(serve_raw("note=" + encode(note_), true), "400");
  EXPECT_EQ(serve_raw("note=" + encode(note_) + "&src", true), "400");
  EXPECT_EQ(serve_raw("src=images/x.png", false), "400");
  EXPECT_EQ(serve_raw("", false), "400");
  EXPECT_EQ(serve_raw("note=&src=images/x.png", false), "404");
  EXPECT_EQ(serve_raw("note=" + encode(note_) + "&src=images/x.png&src=nothing.png", true),
            "200 image/png x");
}

// The page escapes everything but unreserved characters; older addresses and other clients
// leave "(", ")" and friends as they are and may write blanks as "+". All reach the same file.
TEST_F(AssetSchemeTest, FolderNamesWithParenthesesInEitherEncoding) {
  tmp_.write("w/Trip (2024)/images/Beach day.png", "beach");
  const std::string note = tmp_.write("w/Trip (2024)/Día 1.md", "# Day").native();
  const std::string loose_note = [&] {
    std::string out = encode(note);
    for (const auto& [from, to] : {std::pair{"%28", "("}, std::pair{"%29", ")"}, std::pair{"%20", "+"}}) {
      // Searching from the start each time still ends, because no replacement contains a percent
      // sign.
      for (size_t at = out.find(from); at != std::string::npos; at = out.find(from)) {
        out.replace(at, 3, to);
      }
    }
    return out;
  }();
  // Guards the test itself: if nothing had been loosened, the loose queries would not test the
  // other encoding.
  ASSERT_NE(loose_note.find("Trip+(2024)"), std::string::npos);
  // Two spellings of the note are combined with sources that either hold a link escape or a plain
  // blank. For example, "images%2FBeach%2520day.png" leaves the query as "images/Beach%20day.png"
  // and becomes "images/Beach day.png" as a link target.
  for (const std::string& query : {
           "note=" + encode(note) + "&src=" + encode("images/Beach%20day.png"),
           "note=" + encode(note) + "&src=" + encode("images/Beach day.png"),
           "note=" + loose_note + "&src=images%2FBeach%2520day.png",
           "note=" + loose_note + "&src=images/Beach+day.png",
       }) {
    EXPECT_EQ(serve_raw(query, true), "200 image/png beach") << query;
  }
}

TEST_F(AssetSchemeTest, NothingOutsideTheConfiguredFoldersIsServed) {
  tmp_.write("outside/secret.png", "secret");
  tmp_.write("w/sub/ok.png", "ok");
  fs::create_symlink(outside_ / "secret.png", root_ / "link.png");
  fs::create_directory_symlink(outside_, root_ / "out");
  // Opening a named pipe for reading normally blocks until a writer comes, so it has to be refused
  // without waiting for one.
  ASSERT_EQ(::mkfifo((root_ / "pipe.mp3").c_str(), 0600), 0);

  // The source is decoded once as a link after the query, so "%2e%2e" turns into ".." and leads
  // out of the root. "%252e%252e" ends as the literal name "%2e%2e", which does not exist. The
  // links have harmless names and are refused for where they lead.
  for (const std::string& source : {
           std::string("../outside/secret.png"),
           std::string("%2e%2e/outside/secret.png"),
           std::string("%252e%252e/outside/secret.png"),
           std::string("sub/..%2F..%2Foutside/secret.png"),
           (outside_ / "secret.png").native(),
           std::string("link.png"),
           std::string("out/secret.png"),
           std::string("pipe.mp3"),
       }) {
    EXPECT_EQ(serve(source, false), "404") << source;
  }
  // A ".." is not refused as such; what counts is where the whole path ends.
  EXPECT_EQ(serve("sub/../sub/ok.png", true), "200 image/png ok");
  // The note's own path is held to the same rule.
  EXPECT_EQ(serve_raw("note=" + encode((outside_ / "n.md").native()) + "&src=secret.png", true),
            "404");
}

}  // namespace
}  // namespace kestova
