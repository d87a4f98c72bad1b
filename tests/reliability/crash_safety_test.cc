// The crash test: a writer process (crash_writer.cc) starts as the application starts and saves
// notes, the notes metadata and the app state through the commands, and is killed with SIGKILL
// at a random moment, round after round on the same data folder. After every kill each tracked
// file must hold its old content or its new one, never a torn one; every JSON state file in the
// data folder must parse; the sync database must pass SQLite's check; and the next start must
// succeed and read back exactly what is on disk.
//
// The seed fixes every round's saves and where in them the kill falls (which save, and how far
// into it as a fraction of a save's usual time); only the exact instant depends on timing.
//   KESTOVA_CRASH_SEED    the seed (default: a fixed one, so `make test` is repeatable)
//   KESTOVA_CRASH_ROUNDS  the number of rounds (default: a short run; scripts/crash-test runs
//   1,000)
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/json_file.h"
#include "base/temp_names.h"
#include "base/sha256.h"
#include "reliability/crash_plan.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kestova::crash {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kDefaultSeed = 20261214;
constexpr int kDefaultRounds = 20;
constexpr char kDataFolderName[] = "com.orvanto.kestova";

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  return std::strtoull(value, nullptr, 10);
}

std::string sha256_hex(const std::string& bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

std::optional<std::string> read_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes.ok()) return std::nullopt;
  return std::move(*bytes);
}

// What one writer process reported before it ended.
struct Progress {
  bool ready = false;
  std::optional<json> read;
  std::vector<Clock::time_point> begun;  // when each "begin" line arrived
  std::vector<Clock::time_point> done;
  bool ended = false;
  std::string refusal;  // a "setup-failed" or "failed" line
};

