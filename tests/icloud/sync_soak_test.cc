// The sync soak: two data folders on one local container, each with a root linked to the same
// workspace, take turns at random changes of notes, folders and attachments (creates, edits,
// moves, renames, deletes), at sync passes, and at the container's fault file (offline,
// operations that never answer, counted errors). Neither side sees the other's changes before
// its next pass, so their changes are concurrent in the sync sense. Once the faults are gone a
// few passes on each side must leave both roots identical, and every line an edit added must be
// in a note or in a stored conflict, unless a later deletion took its note away.
//
// Every choice comes from the seed, every change and every pass starts in a millisecond of its
// own, and the background passes a side schedules by itself (a retry after a failed pass, the
// pass after a rename through the command, a change told through the container's feed) wait on
// a scheduler whose clock never moves, so only the seeded schedule runs passes and a failing seed
// repeats the same steps. The digest printed at the end covers every step with its outcome and
// both final trees; two runs of one seed print the same digest.
//   KESTOVA_SOAK_SEED    the seed (default: a fixed one, so `make test` is repeatable)
//   KESTOVA_SOAK_ROUNDS  the number of rounds (default: a short run; scripts/sync-soak runs
//                        1,000)
//   KESTOVA_SOAK_LOG     a file to write the steps to (to compare two runs of a seed)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/json_file.h"
#include "base/scheduler.h"
#include "icloud/container_fixture.h"
#include "icloud/two_computers.h"
#include "library/note_conflicts.h"

namespace kestova::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint64_t kDefaultSeed = 3;
constexpr int kDefaultRounds = 12;
// Short enough that an operation that never answers costs little, long enough that a loaded
// machine does not time out a healthy one.
constexpr int kDeadlineMs = 300;

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  return std::strtoull(value, nullptr, 10);
}

// Everything below a root: relative path to content ("" for folders, whose paths end in "/").
using Tree = std::map<std::string, std::string>;

Tree read_tree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      tree[name + "/"] = "";
    } else if (entry.is_regular_file()) {
      std::string text;
      if (auto bytes = read_file_bytes(entry.path()); bytes.ok()) text = std::move(*bytes);
      tree[name] = std::move(text);
    }
  }
  return tree;
}

std::string describe_difference(const Tree& a, const Tree& b) {
  std::string out;
  for (const auto& [name, text] : a) {
    auto it = b.find(name);
    if (it == b.end()) {
      out += "  only on A: " + name + "\n";
    } else if (it->second != text) {
      out += "  differs: " + name + "\n    A: " + json(text).dump() + "\n    B: " +
             json(it->second).dump() + "\n";
    }
  }
  for (const auto& [name, text] : b) {
    if (!a.contains(name)) out += "  only on B: " + name + "\n";
  }
  return out;
}

// The figures of a run, printed at the end.
struct Figures {
  int rounds = 0;
  int changes = 0;
  int passes = 0;
  int passes_refused = 0;
  int faults_injected = 0;
  int edits_checked = 0;
  int edits_deleted_later = 0;
  int edits_in_conflicts = 0;
  int settle_passes = 0;
  size_t conflicts_stored = 0;
};

// One line an edit added to a note: the note's number (its first line names it), the line, and
// when it was added (the change counter).
struct Edit {
  int note = 0;
  std::string line;
  int at = 0;
};

class SyncSoakTest : public ContainerTest {
 protected:
  SyncSoakTest()
      : seed_(env_number("KESTOVA_SOAK_SEED", kDefaultSeed)),
        rounds_(static_cast<int>(env_number("KESTOVA_SOAK_ROUNDS", kDefaultRounds))),
        random_(seed_) {}

  void SetUp() override {
    ContainerTest::SetUp();
    set_deadline_ms(kDeadlineMs);
    for (auto& side : sides_) {
      side = std::make_unique<Computer>(kWorkspace, nullptr,
                                        std::make_shared<Scheduler>(Scheduler::TestManualClock{}));
    }
  }
  void TearDown() override {
    sides_[0].reset();
    sides_[1].reset();
    ContainerTest::TearDown();
  }

  std::string rerun() const {
    return "seed " + std::to_string(seed_) + " (rerun: scripts/sync-soak --seed " +
           std::to_string(seed_) + " --rounds " + std::to_string(rounds_) + ")";
  }

