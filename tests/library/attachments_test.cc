/*
 * Checks the attachment operations of a note: resolving references, copying files in, saving image
 * bytes, deleting, describing and dragging out. The fixture sets up two configured roots and one
 * folder outside them, with recording fakes in place of the app, the sync services and the window.
 * Its helpers build the request, call the operation and turn the result into one string, with
 * errors in brackets, so tables can mix successes and refusals. Tests then look at the disk and at
 * the recorded sync requests, since a refused operation must leave no trace in either.
 */
#include "library/attachments.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json_file.h"
#include "library/audio_fixtures.h"
#include "library/roots.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace kestova {
namespace {

using testing::RecordingApp;
using testing::TempDir;

// Records the background sync passes asked for; everything else succeeds doing nothing.
class RecordingSync : public SyncServices {
 public:
  // What one scheduling call asked for. Entries stay in call order, so their number tells how many
  // operations led to a sync pass.
  struct Request {
    bool scan_local_folders;
    std::chrono::milliseconds delay;
    std::string message;
  };

  std::vector<Status> record_note_changes(const LibraryContext&,
                                          std::span<const NoteChange> changes,
                                          const PreparedNoteChanges*) override {
    // One default status for each change keeps the result as long as the input, so a caller can
    // match them by index.
    return std::vector<Status>(changes.size());
  }
  std::vector<Status> record_folder_changes(const LibraryContext&,
                                            std::span<const FolderChange> changes) override {
    return std::vector<Status>(changes.size());
  }
  Status record_asset_change(const LibraryContext&, const std::string&,
                             const std::optional<std::string>&, const fs::path&) override {
    return Status::Ok();
  }
  Status record_metadata_changes(const LibraryContext&, const json&) override {
    return Status::Ok();
  }
  void schedule_background_sync_after(const LibraryContext&, std::shared_ptr<AppHandle>,
                                      std::shared_ptr<BackgroundSyncSlot>, bool scan_local_folders,
                                      std::chrono::milliseconds delay,
                                      const std::string& message) override {
    requests.push_back({scan_local_folders, delay, message});
  }
  void schedule_workspace_import_rechecks(const LibraryContext&, std::shared_ptr<AppHandle>,
                                          std::shared_ptr<BackgroundSyncSlot>,
                                          const fs::path&) override {}
  Scheduler& scheduler() const override { return scheduler_; }

