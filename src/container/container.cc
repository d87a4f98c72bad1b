/*
 * Finds the container from the environment, checks or creates its folder, and injects the faults
 * that tests ask for. container_location decides between folder and server, and the other checks
 * branch on its answer. An operation starts a Deadline and passes it to apply_test_faults, which
 * reads the fault file under a lock and then sleeps, fails or lets the operation go on. The
 * environment is read again on each call; the only state shared between processes is on disk,
 * including the count of errors still to inject.
 */
#include "container/container.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "container/server_connection.h"

namespace kestova::cloudkit {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

bool is_server_uri(const std::string& text) {
  return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

std::optional<ContainerLocation> container_location() {
  const char* value = std::getenv(kContainerVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  if (is_server_uri(value)) return ContainerLocation{{}, value};
  std::error_code ec;
  // Makes a relative name independent of later changes of the working directory; lexically_normal
  // then works on the text alone. From /srv, "a/../box" becomes "/srv/box".
  fs::path absolute = fs::absolute(value, ec);
  if (ec) return std::nullopt;
  return ContainerLocation{absolute.lexically_normal(), {}};
}

std::optional<fs::path> container_folder() {
  auto location = container_location();
  if (!location || location->is_server()) return std::nullopt;
  return location->folder;
}

fs::path test_fault_file(const ContainerLocation& container) {
  const char* named = std::getenv(kTestFaultFileVariable);
  if (named != nullptr && *named != '\0') return named;
  // The empty path tells apply_test_faults that there is nothing to read, as a server has no
  // folder to hold a default file.
  if (container.is_server()) return {};
  return container.folder / kTestFaultFile;
}

// Nothing is also returned for a server or an unset variable, so container_is_available settles
// those cases before it calls this.
std::optional<std::string> container_problem() {
  auto folder = container_folder();
  if (!folder) return std::nullopt;
  const auto problem = [&](const std::string& reason) -> std::optional<std::string> {
    return "The sync container " + folder->string() + " cannot be used: " + reason + ".";
  };
  const auto system_reason = [](int error) { return std::generic_category().message(error); };
  struct stat st {};
  if (::stat(folder->c_str(), &st) != 0) {
    if (errno != ENOENT) return problem(system_reason(errno));
    std::error_code ec;
    // The error code is not looked at here: if a parent could not be made, the mkdir below fails
    // and gives the reason.
    if (folder->has_parent_path()) fs::create_directories(folder->parent_path(), ec);
    // Another process may create the folder between the stat and this call, so EEXIST is no
    // failure. The second stat then fills `st` for the folder check below.
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) return problem(system_reason(errno));
    if (::stat(folder->c_str(), &st) != 0) return problem(system_reason(errno));
  }
  if (!S_ISDIR(st.st_mode)) return problem("it is not a folder");
  // Search permission (X_OK) is needed as well, because files inside a folder cannot be opened
  // without it.
  if (::access(folder->c_str(), R_OK | W_OK | X_OK) != 0) return problem(system_reason(errno));
  return std::nullopt;
}

bool container_is_available() {
  auto location = container_location();
  if (!location) return false;
  if (location->is_server()) return server_uri_is_readable(location->server_uri);
  return !container_problem();
}

milliseconds operation_deadline() {
  constexpr milliseconds kDeadline{30'000};
  const char* value = std::getenv(kTestDeadlineVariable);
  if (value == nullptr || *value == '\0') return kDeadline;
  char* end = nullptr;
  const long long ms = std::strtoll(value, &end, 10);
  // The whole text must be a positive number: "250" gives 250 ms, while "2s", "0" and "-5" give
  // the full 30 seconds. The hook can only shorten the wait, so "60000" also ends as 30 seconds.
  if (end == value || *end != '\0' || ms <= 0) return kDeadline;
  return std::min(kDeadline, milliseconds(ms));
}

milliseconds Deadline::remaining() const {
  // The cast drops fractions, so with less than a millisecond left this is 0 and passed() is
  // already true. After the end it is negative.
  return std::chrono::duration_cast<milliseconds>(end_ - std::chrono::steady_clock::now());
}

void Deadline::wait_out() const { std::this_thread::sleep_until(end_); }

namespace {

using nlohmann::json;

// The fault file's text under an exclusive lock; `consume` may rewrite it before the lock goes.
template <class Consume>
std::optional<json> read_faults_locked(const fs::path& file, Consume consume) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<json> faults;
  // The lock spans read and rewrite, so two processes cannot both take the last counted error.
  // Each call opens the file itself, so threads of one process exclude each other too.
  if (::flock(fd, LOCK_EX) == 0) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<size_t>(got));
    // With exceptions off, ill-formed text gives a discarded value, which is not an object, so the
    // file then counts as naming no faults.
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_object()) {
      if (consume(parsed)) {
        const std::string rewritten = parsed.dump();
        // Emptied first so that a shorter text leaves no tail of the old one; pwrite names offset
        // 0 because the reads moved the file position to the end.
        if (::ftruncate(fd, 0) == 0) {
          [[maybe_unused]] auto written = ::pwrite(fd, rewritten.data(), rewritten.size(), 0);
        }
      }
      faults = std::move(parsed);
    }
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return faults;
}

bool names_operation(const json& list, const std::string& operation) {
  // A missing list arrives here as null and so matches no operation.
  if (!list.is_array()) return false;
  return std::any_of(list.begin(), list.end(),
                     [&](const json& item) { return item.is_string() && item == operation; });
}

CloudKitError error_from(const json& spec) {
  CloudKitError error;
  error.description = spec.value("description", std::string("CloudKit operation failed."));
  error.domain = spec.value("domain", std::string(kErrorDomain));
  error.code = spec.value("code", kInternalError);
  error.failure_reason = spec.value("failureReason", std::string());
  if (auto it = spec.find("retryAfterSeconds"); it != spec.end() && it->is_number()) {
    error.retry_after_seconds = it->get<double>();
  }
  if (auto it = spec.find("underlying"); it != spec.end() && it->is_object()) {
    error.underlying =
        UnderlyingError{it->value("domain", std::string()), it->value("code", int64_t{0}),
                        it->value("description", std::string())};
  }
  error.partial_errors = spec.value("partialErrors", size_t{0});
  return error;
}

}  // namespace