  size_t pick(size_t n) { return static_cast<size_t>(random_() % n); }
  bool chance(int percent) { return static_cast<int>(random_() % 100) < percent; }

  // The side's folders below its root (the root itself as ""), sorted so that a seed picks the
  // same one every time.
  std::vector<fs::path> folders(const Computer& side) {
    std::vector<fs::path> out{""};
    for (const auto& [name, text] : read_tree(side.root())) {
      if (name.ends_with("/")) out.push_back(fs::path(name.substr(0, name.size() - 1)));
    }
    return out;
  }
  // The side's files with the extension (".md" or ".bin"), sorted.
  std::vector<fs::path> files(const Computer& side, const std::string& extension) {
    std::vector<fs::path> out;
    for (const auto& [name, text] : read_tree(side.root())) {
      if (!name.ends_with("/") && fs::path(name).extension() == extension) out.push_back(name);
    }
    return out;
  }
  static int depth(const fs::path& folder) {
    return static_cast<int>(std::distance(folder.begin(), folder.end()));
  }

  // The note's number from its first line, "# N{number}"; -1 for any other note.
  static int note_number(const std::string& text) {
    if (!text.starts_with("# N")) return -1;
    return std::atoi(text.c_str() + 3);
  }

  // A name used nowhere yet, on either side.
  std::string fresh_name(const std::string& prefix, const std::string& extension) {
    return prefix + std::to_string(++names_) + extension;
  }
  // A fresh note name of 200 bytes or more, up to the longest the atomic write can write (255
  // once its temporary names stop adding to the name), padded with Latin, CJK or emoji
  // characters.
  std::string long_name() {
    static const size_t longest = [] {
      TempDir probe;
      return write_file_atomically(probe.path() / (std::string(251, 'x') + ".md"), "x").ok()
                 ? size_t{255}
                 : size_t{213};
    }();
    static const std::vector<std::string> kPads = {"a", "漢", "😀"};
    const std::string pad = kPads[pick(kPads.size())];
    const size_t bytes = 200 + pick(longest - 200 + 1);
    std::string name = fresh_name("n", "") + "-";
    while (name.size() + pad.size() + 3 <= bytes) name += pad;
    while (name.size() + 3 < bytes) name += "a";
    return name + ".md";
  }

  // Every change and every pass starts in a millisecond of its own, so that "newer" never ties
  // and never depends on how fast the previous step ran.
  void tick() { after(now_unix_ms()); }

  void record_deleted_notes(const fs::path& path) {
    const auto note = [&](const fs::path& file) {
      if (file.extension() != ".md") return;
      if (auto bytes = read_file_bytes(file); bytes.ok()) {
        if (const int n = note_number(*bytes); n >= 0) deletions_[n].push_back(counter_);
      }
    };
    if (fs::is_directory(path)) {
      for (const auto& entry : fs::recursive_directory_iterator(path)) note(entry.path());
    } else {
      note(path);
    }
  }

  // One random change on `side`; false when there was nothing to change that way.
  void log_step(int s, const std::string& what) {
    log_.push_back(std::to_string(counter_) + " " + "AB"[s] + " " + what);
  }