  std::vector<Request> requests;
  // Mutable because the const accessor above hands out a non-const reference. The manual clock
  // keeps time from moving by itself during a test.
  mutable Scheduler scheduler_{Scheduler::TestManualClock{}};
};

// Notes the file before it decides the outcome, so a refused drag is recorded as well.
class RecordingWindow : public WindowHandle {
 public:
  std::string label() const override { return "main"; }
  Status start_file_drag(const fs::path& file) override {
    dragged.push_back(file);
    if (refuse) return fail("no pointer press");
    return Status::Ok();
  }
  std::vector<fs::path> dragged;
  bool refuse = false;
};

// The second root separates two rules: a path may lie inside the configured folders and still not
// be beside the note, which is enough for a reference but not for a copy.
class AttachmentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.mkdir("data");
    root_ = tmp_.mkdir("root");
    other_root_ = tmp_.mkdir("other");
    outside_ = tmp_.mkdir("outside");
    ASSERT_TRUE(save_folder_roots(data_, {root_, other_root_}).ok());
    library_.data_dir = data_;
    // The fake is shared with the library context, so the tests can read what the operations asked
    // of it.
    library_.sync = sync_;
    note_ = tmp_.write("root/Trip.md", "# Trip").native();
  }

  // The resolved path relative to the fixture, or the error text in brackets.
  std::string resolve(const std::string& source, bool image_only = false,
                      const std::string& note = "") {
    // An empty note argument stands for the fixture's own note.
    const auto got = resolve_note_asset(
        data_, {.note_path = note.empty() ? note_ : note, .source = source}, image_only);
    if (!got.ok()) return "[" + got.message() + "]";
    // fs::relative resolves symbolic links in both paths first, so the text shows where the file
    // really lies. It also works for files that do not exist, which some cases rely on.
    return fs::relative(*got, tmp_.path()).native();
  }

  // "markdownPath|fileName", or the error text in brackets.
  std::string copy(const fs::path& source, const std::string& folder, bool image = true) {
    const AttachmentCopyRequest request{
        .note_path = note_, .source_path = source.native(), .folder_name = folder};
    // The flag chooses the entry point, and with it the default folder: "images" for images,
    // "attachments" for other files.
    const auto got = image ? copy_image_to_note_folder(app_, library_, slot_, request)
                           : copy_attachment_to_note_folder(app_, library_, slot_, request);
    if (!got.ok()) return "[" + got.message() + "]";
    return got->markdown_path + "|" + got->file_name;
  }

  // "markdownPath|fileName" of an image saved from bytes, or the error text in brackets.
  std::string save(const std::string& name, const std::string& bytes,
                   const std::string& folder = "") {
    const ImageSaveRequest request{
        .note_path = note_, .file_name = name, .folder_name = folder, .bytes = bytes};
    const auto got = save_image_to_note_folder(app_, library_, slot_, request);
    if (!got.ok()) return "[" + got.message() + "]";
    return got->markdown_path + "|" + got->file_name;
  }

  std::string remove(const std::string& source, bool image) {
    const AttachmentRequest request{.note_path = note_, .source = source};
    const auto got = image ? delete_image_file(app_, library_, slot_, request)
                           : delete_attachment_file(app_, library_, slot_, request);
    if (!got.ok()) return "[" + got.message() + "]";
    return *got ? "true" : "false";
  }

  TempDir tmp_;
  fs::path data_, root_, other_root_, outside_;
  std::string note_;
  std::shared_ptr<RecordingSync> sync_ = std::make_shared<RecordingSync>();
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::shared_ptr<BackgroundSyncSlot> slot_ = std::make_shared<BackgroundSyncSlot>();
  LibraryContext library_;
};

// The extension is expected without its dot, so ".png" does not match, and neither does an empty
// one.
TEST(ContainsExtensionTest, IgnoresAsciiCaseOnly) {
  EXPECT_TRUE(contains_extension_ignore_case(kAttachmentImageExtensions, "PNG"));
  EXPECT_TRUE(contains_extension_ignore_case(kAttachmentImageExtensions, "jPeG"));
  EXPECT_FALSE(contains_extension_ignore_case(kAttachmentImageExtensions, "heic"));
  EXPECT_FALSE(contains_extension_ignore_case(kAttachmentImageExtensions, ".png"));
  EXPECT_FALSE(contains_extension_ignore_case(kAttachmentImageExtensions, ""));
}

