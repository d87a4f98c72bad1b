// A fresh folder under the system's temporary folder, removed with everything in it when the
// fixture ends. Its path is canonical, so tests can compare it with resolved paths.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace kestova::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

  // Creates the folder (and parents) at `rest` below the fixture and returns its path.
  std::filesystem::path mkdir(const std::filesystem::path& rest) const;
  // Writes `content` to `rest` below the fixture, creating parent folders, and returns its path.
  std::filesystem::path write(const std::filesystem::path& rest, const std::string& content) const;
  // The whole content of `rest` below the fixture (or of an absolute path).
  std::string read(const std::filesystem::path& rest) const;

 private:
  std::filesystem::path path_;
};

// Everything below `folder` as relative paths (folders end in "/"), sorted.
std::set<std::string> listing(const std::filesystem::path& folder);

}  // namespace kestova::testing