// One writer process with its standard output on a pipe that is read line by line.
class WriterProcess {
 public:
  WriterProcess(const std::vector<std::string>& args, const fs::path& xdg_data_home,
                const fs::path& stderr_file) {
    int pipe_fds[2];
    int input_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    if (::pipe2(input_fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      // The writer must find its own data folder and never reach a sync container.
      if (entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("KESTOVA_CLOUDKIT_CONTAINER=")) {
        continue;
      }
      env_text.emplace_back(entry);
    }
    env_text.push_back("XDG_DATA_HOME=" + xdg_data_home.string());
    std::vector<char*> env;
    for (auto& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_text = args;
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    ::close(input_fds[0]);
    fd_ = pipe_fds[0];
    input_ = input_fds[1];
    started_ = Clock::now();
  }
  ~WriterProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
    let_exit();
  }
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;

  bool started() const { return pid_ > 0 && fd_ >= 0; }
  Clock::time_point started_at() const { return started_; }
  const Progress& progress() const { return progress_; }

  // Reads what arrives until `until` holds, `deadline` passes or the output ends; true when
  // `until` holds.
  template <class Until>
  bool pump(Until until, Clock::time_point deadline) {
    while (!until()) {
      if (eof_) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      // poll() counts milliseconds; the last fraction is waited out below it.
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count() / 1000));
      if (ready == 0) {
        if (left.count() < 1000) {
          while (Clock::now() < deadline) {
          }
          return until();
        }
        continue;
      }
      read_some();
    }
    return true;
  }

  // Closes the writer's standard input: once its saves are over it exits by itself.
  void let_exit() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // SIGKILL now; then everything it wrote before it died is read.
  void kill_now() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

  // Reads to the end of the output and reaps the process; its wait status.
  int finish() {
    while (!eof_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) {
        ::kill(pid_, SIGKILL);  // a writer that hangs is a failure of its own, reported below
        progress_.refusal = "writer hung for a minute";
      }
      read_some();
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  void read_some() {
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) return;
      eof_ = true;
      return;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    for (size_t feed; (feed = buffer_.find('\n')) != std::string::npos;) {
      handle(buffer_.substr(0, feed));
      buffer_.erase(0, feed + 1);
    }
  }

  void handle(const std::string& line) {
    const auto now = Clock::now();
    if (line == "ready") {
      progress_.ready = true;
    } else if (line.starts_with("read ")) {
      progress_.read = json::parse(line.substr(5), nullptr, false);
    } else if (line.starts_with("begin ")) {
      progress_.begun.push_back(now);
    } else if (line.starts_with("done ")) {
      progress_.done.push_back(now);
    } else if (line == "end") {
      progress_.ended = true;
    } else {
      progress_.refusal = line;
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  int input_ = -1;  // the writer's standard input; open while it may still be killed
  bool eof_ = false;
  std::string buffer_;
  Clock::time_point started_;
  Progress progress_;
};

// The figures of a run, printed at the end.
struct Figures {
  int rounds = 0;
  int kills = 0;
  int kills_in_start_up = 0;
  int kills_inside_a_save = 0;
  int kills_between_saves = 0;
  int saves_done = 0;
  int interrupted_found_old = 0;
  int interrupted_found_new = 0;
  int starts_checked = 0;
  long files_checked = 0;
  double save_ms_total = 0;
  int saves_timed = 0;
};

// The version each tracked file holds after the last round (-1: never written).
struct Versions {
  std::vector<int> notes = std::vector<int>(kNotes, -1);
  int metadata = -1;
  int app_state = -1;
};

class CrashTest : public ::testing::Test {
 protected:
  CrashTest()
      : seed_(env_number("KESTOVA_CRASH_SEED", kDefaultSeed)),
        rounds_(static_cast<int>(env_number("KESTOVA_CRASH_ROUNDS", kDefaultRounds))),
        random_(seed_),
        notes_folder_(dir_.mkdir("notes")),
        xdg_(dir_.mkdir("xdg")),
        data_dir_(xdg_ / kDataFolderName) {}

  std::string rerun() const {
    return "seed " + std::to_string(seed_) + " (rerun: scripts/crash-test --seed " +
           std::to_string(seed_) + " --rounds " + std::to_string(rounds_) + ")";
  }

  std::vector<std::string> writer_args(const std::vector<Operation>& ops, bool add_root) const {
    std::vector<std::string> args{KESTOVA_CRASH_WRITER, notes_folder_.string()};
    if (add_root) args.push_back("--add-root");
    if (tear_notes_) args.push_back("--tear-notes");
    for (const auto& op : ops) args.push_back(op.encode());
    return args;
  }

  std::string writer_stderr() const { return read_file(dir_ / "writer-stderr.log").value_or(""); }

  // The start-up's read-back must show exactly the versions on disk.
  void expect_read_back(const json& read, const std::string& where) {
    ++figures_.starts_checked;
    ASSERT_TRUE(read.is_object()) << where;
    for (int note = 0; note < kNotes; ++note) {
      const int v = versions_.notes[note];
      const json expected = v < 0 ? json() : json(sha256_hex(note_text(note, v)));
      EXPECT_EQ(read["notes"][note], expected) << where << ": note " << note << " at version " << v;
    }
    if (versions_.metadata >= 0) {
      EXPECT_EQ(read["metadata"], notes_metadata(notes_folder_, versions_.metadata))
          << where << ": metadata at version " << versions_.metadata;
    }
    EXPECT_EQ(read["appState"],
              versions_.app_state < 0 ? json::object() : app_state(versions_.app_state))
        << where << ": app state at version " << versions_.app_state;
  }

  // Which of `allowed` versions the file holds, by `matches`; when none does, the file is
  // recorded as torn and counted as holding the first.
  template <class Matches>
  int version_on_disk(const std::string& what, const std::vector<int>& allowed, Matches matches,
                      const std::string& where) {
    ++figures_.files_checked;
    for (int v : allowed) {
      if (matches(v)) return v;
    }
    std::string list;
    for (int v : allowed) list += " " + std::to_string(v);
    torn_.push_back(where + ": " + what + " holds none of the versions" + list + " (torn or lost)");
    return allowed.front();
  }

  // Checks every tracked file against its committed version and, for the save under way when
  // the writer died, also the new one; moves the committed versions to what is on disk.
  void check_files(const std::optional<Operation>& interrupted, const std::string& where) {
    const auto allowed = [&](Kind kind, int note, int committed) {
      std::vector<int> out{committed};
      if (interrupted && interrupted->kind == kind &&
          (kind != Kind::kNote || interrupted->note == note)) {
        out.push_back(interrupted->version);
      }
      return out;
    };
    const auto count_interrupted = [&](int before, int after) {
      if (after == before) {
        ++figures_.interrupted_found_old;
      } else {
        ++figures_.interrupted_found_new;
      }
    };

    for (int note = 0; note < kNotes; ++note) {
      const auto bytes = read_file(note_path(notes_folder_, note));
      const int before = versions_.notes[note];
      versions_.notes[note] = version_on_disk(
          "note " + std::to_string(note), allowed(Kind::kNote, note, before),
          [&](int v) { return v < 0 ? !bytes.has_value() : bytes == note_text(note, v); }, where);
      if (interrupted && interrupted->kind == Kind::kNote && interrupted->note == note) {
        count_interrupted(before, versions_.notes[note]);
      }
    }

    const json metadata = read_app_json(data_dir_, "notes-metadata.json", nullptr);
    const int metadata_before = versions_.metadata;
    versions_.metadata = version_on_disk(
        "notes-metadata.json", allowed(Kind::kMetadata, 0, metadata_before),
        [&](int v) {
          if (v < 0) return !fs::exists(data_dir_ / "notes-metadata.json");
          return metadata.is_object() && metadata.value("availableTags", json()).is_array() &&
                 !metadata["availableTags"].empty() &&
                 metadata["availableTags"][0] == metadata_tag(v);
        },
        where);
    if (interrupted && interrupted->kind == Kind::kMetadata) {
      count_interrupted(metadata_before, versions_.metadata);
    }

    const auto state_bytes = read_file(data_dir_ / "app-state.json");
    const int state_before = versions_.app_state;
    versions_.app_state = version_on_disk(
        "app-state.json", allowed(Kind::kAppState, 0, state_before),
        [&](int v) { return v < 0 ? !state_bytes : state_bytes == pretty_json(app_state(v)); },
        where);
    if (interrupted && interrupted->kind == Kind::kAppState) {
      count_interrupted(state_before, versions_.app_state);
    }

    // Every other state file the start-up and the saves write must be whole too.
    for (const auto& entry : fs::directory_iterator(data_dir_)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || !name.ends_with(".json")) continue;
      ++figures_.files_checked;
      const auto bytes = read_file(entry.path());
      EXPECT_TRUE(bytes && !json::parse(*bytes, nullptr, false).is_discarded())
          << where << ": " << name << " is not whole JSON";
    }
    check_sync_database(where);
  }

  void check_sync_database(const std::string& where) {
    const fs::path db = data_dir_ / "workspace-sync.sqlite3";
    if (!fs::exists(db)) return;
    ++figures_.files_checked;
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK)
        << where;
    std::string result;
    sqlite3_exec(
        handle, "PRAGMA quick_check",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) += values[0] ? values[0] : "";
          return 0;
        },
        &result, nullptr);
    sqlite3_close(handle);
    EXPECT_EQ(result, "ok") << where << ": the sync database";
  }

  // Saves of a size take about as long: the bit length of the bytes written.
  static int size_class(const Operation& op) {
    size_t size = 0;
    switch (op.kind) {
      case Kind::kNote:
        size = note_text(op.note, op.version).size();
        break;
      case Kind::kMetadata:
        size = 1000;
        break;
      case Kind::kAppState:
        size = pretty_json(app_state(op.version)).size();
        break;
    }
    return static_cast<int>(std::bit_width(size)) * 4 + static_cast<int>(op.kind);
  }

  // A little longer than such a save has taken so far, so that most kills land inside it and
  // some just after it.
  std::chrono::duration<double, std::milli> save_window(const Operation& op) const {
    const auto found = save_times_.find(size_class(op));
    double ms = 5.0;
    if (found != save_times_.end()) {
      ms = found->second.first / found->second.second;
    } else if (figures_.saves_timed > 0) {
      ms = figures_.save_ms_total / figures_.saves_timed;
    }
    return std::chrono::duration<double, std::milli>(ms * 1.2);
  }

  // One round: start a writer with `ops`, kill it where the plan says (never when `kill` is
  // empty), then check what it left.
  struct KillPoint {
    size_t after_begin;  // 0: counted from the start of the process; i: from "begin i-1"
    double fraction;     // of the window below
  };
  void run_round(int round, const std::vector<Operation>& ops, std::optional<KillPoint> kill,
                 bool add_root) {
    const std::string where = "round " + std::to_string(round) + ", " + rerun();
    WriterProcess writer(writer_args(ops, add_root), xdg_, dir_ / "writer-stderr.log");
    ASSERT_TRUE(writer.started()) << where;
    const auto& progress = writer.progress();
    const auto limit = Clock::now() + std::chrono::minutes(1);

    if (kill) {
      Clock::time_point from = writer.started_at();
      auto window = start_up_window_;
      bool reached = true;
      if (kill->after_begin > 0) {
        reached = writer.pump([&] { return progress.begun.size() >= kill->after_begin; }, limit);
        if (reached) from = progress.begun[kill->after_begin - 1];
        window = save_window(ops[kill->after_begin - 1]);
      }
      if (reached) {
        const auto at = from + std::chrono::duration_cast<Clock::duration>(window * kill->fraction);
        writer.pump([] { return false; }, at);
        writer.kill_now();
      }
    }
    writer.let_exit();
    const int status = writer.finish();
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;

    ASSERT_TRUE(progress.refusal.empty()) << where << ": " << progress.refusal << "\n"
                                          << writer_stderr();
    if (!killed) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && progress.ended)
          << where << ": the writer ended with status " << status << "\n"
          << writer_stderr();
    }
    if (progress.read) expect_read_back(*progress.read, where);

    // Timing of whole saves, so that kills aim inside them on any machine.
    for (size_t i = 0; i < progress.done.size(); ++i) {
      const double ms =
          std::chrono::duration<double, std::milli>(progress.done[i] - progress.begun[i]).count();
      figures_.save_ms_total += ms;
      ++figures_.saves_timed;
      auto& [total, count] = save_times_[size_class(ops[i])];
      total += ms;
      ++count;
    }
    if (!progress.ready && !killed) FAIL() << where << ": the writer never started";
    if (progress.ready && progress.read && !progress.begun.empty()) {
      start_up_window_ = std::chrono::duration<double, std::milli>(
          std::chrono::duration<double, std::milli>(progress.begun.front() - writer.started_at())
              .count() *
          1.2);
    }

    std::optional<Operation> interrupted;
    if (progress.begun.size() > progress.done.size()) interrupted = ops[progress.done.size()];
    figures_.saves_done += static_cast<int>(progress.done.size());
    if (killed) {
      ++figures_.kills;
      if (!progress.read) {
        ++figures_.kills_in_start_up;
      } else if (interrupted) {
        ++figures_.kills_inside_a_save;
      } else {
        ++figures_.kills_between_saves;
      }
    }
    // The saves that answered are on disk whatever came after them.
    for (size_t i = 0; i < progress.done.size(); ++i) {
      const Operation& op = ops[i];
      if (op.kind == Kind::kNote) versions_.notes[op.note] = op.version;
      if (op.kind == Kind::kMetadata) versions_.metadata = op.version;
      if (op.kind == Kind::kAppState) versions_.app_state = op.version;
    }
    check_files(interrupted, where);
  }

  // Writes every file once, without a kill.
  void run_first_round() {
    std::vector<Operation> first;
    for (int note = 0; note < kNotes; ++note) first.push_back({Kind::kNote, note, next_version_++});
    first.push_back({Kind::kMetadata, 0, next_version_++});
    first.push_back({Kind::kAppState, 0, next_version_++});
    run_round(0, first, std::nullopt, /*add_root=*/true);
  }

  // One to six saves of random files, killed at a random moment.
  void run_random_round(int round, bool notes_only) {
    std::vector<Operation> ops(1 + random_() % 6);
    for (auto& op : ops) {
      const uint64_t pick = notes_only ? 0 : random_() % 4;  // half the saves are notes
      op.kind = pick < 2 ? Kind::kNote : pick == 2 ? Kind::kMetadata : Kind::kAppState;
      op.note = static_cast<int>(random_() % kNotes);
      op.version = next_version_++;
    }
    // One kill in ten lands in the start-up, the rest inside or just after one of the saves.
    const bool in_start_up = !notes_only && random_() % 10 == 0;
    const KillPoint kill{in_start_up ? 0 : 1 + random_() % ops.size(),
                         std::uniform_real_distribution<double>(0.0, 1.0)(random_)};
    run_round(round, ops, kill, /*add_root=*/false);
    ++figures_.rounds;
  }

  const uint64_t seed_;
  const int rounds_;
  std::mt19937_64 random_;
  testing::TempDir dir_;
  const fs::path notes_folder_;
  const fs::path xdg_;
  const fs::path data_dir_;
  Versions versions_;
  Figures figures_;
  std::vector<std::string> torn_;  // the tracked files found neither old nor new
  bool tear_notes_ = false;        // the writer saves notes unsafely (the check's own test)
  int next_version_ = 0;
  // How long a start-up (to the first save) and a save take here; measured as the run goes.
  std::chrono::duration<double, std::milli> start_up_window_{200.0};
  // The time saves took by the size class of what they write: total milliseconds and count.
  std::map<int, std::pair<double, int>> save_times_;
};

