/*
 * Covers the two steps of deciding whether a window may call a module command: matching text
 * against a pattern with stars, and checking a command key against what a capability grants. The
 * second test uses window patterns of the kind the first one pins down.
 */
#include "shell/capability.h"

#include <gtest/gtest.h>

namespace kestova {
namespace {

TEST(Capability, GlobMatchesWholeText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A star stands for any run of characters, also an empty one, and the rest must match from end
  // to end with its case. In "a*b*c" the stars take X and Y of "aXbYc"; "aXcYb" fails because it
  // does not end in c.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"note-*", "note-", true},
      {"note-*", "note-1b2c", true},
      {"note-*", "notes-1", false},
      {"note-*", "xnote-1", false},
      {"*-end", "a-b-end", true},
      {"https://*", "https://x", true},
      {"https://*", "http://x", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXcYb", false},
      {"*", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

TEST(Capability, RefusesWhatIsNotGrantedAndNamesWhatDoesNotExist) {
  Capability capability;
  capability.windows = {"main", "note-*"};
  capability.granted = {"plugin:dialog|open"};
  struct Case {
    const char* key;
    const char* label;
    bool own_page;
    const char* error;  // "" when allowed
  };
  // An unknown key is "not found" even from a permitted window. A known one is refused with the
  // same ACL text for three different reasons: it is not granted, the label fits no window
  // pattern, or the page is not the application's own.
  const Case cases[] = {
      {"plugin:dialog|open", "main", true, ""},
      {"plugin:dialog|open", "note-1", true, ""},
      {"plugin:dialog|save", "main", true, "Command plugin:dialog|save not allowed by ACL"},
      {"plugin:dialog|open", "other", true, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:dialog|open", "main", false, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:dialog|teleport", "main", true, "Command plugin:dialog|teleport not found"},
      {"plugin:nothing|open", "main", true, "Command plugin:nothing|open not found"},
      {"dialog|open", "main", true, "Command dialog|open not found"},
  };
  for (const Case& c : cases) {
    const Status status = check_module_command(capability, c.key, c.label, c.own_page);
    EXPECT_EQ(status.ok() ? std::string() : status.message(), c.error) << c.key << " " << c.label;
  }
}

}  // namespace
}  // namespace kestova
