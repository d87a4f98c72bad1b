// The note merge benchmark: the three-way merge of two versions of a 1 MB note, each edited in
// one region, against GNU `diff3 -m` merging the same three files in the same run (warm cache),
// and the merge's cost per megabyte at a quarter, a half and all of the size, which shows that
// it grows linearly with the note. Exits with 1 when a goal is missed.
//
//   kestova_merge_bench [--runs N] [--size BYTES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/json_file.h"
#include "sync/three_way_merge.h"

extern char** environ;

namespace kestova::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "kestova_merge_bench: %s\n", message.c_str());
  std::exit(2);
}

double milliseconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median_of(int runs, const std::function<void()>& work) {
  work();  // warms caches
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(milliseconds_of(work));
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

// diff3 answers 0 for a clean merge and 1 for one with conflicts; both are merges.
void run_diff3(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    die("cannot start diff3 (GNU diffutils; scripts/install-deps installs it)");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) die("diff3 failed");
}

// A note of about `size` bytes: headings, paragraphs and list items, every line different.
std::string note_of_size(size_t size) {
  static const char* const words[] = {"note",  "sync",   "folder", "merge", "line",  "draft",
                                      "idea",  "garden", "river",  "tea",   "paper", "window",
                                      "clock", "über",   "naïve",  "日记",  "stone", "light"};
  std::mt19937 random(7);
  std::string text;
  size_t line = 0;
  while (text.size() < size) {
    const int kind = static_cast<int>(random() % 10);
    if (kind == 0) {
      text += "## Section ";
    } else if (kind < 4) {
      text += "- ";
    }
    const int count = 4 + static_cast<int>(random() % 14);
    for (int w = 0; w < count; ++w) {
      text += words[random() % std::size(words)];
      text += ' ';
    }
    text += std::to_string(line++);
    text += '\n';
  }
  return text;
}

// The text with a few lines replaced and inserted around `fraction` of its length.
std::string edited(const std::string& text, double fraction, const std::string& tag) {
  size_t at = text.find('\n', static_cast<size_t>(text.size() * fraction));
  at = at == std::string::npos ? text.size() : at + 1;
  size_t end = at;
  for (int i = 0; i < 3 && end < text.size(); ++i) end = text.find('\n', end) + 1;
  std::string replacement;
  for (int i = 0; i < 5; ++i) replacement += tag + " edited line " + std::to_string(i) + "\n";
  return text.substr(0, at) + replacement + text.substr(end);
}

struct Texts {
  std::string base, local, incoming;
};

Texts texts_of_size(size_t size) {
  Texts t;
  t.base = note_of_size(size);
  t.local = edited(t.base, 0.2, "local");
  t.incoming = edited(t.base, 0.8, "incoming");
  return t;
}

// The merge as a caller meets it: the three versions in memory, the merged text out.
double median_merge(const Texts& t, int runs) {
  return median_of(runs, [&] {
    const NoteMergeOutcome outcome = merge_note_text(t.base, t.local, t.incoming);
    if (outcome.conflict) die("the benchmark's edits should merge cleanly");
  });
}

void write_text(const fs::path& path, const std::string& text) {
  if (!write_file_atomically(path, text).ok()) die("cannot write " + path.native());
}

int run(int runs, size_t size) {
  char pattern[] = "/tmp/kestova-merge-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) die("cannot create a scratch folder");
  const fs::path work = pattern;
  std::printf("Note merge benchmark: warm cache, median of %d runs\n\n", runs);

  const Texts full = texts_of_size(size);
  const fs::path base = work / "base.md", local = work / "local.md",
                 incoming = work / "incoming.md";
  write_text(base, full.base);
  write_text(local, full.local);
  write_text(incoming, full.incoming);
  const double ours = median_merge(full, runs);
  const double theirs =
      median_of(runs, [&] { run_diff3({"diff3", "-m", local, base, incoming}); });
  const double ratio = ours / theirs;
  const double goal = 1.0;
  std::printf("  merge of two %.1f MB notes, each edited in one region %8.2f ms   diff3 -m %8.2f "
              "ms   ratio %5.2f   goal <= %g  %s\n",
              full.base.size() / 1e6, ours, theirs, ratio, goal, ratio <= goal ? "met" : "MISSED");

  // Cost per megabyte at a quarter, a half and the whole size: flat when the merge is linear.
  std::vector<double> per_mb;
  for (const size_t part : {size / 4, size / 2, size}) {
    const Texts t = texts_of_size(part);
    const double ms = median_merge(t, runs);
    per_mb.push_back(ms / (t.base.size() / 1e6));
    std::printf("  merge at %7.2f MB: %8.3f ms, %7.3f ms per MB\n", t.base.size() / 1e6, ms,
                per_mb.back());
  }
  const double growth = per_mb.back() / per_mb.front();
  const double growth_goal = 2.0;
  std::printf("  growth of the cost per MB from a quarter to the whole size: %.2fx   goal <= %g  "
              "%s\n",
              growth, growth_goal, growth <= growth_goal ? "met" : "MISSED");

  fs::remove_all(work);
  const bool met = ratio <= goal && growth <= growth_goal;
  std::printf("\n%s\n", met ? "All goals met." : "Some goals were missed.");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace kestova::bench

int main(int argc, char** argv) {
  int runs = 9;
  size_t size = 1 << 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (arg == "--size") {
      size = std::max<size_t>(4096, std::strtoul(argv[i + 1], nullptr, 10));
    } else {
      kestova::bench::die("unknown option " + arg);
    }
  }
  if (argc % 2 == 0) kestova::bench::die("missing value after " + std::string(argv[argc - 1]));
  return kestova::bench::run(runs, size);
}
