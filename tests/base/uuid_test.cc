/*
 * Checks the text form of version 4 UUIDs and that new_uuid_v4 and two UuidSource objects, drawn
 * on in turn, never give the same identifier twice.
 */
#include "base/uuid.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kestova {
namespace {

bool is_v4_text(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Index 14 is the version digit. Index 19 starts with the variant bits 10, so it runs from 1000
  // to 1011, which is 8 to b.
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(UuidTest, EverySourceGivesWellFormedDistinctIdentifiers) {
  std::set<std::string> seen;
  UuidSource source;
  // Past the source's first refill, and from two sources at once.
  UuidSource other;
  for (int i = 0; i < 600; ++i) {
    for (const std::string& id : {new_uuid_v4(), source.next(), other.next()}) {
      EXPECT_TRUE(is_v4_text(id)) << id;
      seen.insert(id);
    }
  }
  // The set drops duplicates: 600 rounds of three leave 1800 only if all differ.
  EXPECT_EQ(seen.size(), 1800u);
}

}  // namespace
}  // namespace kestova
