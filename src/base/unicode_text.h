// Unicode rules for user text that the page sends and that notes hold: lowering whole texts
// for case-insensitive search (trimming lives in base/whitespace.h). Character
// properties come from ICU (its root locale: no language-specific rules).
//
// Pure functions; safe from any thread. A LowercaseBuffer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestova {

// The full Unicode lower-case mapping of a whole text: a character may become several (U+0130
// becomes "i" and U+0307) and a capital sigma that ends a word becomes the final small sigma;
// every other character takes its simple lower-case form. Nothing when `text` is not
// well-formed UTF-8.
std::optional<std::string> to_lowercase(std::string_view text);

// to_lowercase into space that is kept from one call to the next, for lowering many texts
// without an allocation each. Mostly-ASCII text is lowered eight bytes at a time.
class LowercaseBuffer {
 public:
  LowercaseBuffer() = default;
  LowercaseBuffer(const LowercaseBuffer&) = delete;
  LowercaseBuffer& operator=(const LowercaseBuffer&) = delete;

  // The lowered text, valid until the next call; nothing when `text` is not UTF-8.
  std::optional<std::string_view> lower(std::string_view text);

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

}  // namespace kestova
