// The benchmark runner: builds a corpus in a scratch folder, then times note listing, folder
// trees and note search against a baseline measured in the same run (the same files read in
// this process for listing, `find` for trees, ripgrep for search), warm cache, and prints each
// figure beside its baseline with the ratio and the goal. Exits with 1 when a goal is missed.
//
//   kestova_bench [--notes N] [--folders N] [--tree-notes N] [--runs N] [--dir PATH] [--keep]
//                 [--only list|trees|search|cloudkit] [--records N] [--profile first|second]
//
// With --dir the corpus stays in PATH and is reused by the next run with the same sizes.
// --profile runs one kind of listing --runs times and nothing else, for a profiler.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "base/json_file.h"
#include "base/launch_mode.h"
#include "base/uuid.h"
#include "bench/container_bench.h"
#include "bench/corpus.h"
#include "bench/stats.h"
#include "commands/results.h"
#include "library/folder_tree.h"
#include "library/identity_store.h"
#include "library/library_context.h"
#include "library/note_search.h"
#include "library/note_summaries.h"
#include "library/recently_deleted.h"
#include "library/roots.h"
#include "provider/unconfigured_provider.h"
#include "sync/open_library.h"
#include "sync/sync_engine.h"

extern char** environ;

namespace kestova::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  size_t notes = 5000;
  size_t folders = 2000;
  size_t tree_notes = 20000;
  int runs = 5;
  fs::path dir;
  bool keep = false;
  std::string only;        // "list", "trees", "search" or "cloudkit": that part alone
  size_t records = 10000;  // records of the CloudKit container benchmark
  std::string profile;     // "first" or "second": that listing alone, for a profiler
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "kestova_bench: %s\n", message.c_str());
  std::exit(2);
}

double milliseconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time this process has used so far, on every thread, user and system.
double process_cpu_ms() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs a command with its output thrown away and waits for it; the time includes starting it.
// An exit status above `highest_good_status` ends the runner.
double time_command(const std::vector<std::string>& argv, int highest_good_status = 0) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = 0;
  const double ms = milliseconds_of([&] {
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
      die("cannot start " + argv[0]);
    }
    waitpid(pid, &status, 0);
  });
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > highest_good_status) die(argv[0] + " failed");
  return ms;
}

double median_command(const std::vector<std::string>& argv, int runs) {
  time_command(argv);  // warms the cache
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(time_command(argv));
  return median(times);
}

// The same files read in this process (open, read whole, close), for a second view of the raw
// reading cost beside `cat`, which on some machines pays for mapping a buffer per file: the
// time of each run.
std::vector<double> readings(const fs::path& folder, int runs) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  const auto read_all = [&] {
    size_t total = 0;
    for (const auto& file : files) {
      auto bytes = read_file_bytes(file);
      if (!bytes.ok()) die("cannot read " + file.native());
      total += bytes->size();
    }
    return total;
  };
  read_all();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(milliseconds_of([&] { read_all(); }));
  return times;
}

std::vector<std::string> cat_command(const fs::path& folder) {
  std::vector<std::string> argv = {"cat"};
  for (const auto& entry : fs::directory_iterator(folder)) argv.push_back(entry.path());
  return argv;
}

// A data folder of its own, with `root` configured and linked to a workspace, the tutorial
// dismissed, `stored_identities` note identifiers of notes elsewhere already stored, and the
// sync engine opened as at start-up.
OpenedLibrary fresh_library(const fs::path& data_dir, const fs::path& root,
                            size_t stored_identities = 0) {
  fs::remove_all(data_dir);
  fs::create_directories(data_dir);
  if (!save_folder_roots(data_dir, {root}).ok()) die("cannot write the root list");
  if (stored_identities > 0) {
    IdentityDocument document;
    document.schema_version = 2;
    for (size_t i = 0; i < stored_identities; ++i) {
      document.notes["/elsewhere/notes/note " + std::to_string(i) + ".md"] = new_uuid_v4();
    }
    if (!write_app_json(data_dir, kIdentityStoreFile, identity_store_to_json(document)).ok()) {
      die("cannot write the identities");
    }
  }
  if (!set_tutorial_dismissed(data_dir, true).ok()) die("cannot dismiss the tutorial");
  auto opened = open_library(data_dir, LaunchMode{}, choose_sync_provider());
  if (!opened.ok()) die("open_library: " + opened.message());
  if (Status s = link_workspace_root(opened->library, new_uuid_v4(), root); !s.ok())
    die(s.message());
  return *opened;
}

