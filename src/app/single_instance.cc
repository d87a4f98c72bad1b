/*
 * Takes an advisory lock on a file in the data folder, serves raise requests on a Unix socket
 * while that lock is held, and sends such a request to the current holder. claim_instance() comes
 * first: a process that gets a claim calls listen() on it, and one that gets null can call
 * ask_to_raise(). Both sides work out the socket path from the canonical data folder and the
 * environment, so they must see the same values to meet. Teardown runs in reverse, socket first
 * and lock last.
 */
#include "app/single_instance.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/sha256.h"
#include "base/threads.h"

namespace kestova {
namespace fs = std::filesystem;

namespace {

constexpr char kRaiseRequest[] = "raise\n";
constexpr char kRaiseAnswer[] = "ok\n";

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating NUL needs a byte too: with Linux's 108-byte sun_path, a path of 107 bytes fits
  // and one of 108 does not.
  if (path.native().size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Waits up to `ms` for `fd` to be readable; false on timeout or error.
bool readable_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  // A hang-up or socket error also makes poll return 1, so the caller's next recv is what tells
  // data from a closed peer.
  return n == 1;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could end the
    // process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The first line a peer sends, up to a few bytes, or nothing after a second of silence.
std::string read_request(int fd) {
  std::string line;
  char buffer[16];
  while (line.size() < sizeof buffer && line.find('\n') == std::string::npos) {
    if (!readable_within(fd, 1000)) break;
    // Asking for no more than the room left caps the line at 16 bytes, and the loop condition
    // keeps the request from reaching zero.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer - line.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  return line;
}

// The socket name hashes the path's bytes, so a folder reached through a symbolic link must first
// resolve to the same text in both processes.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

const char* runtime_folder() { return std::getenv("XDG_RUNTIME_DIR"); }

}  // namespace

std::optional<fs::path> instance_socket_path(const fs::path& data_dir, const char* runtime_dir) {
  // The name is 29 bytes long, so with the separator a folder of up to 77 bytes fits the 108-byte
  // address.
  const std::string name = "kestova-" + sha256_hex(data_dir.native()).substr(0, 16) + ".sock";
  for (const fs::path& folder : {fs::path(runtime_dir != nullptr ? runtime_dir : ""), data_dir}) {
    // A relative folder would depend on each process's working directory, so it is passed over, as
    // is an unset runtime folder.
    if (folder.empty() || !folder.is_absolute()) continue;
    const fs::path path = folder / name;
    if (socket_address(path)) return path;
  }
  return std::nullopt;
}

RaiseListener::RaiseListener(int socket_fd, fs::path path, std::function<void()> raise)
    : socket_fd_(socket_fd), path_(std::move(path)), raise_(std::move(raise)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

Result<std::unique_ptr<RaiseListener>> RaiseListener::start(int socket_fd, fs::path path,
                                                            std::function<void()> raise) {
  std::unique_ptr<RaiseListener> listener(
      new RaiseListener(socket_fd, std::move(path), std::move(raise)));
  // The raw pointer stays valid because the object lives on the heap and its destructor joins the
  // thread. On failure that same destructor closes the socket and removes its file.
  auto thread = try_start_thread([self = listener.get()] { self->run(); });
  if (!thread) return fail("No thread could be started to listen on the socket.");
  // run() may already be executing here, so it must not touch thread_.
  listener->thread_ = std::move(*thread);
  return listener;
}

RaiseListener::~RaiseListener() {
  if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
  ::shutdown(socket_fd_, SHUT_RDWR);
  // The descriptors are closed only after the join, so the thread never polls a number that has
  // been reused. The join also waits for a running callback, which therefore must not destroy the
  // listener.
  if (thread_.joinable()) thread_.join();
  ::close(socket_fd_);
  ::unlink(path_.c_str());
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void RaiseListener::run() {
  for (;;) {
    pollfd watched[2] = {{socket_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Without a pipe only the socket is watched, and the destructor's shutdown is what ends the
    // loop.
    const int n = ::poll(watched, wake_[0] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (watched[1].revents & POLLIN) != 0) return;
    if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    const int peer = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return;
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The kernel supplies the peer's user id, and it is checked before a byte of the request is
    // read.
    const bool same_user = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
                           credentials.uid == ::getuid();
    if (same_user && read_request(peer) == kRaiseRequest) {
      // The callback runs before the answer, so "ok" means it has returned; a slow one uses up the
      // 5 seconds the asking process waits.
      raise_();
      (void)write_all(peer, kRaiseAnswer);
    }
    ::close(peer);
  }
}

InstanceClaim::~InstanceClaim() {
  // The socket file must go while the lock is still held. Otherwise a new holder could bind the
  // same path and have its socket file unlinked here.
  listener_.reset();
  ::close(lock_fd_);  // releases the lock
}

Status InstanceClaim::listen(std::function<void()> raise) {
  const auto path = instance_socket_path(canonical_or_same(data_dir_), runtime_folder());
  if (!path) return fail("No folder can hold the instance socket: the paths are too long.");
  const auto address = socket_address(*path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text(errno));
  // Whatever is at the path was left by an instance that ended: the lock is ours.
  ::unlink(path->c_str());
  // The mode is set between bind and listen, so no connection can be accepted before the file is
  // limited to its owner.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(path->c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  // From here the listener owns fd, also on failure, so it is not closed again.
  auto listener = RaiseListener::start(fd, *path, std::move(raise));
  if (!listener.ok()) return fail(listener.message());
  listener_ = std::move(*listener);
  return Status::Ok();
}

Result<std::unique_ptr<InstanceClaim>> claim_instance(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(error_text(ec));
  const fs::path lock = data_dir / kInstanceLockFile;
  // The file itself is never removed; its presence means nothing, only the lock on it counts.
  // O_CLOEXEC keeps programs started later from inheriting the lock.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int err = errno;
    ::close(fd);
    // Null inside a successful result means another holder has the lock, which callers must tell
    // apart from an error.
    if (err == EWOULDBLOCK) return std::unique_ptr<InstanceClaim>();
    return fail(errno_text(err));
  }
  return std::make_unique<InstanceClaim>(fd, data_dir);
}

Status ask_to_raise(const fs::path& data_dir, std::chrono::milliseconds patience) {
  const auto failed = [&](const std::string& reason) {
    return Status(fail("Kestova is already running on " + data_dir.native() +
                       ", but could not be asked to show its window: " + reason));
  };
  const auto path = instance_socket_path(canonical_or_same(data_dir), runtime_folder());
  if (!path) return failed("the paths are too long for a socket.");
  const auto address = socket_address(*path);
  // The deadline is tested after a failed connect, so even zero patience gives one attempt. With
  // 250 ms, attempts fall at about 0, 100, 200 and 300 ms.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string reason;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed(errno_text(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      // Once connected there is no retry: a missing or wrong answer is final, and this wait is not
      // counted against patience.
      const bool asked = write_all(fd, kRaiseRequest) && readable_within(fd, 5000);
      // Reading at most 7 of the 8 zeroed bytes leaves a terminator for the comparison.
      char answer[8] = {};
      const bool answered = asked && ::recv(fd, answer, sizeof answer - 1, 0) > 0 &&
                            std::string_view(answer) == kRaiseAnswer;
      ::close(fd);
      if (answered) return Status::Ok();
      return failed("it did not answer.");
    }
    reason = errno_text(errno);
    ::close(fd);
    // The running instance may still be starting: its socket comes after its lock.
    if (std::chrono::steady_clock::now() >= deadline) return failed(reason);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace kestova
