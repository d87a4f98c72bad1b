// A fixture for the note library's commands: a data folder with one configured root ("Root"),
// the tutorial dismissed, LibraryContext with a FakeSync, a RecordingApp and a WatchState, and
// verbs that keep each test to its scenario.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_file.h"
#include "base/result.h"
#include "library/identity_store.h"
#include "library/library_context.h"
#include "library/recently_deleted.h"
#include "library/records.h"
#include "library/roots.h"
#include "library/watch_state.h"
#include "support/fake_sync.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace kestova::testing {

class LibraryCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_ / "data";
    root_ = tmp_.mkdir("Root");
    ASSERT_TRUE(save_folder_roots(data_, {root_}).ok());
    ASSERT_TRUE(set_tutorial_dismissed(data_, true).ok());
    library_ = LibraryContext{
        .data_dir = data_, .identity_store = load_identity_store(data_), .sync = sync_};
  }

  // "ok", or the error text.
  template <class T>
  static std::string outcome(const Result<T>& result) {
    return result.ok() ? "ok" : result.message();
  }

  // Trees as "Name[Child,Child[Grandchild]]", top nodes joined by " ".
  static std::string tree_text(const std::vector<FolderNode>& nodes) {
    std::string out;
    for (const auto& node : nodes) {
      if (!out.empty()) out += " ";
      out += node_text(node);
    }
    return out;
  }
  static std::string node_text(const FolderNode& node) {
    std::string out = node.name;
    if (node.children.empty()) return out;
    out += "[";
    for (size_t i = 0; i < node.children.size(); ++i) {
      if (i > 0) out += ",";
      out += node_text(node.children[i]);
    }
    return out + "]";
  }

  std::string roots_file() const { return read_app_json(data_, kFolderRootsFile, nullptr).dump(); }

  std::optional<std::string> note_id(const std::filesystem::path& path) {
    auto id = find_identity(library_, IdentityKind::kNote, path);
    return id.ok() ? *id : std::nullopt;
  }

  TempDir tmp_;
  std::filesystem::path data_, root_;
  std::shared_ptr<FakeSync> sync_ = std::make_shared<FakeSync>();
  LibraryContext library_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  WatchState watch_;
};

}  // namespace kestova::testing