// One listing as the command does it: the body and the answer's text.
size_t list_once(const LibraryContext& library, const fs::path& folder) {
  auto files = list_files(library, folder.native());
  if (!files.ok()) die("list_files: " + files.message());
  const std::string answer = encode_result(*files);
  return files->size() + (answer.empty() ? 1 : 0);
}

size_t trees_once(const LibraryContext& library, uint64_t* notes, uint64_t* folders) {
  auto trees = get_trees(library);
  if (!trees.ok()) die("get_trees: " + trees.message());
  const std::string answer = encode_result(*trees);
  std::function<void(const FolderNode&)> count = [&](const FolderNode& node) {
    ++*folders;
    for (const auto& child : node.children) count(child);
  };
  *notes = 0;
  *folders = 0;
  for (const auto& tree : *trees) {
    *notes += tree.total_note_count;
    count(tree);
  }
  return trees->size() + (answer.empty() ? 1 : 0);
}

// How much the cost per note of a first listing may grow from a quarter to all of the notes.
constexpr double kLinearGrowth = 1.25;
// A first listing of this many new notes, with few and with many identifiers already stored.
constexpr size_t kIdentityNotes = 1000;
constexpr size_t kFewIdentities = 1000;
constexpr size_t kManyIdentities = 100000;
// How far apart two figures that should cost the same may lie.
constexpr double kSameCost = 1.2;

struct Figure {
  std::string label;
  double ms;
  std::string baseline_label;
  double baseline_ms;
  double goal;  // 0: reported only
};

bool report(const Figure& f) {
  const double ratio = f.ms / f.baseline_ms;
  const bool met = f.goal == 0 || ratio <= f.goal;
  std::printf("  %-34s %9.1f ms   %-5s %8.1f ms   ratio %5.2f", f.label.c_str(), f.ms,
              f.baseline_label.c_str(), f.baseline_ms, ratio);
  if (f.goal > 0) std::printf("   goal <= %g  %s", f.goal, met ? "met" : "MISSED");
  std::printf("\n");
  return met;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--notes") {
      o.notes = std::stoul(value());
    } else if (arg == "--folders") {
      o.folders = std::stoul(value());
    } else if (arg == "--tree-notes") {
      o.tree_notes = std::stoul(value());
    } else if (arg == "--runs") {
      o.runs = std::max(1, std::stoi(value()));
    } else if (arg == "--dir") {
      o.dir = value();
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (arg == "--profile") {
      o.profile = value();
      if (o.profile != "first" && o.profile != "second") die("--profile takes first or second");
    } else if (arg == "--only") {
      o.only = value();
      if (o.only != "list" && o.only != "trees" && o.only != "search" && o.only != "cloudkit") {
        die("--only takes list, trees, search or cloudkit");
      }
    } else if (arg == "--records") {
      o.records = std::stoul(value());
    } else {
      die("unknown option " + arg);
    }
  }
  return o;
}

