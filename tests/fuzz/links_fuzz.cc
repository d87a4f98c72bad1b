// The link rules over any note text: which references are local, their extensions, percent
// decoding and encoding, the attachment summary, and the rewriting of relative links after a move.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "library/link_rewrite.h"
#include "library/links.h"

namespace {

namespace fs = std::filesystem;
using kestova::fuzz::check;

// A note folder with a few files that links can reach, and the folder a note moves to, so that
// the rewriting follows real targets instead of leaving every link alone.
struct Folders {
  fs::path old_folder;
  fs::path new_folder;
  fs::path missing;
  fs::path root;

  Folders() {
    std::string pattern = (fs::temp_directory_path() / "links-fuzz-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    old_folder = root / "notes";
    new_folder = root / "moved" / "deeper";
    missing = root / "nowhere";
    fs::create_directories(old_folder / "img");
    fs::create_directories(new_folder);
    for (const char* name : {"img/a.png", "b c.pdf", "img/ü.jpg", "song.mp3"}) {
      std::ofstream(old_folder / name) << "x";
    }
  }
  ~Folders() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

bool is_link_path_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!'()*-._~/").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Folders folders;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)kestova::collect_link_targets(text);
  (void)kestova::collect_image_sources(text);
  (void)kestova::collect_local_attachment_sources(text);

  const auto summary = kestova::summarize_attachments(text);
  check(summary.counts == kestova::count_attachments(text),
        "the summary counts what count_attachments counts");
  check(summary.previews == kestova::collect_attachment_previews(text),
        "the summary previews what collect_attachment_previews previews");

  // The first line is also taken as one reference, the way a link target reaches these rules.
  const std::string_view target = text.substr(0, text.find('\n'));
  (void)kestova::is_local_reference(target);
  check(kestova::strip_angle_brackets(target).size() <= target.size(),
        "stripping brackets never lengthens");
  check(kestova::is_valid_utf8(kestova::percent_decode(target)), "decoding yields UTF-8");
  const std::string extension = kestova::reference_extension(target);
  check(extension.empty() || extension.front() == '.', "an extension starts with its dot");
  for (char c : extension) check(!(c >= 'A' && c <= 'Z'), "an extension is lower case");

  const std::string encoded = kestova::encode_link_path(std::string(target));
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      check(i + 2 < encoded.size() && is_upper_hex(encoded[i + 1]) && is_upper_hex(encoded[i + 2]),
            "an escape is % and two upper-case hex digits");
      i += 2;
    } else {
      check(is_link_path_byte(static_cast<unsigned char>(encoded[i])),
            "an encoded link path holds only unreserved bytes, slashes and escapes");
    }
  }

  const std::string rewritten =
      kestova::rewrite_relative_links(text, folders.old_folder, folders.new_folder);
  check(kestova::rewrite_relative_links(text, folders.missing, folders.new_folder) == text,
        "nothing changes when the old folder does not exist");
  if (text.find_first_of("]=") == std::string_view::npos) {
    check(rewritten == text, "a text without links or attributes is left as it is");
  }
  return 0;
}
