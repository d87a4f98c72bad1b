// One sync pass on a computer after a single note changed on another computer that shares the
// container, in a workspace of 10,000 notes against one of 100. The pass that the change's
// notification sets off (download, upload, download, no rescan) should cost about the same in
// both: what it pays per unchanged note is meant to stay small beside what the changed note
// costs. The manual pass, which also rescans every local file, is timed beside it.
//
//   kestova_download_bench [--runs N] [--large N] [--small N] [--server]
//
// With --server the container is the PostgreSQL server of scripts/test-postgres (goal there:
// within 2x, the exit code says whether it was met).
//
// Prints the first upload and first download of each size for information, then the median of
// the timed passes and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "container/cloudkit_bridge.h"
#include "container/container.h"
#include "download/mapped_download.h"
#include "download/note_revisions.h"
#include "download/record_mirror.h"
#include "library/identity_store.h"
#include "library/roots.h"
#include "provider/cloudkit_provider.h"
#include "sync/open_library.h"
#include "sync/snapshots.h"
#include "sync/sync_passes.h"
#include "tests/icloud/test_server.h"

namespace kestova::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kWorkspace[] = "5d1c7f0a-2b3e-4c8d-9a6f-0e1b2c3d4e5f";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "kestova_download_bench: %s\n", what.c_str());
  std::exit(2);
}

class QuietApp final : public AppHandle {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
  void run_on_main_thread(std::function<void()> job) override { job(); }
};

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Computer {
 public:
  explicit Computer(const fs::path& base) : root_(base / "root") {
    fs::create_directories(root_);
    root_ = fs::canonical(root_);
    SyncEngineOptions options;
    options.download = mapped_workspace_download(mirrors_);
    auto opened = open_library(base / "data", LaunchMode{}, std::make_unique<CloudKitProvider>(),
                               std::move(options));
    if (!opened.ok()) die(opened.message());
    opened_ = std::make_unique<OpenedLibrary>(std::move(*opened));
    if (!save_folder_roots(opened_->library.data_dir, {root_}).ok()) die("folder roots");
    if (!link_workspace_root(opened_->library, kWorkspace, root_).ok()) die("link");
  }

  double pass() {
    const auto start = Clock::now();
    const Status s = run_manual_sync(*app_, *opened_->engine, opened_->library);
    const double ms = ms_since(start);
    if (!s.ok()) die("sync pass: " + s.message());
    return ms;
  }

  // The pass a change notification from the container sets off: a delayed pass that does not
  // rescan the local folders (the manual and polling passes always do).
  double notified_pass() {
    auto slot = std::make_shared<BackgroundSyncSlot>();
    const auto start = Clock::now();
    run_background_sync_pass(app_, *opened_->engine, opened_->library, slot,
                             /*scan_local_folders=*/false);
    const double ms = ms_since(start);
    std::lock_guard lock(slot->mutex);
    if (slot->request) die("the notified pass failed and asked for a retry");
    return ms;
  }
  const fs::path& root() const { return root_; }

  // The parts of a pass, for information: the scan of the folder, one download (with nothing
  // new), the changes query alone, and for comparison the query of every Note record of the
  // workspace and their selection.
  void print_parts() {
    auto start = Clock::now();
    if (!record_all_workspace_snapshots(*opened_->engine, opened_->library).ok()) die("scan");
    const double scan = ms_since(start);
    start = Clock::now();
    if (!opened_->engine->download_mapped_workspaces(opened_->library, nullptr).ok())
      die("download");
    const double download = ms_since(start);
    const auto reads = mirrors_->reads(kWorkspace);
    start = Clock::now();
    auto changes =
        opened_->engine->provider().fetch_record_changes(opened_->library.data_dir, kWorkspace, "");
    if (!changes.ok() || !*changes) die("changes");
    const std::string token = (*changes)->change_token;
    start = Clock::now();
    if (!opened_->engine->provider()
             .fetch_record_changes(opened_->library.data_dir, kWorkspace, token)
             .ok()) {
      die("changes");
    }
    const double changes_ms = ms_since(start);
    std::printf("        reads by change: %zu full, %zu records in all, %zu handed in part; "
                "changes query with nothing new %.1f ms\n",
                reads ? reads->full : 0, reads ? reads->records : 0, reads ? reads->partial : 0,
                changes_ms);
    start = Clock::now();
    auto notes = opened_->engine->provider().fetch_records(opened_->library.data_dir, "Note",
                                                           std::string(kWorkspace));
    if (!notes.ok()) die("query");
    const double query = ms_since(start);
    const size_t count = notes->size();
    start = Clock::now();
    if (!select_note_list(std::move(*notes)).ok()) die("selection");
    std::printf("        scan %.1f ms, one download %.1f ms, of which the Note query %.1f ms "
                "(%zu records) and their selection %.1f ms\n",
                scan, download, query, count, ms_since(start));
  }

 private:
  fs::path root_;
  std::shared_ptr<RecordMirrors> mirrors_ = std::make_shared<RecordMirrors>();
  std::unique_ptr<OpenedLibrary> opened_;
  std::shared_ptr<QuietApp> app_ = std::make_shared<QuietApp>();
};