TEST_F(CrashTest, EveryFileIsOldOrNewAfterEveryKillAndTheAppStarts) {
  std::printf("crash test: %s, %d rounds\n", rerun().c_str(), rounds_);
  ASSERT_NO_FATAL_FAILURE(run_first_round());
  for (int round = 1; round <= rounds_ && !HasFailure(); ++round) {
    ASSERT_NO_FATAL_FAILURE(run_random_round(round, /*notes_only=*/false));
    ASSERT_TRUE(torn_.empty()) << torn_.front();
  }
  // The temporary files in the user's folder and the data folder: the leftovers of saves that
  // were killed (and only of those: everything else is content).
  const auto temporary_files = [&] {
    std::vector<fs::path> found;
    for (const auto& folder : {notes_folder_, data_dir_}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (is_atomic_write_temp_name(name) || name.find(".tmp") != std::string::npos) {
          found.push_back(entry.path());
        }
      }
    }
    return found;
  };
  const long leftovers = static_cast<long>(temporary_files().size());
  // The last kill must not keep the application from starting.
  ASSERT_NO_FATAL_FAILURE(run_round(rounds_ + 1, {}, std::nullopt, /*add_root=*/false));
  ASSERT_TRUE(torn_.empty()) << torn_.front();
  // That start removed them all, though it saved nothing.
  for (const auto& left : temporary_files()) ADD_FAILURE() << "left behind: " << left;
  const auto& f = figures_;
  std::printf(
      "crash test: %d rounds, %d kills (%d in start-up, %d inside a save, %d between saves), "
      "%d saves answered, interrupted saves found old %d / new %d, %d starts read back, "
      "%ld files checked, %ld temporary files left by kills (all removed by the next start), a save takes %.2f ms\n",
      f.rounds, f.kills, f.kills_in_start_up, f.kills_inside_a_save, f.kills_between_saves,
      f.saves_done, f.interrupted_found_old, f.interrupted_found_new, f.starts_checked,
      f.files_checked, leftovers, f.saves_timed ? f.save_ms_total / f.saves_timed : 0.0);
}

// The check itself must see a torn note: with notes written in place, a chunk at a time, some
// kill in a few rounds leaves one that is neither old nor new.
TEST_F(CrashTest, TheCheckFindsNotesSavedInPlace) {
  tear_notes_ = true;
  ASSERT_NO_FATAL_FAILURE(run_first_round());
  for (int round = 1; round <= 20 && torn_.empty(); ++round) {
    ASSERT_NO_FATAL_FAILURE(run_random_round(round, /*notes_only=*/true));
  }
  EXPECT_FALSE(torn_.empty()) << "no torn note found in 20 rounds, " << rerun();
}

}  // namespace
}  // namespace kestova::crash
