#include "library/conflict_markers.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

constexpr std::string_view kBlock = "<<<<<<< iCloud\nup\n=======\nmine\n>>>>>>> Mac\n";

TEST(ConflictBlock, BoundsOfTheFirstCompleteBlock) {
  const std::string text = "pre\n" + std::string(kBlock) + "post";
  const auto block = find_conflict_block(text);
  ASSERT_TRUE(block);
  EXPECT_EQ(text.substr(block->open, 8), "<<<<<<< ");
  EXPECT_EQ(text.substr(block->upper_begin, block->separator - block->upper_begin), "up\n");
  EXPECT_EQ(block->base_marker, block->separator);
  EXPECT_EQ(text.substr(block->lower_begin, block->close - block->lower_begin), "mine\n");
  EXPECT_EQ(text.substr(block->end), "post");
  EXPECT_FALSE(find_conflict_block("<<<<<<< a\nup\n=======\r\nmine\n>>>>>>> b\n"));
}

TEST(ConflictBlock, MarkersInFencedCodeAreNotAConflict) {
  struct Case {
    std::string text;
    bool in_code;
  };
  const Case cases[] = {
      {std::string(kBlock), false},
      {"# Merging\n```\n" + std::string(kBlock) + "```\n", true},
      {"~~~text\n" + std::string(kBlock) + "~~~\n", true},
      // Code only in one side of a real conflict.
      {"<<<<<<< iCloud\n```\nup\n```\n=======\nmine\n>>>>>>> Mac\n", false},
      // The separator and closing line shown in code after a stray opening marker.
      {"see <<<<<<< here\n```\n=======\n>>>>>>> x\n```\n", true},
      // A fence closed before the block.
      {"```\ncode\n```\n" + std::string(kBlock), false},
  };
  for (const auto& c : cases) {
    const auto block = find_conflict_block(c.text);
    ASSERT_TRUE(block) << c.text;
    EXPECT_EQ(conflict_block_in_fenced_code(c.text, *block), c.in_code) << c.text;
  }
}

}  // namespace
}  // namespace kestova
