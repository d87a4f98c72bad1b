#include "base/json_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/kept_files.h"
#include "base/temp_names.h"
#include "base/utf8.h"

namespace kestova {
namespace fs = std::filesystem;

namespace {

Status check_regular_mode(mode_t mode) {
  if (S_ISREG(mode)) return Status::Ok();
  return fail(S_ISDIR(mode) ? errno_text(EISDIR) : std::string(kNotARegularFile));
}

}  // namespace

Status check_regular_file(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  return check_regular_mode(st.st_mode);
}

Result<int> open_regular_file(const fs::path& path) {
  return open_regular_file_at(AT_FDCWD, path.c_str());
}

Result<int> open_regular_file_at(int dir_fd, const char* path, struct stat* metadata) {
  // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer. It changes nothing
  // for a regular file.
  const int fd = ::openat(dir_fd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  struct stat own;
  struct stat& st = metadata != nullptr ? *metadata : own;
  Status regular = ::fstat(fd, &st) == 0 ? check_regular_mode(st.st_mode) : fail(errno_text(errno));
  if (!regular.ok()) {
    ::close(fd);
    return fail(regular.message());
  }
  return fd;
}

Result<std::string> read_file_bytes(const fs::path& path, size_t max_bytes) {
  auto opened = open_regular_file(path);
  if (!opened.ok()) return opened.error();
  const int fd = *opened;
  struct stat st;
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return fail(kFileTooLarge);
  }
  std::string out;
  Status read = read_to_end(fd, [&](std::string_view piece) -> Status {
    out.append(piece);
    if (out.size() > max_bytes) return fail(kFileTooLarge);
    return Status::Ok();
  });
  ::close(fd);
  if (!read.ok()) return read.error();
  return out;
}

Status read_to_end(int fd, const std::function<Status(std::string_view piece)>& each) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return Status::Ok();
    if (Status taken = each(std::string_view(buf, static_cast<size_t>(n))); !taken.ok()) {
      return taken;
    }
  }
}

json read_app_json(const fs::path& data_dir, const std::string& file_name, json fallback,
                   StateShape shape) {
  const fs::path file = data_dir / file_name;
  auto bytes = read_file_bytes(file);
  if (!bytes.ok()) return fallback;
  json parsed = is_valid_utf8(*bytes) ? json::parse(*bytes, nullptr, /*allow_exceptions=*/false)
                                      : json(json::value_t::discarded);
  const bool damaged = parsed.is_discarded() ||
                       (shape == StateShape::kLikeFallback && !fallback.is_null() &&
                        parsed.type() != fallback.type()) ||
                       nested_deeper_than(parsed, kMaxStateDepth);
  if (!damaged) return parsed;
  (void)keep_damaged_file(file);  // logged and reported either way
  return fallback;
}

bool nested_deeper_than(const json& value, size_t limit) {
  // One entry per open array or object: the next child to look at and its end.
  struct Level {
    json::const_iterator next, end;
  };
  if (!value.is_structured()) return false;
  if (limit == 0) return true;
  std::vector<Level> open{{value.cbegin(), value.cend()}};
  while (!open.empty()) {
    Level& level = open.back();
    if (level.next == level.end) {
      open.pop_back();
      continue;
    }
    const json& child = *level.next++;
    if (!child.is_structured()) continue;
    if (open.size() >= limit) return true;
    open.push_back({child.cbegin(), child.cend()});
  }
  return false;
}

std::string pretty_json(const json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

Status write_file_atomically(const fs::path& path, std::string_view bytes,
                             const std::function<Status()>& before_replacing) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");

  mode_t mode = 0666 & ~[] {
    const mode_t old = ::umask(0);
    ::umask(old);
    return old;
  }();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  fs::path temp;
  int fd = -1;
  // A sweep may remove a new temporary file in the moment before it is locked; a few fresh names
  // are enough, since a sweep visits a folder once.
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    const std::string name = new_atomic_write_temp_name();
    fd = create_locked_temp_file(dir, name);
    if (fd < 0 && errno != ENOENT) return fail(errno_text(errno));
    temp = dir / name;
  }
  if (fd < 0) return fail(errno_text(ENOENT));
  // The lock is held until the rename is done: closing first would leave a moment in which the
  // file looks like a leftover.
  auto abandon = [&](int err) {
    ::unlink(temp.c_str());
    ::close(fd);
    return Status(fail(errno_text(err)));
  };
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return abandon(errno);
  if (::fsync(fd) != 0) return abandon(errno);
  if (before_replacing) {
    if (Status ready = before_replacing(); !ready.ok()) {
      ::unlink(temp.c_str());
      ::close(fd);
      return ready;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);
  ::close(fd);  // its data is on disk (fsync above); a late error here changes nothing
  remove_interrupted_write_leftovers_once(dir);
  return Status::Ok();
}

Status write_whole_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(errno_text(errno));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) return fail(errno_text(errno));
  return Status::Ok();
}

Status write_app_json(const fs::path& data_dir, const std::string& file_name, const json& value) {
  if (nested_deeper_than(value, kMaxStateDepth)) return fail(kStateTooDeep);
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(error_text(ec));
  return write_file_atomically(data_dir / file_name, pretty_json(value));
}

// Runs of bytes that need no escape are copied whole: note texts are long, and encoding them is
// most of the work of a capture or a listing.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = kOnes * 0x80;
  // Whether some byte of `w` is below 0x20, '"' or '\\' (each test answers only whether any
  // byte qualifies, which is all that is asked).
  const auto needs_escape = [](uint64_t w) {
    const auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    return (((w - kOnes * 0x20) & ~w & kHigh) | has_zero(w ^ (kOnes * '"')) |
            has_zero(w ^ (kOnes * '\\'))) != 0;
  };
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    for (uint64_t w; i + 8 <= text.size(); i += 8) {
      std::memcpy(&w, text.data() + i, sizeof w);
      if (needs_escape(w)) break;
    }
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

Result<std::string> json_string_of_text(std::string_view text) {
  if (!is_valid_utf8(text)) {
    try {
      (void)json(std::string(text))
          .dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
      return fail(e.what());
    }
  }
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace kestova