  bool change(int s) {
    Computer& side = *sides_[s];
    const fs::path root = side.root();
    tick();
    ++counter_;
    const auto all_folders = folders(side);
    const fs::path folder = all_folders[pick(all_folders.size())];
    switch (pick(11)) {
      case 0:
      case 1: {  // a new note with a first line of its own
        const int number = ++notes_;
        const std::string line = "c" + std::to_string(counter_) + "-" + "AB"[s];
        const fs::path path = folder / (chance(20) ? long_name() : fresh_name("n", ".md"));
        side.write(path, "# N" + std::to_string(number) + "\n" + line + "\n");
        log_step(s, "create " + path.generic_string() + " N" + std::to_string(number));
        edits_.push_back({number, line, counter_});
        return true;
      }
      case 2:
      case 3:
      case 4: {  // a line added somewhere below the first line of a note
        const auto notes = files(side, ".md");
        if (notes.empty()) return false;
        const fs::path note = notes[pick(notes.size())];
        std::string text = side.read(note);
        const int number = note_number(text);
        if (number < 0) return false;
        std::vector<size_t> starts;  // where each line after the first begins, and the end
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
          starts.push_back(at + 1);
        }
        if (starts.empty()) return false;
        const std::string line = "e" + std::to_string(counter_) + "-" + "AB"[s];
        text.insert(std::min(starts[pick(starts.size())], text.size()), line + "\n");
        side.write(note, text);
        log_step(s, "edit " + note.generic_string() + " +" + line);
        edits_.push_back({number, line, counter_});
        return true;
      }
      case 5: {  // a note moved to another folder, or renamed, by the file system or the command
        const auto notes = files(side, ".md");
        if (notes.empty()) return false;
        const fs::path note = notes[pick(notes.size())];
        if (chance(50)) {
          const std::string name = fresh_name("r", "");
          const auto answer = side.run().invoke(
              "rename_note",
              {{"request", {{"filePath", (root / note).native()}, {"fileName", name}}}});
          EXPECT_TRUE(answer.resolved) << answer.text() << ", " << rerun();
          log_step(s, "rename " + note.generic_string() + " to " + name);
          return answer.resolved;
        }
        const fs::path to = folder / fresh_name("m", ".md");
        fs::rename(root / note, root / to);
        log_step(s, "move " + note.generic_string() + " to " + to.generic_string());
        return true;
      }
      case 6: {  // a note deleted
        const auto notes = files(side, ".md");
        if (notes.empty()) return false;
        const fs::path note = notes[pick(notes.size())];
        record_deleted_notes(root / note);
        fs::remove(root / note);
        log_step(s, "delete " + note.generic_string());
        return true;
      }
      case 7: {  // a folder made, at most three deep
        if (depth(folder) >= 3) return false;
        const fs::path made = folder / fresh_name("d", "");
        fs::create_directory(root / made);
        log_step(s, "make folder " + made.generic_string());
        return true;
      }
      case 8: {  // a folder renamed or moved, or now and then deleted with what it holds
        if (folder.empty()) return false;
        if (chance(25)) {
          record_deleted_notes(root / folder);
          fs::remove_all(root / folder);
          log_step(s, "delete folder " + folder.generic_string());
          return true;
        }
        const fs::path target = all_folders[pick(all_folders.size())];
        const std::string relative = fs::relative(root / target, root / folder).generic_string();
        if (relative == "." || !relative.starts_with("..")) return false;  // not into itself
        if (depth(target) >= 3) return false;
        const fs::path to = target / fresh_name("d", "");
        fs::rename(root / folder, root / to);
        log_step(s, "move folder " + folder.generic_string() + " to " + to.generic_string());
        return true;
      }
      case 9: {  // an attachment added
        std::string bytes = "\x89PNG\r\n\x1a\n" + std::to_string(counter_);
        bytes += std::string(pick(3) * 3000, static_cast<char>('a' + s));
        const fs::path added = folder / fresh_name("a", ".bin");
        side.write(added, bytes);
        log_step(s, "add attachment " + added.generic_string());
        return true;
      }
      case 10: {  // an attachment moved or deleted
        const auto attachments = files(side, ".bin");
        if (attachments.empty()) return false;
        const fs::path attachment = attachments[pick(attachments.size())];
        if (chance(50)) {
          fs::remove(root / attachment);
          log_step(s, "delete attachment " + attachment.generic_string());
        } else {
          const fs::path to = folder / fresh_name("a", ".bin");
          fs::rename(root / attachment, root / to);
          log_step(s,
                   "move attachment " + attachment.generic_string() + " to " + to.generic_string());
        }
        return true;
      }
    }
    return false;
  }

  // A new fault file, or none.
  void change_faults() {
    static const std::vector<std::string> kOperations = {"fetch", "save", "delete", "query"};
    std::vector<std::string> some;
    for (const auto& operation : kOperations) {
      if (chance(40)) some.push_back(operation);
    }
    if (some.empty()) some.push_back(kOperations[pick(kOperations.size())]);
    switch (faults_ == "none" ? 2 + pick(3) : pick(5)) {
      case 0:
      case 1:
        fs::remove(container_ / cloudkit::kTestFaultFile);
        faults_ = "none";
        return;
      case 2:
        write_faults({{"offline", true}});
        faults_ = "offline";
        break;
      case 3:
        write_faults({{"timeouts", some}});
        faults_ = "time-outs of " + json(some).dump();
        break;
      case 4: {
        // Network failures the upload waits out, and now and then one it will not retry.
        const int64_t code = chance(75) ? cloudkit::kNetworkFailure
                                        : cloudkit::kServerRejectedRequest;
        const int count = 1 + static_cast<int>(pick(4));
        write_faults({{"errors",
                       {{"count", count},
                        {"operations", some},
                        {"description", "Injected failure."},
                        {"code", code}}}});
        faults_ = std::to_string(count) + " errors " + std::to_string(code) + " on " +
                  json(some).dump();
        break;
      }
    }
    ++figures_.faults_injected;
    log_.push_back(std::to_string(counter_) + " faults: " + faults_);
  }

  void pass(int s) {
    tick();
    const std::string answer = sides_[s]->sync();
    log_step(s, "pass: " + answer);
    ++figures_.passes;
    if (answer != "resolve true") {
      ++figures_.passes_refused;
      // Without faults a pass must succeed.
      EXPECT_NE(faults_, "none") << "side " << "AB"[s] << ": " << answer << ", " << rerun();
    }
  }

  std::string debug_lines(int s) {
    std::string out;
    for (const auto& line : sides_[s]->debug_lines()) out += "  " + line + "\n";
    return out;
  }

  // A Note record that is not JSON, stored straight into the container once (without faults,
  // which would refuse it): it is skipped, and everything after it still arrives.
  void upload_broken_record() {
    if (broken_uploaded_) return;
    broken_uploaded_ = true;
    EXPECT_EQ(upsert("Note", "note:broken", "{not json", "", kWorkspace, "broken").code, 0);
    log_.push_back(std::to_string(counter_) + " an invalid Note record");
  }

  // Passes on each side until both roots are equal and a pass on each changes nothing.
  void settle() {
    fs::remove(container_ / cloudkit::kTestFaultFile);
    faults_ = "none";
    upload_broken_record();
    Tree a, b;
    std::string refused;  // the last refusal of a pass, with what the pass wrote
    for (int attempt = 0; attempt < 8; ++attempt) {
      bool all_done = true;
      for (int s : {0, 1}) {
        sides_[s]->run().app().clear();
        tick();
        const std::string answer = sides_[s]->sync();
        log_step(s, "settling pass: " + answer);
        ++figures_.settle_passes;
        if (answer != "resolve true") {
          // A change that met a newer remote one waits for the next pass to go up merged.
          all_done = false;
          refused = std::string("side ") + "AB"[s] + ": " + answer + "\n" + debug_lines(s);
        }
      }
      const Tree a_now = read_tree(sides_[0]->root());
      const Tree b_now = read_tree(sides_[1]->root());
      if (all_done && a_now == b_now && a_now == a && b_now == b) return;
      a = a_now;
      b = b_now;
    }
    FAIL() << "the two sides did not converge, " << rerun() << "\n"
           << describe_difference(a, b) << refused;
  }

  // Every edit's line is in some note or in a stored conflict on either side, unless its note
  // was deleted after the edit.
  void check_edits() {
    std::string notes_text;
    for (const auto& [name, text] : read_tree(sides_[0]->root())) notes_text += text + "\n";
    std::string conflicts_text;
    for (const auto& side : sides_) {
      const auto conflicts = load_note_conflicts(side->run().data_dir());
      figures_.conflicts_stored += conflicts.size();
      for (const auto& [path, conflict] : conflicts) {
        conflicts_text += conflict.local + "\n" + conflict.base + "\n" + conflict.incoming + "\n";
      }
    }
    const auto has_line = [](const std::string& text, const std::string& line) {
      return text.find("\n" + line + "\n") != std::string::npos;
    };
    std::vector<std::string> lost;
    for (const Edit& edit : edits_) {
      ++figures_.edits_checked;
      if (has_line(notes_text, edit.line)) continue;
      if (has_line(conflicts_text, edit.line)) {
        ++figures_.edits_in_conflicts;
        continue;
      }
      bool deleted_later = false;
      for (int at : deletions_[edit.note]) deleted_later |= at > edit.at;
      if (deleted_later) {
        ++figures_.edits_deleted_later;
        continue;
      }
      lost.push_back(edit.line + " (note N" + std::to_string(edit.note) + ")");
    }
    if (!lost.empty()) {
      std::string list;
      for (const auto& line : lost) list += "  " + line + "\n";
      std::string history;
      for (const auto& line : log_) history += "  " + line + "\n";
      ADD_FAILURE() << lost.size() << " edits are in no note and no stored conflict, " << rerun()
                    << ":\n"
                    << list << "What happened:\n"
                    << history;
    }
  }

  // The steps with their outcomes and both final trees, one line each, with the identifiers a
  // run makes at random numbered in the order they first appear, so that two runs of one seed
  // give the same lines.
  std::vector<std::string> transcript() const {
    static const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::map<std::string, int> numbers;
    std::vector<std::string> lines;
    const auto add = [&](const std::string& line) {
      std::string out;
      auto at = line.cbegin();
      for (std::sregex_iterator it(line.begin(), line.end(), kUuid), end; it != end; ++it) {
        out.append(at, line.cbegin() + it->position());
        const auto [known, added] =
            numbers.try_emplace(it->str(), static_cast<int>(numbers.size()));
        out += "id" + std::to_string(known->second);
        at = line.cbegin() + it->position() + it->length();
      }
      out.append(at, line.cend());
      lines.push_back(std::move(out));
    };
    for (const auto& line : log_) add(line);
    for (int s : {0, 1}) {
      for (const auto& [name, text] : read_tree(sides_[s]->root())) {
        char content[20];
        std::snprintf(content, sizeof content, "%016llx",
                      static_cast<unsigned long long>(fnv1a({text})));
        add(std::string("final ") + "AB"[s] + " " + name + " " + content);
      }
    }
    return lines;
  }

  static uint64_t fnv1a(const std::vector<std::string>& lines) {
    uint64_t hash = 14695981039346656037ull;
    for (const auto& line : lines) {
      for (const unsigned char c : line + "\n") hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
  }

  const uint64_t seed_;
  const int rounds_;
  std::mt19937_64 random_;
  std::unique_ptr<Computer> sides_[2];
  std::string faults_ = "none";
  bool broken_uploaded_ = false;
  int counter_ = 0;  // changes so far: when each one happened
  int notes_ = 0;
  int names_ = 0;
  std::vector<Edit> edits_;
  std::map<int, std::vector<int>> deletions_;  // note number: when it was deleted
  Figures figures_;
  std::vector<std::string> log_;  // what happened, for the report of a failure
};