fs::path note_path(size_t i) {
  return fs::path("Folder " + std::to_string(i % 100)) / ("Note " + std::to_string(i) + ".md");
}

struct Figures {
  double first_upload_ms;
  double first_download_ms;
  double pass_ms;           // median, manual pass
  double notified_pass_ms;  // median, pass set off by a change notification
};

Figures measure(const fs::path& scratch, size_t notes, int runs, bool server) {
  const fs::path base = scratch / ("notes-" + std::to_string(notes));
  fs::remove_all(base);
  fs::create_directories(base / "container");
  if (server) {
    std::string error;
    const std::string role = testing::new_test_role("", &error);
    if (role.empty()) die(("no role on the test server: " + error).c_str());
    ::setenv(cloudkit::kContainerVariable, testing::test_server_uri(role).c_str(), 1);
  } else {
    ::setenv(cloudkit::kContainerVariable, (base / "container").c_str(), 1);
  }
  if (!notes_cloudkit_is_available()) die("the container cannot be used");

  Computer a(base / "a");
  for (size_t i = 0; i < notes; ++i) {
    write_text(a.root() / note_path(i), "# Note " + std::to_string(i) +
                                            "\n\nA few lines that stand for a short note.\n");
  }
  Figures out{};
  out.first_upload_ms = a.pass();
  Computer b(base / "b");
  out.first_download_ms = b.pass();

  std::fprintf(stderr, "%zu notes: timing %d passes\n", notes, runs);
  std::vector<double> passes;
  std::vector<double> notified;
  for (int run = 0; run < runs; ++run) {
    for (const bool manual : {true, false}) {
      const std::string text = "# Note 0\n\nChanged in run " + std::to_string(run) +
                               (manual ? " (manual)" : " (notified)") + ".\n";
      write_text(a.root() / note_path(0), text);
      a.pass();
      (manual ? passes : notified).push_back(manual ? b.pass() : b.notified_pass());
      if (read_text(b.root() / note_path(0)) != text) die("the change did not arrive");
    }
  }
  b.print_parts();
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  out.pass_ms = median(passes);
  out.notified_pass_ms = median(notified);
  fs::remove_all(base);
  return out;
}

}  // namespace
}  // namespace kestova::bench

int main(int argc, char** argv) {
  using namespace kestova::bench;
  int runs = 5;
  size_t large = 10000;
  size_t small = 100;
  // On the server of scripts/test-postgres (KESTOVA_TEST_PG_*) instead of a container folder.
  bool server = false;
  for (int i = 1; i < argc; ++i) {
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (std::strcmp(argv[i], "--server") == 0) {
      server = true;
      continue;
    }
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(value));
    if (std::strcmp(argv[i], "--large") == 0) large = std::strtoul(value, nullptr, 10);
    if (std::strcmp(argv[i], "--small") == 0) small = std::strtoul(value, nullptr, 10);
    ++i;
  }
  const fs::path scratch = fs::temp_directory_path() / ("kestova-download-bench-" +
                                                        std::to_string(::getpid()));
  const Figures few = measure(scratch, small, runs, server);
  const Figures many = measure(scratch, large, runs, server);
  fs::remove_all(scratch);
  for (const auto& [count, f] : {std::pair(small, few), std::pair(large, many)}) {
    std::printf("%6zu notes: first upload %9.1f ms, first download %9.1f ms; after one remote "
                "change: notified pass %8.1f ms, manual pass %8.1f ms (medians of %d)\n",
                count, f.first_upload_ms, f.first_download_ms, f.notified_pass_ms, f.pass_ms,
                runs);
  }
  const double ratio = many.notified_pass_ms / few.notified_pass_ms;
  std::printf("%s: notified pass with %zu notes / with %zu notes: %.2fx (goal: %s)\n",
              server ? "PostgreSQL server container" : "container folder", large, small, ratio,
              server ? "within 2x" : "about 1x");
  std::printf("manual pass (rescans every file) with %zu notes / with %zu notes: %.2fx\n", large,
              small, many.pass_ms / few.pass_ms);
  return server && ratio > 2 ? 1 : 0;
}