// Listing: the first listing of a folder of new notes, a second listing, the cost per note at a
// quarter, a half and all of the notes, and a first listing of `identities_folder` with few and
// with many identifiers already stored.
bool bench_listing(const Options& options, const fs::path& work, const fs::path& notes_root,
                   const std::vector<fs::path>& note_folders, const size_t (&sizes)[3],
                   const fs::path& identities_folder) {
  const fs::path& folder = note_folders.back();
  std::vector<double> first;
  std::vector<double> second;
  uint64_t queued = 0;
  for (int run = 0; run < options.runs; ++run) {
    const OpenedLibrary opened = fresh_library(work / "data", notes_root);
    const LibraryContext& library = opened.library;
    size_t listed = 0;
    first.push_back(milliseconds_of([&] { listed = list_once(library, folder); }));
    if (listed != options.notes) die("the first listing missed notes");
    second.push_back(milliseconds_of([&] { list_once(library, folder); }));
    auto pending = opened.engine->repository().pending_change_count();
    queued = pending.ok() ? static_cast<uint64_t>(*pending) : 0;
  }
  std::printf("list_files, %zu new notes, synced workspace (%llu queued for upload)\n",
              options.notes, static_cast<unsigned long long>(queued));
  const std::vector<double> reads = readings(folder, options.runs);
  const double read_ms = median(reads);
  const double cat_ms = median_command(cat_command(folder), options.runs);
  bool met = report({"first listing (all notes new)", median(first), "read", read_ms, 5});
  met &= report({"second listing", median(second), "read", read_ms, 1});
  report({"first listing (all notes new)", median(first), "cat", cat_ms, 0});
  report({"second listing", median(second), "cat", cat_ms, 0});
  // The read swings with the page cache and the machine's load: its spread says how far the
  // ratios above can be trusted.
  const auto [first_least, first_most] = std::minmax_element(first.begin(), first.end());
  const auto [second_least, second_most] = std::minmax_element(second.begin(), second.end());
  const auto [read_least, read_most] = std::minmax_element(reads.begin(), reads.end());
  std::printf("  ranges: first listing %.1f-%.1f ms, second %.1f-%.1f ms, read %.1f-%.1f ms\n",
              *first_least, *first_most, *second_least, *second_most, *read_least, *read_most);

  std::printf("  cost per note of a first listing:");
  std::vector<double> per_note;
  for (size_t i = 0; i < note_folders.size(); ++i) {
    std::vector<double> times;
    for (int run = 0; run < options.runs; ++run) {
      const LibraryContext library = fresh_library(work / "data", notes_root).library;
      times.push_back(milliseconds_of([&] { list_once(library, note_folders[i]); }));
    }
    per_note.push_back(median(times) * 1000 / static_cast<double>(sizes[i]));
    std::printf("  %zu notes %.1f us", sizes[i], per_note.back());
  }
  const double growth = per_note.back() / per_note.front();
  const bool linear = growth <= kLinearGrowth;
  std::printf("\n  growth of the cost per note from %zu to %zu notes: %.2fx   goal <= %g  %s\n",
              sizes[0], sizes[2], growth, kLinearGrowth, linear ? "met" : "MISSED");
  met &= linear;

  // The same new notes listed first with few and with many identifiers stored: the identity
  // file's cost must follow the new identifiers, not the store.
  const fs::path identities_root = identities_folder.parent_path();
  const auto first_with = [&](size_t stored) {
    std::vector<double> times;
    for (int run = 0; run < options.runs; ++run) {
      const LibraryContext library = fresh_library(work / "data", identities_root, stored).library;
      times.push_back(milliseconds_of([&] { list_once(library, identities_folder); }));
    }
    return median(times);
  };
  const double few = first_with(kFewIdentities);
  const double many = first_with(kManyIdentities);
  const std::string few_label = std::to_string(kFewIdentities / 1000) + "k ids";
  const std::string many_label =
      "first listing, " + std::to_string(kManyIdentities / 1000) + "k ids stored";
  std::printf("  %zu new notes listed first, with few or many identifiers already stored\n",
              static_cast<size_t>(kIdentityNotes));
  met &= report({many_label, many, few_label, few, kSameCost});
  std::printf("\n");
  return met;
}

// Runs one kind of listing and nothing else, for a profiler: each run a first listing in a
// fresh data folder, or one first listing and then `runs` second listings. Beside the time it
// prints the processor time the listing took on all threads, which a loaded machine sways far
// less than the time.
void profile_listing(const Options& options, const fs::path& work, const fs::path& notes_root,
                     const fs::path& folder) {
  std::vector<double> times;
  std::vector<double> cpu;
  const auto timed = [&](const LibraryContext& library) {
    const double cpu_before = process_cpu_ms();
    times.push_back(milliseconds_of([&] { list_once(library, folder); }));
    cpu.push_back(process_cpu_ms() - cpu_before);
  };
  if (options.profile == "first") {
    for (int run = 0; run < options.runs; ++run) {
      timed(fresh_library(work / "data", notes_root).library);
    }
  } else {
    const LibraryContext library = fresh_library(work / "data", notes_root).library;
    list_once(library, folder);
    for (int run = 0; run < options.runs; ++run) timed(library);
  }
  std::printf("%s listing of %zu notes: median %.1f ms, processor time %.1f ms, over %d runs\n",
              options.profile.c_str(), options.notes, median(times), median(cpu), options.runs);
}

