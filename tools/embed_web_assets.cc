// Build tool: turns a folder of built page files into an asset table compiled into the
// executable (shell/assets.h). Every file is compressed on its own with Brotli; the streams are
// concatenated into <stem>.bin, which <stem>.S includes with .incbin, and <stem>.cc holds the
// table of keys ("/" + the path inside the folder), offsets and sizes, sorted by key. Outputs
// are rewritten only when their content changes, so an unchanged page recompiles nothing, and
// each compressed file is kept in <stem>.cache under the digest of its content, so a rebuilt page
// compresses only the files that changed (the slow part at the highest quality).
//
//   embed_web_assets [--quality N] <folder> <stem> <function>
//
// defines `const kestova::AssetTable& kestova::<function>()`.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>

#include "base/sha256.h"

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string key;
  fs::path file;
  std::string compressed;
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

bool write_if_changed(const fs::path& path, const std::string& content) {
  std::string old;
  if (fs::exists(path) && read_file(path, old) && old == content) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

bool compress(const std::string& input, int quality, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const uint8_t*>(input.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

// A C++ string literal of `bytes`: safe characters as they are, every other byte as a
// three-digit octal escape (which, unlike \x, never swallows the next character).
std::string c_literal(const std::string& bytes) {
  std::string out = "\"";
  for (const unsigned char c : bytes) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == ' ') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string assembler_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool valid_identifier(const std::string& name) {
  return !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
         std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int quality = 11;
  if (args.size() >= 2 && args[0] == "--quality") {
    quality = std::stoi(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 3 || !valid_identifier(args[2])) {
    std::cerr << "usage: embed_web_assets [--quality N] <folder> <stem> <function>\n";
    return 2;
  }
  const fs::path folder = args[0];
  const fs::path stem = args[1];
  const std::string function = args[2];
  const std::string symbol = "kestova_" + function + "_blob";

  std::vector<Asset> assets;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    assets.push_back({"/" + fs::relative(it->path(), folder).generic_string(), it->path(), ""});
  }
  if (ec) {
    std::cerr << "embed_web_assets: cannot read " << folder << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });

  // Compressing at the highest quality is slow for large scripts: reuse what an earlier run
  // compressed, and spread the rest over a few threads.
  fs::path cache = stem;
  cache += ".cache";
  fs::create_directories(cache, ec);
  std::vector<std::string> cache_names(assets.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < assets.size();) {
        std::string raw;
        if (!read_file(assets[i].file, raw)) {
          std::cerr << "embed_web_assets: cannot read " << assets[i].file << "\n";
          failed = true;
          continue;
        }
        cache_names[i] = kestova::sha256_hex(raw) + "-q" + std::to_string(quality) + ".br";
        const fs::path cached = cache / cache_names[i];
        if (read_file(cached, assets[i].compressed) && !assets[i].compressed.empty()) continue;
        if (!compress(raw, quality, assets[i].compressed)) {
          std::cerr << "embed_web_assets: cannot compress " << assets[i].file << "\n";
          failed = true;
          continue;
        }
        // Written whole under another name first: a cut-short write never looks like a hit.
        fs::path partial = cached;
        partial += ".partial";
        std::error_code write_ec;
        if (write_if_changed(partial, assets[i].compressed)) fs::rename(partial, cached, write_ec);
      }
    });
  }
  for (auto& t : pool) t.join();
  if (failed) return 1;
  // Forget what this page no longer has.
  const std::set<std::string> used(cache_names.begin(), cache_names.end());
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code remove_ec;
    if (!used.contains(it->path().filename().string())) fs::remove(it->path(), remove_ec);
  }

  std::string blob;
  std::ostringstream table;
  for (const Asset& a : assets) {
    table << "    {" << c_literal(a.key) << ", " << a.key.size() << ", " << symbol << " + "
          << blob.size() << ", " << a.compressed.size() << "},\n";
    blob += a.compressed;
  }

  std::ostringstream cc;
  cc << "// Generated by tools/embed_web_assets from " << folder.generic_string()
     << ". Do not edit.\n"
     << "#include \"shell/assets.h\"\n\n"
     << "extern \"C\" const unsigned char " << symbol << "[];\n\n"
     << "namespace kestova {\n";
  if (assets.empty()) {
    cc << "const AssetTable& " << function << "() {\n"
       << "  static const AssetTable table{};\n  return table;\n}\n";
  } else {
    cc << "namespace {\nconst EmbeddedAsset kEntries[] = {\n"
       << table.str() << "};\n}  // namespace\n\n"
       << "const AssetTable& " << function << "() {\n"
       << "  static const AssetTable table{kEntries, " << assets.size() << "};\n"
       << "  return table;\n}\n";
  }
  cc << "}  // namespace kestova\n";

  const fs::path bin_path = fs::absolute(stem).concat(".bin");
  std::ostringstream s;
  s << "  .section .rodata." << symbol << ",\"a\"\n"
    << "  .balign 16\n"
    << "  .globl " << symbol << "\n"
    << "  .type " << symbol << ", @object\n"
    << symbol << ":\n"
    << "  .incbin " << assembler_string(bin_path.string()) << "\n"
    << "  .byte 0\n"
    << "  .size " << symbol << ", . - " << symbol << "\n"
    << "  .section .note.GNU-stack,\"\",@progbits\n";

  fs::path cc_path = stem;
  cc_path += ".cc";
  fs::path s_path = stem;
  s_path += ".S";
  if (!write_if_changed(bin_path, blob) || !write_if_changed(cc_path, cc.str()) ||
      !write_if_changed(s_path, s.str())) {
    std::cerr << "embed_web_assets: cannot write " << stem << ".*\n";
    return 1;
  }
  std::size_t raw_total = 0;
  for (const Asset& a : assets) raw_total += fs::file_size(a.file, ec);
  std::cout << "embed_web_assets: " << assets.size() << " files, " << raw_total << " bytes -> "
            << blob.size() << " bytes\n";
  return 0;
}
