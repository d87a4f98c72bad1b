/*
 * Checks how a note gets a window of its own and how the app icon is set, using a fake app that
 * records what it is asked to do. The note tests save one temporary folder as the library's root,
 * open files through the fixture's open() and then read the recorded window options. The icon
 * tests add a window to the fake app, whose switches decide whether a job posted to the main
 * thread runs there, runs elsewhere or is dropped.
 */
#include "app/note_window.h"

#include <regex>

#include <gtest/gtest.h>

#include "app/app_icons.h"
#include "library/roots.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::RecordingApp;
using testing::TempDir;

TEST(NoteWindow, EncodesEveryByteButUnreservedOnes) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  // Encoding works on bytes, not characters: é is C3 A9 in UTF-8 and gives %C3%A9, and a lone FF,
  // which is not valid UTF-8, still gives %FF.
  const Case cases[] = {
      {"/Users/me/a b/é.md", "%2FUsers%2Fme%2Fa%20b%2F%C3%A9.md"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"#?&%+=", "%23%3F%26%25%2B%3D"},
      {"\x7f\xff", "%7F%FF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_note_url_path(c.text), c.encoded) << c.text;
}

class NoteWindowTest : public ::testing::Test {
 protected:
  NoteWindowTest() {
    library_.data_dir = dir_.mkdir("data");
    root_ = dir_.mkdir("Notes");
    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(save_folder_roots(library_.data_dir, {root_}).ok());
  }
  Status open(const std::string& file_path) { return open_note_window(app_, library_, file_path); }

  TempDir dir_;
  LibraryContext library_;
  std::filesystem::path root_;
  RecordingApp app_;
};

TEST_F(NoteWindowTest, OpensOnlyExistingMarkdownNotes) {
  dir_.mkdir("Notes/folder.md");
  dir_.write("Notes/note.markdown", "# x");
  const std::string refused = "Only existing Markdown notes can be opened in a new window.";
  // A folder with the right suffix, an absent file and a real file with another suffix share one
  // message.
  for (const char* name : {"folder.md", "missing.md", "note.markdown"}) {
    EXPECT_EQ(open((root_ / name).string()).message(), refused) << name;
  }
  EXPECT_EQ(open(dir_.write("elsewhere.md", "x").string()).message(),
            "Path is outside the configured folders.");
  EXPECT_TRUE(app_.opened_windows.empty());
}

TEST_F(NoteWindowTest, OpensANewWindowEveryTime) {
  // Left unencoded, the # would start the URL's fragment and cut the path short.
  const auto note = dir_.write("Notes/Trip #1?.MD", "");
  ASSERT_TRUE(open(note.string()).ok());
  ASSERT_TRUE(open(note.string()).ok());
  ASSERT_EQ(app_.opened_windows.size(), 2u);
  const WindowOptions& window = app_.opened_windows[0];
  // The label is "note-" and a version 4 UUID: the third group starts with 4, the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(
      window.label,
      std::regex("note-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << window.label;
  EXPECT_NE(app_.opened_windows[1].label, window.label);
  EXPECT_EQ(window.url, "index.html?note=" + encode_note_url_path(note.string()));
  EXPECT_NE(window.url.find("Trip%20%231%3F.MD"), std::string::npos);
  // An empty note is titled by its file name. The upper-case suffix counts as Markdown but stays
  // in the title, while empty.md below loses its suffix.
  EXPECT_EQ(window.title, "Trip #1?.MD — Kestova");
  EXPECT_EQ(window.width, 900);
  EXPECT_EQ(window.height, 700);
  EXPECT_EQ(window.min_width, 540);
  EXPECT_EQ(window.min_height, 420);
}

TEST_F(NoteWindowTest, TitledWithTheNotesFirstLine) {
  struct Case {
    const char* name;
    const char* text;
    const char* title;
  };
  // Blank lines are skipped and emphasis marks dropped. With no text, or a code fence first, the
  // title falls back to the file name.
  const Case cases[] = {
      {"alpha.md", "# Zebra crossing\n\nBody", "Zebra crossing — Kestova"},
      {"lead.md", "\n   \r\n  **Bold** _start_  \r\nrest", "Bold start — Kestova"},
      {"empty.md", "", "empty — Kestova"},
      {"fence.md", "```js\nlet x;\n```", "fence — Kestova"},
  };
  for (const Case& c : cases) {
    // Cleared so that at(0) is the window of this case.
    app_.opened_windows.clear();
    ASSERT_TRUE(open(dir_.write(std::string("Notes/") + c.name, c.text).string()).ok()) << c.name;
    EXPECT_EQ(app_.opened_windows.at(0).title, c.title) << c.name;
  }
}

TEST_F(NoteWindowTest, UnreadableNoteStillOpens) {
  const auto note = dir_.write("Notes/bytes.md", "\xff\xfe not text");
  ASSERT_TRUE(open(note.string()).ok());
  EXPECT_EQ(app_.opened_windows.at(0).title, "bytes — Kestova");
}

TEST(AppIcon, SetsTheWindowAndApplicationIcons) {
  RecordingApp app;
  auto window = app.add_window("main");
  ASSERT_TRUE(set_app_icon(*window, "dots").ok());
  EXPECT_EQ(window->icon, app_icon_png("dots").value());
  EXPECT_EQ(app.default_icon, window->icon);
  EXPECT_EQ(app.default_icon.substr(1, 3), "PNG");

  for (const char* id : {"Gray", "", "grey"}) {
    EXPECT_EQ(set_app_icon(*window, id).message(), "Unknown app icon.");
  }

  // The window's failure has to come back before the application's default icon is replaced.
  window->icon_error = "no icon today";
  EXPECT_EQ(set_app_icon(*window, "classic").message(), "no icon today");
  EXPECT_EQ(app.default_icon, app_icon_png("dots").value());  // unchanged
}

TEST(AppIcon, OffTheMainThreadWaitsForIt) {
  RecordingApp app;
  auto window = app.add_window("note-1");
  app.on_main_thread = false;  // and the posted job runs on a thread that is not main either
  EXPECT_EQ(set_app_icon(*window, "gray").message(),
            "The app icon must be updated on the main thread.");
  // A dropped job never reports back, so the waiting call must end with an error instead of
  // blocking.
  app.drop_main_thread_jobs = true;
  EXPECT_EQ(set_app_icon(*window, "gray").message(), "The app icon update did not complete.");
  // Neither icon was touched off the main thread.
  EXPECT_EQ(window->icon, "");
  EXPECT_EQ(app.default_icon, "");
}

TEST(AppIcon, OffTheMainThreadBothIconsChangeInThePostedJob) {
  RecordingApp app;
  auto window = app.add_window("note-1");
  app.on_main_thread = false;
  app.jobs_run_on_main_thread = true;
  ASSERT_TRUE(set_app_icon(*window, "gray").ok());
  EXPECT_EQ(window->icon, app_icon_png("gray").value());
  EXPECT_EQ(app.default_icon, window->icon);
}

TEST(AppIcon, ThreeSquareImages) {
  for (const char* id : {"classic", "gray", "dots"}) {
    const auto png = app_icon_png(id);
    ASSERT_TRUE(png) << id;
    // The signature takes 8 bytes and the chunk's length and type 8 more, so the width starts at
    // byte 16; 00 00 04 00 is 1024.
    ASSERT_GT(png->size(), 24u);
    // The IHDR chunk: width and height 1024, 8 bits, colour type 6 (RGBA).
    EXPECT_EQ(png->substr(16, 8), std::string("\0\0\x04\0\0\0\x04\0", 8)) << id;
    EXPECT_EQ(png->substr(24, 2), std::string("\x08\x06", 2)) << id;
  }
}

}  // namespace
}  // namespace kestova