StoreStatus apply_test_faults(const ContainerLocation& container, const std::string& operation,
                              const Deadline& deadline) {
  const fs::path file = test_fault_file(container);
  if (file.empty()) return {};
  std::optional<CloudKitError> counted_error;
  // The callback runs under the file lock and only decides and counts; the waiting comes after the
  // lock is released, so a slow operation does not hold up other processes.
  auto faults = read_faults_locked(file, [&](json& doc) {
    // An operation that is offline or never answers does not use up a counted error.
    if (doc.value("offline", false) || names_operation(doc.value("timeouts", json()), operation)) {
      return false;
    }
    auto it = doc.find("errors");
    if (it == doc.end() || !it->is_object()) return false;
    json& spec = *it;
    const int64_t count = spec.value("count", int64_t{0});
    if (count <= 0) return false;
    // Without "operations" each operation matches; an empty list matches none.
    if (spec.contains("operations") && !names_operation(spec["operations"], operation)) {
      return false;
    }
    counted_error = error_from(spec);
    // With a count of 2, two matching operations fail, leaving 1 and then 0, and the third goes
    // through.
    spec["count"] = count - 1;
    return true;
  });
  if (!faults) return {};
  const json& doc = *faults;
  if (auto it = doc.find("latencyMs"); it != doc.end() && it->is_number_integer()) {
    const milliseconds latency(std::max<int64_t>(0, it->get<int64_t>()));
    // A latency that reaches the deadline becomes a time-out: with 250 ms left and "latencyMs"
    // 400, the operation waits 250 ms and reports no answer.
    if (latency >= deadline.remaining()) {
      deadline.wait_out();
      return StoreError{true, {}};
    }
    std::this_thread::sleep_for(latency);
  }
  // Same precedence as in the callback above: offline, then time-out, then the counted error.
  if (doc.value("offline", false)) return StoreError{false, container_offline()};
  if (names_operation(doc.value("timeouts", json()), operation)) {
    deadline.wait_out();
    return StoreError{true, {}};
  }
  if (counted_error) return StoreError{false, std::move(*counted_error)};
  return {};
}

}  // namespace kestova::cloudkit
