/*
 * Checks the fixed start-up configuration: the identity and window sizes in the shell context, and
 * the capability that decides which module operations and addresses a window may use. Grants are
 * compared in two directions, each granted key with the known operations and each operation found
 * in the bridge script with the grants. Tables of cases then pin down single decisions by window
 * label and by address.
 */
#include "app/app_config.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "shell/bridge_script.h"
#include "shell/capability.h"
#include "support/no_new_threads.h"

namespace kestova {
namespace {

TEST(AppConfig, MainWindowAndIdentity) {
  // An empty asset table is enough, as none of the values checked here come from the page's
  // assets.
  const ShellContext context = generated_context(AssetTable{});
  EXPECT_EQ(context.product_name, "Kestova");
  EXPECT_EQ(context.version, "0.4.0");
  EXPECT_EQ(context.identifier, "com.orvanto.kestova");
  EXPECT_EQ(context.main_window.label, "main");
  EXPECT_EQ(context.main_window.url, "index.html");
  EXPECT_EQ(context.main_window.title, "Kestova");
  EXPECT_EQ(context.main_window.width, 1155);
  EXPECT_EQ(context.main_window.height, 709);
  EXPECT_EQ(context.main_window.min_width, 980);
  EXPECT_EQ(context.main_window.min_height, 620);
  EXPECT_FALSE(context.default_window_icon_png.empty());
}

TEST(AppConfig, TheContextIsBuiltOnAThreadOfItsOwn) {
  EXPECT_EQ(generated_context_on_its_own_thread(AssetTable{}).main_window.label, "main");
}

TEST(AppConfigDeathTest, StartUpStopsWhenTheContextThreadCannotStart) {
  // The "threadsafe" style runs the test binary again for the child process instead of continuing
  // from a plain fork. The thread limit is set inside the death statement, so it applies to the
  // child and not to the tests that follow.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        testing::NoNewThreads no_threads;
        (void)generated_context_on_its_own_thread(AssetTable{});
      },
      "unable to create thread with 8MiB stack: Resource temporarily unavailable");
}

TEST(AppConfig, EveryGrantNamesAModuleOperationOnce) {
  const Capability capability = application_capability();
  // "note-*" is a pattern that covers note windows whatever follows the dash, such as "note-1"
  // below.
  EXPECT_EQ(capability.windows, (std::vector<std::string>{"main", "note-*"}));
  std::set<std::string> seen;
  for (const auto& key : capability.granted) {
    EXPECT_TRUE(is_known_module_command(key)) << key;
    // insert answers false for a key already in the set, which is how a repeated grant is caught.
    EXPECT_TRUE(seen.insert(key).second) << key;
  }
}

// Every module operation the bridge offers the page (shell/bridge_script.h) is granted to both
// kinds of window, so no page feature meets "not allowed by ACL".
TEST(AppConfig, EveryOperationOfTheBridgeIsGranted) {
  const Capability capability = application_capability();
  const std::string script = bridge_user_script("token", false);
  // Captures the quoted key of a call: op('plugin:dialog|open' gives "plugin:dialog|open". If the
  // bridge script wrote its calls in another form, nothing would match.
  const std::regex call(R"(op\('(plugin:[^']+)')");
  int offered = 0;
  for (std::sregex_iterator it(script.begin(), script.end(), call), end; it != end; ++it) {
    const std::string key = (*it)[1];
    ++offered;
    for (const char* label : {"main", "note-1"}) {
      EXPECT_TRUE(check_module_command(capability, key, label, true).ok()) << key << " " << label;
    }
  }
  EXPECT_GT(offered, 0);  // the pattern still finds the bridge's calls
}

TEST(AppConfig, NoteWindowsMayDoWhatTheMainWindowMay) {
  const Capability capability = application_capability();
  const std::string note = "note-0b7e3c2a-5f4d-4b8e-9c1a-2d3e4f5a6b7c";
  struct Case {
    const char* key;
    bool allowed;
  };
  // Refused entries matter as much as allowed ones: reading the clipboard is granted but writing
  // and clearing it are not, and a window may be resized but not closed or retitled. Widening the
  // capability means changing this table as well.
  const Case cases[] = {
      {"plugin:dialog|open", true},
      {"plugin:clipboard-manager|read_text", true},
      {"plugin:clipboard-manager|read_image", true},
      {"plugin:clipboard-manager|write_text", false},
      {"plugin:clipboard-manager|clear", false},
      {"plugin:window|start_dragging", true},
      {"plugin:window|set_size", true},
      {"plugin:window|set_document_edited", true},
      {"plugin:window|minimize", false},
      {"plugin:window|close", false},
      {"plugin:window|set_title", false},
      {"plugin:window|set_title_bar_style", false},
      {"plugin:opener|open_path", true},
      {"plugin:menu|popup", true},
      {"plugin:event|listen", true},
  };
  for (const Case& c : cases) {
    for (const std::string& label : {std::string("main"), note}) {
      EXPECT_EQ(check_module_command(capability, c.key, label, true).ok(), c.allowed)
          << c.key << " " << label;
    }
    // The label "settings" matches neither "main" nor "note-*", so even the keys marked true are
    // refused.
    EXPECT_FALSE(check_module_command(capability, c.key, "settings", true).ok()) << c.key;
  }
}

TEST(AppConfig, OpenerScopeAllowsWebMailAndPhoneAddresses) {
  const Capability capability = application_capability();
  for (const char* url : {"https://example.com/a?b", "http://x", "mailto:a@b.c", "tel:+123"}) {
    EXPECT_TRUE(check_opener_url(capability, url).ok()) << url;
  }
  for (const char* url : {"file:///etc/passwd", "ftp://x", "javascript:alert(1)", ""}) {
    const Status status = check_opener_url(capability, url);
    // ASSERT ends the test here, so the message is read from a failed status only.
    ASSERT_FALSE(status.ok()) << url;
    EXPECT_EQ(status.message(), std::string("Not allowed to open url ") + url);
  }
}

}  // namespace
}  // namespace kestova
