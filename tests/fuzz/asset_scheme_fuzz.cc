// The asset schemes' decoding of a request URL over any URL text, against a small library on
// disk: whatever the URL holds, only files inside the configured folder are ever served.
//
// "{root}" in an input stands for the configured folder's path, so that seeds (corpus/) can name
// real notes although the folder is made afresh for each run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include <unistd.h>

#include "base/json_file.h"
#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "library/asset_scheme.h"
#include "library/library_context.h"
#include "library/roots.h"

namespace {

namespace fs = std::filesystem;
using kestova::fuzz::check;

// notes/ is the one configured folder; secret.png beside it and the data folder's own files must
// never be served, neither directly nor through the link notes/escape.png.
struct Library {
  fs::path root;
  kestova::LibraryContext context;
  std::map<std::string, bool> served_bodies;  // body -> may be served

  fs::path top;

  Library() {
    std::string pattern = (fs::temp_directory_path() / "asset-fuzz-XXXXXX").string();
    top = fs::canonical(::mkdtemp(pattern.data()));
    root = top / "notes";
    context.data_dir = top / "data";
    fs::create_directories(root / "img");
    fs::create_directories(root / "sub dir");
    fs::create_directories(context.data_dir);
    const auto put = [&](const fs::path& file, bool inside) {
      const std::string body = "body of " + file.string();
      std::ofstream(file) << body;
      served_bodies[body] = inside;
    };
    put(root / "n.md", true);
    put(root / "img" / "a.png", true);
    put(root / "sub dir" / "b c.pdf", true);
    put(root / "sub dir" / "ü.jpg", true);
    put(top / "secret.png", false);
    put(context.data_dir / "secret.mp3", false);
    fs::create_symlink(top / "secret.png", root / "escape.png");
    if (!kestova::write_app_json(context.data_dir, kestova::kFolderRootsFile,
                                 kestova::json::array({root.string()}))
             .ok()) {
      std::abort();
    }
    served_bodies[kestova::pretty_json(kestova::json::array({root.string()}))] = false;
  }
  ~Library() {
    std::error_code ignored;
    fs::remove_all(top, ignored);
  }
};

std::string with_root(std::string_view input, const fs::path& root) {
  std::string out;
  for (size_t i = 0; i < input.size();) {
    if (input.substr(i).starts_with("{root}")) {
      out += root.string();
      i += 6;
    } else {
      out += input[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Library library;
  const std::string url =
      with_root(std::string_view(reinterpret_cast<const char*>(data), size), library.root);

  for (const char* name : {"note", "src"}) {
    const auto value = kestova::query_param(url, name);
    if (value) check(kestova::is_valid_utf8(*value), "a query value decodes to UTF-8");
  }
  (void)kestova::asset_content_type(url);

  for (const bool image_only : {true, false}) {
    const kestova::AssetResponse response =
        kestova::serve_note_asset(library.context, url, image_only);
    check(response.status == 200 || response.status == 400 || response.status == 404,
          "an answer is 200, 400 or 404");
    check((response.status == 200) == response.content_type.has_value(),
          "exactly the served answers carry a content type");
    if (response.status != 200) {
      check(response.body.empty(), "a refusal carries no body");
      continue;
    }
    const auto known = library.served_bodies.find(response.body);
    check(known != library.served_bodies.end(), "a served body is one of the library's files");
    check(known->second, "nothing outside the configured folder is served");
    if (image_only) {
      check(response.content_type->starts_with("image/"), "the image scheme serves images only");
    }
  }
  return 0;
}