TEST_F(AttachmentsTest, ResolvesReferencesInsideTheConfiguredFoldersOnly) {
  tmp_.write("root/images/My Photo.png", "png");
  tmp_.write("other/pic.png", "png");
  tmp_.write("outside/secret.png", "png");
  // Both links have names inside the root but targets outside it, so comparing path text alone
  // would let them through.
  fs::create_symlink(outside_ / "secret.png", root_ / "link.png");
  fs::create_directory_symlink(outside_, root_ / "out");

  struct Case {
    std::string source;
    bool image_only;
    std::string expected;
  };
  const std::string local_only = "[Only local attachment files are supported.]";
  const std::string outside = "[Path is outside the configured folders.]";
  // A question mark belongs to the file name here, so "a.png?v=2" resolves as a plain attachment
  // but has the extension "png?v=2" and fails as an image. A ".." after an existing folder is
  // resolved, while one after the nonexistent "images/missing" makes the path invalid. An escape
  // that decodes to a zero byte is invalid too. Sources that are empty or consist of blanks, even
  // the wide U+3000, count as not local.
  const Case cases[] = {
      {"images/My%20Photo.png", true, "root/images/My Photo.png"},
      {"images/My Photo.png", true, "root/images/My Photo.png"},
      {"images/missing.png", true, "root/images/missing.png"},
      {"./images/../images/My%20Photo.png", true, "root/images/My Photo.png"},
      {"../other/pic.png", true, "other/pic.png"},
      {(other_root_ / "pic.png").native(), true, "other/pic.png"},
      {"images/a.png?v=2", false, "root/images/a.png?v=2"},
      {"images/a.png?v=2", true, "[Unsupported image type.]"},
      {"doc.pdf", true, "[Unsupported image type.]"},
      {"images/.png", true, "[Unsupported image type.]"},
      {"IMG.JPG", true, "root/IMG.JPG"},
      {"https://example.test/a.png", false, local_only},
      {"file:///etc/passwd", false, local_only},
      {"data:image/png;base64,AAAA", false, local_only},
      {"", false, local_only},
      {" \t\n", false, local_only},
      {"\u3000", false, local_only},
      {"../outside/secret.png", false, outside},
      {"%2e%2e/outside/secret.png", false, outside},
      {(outside_ / "secret.png").native(), false, outside},
      {"link.png", false, outside},
      {"out/secret.png", false, outside},
      {"images/missing/../../../outside/x.png", false, "[Invalid path.]"},
      {"a%00b.png", false, "[Invalid path.]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.source, c.image_only), c.expected) << c.source;
  }
  // The source alone would be fine; it is the note's own path that is refused.
  EXPECT_EQ(resolve("a.png", false, (outside_ / "n.md").native()), outside);
}

TEST_F(AttachmentsTest, CopiesNameTheFileAndEncodeItsLink) {
  const auto photo = tmp_.write("outside/My Photo.PNG", "png");
  // A blank folder name means the default folder, so the second copy finds the name taken and gets
  // the number 2. The link is escaped, while the file name is returned as it is on disk.
  EXPECT_EQ(copy(photo, ""), "images/My%20Photo.PNG|My Photo.PNG");
  EXPECT_EQ(copy(photo, "  "), "images/My%20Photo%202.PNG|My Photo 2.PNG");
  EXPECT_EQ(tmp_.read("root/images/My Photo 2.PNG"), "png");

  struct Case {
    std::string folder;
    std::string expected;
  };
  // Slashes, backslashes and colons become hyphens, so the text always names a single folder: "
  // Scans / 2024 " becomes "Scans - 2024", and "/etc" becomes "-etc". Runs of white space shrink
  // to one blank. The names "." and ".." fall back to "images", where two copies already exist, so
  // the numbering goes on with 3 and 4.
  const Case cases[] = {
      {" Scans / 2024 ", "Scans%20-%202024/My%20Photo.PNG|My Photo.PNG"},
      {"a:b", "a-b/My%20Photo.PNG|My Photo.PNG"},
      {"c\\d", "c-d/My%20Photo.PNG|My Photo.PNG"},
      {"x\t y\n\nz", "x%20y%20z/My%20Photo.PNG|My Photo.PNG"},
      {"/etc", "-etc/My%20Photo.PNG|My Photo.PNG"},
      {".", "images/My%20Photo%203.PNG|My Photo 3.PNG"},
      {"..", "images/My%20Photo%204.PNG|My Photo 4.PNG"},
  };
  for (const auto& c : cases) EXPECT_EQ(copy(photo, c.folder), c.expected) << c.folder;

  // Parentheses stay as they are in the link, while the plus sign, the blank and each byte of the
  // Japanese letter are escaped.
  const auto odd = tmp_.write("outside/\xE6\x97\xA5 (1)+.png", "png");
  EXPECT_EQ(copy(odd, ""), "images/%E6%97%A5%20(1)%2B.png|\xE6\x97\xA5 (1)+.png");
  // The byte 0xFF is not valid UTF-8, so the name is replaced as a whole, extension included.
  const auto invalid = tmp_.write("outside/\xFF.bin", "bin");
  EXPECT_EQ(copy(invalid, "", /*image=*/false), "attachments/attachment|attachment");
}

TEST_F(AttachmentsTest, CopyChecksTheSourceAndTheImageType) {
  // The type check belongs to the image copy; the general copy accepts the same file.
  const auto heic = tmp_.write("outside/photo.HEIC", "heic");
  EXPECT_EQ(copy(heic, ""), "[Unsupported image type.]");
  EXPECT_EQ(copy(heic, "", /*image=*/false), "attachments/photo.HEIC|photo.HEIC");
  for (const char* name : {"a.JPG", "b.Png", "c.webp"}) {
    const auto image = tmp_.write(fs::path("outside") / name, "x");
    EXPECT_EQ(copy(image, ""), std::string("images/") + name + "|" + name);
  }
  EXPECT_EQ(copy(tmp_.mkdir("outside/folder.png"), ""), "[Only files can be attached to notes.]");
  EXPECT_EQ(copy(outside_ / "nothing.png", ""), "[No such file or directory]");

  // A file already in the target folder is left alone and copied beside itself.
  const auto inside = tmp_.write("root/images/in.png", "in");
  EXPECT_EQ(copy(inside, ""), "images/in%202.png|in 2.png");
  EXPECT_EQ(tmp_.read(inside), "in");

  // The helpers read note_ on each call, so changing it moves the calls that follow to another
  // note.
  note_ = (outside_ / "n.md").native();
  EXPECT_EQ(copy(inside, ""), "[Path is outside the configured folders.]");
}

TEST_F(AttachmentsTest, CopyFolderMustResolveInsideTheNotesFolderBeforeAnythingIsMade) {
  const auto photo = tmp_.write("outside/p.png", "png");
  // The folder "pics" is never created, so this link dangles. The next two lead to existing
  // folders, one outside the roots and one inside the second root.
  fs::create_directory_symlink(outside_ / "pics", root_ / "escape");
  fs::create_directory_symlink(outside_, root_ / "out");
  fs::create_directory_symlink(other_root_, root_ / "elsewhere");

  EXPECT_EQ(copy(photo, "out"), "[Path is outside the configured folders.]");
  // The source itself is "outside/p.png", so a copy made through the link would have been named "p
  // 2.png".
  EXPECT_FALSE(fs::exists(outside_ / "p 2.png"));
  // A dangling link is never followed to create its target.
  EXPECT_EQ(copy(photo, "escape"), "[File exists]");
  EXPECT_FALSE(fs::exists(outside_ / "pics"));
  // Inside the roots, but not beside the note: refused before any copy is made.
  EXPECT_EQ(copy(photo, "elsewhere"), "[Invalid attachment path.]");
  EXPECT_FALSE(fs::exists(other_root_ / "p.png"));
  // None of the three refusals may have asked for a sync pass.
  EXPECT_TRUE(sync_->requests.empty());

  // The note's own folder may not exist yet; it is created with the attachment folder.
  note_ = (root_ / "new/deeper/n.md").native();
  EXPECT_EQ(copy(photo, ""), "images/p.png|p.png");
  EXPECT_EQ(tmp_.read("root/new/deeper/images/p.png"), "png");
}

TEST_F(AttachmentsTest, SavesImageBytesBesideTheNoteAsACopyWouldBe) {
  // The length is given because the text contains zero bytes, and a string built from the bare
  // literal would end at the first of them.
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  tmp_.write("root/images/image.png", "already there");
  EXPECT_EQ(save("image.png", png), "images/image%202.png|image 2.png");
  EXPECT_EQ(tmp_.read("root/images/image 2.png"), png);
  EXPECT_EQ(tmp_.read("root/images/image.png"), "already there");

  struct Case {
    std::string name;
    std::string bytes;
    std::string folder;
    std::string expected;
  };
  const std::string svg = "\n<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  // Both name and content have to fit. The name is trimmed and its separators become hyphens, so
  // "a/b:c\d.png" is saved as "a-b-c-d.png". Its extension must be a supported one, which is why
  // "photo" and "photo.bmp" fail whatever their bytes are. The bytes must then look like an image:
  // "hello" is refused despite its .png name, and a web page that merely mentions svg is no
  // drawing. A real one may start with a line break and an XML declaration.
  const Case cases[] = {
      {" Screen shot.PNG ", png, " Pasted ", "Pasted/Screen%20shot.PNG|Screen shot.PNG"},
      {"a/b:c\\d.png", png, "", "images/a-b-c-d.png|a-b-c-d.png"},
      {"..", png, "", "[Unsupported image type.]"},
      {"photo", png, "", "[Unsupported image type.]"},
      {"photo.bmp", "BM", "", "[Unsupported image type.]"},
      {"empty.png", "", "", "[The image is empty.]"},
      {"text.png", "hello", "", "[The data is not an image.]"},
      {"page.svg", "<html><body>svg</body></html>", "", "[The data is not an image.]"},
      {"drawing.svg", svg, "", "images/drawing.svg|drawing.svg"},
      {"photo.jpg", "\xFF\xD8\xFF\xE0", "", "images/photo.jpg|photo.jpg"},
      {"anim.gif", "GIF89a", "", "images/anim.gif|anim.gif"},
      {"pic.webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "", "images/pic.webp|pic.webp"},
      {"pic.avif",
       std::string("\0\0\0\x1C"
                   "ftypavif",
                   12),
       "", "images/pic.avif|pic.avif"},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.name, c.bytes, c.folder), c.expected) << c.name;
  // The content is checked before anything is written, so a refused image leaves no file behind.
  EXPECT_FALSE(fs::exists(root_ / "images/empty.png"));
  EXPECT_FALSE(fs::exists(root_ / "images/text.png"));
}

TEST_F(AttachmentsTest, SavedImageStaysInsideTheNotesFolder) {
  // Just the first eight bytes of a PNG, which is enough to be accepted as one at the end of this
  // test.
  const std::string png("\x89PNG\r\n\x1A\n", 8);
  fs::create_directory_symlink(outside_, root_ / "out");
  fs::create_directory_symlink(other_root_, root_ / "elsewhere");
  EXPECT_EQ(save("p.png", png, "out"), "[Path is outside the configured folders.]");
  EXPECT_EQ(save("p.png", png, "elsewhere"), "[Invalid attachment path.]");
  // Neither link may have been written through, not even for a file that is removed again.
  EXPECT_TRUE(fs::is_empty(outside_));
  EXPECT_TRUE(fs::is_empty(other_root_));
  EXPECT_TRUE(sync_->requests.empty());

  note_ = (outside_ / "n.md").native();
  EXPECT_EQ(save("p.png", png), "[Path is outside the configured folders.]");
  EXPECT_TRUE(fs::is_empty(outside_));

  // With the note back in its root, the same name and bytes are accepted, so the refusals above
  // were due to location alone. This is also the first call to ask for a sync pass.
  note_ = (root_ / "Trip.md").native();
  EXPECT_EQ(save("p.png", png), "images/p.png|p.png");
  ASSERT_EQ(sync_->requests.size(), 1u);
  EXPECT_TRUE(sync_->requests[0].scan_local_folders);
}

TEST_F(AttachmentsTest, CopiesAndDeletionsAskForARescanOnlyWhenTheySucceed) {
  const auto photo = tmp_.write("outside/p.png", "png");
  EXPECT_EQ(copy(photo, "", /*image=*/false), "attachments/p.png|p.png");
  EXPECT_EQ(copy(tmp_ / "outside/none.png", ""), "[No such file or directory]");
  EXPECT_EQ(remove("other.md", false), "[Markdown notes cannot be deleted as attachments.]");
  // Deleting a file that is already gone counts as success and asks for a pass like any other
  // deletion. With the first copy that makes two requests from four calls.
  EXPECT_EQ(remove("attachments/gone.bin", false), "true");
  ASSERT_EQ(sync_->requests.size(), 2u);
  for (const auto& request : sync_->requests) {
    EXPECT_TRUE(request.scan_local_folders);
    EXPECT_EQ(request.delay, std::chrono::seconds(5));
    EXPECT_EQ(request.message, "Local change queued; waiting 5 seconds for more changes.");
  }
}

// Deleting as an image is limited to image types, while the general deletion takes other files but
// never a Markdown note, even with the extension in capitals. A folder with an image name passes
// the type check and fails with the system's own error. Every refused file has to be still there
// afterwards.
TEST_F(AttachmentsTest, DeletionRules) {
  tmp_.write("root/images/a.png", "png");
  tmp_.write("root/doc.pdf", "pdf");
  tmp_.write("root/other.MD", "note");
  tmp_.mkdir("root/folder.png");
  tmp_.write("outside/x.png", "png");

  EXPECT_EQ(remove("images/a.png", true), "true");
  EXPECT_FALSE(fs::exists(root_ / "images/a.png"));
  EXPECT_EQ(remove("images/a.png", true), "true");
  EXPECT_EQ(remove("doc.pdf", true), "[Unsupported image type.]");
  EXPECT_EQ(remove("doc.pdf", false), "true");
  EXPECT_EQ(remove("other.MD", false), "[Markdown notes cannot be deleted as attachments.]");
  EXPECT_TRUE(fs::exists(root_ / "other.MD"));
  EXPECT_EQ(remove("folder.png", true), "[Is a directory]");
  EXPECT_EQ(remove("../outside/x.png", true), "[Path is outside the configured folders.]");
  EXPECT_TRUE(fs::exists(outside_ / "x.png"));
}

TEST_F(AttachmentsTest, ResolveAndDescribe) {
  tmp_.write("root/images/shot.png", "12345");
  // The two pictures differ in number, type and bytes, so the result shows which was chosen. "Man"
  // is "TWFu" in base64, while "Ma" would be "TWE=", so the later picture numbered 3 wins over the
  // earlier one numbered 4.
  testing::write_mp3(root_ / "song.mp3", {{4, "image/png", "Ma"}, {3, "image/jpeg", "Man"}});

  // Resolving does not need the file to exist: "images/x y" is never created. Describing does need
  // it, as the missing song below shows.
  const auto path =
      resolve_attachment_path(library_, {.note_path = note_, .source = "images/x%20y"});
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, (root_ / "images/x y").native());

  const auto png =
      get_attachment_file_info(library_, {.note_path = note_, .source = "images/shot.png"});
  ASSERT_TRUE(png.ok()) << png.message();
  EXPECT_EQ(png->name, "shot.png");
  EXPECT_EQ(png->size_bytes, 5u);
  EXPECT_EQ(png->cover_art_data_url, std::nullopt);

  const auto song = get_attachment_file_info(library_, {.note_path = note_, .source = "song.mp3"});
  ASSERT_TRUE(song.ok()) << song.message();
  EXPECT_EQ(song->cover_art_data_url, "data:image/jpeg;base64,TWFu");

  const auto missing =
      get_attachment_file_info(library_, {.note_path = note_, .source = "none.mp3"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "No such file or directory");
  const auto web = resolve_attachment_path(library_, {.note_path = note_, .source = "http://x"});
  ASSERT_FALSE(web.ok());
  EXPECT_EQ(web.message(), "Only local attachment files are supported.");
}

TEST_F(AttachmentsTest, DragOutHandsTheImageToTheWindow) {
  tmp_.write("root/images/a.png", "png");
  tmp_.mkdir("root/folder.png");
  tmp_.write("root/doc.pdf", "pdf");
  RecordingWindow window;
  // Gives the answer the page would get, which is separate from what the window recorded.
  const auto drag = [&](const std::string& source) -> std::string {
    const auto got =
        start_external_image_drag(window, library_, {.note_path = note_, .source = source});
    return got.ok() ? (*got ? "true" : "false") : "[" + got.message() + "]";
  };
  EXPECT_EQ(drag("images/a.png"), "true");
  // The window receives the resolved absolute path, not the reference as the note writes it.
  EXPECT_EQ(window.dragged, std::vector<fs::path>{root_ / "images/a.png"});
  // Each refusal has its own reason: no such file, a folder with an image name, and a type that is
  // not an image.
  EXPECT_EQ(drag("images/missing.png"), "[No such file or directory]");
  EXPECT_EQ(drag("folder.png"), "[Image file not found.]");
  EXPECT_EQ(drag("doc.pdf"), "[Unsupported image type.]");
  // A drag that cannot start is the shell's to report; the page is answered all the same.
  window.refuse = true;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(drag("images/a.png"), "true");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to start native image drag: no pointer press\n");
}

}  // namespace
}  // namespace kestova
