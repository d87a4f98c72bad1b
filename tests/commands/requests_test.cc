#include "commands/requests.h"

#include <gtest/gtest.h>

#include "support/command_runner.h"

namespace kestova {
namespace {

using nlohmann::json;
using testing::CommandRunner;

// A request without a value the body needs is refused with the value's name, in the order the
// body looks at its values, before anything changes.
TEST(Requests, MissingValuesAreRefusedInTheBodysOrder) {
  CommandRunner run;
  const std::string outside = run.dir().path().native();
  const struct {
    const char* command;
    json request;
    std::string answer;
  } cases[] = {
      {"add_root", json::object(), "reject Missing folderPath request value."},
      {"remove_root", {{"folderPath", 1}}, "reject Missing folderPath request value."},
      {"reorder_roots",
       {{"orderedRootPaths", "not an array"}},
       "reject Missing orderedRootPaths request value."},
      // The name is checked before the parent is looked for.
      {"create_folder", {{"folderName", "a/b"}}, "reject Invalid folder name."},
      {"create_folder", {{"folderName", "x"}}, "reject Missing parentFolderPath request value."},
      {"rename_folder", {{"folderName", "x"}}, "reject Missing folderPath request value."},
      // The path is resolved before the name is looked for.
      {"rename_folder",
       {{"folderPath", outside}},
       "reject Path is outside the configured folders."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run.invoke(c.command, {{"request", c.request}}).text(), c.answer)
        << c.command << " " << c.request;
  }
}

TEST(Requests, RootOrderSkipsWhatIsNotAPath) {
  const auto ordered =
      decode_ordered_root_paths({{"args", {{"orderedRootPaths", {"/b", 7, "/a"}}}}});
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(*ordered, (std::vector<std::string>{"/b", "/a"}));
}

}  // namespace
}  // namespace kestova
