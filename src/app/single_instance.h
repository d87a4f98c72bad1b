// One running application per data folder. The first process to start on a data folder takes
// an exclusive lock on a file in it and holds it until it ends; that lock alone decides which
// process runs, so two processes never write the same state files, identities or database. The
// holder listens on a Unix socket in the runtime folder ($XDG_RUNTIME_DIR, else the data folder
// itself) named after the data folder; a later start on the same folder asks it there to raise
// its main window and ends. No session bus is involved.
//
// Threads: claim_instance and ask_to_raise on any one thread; RaiseListener's callback runs on
// its own listening thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/result.h"

namespace kestova {

inline constexpr char kInstanceLockFile[] = "instance.lock";

// The socket of the data folder `data_dir` (canonical): "kestova-{16 hex digits of the
// folder's SHA-256}.sock" in `runtime_dir` when it is set and the path fits a socket address,
// else in `data_dir` when that fits; nothing when neither does.
std::optional<std::filesystem::path> instance_socket_path(const std::filesystem::path& data_dir,
                                                          const char* runtime_dir);

// Listens on the socket for requests to raise and calls `raise` for each, on its own thread,
// until it is destroyed. Requests from a process of another user are ignored.
class RaiseListener {
 public:
  // Takes the socket, whose file is removed with the listener (also when it fails). Errors: "No
  // thread could be started to listen on the socket."
  static Result<std::unique_ptr<RaiseListener>> start(int socket_fd, std::filesystem::path path,
                                                      std::function<void()> raise);
  ~RaiseListener();
  RaiseListener(const RaiseListener&) = delete;
  RaiseListener& operator=(const RaiseListener&) = delete;

 private:
  RaiseListener(int socket_fd, std::filesystem::path path, std::function<void()> raise);
  void run();

  const int socket_fd_;
  const std::filesystem::path path_;
  const std::function<void()> raise_;
  int wake_[2] = {-1, -1};  // a byte here ends the listening thread
  std::jthread thread_;     // started last
};

// This process's claim on a data folder: the lock, held until it is destroyed, and the socket
// (when one could be made) on which later starts ask it to raise.
class InstanceClaim {
 public:
  InstanceClaim(int lock_fd, std::filesystem::path data_dir)
      : lock_fd_(lock_fd), data_dir_(std::move(data_dir)) {}
  ~InstanceClaim();
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;

  // Starts listening for requests to raise; `raise` runs on the listening thread. A socket that
  // cannot be made is an error, and the claim holds all the same.
  Status listen(std::function<void()> raise);

 private:
  const int lock_fd_;
  const std::filesystem::path data_dir_;
  std::unique_ptr<RaiseListener> listener_;
};

// The claim on `data_dir` (created when missing), or nothing when another process holds it.
// Errors: the system's text when the folder or the lock file cannot be made.
Result<std::unique_ptr<InstanceClaim>> claim_instance(const std::filesystem::path& data_dir);

// Asks the process that holds `data_dir` to raise its main window, trying for up to `patience`
// while that process may still be starting. Errors: "Kestova is already running on {data_dir},
// but could not be asked to show its window: {reason}".
Status ask_to_raise(const std::filesystem::path& data_dir, std::chrono::milliseconds patience);

}  // namespace kestova
