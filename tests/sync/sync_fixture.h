// Shared verbs for the sync tests: a real store file in a temporary folder, raw SQL against it
// rendered as compact text, and a LibraryContext opened the way start-up opens it.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sync/open_library.h"
#include "sync/sync_engine.h"
#include "sync/sync_repository.h"

namespace kestova::testing {

// A provider for tests that never reach the remote side: not configured, every call refused.
class OfflineProvider final : public SyncProvider {
 public:
  const char* provider_name() const override { return "cloudkit"; }
  bool is_configured() const override { return false; }
  Result<UploadSummary> synchronize(SyncRepository&, std::chrono::milliseconds,
                                    const SyncProgress&) const override {
    return fail("offline");
  }
  Result<std::vector<CloudRecord>> fetch_records(const std::filesystem::path&, const std::string&,
                                                 const std::optional<std::string>&) const override {
    return fail("offline");
  }
  Status delete_records(const std::vector<std::string>&) const override { return fail("offline"); }
};

// The rows of `sql` run on the repository's own connection, one line per row, columns joined
// by "|", NULL shown as "NULL".
inline std::string query(SyncRepository& repo, const std::string& sql) {
  auto out = repo.with_connection("poisoned", [&](Database& db) -> Result<std::string> {
    auto st = db.prepare(sql);
    if (!st.ok()) return st.error();
    std::string text;
    for (;;) {
      auto row = st->step();
      if (!row.ok()) return row.error();
      if (!*row) return text;
      if (!text.empty()) text += '\n';
      for (int i = 0; i < st->column_count(); ++i) {
        if (i > 0) text += '|';
        text += st->column_is_null(i) ? "NULL" : st->column_text(i);
      }
    }
  });
  return out.ok() ? *out : "[" + out.message() + "]";
}

inline void execute(SyncRepository& repo, const std::string& sql) {
  Status s = repo.with_connection("poisoned", [&](Database& db) { return db.exec(sql.c_str()); });
  ASSERT_TRUE(s.ok()) << s.message();
}

inline OpenedLibrary open_test_library(const std::filesystem::path& data_dir) {
  auto opened = open_library(data_dir, LaunchMode{}, std::make_unique<OfflineProvider>());
  EXPECT_TRUE(opened.ok()) << opened.message();
  return opened.ok() ? *opened : OpenedLibrary{};
}

}  // namespace kestova::testing
