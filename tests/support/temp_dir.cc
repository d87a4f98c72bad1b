/*
 * Makes a uniquely named folder, lets tests create, write and read files below it, and removes it
 * at the end. The constructor throws when the folder cannot be made, while the destructor passes
 * an error_code to each filesystem call so that a failed cleanup does not throw.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <stdlib.h>

namespace kestova::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kestova-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make folders unreadable on purpose; give them back before removing.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so without the second test the target of a link, perhaps outside
    // the fixture, would have its mode changed. The mode is widened before increment opens the
    // folder, so its children are reached too.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // The loop visits only entries below the fixture folder, never the folder itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::mkdir(const fs::path& rest) const {
  const fs::path p = path_ / rest;
  fs::create_directories(p);
  return p;
}

fs::path TempDir::write(const fs::path& rest, const std::string& content) const {
  const fs::path p = path_ / rest;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return p;
}

std::string TempDir::read(const fs::path& rest) const {
  std::ifstream in(rest.is_absolute() ? rest : path_ / rest, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    out.insert(fs::relative(e.path(), folder).native() + (e.is_directory() ? "/" : ""));
  }
  return out;
}

}  // namespace kestova::testing