bool bench_trees(const Options& options, const fs::path& work, const fs::path& tree_root,
                 const CorpusStats& tree_stats) {
  const double find_ms = median_command({"find", tree_root.native()}, options.runs);
  std::vector<double> first;
  std::vector<double> again;
  uint64_t counted_notes = 0;
  uint64_t counted_folders = 0;
  for (int run = 0; run < options.runs; ++run) {
    const LibraryContext library = fresh_library(work / "data", tree_root).library;
    first.push_back(
        milliseconds_of([&] { trees_once(library, &counted_notes, &counted_folders); }));
    again.push_back(
        milliseconds_of([&] { trees_once(library, &counted_notes, &counted_folders); }));
  }
  if (counted_notes != tree_stats.notes || counted_folders != tree_stats.folders) {
    die("get_trees counted " + std::to_string(counted_folders) + " folders and " +
        std::to_string(counted_notes) + " notes");
  }
  std::printf("get_trees, %zu folders holding %zu notes, synced workspace\n",
              static_cast<size_t>(tree_stats.folders), static_cast<size_t>(tree_stats.notes));
  bool met = report({"first call (all folders new)", median(first), "find", find_ms, 0});
  met &= report({"repeated call", median(again), "find", find_ms, 3});
  return met;
}

// Runs a command and answers the number of lines it printed (its exit status ignored: ripgrep
// exits with 1 when nothing matches).
size_t count_output_lines(const std::vector<std::string>& argv) {
  std::string command;
  for (const auto& arg : argv) command += "'" + arg + "' ";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) die("cannot start " + argv[0]);
  size_t lines = 0;
  for (int c; (c = std::fgetc(pipe)) != EOF;) lines += c == '\n';
  ::pclose(pipe);
  return lines;
}

// A search tool's exit status 1 only says that it found nothing.
double time_search_command(const std::vector<std::string>& argv) { return time_command(argv, 1); }

// search_notes over the tree, as the command answers it, against `rg -i -F -l` over the same
// folder. One query that few notes contain (every note is read) is held to the goal; one that
// most notes contain (the walk stops at 500 results) is reported.
bool bench_search(const Options& options, const fs::path& work, const fs::path& tree_root,
                  const CorpusStats& tree_stats) {
  const LibraryContext library = fresh_library(work / "data", tree_root).library;
  std::printf("search_notes, %zu notes (%.1f MB) in %zu folders, synced workspace\n",
              static_cast<size_t>(tree_stats.notes), tree_stats.bytes / 1e6,
              static_cast<size_t>(tree_stats.folders));
  bool met = true;
  const struct {
    const char* label;
    const char* query;
    double goal;
  } queries[] = {
      {"rare phrase (every note read)", "Quarter Zürich Résumé", 1.5},
      {"common word (stops at 500)", "MEETING", 0},
  };
  for (const auto& q : queries) {
    const std::vector<std::string> rg = {"rg", "-i", "-F", "-l", q.query, tree_root.native()};
    size_t found = 0;
    const auto search_once = [&] {
      const auto files = search_notes(library, q.query);
      found = files.size() + (encode_result(files).empty() ? 1 : 0);
    };
    search_once();  // warms the cache and gives the hits their identifiers
    time_search_command(rg);
    std::vector<double> ours;
    std::vector<double> theirs;
    // Side by side, alternating, so that load from elsewhere weighs on both alike.
    for (int run = 0; run < options.runs; ++run) {
      ours.push_back(milliseconds_of(search_once));
      theirs.push_back(time_search_command(rg));
    }
    std::printf("  query \"%s\": %zu notes answered; rg lists %zu files\n", q.query, found,
                count_output_lines(rg));
    met &= report({q.label, median(ours), "rg", median(theirs), q.goal});
  }
  return met;
}