TEST_F(SyncSoakTest, BothSidesConvergeAndKeepEveryEditThroughFaults) {
  std::printf("sync soak: %s, %d rounds\n", rerun().c_str(), rounds_);
  for (int round = 1; round <= rounds_ && !HasFailure(); ++round) {
    // A round: a few changes on either side, a pass here and there, now and then new faults.
    const int steps = 1 + static_cast<int>(pick(6));
    for (int step = 0; step < steps; ++step) {
      const int s = static_cast<int>(pick(2));
      if (chance(30)) {
        pass(s);
      } else if (change(s)) {
        ++figures_.changes;
        // Recorded when it happens, as the folder watcher of the app records it: a deletion
        // first noticed by a later pass would count as newer than it is.
        sides_[s]->capture();
      }
    }
    // Faults come now and then and do not stay long.
    if (faults_ == "none" ? chance(12) : chance(40)) change_faults();
    // Once, from the middle on, a Note record that is not JSON.
    if (round >= (rounds_ + 1) / 2 && faults_ == "none") upload_broken_record();
    ++figures_.rounds;
  }
  if (!HasFailure()) settle();
  if (!HasFailure()) check_edits();
  // The invalid record is shown on both sides, not silently passed over.
  for (int s : {0, 1}) {
    if (HasFailure()) break;
    EXPECT_NE(sides_[s]->run().invoke("get_sync_status").text().find("note:broken"),
              std::string::npos)
        << "AB"[s];
  }
  const auto lines = transcript();
  if (const char* file = std::getenv("KESTOVA_SOAK_LOG"); file && *file) {
    std::ofstream out(file);
    for (const auto& line : lines) out << line << "\n";
  }
  std::printf("sync soak: digest of the steps and the final trees %016llx\n",
              static_cast<unsigned long long>(fnv1a(lines)));
  const auto& f = figures_;
  std::printf(
      "sync soak: %d rounds, %d changes, %d passes (%d refused under faults), %d faults "
      "injected, %d edits checked (%d in stored conflicts, %d deleted later), %zu conflicts "
      "stored, converged after %d passes\n",
      f.rounds, f.changes, f.passes, f.passes_refused, f.faults_injected, f.edits_checked,
      f.edits_in_conflicts, f.edits_deleted_later, f.conflicts_stored, f.settle_passes);
}

}  // namespace
}  // namespace kestova::testing
