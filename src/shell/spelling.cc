/*
 * Reduces the system's locale names to a list of distinct languages, in order of first appearance,
 * with two fixed ones added last.
 */
#include "shell/spelling.h"

#include <algorithm>
#include <cctype>

namespace kestova {
namespace {

// "de_DE.UTF-8@euro" → "de_DE"; "" when the name is not a language and a country.
std::string language_and_country(const std::string& name) {
  const std::string base = name.substr(0, name.find_first_of(".@"));
  if (base.size() < 5) return {};
  const auto underscore = base.find('_');
  // Without an underscore find gives npos, which is above 3, so "german" is refused before the
  // subtraction runs.
  if (underscore < 2 || underscore > 3 || base.size() - underscore - 1 != 2) return {};
  for (std::size_t i = 0; i < base.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(base[i]);
    if (i < underscore ? !std::islower(c) : i > underscore ? !std::isupper(c) : false) return {};
  }
  return base;
}

}  // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string>& system_names) {
  std::vector<std::string> languages;
  // Skips empty results and repeats: "de_DE.UTF-8" and "de_DE" both reduce to "de_DE", which is
  // listed once, at its first place.
  auto add = [&](const std::string& language) {
    if (!language.empty() &&
        std::find(languages.begin(), languages.end(), language) == languages.end()) {
      languages.push_back(language);
    }
  };
  for (const auto& name : system_names) add(language_and_country(name));
  add("en_US");
  add("de_DE");
  return languages;
}

}  // namespace kestova
