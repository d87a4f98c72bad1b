// A computer for the download tests: a command runner with its own data folder and a root
// linked to an iCloud workspace on the container named by KESTOVA_CLOUDKIT_CONTAINER, with verbs
// for writing and reading files below the root and for syncing.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "icloud/container_fixture.h"
#include "library/identity_store.h"
#include "library/roots.h"
#include "support/command_runner.h"
#include "sync/snapshots.h"
#include "sync/sync_engine.h"
#include "sync/sync_log.h"

namespace kestova::testing {

namespace fs = std::filesystem;

inline constexpr char kWorkspace[] = "0f3c2a4e-8b1d-4c6a-9e2f-5a7b3c9d1e20";

// One computer: its own data folder and root, linked to `workspace`.
// Its background passes run on `scheduler` when given (see CommandRunner).
class Computer {
 public:
  explicit Computer(const std::string& workspace = kWorkspace,
                    std::shared_ptr<RecordMirrors> mirrors = nullptr,
                    std::shared_ptr<Scheduler> scheduler = nullptr)
      : run_(std::make_unique<CommandRunner>(LaunchMode{}, std::move(mirrors),
                                             std::move(scheduler))) {
    root_ = fs::canonical(run_->dir().mkdir("root"));
    EXPECT_TRUE(save_folder_roots(run_->data_dir(), {root_}).ok());
    EXPECT_TRUE(link_workspace_root(run_->library(), workspace, root_).ok());
  }

  fs::path write(const fs::path& rest, const std::string& text) const {
    fs::create_directories((root_ / rest).parent_path());
    return run_->dir().write(root_ / rest, text);
  }
  std::string read(const fs::path& rest) const {
    return exists(rest) ? run_->dir().read(root_ / rest) : "(missing)";
  }
  bool exists(const fs::path& rest) const { return fs::exists(fs::symlink_status(root_ / rest)); }
  // Every file and folder below the root, "/"-joined and sorted, folders ending in "/".
  std::string tree() const {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      std::string name = fs::relative(entry.path(), root_).generic_string();
      if (entry.is_directory()) name += "/";
      entries.push_back(name);
    }
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto& name : entries) out += (out.empty() ? "" : " ") + name;
    return out;
  }

  // The manual sync's answer: "resolve true" or "reject {text}".
  std::string sync() { return run_->invoke("sync_now").text(); }
  // Records what is on disk without touching iCloud.
  void capture() { ASSERT_TRUE(record_all_workspace_snapshots(engine(), library()).ok()); }
  // Uploads what is queued without downloading first.
  void upload_only() {
    auto summary = engine().provider().synchronize(engine().repository(),
                                                   std::chrono::milliseconds(0), {});
    ASSERT_TRUE(summary.ok()) << summary.message();
  }
  std::vector<std::string> debug_lines() const {
    std::vector<std::string> out;
    for (const auto& line : run_->app().payloads(kSyncDebugEvent)) {
      const std::string text = line.get<std::string>();
      out.push_back(text.substr(text.find("] ") + 2));
    }
    return out;
  }
  std::optional<std::string> linked_workspace() const {
    auto id = synced_workspace_id_for_path(run_->library(), root_);
    return id.ok() ? *id : std::nullopt;
  }

  CommandRunner& run() { return *run_; }
  LibraryContext& library() { return run_->library(); }
  SyncEngine& engine() { return *run_->state().sync_engine; }
  const fs::path& root() const { return root_; }

 private:
  std::unique_ptr<CommandRunner> run_;
  fs::path root_;
};

// Two computers, A and B, on a fresh container.
class TwoComputersTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    a_ = std::make_unique<Computer>();
    b_ = make_b();
  }
  // B as a fixture needs it (a default computer on the workspace).
  virtual std::unique_ptr<Computer> make_b() { return std::make_unique<Computer>(); }
  void TearDown() override {
    a_.reset();
    b_.reset();
    ContainerTest::TearDown();
  }
  // Both sides hold what A holds.
  void settle() {
    ASSERT_EQ(a_->sync(), "resolve true");
    ASSERT_EQ(b_->sync(), "resolve true");
    ASSERT_EQ(a_->sync(), "resolve true");
  }
  // `rounds` manual syncs on each side in turn, A first when `a_first`.
  void sync_in_turn(bool a_first, int rounds) {
    Computer& first = a_first ? *a_ : *b_;
    Computer& second = a_first ? *b_ : *a_;
    for (int round = 0; round < rounds; ++round) {
      ASSERT_EQ(first.sync(), "resolve true");
      ASSERT_EQ(second.sync(), "resolve true");
    }
  }

  std::unique_ptr<Computer> a_;
  std::unique_ptr<Computer> b_;
};

// Waits until the clock has moved past `ms`, so that two changes never share a millisecond.
inline void after(int64_t ms) {
  while (now_unix_ms() <= ms) {
  }
}

}  // namespace kestova::testing