// Writes the corpus into `work`, or reuses the one an earlier run with the same sizes left.
void prepare_corpus(const Options& options, const fs::path& work, const fs::path& notes_root,
                    const std::vector<fs::path>& note_folders, const size_t (&sizes)[3],
                    const fs::path& tree_root, CorpusStats& main_stats, CorpusStats& tree_stats) {
  const fs::path stamp =
      work / ("corpus-" + std::to_string(options.notes) + "-" + std::to_string(options.folders) +
              "-" + std::to_string(options.tree_notes) + ".done");
  unsigned long long v[6] = {};
  if (std::FILE* f = std::fopen(stamp.c_str(), "r")) {
    const int read =
        std::fscanf(f, "%llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    std::fclose(f);
    if (read != 6) die("unreadable " + stamp.native());
    main_stats = {v[0], v[1], v[2]};
    tree_stats = {v[3], v[4], v[5]};
    return;
  }
  CorpusWriter writer(20240611);
  fs::remove_all(notes_root);
  fs::remove_all(tree_root);
  for (size_t i = 0; i < note_folders.size(); ++i) {
    main_stats = writer.write_notes(note_folders[i], sizes[i]);
  }
  tree_stats = writer.write_tree(tree_root, options.folders, options.tree_notes);
  std::FILE* f = std::fopen(stamp.c_str(), "w");
  if (f == nullptr) die("cannot write " + stamp.native());
  std::fprintf(f, "%llu %llu %llu %llu %llu %llu\n",
               static_cast<unsigned long long>(main_stats.notes),
               static_cast<unsigned long long>(main_stats.folders),
               static_cast<unsigned long long>(main_stats.bytes),
               static_cast<unsigned long long>(tree_stats.notes),
               static_cast<unsigned long long>(tree_stats.folders),
               static_cast<unsigned long long>(tree_stats.bytes));
  std::fclose(f);
}

int run(const Options& options) {
  fs::path work = options.dir;
  if (work.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestova-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) die("cannot create a scratch folder");
    work = pattern;
  }
  fs::create_directories(work);
  work = fs::canonical(fs::absolute(work));
  std::printf("Kestova benchmarks: warm cache, median of %d runs, scratch folder %s\n\n",
              options.runs, work.c_str());

  if (options.only == "cloudkit") {
    const bool met = bench_container(work, options.records, options.runs) &
                     bench_server_container(options.records, options.runs);
    if (options.dir.empty() && !options.keep) fs::remove_all(work);
    return met ? 0 : 1;
  }

  // Three folders of new notes (a quarter, a half and all of --notes) for the listing, and one
  // tree for get_trees.
  const fs::path notes_root = work / "notes";
  const size_t sizes[3] = {options.notes / 4, options.notes / 2, options.notes};
  std::vector<fs::path> note_folders;
  for (size_t n : sizes) note_folders.push_back(notes_root / ("notes-" + std::to_string(n)));
  const fs::path tree_root = work / "tree";
  CorpusStats main_stats;
  CorpusStats tree_stats;
  prepare_corpus(options, work, notes_root, note_folders, sizes, tree_root, main_stats, tree_stats);
  // A root of its own for the listing with many identifiers stored, written once.
  const fs::path identities_folder =
      work / "identities" / ("notes-" + std::to_string(kIdentityNotes));
  if (!fs::exists(work / "identities.done")) {
    fs::remove_all(identities_folder.parent_path());
    CorpusWriter(20240612).write_notes(identities_folder, kIdentityNotes);
    if (std::FILE* f = std::fopen((work / "identities.done").c_str(), "w")) std::fclose(f);
  }
  std::printf(
      "corpus: %zu notes (%.1f MB) in one folder; a tree of %zu folders holding %zu "
      "notes (%.1f MB)\n\n",
      static_cast<size_t>(main_stats.notes), main_stats.bytes / 1e6,
      static_cast<size_t>(tree_stats.folders), static_cast<size_t>(tree_stats.notes),
      tree_stats.bytes / 1e6);

  if (!options.profile.empty()) {
    profile_listing(options, work, notes_root, note_folders.back());
    if (options.dir.empty() && !options.keep) fs::remove_all(work);
    return 0;
  }

  bool all_met = true;
  if (options.only.empty() || options.only == "list") {
    all_met &= bench_listing(options, work, notes_root, note_folders, sizes, identities_folder);
  }
  if (options.only.empty() || options.only == "trees") {
    all_met &= bench_trees(options, work, tree_root, tree_stats);
  }
  if (options.only.empty() || options.only == "search") {
    std::printf("\n");
    all_met &= bench_search(options, work, tree_root, tree_stats);
  }

  if (options.only.empty()) {
    std::printf("\n");
    all_met &= bench_container(work, options.records, options.runs);
    std::printf("\n");
    all_met &= bench_server_container(options.records, options.runs);
  }

  if (options.dir.empty() && !options.keep) fs::remove_all(work);
  std::printf("\n%s\n", all_met ? "All goals met." : "Some goals were missed.");
  return all_met ? 0 : 1;
}

}  // namespace
}  // namespace kestova::bench

int main(int argc, char** argv) { return kestova::bench::run(kestova::bench::parse(argc, argv)); }
