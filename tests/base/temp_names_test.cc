#include "base/temp_names.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(TempNames, TheTemporaryFilesOfAWriteAreKnownByName) {
  const std::pair<std::string, bool> cases[] = {
      {".a.md.tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37", true},
      {".app-state.json.tmp-0B5E2F3C-9A1D-4E7F-8C2B-6D4A1F0E9B37", true},
      {"a.md.tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37", false},   // not hidden
      {".a.md.tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b3", false},    // one digit short
      {".a.md.tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37x", false},  // something after it
      {".a.md.tmp-0b5e2f3c_9a1d-4e7f-8c2b-6d4a1f0e9b37", false},
      {".a.md.tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9g37", false},
      {".tmp-0b5e2f3c-9a1d-4e7f-8c2b-6d4a1f0e9b37", false},  // no name before it
      {".notes.md", false},
      {"", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_atomic_write_temp_name(name), expected) << name;
  }
}

}  // namespace
}  // namespace kestova
