/*
 * Checks how the system's locale names become the ordered list of spelling languages, which
 * joined() flattens into one string for comparison.
 */
#include "shell/spelling.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

std::string joined(const std::vector<std::string>& languages) {
  std::string text;
  for (const auto& language : languages) text += (text.empty() ? "" : " ") + language;
  return text;
}

TEST(Spelling, TakesTheSystemLanguagesFirstThenTheInstalledDictionaries) {
  struct Case {
    std::vector<std::string> system;
    const char* languages;
  };
  // Codeset and modifier are cut off, so "de_DE.UTF-8@euro" gives de_DE, and repeats are dropped.
  // Names not shaped like ll_RR or lll_RR are skipped, as the last row shows.
  const Case cases[] = {
      {{"C"}, "en_US de_DE"},
      {{}, "en_US de_DE"},
      {{"fr_FR.UTF-8", "fr_FR", "fr", "C"}, "fr_FR en_US de_DE"},
      {{"de_DE.UTF-8@euro", "de_DE@euro", "de_DE", "de", "C"}, "de_DE en_US"},
      {{"en_GB.UTF-8", "en_US"}, "en_GB en_US de_DE"},
      {{"ast_ES.UTF-8"}, "ast_ES en_US de_DE"},
      {{"POSIX", "en", "EN_us", "de_de", "x_YY", "de_DEU"}, "en_US de_DE"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joined(spelling_languages(c.system)), c.languages) << c.languages;
}

}  // namespace
}  // namespace kestova
